// Accounts and folders at start-up, and the application's slots.

#include "application.h"

#include "account.h"
#include "configfile.h"
#include "folders/folderman.h"
#include "harrowfieldgui.h"
#include "tray/systray.h"
#include "theme.h"
#include "userprompt.h"
#include "utility.h"
#include "wizard/harrowfieldsetupwizard.h"

#include <QLoggingCategory>
#include <QNetworkInformation>
#include <QSystemTrayIcon>

namespace VRN {

// Restores the stored accounts and then their folders at start-up, and afterwards connects
// accounts, folder manager and GUI as accounts come and go. setupAccountsAndFolders drives the
// first part and returns without enabling synchronisation when no account comes back; the end of
// the set-up wizard enables it then. _gui and _folderManager are guarded pointers that turn null
// once their object is destroyed, hence the tests before their use. The periodic check opens the
// settings while there is no account, unless a login URI has set _suppressEmptyAccountCheck.
Q_DECLARE_LOGGING_CATEGORY(lcApplication)

AccountManager::AccountsRestoreResult Application::restoreLegacyAccount()
{
    // A configured override server URL rules out the import from a legacy client; both attempts
    // below use the same answer.
    const bool legacyImportAllowed = ConfigFile().overrideServerUrl().isEmpty();
    auto result = AccountManager::instance()->restore(legacyImportAllowed);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    // Only a read failure earns a second attempt. AccountsNotFound is a valid answer and has
    // already been returned above.
    Utility::sleep(5);
    result = AccountManager::instance()->restore(legacyImportAllowed);
    if (result != AccountManager::AccountsRestoreFailure) {
        return result;
    }
    qCCritical(lcApplication) << "Could not read the account settings, quitting";
    UserPrompt::ask({ UserPrompt::Critical, tr("Error accessing the configuration file"),
        tr("There was an error while accessing the configuration file at %1. Please make sure the file can be accessed by your system account.")
            .arg(ConfigFile().configFile()),
        { tr("OK") } });
    // QCoreApplication::quit does nothing while the event loop is not running, so the call is
    // queued for the loop's first round. The caller still gets the failure and has to stop by
    // itself.
    QTimer::singleShot(0, this, &QCoreApplication::quit);
    return AccountManager::AccountsRestoreFailure;
}

void Application::setupAccountsAndFolders()
{
    // Set before the restore, because slotAccountStateAdded makes the folder connections only when
    // this pointer is not null.
    _folderManager = FolderMan::instance();
    ConfigFile().setMigrationPhase(ConfigFile::MigrationPhaseAccounts);
    const auto result = restoreLegacyAccount();
    // Both outcomes leave nothing to attach folders to, so the folder phase is skipped and the
    // migration is marked as done here.
    if (result == AccountManager::AccountsRestoreFailure || result == AccountManager::AccountsNotFound) {
        qCWarning(lcApplication) << "Migration result: " << result;
        qCDebug(lcApplication) << "is migration disabled?" << 0;
        qCWarning(lcApplication) << "No accounts were migrated, prompting user to set up accounts and folders from scratch.";
        ConfigFile().setMigrationPhase(ConfigFile::MigrationPhaseDone);
        return;
    }
    ConfigFile().setMigrationPhase(ConfigFile::MigrationPhaseFolders);
    const auto foldersCount = _folderManager->setupFolders();
    // Synchronisation is enabled only after the folders are set up.
    _folderManager->setSyncEnabled(true);
    const auto accounts = AccountManager::instance()->accounts();

    QStringList users;
    for (const auto &state : accounts) {
        users.append(QStringLiteral("- ") + state->account()->prettyName());
    }
    const auto userList = users.join(QLatin1Char('\n'));
    // The notice appears only for a real legacy import that the theme wants shown, that was not
    // forced, and that brought at least one account. Two accounts and one folder read "Imported 2
    // accounts and 1 folder". The three texts go into a single arg() call, so a "%1" inside an
    // account name is not taken for a placeholder.
    if (result == AccountManager::AccountsRestoreSuccessFromLegacyVersion && _theme->displayLegacyImportDialog()
        && !AccountManager::instance()->forceLegacyImport() && !accounts.isEmpty()) {
        const auto accountsText = accounts.size() == 1 ? tr("1 account", "number of accounts imported")
                                                       : tr("%1 accounts", "number of accounts imported").arg(accounts.size());
        const auto foldersText = foldersCount == 1 ? tr("1 folder", "number of folders imported")
                                                   : tr("%1 folders", "number of folders imported").arg(foldersCount);
        UserPrompt::show({ UserPrompt::Information, tr("Legacy import"),
            tr("Imported %1 and %2 from a legacy desktop client.\n%3", "number of accounts and folders imported. list of users.")
                .arg(accountsText, foldersText, userList),
            { tr("OK") } });
    }
    qCWarning(lcApplication) << "Account(s) setup result:" << result;
    qCWarning(lcApplication) << foldersCount << "folder(s) migrated";
    qCWarning(lcApplication).noquote() << accounts.size() << "account(s) migrated:" << userList;
}

void Application::slotAccountStateAdded(AccountState *accountState)
{
    const auto account = accountState->account().data();
    if (_gui) {
        connect(accountState, &AccountState::stateChanged, _gui.data(), &harrowfieldGui::slotComputeOverallSyncStatus);
        // The signal carries a shared pointer and the slot takes a raw one, so a lambda sits
        // between them. With the GUI as context object the connection ends when the GUI is
        // destroyed.
        connect(account, &Account::serverVersionChanged, _gui.data(),
            [gui = _gui](const AccountPtr &changed) { if (gui) { gui->slotTrayMessageIfServerUnsupported(changed.data()); } });
        connect(accountState, &AccountState::termsOfServiceChanged, _gui.data(), &harrowfieldGui::slotNeedToAcceptTermsOfService);
    }
    if (_folderManager) {
        connect(accountState, &AccountState::stateChanged, _folderManager.data(), &FolderMan::slotAccountStateChanged);
        connect(account, &Account::serverVersionChanged, _folderManager.data(), &FolderMan::slotServerVersionChanged);
    }
    if (_gui) {
        // The signal above reports only later changes, so the version known now is checked once
        // directly.
        _gui->slotTrayMessageIfServerUnsupported(account);
    }
}

void Application::slotAccountStateRemoved(AccountState *accountState)
{
    const auto account = accountState->account().data();
    if (_gui) {
        disconnect(accountState, &AccountState::stateChanged, _gui.data(), &harrowfieldGui::slotComputeOverallSyncStatus);
        // A lambda cannot be named for disconnecting; the null slot drops every connection from
        // this signal to the GUI instead.
        disconnect(account, &Account::serverVersionChanged, _gui.data(), nullptr);
    }
    if (_folderManager) {
        disconnect(accountState, &AccountState::stateChanged, _folderManager.data(), &FolderMan::slotAccountStateChanged);
        disconnect(account, &Account::serverVersionChanged, _folderManager.data(), &FolderMan::slotServerVersionChanged);
    }
    if (_gui && AccountManager::instance()->accounts().isEmpty()) {
        // The slot is given as text, so the compiler does not notice when its name or signature
        // changes.
        HarrowfieldSetupWizard::runWizard(this, SLOT(slotharrowfieldWizardDone(int)));
    }
}

void Application::slotharrowfieldWizardDone(int result)
{
    // Synchronisation is enabled even when the wizard is cancelled, since removing the last
    // account also leads here. Only result 1, an accepted dialog, goes on to the periodic check
    // and the autostart entry.
    FolderMan::instance()->setSyncEnabled(true);
    if (result == 1) {
        _connectionCheckTimer.start();
        slotCheckConnection();
        Utility::setLaunchOnStartup(_theme->appName(), _theme->appNameGUI(), true);
        Systray::instance()->showTrayPopup();
    }
}

void Application::slotCheckConnection()
{
    // With an account present the check does nothing and the timer keeps running, so a later
    // removal of the last account is still noticed.
    if (!AccountManager::instance()->accounts().isEmpty()) {
        return;
    }
    if (_suppressEmptyAccountCheck) {
        qCInfo(lcApplication) << "Suppressing empty-account check after handling login URI.";
        // The suppression holds for one check only; the timer is left as it is.
        _suppressEmptyAccountCheck = false;
        return;
    }
    if (_gui) {
        _gui->slotOpenSettingsDialog();
    }
    // Stopped after the dialog was requested, otherwise it would be requested again at each tick.
    _connectionCheckTimer.stop();
}

void Application::slotSystemOnlineConfigurationChanged()
{
    // Without a loaded network backend instance() is null; that counts as Unknown and starts no
    // checks.
    const auto reachability = QNetworkInformation::instance() ? QNetworkInformation::instance()->reachability()
                                                              : QNetworkInformation::Reachability::Unknown;
    if (reachability != QNetworkInformation::Reachability::Site && reachability != QNetworkInformation::Reachability::Online) {
        return;
    }
    for (const auto &state : AccountManager::instance()->accounts()) {
        // Queued, so the checks run from the event loop after this slot has returned and cannot
        // disturb the loop over the accounts.
        QMetaObject::invokeMethod(state.data(), "slotCheckConnection", Qt::QueuedConnection);
    }
}

void Application::slotCleanup()
{
    // The accounts are saved first, while folders and GUI still exist. The GUI comes last and is
    // deleted only once control is back in the event loop.
    AccountManager::instance()->save(true);
    FolderMan::instance()->unloadAndDeleteAllFolders();
    if (_gui) {
        _gui->slotShutdown();
        _gui->deleteLater();
    }
}

void Application::slotGuiIsShowingSettings()
{
    emit isShowingSettingsDialog();
}

void Application::slotCrash()
{
    Utility::crash();
}

void Application::showMainDialog()
{
    if (_gui) {
        _gui->slotOpenMainDialog();
    }
}

void Application::tryTrayAgain()
{
    qCInfo(lcApplication) << "Trying tray icon, tray available:" << QSystemTrayIcon::isSystemTrayAvailable();
    if (_gui) {
        _gui->hideAndShowTray();
    }
}

}
