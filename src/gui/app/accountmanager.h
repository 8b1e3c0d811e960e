#pragma once

#include "accountstate.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>

class QSettings;

namespace VRN {

// The one owner of the program's accounts: keeps their states in the order
// they were added, gives each account a unique id, reads and writes them in
// the settings file (group "Accounts", structure version 13) and announces
// every change. GUI thread only.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)

public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure = 0,
        AccountsNotFound,
        AccountsRestoreSuccess,
        AccountsRestoreSuccessFromLegacyVersion,
        AccountsRestoreSuccessWithSkipped,
    };
    Q_ENUM(AccountsRestoreResult)

    static constexpr int maxAccountsVersion = 13;
    static constexpr int maxAccountVersion = 13;

    static AccountManager *instance();
    ~AccountManager() override;

    AccountsRestoreResult restore(bool alsoRestoreLegacySettings);
    QList<AccountStatePtr> accounts() const { return _accountStates; }
    AccountStatePtr account(const QString &name);
    AccountStatePtr accountFromUserId(const QString &id) const;
    AccountState *addAccount(const AccountPtr &newAccount);
    static AccountPtr createAccount();
    bool forceLegacyImport() const { return _forceLegacyImport; }

    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

public slots:
    void saveAccount(VRN::AccountPtr newAccountData);
    void saveAccountState(VRN::AccountState *accountState);
    void save(bool saveCredentials = true);
    void deleteAccount(VRN::AccountState *account);
    void removeAccountState(VRN::AccountState *account);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

signals:
    void accountAdded(VRN::AccountState *account);
    void accountRemoved(VRN::AccountState *account);
    void accountSyncConnectionRemoved(VRN::AccountState *account);
    void removeAccountFolders(VRN::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();

private:
    AccountManager() = default;

    bool restoreFromLegacySettings();
    bool isAccountIdFree(const QString &id) const;
    QString nextFreeAccountId() const;
    void appendAccountState(AccountState *accountState);
    void removeAccountHelper(AccountState *accountState, bool deleteData);
    void refreshValidSubscriptionSetting();
    void refreshEnterpriseChannelSetting();

    AccountPtr loadAccountHelper(QSettings &settings);
    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings);
    void readProxyPassword(const AccountPtr &account);
    void writeProxyPassword(const AccountPtr &account);
    void deleteProxyPassword(const AccountPtr &account);

    QList<AccountStatePtr> _accountStates;
    QSet<QString> _blockedAccountIds;
    bool _forceLegacyImport = false;
    // While restoring, the global settings derived from the accounts are
    // refreshed once at the end instead of once per account.
    bool _restoring = false;
};

}
