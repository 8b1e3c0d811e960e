// Web-flow credentials against a real keychain (gnome-keyring on a private
// D-Bus session) and the real test server: what persist() stores and a
// fetch reads back (client certificate, key, CA certificates), the
// migration of entries without the account id, what signing out removes,
// data the keychain cannot hold, and the requests the credentials sign:
// Basic authorization, the client certificate a server demands, and which
// failures count as rejected credentials.

#include "account.h"
#include "app/accountmanager.h"
#include "certificates.h"
#include "creds/webflowcredentials.h"
#include "guitestmain.h"
#include "keychainchunk.h"
#include "keychainsession.h"
#include "simplenetworkjob.h"
#include "testserver.h"
#include "theme.h"

#include <QAuthenticator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qt6keychain/keychain.h>

using namespace VRN;

namespace {
// Nothing listens there: the account's own requests fail at once.
const auto testUrl = QUrl(QStringLiteral("http://127.0.0.1:9/"));
}

class TestWebFlowCredentials : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    QTemporaryDir _certificates;
    VRN::Test::MadeCertificate _client;
    QList<QSslCertificate> _caCertificates;
    int _nextId = 1;

    // A fresh account object of the given id, as after a restart.
    AccountPtr makeAccount(WebFlowCredentials *credentials, const QString &id, const QUrl &url = testUrl)
    {
        auto account = AccountManager::createAccount();
        account->setProperty("id", id);
        account->setUrl(url);
        account->setCredentials(credentials);
        return account;
    }

    static bool persist(WebFlowCredentials *credentials)
    {
        QSignalSpy persisted(credentials, &AbstractCredentials::credentialsPersisted);
        credentials->persist();
        return persisted.wait(20000) && persisted.size() == 1;
    }

    // Credentials restored from the keychain for `user` of account `id`.
    static WebFlowCredentials *fetch(const QString &user, const QString &id, AccountPtr *holder)
    {
        auto credentials = new WebFlowCredentials;
        *holder = AccountManager::createAccount();
        (*holder)->setProperty("id", id);
        (*holder)->setUrl(testUrl);
        (*holder)->setCredentials(credentials);
        (*holder)->setCredentialSetting(QStringLiteral("user"), user);
        QSignalSpy fetched(credentials, &AbstractCredentials::fetched);
        credentials->fetchFromKeychain();
        if (!fetched.wait(30000)) {
            return nullptr;
        }
        return fetched.size() == 1 ? credentials : nullptr;
    }

    // The error of reading one keychain entry (NoError when it exists).
    static QKeychain::Error readEntry(const QString &key)
    {
        QKeychain::ReadPasswordJob job(Theme::instance()->appName());
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        QSignalSpy done(&job, &QKeychain::Job::finished);
        job.start();
        done.wait(10000);
        return job.error();
    }

    static QString key(const QString &entry, const QString &id)
    {
        return AbstractCredentials::keychainKey(testUrl.toString(), entry, id);
    }

    static bool writeEntry(const QString &key, const QByteArray &data)
    {
        QKeychain::WritePasswordJob job(Theme::instance()->appName());
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        job.setKey(key);
        job.setBinaryData(data);
        QSignalSpy done(&job, &QKeychain::Job::finished);
        job.start();
        return done.wait(10000) && job.error() == QKeychain::NoError;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        _client = VRN::Test::makeCertificate(_certificates.path(), QStringLiteral("client"), QStringLiteral("/CN=alice/O=Test"));
        QVERIFY(!_client.certificate().isNull() && !_client.key().isNull());
        for (int i = 0; i < 12; ++i) {
            const auto ca = VRN::Test::makeCertificate(_certificates.path(), QStringLiteral("ca%1").arg(i), QStringLiteral("/CN=Test CA %1").arg(i));
            QVERIFY(!ca.certificate().isNull());
            _caCertificates << ca.certificate();
        }
    }

    // What persist() stores comes back on the next start; at most ten CA
    // certificates are kept.
    void testPersistAndFetch_data()
    {
        QTest::addColumn<bool>("withCertificate");
        QTest::addColumn<int>("caCount");
        QTest::newRow("password only") << false << 0;
        QTest::newRow("certificate, key and two CAs") << true << 2;
        QTest::newRow("twelve CAs") << true << 12;
    }

    void testPersistAndFetch()
    {
        QFETCH(bool, withCertificate);
        QFETCH(int, caCount);
        const auto id = QString::number(_nextId++);
        auto credentials = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-secret"),
            withCertificate ? _client.certificate() : QSslCertificate(), withCertificate ? _client.key() : QSslKey(),
            _caCertificates.mid(0, caCount));
        auto account = makeAccount(credentials, id);
        QVERIFY(persist(credentials));
        QVERIFY2(credentials->persistError().isEmpty(), qPrintable(credentials->persistError()));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));

        AccountPtr restored;
        auto back = fetch(QStringLiteral("alice"), id, &restored);
        QVERIFY(back);
        QVERIFY(back->ready());
        QCOMPARE(back->password(), QStringLiteral("app-secret"));
        QCOMPARE(back->clientCertificate(), withCertificate ? _client.certificate() : QSslCertificate());
        QCOMPARE(back->clientKey().toPem(), withCertificate ? _client.key().toPem() : QByteArray());
        QCOMPARE(back->clientCaCertificates(), _caCertificates.mid(0, std::min(caCount, 10)));
    }

    // Credentials made with values do not touch the keychain; an empty
    // keychain yields credentials that are not ready; an empty user stores
    // nothing.
    void testNothingToRead()
    {
        auto made = new WebFlowCredentials(QStringLiteral("bob"), QStringLiteral("x"));
        auto account = makeAccount(made, QStringLiteral("900"));
        QSignalSpy fetched(made, &AbstractCredentials::fetched);
        made->fetchFromKeychain();
        QCOMPARE(fetched.size(), 1);
        QCOMPARE(readEntry(key(QStringLiteral("bob"), QStringLiteral("900"))), QKeychain::EntryNotFound);

        AccountPtr restored;
        auto empty = fetch(QStringLiteral("nobody"), QStringLiteral("901"), &restored);
        QVERIFY(empty);
        QVERIFY(!empty->ready());

        auto nameless = new WebFlowCredentials(QString(), QStringLiteral("x"));
        auto other = makeAccount(nameless, QStringLiteral("902"));
        QSignalSpy persisted(nameless, &AbstractCredentials::credentialsPersisted);
        nameless->persist();
        QVERIFY(persisted.isEmpty());
        QVERIFY(other->credentialSetting(QStringLiteral("user")).isNull());
    }

    // Entries of older versions carry no account id: they are read, written
    // again in the current form, and the old ones are removed.
    void testLegacyEntriesAreMigrated()
    {
        const auto id = QString::number(_nextId++);
        const auto legacy = [](const QString &entry) { return AbstractCredentials::keychainKey(testUrl.toString(), entry, QString()); };
        QVERIFY(writeEntry(legacy(QStringLiteral("carol")), "old-secret"));
        QVERIFY(writeEntry(legacy(QStringLiteral("carol_clientCertificatePEM")), _client.certificate().toPem()));
        AccountPtr restored;
        auto back = fetch(QStringLiteral("carol"), id, &restored);
        QVERIFY(back && back->ready());
        QCOMPARE(back->password(), QStringLiteral("old-secret"));
        QCOMPARE(back->clientCertificate(), _client.certificate());
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(QStringLiteral("carol"), id)), QKeychain::NoError, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(QStringLiteral("carol_clientCertificatePEM"), id)), QKeychain::NoError, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(legacy(QStringLiteral("carol"))), QKeychain::EntryNotFound, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(readEntry(legacy(QStringLiteral("carol_clientCertificatePEM"))), QKeychain::EntryNotFound, 10000);
    }

    // Signing out (or a 401) removes the password and the app-password
    // copy; the certificate material stays for the next login to a server
    // that demands it, and so does the user name. Removing the account
    // removes everything.
    void testForgetKeepsCertificatesUntilRemoval()
    {
        const auto id = QString::number(_nextId++);
        auto credentials = new WebFlowCredentials(QStringLiteral("dave"), QStringLiteral("secret"), _client.certificate(), _client.key(),
            _caCertificates.mid(0, 2));
        auto account = makeAccount(credentials, id);
        account->setDavUser(QStringLiteral("dave"));
        QVERIFY(persist(credentials));
        QVERIFY(writeEntry(key(QStringLiteral("dave_app-password"), id), "secret"));
        const QStringList entries { QStringLiteral("dave"), QStringLiteral("dave_app-password"), QStringLiteral("dave_clientCertificatePEM"),
            QStringLiteral("dave_clientKeyPEM"), QStringLiteral("dave_clientCaCertificatePEM0"), QStringLiteral("dave_clientCaCertificatePEM1") };
        for (const auto &entry : entries) {
            QCOMPARE(readEntry(key(entry, id)), QKeychain::NoError);
        }
        credentials->forgetSensitiveData();
        QVERIFY(!credentials->ready());
        QVERIFY(credentials->password().isEmpty());
        QCOMPARE(credentials->user(), QStringLiteral("dave"));
        const auto secrets = entries.mid(0, 2);
        const auto certificates = entries.mid(2);
        for (const auto &entry : secrets) {
            QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(entry, id)), QKeychain::EntryNotFound, 10000);
        }
        for (const auto &entry : certificates) {
            QCOMPARE(readEntry(key(entry, id)), QKeychain::NoError);
        }
        // After a restart the certificate is there for the next login.
        AccountPtr restored;
        auto back = fetch(QStringLiteral("dave"), id, &restored);
        QVERIFY(back);
        QVERIFY(!back->ready());
        QCOMPARE(back->clientCertificate(), _client.certificate());
        QCOMPARE(back->clientCaCertificates().size(), 2);

        back->forgetStoredData();
        for (const auto &entry : entries) {
            QTRY_COMPARE_WITH_TIMEOUT(readEntry(key(entry, id)), QKeychain::EntryNotFound, 10000);
        }
    }

    // Credentials not read from the keychain hold no password to write: a
    // save of all accounts leaves the stored one alone.
    void testUnfetchedCredentialsAreNeverWritten()
    {
        const auto id = QString::number(_nextId++);
        auto first = new WebFlowCredentials(QStringLiteral("frank"), QStringLiteral("stored-secret"));
        auto account = makeAccount(first, id);
        QVERIFY(persist(first));

        auto restored = new WebFlowCredentials;
        auto again = makeAccount(restored, id);
        again->setCredentialSetting(QStringLiteral("user"), QStringLiteral("frank"));
        QVERIFY(!restored->ready());
        QSignalSpy persisted(restored, &AbstractCredentials::credentialsPersisted);
        restored->persist();
        AccountPtr reader;
        auto back = fetch(QStringLiteral("frank"), id, &reader);
        QVERIFY(back && back->ready());
        QCOMPARE(back->password(), QStringLiteral("stored-secret"));
        QVERIFY(persisted.isEmpty());
    }

    // A certificate too large for the keychain's entries is an error of
    // persist(), not a cut-off copy.
    void testOversizedCertificateIsAnError()
    {
        QStringList names;
        for (int i = 0; i < 700; ++i) {
            names << QStringLiteral("DNS:host-%1.a-rather-long-domain-name.example.org").arg(i);
        }
        const auto big = VRN::Test::makeCertificate(_certificates.path(), QStringLiteral("big"), QStringLiteral("/CN=big"),
            { QStringLiteral("subjectAltName=") + names.join(QLatin1Char(',')) });
        QVERIFY(big.certificate().toPem().size() > KeychainChunk::MaxSecretSize);
        const auto id = QString::number(_nextId++);
        auto credentials = new WebFlowCredentials(QStringLiteral("erin"), QStringLiteral("secret"), _client.certificate(), _client.key(),
            { big.certificate() });
        auto account = makeAccount(credentials, id);
        QVERIFY(persist(credentials));
        QVERIFY(credentials->persistError().contains(QLatin1String("client CA cert")));
        QCOMPARE(readEntry(key(QStringLiteral("erin_clientCaCertificatePEM0"), id)), QKeychain::EntryNotFound);
        // The rest is stored all the same.
        QCOMPARE(readEntry(key(QStringLiteral("erin"), id)), QKeychain::NoError);
    }

    // The requests: Basic authorization unless a request asks for none, the
    // client certificate for a server that demands one, and which failures
    // count as rejected credentials.
    void testRequests()
    {
        VRN::Test::TestServer server;
        VRN::Test::TestServer::Options options;
        options.tls = true;
        options.extraArguments = { QStringLiteral("--tls-client-ca"), _client.certificatePath };
        QVERIFY2(server.start(options), qPrintable(server.errorString()));
        const auto user = server.user(0);

        const auto send = [&](WebFlowCredentials *credentials, bool withoutCredentials) {
            auto account = makeAccount(credentials, QStringLiteral("950"), server.url());
            auto ssl = account->getOrCreateSslConfig();
            ssl.setCaCertificates(ssl.caCertificates() + server.caCertificates());
            account->setSslConfiguration(ssl);
            QNetworkRequest request;
            request.setRawHeader("Depth", "0");
            request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, withoutCredentials);
            auto job = account->sendRequest("PROPFIND", server.davUrl(user.name), request);
            job->setIgnoreCredentialFailure(true);
            QSignalSpy done(job, &SimpleNetworkJob::finishedSignal);
            if (!done.wait(20000)) {
                return std::make_pair(-1, true);
            }
            auto reply = done.at(0).at(0).value<QNetworkReply *>();
            return std::make_pair(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), credentials->stillValid(reply));
        };
        const auto withCertificate = [&](const QString &password) {
            // The server's CA goes with the certificate.
            return new WebFlowCredentials(user.name, password, _client.certificate(), _client.key(), server.caCertificates());
        };
        QCOMPARE(send(withCertificate(user.appPassword), false), std::make_pair(207, true));
        // Without the Authorization header the server's challenge is answered
        // with the user and the password.
        QCOMPARE(send(withCertificate(user.appPassword), true), std::make_pair(207, true));
        QCOMPARE(send(withCertificate(QStringLiteral("revoked")), false), std::make_pair(401, false));
        // Without a certificate the server refuses the connection, which is
        // no rejected password.
        QCOMPARE(send(new WebFlowCredentials(user.name, user.appPassword), false), std::make_pair(0, true));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestWebFlowCredentials)
#include "tst_webflowcredentials.moc"
