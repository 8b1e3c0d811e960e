// Sync results of a tray user's folders as rows of its activity list.

#include "tray/user.h"

#include "account.h"
#include "activity/activitylistmodel.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "progressdispatcher.h"
#include "progressinfo.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "tray/syncrowbatch.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcTrayUser)

namespace {
    // Ten minutes. slotAddErrorToGui adds this to the present time; a row with such an expiry is
    // passed over when slotProgressInfo clears a folder's old rows.
    constexpr qint64 guiErrorLifetimeMs = 600000;
    constexpr int expiryCheckIntervalMs = 60000;

    // Derives the id from the text with a fixed hash seed, so that the same error yields the same
    // id each time. Subject, message, folder alias and the staying flag must be set before the
    // call. For rows that do not stay, equal words from two folders share one id.
    qint64 syncErrorRecordId(const Activity &activity)
    {
        // A row that stays is one of its folder's item: the same words of
        // another folder are another row.
        const auto folder = activity._staysUntilSettled ? activity._folderAlias + QLatin1Char('\n') : QString();
        return qint64(-qint32(qHash(folder + activity._subject + activity._message, 0)));
    }

    QString ownChangeMessage(const QString &eventType, const QString &fileName)
    {
        if (eventType == QStringLiteral("file_renamed")) {
            return QObject::tr("You renamed %1").arg(fileName);
        }
        if (eventType == QStringLiteral("file_deleted")) {
            return QObject::tr("You deleted %1").arg(fileName);
        }
        if (eventType == QStringLiteral("file_created")) {
            return QObject::tr("You created %1").arg(fileName);
        }
        return QObject::tr("You changed %1").arg(fileName);
    }

    // Drops the milliseconds: a clock reading of 12:00:05.730 becomes 12:00:05.000.
    QDateTime syncActivityNow()
    {
        const auto now = QDateTime::currentDateTime();
        return now.addMSecs(-now.time().msec());
    }

    ActivityLink syncActivityLink(const QString &label, const QString &link, const QByteArray &verb)
    {
        ActivityLink result;
        result._label = label;
        result._link = link;
        result._verb = verb;
        result._primary = true;
        return result;
    }
}

// A null folder gives false, which lets ownFolder pass on the result of its lookup unchecked.
bool User::isActivityOfCurrentAccount(const Folder *folder) const
{
    return folder && folder->accountState() == _account.data();
}

// True for a conflict whose path is not named as a conflict file. slotItemCompleted drops those
// and lets the conflict file itself through.
bool User::isUnsolvableConflict(const SyncFileItemPtr &item) const
{
    return item->_status == SyncFileItem::Conflict && !Utility::isConflictFile(item->_file);
}

// Null for an unknown alias and for a folder of another account, so callers need a single test.
Folder *User::ownFolder(const QString &alias) const
{
    const auto folder = FolderMan::instance()->folder(alias);
    return isActivityOfCurrentAccount(folder) ? folder : nullptr;
}

void User::slotItemCompleted(const QString &folder, const SyncFileItemPtr &item)
{
    if (!ownFolder(folder) || isUnsolvableConflict(item)) {
        return;
    }
    // Its rows are made once the event loop turns: a run may report
    // thousands of items at once.
    _syncRows->addItem(folder, item);
}

// Turns one finished item into at most one row: an error row with the links that suit its status,
// or a message about what was synced. The folder must not be null; neither it nor its account is
// checked here.
void User::processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item)
{
    if (item->_status == SyncFileItem::Success) {
        // Comes before the skip below, so a change downloaded from the server is also passed on as
        // done, under its three paths.
        _syncRows->itemDone(folder->alias(), { item->_file, item->_originalFile, item->_renameTarget }, item->_fileId);
    }
    // Of the downloads only the SYNC instruction is skipped; new, renamed and removed files go on
    // and can get a row.
    if (item->_direction == SyncFileItem::Down && item->_instruction == DorvEnums::DORV_INSTRUCTION_SYNC) {
        qCDebug(lcTrayUser) << "Skipping activities about changes coming from server.";
        return;
    }
    const auto acc = account();
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._objectType = QStringLiteral("files");
    activity._syncFileItemStatus = item->_status;
    // In UTC: the local time costs a look into the time zone, thousands of
    // times when a run reports what it kept.
    activity._dateTime = QDateTime::currentDateTimeUtc();
    // An error row keeps this path as its message, and syncErrorRecordId hashes it; a success row
    // replaces it below.
    activity._message = item->_originalFile;
    activity._link = acc->url();
    activity._accountDisplayName = acc->displayName();
    activity._filePath = item->_file;
    activity._folderAlias = folder->alias();
    switch (item->_instruction) {
    case DorvEnums::DORV_INSTRUCTION_REMOVE:
        activity._eventType = QStringLiteral("file_deleted");
        break;
    case DorvEnums::DORV_INSTRUCTION_NEW:
        activity._eventType = QStringLiteral("file_created");
        break;
    case DorvEnums::DORV_INSTRUCTION_RENAME:
        activity._eventType = QStringLiteral("file_renamed");
        break;
    default:
        activity._eventType = QStringLiteral("file_changed");
        break;
    }
    if (item->_status != SyncFileItem::NoStatus && item->_status != SyncFileItem::Success) {
        qCInfo(lcTrayUser) << "Item " << item->_file << " retrieved resulted in error " << item->_errorString;
        activity._subject = item->_errorString;
        activity._staysUntilSettled = item->_rowStaysUntilSettled;
        activity._originalFilePath = item->_originalFile;
        activity._fileId = item->_fileId;
        activity._id = syncErrorRecordId(activity);
        switch (item->_status) {
        case SyncFileItem::Conflict:
        case SyncFileItem::FileNameClash:
            activity._links.append(syncActivityLink(tr("Resolve conflict"), activity._link.toString(), "FIX_CONFLICT_LOCALLY"));
            _syncRows->addRow(std::move(activity));
            break;
        case SyncFileItem::FileNameInvalid:
        case SyncFileItem::FileNameInvalidOnServer:
            activity._links.append(syncActivityLink(tr("Rename file"), activity._link.toString(), "RENAME_LOCAL_FILE"));
            // The notification reads the activity's subject and id, so it has to come before the
            // row takes the activity by move.
            showDesktopNotification(item->_file, activity._subject, activity._id);
            _syncRows->addRow(std::move(activity));
            break;
        case SyncFileItem::FileIgnored:
            // An ignored file without an explanation makes no row.
            if (!item->_errorString.isEmpty()) {
                _syncRows->addRow(std::move(activity));
            }
            break;
        default:
            _syncRows->addRow(std::move(activity));
            break;
        }
        return;
    }

    qCDebug(lcTrayUser) << "Item " << item->_file << " retrieved successfully.";
    const auto fileName = QFileInfo(item->_originalFile).fileName();
    // An upload carries a change made on this side, so it is worded as the user's own.
    if (item->_direction == SyncFileItem::Up) {
        activity._message = ownChangeMessage(activity._eventType, fileName);
    } else if (item->_fromSelectiveSync && item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE) {
        // Only the local copy went, because the user no longer syncs it.
        activity._message = QObject::tr("Removed %1 from this computer: no longer chosen to sync").arg(fileName);
    } else {
        activity._message = QObject::tr("Synced %1").arg(fileName);
    }
    // A deleted file has nothing left to look at. The lookup takes the server path, built from the
    // folder's remote path and the item's path within it; an empty result just means a row without
    // a preview.
    if (activity._eventType != QStringLiteral("file_deleted") && !item->isEmpty()) {
        const auto localFiles = FolderMan::instance()->findFileInLocalFolders(folder->remotePathTrailingSlash() + item->_file, acc);
        if (!localFiles.isEmpty()) {
            const auto &localFile = localFiles.first();
            const auto record = item->toSyncJournalFileRecordWithInode(localFile);
            // A virtual file is only a placeholder, while mimeTypeForFile may open a file to
            // determine its type.
            if (record._type != DorvEnums::ItemTypeVirtualFile && record._type != DorvEnums::ItemTypeVirtualFileDownload) {
                const auto mimeType = _mimeDb.mimeTypeForFile(localFile);
                PreviewData preview;
                // The source is an icon address on the account's own server, chosen by type, not a
                // picture of the file's content.
                preview._source = acc->url().toString()
                    + (item->isDirectory() ? QStringLiteral("/index.php/apps/theming/img/core/filetypes/folder.svg")
                                           : fileTypeIconPathForMimeType(mimeType));
                preview._mimeType = mimeType.name();
                preview._filename = fileName;
                preview._fileId = 0;
                preview._isMimeTypeIcon = true;
                activity._previews.append(preview);
            }
        }
    }
    _syncRows->addRow(std::move(activity));
}

// Sets each count afresh from the model rather than adjusting it, so a repeated call gives the
// same result. Folders of other accounts are left alone.
void User::updateStayingRows()
{
    for (const auto folder : FolderMan::instance()->map()) {
        if (folder->accountState() == _account.data()) {
            folder->setStayingRowCount(_activityModel->stayingRowCount(folder->alias()));
        }
    }
}

// Adds an error row with an expiry, which the next run therefore leaves in place, and shows it on
// the desktop as well. Unlike item rows it goes to the model directly, not through _syncRows.
void User::slotAddErrorToGui(const QString &folderAlias, SyncFileItem::Status status, const QString &errorMessage,
    const QString &subject, ErrorCategory category)
{
    const auto folder = ownFolder(folderAlias);
    if (!folder) {
        return;
    }
    const auto shortPath = folder->shortGuiLocalPath();
    qCWarning(lcTrayUser) << "Item " << shortPath << " retrieved resulted in " << errorMessage;

    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._syncFileItemStatus = status;
    activity._dateTime = syncActivityNow();
    activity._expiresAt = QDateTime::currentMSecsSinceEpoch() + guiErrorLifetimeMs;
    activity._subject = subject.isEmpty() ? shortPath : subject;
    activity._message = errorMessage;
    activity._link = QUrl(shortPath);
    activity._accountDisplayName = account()->displayName();
    activity._folderAlias = folderAlias;
    if (status == SyncFileItem::Conflict || status == SyncFileItem::FileNameClash) {
        activity._links.append(syncActivityLink(tr("Resolve conflict"), activity._link.toString(), "FIX_CONFLICT_LOCALLY"));
    }
    activity._id = syncErrorRecordId(activity);
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::Network ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
    showDesktopNotification(activity);
    // A running timer is left alone: restarting it for each new error would push the next check
    // back again and again, and steady errors could keep it from firing.
    if (!_expiryCheckTimer.isActive()) {
        _expiryCheckTimer.start(expiryCheckIntervalMs);
    }
}

// Reports on a whole folder. Subject and message are the other way round from slotAddErrorToGui:
// the error is the subject and the path the message. No expiry is set and no desktop notification
// is shown.
void User::slotAddError(const QString &folderAlias, const QString &message, ErrorCategory category)
{
    const auto folder = ownFolder(folderAlias);
    if (!folder) {
        return;
    }
    const auto shortPath = folder->shortGuiLocalPath();
    qCWarning(lcTrayUser) << "Item " << shortPath << " retrieved resulted in " << message;

    Activity activity;
    activity._type = Activity::SyncResultType;
    activity._syncResultStatus = SyncResult::Error;
    activity._dateTime = syncActivityNow();
    activity._subject = message;
    activity._message = shortPath;
    activity._link = QUrl(shortPath);
    activity._accountDisplayName = account()->displayName();
    activity._folderAlias = folderAlias;
    if (category == ErrorCategory::InsufficientRemoteStorage) {
        // A local verb: the link is a local path, never a request to a server.
        activity._links.append(syncActivityLink(tr("Retry all uploads"), folder->path(), "RETRY_ALL_UPLOADS"));
    }
    _activityModel->addErrorToActivityList(activity,
        category == ErrorCategory::Network ? ActivityListModel::NetworkError : ActivityListModel::SyncError);
}

// Each id is remembered once listed, so offering the same notification again adds no second row.
void User::slotAddNotification(const Folder *folder, const Activity &activity)
{
    if (!isActivityOfCurrentAccount(folder)) {
        return;
    }
    if (_shownNotificationIds.contains(activity._id)) {
        return;
    }
    _shownNotificationIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
}

// Acts at two points of a run: at Reconciling it removes rows the run will report again if they
// still hold, and at Finished it announces the conflicts still listed. Other statuses change
// nothing.
void User::slotProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (progress.status() == ProgressInfo::Reconciling) {
        const auto owned = FolderMan::instance()->folder(folder);
        if (!owned) {
            return;
        }
        // What the last run reported is listed before this one clears it.
        _syncRows->runStarts(folder);
        auto &engine = owned->syncEngine();
        const auto style = engine.lastLocalDiscoveryStyle();
        ActivityList cleared;
        {
            // Released before the removal: a list still shared would be copied whole.
            const auto errors = _activityModel->errorsList();
            for (const auto &activity : errors) {
                // A row that stays names the place a file left, or a change
                // this run may not report again: only its item's later
                // report settles it.
                if (activity._expiresAt != -1 || activity._folderAlias != folder || activity._staysUntilSettled) {
                    continue;
                }
                // A run that reads the local tree from disk reports afresh, and a row whose file
                // is gone is outdated, so both are cleared. Testing the style first spares a disk
                // check per row.
                if (style == LocalDiscoveryEnums::FilesystemOnly || !FileSystem::fileExists(owned->path() + activity._filePath)) {
                    cleared.append(activity);
                    continue;
                }
                // path() gives "." for a file at the top of the folder, where the engine is asked
                // with an empty path instead: a.txt becomes an empty string, docs/a.txt becomes
                // docs.
                auto directory = QFileInfo(activity._filePath).path();
                if (directory == QStringLiteral(".")) {
                    directory.clear();
                }
                // A directory the run does not look at again would not repeat its error, so its
                // rows are kept.
                if (engine.shouldDiscoverLocally(directory)) {
                    cleared.append(activity);
                }
            }
        }
        // At once: a run may clear thousands of them.
        _activityModel->removeActivitiesFromActivityList(cleared);
    }
    if (progress.status() == ProgressInfo::Finished) {
        // The rows still on their way are this run's, whose conflicts its
        // result counted already.
        QStringList conflicts;
        // Read from the list, so conflicts left from earlier runs count as well.
        const auto errors = _activityModel->errorsList();
        for (const auto &activity : errors) {
            if (activity._folderAlias == folder && activity._syncFileItemStatus == SyncFileItem::Conflict) {
                conflicts.append(activity._filePath);
            }
        }
        // Sent with an empty list too, so listeners also hear when no conflict is listed for the
        // folder.
        emit ProgressDispatcher::instance()->folderConflicts(folder, conflicts);
    }
}

}
