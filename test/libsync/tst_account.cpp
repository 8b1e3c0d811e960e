/*
 * Exercises Account: share links, names and DAV paths, version thresholds, capabilities, raw
 * requests, cookies and proxy, transfer limits and the user id lookup. Tests of outgoing requests
 * build their account with fakeAccount, whose credentials supply a FakeAccessManager; it records
 * each request, and the test reads operation, verb, body and headers from that record.
 * userIdIsFetchedAfterCredentials talks to a real test server instead. Each test function makes
 * its own account, so no account state carries over, and signal spies count how often a change is
 * reported or a save is asked for.
 */
#include "account.h"
#include "cookiejar.h"
#include "dummycredentials.h"
#include "simplenetworkjob.h"
#include "theme.h"

#include "fakenetwork.h"
#include "testcredentials.h"
#include "testserver.h"
#include "testutils.h"

#include <QBuffer>
#include <QHttpMultiPart>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QStandardPaths>

using namespace VRN;
using Test::FakeAccessManager;
using Test::FakeResponse;

namespace {

// qnam is a plain pointer to the manager that the credentials created, and the struct does not own
// it. Keep the account alive, with the same credentials, for as long as qnam is used.
struct FakeSetup
{
    AccountPtr account;
    FakeAccessManager *qnam = nullptr;
};

// An account whose requests go to a fake access manager.
FakeSetup fakeAccount(const QUrl &url = QUrl("https://cloud.example.org"))
{
    FakeSetup setup;
    setup.account = Account::create();
    setup.account->setUrl(url);
    // The account asks these credentials for its manager, and the callback notes it in qnam. This
    // has to happen within setCredentials, because tests use qnam as soon as they have the setup.
    setup.account->setCredentials(new Test::TestCredentials(QStringLiteral("u"), QStringLiteral("p"), [&setup] {
        setup.qnam = new FakeAccessManager;
        return setup.qnam;
    }));
    return setup;
}

}

class TestAccount : public QObject
{
    Q_OBJECT

private slots:
    void publicShareLink_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("isLink");
        // The segment after /s/ is the share token, here AbC123, and index.php in front of it is
        // optional. A further segment such as /download makes the address an ordinary one.
        QTest::newRow("https") << "https://cloud.example.org/index.php/s/AbC123" << true;
        QTest::newRow("http") << "http://cloud.example.org/s/AbC123" << true;
        QTest::newRow("more segments") << "https://cloud.example.org/s/AbC123/download" << false;
        QTest::newRow("plain") << "https://cloud.example.org/nextfolder" << false;
    }
    void publicShareLink()
    {
        QFETCH(QString, given);
        QFETCH(bool, isLink);
        auto account = Account::create();
        // Connected before setUrl, so that the save request caused by recognising a link is
        // counted.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->setUrl(QUrl(given));
        QCOMPARE(account->isPublicShareLink(), isLink);
        if (isLink) {
            QCOMPARE(account->url().host(), QStringLiteral("cloud.example.org"));
            QCOMPARE(account->url().path(), QString());
            QCOMPARE(account->url().userName(), QStringLiteral("AbC123"));
            QCOMPARE(account->davUser(), QStringLiteral("AbC123"));
            // Shares use the public DAV endpoint, whose path has no user segment; an ordinary
            // account gets /remote.php/dav/files/ followed by the user id.
            QCOMPARE(account->davPathRoot(), QStringLiteral("/public.php/webdav"));
            QCOMPARE(account->davPath(), QStringLiteral("/public.php/webdav/"));
            QCOMPARE(account->prettyName(), QStringLiteral("Public Share Link"));
            // The link as it was given, with its scheme and with or without index.php, must still
            // be available although url() no longer holds it.
            QCOMPARE(account->publicShareLinkUrl(), QUrl(given));
            QCOMPARE(saved.count(), 1);
        } else {
            QCOMPARE(account->url(), QUrl(given));
            QCOMPARE(saved.count(), 0);
        }

        // An address typed after a link is no link, whatever came first.
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.org/index.php/s/First1")));
        // The second address has to replace everything the first link left behind. A leftover
        // token would show up as the user First1.
        account->setUrl(QUrl(given));
        QCOMPARE(account->isPublicShareLink(), isLink);
        if (!isLink) {
            QCOMPARE(account->url(), QUrl(given));
            QCOMPARE(account->publicShareLinkUrl(), QUrl());
            QCOMPARE(account->davUser(), QString());
            // The double slash comes from the root /remote.php/dav/files/, an empty user id and
            // the closing slash.
            QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files//"));
        }
    }

    void pathsAndNames()
    {
        auto account = Account::create();
        account->setUrl(QUrl("https://cloud.example.org:443/sub"));
        QCOMPARE(account->davUser(), QString());
        QCOMPARE(account->davPathRoot(), QStringLiteral("/remote.php/dav/files/"));
        QCOMPARE(account->davPath(), QStringLiteral("/remote.php/dav/files//"));

        account->setDavUser(QStringLiteral("alice"));
        // An explicit default port stays in the URL, while the names below leave it out.
        QCOMPARE(account->davUrl(), QUrl("https://cloud.example.org:443/sub/remote.php/dav/files/alice/"));
        QCOMPARE(account->displayName(), QStringLiteral("alice@cloud.example.org"));
        QCOMPARE(account->userIdAtHostWithPort(), QStringLiteral("alice@cloud.example.org"));
        QCOMPARE(account->prettyName(), QStringLiteral("alice"));
        account->setDavDisplayName(QStringLiteral("Alice A."));
        QCOMPARE(account->shortcutName(), QStringLiteral("cloud.example.org - Alice A."));

        account->setUrl(QUrl("https://cloud.example.org:8443"));
        // A port that is not the scheme's default is part of the name. On the next lines port 80
        // disappears again, because it is the default for http, as 443 is for https.
        QCOMPARE(account->displayName(), QStringLiteral("alice@cloud.example.org:8443"));
        account->setUrl(QUrl("http://cloud.example.org:80"));
        QCOMPARE(account->displayName(), QStringLiteral("alice@cloud.example.org"));

        // The credentials' user wins in the display name only.
        account->setCredentials(new Test::TestCredentials(QStringLiteral("bob")));
        QCOMPARE(account->displayName(), QStringLiteral("bob@cloud.example.org"));
        QCOMPARE(account->userIdAtHostWithPort(), QStringLiteral("alice@cloud.example.org"));
        QCOMPARE(account->userFromCredentials(), QStringLiteral("bob"));

        // Setting the user id that is already stored must not ask for another save.
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        account->setDavUser(QStringLiteral("alice"));
        QCOMPARE(saved.count(), 0);

        account->setUrl(QUrl("https://cloud.example.org/sub"));
        account->setUserVisibleHost(QStringLiteral("visible.example.org"));
        // The visible host only replaces the host in links meant for people. The sub path stays,
        // so id 42 gives /sub/index.php/f/42, and url() keeps the real host.
        QCOMPARE(account->deprecatedPrivateLinkUrl("42"), QUrl("https://visible.example.org/sub/index.php/f/42"));
        QCOMPARE(account->url().host(), QStringLiteral("cloud.example.org"));
    }

    void serverVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("number");
        QTest::addColumn<bool>("unsupported");
        QTest::addColumn<bool>("mountRoot");
        QTest::addColumn<bool>("secureFileDrop");
        QTest::addColumn<bool>("legacyChecksum");
        // The number is major * 65536 + minor * 256 + patch. An empty version gives 0 but is
        // treated as not known yet: it does not count as unsupported, although 0 is below every
        // threshold.
        QTest::newRow("empty") << "" << 0 << false << false << true << true;
        // This row and the next lie on both sides of a threshold: the mount root property is
        // expected from 28.0.3 on but not with 28.0.2, one patch level lower.
        QTest::newRow("28.0.3") << "28.0.3" << (28 * 65536 + 3) << false << true << true << true;
        QTest::newRow("28.0.2") << "28.0.2" << (28 * 65536 + 2) << false << false << true << true;
        // A missing part counts as 0, so 19.9 is 19 * 65536 + 9 * 256 = 1247488. It is
        // unsupported, while "20" in the next row is accepted.
        QTest::newRow("19.9") << "19.9" << (19 * 65536 + 9 * 256) << true << false << false << true;
        QTest::newRow("20") << "20" << (20 * 65536) << false << false << false << true;
        // A part that is no number counts as 0: 0 * 65536 + 1 * 256 + 2 = 258. Unlike the empty
        // version this is a known, very low version and therefore unsupported.
        QTest::newRow("abc.1.2") << "abc.1.2" << 258 << true << false << false << true;
        // The fourth part is ignored. This is the one row that no longer needs the legacy checksum
        // header.
        QTest::newRow("32.0.0.1") << "32.0.0.1" << (32 * 65536) << false << true << true << false;
    }
    void serverVersions()
    {
        QFETCH(QString, version);
        QFETCH(int, number);
        QFETCH(bool, unsupported);
        QFETCH(bool, mountRoot);
        QFETCH(bool, secureFileDrop);
        QFETCH(bool, legacyChecksum);
        auto account = Account::create();
        account->setServerVersion(version);
        QCOMPARE(account->serverVersionInt(), number);
        QCOMPARE(account->serverVersionUnsupported(), unsupported);
        QCOMPARE(account->serverHasMountRootProperty(), mountRoot);
        QCOMPARE(account->secureFileDropSupported(), secureFileDrop);
        QCOMPARE(account->bulkUploadNeedsLegacyChecksumHeader(), legacyChecksum);
        // Derived from the number instead of having a column: 24.0.0 is 1572864, so the rows for
        // 28 and 32 pass and those for 19.9, 20, 258 and the empty version do not.
        QCOMPARE(account->isChecksumRecalculateRequestSupported(), number >= Account::makeServerVersion(24, 0, 0));
    }

    void serverVersionSignal()
    {
        auto account = Account::create();
        // Set before the spy exists, so that only the later changes are counted.
        account->setServerVersion(QStringLiteral("30.0.1"));
        QSignalSpy changed(account.data(), &Account::serverVersionChanged);
        account->setServerVersion(QStringLiteral("30.0.1"));
        QCOMPARE(changed.count(), 0);
        account->setServerVersion(QStringLiteral("31.0.0"));
        QCOMPARE(changed.count(), 1);
        // Argument 1 is the new version and argument 2 the previous one.
        QCOMPARE(changed.at(0).at(1).toString(), QStringLiteral("31.0.0"));
        QCOMPARE(changed.at(0).at(2).toString(), QStringLiteral("30.0.1"));
    }

    void capabilitiesAndColours()
    {
        auto account = Account::create();
        QVERIFY(!account->capabilities().isValid());
        // Until the server sends theming values, the header colours fall back to the theme's
        // colour and to white text.
        QCOMPARE(account->headerColor(), Theme::defaultColor());
        QCOMPARE(account->headerTextColor(), QColor(Qt::white));

        QSignalSpy changed(account.data(), &Account::capabilitiesChanged);
        // Capabilities without a theming section are valid all the same, and the header colour
        // stays at the default.
        account->setCapabilities({ { "core", QVariantMap { { "pollinterval", 60 } } } });
        QCOMPARE(changed.count(), 1);
        QVERIFY(account->capabilities().isValid());
        QCOMPARE(account->headerColor(), Theme::defaultColor());

        // The context-menu list is empty, yet serverHasIntegration has to be true: the entry being
        // there is enough.
        const QVariantMap caps { { "theming", QVariantMap { { "color", "#102030" }, { "color-text", "#fefefe" } } },
            { "support", QVariantMap { { "hasValidSubscription", true }, { "desktopEnterpriseChannel", "enterprise" } } },
            { "client_integration", QVariantMap { { "app", QVariantMap { { "context-menu", QVariantList {} } } } } } };
        account->setCapabilities(caps);
        QCOMPARE(account->headerColor(), QColor("#102030"));
        QCOMPARE(account->headerTextColor(), QColor("#fefefe"));
        QVERIFY(account->serverHasValidSubscription());
        QVERIFY(account->serverHasIntegration());
        QCOMPARE(account->enterpriseUpdateChannel(), UpdateChannel::Enterprise);
        // A dark colour is its own accent.
        QCOMPARE(account->accentColor(), QColor("#102030"));

        account->setCapabilities({ { "theming", QVariantMap { { "color", "#f0f0f0" } } } });
        // A light colour has to be darkened to serve as an accent. The test only asks for a lower
        // lightness than that of #f0f0f0 and leaves the exact shade open.
        QVERIFY(account->accentColor().lightness() < QColor("#f0f0f0").lightness());
        // setCapabilities replaces the whole set and does not merge, so the integration entry from
        // the call before must be gone.
        QVERIFY(!account->serverHasIntegration());
    }

    void encryptionFlags()
    {
        auto account = Account::create();
        QVERIFY(account->e2e());
        QVERIFY(!account->shouldSkipE2eeMetadataChecksumValidation());
        QVERIFY(!account->enforceUseHardwareTokenEncryption());
        // The default is the text of an empty JSON object, not an empty string.
        QCOMPARE(account->encryptionHardwareTokenDriverPath(), QStringLiteral("{}"));
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        QSignalSpy fingerprint(account.data(), &Account::encryptionCertificateFingerprintChanged);
        account->setEncryptionCertificateFingerprint("abc");
        // Repeating the same fingerprint must change nothing: one change signal and one save
        // request for two calls.
        account->setEncryptionCertificateFingerprint("abc");
        QCOMPARE(fingerprint.count(), 1);
        QCOMPARE(saved.count(), 1);
        // Asks for a save even though the flag was already false, which brings the count from 1 to
        // 2.
        account->resetShouldSkipE2eeMetadataChecksumValidation();
        QCOMPARE(saved.count(), 2);
    }

    void sendRawRequestPicksTheMethod_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("operation");
        QTest::newRow("GET") << QByteArray("GET") << QByteArray() << int(QNetworkAccessManager::GetOperation);
        // A GET that carries a body goes out as a custom request, and the body check in the test
        // makes sure that it is not dropped.
        QTest::newRow("GET with body") << QByteArray("GET") << QByteArray("x") << int(QNetworkAccessManager::CustomOperation);
        // Verbs are compared with their case, so "get" is not taken for GET and is sent on
        // unchanged as a custom verb.
        QTest::newRow("get") << QByteArray("get") << QByteArray() << int(QNetworkAccessManager::CustomOperation);
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << int(QNetworkAccessManager::HeadOperation);
        QTest::newRow("POST") << QByteArray("POST") << QByteArray("x") << int(QNetworkAccessManager::PostOperation);
        QTest::newRow("PUT") << QByteArray("PUT") << QByteArray("x") << int(QNetworkAccessManager::PutOperation);
        QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray() << int(QNetworkAccessManager::DeleteOperation);
        QTest::newRow("PATCH") << QByteArray("PATCH") << QByteArray("x") << int(QNetworkAccessManager::CustomOperation);
        QTest::newRow("PROPFIND") << QByteArray("PROPFIND") << QByteArray() << int(QNetworkAccessManager::CustomOperation);
    }
    void sendRawRequestPicksTheMethod()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, body);
        QFETCH(int, operation);
        auto setup = fakeAccount();
        // The reply belongs to the caller. It is declared after setup and therefore destroyed
        // before the account and its manager.
        std::unique_ptr<QNetworkReply> reply(
            setup.account->sendRawRequest(verb, QUrl("https://cloud.example.org/x"), QNetworkRequest(), body));
        QCOMPARE(setup.qnam->requests().size(), 1);
        // The request is on record as soon as the send returns, so no event loop has to run before
        // the checks.
        const auto request = setup.qnam->requests().first();
        QCOMPARE(int(request.operation), operation);
        QCOMPARE(request.verb, verb);
        QCOMPARE(request.body, body);
        QCOMPARE(request.request.url(), QUrl("https://cloud.example.org/x"));
    }

    void sendRawRequestWithDeviceOrMultipart()
    {
        auto setup = fakeAccount();
        QBuffer device;
        device.setData("data");
        // A DELETE with a device has a body to send and therefore becomes a custom request.
        std::unique_ptr<QNetworkReply> reply(setup.account->sendRawRequest("DELETE", QUrl("https://cloud.example.org/x"), {}, &device));
        QCOMPARE(setup.qnam->requests().last().operation, QNetworkAccessManager::CustomOperation);
        // The cast selects the QIODevice overload, as a bare nullptr would fit the multipart
        // overload just as well. A null device means no body, so this is a plain DELETE again.
        reply.reset(setup.account->sendRawRequest("DELETE", QUrl("https://cloud.example.org/x"), {}, static_cast<QIODevice *>(nullptr)));
        QCOMPARE(setup.qnam->requests().last().operation, QNetworkAccessManager::DeleteOperation);

        QHttpMultiPart multipart;
        reply.reset(setup.account->sendRawRequest("POST", QUrl("https://cloud.example.org/x"), {}, &multipart));
        QCOMPARE(setup.qnam->requests().last().operation, QNetworkAccessManager::PostOperation);
        // Of the two verbs tried with a multipart body, POST has an operation of its own for it
        // and GET falls back to a custom request.
        reply.reset(setup.account->sendRawRequest("GET", QUrl("https://cloud.example.org/x"), {}, &multipart));
        QCOMPARE(setup.qnam->requests().last().operation, QNetworkAccessManager::CustomOperation);
    }

    void credentialsOnlyForTheAccountsOrigin_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("withCredentials");
        QTest::newRow("same") << "https://cloud.example.org/remote.php/dav" << true;
        // 443 is the default port of https, so spelling it out does not make this another origin.
        // Scheme, host and port all have to match, and each of the three rows below breaks one of
        // them.
        QTest::newRow("explicit port") << "https://cloud.example.org:443/x" << true;
        QTest::newRow("other host") << "https://evil.example.org/x" << false;
        QTest::newRow("other port") << "https://cloud.example.org:8443/x" << false;
        QTest::newRow("other scheme") << "http://cloud.example.org/x" << false;
    }
    void credentialsOnlyForTheAccountsOrigin()
    {
        QFETCH(QString, target);
        QFETCH(bool, withCredentials);
        auto setup = fakeAccount();
        QNetworkRequest request;
        // A token set by the caller must not reach a foreign origin either. It is not enough for
        // the account to hold back its own credentials; this header has to be removed as well.
        request.setRawHeader("Authorization", "Bearer caller-token");
        std::unique_ptr<QNetworkReply> reply(setup.account->sendRawRequest("GET", QUrl(target), request, QByteArray()));
        const auto sent = setup.qnam->requests().first().request;
        // The attribute says that credentials are not to be added, hence the negation. For the
        // "other port" row it is true and the header is gone.
        QCOMPARE(!sent.attribute(AbstractCredentials::DontAddCredentialsAttribute).toBool(), withCredentials);
        QCOMPARE(sent.hasRawHeader("Authorization"), withCredentials);
    }

    void sslConfiguration()
    {
        auto setup = fakeAccount();
        auto config = setup.account->getOrCreateSslConfig();
        // The options are worded negatively: false means that tickets, sharing and persistence of
        // TLS sessions are on. Qt switches persistence off by default, so the account has to clear
        // that option itself.
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionTickets));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionSharing));
        QVERIFY(!config.testSslOption(QSsl::SslOptionDisableSessionPersistence));

        auto own = QSslConfiguration::defaultConfiguration();
        // Qt's default depth is 0. The value 3 only marks this configuration so that it can be
        // recognised on the request that is sent.
        own.setPeerVerifyDepth(3);
        setup.account->setSslConfiguration(own);
        std::unique_ptr<QNetworkReply> reply(setup.account->sendRawRequest("GET", QUrl("https://cloud.example.org/x"), {}, QByteArray()));
        QCOMPARE(setup.qnam->requests().first().request.sslConfiguration().peerVerifyDepth(), 3);
    }

    void newCredentialsKeepCookiesAndProxy()
    {
        auto account = Account::create();
        account->setUrl(QUrl("https://cloud.example.org"));
        account->setCredentials(new DummyCredentials);
        const auto firstManager = account->networkAccessManager();
        QCOMPARE(firstManager->proxy().type(), QNetworkProxy::DefaultProxy);
        // Kept as a plain pointer so that the checks below can compare identity: the same jar has
        // to move from manager to manager, not a copy of its cookies.
        const auto jar = qobject_cast<CookieJar *>(firstManager->cookieJar());
        QVERIFY(jar);
        QNetworkCookie cookie("sid", "1");
        cookie.setDomain(QStringLiteral("cloud.example.org"));
        jar->setAllCookies({ cookie });
        account->setProxySettings(QNetworkProxy::HttpProxy, QStringLiteral("proxy.example.org"), 3128, true,
            QStringLiteral("puser"), QStringLiteral("ppass"));
        // The settings apply to the manager already in use, not only to managers created later.
        QCOMPARE(firstManager->proxy().hostName(), QStringLiteral("proxy.example.org"));

        // Turns null when the old manager is deleted. That need not happen inside setCredentials,
        // so the check further down runs the event loop until it does.
        QPointer<QNetworkAccessManager> oldManager = firstManager;
        account->setCredentials(new Test::TestCredentials(QStringLiteral("u")));
        QCOMPARE(account->credentials()->authType(), QStringLiteral("test"));
        // A manager is the parent of its cookie jar and deletes it along with itself, so the jar
        // has to be handed over before the old manager goes.
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);
        QCOMPARE(account->networkAccessManager()->proxy().type(), QNetworkProxy::HttpProxy);
        QCOMPARE(account->networkAccessManager()->proxy().port(), 3128);
        QCOMPARE(account->networkAccessManager()->proxy().user(), QStringLiteral("puser"));
        QTRY_VERIFY(!oldManager);
        // Says something only after the old manager is gone: the jar and its cookie have outlived
        // it.
        QCOMPARE(jar->allCookies().size(), 1);

        // Holding the old manager keeps its memory in use. Without that, the new one could be
        // created at the same address and the comparison below would fail for no good reason.
        const auto held = account->sharedNetworkAccessManager();
        account->resetNetworkAccessManager();
        QVERIFY(account->networkAccessManager() != held.data());
        QCOMPARE(account->networkAccessManager()->cookieJar(), jar);

        account->clearCookieJar();
        QVERIFY(jar->allCookies().isEmpty());

        QNetworkAccessManager guest;
        // QNetworkAccessManager::setCookieJar makes the manager the jar's parent. The guest lives
        // on the stack and would take the jar with it at the end of this function, so the parent
        // must still be the account's manager after lending.
        account->lendCookieJarTo(&guest);
        QCOMPARE(guest.cookieJar(), jar);
        QCOMPARE(jar->parent(), account->networkAccessManager());

        // The account id is part of the file name, so accounts do not share a cookie file: id 7
        // gives cookies7.db.
        QVERIFY(account->cookieJarPath().endsWith(QStringLiteral("/cookies") + account->id() + QStringLiteral(".db")));
        QVERIFY(account->cookieJarPath().startsWith(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)));
    }

    void withoutCredentials()
    {
        auto account = Account::create();
        // Without credentials there is no access manager. These calls must do nothing in that case
        // instead of using a null pointer.
        account->resetNetworkAccessManager();
        account->clearQNAMCache();
        account->clearCookieJar();
        account->setProxyHostName(QStringLiteral("p"));
        QVERIFY(!account->networkAccessManager());
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
        // There are no credentials to keep the setting with, so it is dropped, and reading it back
        // still gives an invalid value.
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("x"));
        QVERIFY(!account->credentialSetting(QStringLiteral("user")).isValid());
    }

    void credentialSettings()
    {
        auto setup = fakeAccount();
        auto &account = setup.account;
        account->setCredentialSetting(QStringLiteral("user"), QStringLiteral("prefixed"));
        QCOMPARE(account->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("prefixed"));
        QVERIFY(account->credentialSetting(QStringLiteral("other")).isNull());
    }

    void transferLimits()
    {
        auto account = Account::create();
        using S = Account::AccountNetworkTransferLimitSetting;
        QSignalSpy download(account.data(), &Account::downloadLimitSettingChanged);
        account->setDownloadLimitSetting(S::ManualLimit);
        QCOMPARE(account->downloadLimitSetting(), S::ManualLimit);
        // AutoLimit is not kept but stored as NoLimit. Coming from ManualLimit this is a change,
        // so the second signal is due.
        account->setDownloadLimitSetting(S::AutoLimit);
        QCOMPARE(account->downloadLimitSetting(), S::NoLimit);
        QCOMPARE(download.count(), 2);
        // -2 while NoLimit is stored still logs and emits.
        account->setDownloadLimitSetting(S::LegacyGlobalLimit);
        QCOMPARE(download.count(), 3);
        // NoLimit is what is stored by now, so setting it directly is no change and the count
        // stays at 3.
        account->setDownloadLimitSetting(S::NoLimit);
        QCOMPARE(download.count(), 3);

        QSignalSpy upload(account.data(), &Account::uploadLimitSettingChanged);
        account->setUploadLimitSetting(S::LegacyGlobalLimit);
        // The upload side converts the legacy value in the same way and also emits for it.
        QCOMPARE(account->uploadLimitSetting(), S::NoLimit);
        QCOMPARE(upload.count(), 1);

        QSignalSpy limit(account.data(), &Account::uploadLimitChanged);
        account->setUploadLimit(100);
        account->setUploadLimit(100);
        QCOMPARE(limit.count(), 1);
    }

    void userIdIsFetchedAfterCredentials()
    {
        Test::TestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const auto user = server.user();
        auto account = Account::create();
        account->setUrl(server.url());
        auto creds = new Test::TestCredentials(user.name, user.password);
        account->setCredentials(creds);
        QCOMPARE(account->davUser(), user.name); // from the credentials while unset
        QSignalSpy fetched(account.data(), &Account::credentialsFetched);
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        // No user id is stored yet, so the account first asks the server for it.
        // credentialsFetched must therefore not have been emitted when this call returns.
        creds->fetchFromKeychain();
        QCOMPARE(fetched.count(), 0);
        QVERIFY(fetched.wait(10000));
        // Only the part before the first @ is the user id; alice@localhost:8080 gives alice.
        QCOMPARE(account->userIdAtHostWithPort().section(QLatin1Char('@'), 0, 0), user.name);
        QCOMPARE(saved.count(), 1);

        // Known user id: reported at once.
        creds->fetchFromKeychain();
        QCOMPARE(fetched.count(), 2);

        // A simple request through the account.
        const auto job = account->sendRequest("GET", server.url().resolved(QUrl("status.php")));
        // Connecting after the request was sent is early enough, since the answer is only handled
        // once the event loop runs.
        QSignalSpy finished(job, &SimpleNetworkJob::finishedSignal);
        QVERIFY(finished.wait(10000));
        QCOMPARE(finished.at(0).at(0).value<QNetworkReply *>()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    }

    void userIdLookupFailureStillReportsCredentials()
    {
        auto setup = fakeAccount();
        // Must be in place before fetchFromKeychain, which sets off the lookup. Every request is
        // then answered with status 500.
        setup.qnam->setHandler([](const FakeAccessManager::Request &) { return FakeResponse(500); });
        QSignalSpy fetched(setup.account.data(), &Account::credentialsFetched);
        QTest::ignoreMessage(QtWarningMsg, "Could not fetch user id. Login will probably not work.");
        setup.account->credentials()->fetchFromKeychain();
        // The signal has to come in spite of the failed lookup; whoever waits for the credentials
        // would otherwise wait forever.
        QVERIFY(fetched.wait(5000));
        QVERIFY(setup.qnam->requests().first().request.url().toString().endsWith(
            QStringLiteral("/ocs/v1.php/cloud/user?format=json")));
        QCOMPARE(setup.qnam->requests().first().request.rawHeader("OCS-APIREQUEST"), QByteArray("true"));
    }
};

QUILLMOOR_TEST_MAIN(TestAccount)
#include "tst_account.moc"
