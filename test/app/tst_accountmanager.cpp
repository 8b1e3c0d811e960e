// The account manager with its stored form: ids, look-ups, removal, the
// settings groups of real older files, the proxy password and the app
// password in a real keychain, and the legacy import.

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "appfixture.h"
#include "configfile.h"
#include "guitestmain.h"
#include "keychainsession.h"
#include "theme.h"

#include <QSignalSpy>
#include <QTest>

#include <qt6keychain/keychain.h>

using namespace VRN;

namespace {

// Builds an account that the manager does not know yet. Without an id the number is left to
// addAccount(); a given id is only a wish, set through the Qt property system.
AccountPtr newAccount(const QString &url, const QString &user, const QString &id = QString())
{
    auto account = AccountManager::createAccount();
    account->setUrl(QUrl(url));
    account->setDavUser(user);
    if (!id.isEmpty()) {
        account->setProperty("id", id);
    }
    return account;
}

// A keychain entry's text, or the error when there is none.
QString readKeychain(const QString &key, QKeychain::Error *error = nullptr)
{
    // The job lives on the stack, so automatic deletion is switched off: the job must not delete
    // itself after finishing. Without the insecure fallback a keychain that cannot be reached
    // shows up as an error instead of a plain-text store being used.
    QKeychain::ReadPasswordJob job(Theme::instance()->appName());
    job.setInsecureFallback(false);
    job.setAutoDelete(false);
    job.setKey(key);
    // The spy is attached before start(), so the finished signal cannot be missed.
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    done.wait(10000);
    if (error) {
        *error = job.error();
    }
    // Bytes come first and are read as UTF-8, text is the fallback. A missing entry therefore
    // gives an empty string, and only the error tells it from an empty secret.
    return job.binaryData().isEmpty() ? job.textData() : QString::fromUtf8(job.binaryData());
}

// Stores an entry and blocks until it is written. True means that the job finished within ten
// seconds and reported no error, so a following restore() can count on the entry.
bool writeKeychain(const QString &key, const QString &text)
{
    QKeychain::WritePasswordJob job(Theme::instance()->appName());
    job.setInsecureFallback(false);
    job.setAutoDelete(false);
    job.setKey(key);
    job.setTextData(text);
    QSignalSpy done(&job, &QKeychain::Job::finished);
    job.start();
    return done.wait(10000) && job.error() == QKeychain::NoError;
}

}

// The cases share one process-wide manager, one settings folder and one keychain session. What a
// case leaves in the manager or in the settings file is cleared by init() before the next one;
// keychain entries stay, so each case uses users and hosts of its own there.
class TestAccountManager : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    // Created only in initTestCase(), after the keychain has started, because its constructor
    // already points ConfigFile at the temporary folder.
    std::unique_ptr<VRN::Test::SettingsFolder> _settings;

private slots:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all test functions, so no case runs without a working
        // keychain.
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        _settings = std::make_unique<VRN::Test::SettingsFolder>();
        // The accounts here name servers that must not be contacted.
        AccountState::setAutomaticChecksEnabled(false);
    }

    // Qt Test calls this before each test function and again before each data row, so every row
    // also starts with an empty manager.
    void init()
    {
        _settings->clear();
        // clear() removes only the program's own settings file. A legacy file left by
        // testLegacyImport() would otherwise be found by the restore(true) of a later case.
        QFile::remove(_settings->path() + QStringLiteral("/harrowfield.cfg"));
    }
    void cleanupTestCase() { _settings->clear(); }

    void testAccountIds()
    {
        auto manager = AccountManager::instance();
        QSignalSpy added(manager, &AccountManager::accountAdded);
        // Announces the list as a whole, not single accounts: it is expected once, with the first
        // account added, and must stay at one while the second and third arrive.
        QSignalSpy initialized(manager, &AccountManager::accountListInitialized);

        auto first = manager->addAccount(newAccount(QStringLiteral("https://a.invalid"), QStringLiteral("u")));
        QCOMPARE(first->account()->id(), QStringLiteral("0"));
        QCOMPARE(added.count(), 1);
        QCOMPARE(initialized.count(), 1);

        // A free id is kept, a taken one replaced by the next free number.
        auto second = manager->addAccount(newAccount(QStringLiteral("https://b.invalid"), QStringLiteral("u"), QStringLiteral("2")));
        QCOMPARE(second->account()->id(), QStringLiteral("2"));
        // Ids 0 and 2 are in use and 2 is asked for again. The account gets 1, the lowest gap, and
        // not 3, the number after the highest.
        auto third = manager->addAccount(newAccount(QStringLiteral("https://c.invalid"), QStringLiteral("u"), QStringLiteral("2")));
        QCOMPARE(third->account()->id(), QStringLiteral("1"));
        QCOMPARE(added.count(), 3);
        QCOMPARE(initialized.count(), 1);
        QCOMPARE(manager->accounts().size(), 3);
    }

    void testBlockedIdsAndTooNewAccounts()
    {
        // Four groups, one per outcome: 0 is complete, 1 carries version 14 where 13 is the newest
        // one understood, 2 has no URL, and 3 is complete again to show that loading goes on after
        // the bad ones.
        _settings->write("[Accounts]\nversion=13\n"
                         "0\\version=13\n0\\url=https://zero.invalid\n0\\dav_user=zero\n0\\authType=webflow\n0\\webflow_user=zero\n"
                         "1\\version=14\n1\\url=https://one.invalid\n1\\authType=webflow\n"
                         "2\\dav_user=nourl\n"
                         "3\\version=13\n3\\url=https://three.invalid\n3\\dav_user=three\n3\\authType=webflow\n");
        auto manager = AccountManager::instance();
        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccessWithSkipped);
        QStringList ids;
        for (const auto &state : manager->accounts()) {
            ids << state->account()->id();
        }
        // The group without a URL is passed over, the following one still loads.
        QCOMPARE(ids, QStringList({ QStringLiteral("0"), QStringLiteral("3") }));
        // "1" stays reserved for the newer program; "2" is free.
        auto added = manager->addAccount(newAccount(QStringLiteral("https://new.invalid"), QStringLiteral("n")));
        QCOMPARE(added->account()->id(), QStringLiteral("2"));
        // Adding an account must leave the skipped group in the file as it was, so that the newer
        // program still finds its account there.
        QCOMPARE(_settings->value(QStringLiteral("Accounts/1/version")).toInt(), 14);
    }

    void testAccountsStructureTooNew()
    {
        // Here the version of the whole [Accounts] section is too new. Group 0 has version 13 and
        // would load on its own, yet nothing may be read from a structure that is not understood.
        _settings->write("[Accounts]\nversion=14\n0\\version=13\n0\\url=https://zero.invalid\n");
        auto manager = AccountManager::instance();
        QSignalSpy initialized(manager, &AccountManager::accountListInitialized);
        QCOMPARE(manager->restore(true), AccountManager::AccountsRestoreSuccessWithSkipped);
        QVERIFY(manager->accounts().isEmpty());
        // The signal comes even though the list stays empty, so whoever waits for the end of
        // loading is not left waiting.
        QCOMPARE(initialized.count(), 1);
    }

    void testNoAccounts()
    {
        // init() has removed the settings file, so there is nothing to restore. With
        // restore(false) the empty list still counts as initialised, unlike in
        // testNoLegacyConfiguration().
        auto manager = AccountManager::instance();
        QSignalSpy initialized(manager, &AccountManager::accountListInitialized);
        QCOMPARE(manager->restore(false), AccountManager::AccountsNotFound);
        QCOMPARE(initialized.count(), 1);
    }

    void testAccountFromUserId_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<bool>("found");
        QTest::newRow("no port given") << "https://cloud.example:8443" << "alice@cloud.example" << true;
        QTest::newRow("same port") << "https://cloud.example:8443" << "alice@cloud.example:8443" << true;
        QTest::newRow("other port") << "https://cloud.example:8443" << "alice@cloud.example:9443" << false;
        // Port 443 stands on both sides and still gives no match, while 8443 on both sides does: a
        // written default port is treated differently from any other.
        QTest::newRow("default port written") << "https://cloud.example:443" << "alice@cloud.example:443" << false;
        QTest::newRow("other user") << "https://cloud.example" << "bob@cloud.example" << false;
        // The user id carries the ASCII (Punycode) form of the same host name, so the comparison
        // must not depend on which of the two spellings is used.
        QTest::newRow("ACE host") << "https://bücher.example" << "alice@xn--bcher-kva.example" << true;
    }

    void testAccountFromUserId()
    {
        QFETCH(QString, url);
        QFETCH(QString, userId);
        QFETCH(bool, found);
        auto manager = AccountManager::instance();
        auto state = manager->addAccount(newAccount(url, QStringLiteral("alice")));
        // The account added above is the only one in the manager, so a row that expects false
        // cannot be met by an account of another row.
        QCOMPARE(manager->accountFromUserId(userId).data() == state, found);
    }

    // A file as an older version wrote it: the "http" type of an account
    // that is no share link becomes "webflow", the deprecated automatic
    // bandwidth limit becomes "no limit", and the former global settings go.
    void testOlderSettingsAreMigrated()
    {
        // Group 0 is an ordinary login, group 1 a share link and group 2 has only a key of a login
        // type that is no longer known. In group 0 the upload limit -2 refers to the global
        // [BWLimit] section and the download limit -1 is the automatic one.
        _settings->write("[General]\nclientVersion=33.0.0\n"
                         "[BWLimit]\nuseUploadLimit=1\nuploadLimit=77\nuseDownloadLimit=0\ndownloadLimit=5\n"
                         "[Proxy]\ntype=2\nhost=proxy.invalid\n"
                         "[Accounts]\nversion=12\n"
                         "0\\version=12\n0\\url=https://cloud.invalid\n0\\dav_user=alice\n0\\authType=http\n0\\http_user=alice\n"
                         "0\\user=alice\n0\\networkUploadLimitSetting=-2\n0\\networkDownloadLimitSetting=-1\n"
                         "1\\version=12\n1\\url=https://cloud.invalid/s/SHARETOKEN\n1\\authType=webflow\n1\\webflow_user=SHARETOKEN\n"
                         "2\\version=12\n2\\url=https://shib.invalid\n2\\shibboleth_shib_user=carol\n");
        auto manager = AccountManager::instance();
        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccess);
        const auto accounts = manager->accounts();
        QCOMPARE(accounts.size(), 3);

        const auto alice = accounts.at(0)->account();
        QCOMPARE(alice->credentials()->authType(), QStringLiteral("webflow"));
        QCOMPARE(alice->credentialSetting(QStringLiteral("user")).toString(), QStringLiteral("alice"));
        // The setting -2 is resolved while loading: the global upload limit is switched on with
        // 77, so the account ends with a manual limit of 77.
        QCOMPARE(alice->uploadLimitSetting(), Account::AccountNetworkTransferLimitSetting::ManualLimit);
        QCOMPARE(alice->uploadLimit(), 77u);
        QCOMPARE(alice->downloadLimitSetting(), Account::AccountNetworkTransferLimitSetting::NoLimit);
        // Read before save() is called: restore() itself has already replaced the -1 in the file.
        QCOMPARE(_settings->value(QStringLiteral("Accounts/0/networkDownloadLimitSetting")).toInt(), 0);

        const auto share = accounts.at(1)->account();
        QVERIFY(share->isPublicShareLink());
        // The reverse of group 0: a share link stored as "webflow" becomes "http", and its token
        // moves from webflow_user to http_user.
        QCOMPARE(share->credentials()->authType(), QStringLiteral("http"));
        QCOMPARE(share->credentialSettings().value(QStringLiteral("http_user")).toString(), QStringLiteral("SHARETOKEN"));

        // An unknown type gets the dummy credentials.
        QCOMPARE(accounts.at(2)->account()->credentials()->authType(), QStringLiteral("dummy"));

        // An invalid value means that the key is absent. The global sections must go only after
        // the accounts have taken over their limits, as the 77 above shows.
        QVERIFY(!_settings->value(QStringLiteral("BWLimit/uploadLimit")).isValid());
        QVERIFY(!_settings->value(QStringLiteral("Proxy/type")).isValid());

        // Writes the migrated accounts back: the section and its groups go from version 12 to 13,
        // the login of group 0 is stored under the new type's key, and the share link keeps its
        // whole path with the token.
        manager->save(false);
        QCOMPARE(_settings->value(QStringLiteral("Accounts/version")).toInt(), 13);
        QCOMPARE(_settings->value(QStringLiteral("Accounts/0/version")).toInt(), 13);
        QCOMPARE(_settings->value(QStringLiteral("Accounts/0/authType")).toString(), QStringLiteral("webflow"));
        QCOMPARE(_settings->value(QStringLiteral("Accounts/0/webflow_user")).toString(), QStringLiteral("alice"));
        QCOMPARE(_settings->value(QStringLiteral("Accounts/1/url")).toString(), QStringLiteral("https://cloud.invalid/s/SHARETOKEN"));
    }

    void testSaveWithoutCredentials()
    {
        auto manager = AccountManager::instance();
        // newAccount() sets no credentials, so the keys that describe them must be missing from
        // the file, not written as empty values; isValid() tells the two apart.
        manager->addAccount(newAccount(QStringLiteral("https://plain.invalid"), QStringLiteral("p")));
        manager->save(false);
        QVERIFY(_settings->value(QStringLiteral("Accounts/0/url")).isValid());
        QVERIFY(!_settings->value(QStringLiteral("Accounts/0/authType")).isValid());
        QVERIFY(!_settings->value(QStringLiteral("Accounts/0/user")).isValid());
        QVERIFY(!_settings->value(QStringLiteral("Accounts/0/skipE2eeMetadataChecksumValidation")).isValid());
    }

    // The app password and the proxy password live in the keychain: a
    // restore reads both, deleting the account removes both.
    void testCredentialsAndProxyPasswordFromKeychain()
    {
        // The server address and the proxy are not meant to answer: the case needs only the
        // keychain. Proxy type 3 is QNetworkProxy::HttpProxy.
        _settings->write("[Accounts]\nversion=13\n"
                         "0\\version=13\n0\\url=http://127.0.0.1:1\n0\\dav_user=dora\n0\\authType=webflow\n0\\webflow_user=dora\n"
                         "0\\networkProxyType=3\n0\\networkProxyHostName=proxy.invalid\n0\\networkProxyPort=3128\n");
        // The key is made of URL, user, account id and application name. Each must equal what
        // group 0 holds, or the restored account looks for a different entry.
        const auto passwordKey = AbstractCredentials::keychainKey(QStringLiteral("http://127.0.0.1:1"),
            QStringLiteral("dora"), QStringLiteral("0"), Theme::instance()->appName());
        QVERIFY(writeKeychain(passwordKey, QStringLiteral("dora-app-password")));
        QVERIFY(writeKeychain(QStringLiteral("dora@127.0.0.1:1_proxy_password"), QStringLiteral("proxy-secret")));

        auto manager = AccountManager::instance();
        QCOMPARE(manager->restore(false), AccountManager::AccountsRestoreSuccess);
        const auto state = manager->accounts().constFirst();
        const auto account = state->account();
        // The keychain answers asynchronously, so the password appears some time after restore()
        // has returned and has to be polled for.
        QTRY_COMPARE_WITH_TIMEOUT(account->proxyPassword(), QStringLiteral("proxy-secret"), 10000);
        QCOMPARE(account->proxyType(), QNetworkProxy::HttpProxy);
        // The first check reads the credentials before it contacts the server.
        state->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(account->credentials()->ready(), 10000);
        QCOMPARE(account->credentials()->password(), QStringLiteral("dora-app-password"));

        // Removing keeps the secrets, deleting takes them.
        manager->deleteAccount(state.data());
        QKeychain::Error error = QKeychain::NoError;
        // The comma expression reads the entry afresh at every poll and then tests the error.
        // EntryNotFound is required because an empty text could also come from a keychain failure.
        QTRY_VERIFY_WITH_TIMEOUT((readKeychain(QStringLiteral("dora@127.0.0.1:1_proxy_password"), &error), error == QKeychain::EntryNotFound), 10000);
        QTRY_VERIFY_WITH_TIMEOUT((readKeychain(passwordKey, &error), error == QKeychain::EntryNotFound), 10000);
        QVERIFY(!_settings->value(QStringLiteral("Accounts/0/url")).isValid());
    }

    void testRemoveKeepsProxyPassword()
    {
        auto manager = AccountManager::instance();
        auto account = newAccount(QStringLiteral("https://keep.invalid"), QStringLiteral("kim"));
        account->setProxyPassword(QStringLiteral("kept"));
        auto state = manager->addAccount(account);
        manager->save(false);
        QTRY_COMPARE_WITH_TIMEOUT(readKeychain(QStringLiteral("kim@keep.invalid_proxy_password")), QStringLiteral("kept"), 10000);
        QSignalSpy removedConnection(manager, &AccountManager::accountSyncConnectionRemoved);
        QSignalSpy removed(manager, &AccountManager::accountRemoved);
        // Unlike deleteAccount(), this takes the account out of the manager but leaves its proxy
        // password in the keychain.
        manager->removeAccountState(state);
        QCOMPARE(removedConnection.count(), 1);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(readKeychain(QStringLiteral("kim@keep.invalid_proxy_password")), QStringLiteral("kept"));
        // A second removal of the same state changes nothing.
        manager->removeAccountState(state);
        QCOMPARE(removed.count(), 1);
    }

    void testShutdown()
    {
        auto manager = AccountManager::instance();
        for (const auto url : { "https://a.invalid", "https://b.invalid", "https://c.invalid" }) {
            manager->addAccount(newAccount(QString::fromLatin1(url), QStringLiteral("u")));
        }
        manager->save(false);
        // Taken after save(), so the comparison at the end covers a file that really holds three
        // accounts.
        const auto before = VRN::Test::readFile(_settings->configFile());
        QList<QByteArray> order;
        connect(manager, &AccountManager::accountRemoved, this, [&order] { order << "removed"; });
        connect(manager, &AccountManager::removeAccountFolders, this, [&order] { order << "folders"; });
        manager->shutdown();
        // The lambdas refer to the local list, and the manager outlives this function. Left
        // connected, they would write to a dead list when a later clear() shuts down accounts.
        disconnect(manager, nullptr, this, nullptr);
        // Each account is finished before the next one begins: three pairs, not three removals
        // followed by three folder signals.
        QCOMPARE(order, QList<QByteArray>({ "removed", "folders", "removed", "folders", "removed", "folders" }));
        QVERIFY(manager->accounts().isEmpty());
        // Shutdown empties only the memory. The file must stay the same byte for byte, or the
        // accounts would be gone at the next start.
        QCOMPARE(VRN::Test::readFile(_settings->configFile()), before);
    }

    void testSubscriptionAndEnterpriseChannel()
    {
        auto manager = AccountManager::instance();
        auto account = newAccount(QStringLiteral("https://sub.invalid"), QStringLiteral("s"));
        // Both values are set before the account is added, so addAccount() has to carry them over
        // to the configuration. Once the only account with them is removed, both must fall back.
        account->setServerHasValidSubscription(true);
        account->setEnterpriseUpdateChannel(UpdateChannel::fromString(QStringLiteral("enterprise")));
        auto state = manager->addAccount(account);
        QVERIFY(ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        manager->removeAccountState(state);
        QVERIFY(!ConfigFile().serverHasValidSubscription());
        QCOMPARE(ConfigFile().desktopEnterpriseChannel(), UpdateChannel::Invalid.toString());
    }

    // Last: the import raises the process's migration phase for good.
    // A first start finds the older client's file beside its own settings:
    // its accounts get fresh ids in order, its general settings are copied.
    void testLegacyImport()
    {
        // The old ids 3 and 7 have a gap and do not start at 0, so the expected 0 and 1 can only
        // come from new numbering. The program's own file was removed by init(), which lets
        // restore(true) turn to this one.
        VRN::Test::writeFile(_settings->path() + QStringLiteral("/harrowfield.cfg"),
            "[General]\nclientVersion=3.4.0\nmonoIcons=true\npromptDeleteAllFiles=false\nmoveToTrash=true\n"
            "[Accounts]\nversion=5\n"
            "3\\url=https://legacy.invalid\n3\\dav_user=lee\n3\\authType=webflow\n3\\webflow_user=lee\n3\\displayName=Lee\n"
            "7\\url=https://legacy.invalid\n7\\dav_user=max\n7\\authType=webflow\n7\\webflow_user=max\n");
        auto manager = AccountManager::instance();
        QCOMPARE(manager->restore(true), AccountManager::AccountsRestoreSuccessFromLegacyVersion);
        const auto accounts = manager->accounts();
        QCOMPARE(accounts.size(), 2);
        QCOMPARE(accounts.at(0)->account()->id(), QStringLiteral("0"));
        QCOMPARE(accounts.at(0)->account()->davUser(), QStringLiteral("lee"));
        // No id stays reserved from a file read before.
        QCOMPARE(accounts.at(1)->account()->id(), QStringLiteral("1"));
        ConfigFile cfg;
        QVERIFY(cfg.monoIcons());
        QVERIFY(!cfg.promptDeleteFiles());
        QVERIFY(cfg.moveToTrash());
        QCOMPARE(cfg.clientPreviousVersionString(), QStringLiteral("3.4.0"));
        QVERIFY(cfg.migrationPhase() >= ConfigFile::MigrationPhaseAccounts);
        // Only the folder's last path component is compared, so the way the rest of the path is
        // written does not matter.
        QVERIFY(ConfigFile::discoveredLegacyConfigPath().endsWith(QDir(_settings->path()).dirName()));
    }

    void testNoLegacyConfiguration()
    {
        auto manager = AccountManager::instance();
        QSignalSpy initialized(manager, &AccountManager::accountListInitialized);
        QCOMPARE(manager->restore(true), AccountManager::AccountsNotFound);
        // With restore(true) and no legacy file either, the result is AccountsNotFound and the
        // list is not announced as initialised.
        QCOMPARE(initialized.count(), 0);
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestAccountManager)
#include "tst_accountmanager.moc"
