#include "CommandLine.h"

#include "FieldRules.h"

#include <QCommandLineParser>
#include <QUrl>

namespace accountd {

namespace {

const char description[] =
    "Account service of the Orvane client: sign-in, the user's device list, nickname,\n"
    "password and avatar, over HTTP or HTTPS.\n"
    "\n"
    "Commands:\n"
    "  serve (default)   Listen for requests; prints \"READY <port>\" once listening.\n"
    "  add-user NAME PASSWORD [--nickname N] [--email E] [--phone P]\n"
    "                    Create an account and exit. PASSWORD \"-\" reads it from stdin.\n"
    "  add-device USER UID NAME [--user ACCOUNT] [--password PASSWORD] [--type T]\n"
    "                    [--channels N] [--area A] [--onvif HOST[:PORT]] [--streams URLS]\n"
    "                    Add a device to USER's device list and exit.\n"
    "  reset-password NAME\n"
    "                    Print a one-time code (and the link of the reset page, on\n"
    "                    --public-url if given) with which NAME sets a new password\n"
    "                    within 30 minutes; it replaces NAME's earlier code.\n"
    "\n"
    "Databases: --db sqlite:PATH or --db postgresql://user:password@host:port/dbname\n"
    "(\"?host=/dir\" after dbname reaches a server by its Unix socket directory).";

struct IntOption
{
    const char *name;
    qint64 min;
    qint64 max;
};

} // namespace

CommandLine::Result CommandLine::parse(const QStringList &args)
{
    Result result;
    Options &o = result.options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    auto valueOption = [](const char *name, const char *help, const char *valueName) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                  QString::fromLatin1(valueName));
    };
    const QList<QCommandLineOption> options = {
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")},
                           QStringLiteral("Show this help and exit.")),
        QCommandLineOption(QStringLiteral("version"), QStringLiteral("Show the version and exit.")),
        valueOption("db", "Database: sqlite:PATH or postgresql://... (required).", "spec"),
        valueOption("listen",
                    "Address and port to serve on; port 0 picks a free one "
                    "(default 127.0.0.1:8080).",
                    "host:port"),
        valueOption("tls-cert", "PEM certificate (chain) for HTTPS.", "file"),
        valueOption("tls-key", "PEM private key for HTTPS.", "file"),
        valueOption("key-file",
                    "Key for device passwords stored in the database (created "
                    "when missing; default: the SQLite file + \".key\").",
                    "file"),
        valueOption("public-url",
                    "Origin for avatar addresses and reset links, e.g. "
                    "https://accounts.example.com (default: the request's Host).",
                    "url"),
        valueOption("access-ttl", "Lifetime of access tokens in seconds (default 7200).", "secs"),
        valueOption("refresh-ttl", "Lifetime of refresh tokens in seconds (default 2592000).",
                    "secs"),
        valueOption("login-attempts",
                    "Failed sign-ins per user name within the window before "
                    "sign-in is refused (default 5).",
                    "n"),
        valueOption("login-window", "Window of the failed sign-in count in seconds (default 60).",
                    "secs"),
        QCommandLineOption(QStringLiteral("watch-stdin"),
                           QStringLiteral("End when standard input closes.")),
        valueOption("nickname", "add-user: nick name.", "text"),
        valueOption("email", "add-user: e-mail address.", "text"),
        valueOption("phone", "add-user: phone number.", "text"),
        valueOption("user", "add-device: the device's view account.", "name"),
        valueOption("password", "add-device: the device's view password.", "text"),
        valueOption("type", "add-device: device type code (default 0).", "n"),
        valueOption("channels", "add-device: channel count (default 1).", "n"),
        valueOption("area", "add-device: area text.", "text"),
        valueOption("onvif", "add-device: an RTSP camera's ONVIF host[:port].", "host"),
        valueOption("streams", "add-device: an RTSP camera's rtsp:// URLs, one line per channel.",
                    "urls"),
    };
    parser.addOptions(options);
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("serve, add-user, add-device or reset-password."));
    result.helpText = parser.helpText();

    if (!parser.parse(args)) {
        result.error = parser.errorText();
        return result;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        o.command = Command::Help;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        o.command = Command::Version;
        return result;
    }

    QStringList positional = parser.positionalArguments();
    const QString command = positional.isEmpty() ? QStringLiteral("serve") : positional.takeFirst();
    o.arguments = positional;
    if (command == QLatin1String("serve")) {
        o.command = Command::Serve;
        if (!positional.isEmpty()) {
            result.error = QStringLiteral("serve takes no arguments");
            return result;
        }
    } else if (command == QLatin1String("add-user")) {
        o.command = Command::AddUser;
        if (positional.size() != 2) {
            result.error = QStringLiteral("add-user needs NAME and PASSWORD");
            return result;
        }
    } else if (command == QLatin1String("add-device")) {
        o.command = Command::AddDevice;
        if (positional.size() != 3) {
            result.error = QStringLiteral("add-device needs USER, UID and NAME");
            return result;
        }
    } else if (command == QLatin1String("reset-password")) {
        o.command = Command::ResetPassword;
        if (positional.size() != 1) {
            result.error = QStringLiteral("reset-password needs NAME");
            return result;
        }
    } else {
        result.error = QStringLiteral("unknown command \"%1\"").arg(command.left(40));
        return result;
    }

    const QStringList userOnly = {QStringLiteral("nickname"), QStringLiteral("email"),
                                  QStringLiteral("phone")};
    const QStringList deviceOnly = {QStringLiteral("user"),   QStringLiteral("password"),
                                    QStringLiteral("type"),   QStringLiteral("channels"),
                                    QStringLiteral("area"),   QStringLiteral("onvif"),
                                    QStringLiteral("streams")};
    for (const QString &name : userOnly + deviceOnly) {
        const bool allowed = userOnly.contains(name) ? o.command == Command::AddUser
                                                     : o.command == Command::AddDevice;
        if (parser.isSet(name) && !allowed) {
            result.error =
                QStringLiteral("--%1 does not belong to the command %2").arg(name, command);
            return result;
        }
    }

    o.database = parser.value(QStringLiteral("db"));
    if (o.database.isEmpty()) {
        result.error = QStringLiteral("--db is required");
        return result;
    }

    if (parser.isSet(QStringLiteral("listen"))) {
        const QString listen = parser.value(QStringLiteral("listen"));
        const int colon = listen.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        const uint port = colon < 0 ? 0 : listen.mid(colon + 1).toUInt(&portOk);
        QString host = colon < 0 ? QString() : listen.left(colon);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
        if (host == QLatin1String("localhost"))
            host = QStringLiteral("127.0.0.1");
        if (host == QLatin1String("*"))
            host = QStringLiteral("0.0.0.0");
        if (!portOk || port > 65535 || !o.listenAddress.setAddress(host)) {
            result.error =
                QStringLiteral("--listen must be HOST:PORT, e.g. 127.0.0.1:0 or [::1]:8443");
            return result;
        }
        o.listenPort = quint16(port);
    }

    o.tlsCertificate = parser.value(QStringLiteral("tls-cert"));
    o.tlsKey = parser.value(QStringLiteral("tls-key"));
    if (o.tlsCertificate.isEmpty() != o.tlsKey.isEmpty()) {
        result.error = QStringLiteral("--tls-cert and --tls-key go together");
        return result;
    }
    o.keyFile = parser.value(QStringLiteral("key-file"));
    o.watchStdin = parser.isSet(QStringLiteral("watch-stdin"));

    const QString publicUrl = parser.value(QStringLiteral("public-url"));
    if (!publicUrl.isEmpty()) {
        const QUrl url(publicUrl, QUrl::StrictMode);
        if (!url.isValid() ||
            (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
            url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery()) {
            result.error =
                QStringLiteral("--public-url must be an origin such as https://host:port");
            return result;
        }
        o.settings.publicUrl = publicUrl;
    }

    // Whole-number options and their ranges.
    const IntOption numbers[] = {
        {"access-ttl", 1, 365LL * 24 * 3600},
        {"refresh-ttl", 1, 3650LL * 24 * 3600},
        {"login-attempts", 1, 1000},
        {"login-window", 1, 24 * 3600},
        {"type", 0, 99999},
        {"channels", 0, FieldRules::maxChannels},
    };
    for (const IntOption &option : numbers) {
        const QString name = QString::fromLatin1(option.name);
        if (!parser.isSet(name))
            continue;
        bool ok = false;
        const qint64 value = parser.value(name).toLongLong(&ok);
        if (!ok || value < option.min || value > option.max) {
            result.error = QStringLiteral("--%1 must be a whole number from %2 to %3")
                               .arg(name)
                               .arg(option.min)
                               .arg(option.max);
            return result;
        }
        if (name == QLatin1String("access-ttl"))
            o.settings.accessTtlSecs = value;
        else if (name == QLatin1String("refresh-ttl"))
            o.settings.refreshTtlSecs = value;
        else if (name == QLatin1String("login-attempts"))
            o.settings.loginAttempts = int(value);
        else if (name == QLatin1String("login-window"))
            o.settings.loginWindowMs = value * 1000;
        else if (name == QLatin1String("type"))
            o.type = int(value);
        else
            o.channels = int(value);
    }

    o.nickname = parser.value(QStringLiteral("nickname"));
    o.email = parser.value(QStringLiteral("email"));
    o.phone = parser.value(QStringLiteral("phone"));
    o.viewAccount = parser.value(QStringLiteral("user"));
    o.viewPassword = parser.value(QStringLiteral("password"));
    o.area = parser.value(QStringLiteral("area"));
    o.onvif = parser.value(QStringLiteral("onvif"));
    o.streams = parser.value(QStringLiteral("streams"));
    return result;
}

} // namespace accountd
