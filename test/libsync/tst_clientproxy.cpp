/*
 * Checks the way from stored proxy settings to Qt's application proxy, and the asynchronous lookup
 * of the system proxy. writeProxySettings() puts the values into the settings file and the
 * password into the keychain, ClientProxy turns them into a proxy, and two tests then send real
 * requests through a local proxy server to a local web server. The proxy's log proves which way a
 * request went. init() gives each test a settings folder and a machine registry file of its own.
 * The keychain entry, the environment variables and the application proxy belong to the whole
 * process, so init() and cleanup() reset them.
 */
#include "accessmanager.h"
#include "clientproxy.h"
#include "configfile.h"
#include "keychainchunk.h"
#include "platform/registry.h"

#include "keychainsession.h"
#include "proxyserver.h"
#include "testserver.h"
#include "testutils.h"

#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QtTest>

using namespace VRN;
using Platform::Registry;

namespace {

// Receives the answer of a system proxy lookup.
class ProxyReceiver : public QObject
{
    Q_OBJECT
public:
    // A list instead of a single value lets the test tell "no answer yet" from "answered once".
    QList<QNetworkProxy> answers;
    // Sticky: once an answer has arrived on a foreign thread this stays false, whatever follows.
    bool onOwnThread = true;

public slots:
    void slotProxy(const QNetworkProxy &proxy)
    {
        answers.append(proxy);
        onOwnThread = onOwnThread && QThread::currentThread() == thread();
    }
};

// Set as the application proxy before a setup. If it is still there afterwards, the setup left the
// proxy alone.
const QNetworkProxy sentinel(QNetworkProxy::HttpCachingProxy, QStringLiteral("sentinel.test"), 1);

}

class TestClientProxy : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;
    // Started once in initTestCase() and shared by the tests as the target of their requests.
    Test::TestServer _server;
    QTemporaryDir _dir;
    // Raised by init() before each test and each data row, so the file names built from it do not
    // repeat.
    int _round = 0;

    // Asks ConfigFile each time, because init() moves the configuration folder between tests.
    QString settingsPath() const { return ConfigFile().configFile(); }

    // The proxy keys as an older configuration or the settings window leaves
    // them; the password goes to the keychain.
    void writeProxySettings(int type, const QString &host, int port, bool needsAuth, const QString &user,
        const QString &password)
    {
        // Writes the keys directly instead of through ConfigFile, so the readers are tested
        // against the file layout and not against their own setters.
        QSettings raw(settingsPath(), QSettings::IniFormat);
        raw.setValue(ClientProxy::proxyTypeC, type);
        raw.setValue(ClientProxy::proxyHostC, host);
        raw.setValue(ClientProxy::proxyPortC, port);
        raw.setValue(ClientProxy::proxyNeedsAuthC, needsAuth);
        raw.setValue(ClientProxy::proxyUserC, user);
        // Puts the values on disk at once; setupFromConfig() checks that the file exists.
        raw.sync();
        if (!password.isEmpty()) {
            // exec() waits for the job, so the password is in place when the caller goes on. With
            // an empty password the keychain is left untouched.
            QVERIFY((new KeychainChunk::WriteJob(QStringLiteral("proxy-password"), password.toUtf8()))->exec());
        }
    }

    QUrl statusUrl() const { return _server.url().resolved(QUrl(QStringLiteral("status.php"))); }

    // Sends a request and waits for its end, ten seconds at most. After a timeout the unfinished
    // reply is returned and the caller's status check fails. The caller owns the reply.
    QNetworkReply *get(QNetworkAccessManager &manager, const QUrl &url)
    {
        const auto reply = manager.get(QNetworkRequest(url));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // The spy is connected after the request was sent, so a reply that has already finished
        // would not signal again and the wait would run to its limit.
        if (!reply->isFinished()) {
            finished.wait(10000);
        }
        return reply;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        ConfigFile(); // sets the application name the keychain keys start with
    }

    void init()
    {
        // The counter is raised here and the registry file below reuses the new number, so this
        // line must come first.
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf%1").arg(++_round))));
        Registry::setHiveFile(Registry::LocalMachine, _dir.filePath(QStringLiteral("machine%1.ini").arg(_round)));
        (new KeychainChunk::DeleteJob(QStringLiteral("proxy-password")))->exec();
        // Variables inherited from the shell that runs the tests would otherwise decide the system
        // proxy.
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
    }

    void cleanup()
    {
        // Runs after failed tests too, so a proxy set by one test cannot reach the requests of the
        // next.
        QNetworkProxyFactory::setUseSystemConfiguration(false);
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        qunsetenv("http_proxy");
        qunsetenv("no_proxy");
    }

    void names_data()
    {
        // The numbers are those of QNetworkProxy::ProxyType, which the settings file stores as
        // well. Note the order: 2 is "no proxy" and 3 is HTTP.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("default") << 0 << "DefaultProxy";
        QTest::newRow("socks5") << 1 << "Socks5Proxy";
        QTest::newRow("none") << 2 << "NoProxy";
        QTest::newRow("http") << 3 << "HttpProxy";
        QTest::newRow("http caching") << 4 << "HttpCachingProxy";
        QTest::newRow("ftp caching") << 5 << "FtpCachingProxy";
        // 42 is no proxy type; the name falls back to NoProxy instead of a null or empty string.
        QTest::newRow("unknown") << 42 << "NoProxy";
    }

    void names()
    {
        QFETCH(int, type);
        QFETCH(QString, name);
        QCOMPARE(QString::fromLatin1(ClientProxy::proxyTypeToCStr(QNetworkProxy::ProxyType(type))), name);
        const QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128, QStringLiteral("u"),
            QStringLiteral("hidden"));
        // The printed form has type, host and port, but neither the user name nor the password.
        QCOMPARE(ClientProxy::printQNetworkProxy(proxy), QStringLiteral("HttpProxy://proxy.test:3128"));
    }

    void setupFromConfig_data()
    {
        QTest::addColumn<bool>("haveFile");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("needsAuth");
        QTest::addColumn<bool>("systemDefault");
        QTest::addColumn<QNetworkProxy>("expected");
        const QNetworkProxy fromEnvironment(QNetworkProxy::HttpProxy, QStringLiteral("sys-proxy.test"), 3129);
        QTest::newRow("no settings file") << false << 0 << false << true << fromEnvironment;
        // A login is stored in this row as well, yet the expected proxy has none: the stored user
        // and password do not go to a proxy from the environment.
        QTest::newRow("system") << true << 0 << true << true << fromEnvironment;
        QTest::newRow("no proxy") << true << 2 << true << false << QNetworkProxy(QNetworkProxy::NoProxy);
        // The password holds a non-ASCII letter, so it has to survive the UTF-8 round trip through
        // the keychain.
        QTest::newRow("http with auth") << true << 3 << true << false
                                        << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128,
                                               QStringLiteral("me"), QStringLiteral("pr\u00f6xy-pw"));
        // User and password are written here too; with the flag off they must not show up in the
        // proxy.
        QTest::newRow("http without auth") << true << 3 << false << false
                                           << QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy.test"), 3128);
        QTest::newRow("socks5") << true << 1 << false << false
                                << QNetworkProxy(QNetworkProxy::Socks5Proxy, QStringLiteral("proxy.test"), 3128);
        QTest::newRow("caching proxy left alone") << true << 4 << false << false << sentinel;
    }

    void setupFromConfig()
    {
        QFETCH(bool, haveFile);
        QFETCH(int, type);
        QFETCH(bool, needsAuth);
        QFETCH(bool, systemDefault);
        QFETCH(QNetworkProxy, expected);

        if (haveFile) {
            writeProxySettings(type, QStringLiteral("proxy.test"), 3128, needsAuth, QStringLiteral("me"),
                QStringLiteral("pr\u00f6xy-pw"));
        }
        // Confirms the starting point of the row: without writeProxySettings() nothing has created
        // the file yet.
        QCOMPARE(QFile::exists(settingsPath()), haveFile);
        QCOMPARE(ClientProxy::isUsingSystemDefault(), systemDefault);

        // On Linux the system proxy comes from the environment.
        qputenv("http_proxy", "http://sys-proxy.test:3129");
        // setApplicationProxy() switches the system configuration off, so the flag in the next
        // line has to be set after it.
        QNetworkProxy::setApplicationProxy(sentinel);
        QNetworkProxyFactory::setUseSystemConfiguration(type == 0);

        ClientProxy().setupQtProxyFromConfig();
        const auto proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), expected.type());
        QCOMPARE(proxy.hostName(), expected.hostName());
        QCOMPARE(proxy.port(), expected.port());
        QCOMPARE(proxy.user(), expected.user());
        QCOMPARE(proxy.password(), expected.password());
        // Once a proxy has been set from the settings, Qt must no longer ask the system by itself,
        // even in the rows that switched this on. The type that is left alone is exempt.
        QVERIFY(!QNetworkProxyFactory::usesSystemConfiguration() || type == 4);
    }

    void saveFromOtherSettings()
    {
        // Stands for a settings file outside the configuration folder, with the password still in
        // plain text.
        QSettings other(_dir.filePath(QStringLiteral("other%1.cfg").arg(_round)), QSettings::IniFormat);
        other.setValue(ClientProxy::proxyHostC, QStringLiteral("old.test"));
        other.setValue(ClientProxy::proxyPortC, 8080);
        other.setValue(ClientProxy::proxyUserC, QStringLiteral("old-user"));
        other.setValue(ClientProxy::proxyPassC, QStringLiteral("old-s3cret"));
        other.setValue(ClientProxy::proxyNeedsAuthC, true);

        // Nothing without a type.
        ClientProxy().saveProxyConfigurationFromSettings(other);
        QVERIFY(!Test::readFile(settingsPath()).contains("old.test"));

        // The type is what makes the settings count. With it added, the same object is taken over
        // completely.
        other.setValue(ClientProxy::proxyTypeC, 3);
        ClientProxy().saveProxyConfigurationFromSettings(other);
        ConfigFile cfg;
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("old.test"));
        QCOMPARE(cfg.proxyPort(), 8080);
        QCOMPARE(cfg.proxyUser(), QStringLiteral("old-user"));
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("old-s3cret"));
        // The password can be read back through ConfigFile, but its text must not appear in the
        // settings file.
        QVERIFY(!Test::readFile(settingsPath()).contains("old-s3cret"));
    }

    void cleanupKeepsOtherKeys()
    {
        writeProxySettings(3, QStringLiteral("proxy.test"), 3128, true, QStringLiteral("me"), QString());
        {
            // The block ends the QSettings object, and with it writes the values out, before the
            // cleanup reads the file.
            QSettings raw(settingsPath(), QSettings::IniFormat);
            raw.setValue(ClientProxy::proxyPassC, QStringLiteral("b2xk"));
            raw.setValue(QStringLiteral("Proxy/other"), 1);
            raw.setValue(QStringLiteral("General/timeout"), 42);
        }
        ClientProxy().cleanupGlobalNetworkConfiguration();
        QSettings raw(settingsPath(), QSettings::IniFormat);
        // The exact list shows both sides: the known proxy keys are gone, password included, while
        // an unknown key in the same group and another group survive.
        QCOMPARE(raw.allKeys(), QStringList({ QStringLiteral("General/timeout"), QStringLiteral("Proxy/other") }));
    }

    // The application proxy from the settings carries the proxy password
    // from the keychain to a proxy that demands it. (Qt takes the
    // application proxy for loopback hosts never, so the manager gets it.)
    void authenticatingProxy()
    {
        Test::ProxyServer proxyServer;
        Test::ProxyServer::Options options;
        options.user = QStringLiteral("proxyuser");
        options.password = QStringLiteral("proxy-s3cret");
        QVERIFY2(proxyServer.start(options), qPrintable(proxyServer.errorString()));

        // Both rounds store the same user and password and differ in the flag alone, so the
        // refusal in the second round shows that the flag decides.
        for (const bool needsAuth : { true, false }) {
            writeProxySettings(3, proxyServer.host(), proxyServer.port(), needsAuth, options.user, options.password);
            ClientProxy().setupQtProxyFromConfig();

            AccessManager manager;
            manager.setProxy(QNetworkProxy::applicationProxy());
            // Counts how often Qt had to ask for a login. With credentials already in the proxy it
            // does not ask; without them it asks once and gets no answer.
            QSignalSpy asked(&manager, &QNetworkAccessManager::proxyAuthenticationRequired);
            // Declared after the manager and so destroyed before it, which keeps the reply from
            // being deleted a second time as the manager's child.
            const std::unique_ptr<QNetworkReply> reply(get(manager, statusUrl()));
            if (needsAuth) {
                QCOMPARE(reply->error(), QNetworkReply::NoError);
                QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
                QCOMPARE(asked.count(), 0);
            } else {
                QCOMPARE(reply->error(), QNetworkReply::ProxyAuthenticationRequiredError);
                QCOMPARE(asked.count(), 1);
            }
        }
        // A request through an HTTP proxy names the full URL, so this log entry proves that the
        // proxy was really used.
        QVERIFY(proxyServer.log().contains(QStringLiteral("GET ") + statusUrl().toString()));
    }

    void systemProxyLookup_data()
    {
        QTest::addColumn<bool>("viaEnvironment");
        QTest::addColumn<QByteArray>("noProxy");
        QTest::newRow("from the environment") << true << QByteArray();
        // The server's address comes second in the list, so the whole list has to be searched and
        // not just its first entry.
        QTest::newRow("host excluded") << true << QByteArray("other.test,127.0.0.1");
        QTest::newRow("none set") << false << QByteArray();
    }

    void systemProxyLookup()
    {
        QFETCH(bool, viaEnvironment);
        QFETCH(QByteArray, noProxy);
        Test::ProxyServer proxyServer;
        QVERIFY2(proxyServer.start(), qPrintable(proxyServer.errorString()));
        if (viaEnvironment) {
            qputenv("http_proxy", QStringLiteral("http://%1:%2").arg(proxyServer.host()).arg(proxyServer.port()).toUtf8());
        }
        if (!noProxy.isEmpty()) {
            qputenv("no_proxy", noProxy);
        }

        ProxyReceiver receiver;
        // The slot is found by its text signature. Qt normalises a const reference to the plain
        // type, so this matches slotProxy(const QNetworkProxy &).
        ClientProxy::lookupSystemProxyAsync(statusUrl(), &receiver, SLOT(slotProxy(QNetworkProxy)));
        QVERIFY(receiver.answers.isEmpty()); // answered later, from the thread pool
        // Waiting runs the event loop, which the queued answer needs in order to be delivered.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.answers.size(), 1, 10000);
        QVERIFY(receiver.onOwnThread);

        const auto proxy = receiver.answers.first();
        // Both an unset variable and an excluded host must give an explicit NoProxy, not the
        // default type.
        if (!viaEnvironment || !noProxy.isEmpty()) {
            QCOMPARE(proxy.type(), QNetworkProxy::NoProxy);
            return;
        }
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), proxyServer.host());
        QCOMPARE(proxy.port(), proxyServer.port());

        // The answer is a working proxy.
        AccessManager manager;
        manager.setProxy(proxy);
        const std::unique_ptr<QNetworkReply> reply(get(manager, statusUrl()));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(proxyServer.log().contains(QStringLiteral("GET ") + statusUrl().toString()));
    }
};

QUILLMOOR_TEST_MAIN(TestClientProxy)
#include "tst_clientproxy.moc"
