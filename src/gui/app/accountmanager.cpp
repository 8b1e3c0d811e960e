/*
 * Holds the list of account states and carries an account through its life: creation, entry into
 * the list, lookup, removal and the clearing at program end. addAccount settles the id and hands
 * over to appendAccountState, which restore also uses; it wires up the account, starts sign-in and
 * announces it. On removal the state leaves the list first, then its stored data goes, and the
 * signals come last. The subscription flag and the enterprise channel in the general settings are
 * worked out from the whole list, so they are refreshed when an account is added or removed.
 */
#include "accountmanager.h"

#include "account.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "proxyauthhandler.h"
#include "creds/ssldialogerrorhandler.h"
#include "tray/systray.h"
#include "updatechannel.h"
#include "guiconstants.h"

#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QSettings>

namespace VRN {

Q_LOGGING_CATEGORY(lcAccountManager, "brightmere.gui.account.manager", QtInfoMsg)

AccountManager *AccountManager::instance()
{
    static AccountManager instance;
    return &instance;
}

AccountManager::~AccountManager() = default;

bool AccountManager::isAccountIdFree(const QString &id) const
{
    // Restore blocks the id of an account it skipped as too new. That group is still in the
    // settings file, and a new account with the same id would write over it.
    if (_blockedAccountIds.contains(id)) {
        return false;
    }
    return std::none_of(_accountStates.cbegin(), _accountStates.cend(),
        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

// Takes the lowest free number, so gaps left by removed accounts are filled: with "0" and "2" in
// use the result is "1".
QString AccountManager::nextFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const auto id = QString::number(i);
        if (isAccountIdFree(id)) {
            return id;
        }
    }
}

AccountPtr AccountManager::createAccount()
{
    auto account = Account::create();
    account->setSslErrorHandler(new SslDialogErrorHandler);
    // These handlers belong to the user interface, so a program that runs with a plain
    // QCoreApplication gets an account without them.
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
            &ProxyAuthHandler::handleProxyAuthenticationRequired);
        connect(account.data(), &Account::lockFileError, Systray::instance(), &Systray::showErrorMessageDialog);
    }
    return account;
}

AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    auto id = newAccount->id();
    if (id.isEmpty() || !isAccountIdFree(id)) {
        id = nextFreeAccountId();
    }
    newAccount->setProperty("id", id);
    auto newAccountState = new AccountState(newAccount);
    appendAccountState(newAccountState);
    // True just for the first account in the list. Accounts read by restore do not pass through
    // here; restore emits the signal itself once it has finished.
    if (_accountStates.size() == 1) {
        emit accountListInitialized();
    }
    return newAccountState;
}

// Takes ownership of the raw pointer through AccountStatePtr, so it must be a newly created state
// that no other shared pointer holds. The connections are made before trySignIn so that a save
// request or new capabilities during sign-in are not missed.
void AccountManager::appendAccountState(AccountState *accountState)
{
    const auto account = accountState->account();
    connect(account.data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);
    _accountStates.append(AccountStatePtr(accountState));
    accountState->trySignIn();
    if (!_restoring) {
        refreshValidSubscriptionSetting();
        refreshEnterpriseChannelSetting();
    }
    emit accountAdded(accountState);
}

AccountStatePtr AccountManager::account(const QString &name)
{
    for (const auto &state : std::as_const(_accountStates)) {
        if (state->account()->displayName() == name) {
            return state;
        }
    }
    return {};
}

AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    auto normalised = id;
    const auto at = id.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const auto user = id.left(at);
        const auto rest = id.mid(at + 1);
        const auto colon = rest.lastIndexOf(QLatin1Char(':'));
        const auto host = colon >= 0 ? rest.left(colon) : rest;
        const auto port = colon >= 0 ? rest.mid(colon) : QString();
        const auto decodedHost = QUrl::fromAce(host.toLatin1());
        if (!decodedHost.isEmpty()) {
            normalised = user + QLatin1Char('@') + decodedHost + port;
        }
    }
    const bool hasPort = id.split(QLatin1Char(':')).size() >= 2;
    for (const auto &state : _accountStates) {
        const auto account = state->account();
        const int port = hasPort ? account->url().port() : -1;
        const auto portText = (port <= 0 || port == 80 || port == 443) ? QString() : QStringLiteral(":%1").arg(port);
        const auto candidate = QStringLiteral("%1@%2").arg(account->davUser(), account->url().host(QUrl::FullyDecoded)) + portText;
        if (candidate == normalised) {
            return state;
        }
    }
    return {};
}

void AccountManager::deleteAccount(AccountState *account)
{
    removeAccountHelper(account, true);
}

// Drops the account and its settings group but leaves the app token, credentials, cookies, proxy
// password and encryption keys, which deleteAccount removes as well.
void AccountManager::removeAccountState(AccountState *account)
{
    removeAccountHelper(account, false);
}

void AccountManager::removeAccountHelper(AccountState *accountState, bool deleteData)
{
    const auto it = std::find_if(_accountStates.begin(), _accountStates.end(),
        [accountState](const AccountStatePtr &state) { return state.data() == accountState; });
    if (it == _accountStates.end()) {
        return;
    }
    // Erasing may drop the last other reference; this one keeps the state alive until the signals
    // at the end have been delivered.
    const AccountStatePtr keep = *it;
    _accountStates.erase(it);
    const auto account = keep->account();

    if (deleteData) {
        // The token is deleted while the credentials still exist; they are forgotten in the next
        // step.
        account->deleteAppToken();
        if (auto creds = account->credentials()) {
            creds->forgetStoredData();
        }
        QFile::remove(account->cookieJarPath());
        // Not part of the stored group: it would outlive the account in the keychain.
        deleteProxyPassword(account);
    }
    {
        auto settings = ConfigFile::settingsWithGroup(accountsSettingsGroup);
        settings->remove(account->id());
    }
    if (deleteData) {
        if (auto e2e = account->e2e()) {
            e2e->forgetSensitiveData();
        }
    }
    refreshValidSubscriptionSetting();
    refreshEnterpriseChannelSetting();
    emit accountSyncConnectionRemoved(keep.data());
    emit accountRemoved(keep.data());
}

void AccountManager::shutdown()
{
    // The copy keeps the states alive while the list is already empty for receivers that ask for
    // accounts(). Nothing stored is touched.
    const auto states = _accountStates;
    _accountStates.clear();
    for (const auto &state : states) {
        emit accountRemoved(state.data());
        emit removeAccountFolders(state.data());
    }
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport) {
        return;
    }
    _forceLegacyImport = forceLegacyImport;
    emit forceLegacyImportChanged();
}

void AccountManager::refreshValidSubscriptionSetting()
{
    const bool valid = std::any_of(_accountStates.cbegin(), _accountStates.cend(),
        [](const AccountStatePtr &state) { return state->account()->serverHasValidSubscription(); });
    ConfigFile cfg;
    if (cfg.serverHasValidSubscription() != valid) {
        cfg.setServerHasValidSubscription(valid);
    }
}

void AccountManager::refreshEnterpriseChannelSetting()
{
    auto channel = UpdateChannel::Invalid;
    for (const auto &state : std::as_const(_accountStates)) {
        const auto account = state->account();
        // Picks the highest channel among accounts with a valid subscription. With no such account
        // the stored text becomes that of Invalid.
        if (account->serverHasValidSubscription() && channel < account->enterpriseUpdateChannel()) {
            channel = account->enterpriseUpdateChannel();
        }
    }
    // Writing the same text again would only rewrite the whole settings file.
    ConfigFile cfg;
    if (cfg.desktopEnterpriseChannel() != channel.toString()) {
        cfg.setDesktopEnterpriseChannel(channel.toString());
    }
}

}
