// The account wizard window on a real display, opened as a user opens it
// (a click on the tray icon while there is no account, or the tray menu's
// "Add account") and driven with the mouse and keyboard from the server
// address through the browser login to the first sync folder against the
// test server. Makes the pictures of each page and dialog.

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "displaytestmain.h"
#include "fakebrowser.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "harrowfieldgui.h"
#include "keychainsession.h"
#include "testserver.h"
#include "theme.h"
#include "traymenuclicks.h"
#include "wizard/accountwizardcontroller.h"
#include "wizard/harrowfieldsetupwizard.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace VRN;
using Controller = AccountWizardController;

// Receives the wizard's outcome.
class WizardOutcome : public QObject
{
    Q_OBJECT
public:
    QList<int> results;
public slots:
    void done(int result) { results.append(result); }
};

namespace {

QQuickWindow *wizardWindow()
{
    for (auto window : QGuiApplication::topLevelWindows()) {
        auto quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible() && quick->property("controller").isValid()) {
            return quick;
        }
    }
    return nullptr;
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == name && root->isVisible()) {
        return root;
    }
    for (auto child : root->childItems()) {
        if (auto found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    // Dialogs live in the window's overlay, which is a child of the content item's parent.
    return findItem(window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem(), name);
}

// Waits until what the scene shows now has reached the screen: two frames
// rendered after the call. The render thread's signal is counted on this
// thread, so a frame that comes before the wait starts is not missed.
bool presented(QQuickWindow *window)
{
    int frames = 0;
    QObject counter;
    QObject::connect(window, &QQuickWindow::frameSwapped, &counter, [&frames] { ++frames; }, Qt::QueuedConnection);
    for (int wanted = 1; wanted <= 2; ++wanted) {
        window->update();
        if (!QTest::qWaitFor([&frames, wanted] { return frames >= wanted; }, 10000)) {
            return false;
        }
    }
    return true;
}

// A property of a shown item; invalid when there is no such item.
QVariant itemProperty(QQuickWindow *window, const QString &name, const char *property)
{
    auto item = findItem(window, name);
    return item ? item->property(property) : QVariant();
}

// Clicks the middle of an item where the screen shows it now: layouts and
// popups settle first.
bool click(QQuickWindow *window, const QString &name)
{
    if (!presented(window)) {
        return false;
    }
    auto item = findItem(window, name);
    if (!item || !item->isEnabled()) {
        return false;
    }
    const auto global = window->mapToGlobal(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
        QStringLiteral("click"), QStringLiteral("1") });
}

bool shoot(const QString &name, QQuickWindow *window)
{
    return presented(window) && Test::saveScreenshot(name, window);
}

bool typeText(const QString &text)
{
    return Test::DisplaySession::current()->xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
}

bool pressKey(const QString &key)
{
    return Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), key });
}

}

class TestAccountWizardWindow : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;
    Test::TestServer _server;
    Test::TestServer _olderServer; // basic credentials only
    QTemporaryDir _config;

    static Controller *controllerOf(QQuickWindow *window)
    {
        return qobject_cast<Controller *>(window->property("controller").value<QObject *>());
    }

    // Opens the wizard as a user does: a click on the tray icon while there
    // is no account, else the tray menu's "Add account". The outcome the
    // wizard reports goes to `outcome`.
    static QQuickWindow *openWizard(WizardOutcome *outcome)
    {
        const bool first = AccountManager::instance()->accounts().isEmpty();
        if (!(first ? Test::clickTrayIcon() : Test::chooseTrayMenuEntry(-1, QStringLiteral("Add account")))) {
            return nullptr;
        }
        QQuickWindow *window = nullptr;
        if (!QTest::qWaitFor([&window] { return (window = wizardWindow()) && window->isExposed(); }, 10000)) {
            return nullptr;
        }
        QObject::connect(controllerOf(window), &Controller::finished, outcome, &WizardOutcome::done);
        return window;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        Test::TestServer::Options older;
        older.extraArguments = { QStringLiteral("--server-version"), QStringLiteral("15.0.2") };
        QVERIFY2(_olderServer.start(older), qPrintable(_olderServer.errorString()));
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        new harrowfieldGui(this);
    }

    void cleanup()
    {
        // A wizard a failed case left open goes first.
        if (auto window = wizardWindow()) {
            controllerOf(window)->cancel();
            QTRY_VERIFY_WITH_TIMEOUT(!wizardWindow(), 10000);
        }
        // A new account opens the tray menu.
        NativeTrayMenu::close();
        QTRY_VERIFY(!Systray::instance()->isOpen());
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

    void testFromAddressToFirstFolder()
    {
        const auto user = _server.user(0);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("notes.txt"), QByteArray(250000, 'n')));
        Test::FakeBrowser browser;
        browser.user = user.name;
        browser.password = user.password;
        WizardOutcome outcome;
        auto window = openWizard(&outcome);
        QVERIFY(window);
        auto controller = controllerOf(window);
        QVERIFY(controller);
        const QPointer<QQuickWindow> guard = window;

        // The proxy dialog edits a copy: cancelled, nothing changes.
        QTRY_VERIFY_WITH_TIMEOUT(click(window, QStringLiteral("proxySettingsButton")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("manualProxyButton")), 10000);
        QVERIFY(presented(window));
        QVERIFY(click(window, QStringLiteral("manualProxyButton")));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("proxyHostField")), 10000);
        QVERIFY(click(window, QStringLiteral("proxyHostField")));
        QVERIFY(typeText(QStringLiteral("proxy.example.org")));
        QTRY_COMPARE_WITH_TIMEOUT(itemProperty(window, QStringLiteral("proxyHostField"), "text").toString(), QStringLiteral("proxy.example.org"), 10000);
        QVERIFY(itemProperty(window, QStringLiteral("manualProxyButton"), "checked").toBool());
        QVERIFY(itemProperty(window, QStringLiteral("proxyDoneButton"), "enabled").toBool());
        QVERIFY(shoot(QStringLiteral("wizard-proxy-settings"), window));
        QVERIFY(click(window, QStringLiteral("proxyCancelButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!findItem(window, QStringLiteral("proxyCancelButton")), 10000);
        QCOMPARE(controller->proxyMode(), 0);
        QCOMPARE(controller->proxyHost(), QString());

        // The address field starts empty: the example address is only its
        // placeholder. The address is typed and sent with Enter.
        QVERIFY(presented(window));
        QCOMPARE(itemProperty(window, QStringLiteral("serverAddressField"), "text").toString(), QString());
        QCOMPARE(controller->serverUrl(), QString());
        QCOMPARE(itemProperty(window, QStringLiteral("serverAddressField"), "placeholderText").toString(), Theme::instance()->wizardUrlHint());
        QVERIFY(!Theme::instance()->wizardUrlHint().isEmpty());
        QVERIFY(click(window, QStringLiteral("serverAddressField")));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("serverAddressField"))->hasActiveFocus(), 10000);
        QVERIFY(typeText(_server.url().toString()));
        QTRY_COMPARE_WITH_TIMEOUT(controller->serverUrl(), _server.url().toString(), 10000);
        QVERIFY(shoot(QStringLiteral("wizard-server-address"), window));
        QVERIFY(pressKey(QStringLiteral("Return")));

        // The browser page while the flow waits for the login.
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), Controller::BrowserAuthStep, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("browserAuthHeading")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        QVERIFY(shoot(QStringLiteral("wizard-browser-login"), window));

        // Logged in: the sync options, in the taller window.
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), Controller::SyncOptionsStep, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("localSyncFolderLabel")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->height() > window->minimumWidth() * 0.8, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!controller->avatarUrl().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(controller->syncEverythingDescription() != QLatin1String("Will require local storage"), 10000);
        QVERIFY(controller->canFinish());
        QVERIFY(shoot(QStringLiteral("wizard-sync-options"), window));

        QVERIFY(click(window, QStringLiteral("advancedButton")));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("largeFolderBox")), 10000);
        QVERIFY(shoot(QStringLiteral("wizard-advanced-options"), window));
        QVERIFY(pressKey(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!findItem(window, QStringLiteral("largeFolderBox")), 10000);
        QVERIFY(guard);

        const auto localFolder = controller->localSyncFolder();
        QVERIFY(click(window, QStringLiteral("primaryButton")));
        QTRY_COMPARE_WITH_TIMEOUT(outcome.results, QList<int> { 1 }, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);

        QCOMPARE(AccountManager::instance()->accounts().size(), 1);
        const auto folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), 1);
        QCOMPARE(folders.first()->cleanPath(), localFolder);
        QVERIFY(QFileInfo(localFolder).isDir());
    }

    // A login link, or a server the settings force with the automatic login:
    // the wizard opens on the browser page without a click.
    void testOpensOnTheBrowserPage_data()
    {
        QTest::addColumn<bool>("loginLink");
        QTest::newRow("login link") << true;
        QTest::newRow("automatic login") << false;
    }

    void testOpensOnTheBrowserPage()
    {
        QFETCH(bool, loginLink);
        auto theme = Theme::instance();
        const auto restore = qScopeGuard([theme] {
            theme->setStartLoginFlowAutomatically(false);
            theme->setForceOverrideServerUrl(false);
            theme->setOverrideServerUrl(QString());
        });
        Test::FakeBrowser browser;
        WizardOutcome outcome;
        if (loginLink) {
            HarrowfieldSetupWizard::runWizardForLoginFlow(&outcome, SLOT(done(int)), _server.url());
        } else {
            theme->setOverrideServerUrl(_server.url().toString());
            theme->setForceOverrideServerUrl(true);
            theme->setStartLoginFlowAutomatically(true);
            HarrowfieldSetupWizard::runWizard(&outcome, SLOT(done(int)));
        }
        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = wizardWindow()), 10000);
        const QPointer<QQuickWindow> guard = window;
        const QPointer<Controller> controller = controllerOf(window);
        QVERIFY(controller);
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), Controller::BrowserAuthStep, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        QCOMPARE(controller->serverUrl(), _server.url().toString());

        // Escape cancels on any page.
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed() && findItem(window, QStringLiteral("browserAuthHeading")), 10000);
        QVERIFY(presented(window));
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"),
            QString::number(window->winId()) }));
        QVERIFY(pressKey(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(outcome.results, QList<int> { 0 }, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
        QCOMPARE(browser.opened.size(), 1);
    }

    // The credentials page of a server without the browser login, for a
    // second account.
    void testBasicCredentialsPage()
    {
        auto account = AccountManager::createAccount();
        account->setCredentials(new WebFlowCredentials(QStringLiteral("carol"), QStringLiteral("secret")));
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9")));
        account->setDavUser(QStringLiteral("carol"));
        AccountManager::instance()->addAccount(account);
        // A new account opens the tray menu by itself.
        NativeTrayMenu::close();
        QTRY_VERIFY(!Systray::instance()->isOpen());

        const auto user = _olderServer.user(0);
        WizardOutcome outcome;
        auto window = openWizard(&outcome);
        QVERIFY(window);
        auto controller = controllerOf(window);
        controller->setServerUrl(_olderServer.url().toString());
        controller->submitServerUrl();
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("basicAuthUserField")), 20000);
        QVERIFY(presented(window));
        QVERIFY(click(window, QStringLiteral("basicAuthUserField")));
        QVERIFY(typeText(user.name));
        QVERIFY(click(window, QStringLiteral("basicAuthPasswordField")));
        QVERIFY(typeText(QStringLiteral("not the password")));
        QTRY_COMPARE_WITH_TIMEOUT(controller->basicAuthPassword(), QStringLiteral("not the password"), 10000);
        QVERIFY(pressKey(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(controller->errorText().startsWith(QLatin1String("Access forbidden")), 20000);
        QCOMPARE(controller->currentStep(), Controller::BasicAuthStep);
        QVERIFY(shoot(QStringLiteral("wizard-basic-credentials"), window));

        // Back on the server page, the address is kept.
        QVERIFY(click(window, QStringLiteral("backButton")));
        QTRY_COMPARE_WITH_TIMEOUT(controller->currentStep(), Controller::ServerStep, 10000);
        QCOMPARE(controller->serverUrl(), _olderServer.url().toString());
        controller->cancel();
        QTRY_COMPARE_WITH_TIMEOUT(outcome.results, QList<int> { 0 }, 10000);
    }

    // A secure connection that fails offers a client certificate; the
    // question shows on the server page.
    void testSecureConnectionQuestion()
    {
        WizardOutcome outcome;
        auto window = openWizard(&outcome);
        QVERIFY(window);
        auto controller = controllerOf(window);
        const QPointer<QQuickWindow> guard = window;

        auto url = _server.url();
        url.setScheme(QStringLiteral("https")); // the server speaks plain http: the handshake fails
        controller->setServerUrl(url.toString());
        controller->submitServerUrl();
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("useCertificateButton")), 30000);
        // A refused handshake never offers plain http.
        QVERIFY(!findItem(window, QStringLiteral("withoutTlsButton")));
        QVERIFY(shoot(QStringLiteral("wizard-secure-connection"), window));
        QVERIFY(click(window, QStringLiteral("useCertificateButton")));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(window, QStringLiteral("certificateFileField")), 10000);
        QVERIFY(shoot(QStringLiteral("wizard-client-certificate"), window));

        // Escape leaves the dialog first, then the wizard: cancelled.
        QVERIFY(pressKey(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!findItem(window, QStringLiteral("certificateFileField")), 10000);
        QVERIFY(outcome.results.isEmpty());
        QVERIFY(presented(window));
        QVERIFY(pressKey(QStringLiteral("Escape")));
        QTRY_COMPARE_WITH_TIMEOUT(outcome.results, QList<int> { 0 }, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, 10000);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestAccountWizardWindow)
#include "tst_accountwizardwindow.moc"
