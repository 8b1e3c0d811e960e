// The account wizard's controller without a window: the server address,
// redirects, proxies and failed secure connections against real servers,
// the login with basic credentials and the choices of the sync options
// step, up to the account and its first sync folder.

#include "abstractsslerrorhandler.h"
#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "certificates.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "fakebrowser.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guitestmain.h"
#include "keychainsession.h"
#include "proxyserver.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "syncjournaldb.h"
#include "testserver.h"
#include "theme.h"
#include "wizard/accountwizardcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTest>

using namespace VRN;
using Controller = AccountWizardController;

namespace {

// Certificate decisions without a dialog.
class FixedSslErrorHandler : public AbstractSslErrorHandler
{
public:
    explicit FixedSslErrorHandler(bool trust)
        : _trust(trust)
    {
    }
    // Every reported error adds its certificate to certs when the handler trusts, so a certificate
    // with two errors is listed twice. When it refuses, certs stays as it came in and the false
    // return alone carries the decision.
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs, AccountPtr) override
    {
        if (_trust) {
            for (const auto &error : errors) {
                certs->append(error.certificate());
            }
        }
        return _trust;
    }

private:
    // Fixed for the life of the handler, so a repeated check of the same account gets the same
    // answer as the first one.
    bool _trust;
};

// A loopback port nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    // With no port argument the system picks a free one, which keeps parallel test runs from
    // colliding on a fixed number.
    server.listen(QHostAddress::LocalHost);
    // Read before close(), because a closed QTcpServer reports port 0.
    const auto port = server.serverPort();
    server.close();
    return port;
}

// Runs a command line tool without its chatter; true on exit status 0.
bool runQuietly(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started or still runs after 60
    // seconds. The exit code means something only after a normal exit, so the exit status is
    // tested before it.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// True says only that the controller stopped working, not that it succeeded: callers still check
// errorText() or currentStep(). It returns false on a timeout and therefore belongs inside
// QVERIFY. It does not fit the browser login, where busy() is already false while the user is
// still expected to authorize; those tests wait for the step or for a signal instead.
bool settled(Controller &controller, int timeoutMs = 30000)
{
    // The server step is done when nothing runs and no check is queued.
    QTest::qWait(0);
    // qWaitFor() keeps the event loop running between its looks at busy(), so network replies and
    // queued calls are delivered while the test waits.
    return QTest::qWaitFor([&controller] { return !controller.busy(); }, timeoutMs);
}

}

// Drives AccountWizardController through the calls a wizard window would make and reads back its
// step, error text and signals. Each test builds its own controllers, while the keychain session,
// the config directory and three servers live for the whole run. AccountManager, FolderMan, Theme
// and ConfigFile are shared state as well: cleanup() empties the first two after each test, and a
// test that changes a theme or config value has to put it back itself. A usual test submits the
// address, waits with settled(), submits the credentials and waits again.
class TestAccountWizardController : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;
    // QTemporaryDir removes itself with the test object, so settings written by the wizard never
    // reach the configuration of the user who runs the tests.
    QTemporaryDir _config;
    Test::TestServer _server; // basic credentials only (an older server)
    Test::TestServer _tlsServer;
    Test::TestServer _loginServer; // a current server: browser login

    // Folders are taken down before the accounts they sync with. Several tests expect an empty
    // account list or exactly one account and one folder, so a leftover from an earlier test would
    // make them fail.
    void clearAccounts()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
    }

private slots:
    // Runs once before all tests, and a failure here makes Qt Test skip them. The keychain session
    // and the config directory are set up first, before the folder manager is touched and before
    // any controller exists, so that nothing is read from or written to the user's own places.
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        ConfigFile::setConfDir(_config.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        Test::TestServer::Options older;
        // The reported version decides which login the wizard offers: with this one the tests
        // reach BasicAuthStep, while _loginServer, started without the argument, leads to
        // BrowserAuthStep.
        older.extraArguments = { QStringLiteral("--server-version"), QStringLiteral("15.0.2") };
        QVERIFY2(_server.start(older), qPrintable(_server.errorString()));
        Test::TestServer::Options tls;
        // Only TLS is switched on here, not the older version. A test that needs basic credentials
        // over https starts a server of its own, as testSecureRedirectToPlainHttpRefused() does.
        tls.tls = true;
        QVERIFY2(_tlsServer.start(tls), qPrintable(_tlsServer.errorString()));
        QVERIFY2(_loginServer.start(), qPrintable(_loginServer.errorString()));
    }

    // Qt Test calls this after every test function and after every data row, also when a check
    // failed and the test returned early. Without it a fault injected for one row would still
    // answer requests in the next.
    void cleanup()
    {
        _server.clearFaults();
        _tlsServer.clearFaults();
        clearAccounts();
    }

    void cleanupTestCase()
    {
        clearAccounts();
    }

    void testNormalizeServerAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("davSuffix");
        QTest::addColumn<QString>("expected");
        const auto dav = QStringLiteral("remote.php/dav/files/alice/");
        QTest::newRow("bare host") << "cloud.example.org" << QString() << "https://cloud.example.org";
        QTest::newRow("blanks") << "  cloud.example.org \t" << QString() << "https://cloud.example.org";
        // The slash before index.php survives the cut, so this result ends in "/" while the bare
        // host above does not. Code that compares two server addresses therefore has to go through
        // normalizedUrl(), as the redirect tests do.
        QTest::newRow("index.php") << "cloud.example.org/index.php" << QString() << "https://cloud.example.org/";
        QTest::newRow("http kept") << "http://cloud.example.org" << QString() << "http://cloud.example.org";
        QTest::newRow("dav path") << "https://h/sub/remote.php/dav/files/alice/" << dav << "https://h/sub/";
        QTest::newRow("dav path without slash") << "https://h/sub/remote.php/dav/files/alice" << dav << "https://h/sub/";
        QTest::newRow("empty") << "" << QString() << "";
    }

    void testNormalizeServerAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, davSuffix);
        QFETCH(QString, expected);
        // A static function, so the rules can be checked without a controller or a server.
        QCOMPARE(Controller::normalizeServerAddress(address, davSuffix), expected);
    }

    // Mode and manual type are two properties for the page but depend on each other, so the order
    // of the setter calls below matters: each check builds on the mode left by the one before.
    void testProxySettingsAreOneStoredType()
    {
        Controller controller;
        QSignalSpy changed(&controller, &Controller::proxySettingsChanged);

        // The manual type means nothing without a manual proxy.
        controller.setManualProxyType(1);
        QCOMPARE(controller.proxyMode(), 0);
        // An ignored value must not emit the change signal either, or a bound page would refresh
        // for nothing.
        QCOMPARE(changed.count(), 0);

        // Entering the manual mode starts with type 0; the type 1 asked for earlier was dropped,
        // not remembered for later.
        controller.setProxyMode(2);
        QCOMPARE(controller.manualProxyType(), 0);
        controller.setManualProxyType(1);
        // Choosing the mode that is already active must not run the entry step again, which would
        // throw the type back to 0.
        controller.setProxyMode(2);
        QCOMPARE(controller.manualProxyType(), 1); // SOCKS 5 stays
        controller.setProxyMode(1);
        QCOMPARE(controller.proxyMode(), 1);
        // A mode outside the known range falls back to 0 rather than leaving the previous mode 1
        // in place.
        controller.setProxyMode(7);
        QCOMPARE(controller.proxyMode(), 0);

        // Ports are clamped into 1 to 65535 instead of being refused: 0 becomes 1 and 70000
        // becomes 65535.
        controller.setProxyPort(0);
        QCOMPARE(controller.proxyPort(), 1);
        controller.setProxyPort(70000);
        QCOMPARE(controller.proxyPort(), 65535);

        // A manual proxy needs a host, and user and password when it asks.
        controller.setProxyMode(2);
        QVERIFY(!controller.proxySettingsValid());
        controller.setProxyHost(QStringLiteral("proxy.example.org"));
        QVERIFY(controller.proxySettingsValid());
        controller.setProxyAuthenticationRequired(true);
        // A user alone is not enough once authentication is required. The settings turn valid only
        // with the password as well.
        controller.setProxyUser(QStringLiteral("u"));
        QVERIFY(!controller.proxySettingsValid());
        controller.setProxyPassword(QStringLiteral("p"));
        QVERIFY(controller.proxySettingsValid());

        controller.setServerUrl(QStringLiteral("http://127.0.0.2:8080"));
        QVERIFY(controller.showProxyLocalhostWarning());
        controller.setServerUrl(QStringLiteral("cloud.example.org"));
        QVERIFY(!controller.showProxyLocalhostWarning());

        // An incomplete manual proxy stops the server step before any request.
        controller.setProxyHost(QString());
        // The refusal comes from submitServerUrl() itself: the error can be read without waiting,
        // and no account object has been created. The server address is a good one at this point,
        // so only the missing proxy host can be the cause.
        controller.submitServerUrl();
        QCOMPARE(controller.errorText(), QStringLiteral("Proxy settings are incomplete."));
        QVERIFY(!controller.account());
    }

    void testOverrideServers()
    {
        auto theme = Theme::instance();
        // The theme is shared by all tests. The guard runs on every way out, including the early
        // return of a failed QCOMPARE, so a later controller does not start with these servers.
        const auto restore = qScopeGuard([theme] {
            theme->setOverrideServerUrl(QString());
            theme->setForceOverrideServerUrl(false);
        });
        // The middle entry has an empty name and is left out of the list. Indexes count the
        // remaining entries, so "Second" is index 1 although it stands third in the JSON.
        const QJsonArray servers { QJsonObject { { QStringLiteral("name"), QStringLiteral("First") }, { QStringLiteral("url"), QStringLiteral("https://one.example.org") } },
            QJsonObject { { QStringLiteral("name"), QString() }, { QStringLiteral("url"), QStringLiteral("https://dropped.example.org") } },
            QJsonObject { { QStringLiteral("name"), QStringLiteral("Second") }, { QStringLiteral("url"), QStringLiteral("https://two.example.org/sub") } } };
        theme->setOverrideServerUrl(QString::fromUtf8(QJsonDocument(servers).toJson()));
        theme->setForceOverrideServerUrl(true);

        Controller controller;
        QCOMPARE(controller.overrideServerNames(), (QStringList { QStringLiteral("First"), QStringLiteral("Second") }));
        QCOMPARE(controller.overrideServerIndex(), 0);
        // The first usable entry is preselected and its address is already filled in. With two
        // servers to choose from the login must not start by itself, which the last check of this
        // block covers.
        QCOMPARE(controller.serverUrl(), QStringLiteral("https://one.example.org"));
        QVERIFY(controller.overrideServerSelectionRequired());
        QVERIFY(!controller.serverUrlEditable());
        QVERIFY(!controller.startLoginFlowAutomatically());

        QSignalSpy selection(&controller, &Controller::overrideServerSelectionChanged);
        // Index 0 is already selected and 5 lies outside the two entries. Neither may change the
        // selection or emit the signal.
        controller.setOverrideServerIndex(0);
        controller.setOverrideServerIndex(5);
        QCOMPARE(selection.count(), 0);

        // A login link picks the configured server it names, in any spelling.
        QVERIFY(controller.setServerUrl(QUrl(QStringLiteral("HTTPS://Two.Example.org:443/sub/"))));
        QCOMPARE(controller.overrideServerIndex(), 1);
        QCOMPARE(controller.serverUrl(), QStringLiteral("https://two.example.org/sub"));
        // With the choice restricted to the list, an address outside it is reported by the false
        // return and leaves the selection at 1. The entry without a name counts as outside.
        QVERIFY(!controller.setServerUrl(QUrl(QStringLiteral("https://dropped.example.org"))));
        QCOMPARE(controller.overrideServerIndex(), 1);
    }

    void testServerAddressErrors()
    {
        Controller controller;
        // A scheme without a host cannot be asked anything, so the error is there as soon as
        // submitServerUrl() returns.
        controller.setServerUrl(QStringLiteral("https://"));
        controller.submitServerUrl();
        QCOMPARE(controller.errorText(), QStringLiteral("Server address does not seem to be valid"));

        controller.setServerUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        QSignalSpy secureFailure(&controller, &Controller::secureConnectionFailed);
        controller.submitServerUrl();
        // busy() is true from the moment of submitting, even before the event loop has sent a
        // request, so a page can lock its input at once.
        QVERIFY(controller.busy());
        QVERIFY(settled(controller));
        // Only the start is compared, because the rest of the message depends on the address and
        // the reason for the failure.
        QVERIFY2(controller.errorText().startsWith(QStringLiteral("Failed to connect to")), qPrintable(controller.errorText()));
        QCOMPARE(controller.currentStep(), Controller::ServerStep);
        // Plain http has nothing to offer after a failure.
        QCOMPARE(secureFailure.count(), 0);
    }

    void testRedirects_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("found");
        QTest::newRow("permanent") << 301 << true;
        QTest::newRow("permanent, method kept") << 308 << true;
        QTest::newRow("temporary") << 302 << false;
    }

    // An address without a server behind it that redirects to the server:
    // only a permanent redirect moves the account.
    void testRedirects()
    {
        QFETCH(int, status);
        QFETCH(bool, found);
        // The pattern is anchored at both ends: only a GET for exactly "/old" is redirected, and
        // requests for paths below it do not match the fault. A negative result of addFault()
        // would mean that the fault is not in place.
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("GET") }, { QStringLiteral("path"), QStringLiteral("^/old$") },
                                     { QStringLiteral("status"), status },
                                     { QStringLiteral("set_headers"), QJsonObject { { QStringLiteral("Location"), _server.url().toString() } } } })
            >= 0);
        Controller controller;
        controller.setServerUrl(_server.url().toString() + QStringLiteral("/old"));
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        if (found) {
            QCOMPARE(controller.errorText(), QString());
            QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
            // Both sides are normalized because the two spellings may differ in details such as a
            // final slash while naming the same server.
            QCOMPARE(Controller::normalizedUrl(controller.account()->url()), Controller::normalizedUrl(_server.url()));
        } else {
            QVERIFY(!controller.errorText().isEmpty());
            QCOMPARE(controller.currentStep(), Controller::ServerStep);
            // The account exists even though the check failed, and it keeps the address that was
            // typed rather than the target of the temporary redirect.
            QVERIFY(controller.account()->url().path().endsWith(QLatin1String("/old")));
        }
    }

    void testManualProxy_data()
    {
        QTest::addColumn<bool>("proxyRuns");
        QTest::newRow("through the proxy") << true;
        QTest::newRow("proxy down") << false;
    }

    // The server check goes through the proxy the user typed, not around it.
    void testManualProxy()
    {
        QFETCH(bool, proxyRuns);
        Test::ProxyServer proxy;
        // The proxy is started for both rows, since only a running one has a port to read. The
        // second row stops it afterwards, which leaves an address that was just valid but no
        // longer answers.
        QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
        const auto port = proxy.port();
        if (!proxyRuns) {
            proxy.stop();
        }
        Controller controller;
        controller.setProxyMode(2);
        controller.setProxyHost(proxy.host());
        controller.setProxyPort(port);
        controller.setServerUrl(_server.url().toString());
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        if (proxyRuns) {
            QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
            // Reaching the next step would also be possible over a direct connection, so the
            // proxy's log has to show the request for status.php.
            QVERIFY2(proxy.log().contains(QStringLiteral("status.php")), qPrintable(proxy.log()));
        } else {
            // The server itself is still reachable directly. An error here therefore proves that
            // the check does not fall back to a connection without the proxy.
            QCOMPARE(controller.currentStep(), Controller::ServerStep);
            QVERIFY(!controller.errorText().isEmpty());
        }
    }

    // The kind selects how the https check is made to fail, and the flag is the expected second
    // argument of secureConnectionFailed: whether plain http may be offered.
    void testSecureConnectionFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("retryHttpOnly");
        QTest::newRow("refused certificate") << "refused" << false;
        QTest::newRow("server error") << "error" << true;
        QTest::newRow("server error with strict transport security") << "hsts" << false;
        QTest::newRow("nothing listens") << "closed" << true;
    }

    // After a failed https check the user may add a client certificate;
    // plain http is offered only after a connection error.
    void testSecureConnectionFailures()
    {
        QFETCH(QString, kind);
        QFETCH(bool, retryHttpOnly);
        auto url = _tlsServer.url();
        // The three ways to fail: "closed" points the address at a dead port, "error" and "hsts"
        // keep the server but inject answers, and "refused" changes nothing here because its
        // failure comes from the error handler set below.
        if (kind == QLatin1String("closed")) {
            url.setPort(closedPort());
        } else if (kind != QLatin1String("refused")) {
            // The path pattern "." matches any path with at least one character, so whichever
            // address the check asks for gets the 500.
            QJsonObject fault { { QStringLiteral("path"), QStringLiteral(".") }, { QStringLiteral("status"), 500 }, { QStringLiteral("times"), 0 } };
            if (kind == QLatin1String("hsts")) {
                // A server that sends this header asks to be reached over https only, so the offer
                // of plain http must disappear although the 500 is the same as in the "error" row.
                fault.insert(QStringLiteral("set_headers"), QJsonObject { { QStringLiteral("Strict-Transport-Security"), QStringLiteral("max-age=31536000") } });
            }
            QVERIFY(_tlsServer.addFault(fault) >= 0);
        }
        Controller controller;
        QSignalSpy secureFailure(&controller, &Controller::secureConnectionFailed);
        QSignalSpy certificateRequested(&controller, &Controller::clientCertificateDialogRequested);
        controller.setServerUrl(url.toString());
        controller.submitServerUrl();
        // The request is queued: the handler is in place before it goes out.
        controller.account()->setSslErrorHandler(new FixedSslErrorHandler(kind != QLatin1String("refused")));
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::ServerStep);
        QCOMPARE(secureFailure.count(), 1);
        // The signal carries the bare host, without scheme or port, followed by the flag that
        // allows the retry over http.
        QCOMPARE(secureFailure.at(0).at(0).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(secureFailure.at(0).at(1).toBool(), retryHttpOnly);

        // Called in every row on purpose. Where http was not offered the call must do nothing, so
        // a stray click cannot downgrade the connection.
        controller.retrySecureConnectionWithoutTls();
        if (retryHttpOnly) {
            QVERIFY(controller.serverUrl().startsWith(QLatin1String("http://127.0.0.1")));
            QVERIFY(controller.busy());
            // The new check over http is only waited for. Its outcome is not what this test is
            // about.
            QVERIFY(settled(controller));
        } else {
            QVERIFY(controller.serverUrl().startsWith(QLatin1String("https://")));
            QVERIFY(!controller.busy());
            // The ignored retry above did not use up the pending choice: the client certificate
            // can still be picked, and the dialog is requested once.
            controller.useClientCertificateForSecureConnection();
            QCOMPARE(certificateRequested.count(), 1);
            // Asked once: the failed address is no longer waiting for a choice.
            controller.retrySecureConnectionWithoutTls();
            QVERIFY(controller.serverUrl().startsWith(QLatin1String("https://")));
        }
    }

    void testClientCertificateInput()
    {
        Controller controller;
        QTemporaryDir dir;
        const auto bundlePath = dir.filePath(QStringLiteral("client.p12"));
        // Makes a self-signed certificate and its key. -nodes leaves the key unencrypted, so the
        // export that follows does not stop to ask for a passphrase.
        QVERIFY(runQuietly(QStringLiteral("openssl"),
                    { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=wizard client"),
                        QStringLiteral("-keyout"), dir.filePath(QStringLiteral("client.key")), QStringLiteral("-out"),
                        dir.filePath(QStringLiteral("client.crt")) }));
        // Packs key and certificate into one PKCS#12 file. Its export password is what the
        // password checks below are measured against.
        QVERIFY(runQuietly(QStringLiteral("openssl"),
                    { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), dir.filePath(QStringLiteral("client.key")),
                        QStringLiteral("-in"), dir.filePath(QStringLiteral("client.crt")), QStringLiteral("-out"), bundlePath,
                        QStringLiteral("-passout"), QStringLiteral("pass:right") }));

        controller.setServerUrl(_server.url().toString());
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        // The chooser stands in for the file dialog; an ordinary function returning a path is
        // enough to drive chooseClientCertificate().
        controller.setCertificateChooser([bundlePath] { return bundlePath; });
        controller.chooseClientCertificate();
        QCOMPARE(controller.clientCertificatePath(), bundlePath);
        // Valid before any password was entered, so this does not say that the bundle can be
        // opened. That is found out by submitClientCertificate().
        QVERIFY(controller.clientCertificateValid());

        controller.setClientCertificatePassword(QStringLiteral("wrong"));
        // After a failed attempt path and password stay in place, so the user can correct the
        // password without choosing the file again.
        QVERIFY(!controller.submitClientCertificate());
        QCOMPARE(controller.clientCertificateError(), QStringLiteral("Could not load certificate. Maybe wrong password?"));
        QCOMPARE(controller.clientCertificatePath(), bundlePath);
        QCOMPARE(controller.clientCertificatePassword(), QStringLiteral("wrong"));

        // Accepted: the input is cleared and the server is checked again
        // with the certificate in the account's TLS configuration.
        controller.setClientCertificatePassword(QStringLiteral("right"));
        QVERIFY(controller.submitClientCertificate());
        QVERIFY(controller.clientCertificatePath().isEmpty());
        QVERIFY(controller.busy());
        // The certificate is in the account before the repeated check has ended, so that check can
        // already present it. subjectInfo() returns a list because a subject may hold several
        // common names.
        QCOMPARE(controller.account()->getOrCreateSslConfig().localCertificate().subjectInfo(QSslCertificate::CommonName),
            QStringList { QStringLiteral("wizard client") });
        QVERIFY(settled(controller));

        // The chooser still returns the old path although the file is gone. A file that cannot be
        // read must give its own message and not the one about a wrong password.
        QFile::remove(bundlePath);
        controller.chooseClientCertificate();
        QVERIFY(!controller.submitClientCertificate());
        QCOMPARE(controller.clientCertificateError(), QStringLiteral("Could not access the selected certificate file."));
    }

    // An empty password stands for the user's real one, and status 0 stands for no injected fault,
    // so each row has a single cause of failure. The error column holds only the beginning of the
    // expected text.
    void testAccountAccessCheck_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("propfindStatus");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password") << "nope" << 0
                                        << "Access forbidden by server. To verify that you have proper access, open the service in your browser.";
        QTest::newRow("no files for the user") << "" << 404 << "The server has no files for this user";
        QTest::newRow("server error") << "" << 500 << "Injected fault";
    }

    // A failed account check keeps the user on the credentials page, and
    // no account reaches the account manager.
    void testAccountAccessCheck()
    {
        QFETCH(QString, password);
        QFETCH(int, propfindStatus);
        QFETCH(QString, error);
        const auto user = _server.user(0);
        Controller controller;
        controller.setServerUrl(_server.url().toString());
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        // Added after the server step, so the fault can hit only the account check. The pattern
        // ends in "/?$" and thus accepts the user's folder with or without the final slash, but
        // nothing below it.
        if (propfindStatus) {
            QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") },
                                         { QStringLiteral("path"), QStringLiteral("^/remote\\.php/dav/files/%1/?$").arg(user.name) },
                                         { QStringLiteral("status"), propfindStatus } })
                >= 0);
        }

        // An empty user name is refused on the spot, without waiting for a server, and the same
        // page then takes the correct input.
        controller.setBasicAuthUser(QString());
        controller.submitBasicAuth();
        QCOMPARE(controller.errorText(), QStringLiteral("Username must not be empty."));

        controller.setBasicAuthUser(user.name);
        controller.setBasicAuthPassword(password.isEmpty() ? user.password : password);
        controller.submitBasicAuth();
        QVERIFY(controller.busy());
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        QVERIFY2(controller.errorText().startsWith(error), qPrintable(controller.errorText()));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    // The first authenticated request redirected to the same user's files
    // elsewhere on the server: the account moves there and the check is
    // repeated; a redirect to some other path is an error.
    void testAuthenticatedRedirect_data()
    {
        // %1 becomes the user name. The first target keeps the part of the path that belongs to
        // the user's files, so a new server address can be derived from it; the second has no such
        // part.
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("followed");
        QTest::newRow("the user's files") << "/remote.php/dav/files/%1/" << true;
        QTest::newRow("elsewhere") << "/elsewhere/%1/" << false;
    }

    void testAuthenticatedRedirect()
    {
        QFETCH(QString, target);
        QFETCH(bool, followed);
        const auto user = _server.user(0);
        Controller controller;
        controller.setServerUrl(_server.url().toString());
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        // The address the user gave holds the server's old place.
        controller.account()->setUrl(QUrl(_server.url().toString() + QStringLiteral("/old")));
        // arg() replaces both occurrences of %1, so id and display name are the same.
        const auto userInfo = QStringLiteral(R"({"ocs":{"meta":{"status":"ok","statuscode":100},"data":{"id":"%1","display-name":"%1"}}})").arg(user.name);
        // Nothing real answers below /old, so the request for the user's data needs a prepared
        // reply. It succeeds, which leaves the redirect of the PROPFIND as the only unusual
        // answer.
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("GET") }, { QStringLiteral("path"), QStringLiteral("^/old/ocs/v1\\.php/cloud/user") },
                    { QStringLiteral("status"), 200 }, { QStringLiteral("body"), userInfo }, { QStringLiteral("content_type"), QStringLiteral("application/json") },
                    { QStringLiteral("times"), 0 } })
            >= 0);
        // For the first row "/old/remote.php/dav/files/NAME" is sent to
        // "/remote.php/dav/files/NAME/". Taking the common tail away from the target leaves the
        // server's own address, which is the one the account must have afterwards.
        QVERIFY(_server.addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") },
                    { QStringLiteral("path"), QStringLiteral("^/old/remote\\.php/dav/files/%1/?$").arg(user.name) }, { QStringLiteral("status"), 301 },
                    { QStringLiteral("set_headers"), QJsonObject { { QStringLiteral("Location"), _server.url().toString() + target.arg(user.name) } } },
                    { QStringLiteral("times"), 0 } })
            >= 0);
        const auto clear = qScopeGuard([this] { _server.clearFaults(); });

        controller.setBasicAuthUser(user.name);
        controller.setBasicAuthPassword(user.password);
        controller.submitBasicAuth();
        QVERIFY(settled(controller));
        if (followed) {
            QCOMPARE(controller.errorText(), QString());
            QCOMPARE(controller.currentStep(), Controller::SyncOptionsStep);
            QCOMPARE(Controller::normalizedUrl(controller.account()->url()), Controller::normalizedUrl(_server.url()));
        } else {
            QVERIFY2(controller.errorText().startsWith(QStringLiteral("The authenticated request to the server was redirected to")),
                qPrintable(controller.errorText()));
            QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        }
    }

    // The account check of a secure server that redirects to plain http is
    // not followed: the password would travel in clear.
    void testSecureRedirectToPlainHttpRefused()
    {
        // Needs TLS and basic credentials together, which none of the shared servers offers. The
        // local server also takes its fault with it when the test ends.
        Test::TestServer olderTls;
        Test::TestServer::Options options;
        options.tls = true;
        options.extraArguments = { QStringLiteral("--server-version"), QStringLiteral("15.0.2") };
        QVERIFY2(olderTls.start(options), qPrintable(olderTls.errorString()));
        const auto user = olderTls.user(0);
        Controller controller;
        controller.setServerUrl(olderTls.url().toString());
        controller.submitServerUrl();
        // Same order as in testSecureConnectionFailures(): after submitServerUrl(), which creates
        // the account, and before the event loop sends the queued request.
        controller.account()->setSslErrorHandler(new FixedSslErrorHandler(true));
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);

        // Host, port and path of the target equal those of the request, and the path is one that
        // would be followed on the same scheme. The change from https to http is therefore the
        // only reason left to refuse it.
        auto plain = olderTls.url();
        plain.setScheme(QStringLiteral("http"));
        QVERIFY(olderTls.addFault({ { QStringLiteral("method"), QStringLiteral("PROPFIND") },
                                      { QStringLiteral("path"), QStringLiteral("^/remote\\.php/dav/files/%1/?$").arg(user.name) },
                                      { QStringLiteral("status"), 301 }, { QStringLiteral("times"), 0 },
                                      { QStringLiteral("set_headers"),
                                          QJsonObject { { QStringLiteral("Location"), plain.toString() + QStringLiteral("/remote.php/dav/files/") + user.name + QLatin1Char('/') } } } })
            >= 0);
        controller.setBasicAuthUser(user.name);
        controller.setBasicAuthPassword(user.password);
        controller.submitBasicAuth();
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        QVERIFY2(controller.errorText().startsWith(QStringLiteral("The server redirected the secure connection to the insecure address")),
            qPrintable(controller.errorText()));
        // The refusal must not leave a trace in the account: a second attempt still goes over
        // https.
        QCOMPARE(controller.account()->url().scheme(), QStringLiteral("https"));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }

    // From the address to the first sync folder with basic credentials.
    void testBasicLoginToFirstFolder()
    {
        const auto user = _server.user(0);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("wizard.txt"), QByteArray(5000, 'a')));
        Controller controller;
        QSignalSpy finished(&controller, &Controller::finished);
        // The address is given with /index.php, as copied from a browser, so the test also covers
        // the clean-up of the address on the way to the server.
        controller.setServerUrl(_server.url().toString() + QStringLiteral("/index.php"));
        controller.submitServerUrl();
        // Read before the event loop runs again, so the text has to be set by submitServerUrl()
        // itself and not by a later reply.
        QCOMPARE(controller.authStatusText(), QStringLiteral("Checking server address\u2026"));
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        QCOMPARE(controller.serverDisplayName(), QStringLiteral("127.0.0.1"));

        controller.setBasicAuthUser(user.name);
        controller.setBasicAuthPassword(user.password);
        controller.submitBasicAuth();
        QVERIFY(settled(controller));
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(controller.currentStep(), Controller::SyncOptionsStep);
        QVERIFY(controller.needsSyncOptions());
        QVERIFY(!controller.userDisplayName().isEmpty());
        // The picture is fetched separately and may arrive after the step is shown, hence the
        // wait. It is handed over as a data URL, so the page needs no request of its own.
        QTRY_VERIFY_WITH_TIMEOUT(controller.avatarUrl().startsWith(QLatin1String("data:image/png;base64,")), 10000);

        // The proposed folder lies in the home folder and does not exist yet.
        const auto proposed = controller.localSyncFolder();
        QVERIFY2(proposed.startsWith(QDir::homePath() + QLatin1Char('/')), qPrintable(proposed));
        QVERIFY(!QFileInfo::exists(proposed));
        QVERIFY(controller.canFinish());
        // The text without a size is the placeholder until the server has reported one. Waiting
        // for it to change makes sure the next check sees the final wording.
        QTRY_VERIFY_WITH_TIMEOUT(controller.syncEverythingDescription() != QLatin1String("Will require local storage"), 10000);
        QVERIFY2(controller.syncEverythingDescription().startsWith(QLatin1String("Will require ")), qPrintable(controller.syncEverythingDescription()));
        QVERIFY(!controller.localSyncFolderFreeSpace().isEmpty());

        // The questions are saved with a choice to sync everything.
        controller.setSyncMode(Controller::SyncEverything);
        QCOMPARE(controller.syncMode(), Controller::SyncEverything);
        controller.setAskBeforeLargeFolders(false);
        controller.setAskBeforeExternalStorage(false);
        controller.finish();
        QVERIFY(settled(controller));
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(finished.count(), 1);
        // The argument of finished tells the outcome: 1 for a completed wizard, while
        // testCancelAndBack() gets 0.
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        QCOMPARE(controller.currentStep(), Controller::CompletedStep);

        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const auto account = accounts.first()->account();
        QCOMPARE(account->davUser(), user.name);
        QCOMPARE(account->credentials()->authType(), QStringLiteral("http"));
        // Later changes of the wizard touch a new account object only.
        QVERIFY(controller.account() != account);

        const auto folders = FolderMan::instance()->map();
        QCOMPARE(folders.size(), 1);
        const auto folder = folders.first();
        QCOMPARE(folder->cleanPath(), proposed);
        // The proposed folder did not exist while it was only a proposal; finish() is what creates
        // it.
        QVERIFY(QFileInfo(proposed).isDir());
        QCOMPARE(folder->remotePath(), QStringLiteral("/"));
        bool ok = false;
        // The root entry in the confirmed list records that the user agreed to the whole tree. An
        // empty list could also come from a failed read, which is why ok is checked as well.
        QCOMPARE(folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok), QStringList { QStringLiteral("/") });
        QVERIFY(ok);
        // Both questions were switched off and saved with the choice.
        QCOMPARE(ConfigFile().newBigFolderSizeLimit().first, false);
        QCOMPARE(ConfigFile().confirmExternalStorage(), false);
        // The config directory is shared with the tests that follow, so both questions are
        // switched on again.
        ConfigFile().setNewBigFolderSizeLimit(true, 500);
        ConfigFile().setConfirmExternalStorage(true);
    }

    // Server and folder given on the command line: after the login the
    // wizard ends by itself, into the given folder even when it holds files,
    // and the overrides hold for this one run.
    void testCommandLineOverrides()
    {
        const auto user = _server.user(0);
        QTemporaryDir dir;
        const auto localDir = dir.filePath(QStringLiteral("Given"));
        // Writing the file also brings the folder into being and makes it non-empty. The same
        // folder picked by hand would be refused, as testLocalFolderChoices() shows.
        QVERIFY(Test::writeFile(localDir + QStringLiteral("/already-here.txt"), "x"));
        // Both overrides must be stored before the controller is constructed, because it presents
        // the server address from its first moment.
        ConfigFile().setOverrideServerUrl(_server.url().toString());
        ConfigFile().setOverrideLocalDir(localDir);
        auto theme = Theme::instance();
        // Declared before the controllers, so it runs after they are destroyed and nothing they do
        // to the theme outlasts the test.
        const auto restore = qScopeGuard([theme] {
            theme->setOverrideServerUrl(QString());
            theme->setForceOverrideServerUrl(false);
            theme->setStartLoginFlowAutomatically(false);
            theme->setVfsEnabled(false);
        });
        // Remembered before the first controller exists, to compare with the theme's value once
        // the command line no longer counts.
        const auto brandedServer = theme->overrideServerUrl();

        {
            Controller controller;
            QSignalSpy finished(&controller, &Controller::finished);
            QCOMPARE(controller.serverUrl(), _server.url().toString());
            QVERIFY(!controller.serverUrlEditable());
            QVERIFY(controller.startLoginFlowAutomatically());
            controller.submitServerUrl();
            QVERIFY(settled(controller));
            controller.setBasicAuthUser(user.name);
            controller.setBasicAuthPassword(user.password);
            controller.submitBasicAuth();
            // finish() is not called anywhere in this block. The wizard goes on from the login by
            // itself, so the test waits for the signal; settled() could return between two of its
            // stages.
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
            QCOMPARE(finished.at(0).at(0).toInt(), 1);
            QCOMPARE(controller.currentStep(), Controller::CompletedStep);
            const auto folders = FolderMan::instance()->map();
            QCOMPARE(folders.size(), 1);
            QCOMPARE(folders.first()->cleanPath(), localDir);
            // The stored overrides are used up by the run, otherwise the next start of the program
            // would be bound to them again.
            QVERIFY(ConfigFile().overrideServerUrl().isEmpty());
            QVERIFY(ConfigFile().overrideLocalDir().isEmpty());
        }

        // The next wizard of the same run is free of the command line again.
        Controller next;
        QCOMPARE(theme->overrideServerUrl(), brandedServer);
        QVERIFY(!theme->forceOverrideServerUrl());
        QVERIFY(next.serverUrlEditable());
        QVERIFY(!next.startLoginFlowAutomatically());
    }

    // The local folder choices of the sync options step.
    void testLocalFolderChoices()
    {
        const auto user = _server.user(0);
        Controller controller;
        controller.setServerUrl(_server.url().toString());
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        controller.setBasicAuthUser(user.name);
        controller.setBasicAuthPassword(user.password);
        controller.submitBasicAuth();
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::SyncOptionsStep);

        QTemporaryDir dir;
        QString chosen;
        // Captures the variable by reference, so assigning to chosen decides what the next
        // "dialog" returns.
        controller.setFolderChooser([&chosen] { return chosen; });

        // Hidden files do not count: the folder is still empty.
        chosen = dir.filePath(QStringLiteral("hidden-only"));
        QVERIFY(QDir().mkpath(chosen));
        QVERIFY(Test::writeFile(chosen + QStringLiteral("/.hidden"), "x"));
        controller.chooseLocalSyncFolder();
        QCOMPARE(controller.localSyncFolder(), chosen);
        QCOMPARE(controller.localSyncFolderError(), QString());
        QVERIFY(controller.canFinish());

        // Created while finishing is allowed, so the single expected signal is the change to not
        // allowed.
        QSignalSpy canFinish(&controller, &Controller::canFinishChanged);
        chosen = dir.filePath(QStringLiteral("full"));
        QVERIFY(Test::writeFile(chosen + QStringLiteral("/file.txt"), "x"));
        controller.chooseLocalSyncFolder();
        QCOMPARE(controller.localSyncFolderError(), QStringLiteral("Please choose an empty local sync folder."));
        QVERIFY(!controller.canFinish());
        QCOMPARE(canFinish.count(), 1);
        // Nothing happens while the folder is refused.
        controller.finish();
        QVERIFY(!controller.busy());
        QCOMPARE(controller.currentStep(), Controller::SyncOptionsStep);

        // A cancelled dialog changes nothing.
        chosen.clear();
        controller.chooseLocalSyncFolder();
        QCOMPARE(controller.localSyncFolder(), dir.filePath(QStringLiteral("full")));

        // A folder that cannot be made: the error is shown, nothing is added.
        chosen = dir.filePath(QString(300, QLatin1Char('n')));
        controller.chooseLocalSyncFolder();
        controller.finish();
        QVERIFY2(controller.errorText().startsWith(QStringLiteral("Could not create local folder")),
            qPrintable(controller.errorText() + QLatin1Char('|') + controller.localSyncFolderError()));
        QVERIFY(AccountManager::instance()->accounts().isEmpty());

        // Only the three modes, and virtual files only where offered.
        controller.setSyncMode(Controller::SyncEverything);
        QSignalSpy mode(&controller, &Controller::syncModeChanged);
        controller.setSyncMode(3);
        controller.setSyncMode(-1);
        QCOMPARE(mode.count(), 0);
        controller.setSyncMode(Controller::VirtualFiles);
        // Whether virtual files are offered depends on the platform and build, so both outcomes
        // are allowed: the mode is taken, or the earlier one stays.
        QCOMPARE(controller.syncMode(), controller.canUseVirtualFiles() ? Controller::VirtualFiles : Controller::SyncEverything);
    }

    // The selective-sync dialog: accepting with nothing excluded means
    // everything, cancelling restores the earlier choice.
    void testSelectiveSyncDialog()
    {
        const auto user = _server.user(0);
        for (const auto folder : { "Keep", "Skip" }) {
            int status = 0;
            _server.control("POST", QStringLiteral("fs"),
                { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), user.name },
                    { QStringLiteral("path"), QString::fromLatin1(folder) } },
                &status);
            // 405 is the WebDAV answer for a folder that already exists, which is as good as a
            // fresh one here.
            QVERIFY(status == 200 || status == 405);
        }
        Controller controller;
        controller.setServerUrl(_server.url().toString());
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        controller.setBasicAuthUser(user.name);
        controller.setBasicAuthPassword(user.password);
        controller.submitBasicAuth();
        QVERIFY(settled(controller));

        // The dialog's tree, once the server's folders are listed.
        const auto openDialog = [&controller]() -> QPointer<SelectiveSyncDialog> {
            controller.openSelectiveSync();
            QPointer<SelectiveSyncDialog> dialog = controller.selectiveSyncDialog();
            if (!dialog || !QTest::qWaitFor([&dialog] {
                    const auto tree = dialog->findChild<QTreeWidget *>();
                    return tree && tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() >= 2;
                }, 10000)) {
                return {};
            }
            return dialog;
        };
        // Looks only at the folders directly below the root and does nothing when the name is
        // missing, so a wrong name shows up in the later checks of the list.
        const auto setChecked = [](SelectiveSyncDialog *dialog, const QString &name, Qt::CheckState state) {
            const auto root = dialog->findChild<QTreeWidget *>()->topLevelItem(0);
            for (int i = 0; i < root->childCount(); ++i) {
                if (root->child(i)->text(0) == name) {
                    root->child(i)->setCheckState(0, state);
                }
            }
        };

        // A folder left out and accepted: the choice is selective.
        auto dialog = openDialog();
        QVERIFY(dialog);
        // Opening the dialog already switches the mode; accepting or cancelling then decides
        // whether it stays.
        QCOMPARE(controller.syncMode(), Controller::SelectiveSync);
        // A window of its own that can be moved and resized, with room for
        // the folder tree.
        QVERIFY(!dialog->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(dialog->windowFlags().testFlag(Qt::Dialog));
        QVERIFY(dialog->height() >= dialog->fontMetrics().lineSpacing() * 28);
        setChecked(dialog, QStringLiteral("Skip"), Qt::Unchecked);
        dialog->accept();
        QCOMPARE(controller.syncMode(), Controller::SelectiveSync);
        // The dialog is deleted from the event loop after it closes, and the QPointer turns null
        // at that moment. Waiting for it keeps the next openDialog() from meeting the old one.
        QTRY_VERIFY(!dialog);

        // Cancelled later: the earlier choice stays, its list too.
        dialog = openDialog();
        QVERIFY(dialog);
        // Entries of the list end in a slash, so the folder "Skip" appears as "Skip/". Finding it
        // in a new dialog shows that the accepted choice was kept outside the old one.
        QCOMPARE(dialog->createBlackList(), QStringList { QStringLiteral("Skip/") });
        setChecked(dialog, QStringLiteral("Keep"), Qt::Unchecked);
        dialog->reject();
        QCOMPARE(controller.syncMode(), Controller::SelectiveSync);
        QTRY_VERIFY(!dialog);
        // Opened a third time to see that "Keep", unchecked before the cancel, did not get into
        // the list.
        dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->createBlackList(), QStringList { QStringLiteral("Skip/") });

        // Nothing left out is everything.
        setChecked(dialog, QStringLiteral("Skip"), Qt::Checked);
        // With "Skip" checked again the list is empty, and the mode becomes SyncEverything instead
        // of a selective choice that excludes nothing.
        dialog->accept();
        QCOMPARE(controller.syncMode(), Controller::SyncEverything);
    }

    // A current server logs in through the browser; going back drops the
    // login, a second try ends with the account and no folder.
    void testBrowserLoginWithoutFolder()
    {
        const auto user = _loginServer.user(0);
        // Records the addresses the wizard opens. As long as it has no user and password it does
        // not complete the login, which holds the wizard in the waiting state for the checks
        // below.
        Test::FakeBrowser browser;
        Controller controller;
        QSignalSpy finished(&controller, &Controller::finished);
        controller.setServerUrl(_loginServer.url().toString());
        controller.submitServerUrl();
        // Waits for each stage in turn, because step, browser and polling follow one another
        // through network replies. settled() would not help: the wizard is not busy while it waits
        // for the user.
        QTRY_COMPARE_WITH_TIMEOUT(controller.currentStep(), Controller::BrowserAuthStep, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(controller.authPolling(), 10000);
        QCOMPARE(controller.loginUrl(), browser.opened.first());
        QCOMPARE(controller.authStatusText(), QStringLiteral("Waiting for authorization\u2026"));
        QVERIFY(!controller.busy());

        controller.goBack();
        QCOMPARE(controller.currentStep(), Controller::ServerStep);
        // Polling has to stop with the step, or a late authorization of the dropped login could
        // still move the wizard forward.
        QVERIFY(!controller.authPolling());

        // Set before the second attempt, so the next address opened is answered with a login.
        browser.user = user.name;
        browser.password = user.password;
        controller.submitServerUrl();
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(controller.currentStep(), Controller::SyncOptionsStep, 30000);
        QCOMPARE(controller.errorText(), QString());
        QCOMPARE(controller.serverUrl(), _loginServer.url().toString());

        // It ends once the keychain has the credentials.
        controller.skipFolderConfiguration();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(finished.at(0).at(0).toInt(), 1);
        QCOMPARE(controller.currentStep(), Controller::CompletedStep);
        const auto accounts = AccountManager::instance()->accounts();
        QCOMPARE(accounts.size(), 1);
        const auto credentials = accounts.first()->account()->credentials();
        QCOMPARE(credentials->authType(), QStringLiteral("webflow"));
        QCOMPARE(credentials->user(), user.name);
        // The account must hold a password issued by the server for this client, not the one the
        // user typed in the browser.
        QVERIFY(!credentials->password().isEmpty() && credentials->password() != user.password);
        QVERIFY(FolderMan::instance()->map().isEmpty());
    }

    // Credentials the keychain did not take (here a CA certificate too large
    // for its entries) make no account: the wizard says why and stays.
    void testCredentialsNotStoredMakeNoAccount()
    {
        QTemporaryDir dir;
        QStringList names;
        // Each host name has 44 to 46 characters, so 700 of them put about 32 KB into a single
        // certificate, even before encoding.
        for (int i = 0; i < 700; ++i) {
            names << QStringLiteral("DNS:host-%1.a-rather-long-domain-name.example.org").arg(i);
        }
        const auto big = Test::makeCertificate(dir.path(), QStringLiteral("big"), QStringLiteral("/CN=big"),
            { QStringLiteral("subjectAltName=") + names.join(QLatin1Char(',')) });
        const auto client = Test::makeCertificate(dir.path(), QStringLiteral("client"), QStringLiteral("/CN=wizard client"));
        const auto bundlePath = dir.filePath(QStringLiteral("client.p12"));
        // -certfile adds the big certificate next to the client's own, so it reaches the wizard as
        // part of an otherwise ordinary bundle.
        QVERIFY(runQuietly(QStringLiteral("openssl"),
            { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-inkey"), client.keyPath, QStringLiteral("-in"), client.certificatePath,
                QStringLiteral("-certfile"), big.certificatePath, QStringLiteral("-out"), bundlePath, QStringLiteral("-passout"),
                QStringLiteral("pass:right") }));

        const auto user = _loginServer.user(0);
        Test::FakeBrowser browser;
        Controller controller;
        QSignalSpy finished(&controller, &Controller::finished);
        controller.setServerUrl(_loginServer.url().toString());
        controller.submitServerUrl();
        QTRY_COMPARE_WITH_TIMEOUT(controller.currentStep(), Controller::BrowserAuthStep, 20000);
        browser.user = user.name;
        browser.password = user.password;
        controller.setCertificateChooser([bundlePath] { return bundlePath; });
        controller.chooseClientCertificate();
        controller.setClientCertificatePassword(QStringLiteral("right"));
        // Submitted while the browser login is still open, because the credentials that the login
        // produces have to include the certificates for the keychain to refuse them.
        QVERIFY(controller.submitClientCertificate());
        QTRY_COMPARE_WITH_TIMEOUT(controller.currentStep(), Controller::SyncOptionsStep, 30000);
        // persistError() belongs to WebFlowCredentials, and the cast gives null for any other kind
        // of login.
        const auto credentials = qobject_cast<WebFlowCredentials *>(controller.account()->credentials());
        QVERIFY(credentials);
        // The keychain is written in the background after the step has changed. Waiting for the
        // error means that the skip below meets a failure that is already known, while the retry
        // further down covers a new attempt.
        QTRY_VERIFY_WITH_TIMEOUT(!credentials->persistError().isEmpty(), 20000);

        controller.skipFolderConfiguration();
        QTRY_VERIFY2_WITH_TIMEOUT(controller.errorText().startsWith(QStringLiteral("The app password could not be stored in the keychain")),
            qPrintable(controller.errorText()), 20000);
        QCOMPARE(finished.count(), 0);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        // Asked again, the keychain is tried again and refuses again: still
        // no account.
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        controller.finish();
        QVERIFY(persisted.wait(20000));
        QVERIFY(controller.errorText().startsWith(QStringLiteral("The app password could not be stored in the keychain")));
        QCOMPARE(finished.count(), 0);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
        QVERIFY(FolderMan::instance()->map().isEmpty());
    }

    void testCancelAndBack()
    {
        Controller controller;
        QSignalSpy finished(&controller, &Controller::finished);
        controller.setServerUrl(_server.url().toString());
        controller.submitServerUrl();
        QVERIFY(settled(controller));
        QCOMPARE(controller.currentStep(), Controller::BasicAuthStep);
        // The simplest way to get an error on the page without a request, so that goBack() has
        // something to clear.
        controller.setBasicAuthUser(QString());
        controller.submitBasicAuth();
        QVERIFY(!controller.errorText().isEmpty());

        controller.goBack();
        QCOMPARE(controller.currentStep(), Controller::ServerStep);
        QVERIFY(controller.errorText().isEmpty());
        // Going back drops the message but not the account object, which must still be usable on
        // the server step.
        QVERIFY(controller.account());

        controller.cancel();
        // cancel() reports its result directly, with no need to wait for the event loop, and the 0
        // marks a wizard that ended without an account.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toInt(), 0);
        QVERIFY(AccountManager::instance()->accounts().isEmpty());
    }
};

// Supplies main() for the test class. The class with Q_OBJECT is defined in a .cpp, so the moc
// output has to be included after it for the meta-object code to see the definition.
QUILLMOOR_GUI_TEST_MAIN(TestAccountWizardController)
#include "tst_accountwizardcontroller.moc"
