#include "harrowfieldpropagator.h"

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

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
            return result.error();
        }
        if (*result == Vfs::ConvertToPlaceholderResult::Locked) {
            return Vfs::ConvertToPlaceholderResult::Locked;
        }
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

Result<Vfs::ConvertToPlaceholderResult, QString> HarrowfieldPropagator::updateMetadata(const SyncFileItem &item,
    Vfs::UpdateMetadataTypes updateType)
{
    return staticUpdateMetadata(item, _localPath, _syncOptions._vfs.data(), _journal, updateType);
}

void HarrowfieldPropagator::processE2eeMetadataMigration(const SyncFileItemPtr &item, QStack<QPair<QString, PropagateDirectory *>> &)
{
    // The migration jobs of encrypted folders are not available in this
    // build; the folder's metadata is left as it is for a later run.
    qCWarning(lcPropagator) << "encrypted folder metadata migration not available yet for" << item->_file;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
}

}
