// The settings reader against damaged RTSP device entries: every RTSP device
// it returns is consistent (one channel per stream, or an ONVIF host alone;
// every channel with a main stream; no URL with credentials), and whatever it
// corrects or skips is named by one warning per key.
#include "ConfigTestEnv.h"

#include "config/Config.h"
#include "config/TextEncoding.h"
#include "model/RtspUrl.h"

#include <QtTest>
#include "TestMain.h"

using namespace Qt::StringLiterals;

namespace {

// The consistency the rest of the client relies on; empty when r has it.
QString inconsistency(const DeviceRecord &r)
{
    if (r.kind != DeviceKind::Rtsp)
        return u"not an RTSP device"_s;
    if (r.channel < 1 || r.channel > StoredLimits::MaxChannels)
        return u"channel count out of range"_s;
    if (r.rtsp.streams.isEmpty())
        return r.rtsp.onvifHost.isEmpty() ? u"neither streams nor an ONVIF host"_s : QString();
    if (r.channel != r.rtsp.streams.size())
        return u"channel count differs from the stream count"_s;
    for (const RtspStream &s : r.rtsp.streams) {
        if (s.main.isEmpty())
            return u"a channel without a main stream"_s;
        for (const QString &url : {s.main, s.sub}) {
            RtspUrl::Split split;
            if (!url.isEmpty() && (!RtspUrl::split(url, &split, nullptr) || split.hasCredentials))
                return u"a URL with credentials or not valid"_s;
        }
    }
    return QString();
}

// "channels | streams (one line) | ONVIF host" of r.
QString summary(const DeviceRecord &r)
{
    return QString::number(r.channel) + u" | "_s +
           RtspUrl::storedText(r.rtsp.streams).replace(u'\n', u' ') + u" | "_s + r.rtsp.onvifHost;
}

} // namespace

class TstDamagedRtspSettings : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        env = std::make_unique<ConfigTestEnv>();
        QVERIFY(env->isValid());
    }

    void cleanup() { env.reset(); }

    // One RTSP entry written by hand: its channel count ("" for none), its
    // stream list and ONVIF host ("" for none; encoded unless "raw:"). read: the summary of
    // the device read back, "" when it is skipped; warned: the keys warned
    // about, each once.
    void rtspEntryIsConsistentOrSkipped_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("streams");
        QTest::addColumn<QString>("onvif");
        QTest::addColumn<QString>("read");
        QTest::addColumn<QStringList>("warned");
        const QString a = u"rtsp://10.0.0.9:554/a"_s;
        const QString b = u"rtsp://10.0.0.9:554/b"_s;
        const QString c = u"rtsp://10.0.0.9:554/c"_s;
        const QString host = u"10.0.0.9:80"_s;

        QTest::newRow("channel count above the streams")
            << u"5"_s << a + u'\n' + b << QString() << u"2 | %1 %2 | "_s.arg(a, b)
            << QStringList{u"channel"_s};
        QTest::newRow("channel count below the streams")
            << u"1"_s << a + u'\n' + b + u'\n' + c << QString() << u"3 | %1 %2 %3 | "_s.arg(a, b, c)
            << QStringList{u"channel"_s};
        QTest::newRow("channel count missing, two streams")
            << QString() << a + u'\n' + b << QString() << u"2 | %1 %2 | "_s.arg(a, b)
            << QStringList{u"channel"_s};
        QTest::newRow("channel count out of range, two streams")
            << u"9999"_s << a + u'\n' + b << QString() << u"2 | %1 %2 | "_s.arg(a, b)
            << QStringList{u"channel"_s, u"channel"_s};
        QTest::newRow("channel count matching the streams")
            << u"2"_s << a + u'|' + b + u'\n' + c << host
            << u"2 | %1|%2 %3 | %4"_s.arg(a, b, c, host) << QStringList{};
        QTest::newRow("ONVIF host alone keeps its channel count")
            << u"4"_s << QString() << host << u"4 |  | "_s + host << QStringList{};
        QTest::newRow("blank stream list beside an ONVIF host")
            << u"3"_s << u" \n\t "_s << host << u"3 |  | "_s + host << QStringList{};
        QTest::newRow("ONVIF host alone, channel count out of range")
            << u"65"_s << QString() << host << u"64 |  | "_s + host << QStringList{u"channel"_s};
        QTest::newRow("stream list not encoded, beside an ONVIF host")
            << u"2"_s << u"raw:"_s + a << host << QString() << QStringList{u"streams"_s};
        QTest::newRow("stream list of one Base64 round, beside an ONVIF host")
            << u"2"_s
            << u"raw:"_s + QString::fromLatin1(QByteArray("x" + a.toLatin1() + "x").toBase64())
            << host << QString() << QStringList{u"streams"_s};
        QTest::newRow("stream list holding a comma, beside an ONVIF host")
            << u"2"_s << u"raw:"_s + encodeText(a) + u","_s + encodeText(b) << host << QString()
            << QStringList{u"streams"_s};
        QTest::newRow("ONVIF host not encoded")
            << u"1"_s << a << u"raw:10.0.0.9:80"_s << QString() << QStringList{u"onvif"_s};
        QTest::newRow("neither streams nor ONVIF host")
            << u"1"_s << QString() << QString() << QString() << QStringList{u"streams"_s};
        QTest::newRow("empty main stream")
            << u"1"_s << u"|"_s + b << QString() << QString() << QStringList{u"streams"_s};
        QTest::newRow("empty main stream in the second channel")
            << u"2"_s << a + u"\n|"_s + b << host << QString() << QStringList{u"streams"_s};
        QTest::newRow("empty sub stream after the bar")
            << u"1"_s << a + u'|' << QString() << QString() << QStringList{u"streams"_s};
        QTest::newRow("three streams in one channel")
            << u"1"_s << a + u'|' + b + u'|' + c << QString() << QString()
            << QStringList{u"streams"_s};
        QTest::newRow("credentials in the main stream")
            << u"1"_s << u"rtsp://admin:secret@10.0.0.9:554/a"_s << QString()
            << u"1 | "_s + a + u" | "_s << QStringList{u"streams"_s};
        QTest::newRow("credentials in the sub stream only")
            << u"1"_s << a + u"|rtsp://admin:secret@10.0.0.9:554/b"_s << QString()
            << u"1 | %1|%2 | "_s.arg(a, b) << QStringList{u"streams"_s};
        QTest::newRow("credentials with an at sign in the password")
            << u"1"_s << u"rtsp://admin:se@cret@10.0.0.9:554/a"_s << QString()
            << u"1 | "_s + a + u" | "_s << QStringList{u"streams"_s};
        QTest::newRow("user name alone")
            << u"1"_s << u"rtsp://admin@10.0.0.9:554/a@b"_s << QString()
            << u"1 | rtsp://10.0.0.9:554/a@b | "_s << QStringList{u"streams"_s};
        QTest::newRow("different credentials per channel")
            << u"2"_s << u"rtsp://u:p@10.0.0.9/a\nrtsp://v:q@10.0.0.9/b"_s << QString() << QString()
            << QStringList{u"streams"_s};
        QTest::newRow("upper-case scheme") << u"1"_s << u"RTSP://10.0.0.9:554/a"_s << QString()
                                           << u"1 | "_s + a + u" | "_s << QStringList{};
    }

    void rtspEntryIsConsistentOrSkipped()
    {
        QFETCH(QString, channel);
        QFETCH(QString, streams);
        QFETCH(QString, onvif);
        QFETCH(QString, read);
        QFETCH(QStringList, warned);
        QByteArray ini = "[device]\n1\\kind=rtsp\n1\\type=7\n1\\uid=" +
                         encodeText(u"RTSP-0123456789ABCDEF"_s).toLatin1() + '\n';
        if (!channel.isEmpty())
            ini += "1\\channel=" + channel.toLatin1() + '\n';
        // "raw:" values are stored as they are, the others encoded.
        const auto stored = [](const QString &value) {
            return value.startsWith(u"raw:"_s) ? value.mid(4).toLatin1()
                                               : encodeText(value).toLatin1();
        };
        if (!streams.isEmpty())
            ini += "1\\streams=" + stored(streams) + '\n';
        if (!onvif.isEmpty())
            ini += "1\\onvif=" + stored(onvif) + '\n';
        ini += "size=1\n";
        ConfigTestEnv::writeAll(env->defaultFile(), ini);

        for (const QString &key : warned)
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(u"^settings: device/1/"_s + key + u' '));
        QTest::failOnWarning(QRegularExpression(u"."_s));
        const QList<DeviceRecord> devices = Config::instance()->readDevices();
        if (read.isEmpty()) {
            QVERIFY2(devices.isEmpty(),
                     qPrintable(devices.isEmpty() ? QString() : summary(devices.first())));
            return;
        }
        QCOMPARE(devices.size(), 1);
        const DeviceRecord &r = devices.first();
        QCOMPARE(inconsistency(r), QString());
        QCOMPARE(summary(r), read);
    }

    // A damaged entry costs only itself: the entries around it are read.
    void skippedRtspEntryLeavesTheOthers()
    {
        const QByteArray uid1 = encodeText(u"RTSP-1"_s).toLatin1();
        const QByteArray uid2 = encodeText(u"RTSP-2"_s).toLatin1();
        const QByteArray uid3 = encodeText(u"RTSP-3"_s).toLatin1();
        const QByteArray good = encodeText(u"rtsp://h/m"_s).toLatin1();
        const QByteArray bad = encodeText(u"|rtsp://h/s"_s).toLatin1();
        ConfigTestEnv::writeAll(
            env->defaultFile(),
            "[device]\n1\\kind=rtsp\n1\\channel=1\n1\\uid=" + uid1 + "\n1\\streams=" + good +
                "\n2\\kind=rtsp\n2\\channel=1\n"
                "2\\uid=" +
                uid2 + "\n2\\streams=" + bad + "\n3\\kind=rtsp\n3\\channel=1\n3\\uid=" + uid3 +
                "\n3\\streams=" + good + "\nsize=3\n");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"^settings: device/2/streams "_s));
        const QList<DeviceRecord> devices = Config::instance()->readDevices();
        QCOMPARE(devices.size(), 2);
        QCOMPARE(devices.at(0).uid, u"RTSP-1"_s);
        QCOMPARE(devices.at(1).uid, u"RTSP-3"_s);
    }

private:
    std::unique_ptr<ConfigTestEnv> env;
};

ORVANE_TEST_MAIN(TstDamagedRtspSettings)
#include "tst_damagedrtspsettings.moc"
