// orvane-accountd's HTTP interface, against real service processes on loopback: sign-in,
// the device list and its changes, nickname, password and avatar with the reply fields the
// client reads; refusals (missing, forged and expired tokens, another user's device, malformed
// and oversized requests, repeated wrong passwords); data kept across a restart; no secret
// readable in the database; HTTPS with a certificate the client trusts. Runs on SQLite, and
// on PostgreSQL when ORVANE_ACCOUNTD_BACKEND=postgresql.
#include "AccountdFixture.h"
#include "StoredText.h"

#include <QBuffer>
#include <QDateTime>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QTcpSocket>
#include <QtTest>
#include "TestMain.h"

namespace {

const QString aliceName = QStringLiteral("al&i+ce='\"% 中文");
const QString alicePassword = QStringLiteral("s3cret+/=pw");
const QString aliceViewPassword = QStringLiteral("view-pw-Ω1");
const QString bobPassword = QStringLiteral("bobpassword1");
const QByteArray formType = "application/x-www-form-urlencoded; charset=utf-8";

using Fields = QList<QPair<QString, QString>>;

QJsonArray datas(const HttpResult &r)
{
    return r.json.value(QStringLiteral("result"))
        .toObject()
        .value(QStringLiteral("datas"))
        .toArray();
}

QJsonObject fieldsOf(const QJsonValue &device)
{
    return device.toObject().value(QStringLiteral("fields")).toObject();
}

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// The avatar upload exactly as the client builds it: token, profile JSON, picture.
QHttpMultiPart *avatarUpload(const QString &token, const QByteArray &picture)
{
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    auto add = [multi](const QByteArray &disposition, const QByteArray &body,
                       const QByteArray &type) {
        QHttpPart part;
        if (!type.isEmpty())
            part.setHeader(QNetworkRequest::ContentTypeHeader, type);
        part.setHeader(QNetworkRequest::ContentDispositionHeader, disposition);
        part.setBody(body);
        multi->append(part);
    };
    add("form-data; name=\"token\"", token.toLocal8Bit(), {});
    add("form-data; name=\"content\"",
        "{\"userEmail\":\"\",\"username\":\"x\",\"is_active\":true,\"language\":\"en\","
        "\"NickName\":\"\",\"phone\":\"\",\"user_isValid\":true}",
        {});
    add("form-data; name=\"userIcon\"; filename=\"202401011200K7Q.jpg\"", picture, "image/jpeg");
    return multi;
}

} // namespace

class AccountdApiTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void loginRepliesWithTheAccount_data();
    void loginRepliesWithTheAccount();
    void deviceListChangesAsRequested();
    void rtspDevicesKeepHowTheyAreReached();
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();
    void otherUsersDevicesAreOutOfReach();
    void nicknameChangeIsKept();
    void passwordChangeEndsOtherSessions();
    void avatarIsStoredAndServed();
    void oversizedBodiesAreRefused_data();
    void oversizedBodiesAreRefused();
    void malformedHttpIsRefused_data();
    void malformedHttpIsRefused();
    void expiredTokensAreRefusedAndRefreshWorks();
    void repeatedWrongPasswordsAreRateLimited();
    void signUpPageCreatesAccounts();
    void dataSurvivesARestart();
    void databaseHoldsNoReadableSecret();
    void httpsWithATrustedCertificate();
    void badCommandLinesExitWithStatus2_data();
    void badCommandLinesExitWithStatus2();

private:
    QString url(const QString &path) const { return m_base + path; }
    HttpResult postForm(const QString &path, const Fields &fields)
    {
        return m_fx.post(url(path), AccountdFixture::form(fields));
    }
    HttpResult deviceList(const QString &token)
    {
        return postForm(QStringLiteral("/equipment/queryUserEquipment"), {{"token", token}});
    }
    bool loginWorks();

    AccountdFixture m_fx;
    AccountdProcess m_server;
    QString m_base;
    QString m_aliceToken;
    QString m_bobToken;
    QString m_aliceId;
    QString m_alicePk;
    QStringList m_secrets; // must never appear in the database
};

void AccountdApiTest::initTestCase()
{
    QVERIFY(QFile::exists(AccountdFixture::executable()));
    if (!m_fx.setUp())
        QSKIP(qPrintable(QStringLiteral("no PostgreSQL server: ") + m_fx.skipReason()));
    const QList<QStringList> tools = {
        {"add-user", aliceName, alicePassword, "--nickname", QStringLiteral("Alice 中")},
        {"add-user", "bob", bobPassword},
        {"add-user", "carol", "carolpass1"},
        {"add-user", "erin", "erinpass1"},
        {"add-device", aliceName, "ALICECAM1", "Front & back", "--user", "admin", "--password",
         aliceViewPassword, "--channels", "4", "--type", "3"},
    };
    for (const QStringList &tool : tools) {
        QByteArray err;
        QVERIFY2(m_fx.runTool(tool, nullptr, &err) == 0, err.constData());
    }
    QString error;
    QVERIFY2(m_fx.startServer(m_server, {"--login-attempts", "3", "--login-window", "2"}, &error),
             qPrintable(error));
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
    HttpResult r;
    m_aliceToken = m_fx.login(m_base, aliceName, alicePassword, &r);
    QVERIFY2(!m_aliceToken.isEmpty(), r.body.constData());
    m_aliceId = r.result("userID");
    m_bobToken = m_fx.login(m_base, QStringLiteral("bob"), bobPassword);
    QVERIFY(!m_bobToken.isEmpty());
    m_alicePk = datas(deviceList(m_aliceToken)).at(0)[QStringLiteral("pk")].toString();
    QVERIFY(!m_alicePk.isEmpty());
    m_secrets << alicePassword << bobPassword << aliceViewPassword << m_aliceToken << m_bobToken;
}

void AccountdApiTest::cleanupTestCase()
{
    m_server.stop();
}

bool AccountdApiTest::loginWorks()
{
    return !m_fx.login(m_base, QStringLiteral("bob"), bobPassword).isEmpty();
}

void AccountdApiTest::loginRepliesWithTheAccount_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("user");
    // The client does not escape its values; its encoded password's "=" must survive.
    const QString raw = accountd::StoredText::encode(bobPassword);
    QTest::newRow("special name, encoded password")
        << AccountdFixture::form(
               {{"userName", aliceName}, {"userPwd", accountd::StoredText::encode(alicePassword)}})
        << 0 << aliceName;
    QTest::newRow("unescaped body as the client sends it")
        << ("userName=bob&userPwd=" + raw.toLatin1()) << 0 << "bob";
    QTest::newRow("plain password")
        << AccountdFixture::form({{"userName", "bob"}, {"userPwd", bobPassword}}) << 0 << "bob";
    QTest::newRow("wrong password")
        << AccountdFixture::form(
               {{"userName", "bob"}, {"userPwd", accountd::StoredText::encode("nope12")}})
        << 2 << "";
    QTest::newRow("unknown user") << AccountdFixture::form(
                                         {{"userName", "nobody"}, {"userPwd", "x"}})
                                  << 2 << "";
    QTest::newRow("password missing") << QByteArray("userName=bob") << 1 << "";
    QTest::newRow("empty body") << QByteArray() << 1 << "";
    QTest::newRow("invalid UTF-8") << QByteArray("userName=%C3%28&userPwd=x") << 1 << "";
    QTest::newRow("field given twice")
        << QByteArray("userName=bob&userName=bob&userPwd=x") << 1 << "";
}

void AccountdApiTest::loginRepliesWithTheAccount()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, user);
    const HttpResult r = m_fx.post(url("/v2/account/login"), body);
    QCOMPARE(r.status, 200);
    QCOMPARE(r.code("error_code"), code);
    if (code != 0) {
        QVERIFY(!r.json[QStringLiteral("reason")].toString().isEmpty());
        return;
    }
    const QJsonObject result = r.json[QStringLiteral("result")].toObject();
    QCOMPARE(result[QStringLiteral("username")].toString(), user);
    for (const char *key : {"userID", "username", "phone", "userEmail", "NickName", "userIconUrl",
                            "access_token", "refresh_token"})
        QVERIFY2(result[QLatin1String(key)].isString(), key);
    QVERIFY(result[QStringLiteral("access_token")].toString().size() >= 43);
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(result[QStringLiteral("access_expire")].toInteger() > now);
    QVERIFY(result[QStringLiteral("refresh_expire")].toInteger() >
            result[QStringLiteral("access_expire")].toInteger());
    m_secrets << result[QStringLiteral("access_token")].toString()
              << result[QStringLiteral("refresh_token")].toString();
}

void AccountdApiTest::deviceListChangesAsRequested()
{
    const QString t = m_aliceToken;
    HttpResult r = deviceList(t);
    QCOMPARE(r.code("error_code"), 0);
    QCOMPARE(datas(r).size(), 1);
    const QJsonObject first = datas(r).at(0).toObject();
    QCOMPARE(first[QStringLiteral("model")].isString(), true);
    QCOMPARE(fieldsOf(first), QJsonObject({{"UID", "ALICECAM1"},
                                           {"NickName", "Front & back"},
                                           {"View_Account", "admin"},
                                           {"View_Password", aliceViewPassword},
                                           {"Type", 3},
                                           {"ChannelIndex", 4},
                                           {"area", ""},
                                           {"userID", m_aliceId}}));

    const QString name = QStringLiteral("Hof ' \" % + = & 中文");
    r = postForm("/equipment/add?token=" + t, {{"token", t},
                                               {"UID", "CAM-2"},
                                               {"NickName", name},
                                               {"View_Account", "admin"},
                                               {"View_Password", "p w+/="},
                                               {"Type", "1"},
                                               {"ChannelIndex", "8"}});
    QCOMPARE(r.code("result_code"), 0);
    r = deviceList(t);
    QCOMPARE(datas(r).size(), 2);
    const QString pk = datas(r).at(1)[QStringLiteral("pk")].toString();
    QJsonObject expected{{"UID", "CAM-2"},
                         {"NickName", name},
                         {"View_Account", "admin"},
                         {"View_Password", "p w+/="},
                         {"Type", 1},
                         {"ChannelIndex", 8},
                         {"area", ""},
                         {"userID", m_aliceId}};
    QCOMPARE(fieldsOf(datas(r).at(1)), expected);

    const QJsonObject changes{
        {"NickName", "Garden"}, {"ChannelIndex", "2"}, {"View_Password", "new"}};
    r = postForm(
        "/equipment/modifyUserEquipment?token=" + t,
        {{"id", pk},
         {"token", t},
         {"content", QString::fromUtf8(QJsonDocument(changes).toJson(QJsonDocument::Compact))}});
    QCOMPARE(r.code("result_code"), 0);
    expected["NickName"] = "Garden";
    expected["ChannelIndex"] = 2;
    expected["View_Password"] = "new";
    QCOMPARE(fieldsOf(datas(deviceList(t)).at(1)), expected);
    // No change sends {}; the client's unescaped body must work too.
    r = postForm("/equipment/modifyUserEquipment?token=" + t,
                 {{"id", pk}, {"token", t}, {"content", "{}"}});
    QCOMPARE(r.code("result_code"), 0);
    r = m_fx.post(url("/equipment/modifyUserEquipment?token=" + t),
                  ("id=" + pk + "&token=" + t + "&content={\"NickName\":\"Raw\"}").toUtf8());
    QCOMPARE(r.code("result_code"), 0);
    expected["NickName"] = "Raw";
    QCOMPARE(fieldsOf(datas(deviceList(t)).at(1)), expected);

    r = postForm("/equipment/add?token=" + t, {{"token", t}, {"UID", "CAM-2"}});
    QCOMPARE(r.code("result_code"), 6);
    r = postForm("/equipment/delete?token=" + t, {{"token", t}, {"id", pk}});
    QCOMPARE(r.code("result_code"), 0);
    QCOMPARE(datas(deviceList(t)).size(), 1);
    r = postForm("/equipment/delete?token=" + t, {{"token", t}, {"id", pk}});
    QCOMPARE(r.code("result_code"), 5);
}

void AccountdApiTest::rtspDevicesKeepHowTheyAreReached()
{
    const QString t = m_aliceToken;
    const QString streams = "rtsp://cam.local:8554/ch1/main|rtsp://cam.local:8554/ch1/sub\n"
                            "rtsps://[fe80::1]/ch2?user=@x";
    HttpResult r = postForm("/equipment/add?token=" + t, {{"token", t},
                                                          {"UID", "RTSP-00AA"},
                                                          {"NickName", "Yard"},
                                                          {"View_Account", "viewer"},
                                                          {"View_Password", "pw"},
                                                          {"ChannelIndex", "2"},
                                                          {"Kind", "rtsp"},
                                                          {"Streams", streams},
                                                          {"Onvif", "cam.local:8080"},
                                                          {"Transport", "udp"}});
    QCOMPARE(r.code("result_code"), 0);
    const QJsonValue added = datas(deviceList(t)).last();
    const QString pk = added[QStringLiteral("pk")].toString();
    QJsonObject fields = fieldsOf(added);
    QCOMPARE(fields["Kind"].toString(), QString("rtsp"));
    QCOMPARE(fields["Streams"].toString(), streams);
    QCOMPARE(fields["Onvif"].toString(), QString("cam.local:8080"));
    QCOMPARE(fields["Transport"].toString(), QString("udp"));
    // P2P records keep the fields they always had.
    QVERIFY(!fieldsOf(datas(deviceList(t)).first()).contains("Kind"));

    const auto modify = [&](const QJsonObject &content) {
        return postForm("/equipment/modifyUserEquipment?token=" + t,
                        {{"id", pk},
                         {"token", t},
                         {"content", QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact))}})
            .code("result_code");
    };
    QCOMPARE(modify({{"Streams", ""}}), 0); // known by its ONVIF host alone
    QCOMPARE(modify({{"Onvif", ""}}), 1);   // then nothing would reach it
    QCOMPARE(modify({{"Streams", "rtsp://u:p@cam/1"}}), 1);
    fields = fieldsOf(datas(deviceList(t)).last());
    QCOMPARE(fields["Streams"].toString(), QString(""));
    QCOMPARE(fields["Onvif"].toString(), QString("cam.local:8080"));
    // Back to P2P: its source goes with it.
    QCOMPARE(modify({{"Kind", "p2p"}, {"Onvif", ""}, {"Transport", ""}}), 0);
    QVERIFY(!fieldsOf(datas(deviceList(t)).last()).contains("Kind"));
    QCOMPARE(postForm("/equipment/delete?token=" + t, {{"token", t}, {"id", pk}})
                 .code("result_code"),
             0);
}

void AccountdApiTest::malformedRequestsAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("code");
    const QString t = m_aliceToken;
    auto row = [&](const char *name, const QString &path, const Fields &fields, const char *key,
                   int code) {
        QTest::newRow(name) << path << AccountdFixture::form(fields) << formType << key << code;
    };
    const QString E = "error_code", R = "result_code";
    row("list without token", "/equipment/queryUserEquipment", {}, "error_code", 4);
    row("list with forged token", "/equipment/queryUserEquipment",
        {{"token", "A0b1C2d3E4f5G6h7I8j9K0l1M2n3O4p5Q6r7S8t9U0v"}}, "error_code", 4);
    row("token in address and body differ", "/equipment/add?token=" + m_bobToken,
        {{"token", t}, {"UID", "X1"}}, "result_code", 1);
    row("add without UID", "/equipment/add", {{"token", t}}, "result_code", 1);
    row("add with UID holding spaces", "/equipment/add", {{"token", t}, {"UID", "A B"}},
        "result_code", 1);
    row("add with Type not a number", "/equipment/add",
        {{"token", t}, {"UID", "X1"}, {"Type", "1x"}}, "result_code", 1);
    row("add with 65 channels", "/equipment/add",
        {{"token", t}, {"UID", "X1"}, {"ChannelIndex", "65"}}, "result_code", 1);
    const auto rtsp = [&](const char *name, const QString &kind, const QString &streams,
                          const QString &onvif, const QString &transport) {
        row(name, "/equipment/add",
            {{"token", t}, {"UID", "X1"}, {"Kind", kind}, {"Streams", streams},
             {"Onvif", onvif}, {"Transport", transport}},
            "result_code", 1);
    };
    rtsp("rtsp without streams or host", "rtsp", "", "", "tcp");
    rtsp("unknown kind", "sip", "", "cam", "");
    rtsp("p2p with streams", "", "rtsp://cam/1", "", "");
    rtsp("stream with credentials", "rtsp", "rtsp://admin:secret@cam/1", "", "");
    rtsp("stream of another scheme", "rtsp", "http://cam/1", "", "");
    rtsp("stream with a space", "rtsp", "rtsp://cam/a b", "", "");
    rtsp("three urls on a line", "rtsp", "rtsp://cam/1|rtsp://cam/2|rtsp://cam/3", "", "");
    rtsp("65 stream lines", "rtsp", QStringList(65, "rtsp://cam/1").join('\n'), "", "");
    rtsp("url too long", "rtsp", "rtsp://cam/" + QString(2048, 'a'), "", "");
    rtsp("host with a slash", "rtsp", "", "cam/onvif", "");
    rtsp("transport sctp", "rtsp", "", "cam", "sctp");
    row("delete with id abc", "/equipment/delete", {{"token", t}, {"id", "abc"}}, "result_code", 1);
    row("delete with id -1", "/equipment/delete", {{"token", t}, {"id", "-1"}}, "result_code", 1);
    row("modify with content not JSON", "/equipment/modifyUserEquipment",
        {{"token", t}, {"id", m_alicePk}, {"content", "{\"NickName\":"}}, "result_code", 1);
    row("modify with an unknown field", "/equipment/modifyUserEquipment",
        {{"token", t}, {"id", m_alicePk}, {"content", "{\"userID\":\"2\"}"}}, "result_code", 1);
    row("modify with Type out of range", "/equipment/modifyUserEquipment",
        {{"token", t}, {"id", m_alicePk}, {"content", "{\"Type\":\"99999999999\"}"}}, "result_code",
        1);
    row("nickname without content", "/account/perfectUserInfo", {{"token", t}}, "result_code", 1);
    row("nickname content is an array", "/account/perfectUserInfo",
        {{"token", t}, {"content", "[1]"}}, "result_code", 1);
    row("password change for another name", "/account/changePwd",
        {{"token", t}, {"username", "bob"}, {"oldPwd", alicePassword}, {"newPwd", "whatever1"}},
        "result_code", 1);
    QTest::newRow("multipart on a form address")
        << "/equipment/add" << QByteArray("--b\r\n")
        << QByteArray("multipart/form-data; boundary=b") << R << 1;
    QTest::newRow("multipart without boundary")
        << "/account/perfectUserInfo?token=" + t << QByteArray("--b--")
        << QByteArray("multipart/form-data") << R << 1;
    QTest::newRow("sign-in by GET")
        << "/v2/account/login" << QByteArray() << QByteArray() << E << 10;
    QTest::newRow("unknown address") << "/equipment/add/" << QByteArray() << formType << R << 9;
}

void AccountdApiTest::malformedRequestsAreRefused()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, type);
    QFETCH(QString, key);
    QFETCH(int, code);
    QNetworkRequest request{QUrl(url(path))};
    if (!type.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    const HttpResult r = m_fx.send(request, type.isEmpty() ? "GET" : "POST", body);
    QVERIFY2(r.status == 200 || r.status == 404 || r.status == 405, r.body.constData());
    QCOMPARE(r.code(qPrintable(key)), code);
    QVERIFY(!r.json[QStringLiteral("reason")].toString().isEmpty());
    QCOMPARE(datas(deviceList(m_aliceToken)).size(), 1); // nothing changed
}

void AccountdApiTest::otherUsersDevicesAreOutOfReach()
{
    const QString b = m_bobToken;
    HttpResult r = postForm("/equipment/delete?token=" + b, {{"token", b}, {"id", m_alicePk}});
    QCOMPARE(r.code("result_code"), 5);
    r = postForm("/equipment/modifyUserEquipment?token=" + b,
                 {{"token", b}, {"id", m_alicePk}, {"content", "{\"NickName\":\"stolen\"}"}});
    QCOMPARE(r.code("result_code"), 5);
    QCOMPARE(datas(deviceList(b)).size(), 0);
    const QJsonArray alice = datas(deviceList(m_aliceToken));
    QCOMPARE(alice.size(), 1);
    QCOMPARE(fieldsOf(alice.at(0))["NickName"].toString(), QStringLiteral("Front & back"));
}

void AccountdApiTest::nicknameChangeIsKept()
{
    const QString nick = QStringLiteral("新 & 'name' \"+%\"");
    const QJsonObject content{{"NickName", nick}};
    const HttpResult r = postForm(
        "/account/perfectUserInfo?token=" + m_aliceToken,
        {{"token", m_aliceToken}, {"content", QString::fromUtf8(QJsonDocument(content).toJson())}});
    QCOMPARE(r.code("result_code"), 0);
    HttpResult login;
    QVERIFY(!m_fx.login(m_base, aliceName, alicePassword, &login).isEmpty());
    QCOMPARE(login.result("NickName"), nick);
}

void AccountdApiTest::passwordChangeEndsOtherSessions()
{
    const QString a = m_fx.login(m_base, "erin", "erinpass1");
    const QString b = m_fx.login(m_base, "erin", "erinpass1");
    QVERIFY(!a.isEmpty() && !b.isEmpty());
    auto change = [&](const QString &old, const QString &fresh) {
        return postForm("/account/changePwd?token=" + a,
                        {{"username", "erin"},
                         {"oldPwd", accountd::StoredText::encode(old)},
                         {"newPwd", accountd::StoredText::encode(fresh)},
                         {"token", a}});
    };
    QCOMPARE(change("wrongpass", "erinpass2").code("result_code"), 2);
    QCOMPARE(change("erinpass1", "short").code("result_code"), 1);
    QCOMPARE(change("erinpass1", "erinpass2").code("result_code"), 0);
    QCOMPARE(deviceList(b).code("error_code"), 4);
    QCOMPARE(deviceList(a).code("error_code"), 0);
    QVERIFY(m_fx.login(m_base, "erin", "erinpass1").isEmpty());
    QVERIFY(!m_fx.login(m_base, "erin", "erinpass2").isEmpty());
    m_secrets << "erinpass2";
}

void AccountdApiTest::avatarIsStoredAndServed()
{
    QNetworkRequest request{QUrl(url("/account/perfectUserInfo?token=" + m_aliceToken))};
    HttpResult r = m_fx.send(request, "POST", {}, avatarUpload(m_aliceToken, jpeg(64, 48)));
    QCOMPARE(r.code("result_code"), 0);
    const QString icon = fieldsOf(datas(r).at(0))["userIconUrl"].toString();
    QVERIFY2(icon.startsWith(m_base + "/avatar/"), qPrintable(icon));
    r = m_fx.send(QNetworkRequest{QUrl(icon)}, "GET");
    QCOMPARE(r.status, 200);
    QImage served;
    QVERIFY(served.loadFromData(r.body, "JPEG"));
    QCOMPARE(served.size(), QSize(64, 48));
    HttpResult login;
    m_fx.login(m_base, aliceName, alicePassword, &login);
    QCOMPARE(login.result("userIconUrl"), icon);

    r = m_fx.send(request, "POST", {}, avatarUpload(m_aliceToken, "GIF89a not really"));
    QCOMPARE(r.code("result_code"), 1);
    r = m_fx.send(QNetworkRequest{QUrl(url("/account/perfectUserInfo"))}, "POST", {},
                  avatarUpload(QString(), jpeg(8, 8)));
    QCOMPARE(r.code("result_code"), 4);
    QCOMPARE(
        m_fx.send(QNetworkRequest{QUrl(url("/avatar/0123456789abcdef0123456789abcdef.jpg"))}, "GET")
            .status,
        404);
}

void AccountdApiTest::oversizedBodiesAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("jsonReply");
    QTest::newRow("form body of 1.5 MB") << "/equipment/add" << 1536 * 1024 << true;
    QTest::newRow("sign-in body of 20 MB") << "/v2/account/login" << 20 * 1024 * 1024 << false;
    QTest::newRow("avatar body of 6 MB") << "/account/perfectUserInfo" << 6 * 1024 * 1024 << false;
}

void AccountdApiTest::oversizedBodiesAreRefused()
{
    QFETCH(QString, path);
    QFETCH(int, size);
    QFETCH(bool, jsonReply);
    const HttpResult r =
        m_fx.post(url(path), "token=" + m_aliceToken.toLatin1() + "&x=" + QByteArray(size, 'a'));
    // A body refused while it arrives may end in a closed connection instead of the reply.
    QVERIFY2(r.status == 413 || (!jsonReply && r.status == 0 && r.error != QNetworkReply::NoError),
             qPrintable(QString::number(r.status)));
    if (r.status == 413)
        QCOMPARE(r.code("result_code"), 7);
    QVERIFY(loginWorks());
}

void AccountdApiTest::malformedHttpIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not HTTP") << QByteArray("HELLO THERE\r\n\r\n");
    QTest::newRow("head of 20 KB")
        << "GET / HTTP/1.1\r\nX-Pad: " + QByteArray(20 * 1024, 'p') + "\r\n\r\n";
    QTest::newRow("negative Content-Length")
        << QByteArray("POST /v2/account/login HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n");
    QTest::newRow("Content-Length of 100 GB") << QByteArray(
        "POST /v2/account/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n");
}

void AccountdApiTest::malformedHttpIsRefused()
{
    QFETCH(QByteArray, bytes);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_server.port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(bytes);
    QByteArray answer;
    QDeadlineTimer deadline(5000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(100);
        answer += socket.readAll();
    }
    answer += socket.readAll();
    // Refused: a 4xx status or the connection closed, never a success or a server error.
    QVERIFY2(answer.isEmpty() || answer.startsWith("HTTP/1.1 4"), answer.left(200).constData());
    QVERIFY(socket.state() != QAbstractSocket::ConnectedState);
    QVERIFY(loginWorks());
}

void AccountdApiTest::expiredTokensAreRefusedAndRefreshWorks()
{
    AccountdProcess shortLived;
    QString error;
    QVERIFY2(m_fx.startServer(shortLived, {"--access-ttl", "2", "--refresh-ttl", "60"}, &error),
             qPrintable(error));
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(shortLived.port());
    HttpResult r;
    const QString access = m_fx.login(base, "bob", bobPassword, &r);
    const QString refresh = r.result("refresh_token");
    auto list = [&](const QString &token) {
        return m_fx
            .post(base + "/equipment/queryUserEquipment", AccountdFixture::form({{"token", token}}))
            .code("error_code");
    };
    QCOMPARE(list(access), 0);
    QTest::qWait(3100); // expiry is counted in whole seconds
    QCOMPARE(list(access), 4);
    auto renew = [&](const QString &token) {
        return m_fx.post(base + "/v2/account/refreshToken",
                         AccountdFixture::form({{"refresh_token", token}}));
    };
    r = renew(refresh);
    QCOMPARE(r.code("error_code"), 0);
    QCOMPARE(list(r.result("access_token")), 0);
    QCOMPARE(renew(refresh).code("error_code"), 4); // a refresh token serves once
    m_secrets << access << refresh;
}

void AccountdApiTest::repeatedWrongPasswordsAreRateLimited()
{
    for (int i = 0; i < 3; ++i) {
        HttpResult r;
        m_fx.login(m_base, "carol", "wrong-guess", &r);
        QCOMPARE(r.code("error_code"), 2);
    }
    HttpResult r;
    QVERIFY(m_fx.login(m_base, "carol", "carolpass1", &r).isEmpty());
    QCOMPARE(r.code("error_code"), 3);
    QVERIFY(r.json["reason"].toString().contains("try again"));
    QTest::qWait(2100);
    QVERIFY(!m_fx.login(m_base, "carol", "carolpass1").isEmpty());
}

void AccountdApiTest::signUpPageCreatesAccounts()
{
    for (const char *page : {"/register.html", "/web/pc_orvane/html/register.html"}) {
        const HttpResult r = m_fx.send(QNetworkRequest{QUrl(url(page))}, "GET");
        QCOMPARE(r.status, 200);
        QVERIFY(r.body.contains("<form") && r.body.contains("/v2/account/register"));
    }
    QCOMPARE(m_fx.send(QNetworkRequest{QUrl(url("/web/pc_orvane/html/"))}, "GET").status, 200);
    const QString name = QStringLiteral("新用户 & +=");
    auto signUp = [&](const QString &user, const QString &password) {
        return postForm("/v2/account/register", {{"userName", user}, {"userPwd", password}})
            .code("error_code");
    };
    QCOMPARE(signUp(name, "newpass1"), 0);
    QCOMPARE(signUp(name, "newpass1"), 6);
    QCOMPARE(signUp("Admin", "newpass1"), 1);
    QCOMPARE(signUp("shorty", "12345"), 1);
    QVERIFY(!m_fx.login(m_base, name, "newpass1").isEmpty());
    m_secrets << "newpass1";
}

void AccountdApiTest::dataSurvivesARestart()
{
    m_server.stop();
    QString error;
    QVERIFY2(m_fx.startServer(m_server, {}, &error), qPrintable(error));
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
    const HttpResult r = deviceList(m_aliceToken); // a token from before the restart
    QCOMPARE(r.code("error_code"), 0);
    QCOMPARE(fieldsOf(datas(r).at(0))["View_Password"].toString(), aliceViewPassword);
    QVERIFY(!m_fx.login(m_base, aliceName, alicePassword).isEmpty());
}

void AccountdApiTest::databaseHoldsNoReadableSecret()
{
    const QByteArray bytes = m_fx.databaseBytes();
    QVERIFY(bytes.contains("ALICECAM1")); // the right bytes were read
    QVERIFY(bytes.contains(aliceName.toUtf8()));
    for (const QString &secret : m_secrets) {
        QVERIFY2(!bytes.contains(secret.toUtf8()), qPrintable(secret));
        QVERIFY2(!bytes.contains(secret.toUtf8().toBase64()), qPrintable(secret));
    }
}

void AccountdApiTest::httpsWithATrustedCertificate()
{
    if (m_fx.isPostgres())
        QSKIP("HTTPS does not depend on the database; checked in the SQLite run");
    const QString cert = m_fx.directory() + "/cert.pem", key = m_fx.directory() + "/key.pem";
    QProcess openssl;
    openssl.start("openssl",
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0)
        QSKIP("the openssl command is not available");
    AccountdProcess tls;
    QString error;
    QVERIFY2(m_fx.startServer(tls, {"--tls-cert", cert, "--tls-key", key}, &error),
             qPrintable(error));
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(tls.port());

    QNetworkRequest request{QUrl(base + "/v2/account/login")};
    request.setHeader(QNetworkRequest::ContentTypeHeader, formType);
    const QByteArray body =
        AccountdFixture::form({{"userName", aliceName}, {"userPwd", alicePassword}});
    const HttpResult untrusted = m_fx.send(request, "POST", body);
    QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
    m_fx.network().clearConnectionCache(); // its connections keep the TLS settings they began with

    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setCaCertificates(QSslCertificate::fromPath(cert));
    request.setSslConfiguration(ssl);
    HttpResult r = m_fx.send(request, "POST", body);
    QCOMPARE(r.code("error_code"), 0);
    const QString icon = r.result("userIconUrl");
    QVERIFY2(icon.startsWith(base + "/avatar/"), qPrintable(icon));
    QNetworkRequest avatar{QUrl(icon)};
    avatar.setSslConfiguration(ssl);
    QCOMPARE(m_fx.send(avatar, "GET").status, 200);
    QVERIFY(m_fx.post(QStringLiteral("http://127.0.0.1:%1/v2/account/login").arg(tls.port()), body)
                .status != 200);
}

void AccountdApiTest::badCommandLinesExitWithStatus2_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no database") << QStringList{"serve"} << "--db is required";
    QTest::newRow("unknown option") << QStringList{"--db", "sqlite:/tmp/x", "--bogus"} << "bogus";
    QTest::newRow("unknown command")
        << QStringList{"--db", "sqlite:/tmp/x", "frobnicate"} << "frobnicate";
    QTest::newRow("add-user without password")
        << QStringList{"--db", "sqlite:/tmp/x", "add-user", "a"} << "PASSWORD";
    QTest::newRow("bad listen address")
        << QStringList{"--db", "sqlite:/tmp/x", "--listen", "nowhere"} << "--listen";
    QTest::newRow("certificate without key")
        << QStringList{"--db", "sqlite:/tmp/x", "--tls-cert", "c"} << "--tls-key";
    QTest::newRow("unknown database kind") << QStringList{"--db", "mysql://x"} << "--db";
    QTest::newRow("PostgreSQL without key file")
        << QStringList{"--db", "postgresql://u:p@h:1/d"} << "--key-file";
    QTest::newRow("option of another command")
        << QStringList{"--db", "sqlite:/tmp/x", "--channels", "2"} << "--channels";
}

void AccountdApiTest::badCommandLinesExitWithStatus2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.start(AccountdFixture::executable(), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(process.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

ORVANE_TEST_GUILESS_MAIN(AccountdApiTest)
#include "tst_accountd_api.moc"
