#pragma once

#include <QString>

// Hides credentials in a log text before it is printed or listed. The value
// of every key whose name contains "password", "passwd", "pwd", "token" or
// "secret" (any case, e.g. "userPwd", "View_Password", "access_token") is
// replaced by "******", in the forms key=value (query and form text),
// "key":"value" (JSON) and key: value; so is the credential after
// "Bearer " and "Authorization: Basic ", and the password of a URL's user
// information ("rtsp://user:******@host/"). Any thread.
QString maskSecrets(const QString &text);
