#include "WindowTestEnv.h"

#include "core/AccountSettings.h"
#include "account/LoginComboBox.h"
#include "account/UserManage.h"
#include "app/WindowLogin.h"
#include "app/Header.h"
#include "app/LabelHeaderBtn.h"
#include "app/MainWindow.h"
#include "model/Dev.h"
#include "model/Device.h"

#include "TestMain.h"
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

// The login window: remembered users, password field, language, the cloud
// login's checks and the local login's hand-over to the main window.
class tst_WindowLogin : public QObject
{
    Q_OBJECT

private slots:
    void init() { env = std::make_unique<WindowTestEnv>(); }

    void cleanup()
    {
        delete window;
        window = nullptr;
        env.reset();
    }

    void remembersThreeNewestLogins()
    {
        Config *config = Config::instance();
        config->saveLogin(u"alice"_s, u"pa"_s, true, 0);
        config->saveLogin(u"bob"_s, QString(), false, 0);
        config->saveLogin(u"carol"_s, u"pc"_s, true, 0);
        config->saveLogin(u"dave"_s, u"pd"_s, true, 1);
        open();

        QCOMPARE(listedUsers(), (QStringList{"dave", "carol", "bob"}));
        auto *box = child<LoginComboBox>("comboBox_user");
        auto *password = child<QLineEdit>("lineEdit_password");
        auto *remember = child<QCheckBox>("checkBox");
        QCOMPARE(box->currentText(), u"dave"_s);
        QCOMPARE(password->text(), u"pd"_s);
        QVERIFY(remember->isChecked());
        QCOMPARE(child<LoginComboBox>("comboBox_language")->currentIndex(), 1);
        QCOMPARE(window->languageIndex(), 1);

        // Choosing a user who did not ask to be remembered clears the password.
        box->setCurrentIndex(2);
        QCOMPARE(password->text(), QString());
        QVERIFY(!remember->isChecked());
        QCOMPARE(window->languageIndex(), 0);

        box->setCurrentIndex(1);
        QCOMPARE(password->text(), u"pc"_s);
        QVERIFY(remember->isChecked());

        // Typing another name clears the password field.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), u"erin"_s);
        QCOMPARE(password->text(), QString());
    }

    void refusedLoginSaysWhy_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        const QString service = u"https://127.0.0.1:9"_s;
        QTest::newRow("no service")
            << QString() << u"alice"_s << u"pw"_s
            << u"Enter the server's address, e.g. https://accounts.example.com:8443"_s;
        QTest::newRow("plain http to another machine")
            << u"http://accounts.example.com"_s << u"alice"_s << u"pw"_s
            << u"Use https:// for a server on another machine: passwords would travel "
               "unencrypted."_s;
        QTest::newRow("credentials in the address")
            << u"https://bob:secret@accounts.example.com"_s << u"alice"_s << u"pw"_s
            << u"The server's address holds no name, password, query or fragment."_s;
        QTest::newRow("not an address")
            << u"ftp://files.example.com"_s << u"alice"_s << u"pw"_s
            << u"This is not a server address: ftp://files.example.com"_s;
        QTest::newRow("no user name")
            << service << QString() << QString() << u"Please enter the username."_s;
        QTest::newRow("no password")
            << service << u"alice"_s << QString() << u"Please enter the password."_s;
    }

    void refusedLoginSaysWhy()
    {
        QFETCH(QString, service);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, message);
        AccountSettings::setBaseUrl(service);
        open();
        QSignalSpy requests(window, &WindowLogin::loginRequested);
        child<LoginComboBox>("comboBox_user")->setEditText(user);
        child<QLineEdit>("lineEdit_password")->setText(password);
        clickLogin();
        QCOMPARE(child<QLabel>("label_message")->text(), message);
        QCOMPARE(requests.count(), 0);
        QVERIFY(Config::instance()->readLogins().isEmpty());
        QVERIFY(!window->mainWindow());
    }

    // The "Server" entry: a bare host becomes an HTTPS address, shown and
    // remembered; plain HTTP is for this machine only.
    void serverEntryIsNormalisedAndRemembered_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("host and port") << u"127.0.0.1:9"_s << u"https://127.0.0.1:9"_s;
        QTest::newRow("with a path")
            << u"https://127.0.0.1:9/accounts/"_s << u"https://127.0.0.1:9/accounts"_s;
        QTest::newRow("loopback over http") << u"http://localhost:9"_s << u"http://localhost:9"_s;
    }
    void serverEntryIsNormalisedAndRemembered()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        AccountSettings::setBaseUrl(QString());
        open();
        auto *server = child<QLineEdit>("lineEdit_server");
        server->setText(typed);
        child<LoginComboBox>("comboBox_user")->setEditText(u"alice"_s);
        child<QLineEdit>("lineEdit_password")->setText(u"pw"_s);
        clickLogin();
        QCOMPARE(server->text(), stored);
        QCOMPARE(AccountSettings::baseUrl(), stored);
        const QString dir = qEnvironmentVariable("ORVANE_TEST_ARTIFACTS");
        if (!dir.isEmpty() && QDir().mkpath(dir))
            window->grab().save(QDir(dir).filePath(u"login-server.png"_s));
        delete window;
        open(); // the next start shows it
        QCOMPARE(child<QLineEdit>("lineEdit_server")->text(), stored);
    }

    void failedLoginShowsServiceReason()
    {
        open();
        window->logined(false,
                        QByteArrayLiteral("{\"error_code\":10,\"reason\":\"wrong password\"}"));
        QCOMPARE(child<QLabel>("label_message")->text(), u"wrong password"_s);
        QVERIFY(!window->mainWindow());
        // A body that is not JSON leaves the message alone.
        window->logined(false, QByteArrayLiteral("<html>"));
        QCOMPARE(child<QLabel>("label_message")->text(), u"wrong password"_s);
        window->logined(false, QByteArray());
        QVERIFY(!window->mainWindow());
    }

    void languageSwitchRetranslatesAtOnce()
    {
        open();
        auto *language = child<LoginComboBox>("comboBox_language");
        auto *local = child<QPushButton>("pushButton_local");
        auto *user = child<LoginComboBox>("comboBox_user");
        QCOMPARE(local->text(), u"Local login"_s);
        QCOMPARE(QCoreApplication::translate("MainWindow", "实时预览"), u"Live View"_s);

        language->setCurrentIndex(1);
        QCOMPARE(window->languageIndex(), 1);
        QCOMPARE(local->text(), QString::fromUtf8("本地登录"));
        QCOMPARE(user->lineEdit()->placeholderText(), QString::fromUtf8("请输入用户名"));
        QCOMPARE(QCoreApplication::translate("MainWindow", "实时预览"),
                 QString::fromUtf8("实时预览"));
        QCOMPARE(language->itemText(0), u"English"_s);

        language->setCurrentIndex(0);
        QCOMPARE(local->text(), u"Local login"_s);
        QCOMPARE(user->lineEdit()->placeholderText(), u"Enter your username"_s);
        QCOMPARE(QCoreApplication::translate("MainWindow", "实时预览"), u"Live View"_s);
    }

    void localLoginEmbedsScaledMainWindow()
    {
        SystemInfo::instance()->setScale(1.25);
        // A channel count far out of range is stored: the sign-in still ends.
        QVERIFY(Config::instance()->saveDevice({7, 1, u"Big"_s, u"BIG"_s, u"a"_s, u"p"_s}));
        QSettings(Config::instance()->path(), QSettings::IniFormat)
            .setValue(u"device/1/channel"_s, 2147483647);
        open();
        QTest::mouseClick(child<QPushButton>("pushButton_local"), Qt::LeftButton);
        QCOMPARE(Dev::instance()->deviceByUid(u"BIG"_s)->channels().size(), 64);

        MainWindow *main = window->mainWindow();
        QVERIFY(main);
        QCOMPARE(main->parentWidget(), window);
        QVERIFY(!main->isWindow());
        QCOMPARE(window->user().username, u"Admin"_s);
        QTRY_COMPARE(window->size(), QSize(1350, 900));
        QTRY_COMPARE(main->geometry(), QRect(0, 0, 1350, 900));
        QTRY_VERIFY(main->isVisible());
        QVERIFY(!child<QWidget>("centralwidget")->isVisible());

        const QRect desk = window->screen()->geometry();
        QTRY_COMPARE(window->pos(), QPoint(desk.x() + (desk.width() - 1350) / 2,
                                           desk.y() + (desk.height() - 900) / 2));

        QWidgetList shown;
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->isVisible())
                shown << w;
        }
        QCOMPARE(shown, QWidgetList{window});
        QCOMPARE(child<LabelHeaderBtn>("label_userName")->text(), u"Admin"_s);
        QCOMPARE(child<QLabel>("label_btn_life")->text(), u"Live View"_s);

        // Dragging the header moves the host window.
        const QPoint before = window->pos();
        auto *header = child<Header>("widget_header");
        QTest::mousePress(header, Qt::LeftButton, {}, QPoint(400, 20));
        QTest::mouseMove(header, QPoint(440, 30));
        QTest::mouseRelease(header, Qt::LeftButton, {}, QPoint(440, 30));
        QTRY_COMPARE(window->pos(), before + QPoint(40, 10));
    }

private:
    template <class T> T *child(const char *name) { return WindowTestEnv::child<T>(window, name); }
    void open()
    {
        window = new WindowLogin;
        QVERIFY(WindowTestEnv::show(window));
    }
    void clickLogin() { QTest::mouseClick(child<QPushButton>("pushButton_login"), Qt::LeftButton); }
    QStringList listedUsers()
    {
        auto *box = child<LoginComboBox>("comboBox_user");
        QStringList users;
        for (int i = 0; i < box->count(); ++i)
            users << box->itemText(i);
        return users;
    }

    std::unique_ptr<WindowTestEnv> env;
    WindowLogin *window = nullptr;

    // The account page's texts: sizes, the avatar address, the upload name.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1024) << u"1024B"_s;
        QTest::newRow("KB") << qint64(2048) << u"2048B(2.00KB)"_s;
        QTest::newRow("MB") << qint64(3 * 1024 * 1024 + 1) << u"3145729B(3.00MB)"_s;
        QTest::newRow("GB") << qint64(5) * 1024 * 1024 * 1024 + 1 << u"5368709121B(5.00GB)"_s;
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(UserManage::sizeText(bytes), text);
        QCOMPARE(UserManage::avatarUrl(u"http://x/a.png"_s), u"https://x/a.png"_s);
        QCOMPARE(UserManage::uploadName(u"/tmp/me.face.jpeg"_s,
                                        QDateTime(QDate(2026, 12, 7), QTime(9, 5, 3)))
                     .length(),
                 12 + 3 + 5);
    }
};

ORVANE_TEST_MAIN(tst_WindowLogin)
#include "tst_windowlogin.moc"
