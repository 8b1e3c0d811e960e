// How the folder manager learns of server changes (ETag polls one at a
// time, push notifications) and follows the life of accounts.

#include "folderman.h"

#include "account.h"
#include "capabilities.h"
#include "configfile.h"
#include "pushnotifications.h"
#include "requestetagjob.h"

#include <QLoggingCategory>

namespace VRN {

// Feeds server and account events into the folder queue. The poll timer picks folders without
// push, runEtagJobIfPossible asks each suitable one to create its job, and slotScheduleETagJob and
// slotEtagJobDestroyed keep slotRunOneEtagJob going until no job waits. Push notifications skip
// the ETag check and call scheduleFolder directly. Account changes schedule, stop, pause or remove
// the folders of the account concerned. _currentEtagJob is the shared guard that keeps a second
// poll from starting beside the first.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

namespace {
    // 0 means that the interval of the settings applies.
    int pollIntervalForTestMs = 0;

    qint64 remotePollIntervalMs()
    {
        return pollIntervalForTestMs > 0 ? pollIntervalForTestMs : ConfigFile().remotePollInterval().count();
    }
}

// The timer is held to at least a second, while the elapsed-time check uses the value as given:
// 200 makes the timer fire each 1000 ms but lets a folder be polled 200 ms after its last sync.
// Passing 0 brings the settings back for the check, with the timer at 1000 ms.
void FolderMan::setRemotePollIntervalForTest(int msec)
{
    pollIntervalForTestMs = msec;
    instance()->_etagPollTimer.setInterval(std::max(msec, 1000));
}

// True only if the server offers file notifications, the connection object exists and it reports
// ready. Callers may therefore use pushNotifications() without a null test after a true result.
bool FolderMan::isFilesPushReady(const AccountPtr &account) const
{
    const auto types = account->capabilities().availablePushNotifications();
    const auto pushNotifications = account->pushNotifications();
    return types.testFlag(PushNotificationType::Files) && pushNotifications && pushNotifications->isReady();
}

void FolderMan::slotEtagPollTimerTimeout()
{
    qCInfo(lcFolderMan) << "Etag poll timer timeout";
    const auto folders = _folderMap.values();
    qCInfo(lcFolderMan) << "Folders to sync:" << folders.size();

    QList<Folder *> foldersToRun;
    for (auto folder : folders) {
        if (!isFilesPushReady(folder->accountState()->account())) {
            foldersToRun.append(folder);
        }
    }
    qCInfo(lcFolderMan) << "Number of folders that don't use push notifications:" << foldersToRun.size();
    for (auto folder : std::as_const(foldersToRun)) {
        runEtagJobIfPossible(folder);
    }
}

// Every condition is tested at the time of the call, and a folder that fails one is skipped until
// something calls this again, such as the next poll timeout.
void FolderMan::runEtagJobIfPossible(Folder *folder)
{
    const auto pollInterval = remotePollIntervalMs();
    qCInfo(lcFolderMan) << "Run etag job on folder" << folder;
    if (!folder) {
        return;
    }
    if (folder->isSyncRunning()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Sync is running";
        return;
    }
    if (_scheduledFolders.contains(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is already scheduled";
        return;
    }
    if (isFolderPaused(folder)) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is disabled";
        return;
    }
    if (folder->hasPendingEtagJob() || folder->isBusy() || !folder->canSync()) {
        qCInfo(lcFolderMan) << "Can not run etag job: Folder is busy";
        return;
    }
    // The waiting time applies only without push: with an interval of 30000 ms, a folder synced
    // 12000 ms ago is skipped. A folder whose push is ready gets past this test at any time.
    if (!isFilesPushReady(folder->accountState()->account()) && folder->msecSinceLastSync() < pollInterval) {
        qCInfo(lcFolderMan) << "Can not run etag job: Polltime not reached";
        return;
    }
    // Queued, so the job is created from the event loop after this method has returned, and Qt
    // drops the call if the folder is deleted first. The slot is found by its name at run time, so
    // renaming it in Folder would not fail to compile here.
    QMetaObject::invokeMethod(folder, "slotRunEtagJob", Qt::QueuedConnection);
}

// Doesn't start the job, only makes sure that its end triggers the next pick. The queued call may
// find another job running and then does nothing; that job's destruction brings the turn round
// again.
void FolderMan::slotScheduleETagJob(const QString &, RequestEtagJob *job)
{
    connect(job, &QObject::destroyed, this, &FolderMan::slotEtagJobDestroyed);
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

// Queued so that the next job is looked up and started from the event loop, not in the middle of
// the old job's destruction.
void FolderMan::slotEtagJobDestroyed(QObject *)
{
    QMetaObject::invokeMethod(this, "slotRunOneEtagJob", Qt::QueuedConnection);
}

void FolderMan::slotRunOneEtagJob()
{
    // The QPointer turns null when the job is deleted, which is what frees the place for the next
    // one.
    if (_currentEtagJob) {
        return;
    }
    Folder *folder = nullptr;
    // The first folder in map order that holds a job wins, not the one that asked first.
    for (auto candidate : std::as_const(_folderMap)) {
        if (candidate->etagJob()) {
            _currentEtagJob = candidate->etagJob();
            folder = candidate;
            break;
        }
    }
    // No job is waiting. This is also where a requested restart is carried out, once no sync is
    // running either.
    if (!_currentEtagJob) {
        if (!isAnySyncRunning() && _appRestartRequired) {
            restartApplication();
        }
        return;
    }
    qCDebug(lcFolderMan) << "Scheduling" << folder->remoteUrl().toString() << "to check remote ETag";
    _currentEtagJob->start();
}

// Connects at once where push is ready and listens for the ready signal for later. Several folders
// can share an account, so the same connection is requested repeatedly; UniqueConnection keeps a
// notification from being handled more than once.
void FolderMan::slotSetupPushNotifications(const Folder::Map &folders)
{
    for (auto folder : folders) {
        const auto account = folder->accountState()->account();
        slotConnectToPushNotifications(account);
        connect(account.data(), &Account::pushNotificationsReady, this, &FolderMan::slotConnectToPushNotifications, Qt::UniqueConnection);
    }
}

void FolderMan::slotConnectToPushNotifications(const AccountPtr &account)
{
    if (!isFilesPushReady(account)) {
        return;
    }
    qCInfo(lcFolderMan) << "Push notifications ready";
    const auto pushNotifications = account->pushNotifications();
    connect(pushNotifications, &PushNotifications::filesChanged, this, &FolderMan::slotProcessFilesPushNotification, Qt::UniqueConnection);
    connect(pushNotifications, &PushNotifications::fileIdsChanged, this, &FolderMan::slotProcessFileIdsPushNotification,
        Qt::UniqueConnection);
}

// This notification names no files, so each folder of the account is scheduled.
void FolderMan::slotProcessFilesPushNotification(Account *account)
{
    qCDebug(lcFolderMan) << "received notify_file push notification account=" << account->displayName();
    for (auto folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account() != account) {
            continue;
        }
        qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias() << " account=" << account->displayName()
                                      << " reason=notify_file";
        scheduleFolder(folder);
    }
}

// Narrower than the plain file notification: a folder is scheduled only if containsFileIds
// recognises one of the ids; the others are left alone.
void FolderMan::slotProcessFileIdsPushNotification(Account *account, const QList<qint64> &fileIds)
{
    qCDebug(lcFolderMan).nospace() << "received notify_file_id push notification account=" << account->displayName()
                                   << " fileIds=" << fileIds;
    for (auto folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account() != account) {
            continue;
        }
        if (folder->containsFileIds(fileIds)) {
            qCInfo(lcFolderMan).nospace() << "scheduling sync folder=" << folder->alias() << " account=" << account->displayName()
                                          << " reason=notify_file_id";
            scheduleFolder(folder);
        } else {
            qCDebug(lcFolderMan).nospace() << "no matching file ids, ignoring folder=" << folder->alias()
                                           << " account=" << account->displayName();
        }
    }
}

// Relies on sender(), so it works only as a slot connected to an AccountState signal; called
// directly it finds no account state and returns.
void FolderMan::slotAccountStateChanged()
{
    auto accountState = qobject_cast<AccountState *>(sender());
    if (!accountState) {
        return;
    }
    const auto name = accountState->account()->displayName();
    if (accountState->isConnected()) {
        qCInfo(lcFolderMan) << "Account" << name << "connected, scheduling its folders";
        for (auto folder : std::as_const(_folderMap)) {
            if (folder->canSync() && folder->accountState() == accountState) {
                scheduleFolder(folder);
            }
        }
        return;
    }
    qCInfo(lcFolderMan) << "Account" << name << "disconnected or paused, terminating or descheduling sync folders";
    const auto folders = foldersOfAccountState(accountState);
    // A running sync is ended and waiting entries are taken out of the queue, so nothing of this
    // account starts while it is offline. The queue signal follows once for the whole batch, even
    // if no folder was queued.
    for (auto folder : folders) {
        folder->slotTerminateSync();
        unqueue(folder);
    }
    emit scheduleQueueChanged();
}

// Acts only on an unsupported version. A later change to a supported one returns early and does
// not resume the folders.
void FolderMan::slotServerVersionChanged(const AccountPtr &account)
{
    if (!account->serverVersionUnsupported()) {
        return;
    }
    qCWarning(lcFolderMan) << "The server version is unsupported:" << account->serverVersion() << "pausing all folders on the account";
    for (auto folder : std::as_const(_folderMap)) {
        if (folder->accountState()->account() == account) {
            folder->setSyncPaused(true);
        }
    }
}

// Works on a separate list, so the loop doesn't iterate _folderMap while removeFolder is taking
// folders out.
void FolderMan::slotAccountRemoved(AccountState *accountState)
{
    const auto folders = foldersOfAccountState(accountState);
    for (auto folder : folders) {
        removeFolder(folder);
    }
}

// Removes the same folders as slotAccountRemoved but also announces the new list.
void FolderMan::slotRemoveFoldersForAccount(AccountState *accountState)
{
    slotAccountRemoved(accountState);
    emit folderListChanged(_folderMap);
}

}
