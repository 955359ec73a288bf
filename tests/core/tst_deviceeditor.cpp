// Device editing below the widgets: the checks of a typed device, the record
// an RTSP entry is stored as, and the local administrator's add, change and
// removal through the settings file and the registry.

#include "ConfigTestEnv.h"

#include "core/DeviceEditor.h"
#include "core/DeviceEntry.h"
#include "core/DeviceListLoader.h"
#include "core/UserService.h"
#include "model/Dev.h"
#include "model/Device.h"
#include "model/UserInfo.h"

#include <QSignalSpy>
#include <QtTest>
#include "TestMain.h"

namespace {

DeviceEntry p2pEntry(const QString &uid)
{
    DeviceEntry e;
    e.type = 1;
    e.name = QStringLiteral("cam");
    e.uid = uid;
    e.account = QStringLiteral("admin");
    e.channels = QStringLiteral("2");
    return e;
}

bool storedUid(const QString &uid)
{
    const QList<DeviceRecord> records = Config().readDevices();
    return std::any_of(records.begin(), records.end(),
                       [&](const DeviceRecord &r) { return r.uid == uid; });
}

} // namespace

class tst_DeviceEditor : public QObject
{
    Q_OBJECT

    std::unique_ptr<ConfigTestEnv> env;
    std::unique_ptr<DeviceListLoader> loader;

private slots:
    void init()
    {
        env = std::make_unique<ConfigTestEnv>();
        QVERIFY(env->isValid());
        UserService::instance()->user()->username = QStringLiteral("Admin");
        // The registry reloads from the settings, as the device tree does.
        loader = std::make_unique<DeviceListLoader>();
        connect(Dev::instance(), &Dev::reloadDevMsg, loader.get(), &DeviceListLoader::load);
    }
    void cleanup()
    {
        Dev::instance()->setSelectedDevice(nullptr);
        loader.reset();
        env.reset();
    }

    void rtspEntriesAreChecked_data()
    {
        QTest::addColumn<QString>("urls");
        QTest::addColumn<QString>("onvifHost");
        QTest::addColumn<QString>("channels");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one URL") << "rtsp://10.0.0.5:554/main"
                                 << ""
                                 << "1" << true;
        QTest::newRow("ONVIF host alone") << ""
                                          << "10.0.0.5:8080"
                                          << "1" << true;
        QTest::newRow("ONVIF host alone, 65 channels") << ""
                                                       << "10.0.0.5"
                                                       << "65" << false;
        QTest::newRow("ONVIF host with a path") << ""
                                                << "10.0.0.5/onvif"
                                                << "1" << false;
        QTest::newRow("not an RTSP URL") << "http://10.0.0.5/main"
                                         << ""
                                         << "1" << false;
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "1" << false;
    }
    void rtspEntriesAreChecked()
    {
        QFETCH(QString, urls);
        QFETCH(QString, onvifHost);
        QFETCH(QString, channels);
        QFETCH(bool, accepted);
        DeviceEntry e;
        e.type = 1;
        e.kind = DeviceKind::Rtsp;
        e.urls = urls;
        e.onvifHost = onvifHost;
        e.channels = channels;
        QCOMPARE(e.problem().isEmpty(), accepted);
    }

    void rtspUrlCredentialsMoveToTheAccount()
    {
        DeviceEntry e;
        e.type = 1;
        e.kind = DeviceKind::Rtsp;
        e.urls = QStringLiteral("rtsp://viewer:secret@10.0.0.5:554/main");
        e.channels = QStringLiteral("1");
        e.account = QStringLiteral("typed");
        DeviceRecord r;
        QVERIFY(e.toRecord(&r));
        QCOMPARE(r.kind, DeviceKind::Rtsp);
        QCOMPARE(r.username, QStringLiteral("viewer"));
        QCOMPARE(r.password, QStringLiteral("secret"));
        QCOMPARE(r.channel, 1);
        QVERIFY(!r.uid.isEmpty());
        QVERIFY(!r.rtsp.streams.isEmpty());
        QVERIFY(!r.rtsp.streams.first().main.contains(QStringLiteral("secret")));
    }

    void aStoredUidIsRefusedForANewDevice()
    {
        DeviceEditor add(true);
        QVERIFY(add.check(p2pEntry(QStringLiteral("EDIT1"))).isEmpty());
        QVERIFY(Config().saveDevice(DeviceRecord{1, 1, {}, QStringLiteral("EDIT1"), {}, {}}));
        QCOMPARE(add.check(p2pEntry(QStringLiteral("EDIT1"))), QStringLiteral("该设备ID已存在"));
    }

    void localDevicesAreAddedChangedAndRemoved()
    {
        DeviceEditor add(true);
        QSignalSpy added(&add, &DeviceEditor::finished);
        add.save(p2pEntry(QStringLiteral("EDIT1")));
        QCOMPARE(added.size(), 1);
        QCOMPARE(added.first().at(1).toBool(), true);
        QCOMPARE(added.first().at(2).toString(), QStringLiteral("添加成功"));
        QVERIFY(storedUid(QStringLiteral("EDIT1")));
        Device *device = Dev::instance()->deviceByUid(QStringLiteral("EDIT1"));
        QVERIFY(device);
        QCOMPARE(device->channelCount(), 2);

        // A new UID is a new device: the old one leaves the registry and the file.
        DeviceEditor edit(false);
        edit.setDevice(device);
        QList<Device *> retiring;
        connect(&edit, &DeviceEditor::retiring, this, [&](Device *d) { retiring << d; });
        QSignalSpy changed(&edit, &DeviceEditor::finished);
        edit.save(p2pEntry(QStringLiteral("EDIT2")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(2).toString(), QStringLiteral("修改成功"));
        QCOMPARE(retiring.size(), 1);
        QCOMPARE(retiring.first(), device);
        QVERIFY(!storedUid(QStringLiteral("EDIT1")));
        QVERIFY(storedUid(QStringLiteral("EDIT2")));
        QVERIFY(!Dev::instance()->deviceByUid(QStringLiteral("EDIT1")));
        QCOMPARE(edit.device(), nullptr);

        Device *renamed = Dev::instance()->deviceByUid(QStringLiteral("EDIT2"));
        QVERIFY(renamed);
        edit.setDevice(renamed);
        QSignalSpy removed(&edit, &DeviceEditor::finished);
        edit.remove(QString());
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(2).toString(), QStringLiteral("删除成功"));
        QVERIFY(!storedUid(QStringLiteral("EDIT2")));
        QVERIFY(!Dev::instance()->deviceByUid(QStringLiteral("EDIT2")));
    }

    void removingAnUnknownDeviceFails()
    {
        DeviceEditor edit(false);
        QSignalSpy finished(&edit, &DeviceEditor::finished);
        edit.remove(QStringLiteral("NOSUCH"));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toBool(), false);
        QCOMPARE(finished.first().at(2).toString(), QStringLiteral("未找到该设备"));
    }

    void aCloudUserWithoutAChosenDeviceSendsNothing()
    {
        UserService::instance()->user()->username = QStringLiteral("bob@example.com");
        DeviceEditor edit(false);
        QSignalSpy refused(&edit, &DeviceEditor::refused);
        QSignalSpy started(&edit, &DeviceEditor::requestStarted);
        edit.remove(QString());
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().at(0).toString(), DeviceEditor::noDevicePrompt());
        QCOMPARE(started.size(), 0);
    }
};

ORVANE_TEST_GUILESS_MAIN(tst_DeviceEditor)
#include "tst_deviceeditor.moc"
