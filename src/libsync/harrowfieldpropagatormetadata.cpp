#include "harrowfieldpropagator.h"

#include "propagatedirectory.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"

#include "filesystem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

namespace {

    // A record names a local file the run made; where the file is not there,
    // the next run would take the record for a local removal and remove the
    // server's file. It goes: the next run fetches the file again.
    // A file the run only moved, or whose change went up, was the user's:
    // where it is gone, the user removed it meanwhile, and its record stays
    // for the next run to take that removal to the server.
    void forgetMissingFile(const SyncFileItem &item, const QString &fsPath, SyncJournalDb *journal)
    {
        const QFileInfo info(fsPath);
        if (info.exists() || info.isSymLink()) {
            return;
        }
        if (item._direction != SyncFileItem::Down || item._instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
            qCInfo(lcPropagator) << "No local file at" << item.destination() << "after a failed placeholder update: removed meanwhile";
            return;
        }
        qCWarning(lcPropagator) << "No local file at" << item.destination() << "after a failed placeholder update: its record goes";
        // Records below a missing folder would read as local removals too.
        journal->deleteFileRecord(item.destination(), item.isDirectory());
        journal->schedulePathForRemoteDiscovery(item.destination());
    }

}

Result<Vfs::ConvertToPlaceholderResult, QString> HarrowfieldPropagator::staticUpdateMetadata(const SyncFileItem &item,
    const QString &localDir, Vfs *vfs, SyncJournalDb *journal, Vfs::UpdateMetadataTypes updateType)
{
    const QString fsPath = localDir + item.destination();
    const auto record = item.toSyncJournalFileRecordWithInode(fsPath);
    // The journal first, the placeholder after it.
    const auto dbResult = journal->setFileRecord(record);
    if (!dbResult) {
        return dbResult.error();
    }
    if (vfs) {
        const auto result = vfs->convertToPlaceholder(fsPath, item, QString(), updateType);
        if (!result) {
            forgetMissingFile(item, fsPath, journal);
            return result.error();
        }
        if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
            return Vfs::ConvertToPlaceholderResult::Locked;
        }
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> HarrowfieldPropagator::updateUploadedMetadata(const SyncFileItem &item,
    quint64 uploadedInode)
{
    quint64 inodeNow = 0;
    if (FileSystem::getInode(_localPath + item.destination(), &inodeNow) && (uploadedInode == 0 || inodeNow == uploadedInode)) {
        return updateMetadata(item, Vfs::DatabaseMetadata);
    }
    // Recorded with what is here now, a removal would come back from the
    // server, and another file moved here would take this one's record and
    // go up over what it stands for.
    qCInfo(lcPropagator) << item.destination() << "is no longer the file uploaded, inode" << uploadedInode << "now" << inodeNow;
    auto record = item.toSyncJournalFileRecord();
    record._inode = uploadedInode;
    if (const auto written = _journal->setFileRecord(record); !written) {
        return written.error();
    }
    _anotherSyncNeeded = true;
    return Vfs::ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> HarrowfieldPropagator::updateMetadata(const SyncFileItem &item,
    Vfs::UpdateMetadataTypes updateType)
{
    return staticUpdateMetadata(item, _localPath, _syncOptions._vfs.data(), _journal, updateType);
}

void HarrowfieldPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item,
    QStack<QPair<QString, PropagateDirectory *>> &directories)
{
    if (item->_serverEncryptionCapability < EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0) {
        // An older server: the document is written again in its own form.
        const auto remoteFilename = item->_encryptedFileName.isEmpty() ? item->_file : item->_encryptedFileName;
        directories.top().second->appendJob(new UpdateE2eeFolderMetadataJob(this, item, remoteFilename));
    } else {
        // The newer format is written for a whole top-level encrypted folder
        // at once: one job per top-level folder collects the nested items.
        const auto topLevelFolder = item->_file.section(QLatin1Char('/'), 0, 0);
        PropagateDirectory *topLevelJob = nullptr;
        for (auto it = directories.crbegin(); it != directories.crend(); ++it) {
            if (it->first == topLevelFolder + QLatin1Char('/')) {
                topLevelJob = it->second;
                break;
            }
        }
        const auto topLevelItem = topLevelJob ? topLevelJob->_item : item;
        if (topLevelJob) {
            for (auto *job : std::as_const(topLevelJob->_subJobs._queuedJobs)) {
                if (auto *migration = qobject_cast<UpdateMigratedE2eeMetadataJob *>(job)) {
                    if (item != topLevelItem) {
                        migration->addSubJobItem(item);
                    }
                    item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
                    return;
                }
            }
        }
        auto *migration = new UpdateMigratedE2eeMetadataJob(this, topLevelItem, fullRemotePath(topLevelFolder), remotePath());
        if (item != topLevelItem) {
            migration->addSubJobItem(item);
        }
        directories.top().second->appendJob(migration);
    }
    item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
}

}
