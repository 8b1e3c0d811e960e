// Leaving shares, wiping an account's folders and dropping the local copies
// of encrypted folders.

#include "folderman.h"

#include "account.h"
#include "filesystem.h"
#include "remotepermissions.h"
#include "simpleapijob.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QLoggingCategory>

namespace VRN {

// Handles operations that delete data on the server or on disk, each behind checks that refuse
// doubtful paths. leaveShare() looks the item up in the folder's journal and passes it to
// slotLeaveShare(), which maps it to a server path, sends a DELETE request and schedules a sync
// after the reply. slotWipeFolderForAccount() stops, unqueues, deletes and detaches an account's
// folders one by one, asking mayRemoveFolderTree() before it touches a local directory.
Q_DECLARE_LOGGING_CATEGORY(lcFolderMan)

// The server path below the account's files of a local item: the cleaned
// local path with the folder's own path taken off once, below the folder's
// remote path. Empty for the folder root or a path that climbs out.
QString FolderMan::serverPathToLeave(Folder *folder, const QString &localFile) const
{
    // Cleaning resolves ".." before the prefix test, so /home/u/Sync/../x becomes /home/u/x and is
    // turned down.
    const auto cleaned = QDir::cleanPath(localFile);
    // The added slash keeps /home/u/Sync2 from passing as a path below /home/u/Sync, and it also
    // excludes the folder root itself.
    const auto folderPrefix = folder->cleanPath() + QLatin1Char('/');
    if (!cleaned.startsWith(folderPrefix, Utility::fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive)) {
        return {};
    }
    const auto relativePath = cleaned.mid(folderPrefix.length());
    if (relativePath.isEmpty() || relativePath.split(QLatin1Char('/')).contains(QStringLiteral(".."))) {
        return {};
    }
    // With the remote path /Docs/ and the local item a/b below the folder, this gives Docs/a/b.
    return Utility::noLeadingSlashPath(folder->remotePathTrailingSlash() + relativePath);
}

// Returns a translated message if the request is refused. An empty result means that the item
// passed the checks and was handed on, not that the server has agreed, since the reply arrives
// later.
Result<void, QString> FolderMan::leaveShare(const QString &localFile)
{
    auto path = localFile;
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const auto folder = folderForPath(path);
    if (!folder) {
        return tr("\"%1\" is not inside a sync folder.").arg(QDir::toNativeSeparators(path));
    }
    const auto relativePath = QDir::cleanPath(path).mid(folder->cleanPath().length() + 1);
    SyncJournalFileRecord record;
    // An item the journal does not know cannot be shown to be a share, so it is refused further
    // down.
    const bool known = folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid();
    if (known && record.isE2eEncrypted()) {
        qCWarning(lcFolderMan) << "You cannot remove yourself from an encrypted share";
        return tr("You cannot remove yourself from an encrypted share");
    }
    // The server deletes what it is asked to leave: an item of the user's
    // own would be gone for good.
    if (!known || !record._remotePerm.hasPermission(RemotePermissions::SharedItem)) {
        qCWarning(lcFolderMan) << "Refusing to leave" << relativePath << "which is not shared with the user";
        return tr("\"%1\" is not shared with you, so there is no share to leave.").arg(QDir::toNativeSeparators(path));
    }
    slotLeaveShare(path);
    return {};
}

void FolderMan::slotLeaveShare(const QString &localFile, const QByteArray &folderToken)
{
    const auto folder = folderForPath(localFile);
    if (!folder) {
        qCWarning(lcFolderMan) << "Could not find a folder for localFile:" << localFile;
        return;
    }
    const auto serverPath = serverPathToLeave(folder, localFile);
    // An empty path must stop here: the DELETE would otherwise go to the account's DAV root
    // instead of one item.
    if (serverPath.isEmpty()) {
        qCWarning(lcFolderMan) << "Refusing to leave a share outside the sync folder:" << localFile;
        return;
    }
    const auto account = folder->accountState()->account();
    auto job = new SimpleApiJob(account, account->davPath() + serverPath);
    job->setVerb(SimpleApiJob::Verb::Delete);
    job->addRawHeader("e2e-token", folderToken);
    // The folder may be removed before the reply arrives, hence the guarded pointer. The sync is
    // scheduled whatever the status code is.
    connect(job, &SimpleApiJob::resultReceived, this, [this, folder = QPointer<Folder>(folder)](int statusCode) {
        qCDebug(lcFolderMan) << "slotLeaveShare callback statusCode" << statusCode;
        if (folder) {
            scheduleFolder(folder);
        }
    });
    job->start();
}

// Refuses a relative path, a file system root, a folder no longer in _folderMap, and a tree that
// overlaps a folder which stays. Folders in the leaving list may overlap, as they are going too.
// Because of the _folderMap test, this has to be asked before detachFolder().
bool FolderMan::mayRemoveFolderTree(const Folder *folder, const QList<Folder *> &leaving) const
{
    const auto root = folder->cleanPath();
    if (root.isEmpty() || !QDir::isAbsolutePath(root) || QDir(root).isRoot() || !_folderMap.values().contains(folder)) {
        return false;
    }
    const auto inside = [](const QString &path, const QString &base) {
        // Ignoring case errs towards keeping files: /data/Sync and /data/sync count as the same
        // tree even where the file system tells them apart.
        return path.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'), Qt::CaseInsensitive);
    };
    for (auto other : _folderMap) {
        if (other == folder || leaving.contains(other)) {
            continue;
        }
        const auto otherRoot = other->cleanPath();
        if (otherRoot.compare(root, Qt::CaseInsensitive) == 0 || inside(otherRoot, root) || inside(root, otherRoot)) {
            qCWarning(lcFolderMan) << "Not removing" << root << "which the folder" << other->alias() << "also syncs";
            return false;
        }
    }
    return true;
}

void FolderMan::slotWipeFolderForAccount(AccountState *accountState)
{
    const auto folders = foldersOfAccountState(accountState);
    bool success = false;
    for (auto folder : folders) {
        qCInfo(lcFolderMan) << "Removing " << folder->alias();
        // Noted before slotTerminateSync(), which may change the current folder;
        // releaseRemovedFolder() needs the earlier state.
        const bool wasSyncing = folder == _currentSyncFolder;
        if (wasSyncing) {
            folder->slotTerminateSync();
        }
        if (unqueue(folder)) {
            emit scheduleQueueChanged();
        }
        folder->wipeForRemoval();

        const auto localPath = folder->path();
        if (!mayRemoveFolderTree(folder, folders)) {
            qCWarning(lcFolderMan) << "Failed to remove existing folder " << localPath;
            success = false;
        } else if (QDir(localPath).exists()) {
            success = FileSystem::removeRecursively(localPath);
            if (success) {
                qCInfo(lcFolderMan) << "wipe: Removed  file " << localPath;
            } else {
                qCWarning(lcFolderMan) << "Failed to remove existing folder " << localPath;
            }
        } else {
            qCWarning(lcFolderMan) << "folder does not exist, can not remove.";
            success = true;
        }

        folder->setSyncPaused(true);
        // The folder leaves the settings and the list even if its local directory was kept.
        folder->removeFromSettings();
        detachFolder(folder);
        releaseRemovedFolder(folder, wasSyncing);
        _navigationPaneHelper.scheduleRegistryUpdate();
    }
    emit folderListChanged(_folderMap);
    emit wipeDone(accountState, success);
}

// Accounts are matched by id, not by pointer.
void FolderMan::removeE2eFiles(const AccountPtr &account) const
{
    for (auto folder : _folderMap) {
        if (folder->accountState()->account()->id() == account->id()) {
            folder->removeLocalE2eFiles();
        }
    }
}

}
