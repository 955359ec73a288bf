// What orvane-accountd refuses, against a real service process on loopback: malformed
// requests, another user's device, oversized bodies, malformed HTTP, expired tokens (refreshing
// works), repeated wrong passwords and bad command lines; no secret of these exchanges readable
// in the database. Runs on SQLite, and on PostgreSQL when
// ORVANE_ACCOUNTD_BACKEND=postgresql.
#include "AccountdApiFixture.h"

#include <QTcpSocket>
#include <QtTest>
#include "TestMain.h"

class AccountdRefusalsTest : public QObject, private AccountdApiFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { startSuite(); }
    void cleanupTestCase() { m_server.stop(); }
    void malformedRequestsAreRefused_data();
    void malformedRequestsAreRefused();
    void otherUsersDevicesAreOutOfReach();
    void oversizedBodiesAreRefused_data();
    void oversizedBodiesAreRefused();
    void malformedHttpIsRefused_data();
    void malformedHttpIsRefused();
    void expiredTokensAreRefusedAndRefreshWorks();
    void repeatedWrongPasswordsAreRateLimited();
    void badCommandLinesExitWithStatus2_data();
    void badCommandLinesExitWithStatus2();
    void databaseHoldsNoReadableSecret() { verifyNoReadableSecret(); }
};

void AccountdRefusalsTest::malformedRequestsAreRefused_data()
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
            {{"token", t},
             {"UID", "X1"},
             {"Kind", kind},
             {"Streams", streams},
             {"Onvif", onvif},
             {"Transport", transport}},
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

void AccountdRefusalsTest::malformedRequestsAreRefused()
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

void AccountdRefusalsTest::otherUsersDevicesAreOutOfReach()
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

void AccountdRefusalsTest::oversizedBodiesAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("jsonReply");
    QTest::newRow("form body of 1.5 MB") << "/equipment/add" << 1536 * 1024 << true;
    QTest::newRow("sign-in body of 20 MB") << "/v2/account/login" << 20 * 1024 * 1024 << false;
    QTest::newRow("avatar body of 6 MB") << "/account/perfectUserInfo" << 6 * 1024 * 1024 << false;
}

void AccountdRefusalsTest::oversizedBodiesAreRefused()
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

void AccountdRefusalsTest::malformedHttpIsRefused_data()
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

void AccountdRefusalsTest::malformedHttpIsRefused()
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

void AccountdRefusalsTest::expiredTokensAreRefusedAndRefreshWorks()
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

void AccountdRefusalsTest::repeatedWrongPasswordsAreRateLimited()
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

void AccountdRefusalsTest::badCommandLinesExitWithStatus2_data()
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

void AccountdRefusalsTest::badCommandLinesExitWithStatus2()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QProcess process;
    process.start(AccountdFixture::executable(), arguments);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY2(process.readAllStandardError().contains(message.toUtf8()), qPrintable(message));
}

ORVANE_TEST_GUILESS_MAIN(AccountdRefusalsTest)
#include "tst_accountd_refusals.moc"
