/*
 * Takes one item out of an encrypted parent folder through a chain of callbacks. start() asks for
 * the parent's metadata, the fetch slot strikes out the item's entry and uploads the result, and
 * the upload slot sends the DELETE. The upload is skipped when there is no entry to strike out.
 * The item ends in the unlock slot, which reads the outcome from _taskFailed.
 */
#include "propagateremotedeleteencrypted.h"

#include "foldermetadata.h"
#include "harrowfieldpropagator.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteDeleteEncrypted)

PropagateRemoteDeleteEncrypted::PropagateRemoteDeleteEncrypted(HarrowfieldPropagator *propagator, SyncFileItemPtr item,
    QObject *parent)
    : BasePropagateRemoteDeleteEncrypted(propagator, std::move(item), parent)
{
}

void PropagateRemoteDeleteEncrypted::start()
{
    // For the encrypted path "a1/b2" the parent is "a1". A path without a slash has no parent
    // part, and "." is passed instead.
    const auto slash = _item->_encryptedFileName.lastIndexOf(QLatin1Char('/'));
    fetchMetadataForPath(slash >= 0 ? _item->_encryptedFileName.left(slash) : QStringLiteral("."));
}

void PropagateRemoteDeleteEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    Q_UNUSED(message)
    if (statusCode == 404) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata not found, but let's proceed with removing the file anyway.";
        deleteRemoteItem(_item->_encryptedFileName);
        return;
    }

    const auto metadata = folderMetadata();
    if (!metadata || !metadata->isValid()) {
        taskFailed();
        return;
    }

    qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata Received, preparing it for removal of the file";
    // The entry is looked up by the plain name, the last part of the local path ("Docs/a.txt"
    // gives "a.txt"), while the DELETE uses the encrypted path.
    const auto fileName = QFileInfo(_propagator->fullLocalPath(_item->_file)).fileName();
    if (metadata->removeEncryptedFile(fileName)) {
        qCDebug(lcPropagateRemoteDeleteEncrypted) << "Metadata updated, sending to the server.";
        uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
        return;
    }
    // No entry was removed, so there is nothing to upload and the DELETE follows at once.
    deleteRemoteItem(_item->_encryptedFileName);
}

void PropagateRemoteDeleteEncrypted::slotUpdateMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        // The metadata still lists the item: deleting it now would leave an
        // entry without its file.
        qCWarning(lcPropagateRemoteDeleteEncrypted) << "Metadata upload failed, not deleting" << _item->_file << statusCode
                                                    << message;
        _item->_httpErrorCode = statusCode > 0 ? statusCode : 0;
        setFirstErrorString(tr("Could not update the metadata of the encrypted folder of %1.").arg(_item->_file));
        taskFailed();
        return;
    }
    deleteRemoteItem(_item->_encryptedFileName);
}

void PropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(const QByteArray &folderId, int statusCode)
{
    BasePropagateRemoteDeleteEncrypted::slotFolderUnLockFinished(folderId, statusCode);
    emitFinished(!_taskFailed);
}

}
