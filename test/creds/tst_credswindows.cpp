// The windows of the login flows on a real X display, each opened by the
// connection check that makes the program ask, driven by real input: the
// re-authentication window when the server refuses the app password
// (Escape cancels), the password dialog of a server with basic login only
// (typed password, Return accepts) and the certificate-error dialog of a
// server with an untrusted certificate (the trust box enables OK, and the
// account connects). Makes their pictures for scripts/screenshots.

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "certificates.h"
#include "configfile.h"
#include "creds/browserreauthcontroller.h"
#include "creds/browserreauthwindow.h"
#include "creds/httpcredentialsgui.h"
#include "creds/webflowcredentials.h"
#include "displaytestmain.h"
#include "fakebrowser.h"
#include "keychainsession.h"
#include "creds/sslerrordialog.h"
#include "tray/systray.h"
#include "testserver.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace VRN;

class TestCredsWindows : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    VRN::Test::TestServer _olderServer; // basic login only
    QTemporaryDir _config;

    // An account of the program on a server, checked as the program checks
    // its accounts.
    AccountState *checkedAccount(AbstractCredentials *credentials, const QUrl &url)
    {
        auto account = AccountManager::createAccount();
        account->setCredentials(credentials);
        account->setUrl(url);
        account->setDavUser(credentials->user());
        account->setDavDisplayName(QStringLiteral("Alice Adams"));
        account->setCredentialSetting(QStringLiteral("user"), credentials->user());
        auto state = AccountManager::instance()->addAccount(account);
        state->checkConnectivity();
        return state;
    }

    static bool key(const QString &name) { return VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), name }); }

    // A click near the left end of the widget, where a check box's box is.
    static bool click(QWidget *widget)
    {
        const auto center = widget->mapToGlobal(QPoint(std::min(8, widget->width() / 2), widget->height() / 2));
        return VRN::Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()),
            QString::number(center.y()), QStringLiteral("click"), QStringLiteral("1") });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        VRN::Test::TestServer::Options older;
        older.extraArguments = { QStringLiteral("--server-version"), QStringLiteral("15.0.2") };
        QVERIFY2(_olderServer.start(older), qPrintable(_olderServer.errorString()));
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        Systray::instance()->setTrayEngine(new QQmlApplicationEngine(this));
        HttpCredentialsGui::setAskDelayForTest(0);
    }

    void cleanup()
    {
        AccountManager::instance()->shutdown();
    }

    // The server refuses the stored app password: the program asks for a
    // new login in the browser, whose login request is answered (it is sent
    // after the connections of the refused login were dropped).
    void testReAuthenticationWindow()
    {
        VRN::Test::FakeBrowser browser;
        auto credentials = new WebFlowCredentials(_server.user(0).name, QStringLiteral("revoked"));
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        auto state = checkedAccount(credentials, _server.url());
        QTRY_VERIFY_WITH_TIMEOUT(credentials->reauthWindow() && credentials->reauthWindow()->window(), 20000);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        const QPointer<BrowserReAuthWindow> window = credentials->reauthWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window->window()));
        QTRY_VERIFY_WITH_TIMEOUT(window->controller()->authPolling(), 10000);
        QCOMPARE(browser.opened.size(), 1);
        // The window fits its texts: at least its minimum size.
        QVERIFY(window->window()->width() >= window->window()->minimumWidth());
        QVERIFY(VRN::Test::saveScreenshot(QStringLiteral("reauth-window"), window->window()));

        window->window()->requestActivate();
        QTRY_VERIFY_WITH_TIMEOUT(window->window()->isActive(), 10000);
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        // Cancelled: the refused password is gone, the account stays signed
        // out and is not asked again.
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        QTRY_COMPARE(state->state(), AccountState::SignedOut);
        QTRY_VERIFY(!window);
        QVERIFY(!credentials->reauthWindow());
    }

    // A server with basic login only refuses the stored password: the
    // program asks for it.
    void testPasswordDialog()
    {
        auto credentials = new HttpCredentialsGui(_olderServer.user(0).name, QStringLiteral("old"));
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        auto state = checkedAccount(credentials, _olderServer.url());
        QTRY_VERIFY_WITH_TIMEOUT(credentials->dialog(), 20000);
        auto dialog = credentials->dialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QVERIFY(VRN::Test::saveScreenshot(QStringLiteral("password-dialog"), dialog));
        auto edit = dialog->findChild<QLineEdit *>();
        QTRY_VERIFY(edit->hasFocus());
        QVERIFY(key(QStringLiteral("ctrl+a")));
        const auto password = _olderServer.user(0).password;
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool(
            { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), password }));
        QTRY_COMPARE(edit->text(), password);
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), password);
        // The account connects with it.
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 20000);
    }

    // A server whose certificate nobody vouches for: on connect the program
    // shows the certificate, and connects once the user trusts it.
    void testCertificateErrorDialog()
    {
        QTemporaryDir folder;
        const auto made = VRN::Test::makeCertificate(folder.path(), QStringLiteral("server"),
            QStringLiteral("/CN=127.0.0.1/O=Example Hosting/C=DE"), { QStringLiteral("subjectAltName=IP:127.0.0.1") });
        VRN::Test::TestServer server;
        VRN::Test::TestServer::Options options;
        options.extraArguments = { QStringLiteral("--tls-cert"), made.certificatePath, QStringLiteral("--tls-key"), made.keyPath };
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        QCOMPARE(server.url().scheme(), QStringLiteral("https"));

        // The dialog runs modal inside the connection check: a timer works it
        // step by step while it is open.
        enum Step { Waiting, TrustClicked, OkClicked };
        Step step = Waiting;
        bool pictured = false;
        bool okOffAtFirst = false;
        QTimer driver;
        connect(&driver, &QTimer::timeout, this, [&] {
            auto dialog = qobject_cast<SslErrorDialog *>(QApplication::activeModalWidget());
            if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed()) {
                return;
            }
            auto ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
            if (step == Waiting) {
                if (!dialog->isActiveWindow()) {
                    dialog->activateWindow();
                    return;
                }
                pictured = VRN::Test::saveScreenshot(QStringLiteral("certificate-error-dialog"), dialog);
                okOffAtFirst = !ok->isEnabled();
                step = TrustClicked;
                click(dialog->findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect")));
            } else if (step == TrustClicked && ok->isEnabled()) {
                step = OkClicked;
                click(ok);
            }
        });
        driver.start(50);
        const auto user = server.user(0);
        auto state = checkedAccount(new WebFlowCredentials(user.name, user.appPassword), server.url());
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
        QCOMPARE(step, OkClicked);
        QVERIFY(pictured);
        QVERIFY(okOffAtFirst);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestCredsWindows)
#include "tst_credswindows.moc"
