// The windows of the login flows on a real X display, driven by real input:
// the re-authentication window (Escape cancels), the password dialog (typed
// password, Return accepts) and the certificate-error dialog (the trust box
// enables OK). Makes their pictures for scripts/screenshots.

#include "account.h"
#include "app/accountmanager.h"
#include "certificates.h"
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

using namespace VRN;

class TestCredsWindows : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;

    AccountPtr makeAccount(AbstractCredentials *credentials, const QString &version)
    {
        auto account = AccountManager::createAccount();
        account->setProperty("id", QStringLiteral("5"));
        account->setCredentials(credentials);
        account->setUrl(_server.url());
        account->setDavUser(credentials->user());
        account->setDavDisplayName(QStringLiteral("Alice Adams"));
        account->setCredentialSetting(QStringLiteral("user"), credentials->user());
        account->setServerVersion(version);
        return account;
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
        Systray::instance()->setTrayEngine(new QQmlApplicationEngine(this));
        HttpCredentialsGui::setAskDelayForTest(0);
    }

    void testReAuthenticationWindow()
    {
        VRN::Test::FakeBrowser browser;
        auto credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("revoked"));
        auto account = makeAccount(credentials, QStringLiteral("31.0.2"));
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        const QPointer<BrowserReAuthWindow> window = credentials->reauthWindow();
        QVERIFY(window && window->window());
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
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("revoked"));
        QTRY_VERIFY(!window);
    }

    void testPasswordDialog()
    {
        auto credentials = new HttpCredentialsGui(QStringLiteral("alice"), QStringLiteral("old"));
        auto account = makeAccount(credentials, QStringLiteral("15.0.0"));
        credentials->invalidateToken();
        QSignalSpy asked(credentials, &AbstractCredentials::asked);
        credentials->askFromUser();
        QTRY_VERIFY_WITH_TIMEOUT(credentials->dialog(), 10000);
        auto dialog = credentials->dialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        QVERIFY(VRN::Test::saveScreenshot(QStringLiteral("password-dialog"), dialog));
        auto edit = dialog->findChild<QLineEdit *>();
        QTRY_VERIFY(edit->hasFocus());
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY(VRN::Test::DisplaySession::current()->xdotool(
            { QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), QStringLiteral("typed-secret") }));
        QTRY_COMPARE(edit->text(), QStringLiteral("typed-secret"));
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 10000);
        QVERIFY(credentials->ready());
        QCOMPARE(credentials->password(), QStringLiteral("typed-secret"));
    }

    void testCertificateErrorDialog()
    {
        QTemporaryDir folder;
        const auto made = VRN::Test::makeCertificate(folder.path(), QStringLiteral("server"),
            QStringLiteral("/CN=cloud.example.org/O=Example Hosting/C=DE"), {}, QStringLiteral("20150601000000Z"));
        auto account = AccountManager::createAccount();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/")));
        SslErrorDialog dialog(account);
        QVERIFY(!dialog.examineErrors({ QSslError(QSslError::SelfSignedCertificate, made.certificate()),
            QSslError(QSslError::HostNameMismatch, made.certificate()) }));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QVERIFY(VRN::Test::saveScreenshot(QStringLiteral("certificate-error-dialog"), &dialog));
        auto ok = dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        QVERIFY(!ok->isEnabled());
        QVERIFY(click(dialog.findChild<QCheckBox *>(QStringLiteral("_cbTrustConnect"))));
        QTRY_VERIFY(ok->isEnabled());
        QVERIFY(click(ok));
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.trustConnection());
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestCredsWindows)
#include "tst_credswindows.moc"
