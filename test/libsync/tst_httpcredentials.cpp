#include "account.h"
#include "configfile.h"
#include "creds/httpcredentials.h"
#include "simplenetworkjob.h"

#include "apacheserver.h"
#include "certificatefactory.h"
#include "keychainsession.h"
#include "testserver.h"
#include "testutils.h"

#include <QLoggingCategory>
#include <QtTest>

using namespace VRN;

namespace {

// The application supplies the password dialog; tests need none.
class Credentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { emit asked(); }
    QSslKey clientKey() const { return _clientSslKey; }
};

QByteArray basic(const QString &userInfo)
{
    return "Basic " + userInfo.toUtf8().toBase64();
}

QString keyFor(const QUrl &url, const QString &name, bool withId = true)
{
    return AbstractCredentials::keychainKey(url.toString(), name, withId ? QStringLiteral("7") : QString());
}

// One raw keychain entry, bypassing the credentials.
QByteArray rawRead(const QString &key, QKeychain::Error *error = nullptr)
{
    QKeychain::ReadPasswordJob job(QStringLiteral("Quillmoor"));
    job.setAutoDelete(false);
    job.setKey(key);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    if (done.isEmpty()) {
        done.wait(10000);
    }
    if (error) {
        *error = job.error();
    }
    return job.error() == QKeychain::NoError ? job.binaryData() : QByteArray();
}

bool rawWrite(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(QStringLiteral("Quillmoor"));
    job.setAutoDelete(false);
    job.setKey(key);
    job.setBinaryData(data);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    return (!done.isEmpty() || done.wait(10000)) && job.error() == QKeychain::NoError;
}

bool rawMissing(const QString &key)
{
    QKeychain::Error error = QKeychain::NoError;
    rawRead(key, &error);
    return error == QKeychain::EntryNotFound;
}

QNetworkReply *waitFor(SimpleNetworkJob *job)
{
    QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
    return finished.wait(10000) ? finished.at(0).at(0).value<QNetworkReply *>() : nullptr;
}

QStringList logLines;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    logLines.append(message);
    previousHandler(type, context, message);
}

}

class TestHttpCredentials : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;
    Test::TestServer _server;
    QTemporaryDir _dir;

    AccountPtr makeAccount(const QUrl &url, HttpCredentials *creds)
    {
        auto account = Account::create();
        account->setUrl(url);
        account->setProperty("id", QStringLiteral("7"));
        account->setDavUser(QStringLiteral("known")); // no user id lookup after fetching
        account->setCredentials(creds);
        return account;
    }

    // Fetches on fresh credentials of the account, as after a restart.
    Credentials *refetch(const AccountPtr &account, int *fetchedCount = nullptr)
    {
        auto creds = new Credentials;
        account->setCredentials(creds);
        QSignalSpy fetched(creds, &AbstractCredentials::fetched);
        creds->fetchFromKeychain();
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!fetched.isEmpty(), 10000); }();
        // A second fetched() of the same read would have been posted by now.
        QCoreApplication::processEvents();
        if (fetchedCount) {
            *fetchedCount = fetched.count();
        }
        return creds;
    }

    // Bundles a certificate and its key as PKCS#12 with the openssl tool.
    QByteArray pkcs12(const Test::TestCertificate &cert, const QString &password)
    {
        const auto certPath = _dir.filePath(QStringLiteral("c.pem"));
        const auto keyPath = _dir.filePath(QStringLiteral("k.pem"));
        const auto outPath = _dir.filePath(QStringLiteral("b.p12"));
        if (!Test::writeFile(certPath, cert.certificatePem) || !Test::writeFile(keyPath, cert.privateKeyPem)) {
            return {};
        }
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
            { QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-in"), certPath, QStringLiteral("-inkey"),
                keyPath, QStringLiteral("-passout"), QStringLiteral("pass:") + password, QStringLiteral("-out"), outPath });
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            return {};
        }
        return Test::readFile(outPath);
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Quillmoor"));
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf"))));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    // What the credentials' own request hook puts on a request, whatever
    // sends it: the account's password goes to the account's server only.
    void requestCredentials_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("dontAdd");
        QTest::addColumn<QByteArray>("authorization");
        const auto own = QStringLiteral("http://127.0.0.1:%1/remote.php/dav/").arg(_server.port());
        const auto otherHost = QStringLiteral("http://localhost:%1/remote.php/dav/").arg(_server.port());
        QTest::newRow("own server") << own << "alice" << "pw" << false << basic("alice:pw");
        QTest::newRow("utf-8 and empty user") << own << "" << "p\u00e4ss" << false << basic(":p\u00e4ss");
        QTest::newRow("marked request") << own << "alice" << "pw" << true << QByteArray();
        QTest::newRow("other host") << otherHost << "alice" << "pw" << false << QByteArray();
        QTest::newRow("other port") << "http://127.0.0.1:1/" << "alice" << "pw" << false << QByteArray();
        QTest::newRow("other scheme") << QString(own).replace(QStringLiteral("http:"), QStringLiteral("https:")) << "alice"
                                      << "pw" << false << QByteArray();
        QTest::newRow("url user info") << QStringLiteral("http://bob:s%40c@127.0.0.1:1/") << "alice" << ""
                                       << false << basic("bob:s@c");
        QTest::newRow("url user info elsewhere") << QStringLiteral("http://bob:s%40c@localhost:1/") << "alice"
                                                 << "pw" << false << basic("bob:s@c");
        QTest::newRow("no password") << own << "alice" << "" << false << QByteArray();
    }

    void requestCredentials()
    {
        QFETCH(QString, url);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, dontAdd);
        QFETCH(QByteArray, authorization);

        const auto account = makeAccount(_server.url(), new Credentials(user, password));
        QNetworkRequest request { QUrl(url) };
        if (dontAdd) {
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        }
        const auto reply = account->networkAccessManager()->get(request);
        QCOMPARE(reply->request().rawHeader("Authorization"), authorization);
        reply->abort();
        reply->deleteLater();
    }

    void serverAcceptsOrRefuses_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("password") << _server.user().password << 207;
        QTest::newRow("app password") << _server.user().appPassword << 207;
        QTest::newRow("wrong password") << QStringLiteral("wrong") << 401;
    }

    void serverAcceptsOrRefuses()
    {
        QFETCH(QString, password);
        QFETCH(int, status);
        const auto user = _server.user();
        auto creds = new Credentials(user.name, password);
        const auto account = makeAccount(_server.url(), creds);
        QSignalSpy invalid(account.data(), &Account::invalidCredentials);

        QNetworkRequest request;
        request.setRawHeader("Depth", "0");
        const auto reply = waitFor(account->sendRequest("PROPFIND", _server.davUrl(user.name), request));
        QVERIFY(reply);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(creds->stillValid(reply), status != 401);
        QCOMPARE(invalid.count(), status == 401 ? 1 : 0);
    }

    // Apache's basic authentication: a refused password ends the request
    // instead of being tried again, and marks the credentials invalid.
    void refusedByApache()
    {
        Test::ApacheServer apache;
        QVERIFY2(apache.start(), qPrintable(apache.errorString()));
        QVERIFY(Test::writeFile(apache.documentRoot() + QStringLiteral("/private/secret.txt"), "secret"));

        for (const auto &password : { QStringLiteral("alice-password"), QStringLiteral("wrong") }) {
            auto creds = new Credentials(QStringLiteral("alice"), password);
            const auto account = makeAccount(apache.url(), creds);
            const auto reply = waitFor(account->sendRequest("GET", apache.url().resolved(QUrl("/private/secret.txt"))));
            QVERIFY(reply);
            const bool right = password == QLatin1String("alice-password");
            QCOMPARE(reply->error(), right ? QNetworkReply::NoError : QNetworkReply::AuthenticationRequiredError);
            QCOMPARE(creds->stillValid(reply), right);
        }
        const auto log = apache.accessLog();
        QCOMPARE(log.filter(QStringLiteral("GET /private/secret.txt 200 Basic")).size(), 1);
        QVERIFY(!log.filter(QStringLiteral("GET /private/secret.txt 401 Basic")).isEmpty());
    }

    // A redirect keeps the password on the account's server and drops it
    // for any other.
    void redirects_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("landing");
        QTest::newRow("same server") << "http://127.0.0.1:@PORT@/private/secret.txt" << "/private/secret.txt 200 Basic -";
        QTest::newRow("other host") << "http://localhost:@PORT@/htdocs/landing.txt" << "/htdocs/landing.txt 200 - -";
    }

    void redirects()
    {
        QFETCH(QString, target);
        QFETCH(QString, landing);
        Test::ApacheServer apache;
        Test::ApacheServer::Options options;
        options.extraConfig = QStringLiteral("Redirect 307 /go ") + target;
        QVERIFY2(apache.start(options), qPrintable(apache.errorString()));
        QVERIFY(Test::writeFile(apache.documentRoot() + QStringLiteral("/private/secret.txt"), "secret"));
        QVERIFY(Test::writeFile(apache.documentRoot() + QStringLiteral("/landing.txt"), "landing"));

        const auto account = makeAccount(apache.url(), new Credentials(QStringLiteral("alice"), QStringLiteral("alice-password")));
        const auto reply = waitFor(account->sendRequest("GET", apache.url().resolved(QUrl("/go"))));
        QVERIFY(reply);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const auto log = apache.accessLog();
        QVERIFY2(log.contains(QStringLiteral("GET /go 307 Basic -")), qPrintable(log.join('\n')));
        QVERIFY2(log.contains(QStringLiteral("GET ") + landing), qPrintable(log.join('\n')));
    }

    void persistAndFetch()
    {
        const QUrl url(QStringLiteral("http://127.0.0.1:1/persist/"));
        auto creds = new Credentials(QStringLiteral("carol"), QStringLiteral("s3cret-\u00e9"));
        const auto account = makeAccount(url, creds);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        creds->persist();
        QCOMPARE(saved.count(), 1);
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("carol"));
        QTRY_COMPARE_WITH_TIMEOUT(rawRead(keyFor(url, QStringLiteral("carol"))), QByteArray("s3cret-\xc3\xa9"), 10000);

        int fetchedCount = 0;
        auto fetched = refetch(account, &fetchedCount);
        QCOMPARE(fetchedCount, 1);
        QVERIFY(fetched->ready());
        QVERIFY(fetched->wasFetched());
        QCOMPARE(fetched->user(), QStringLiteral("carol"));
        QCOMPARE(fetched->password(), QStringLiteral("s3cret-\u00e9"));

        // Ready credentials answer at once.
        bool duringCall = false;
        connect(fetched, &AbstractCredentials::fetched, this, [&] { duringCall = true; });
        fetched->fetchFromKeychain();
        QVERIFY(duringCall);

        // Invalidation drops the password and its keychain entry.
        fetched->invalidateToken();
        QVERIFY(!fetched->ready());
        QVERIFY(fetched->password().isEmpty());
        QCOMPARE(fetched->previousPassword(), QStringLiteral("s3cret-\u00e9"));
        QTRY_VERIFY_WITH_TIMEOUT(rawMissing(keyFor(url, QStringLiteral("carol"))), 10000);
        fetched->forgetSensitiveData();
        QVERIFY(fetched->previousPassword().isEmpty());
    }

    void migratesOlderEntries()
    {
        const QUrl url(QStringLiteral("http://127.0.0.1:1/legacy/"));
        QVERIFY(rawWrite(keyFor(url, QStringLiteral("dave"), false), "old-password"));
        const auto account = makeAccount(url, new Credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("dave"));

        QTest::ignoreMessage(QtWarningMsg, "Could not find keychain entries, attempting to read from legacy locations");
        QTest::ignoreMessage(QtWarningMsg, "Migrated old keychain entries");
        int fetchedCount = 0;
        auto creds = refetch(account, &fetchedCount);
        QCOMPARE(fetchedCount, 1);
        QVERIFY(creds->ready());
        QCOMPARE(creds->password(), QStringLiteral("old-password"));
        QTRY_COMPARE_WITH_TIMEOUT(rawRead(keyFor(url, QStringLiteral("dave"))), QByteArray("old-password"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(rawMissing(keyFor(url, QStringLiteral("dave"), false)), 10000);
    }

    void nothingStored()
    {
        const auto account = makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/empty/")), new Credentials);
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("erin"));
        QTest::ignoreMessage(QtWarningMsg, "Could not find keychain entries, attempting to read from legacy locations");
        int fetchedCount = 0;
        auto creds = refetch(account, &fetchedCount);
        QCOMPARE(fetchedCount, 1);
        QVERIFY(!creds->ready());
        QVERIFY(creds->fetchErrorString().isEmpty());
        QCOMPARE(creds->user(), QStringLiteral("erin"));

        // Without a user nothing is stored.
        const QUrl url(QStringLiteral("http://127.0.0.1:1/nouser/"));
        auto anonymous = new Credentials(QString(), QStringLiteral("pw"));
        const auto other = makeAccount(url, anonymous);
        QSignalSpy saved(other.data(), &Account::wantsAccountSaved);
        anonymous->persist();
        QCOMPARE(saved.count(), 0);
        QVERIFY(other->credentialSetting(QStringLiteral("user")).isNull());
    }

    // The bundle stays in the settings only while its password protects it;
    // the requests carry the certificate after a restart either way.
    void clientCertificate_data()
    {
        QTest::addColumn<QString>("bundlePassword");
        QTest::addColumn<bool>("bundleInSettings");
        QTest::newRow("protected bundle") << "bundle-pw" << true;
        QTest::newRow("unprotected bundle") << "" << false;
    }

    void clientCertificate()
    {
        QFETCH(QString, bundlePassword);
        QFETCH(bool, bundleInSettings);
        Test::CertificateOptions options;
        options.extendedKeyUsages = { QStringLiteral("clientAuth") };
        const auto cert = Test::makeCertificate(options);
        const auto bundle = pkcs12(cert, bundlePassword);
        QVERIFY(!bundle.isEmpty());

        const QUrl url(QStringLiteral("http://127.0.0.1:1/cert%1/").arg(bundleInSettings));
        auto creds = new Credentials(QStringLiteral("frank"), QStringLiteral("pw"), bundle, bundlePassword.toUtf8());
        QCOMPARE(creds->clientSslCertificate(), cert.certificate());
        const auto account = makeAccount(url, creds);
        creds->persist();
        QTRY_COMPARE_WITH_TIMEOUT(rawRead(keyFor(url, QStringLiteral("frank"))), QByteArray("pw"), 10000);
        QCOMPARE(!account->credentialSetting(QStringLiteral("clientCertPkcs12")).isNull(), bundleInSettings);
        if (bundleInSettings) {
            QCOMPARE(rawRead(keyFor(url, QStringLiteral("frank_clientCertPassword"))), bundlePassword.toUtf8());
            QVERIFY(rawMissing(keyFor(url, QStringLiteral("frank_clientKeyPEM"))));
        } else {
            QCOMPARE(rawRead(keyFor(url, QStringLiteral("frank_clientCertificatePEM"))), cert.certificate().toPem());
            QVERIFY(!rawRead(keyFor(url, QStringLiteral("frank_clientKeyPEM"))).isEmpty());
        }

        auto fetched = refetch(account);
        QVERIFY(fetched->ready());
        QCOMPARE(fetched->clientSslCertificate(), cert.certificate());
        QVERIFY(!fetched->clientKey().isNull());

        QNetworkRequest request { url };
        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
        const auto reply = account->networkAccessManager()->get(request);
        QCOMPARE(reply->request().sslConfiguration().localCertificate(), cert.certificate());
        QVERIFY(reply->request().rawHeader("Authorization").isEmpty());
        reply->abort();
        reply->deleteLater();
    }

    // A server that demands a client certificate gets the one from the bundle.
    void clientCertificateHandshake_data()
    {
        QTest::addColumn<bool>("withCertificate");
        QTest::newRow("with certificate") << true;
        QTest::newRow("without certificate") << false;
    }

    void clientCertificateHandshake()
    {
        QFETCH(bool, withCertificate);
        Test::CertificateOptions caOptions;
        caOptions.commonName = QStringLiteral("Test Client CA");
        caOptions.isCa = true;
        caOptions.extendedKeyUsages = {};
        const auto ca = Test::makeCertificate(caOptions);
        Test::CertificateOptions clientOptions;
        clientOptions.extendedKeyUsages = { QStringLiteral("clientAuth") };
        clientOptions.issuer = &ca;
        clientOptions.serial = 2;
        const auto client = Test::makeCertificate(clientOptions);
        const auto caPath = _dir.filePath(QStringLiteral("client-ca.pem"));
        QVERIFY(Test::writeFile(caPath, ca.certificatePem));

        Test::ApacheServer apache;
        Test::ApacheServer::Options options;
        options.tls = true;
        options.extraConfig = QStringLiteral("SSLVerifyClient require\nSSLVerifyDepth 2\nSSLCACertificateFile \"%1\"").arg(caPath);
        QVERIFY2(apache.start(options), qPrintable(apache.errorString()));
        QVERIFY(Test::writeFile(apache.documentRoot() + QStringLiteral("/hello.txt"), "hello"));

        const auto bundle = withCertificate ? pkcs12(client, QStringLiteral("bundle-pw")) : QByteArray();
        auto creds = new Credentials(QStringLiteral("alice"), QStringLiteral("alice-password"), bundle,
            withCertificate ? QByteArray("bundle-pw") : QByteArray());
        const auto account = makeAccount(apache.url(), creds);
        auto sslConfiguration = QSslConfiguration::defaultConfiguration();
        sslConfiguration.addCaCertificates(apache.caCertificates());
        account->setSslConfiguration(sslConfiguration);

        const auto reply = waitFor(account->sendRequest("GET", apache.url().resolved(QUrl("/htdocs/hello.txt"))));
        QVERIFY(reply);
        if (withCertificate) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("hello"));
        } else {
            QVERIFY(reply->error() != QNetworkReply::NoError);
        }
    }

    // Passwords reach neither the log nor the settings file.
    void secretsStayHidden()
    {
        const auto user = _server.user();
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.*.debug=true\nsync.httplogger.info=true"));
        previousHandler = qInstallMessageHandler(collect);

        auto creds = new Credentials(user.name, user.password);
        const auto account = makeAccount(_server.url(), creds);
        creds->persist();
        QTRY_VERIFY_WITH_TIMEOUT(!rawRead(keyFor(_server.url(), user.name)).isEmpty(), 10000);
        for (const auto &password : { user.password, QStringLiteral("wrong-s3cret") }) {
            account->setCredentials(new Credentials(user.name, password));
            QNetworkRequest request;
            request.setRawHeader("Depth", "0");
            QVERIFY(waitFor(account->sendRequest("PROPFIND", _server.davUrl(user.name), request)));
        }
        refetch(account)->invalidateToken();

        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());

        const auto all = logLines.join(QLatin1Char('\n'));
        QVERIFY(all.contains(QStringLiteral("Authorization: Basic [redacted]")));
        for (const auto &secret : { user.password, QStringLiteral("wrong-s3cret"),
                 QString::fromLatin1((user.name + QLatin1Char(':') + user.password).toUtf8().toBase64()) }) {
            QVERIFY2(!all.contains(secret), qPrintable(secret));
        }
        const auto settings = Test::readFile(ConfigFile().configFile());
        QVERIFY(!settings.contains(user.password.toUtf8()));
    }
};

QUILLMOOR_TEST_MAIN(TestHttpCredentials)
#include "tst_httpcredentials.moc"
