/*
 * Turns the sync states and progress of one account's folders into the icon, texts and numbers of
 * a header. Signals from FolderMan and from the account come in, isBoundFolder() drops the folders
 * of other accounts, and the setters store a value before they signal it. State changes choose
 * icon and text; progress reports fill in counts and sizes while a run goes on. No folder counts
 * until setAccountState() has bound an account.
 */
#include "syncstatussummary.h"

#include "folders/effectivesyncstatus.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "progressinfo.h"
#include "theme.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "utility.h"

#include <QLoggingCategory>

#include <cmath>

namespace VRN {

Q_LOGGING_CATEGORY(lcStatusSummary, "brightmere.gui.syncstatussummary", QtInfoMsg)

SyncStatusSummary::SyncStatusSummary(QObject *parent)
    : QObject(parent)
    , _syncIcon(Theme::instance()->syncStatusOk())
    , _syncStatusString(tr("All synced!"))
{
    // Both connections cover the folders of all accounts and stay for the life of the object; the
    // slots themselves sort out which folders count.
    const auto folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderListChanged, this, &SyncStatusSummary::connectToFoldersProgress);
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &SyncStatusSummary::onFolderSyncStateChanged);
}

void SyncStatusSummary::load()
{
    const auto user = UserModel::instance()->currentUser();
    if (!user) {
        return;
    }
    setAccountState(user->accountState());
}

void SyncStatusSummary::setAccountState(const AccountStatePtr &accountState)
{
    // A null state is ignored and leaves the earlier account bound.
    if (!accountState) {
        return;
    }
    // Only a different account moves the connection: connecting the same one again would run
    // onIsConnectedChanged() twice per signal.
    if (accountState != _accountState) {
        if (_accountState) {
            disconnect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
        }
        _accountState = accountState;
        connect(_accountState.data(), &AccountState::isConnectedChanged, this, &SyncStatusSummary::onIsConnectedChanged);
    }
    // Done for the same account as well, so a repeated call reads everything afresh. The set must
    // be empty before initSyncState() fills it again from the folders' present results.
    _foldersWithErrors.clear();
    connectToFoldersProgress(FolderMan::instance()->map());
    initSyncState();
}

bool SyncStatusSummary::isBoundFolder(const Folder *folder) const
{
    return folder && _accountState && folder->accountState() == _accountState.data();
}

void SyncStatusSummary::connectToFoldersProgress(const QMap<QString, Folder *> &folders)
{
    for (const auto folder : folders) {
        if (isBoundFolder(folder)) {
            // This runs again at each change of the folder list; without UniqueConnection a folder
            // connected before would deliver each report twice.
            connect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo, Qt::UniqueConnection);
        } else {
            // After a change of account the former account's folders are still connected. For a
            // folder that never was, this does nothing.
            disconnect(folder, &Folder::progressInfo, this, &SyncStatusSummary::onFolderProgressInfo);
        }
    }
}

void SyncStatusSummary::initSyncState()
{
    bool anyFolder = false;
    for (const auto folder : FolderMan::instance()->map()) {
        if (isBoundFolder(folder)) {
            anyFolder = true;
            // Treats the present state as if it had just been signalled. Where folders differ, the
            // later one in the map overwrites the text, except that a success does not cover an
            // earlier problem.
            onFolderSyncStateChanged(folder);
        }
    }
    // With no folder to replay, the connection alone decides between offline and nothing
    // configured.
    if (!anyFolder) {
        onIsConnectedChanged();
    }
}

void SyncStatusSummary::setAccountStatusOffline()
{
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusString(tr("Offline"));
    setSyncStatusDetailString(QString());
    if (_accountState && _accountState->state() == AccountState::NeedToSignTermsOfService) {
        setSyncStatusDetailString(tr("You need to accept the terms of service"));
    }
    setSyncIcon(Theme::instance()->folderOffline());
}

void SyncStatusSummary::onFolderSyncStateChanged(const Folder *folder)
{
    if (!isBoundFolder(folder)) {
        return;
    }
    // The account is set at this point, as isBoundFolder() is false without one.
    if (!_accountState->isConnected()) {
        setAccountStatusOffline();
        return;
    }

    const auto status = effectiveSyncStatus(folder->syncResult());
    // Updated before the display below: a folder's own success must have left the set by the time
    // the Success case asks whether it is empty. A running or paused folder changes nothing, so
    // its error is remembered until it succeeds.
    switch (status) {
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError:
        _foldersWithErrors.insert(folder->alias());
        break;
    case SyncResult::Success:
        _foldersWithErrors.remove(folder->alias());
        break;
    default:
        break;
    }

    setNeedsSandboxReapproval(false);
    const auto theme = Theme::instance();
    switch (status) {
    case SyncResult::NotYetStarted:
    case SyncResult::SyncRunning:
        setSyncing(true);
        // The count comes from progress reports and goes back to 0 when a run ends in the cases
        // below, so 0 means that no files have been counted yet.
        setSyncStatusString(_totalFiles > 0 ? tr("Syncing changes") : tr("Checking folder changes"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->sync());
        break;
    case SyncResult::SyncAbortRequested:
    case SyncResult::Paused:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Sync paused"));
        setSyncStatusDetailString(QString());
        setSyncIcon(theme->pause());
        break;
    case SyncResult::Success:
        // Another folder's problem stays on show until it is solved.
        if (_foldersWithErrors.isEmpty()) {
            setSyncing(false);
            setTotalFiles(0);
            setSyncStatusString(tr("All synced!"));
            setSyncStatusDetailString(QString());
            setSyncIcon(theme->ok());
        }
        break;
    case SyncResult::Problem:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files could not be synced!"));
        setSyncStatusDetailString(tr("See below for warnings"));
        setSyncIcon(theme->warning());
        break;
    case SyncResult::Error:
    case SyncResult::SetupError:
        setSyncing(false);
        setTotalFiles(0);
        setSyncStatusString(tr("Some files couldn't be synced!"));
        setSyncStatusDetailString(tr("See below for errors"));
        setSyncIcon(theme->error());
        break;
    default:
        break;
    }
}

void SyncStatusSummary::onIsConnectedChanged()
{
    setSyncing(false);
    setTotalFiles(0);
    setSyncStatusDetailString(QString());
    if (!_accountState || !_accountState->isConnected()) {
        setSyncStatusString(tr("Offline"));
        setSyncIcon(Theme::instance()->folderOffline());
        return;
    }
    bool anyFolder = false;
    // Asked of the folder map at each call, since folders may have come or gone since the last
    // one.
    for (const auto folder : FolderMan::instance()->map()) {
        anyFolder = anyFolder || isBoundFolder(folder);
    }
    if (anyFolder) {
        setSyncStatusString(tr("All synced!"));
        setSyncIcon(Theme::instance()->syncStatusOk());
    } else {
        setSyncStatusString(tr("No synchronisation configured"));
        setSyncIcon(Theme::instance()->pause());
    }
}

void SyncStatusSummary::onFolderProgressInfo(const ProgressInfo &progress)
{
    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    const qint64 completedFiles = progress.completedFiles();
    // Totals may lag behind what is already done; raising them keeps the text from reading "5 of
    // 4".
    const qint64 totalSize = qMax(progress.totalSize(), completedSize);
    const qint64 totalFileCount = qMax(progress.totalFiles(), currentFile);

    setTotalFiles(totalFileCount);

    int percent = 0;
    if (totalFileCount > 0) {
        // Each file weighs as much as one byte, so a run of empty files still advances: 3 of 4
        // files with no bytes give 3/4, or 75 percent. With 500 of 1000 bytes and 2 of 10 files it
        // is 502/1010, rounded to 50.
        const double fraction = double(completedSize + completedFiles) / double(totalSize + totalFileCount);
        percent = qBound(0, int(std::round(fraction * 100.0)), 100);
    }
    // Whole percents only: setSyncProgress() compares exactly, so reports within the same percent
    // raise no signal.
    setSyncProgress(percent / 100.0);

    if (totalSize > 0) {
        const auto completed = Utility::octetsToString(completedSize);
        const auto total = Utility::octetsToString(totalSize);
        if (progress.trustEta()) {
            const auto left = Utility::durationToDescriptiveString1(progress.totalProgress().etaMsecs);
            setSyncStatusDetailString(tr("%1 of %2 · %3 left").arg(completed, total, left));
        } else {
            setSyncStatusDetailString(tr("%1 of %2").arg(completed, total));
        }
    }
    if (totalFileCount > 0) {
        setSyncStatusString(tr("Syncing file %1 of %2").arg(currentFile).arg(totalFileCount));
    }
}

void SyncStatusSummary::setSyncProgress(double value)
{
    if (value == _progress && !std::isnan(value)) {
        return;
    }
    _progress = value;
    emit syncProgressChanged();
}

void SyncStatusSummary::setSyncIcon(const QUrl &value)
{
    if (value != _syncIcon) {
        _syncIcon = value;
        emit syncIconChanged();
    }
}

void SyncStatusSummary::setSyncing(bool value)
{
    if (value != _isSyncing) {
        _isSyncing = value;
        emit syncingChanged();
    }
}

void SyncStatusSummary::setSyncStatusString(const QString &value)
{
    if (value != _syncStatusString) {
        _syncStatusString = value;
        emit syncStatusStringChanged();
    }
}

void SyncStatusSummary::setSyncStatusDetailString(const QString &value)
{
    if (value != _syncStatusDetailString) {
        _syncStatusDetailString = value;
        emit syncStatusDetailStringChanged();
    }
}

void SyncStatusSummary::setTotalFiles(qint64 value)
{
    if (value != _totalFiles) {
        _totalFiles = value;
        emit totalFilesChanged();
    }
}

void SyncStatusSummary::setNeedsSandboxReapproval(bool value)
{
    if (value != _needsSandboxReapproval) {
        _needsSandboxReapproval = value;
        emit needsSandboxReapprovalChanged();
    }
}

}
