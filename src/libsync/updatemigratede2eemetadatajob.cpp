/*
 * Runs the folder users job as one step of a sync propagation and translates its result into a
 * sync item status. Nested items have to be added before the job is scheduled, because start()
 * hands the collected map to the child job and empties it. The child's finished() signal then
 * leads to finish(), which ends this job a single time.
 */
#include "updatemigratede2eemetadatajob.h"

#include "account.h"
#include "clientsideencryption.h"
#include "harrowfieldpropagator.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcUpdateMigratedE2eeMetadataJob, "brightmere.sync.propagator.updatemigratede2eemetadatajob", QtInfoMsg)

UpdateMigratedE2eeMetadataJob::UpdateMigratedE2eeMetadataJob(HarrowfieldPropagator *propagator,
    const SyncFileItemPtr &item, const QString &fullRemotePath, const QString &folderRemotePath)
    : PropagateItemJob(propagator, item)
    , _fullRemotePath(fullRemotePath)
    , _folderRemotePath(Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(folderRemotePath)))
{
}

PropagatorJob::JobParallelism UpdateMigratedE2eeMetadataJob::parallelism() const
{
    return WaitForFinished;
}

bool UpdateMigratedE2eeMetadataJob::scheduleSelfOrChild()
{
    // The first call starts the work and returns true, calls while it runs return true without
    // starting it again, and calls after the end return false.
    if (_state == Finished) {
        return false;
    }
    if (_state == NotYetStarted) {
        // Set before start(): if the child job ended at once, setting it afterwards would
        // overwrite Finished.
        _state = Running;
        start();
    }
    return true;
}

void UpdateMigratedE2eeMetadataJob::addSubJobItem(const QString &key, const SyncFileItemPtr &item)
{
    _subJobItems.insert(key, item);
}

void UpdateMigratedE2eeMetadataJob::addSubJobItem(const SyncFileItemPtr &item)
{
    // A null item is skipped, since building its key dereferences it.
    if (item) {
        addSubJobItem(subJobItemKey(_folderRemotePath, *item), item);
    }
}

QString UpdateMigratedE2eeMetadataJob::subJobItemKey(const QString &folderRemotePath, const SyncFileItem &item)
{
    // The folder's path on the server: its encrypted path where it has one.
    const auto serverPath = item._encryptedFileName.isEmpty() ? item._file : item._encryptedFileName;
    // With _file "Docs/Plans" and _encryptedFileName "Docs/4f2a" the key is built from
    // "Docs/4f2a"; the plain path serves only when the encrypted one is empty.
    return UpdateE2eeFolderUsersMetadataJob::nestedFolderPath(folderRemotePath, serverPath);
}

QString UpdateMigratedE2eeMetadataJob::fullRemotePath() const
{
    return _fullRemotePath;
}

void UpdateMigratedE2eeMetadataJob::start()
{
    const auto account = propagator()->account();
    auto *usersJob = new UpdateE2eeFolderUsersMetadataJob(account, propagator()->_journal, _folderRemotePath,
        UpdateE2eeFolderUsersMetadataJob::AddUser, _fullRemotePath, account->davUser(), account->displayName(),
        account->e2e()->getCertificate());
    usersJob->setParent(this);
    usersJob->setSubJobSyncItems(_subJobItems);
    _subJobItems.clear();
    // Connected before start(), so that a result emitted immediately is not lost.
    connect(usersJob, &UpdateE2eeFolderUsersMetadataJob::finished, this, [this, usersJob](int code, const QString &message) {
        if (code != 200) {
            qCWarning(lcUpdateMigratedE2eeMetadataJob) << "Migration of the folder metadata failed for" << _fullRemotePath
                                                       << code << message;
            _item->_errorString = message;
            finish(SyncFileItem::NormalError);
            return;
        }
        _item->_encryptionStatus = usersJob->encryptionStatus();
        _item->_remoteEncryptionStatus = usersJob->encryptionStatus();
        [[maybe_unused]] const auto result = propagator()->updateMetadata(*_item, Vfs::DatabaseMetadata);
        finish(SyncFileItem::Success);
    });
    usersJob->start();
}

void UpdateMigratedE2eeMetadataJob::finish(SyncFileItem::Status status)
{
    if (_state == Finished) {
        return;
    }
    // The state changes before the signal, so a slot that calls back into this job already finds
    // it finished.
    _state = Finished;
    emit finished(status);
}

}
