// The stored form of the accounts: group "Accounts" of the settings file,
// one subgroup per account, and the proxy password in the keychain.

#include "accountmanager.h"

#include "account.h"
#include "clientproxy.h"
#include "configfile.h"
#include "cookiejar.h"
#include "creds/credentialsfactory.h"
#include "theme.h"
#include "updatechannel.h"
#include "guiconstants.h"

#include <QColor>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>

#include <qt6keychain/keychain.h>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcAccountManager)

namespace {
    // The key names of an account's group. They are shared by loading and saving, and a changed
    // name would make values already stored under the old one invisible.
    const QString urlC = QStringLiteral("url");
    const QString davUserC = QStringLiteral("dav_user");
    const QString displayNameC = QStringLiteral("displayName");
    const QString serverVersionC = QStringLiteral("serverVersion");
    const QString serverColorC = QStringLiteral("serverColor");
    const QString serverTextColorC = QStringLiteral("serverTextColor");
    const QString serverHasValidSubscriptionC = QStringLiteral("serverHasValidSubscription");
    const QString desktopEnterpriseChannelC = QStringLiteral("desktopEnterpriseChannel");
    const QString encryptionCertificateSha256FingerprintC = QStringLiteral("encryptionCertificateSha256Fingerprint");
    const QString skipE2eeMetadataChecksumValidationC = QStringLiteral("skipE2eeMetadataChecksumValidation");
    const QString networkProxyTypeC = QStringLiteral("networkProxyType");
    const QString networkProxyHostNameC = QStringLiteral("networkProxyHostName");
    const QString networkProxyPortC = QStringLiteral("networkProxyPort");
    const QString networkProxyNeedsAuthC = QStringLiteral("networkProxyNeedsAuth");
    const QString networkProxyUserC = QStringLiteral("networkProxyUser");
    const QString networkUploadLimitSettingC = QStringLiteral("networkUploadLimitSetting");
    const QString networkDownloadLimitSettingC = QStringLiteral("networkDownloadLimitSetting");
    const QString networkUploadLimitC = QStringLiteral("networkUploadLimit");
    const QString networkDownloadLimitC = QStringLiteral("networkDownloadLimit");
    const QString authTypeC = QStringLiteral("authType");
    const QString userC = QStringLiteral("user");
    // The user keys of the individual login types. Their part before the first underscore is what
    // loadAccountHelper matches against the login type; if that type is missing, the presence of
    // one of these keys reveals it.
    const QString httpUserC = QStringLiteral("http_user");
    const QString webflowUserC = QStringLiteral("webflow_user");
    const QString shibbolethUserC = QStringLiteral("shibboleth_shib_user");
    const QString caCertsKeyC = QStringLiteral("CaCertificates");
    const QString generalC = QStringLiteral("General");
    const QString httpAuthTypeC = QStringLiteral("http");
    const QString webflowAuthTypeC = QStringLiteral("webflow");

    // The one place that builds the keychain key, so that the jobs for reading, writing and
    // deleting address the same entry.
    QString proxyPasswordKey(const AccountPtr &account)
    {
        return account->userIdAtHostWithPort() + QStringLiteral("_proxy_password");
    }

    using LimitSetting = Account::AccountNetworkTransferLimitSetting;

    // Reads one limit setting, with NoLimit for a missing key, and turns the deprecated AutoLimit
    // into NoLimit.
    LimitSetting readLimitSetting(QSettings &settings, const QString &key, const char *autoMessage)
    {
        auto setting = static_cast<LimitSetting>(settings.value(key, int(LimitSetting::NoLimit)).toInt());
        if (setting == LimitSetting::AutoLimit) {
            qCInfo(lcAccountManager) << autoMessage;
            // The replacement is written back at once because migrateNetworkSettings reads the
            // same key again later; with the old value still stored it would put AutoLimit back on
            // the account.
            settings.setValue(key, 0);
            setting = LimitSetting::NoLimit;
        }
        return setting;
    }
}

// Collects the settings groups written by a newer program, without changing anything. deleteKeys
// receives the whole accounts group if its structure is too new, ignoreKeys the groups of single
// accounts that are too new. The entries are full group paths such as "Accounts/0", so callers
// must compare them with group() and not with the bare id.
void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    // A missing version reads as 0 and therefore counts as supported.
    const int accountsVersion = settings->value(settingsVersionKey).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    // With a structure of version 14 against a maximum of 13, the layout below is unknown, so the
    // single accounts are not looked at.
    if (accountsVersion > maxAccountsVersion) {
        deleteKeys->append(settings->group());
        return;
    }
    const auto ids = settings->childGroups();
    for (const auto &id : ids) {
        settings->beginGroup(id);
        // An account without a version counts as version 1. The limit itself is still accepted: 13
        // is loaded, 14 is ignored.
        const int accountVersion = settings->value(settingsVersionKey, 1).toInt();
        if (accountVersion > maxAccountVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << id << "because of version" << accountVersion;
        }
        settings->endGroup();
    }
}

// Reads the stored accounts into the list, or tries the legacy import if nothing has ever been
// stored. An account that is too new is left in the file and skipped, and the result then says so
// even if others were loaded.
AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    QStringList skipSettingsKeys;
    // Both kinds of key go into one list, because a group is skipped here for either reason.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    // Write access is required too, since loading an account can already write to the file, as
    // readLimitSetting does.
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        return AccountsRestoreFailure;
    }
    // The ids kept free for a newer program are those of the file read now.
    _blockedAccountIds.clear();
    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        emit accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const auto ids = settings->childGroups();
    // The version key tells a first start from an emptied list. save() writes it even without
    // accounts, so after that an empty list no longer leads to the legacy import.
    if (ids.isEmpty() && !settings->contains(settingsVersionKey) && alsoRestoreLegacySettings) {
        // Closes this settings object before the import opens its own.
        settings.reset();
        if (restoreFromLegacySettings()) {
            emit accountListInitialized();
            return AccountsRestoreSuccessFromLegacyVersion;
        }
        return AccountsNotFound;
    }
    if (ids.isEmpty()) {
        emit accountListInitialized();
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    _restoring = true;
    for (const auto &id : ids) {
        settings->beginGroup(id);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << id << "is too new, ignoring";
            // Keeps the id out of use: if group "0" has version 14, it is blocked, and the next
            // new account gets "1" or the next free number after it.
            _blockedAccountIds.insert(id);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (auto account = loadAccountHelper(*settings)) {
            // The id has to equal the group name, because saving opens the group by the account's
            // id. Another id would store the account a second time beside the old group.
            account->setProperty("id", id);
            auto accountState = new AccountState(account);
            // The cookies are loaded before appendAccountState, which starts the sign-in. The cast
            // gives null for a jar of another class, and such a jar is left as it is.
            if (auto jar = qobject_cast<CookieJar *>(account->networkAccessManager() ? account->networkAccessManager()->cookieJar() : nullptr)) {
                jar->restore(account->cookieJarPath());
            }
            appendAccountState(accountState);
            // Needs the account's group to be still open, because it reads its keys relative to
            // it.
            migrateNetworkSettings(account, *settings);
        }
        settings->endGroup();
    }
    _restoring = false;
    // Done once for the complete list, since appendAccountState leaves both refreshes out while
    // _restoring is set.
    refreshValidSubscriptionSetting();
    refreshEnterpriseChannelSetting();
    emit accountListInitialized();

    // The old global network values may go now that migrateNetworkSettings has run for the loaded
    // accounts; earlier, an account still following them would have found them gone.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

// Builds an account from the current group of settings, which the caller must have opened. Used
// for both the program's own file and a legacy source, so it sets no id. Returns null if the group
// has no URL. The group is the same again on return, because callers go on reading from it.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const auto urlValue = settings.value(urlC);
    if (!urlValue.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }
    auto account = createAccount();

    auto authType = settings.value(authTypeC).toString();
    // Without a usable login type, the type is inferred from the user key present. The order
    // decides if there are several: with both http_user and webflow_user stored, http is chosen
    // first and may then be changed by the migration below.
    if (authType.isEmpty() || authType == QLatin1String("dummy")) {
        if (settings.contains(httpUserC)) {
            authType = httpAuthTypeC;
        } else if (settings.contains(shibbolethUserC)) {
            authType = QStringLiteral("shibboleth");
        } else if (settings.contains(webflowUserC)) {
            authType = webflowAuthTypeC;
        }
    }

    const auto theme = Theme::instance();
    const auto overrideUrl = theme->overrideServerUrl();
    const auto forceAuth = theme->forceConfigAuthType();
    // The theme's server and login type replace the stored ones if both are given and the theme
    // names a single server. With several servers to choose from, the stored URL has to stand.
    if (!forceAuth.isEmpty() && !overrideUrl.isEmpty() && !theme->multipleOverrideServers()) {
        account->setUrl(QUrl(overrideUrl));
        authType = forceAuth;
    } else {
        account->setUrl(urlValue.toUrl());
    }

    // Migrations of the stored type; the stored keys change at the next save.
    const auto migrateKeys = [&](const QString &from, const QString &to) {
        // Changes the local type as well, because the later search for credential keys and the
        // choice of the credentials class both go by it.
        authType = to;
        account->insertCredentialSetting(authTypeC, to);
        const auto keys = settings.childKeys();
        for (const auto &key : keys) {
            // Swaps the part before the underscore and keeps the rest: from "http" to "webflow",
            // the key "http_user" loses its first four characters and becomes "webflow_user". The
            // value is copied to the account, and the stored key stays where it is.
            if (key.startsWith(from + QLatin1Char('_'))) {
                account->insertCredentialSetting(to + key.mid(from.size()), settings.value(key));
            }
        }
    };
    // Public share links use http and other accounts webflow, so a stored type of the opposite
    // kind is converted. Types other than these two pass through unchanged.
    if (account->isPublicShareLink() && authType == webflowAuthTypeC) {
        migrateKeys(webflowAuthTypeC, httpAuthTypeC);
    } else if (!account->isPublicShareLink() && authType == httpAuthTypeC) {
        migrateKeys(httpAuthTypeC, webflowAuthTypeC);
    }
    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    account->setServerVersion(settings.value(serverVersionC).toString());
    account->setServerColor(settings.value(serverColorC).value<QColor>());
    account->setServerTextColor(settings.value(serverTextColorC).value<QColor>());
    account->setServerHasValidSubscription(settings.value(serverHasValidSubscriptionC, false).toBool());
    account->setEnterpriseUpdateChannel(UpdateChannel::fromString(
        settings.value(desktopEnterpriseChannelC, UpdateChannel::Invalid.toString()).toString()));
    account->setShouldSkipE2eeMetadataChecksumValidation(settings.value(skipE2eeMetadataChecksumValidationC, false).toBool());
    account->setDavUser(settings.value(davUserC).toString());

    // This key has no login type in front of it, so the prefix search below would miss it.
    if (settings.contains(userC)) {
        account->insertCredentialSetting(userC, settings.value(userC));
    }
    account->setDavDisplayName(settings.value(displayNameC, QString()).toString());
    const auto keys = settings.childKeys();
    for (const auto &key : keys) {
        // Takes over the keys of the final login type. The underscore belongs to the test so that
        // a type whose name merely begins with the same letters does not match.
        if (key.startsWith(authType + QLatin1Char('_'))) {
            account->insertCredentialSetting(key, settings.value(key));
        }
    }
    // Comes after the credential settings have been filled in and after the login type has its
    // final value.
    account->setCredentials(CredentialsFactory::create(authType));

    account->setUploadLimitSetting(readLimitSetting(settings, networkUploadLimitSettingC,
        "Upload limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setDownloadLimitSetting(readLimitSetting(settings, networkDownloadLimitSettingC,
        "Download limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setUploadLimit(settings.value(networkUploadLimitC).toUInt());
    account->setDownloadLimit(settings.value(networkDownloadLimitC).toUInt());

    // Just starts a keychain job. The password arrives later through the event loop, so it is not
    // yet set when this method returns.
    readProxyPassword(account);

    account->setEncryptionCertificateFingerprint(settings.value(encryptionCertificateSha256FingerprintC).toByteArray());

    settings.beginGroup(generalC);
    // Reads back the PEM text that saveAccountHelper joins from the approved certificates; one
    // value can hold several of them.
    const auto certs = QSslCertificate::fromData(settings.value(caCertsKeyC).toByteArray());
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    // Without this, the callers' next reads and their own endGroup would work on the wrong group.
    settings.endGroup();
    return account;
}

// Sets the proxy and the transfer limits of an account, replacing references to the former global
// settings with the values behind them. The group of the account must be open in settings, and the
// global values must still be in ConfigFile.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings)
{
    // The value 0 is DefaultProxy, so an account that has no proxy type stored is treated like one
    // that follows the global proxy.
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(settings.value(networkProxyTypeC, 0).toInt());
    auto host = settings.value(networkProxyHostNameC).toString();
    auto port = settings.value(networkProxyPortC).toInt();
    auto needsAuth = settings.value(networkProxyNeedsAuthC).toBool();
    auto user = settings.value(networkProxyUserC).toString();
    ConfigFile cfg;
    // The global proxy is taken over during a migration only. Type, host, port and login are
    // replaced together, as a mixture of both sources would describe no real proxy. An account
    // with its own type, such as HttpProxy, keeps its values.
    if (proxyType == QNetworkProxy::DefaultProxy && cfg.isMigrationInProgress()) {
        proxyType = static_cast<QNetworkProxy::ProxyType>(cfg.proxyType());
        host = cfg.proxyHostName();
        port = cfg.proxyPort();
        needsAuth = cfg.proxyNeedsAuth();
        user = cfg.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(host);
    account->setProxyPort(port);
    account->setProxyNeedsAuth(needsAuth);
    account->setProxyUser(user);

    // If a key is missing, the value that loadAccountHelper already set on the account serves as
    // default.
    auto uploadSetting = settings.value(networkUploadLimitSettingC, int(account->uploadLimitSetting())).toInt();
    auto uploadLimit = settings.value(networkUploadLimitC, account->uploadLimit()).toInt();
    auto downloadSetting = settings.value(networkDownloadLimitSettingC, int(account->downloadLimitSetting())).toInt();
    auto downloadLimit = settings.value(networkDownloadLimitC, account->downloadLimit()).toInt();
    // The former global limits matter only to an account that still follows them.
    if (uploadSetting == int(LimitSetting::LegacyGlobalLimit)) {
        // Setting and amount are replaced as a pair, so that the global switch is not combined
        // with an amount stored for the account.
        uploadSetting = cfg.useUploadLimit();
        uploadLimit = cfg.uploadLimit();
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << uploadSetting << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == int(LimitSetting::LegacyGlobalLimit)) {
        // Decided separately from the upload: one direction can follow the global limit while the
        // other has its own.
        downloadSetting = cfg.useDownloadLimit();
        downloadLimit = cfg.downloadLimit();
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << downloadSetting << "- download limit:" << downloadLimit;
    }
    if (uploadSetting != int(LimitSetting::NoLimit)) {
        account->setUploadLimitSetting(static_cast<LimitSetting>(uploadSetting));
        account->setUploadLimit(uploadLimit);
    }
    if (downloadSetting != int(LimitSetting::NoLimit)) {
        account->setDownloadLimitSetting(static_cast<LimitSetting>(downloadSetting));
        account->setDownloadLimit(downloadLimit);
    }
}

// Writes one account into the current group of settings, which the caller opens and closes.
// Secrets do not go into this group from here: the proxy password goes to the keychain, and the
// credentials store themselves in persist(). saveCredentials governs that last step alone; the job
// for the proxy password is started either way.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    settings.setValue(settingsVersionKey, maxAccountVersion);
    // For a public share link the link itself is stored, since it is what the account is set up
    // from at the next start.
    settings.setValue(urlC, (account->isPublicShareLink() ? account->publicShareLinkUrl() : account->url()).toString());
    settings.setValue(davUserC, account->davUser());
    settings.setValue(displayNameC, account->davDisplayName());
    settings.setValue(serverVersionC, account->serverVersion());
    settings.setValue(serverColorC, account->serverColor());
    settings.setValue(serverTextColorC, account->serverTextColor());
    settings.setValue(serverHasValidSubscriptionC, account->serverHasValidSubscription());
    settings.setValue(desktopEnterpriseChannelC, account->enterpriseUpdateChannel().toString());
    settings.setValue(encryptionCertificateSha256FingerprintC, account->encryptionCertificateFingerprint());
    // The key is present just while the check is to be skipped. A missing key reads as false, so
    // removing it restores the normal case.
    if (account->shouldSkipE2eeMetadataChecksumValidation()) {
        settings.setValue(skipE2eeMetadataChecksumValidationC, true);
    } else {
        settings.remove(skipE2eeMetadataChecksumValidationC);
    }
    settings.setValue(networkProxyTypeC, int(account->proxyType()));
    settings.setValue(networkProxyHostNameC, account->proxyHostName());
    settings.setValue(networkProxyPortC, account->proxyPort());
    settings.setValue(networkProxyNeedsAuthC, account->proxyNeedsAuth());
    settings.setValue(networkProxyUserC, account->proxyUser());
    settings.setValue(networkUploadLimitSettingC, int(account->uploadLimitSetting()));
    settings.setValue(networkDownloadLimitSettingC, int(account->downloadLimitSetting()));
    settings.setValue(networkUploadLimitC, account->uploadLimit());
    settings.setValue(networkDownloadLimitC, account->downloadLimit());

    if (account->proxyPassword().isEmpty()) {
        deleteProxyPassword(account);
    } else {
        writeProxyPassword(account);
    }

    if (auto creds = account->credentials()) {
        // Credentials not (yet) read from the keychain hold no secret: writing
        // them would replace the stored one with an empty one.
        if (saveCredentials && creds->ready()) {
            creds->persist();
        }
        // These settings also contain the keys renamed by the migration in loadAccountHelper, so
        // this is where a changed login type reaches the file.
        const auto credentialSettings = account->credentialSettings();
        for (auto it = credentialSettings.cbegin(); it != credentialSettings.cend(); ++it) {
            if (it.value().isValid()) {
                settings.setValue(it.key(), it.value());
            }
        }
        // Written after the loop because the credential settings may contain an authType of their
        // own; the type reported by the credentials object has the last word.
        settings.setValue(authTypeC, creds->authType());
        // Repeats the http user under the general key, replacing what the loop may have written
        // there.
        const auto httpUser = credentialSettings.value(httpUserC);
        if (httpUser.isValid()) {
            settings.setValue(userC, httpUser);
        }
    }

    // A subgroup of the account's group, so the approved certificates belong to this account
    // alone.
    settings.beginGroup(generalC);
    const auto certs = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << certs.count() << " unknown certs.";
    QByteArray pem;
    for (const auto &cert : certs) {
        // PEM blocks carry their own begin and end marks, so they can be joined into one value and
        // split again when loading.
        pem += cert.toPem() + '\n';
    }
    if (!pem.isEmpty()) {
        settings.setValue(caCertsKeyC, pem);
    }
    settings.endGroup();

    if (auto nam = account->networkAccessManager()) {
        if (auto jar = qobject_cast<CookieJar *>(nam->cookieJar())) {
            qCInfo(lcAccountManager) << "Saving cookies." << account->cookieJarPath();
            // The cookies are kept in a file of their own. A failure is logged and does not stop
            // the save, as the settings are independent of it.
            if (!jar->save(account->cookieJarPath())) {
                qCWarning(lcAccountManager) << "Failed to save cookies to" << account->cookieJarPath();
            }
        }
    }
}

// Writes the accounts in the list together with the structure version. Groups of accounts that are
// not in the list, such as those skipped as too new, are not touched.
void AccountManager::save(bool saveCredentials)
{
    auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    settings->setValue(settingsVersionKey, maxAccountsVersion);
    for (const auto &state : std::as_const(_accountStates)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    // Writes the changes out now; without it the status logged next would not yet show whether the
    // file could be written.
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Writes the group of a single account, for instance when the account itself asks for it through
// wantsAccountSaved. The account needs its final id by then, since the id names the group.
void AccountManager::saveAccount(AccountPtr newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString();
    auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    settings->beginGroup(newAccountData->id());
    // With false, the credentials are not asked to store their secret again; their plain settings,
    // such as user and login type, are still written.
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *accountState)
{
    qCDebug(lcAccountManager) << "Saving account state" << accountState->account()->url().toString();
    auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
    settings->beginGroup(accountState->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

// Fetches the proxy password from the keychain without blocking. If there is no entry or the read
// fails, the account's password is left as it was.
void AccountManager::readProxyPassword(const AccountPtr &account)
{
    // While moving from the unbranded to the branded client, the password is still filed under the
    // old program name. Writing uses the current name, so the next save with a password set files
    // it there.
    const auto service = ConfigFile().isUnbrandedToBrandedMigrationInProgress()
        ? QString::fromLatin1(ConfigFile::unbrandedAppName)
        : Theme::instance()->appName();
    auto job = new QKeychain::ReadPasswordJob(service, this);
    // Without a usable keychain the job then fails instead of falling back to unencrypted storage.
    // The write and delete jobs use the same setting.
    job->setInsecureFallback(false);
    job->setKey(proxyPasswordKey(account));
    // The captured pointer keeps the account alive until the job has finished, even if the account
    // is removed from the list in the meantime.
    connect(job, &QKeychain::Job::finished, this, [account](QKeychain::Job *finished) {
        auto readJob = static_cast<QKeychain::ReadPasswordJob *>(finished);
        if (readJob->error() != QKeychain::NoError) {
            // A missing entry is the normal case for an account without a proxy password and is
            // not worth a warning.
            if (readJob->error() != QKeychain::EntryNotFound) {
                qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << readJob->errorString();
            }
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
        account->setProxyPassword(QString::fromUtf8(readJob->binaryData()));
    });
    job->start();
}

// Replaces the entry for this account. The password is handed to the job here, so a later change
// on the account needs another save. The outcome is just logged; the caller does not learn of a
// failure.
void AccountManager::writeProxyPassword(const AccountPtr &account)
{
    auto job = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(proxyPasswordKey(account));
    // Stored as UTF-8, which is how readProxyPassword decodes it.
    job->setBinaryData(account->proxyPassword().toUtf8());
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finished) {
        if (finished->error() == QKeychain::NoError) {
            qCInfo(lcAccountManager) << "Saved proxy password to keychain";
        } else {
            qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << finished->errorString();
        }
    });
    job->start();
}

// Called when an account is deleted and also on saving an account that has no proxy password, so
// it often runs without an entry to delete.
void AccountManager::deleteProxyPassword(const AccountPtr &account)
{
    auto job = new QKeychain::DeletePasswordJob(Theme::instance()->appName(), this);
    job->setInsecureFallback(false);
    job->setKey(proxyPasswordKey(account));
    connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *finished) {
        if (finished->error() == QKeychain::NoError) {
            qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
        } else if (finished->error() == QKeychain::EntryNotFound) {
            // Expected for accounts that never had a proxy password, hence a debug message where
            // other errors give a warning.
            qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
        } else {
            qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << finished->errorString();
        }
    });
    job->start();
}

}
