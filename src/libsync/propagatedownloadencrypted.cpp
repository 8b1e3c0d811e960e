/*
 * Looks up the key material for one file in an encrypted folder and later uses it to decrypt the
 * downloaded data. start() finds the encrypted root folder in the journal and fetches the folder
 * metadata; the slot then picks the matching entry and emits fileMetadataFound, or failed if a
 * step does not work out. decryptFile depends on the entry stored there, so it must run after
 * fileMetadataFound.
 */
#include "propagatedownloadencrypted.h"

#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "propagatedownload.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QFile>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateDownloadEncrypted, "brightmere.sync.propagator.download.encrypted", QtInfoMsg)

PropagateDownloadEncrypted::PropagateDownloadEncrypted(HarrowfieldPropagator *propagator, const QString &localParentPath,
    SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _item(std::move(item))
    , _localFileInfo(_item->_file)
{
    Q_UNUSED(localParentPath)
    const auto remoteFilename = _item->_encryptedFileName.isEmpty() ? _item->_file : _item->_encryptedFileName;
    auto remotePath = _propagator->remotePath() + remoteFilename;
    // Removes leading slashes before the parent is cut off at the last one. A remote path of
    // /docs/ with the name enc/abc gives docs/enc/abc, and so the parent docs/enc.
    while (remotePath.startsWith(QLatin1Char('/'))) {
        remotePath.remove(0, 1);
    }
    _remoteParentPath = remotePath.left(remotePath.lastIndexOf(QLatin1Char('/')));
}

PropagateDownloadEncrypted::~PropagateDownloadEncrypted() = default;

// Can emit failed() before it returns, so the signals have to be connected before this is called.
void PropagateDownloadEncrypted::start()
{
    SyncJournalFileRecord rec;
    // The lookup can succeed without finding a folder, hence the additional isValid() test. The
    // path of the record is needed to set up the metadata handler.
    if (!_propagator->_journal->getRootE2eFolderRecord(
            Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentPath, _propagator->remotePath()), &rec)
        || !rec.isValid()) {
        emit failed();
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(), _remoteParentPath,
        _propagator->remotePath(), _propagator->_journal, rec.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateDownloadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void PropagateDownloadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file"
                                                 << _localFileInfo.fileName() << message;
        emit failed();
        return;
    }
    qCDebug(lcPropagateDownloadEncrypted) << "Metadata Received reading" << _item->_instruction << _item->_file
                                          << _item->_encryptedFileName;

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        emit failed();
        qCCritical(lcPropagateDownloadEncrypted) << "Failed to find encrypted metadata information of remote file"
                                                 << _localFileInfo.fileName();
        return;
    }

    // The entries are compared by bare name, so the folder part is dropped: enc/abc becomes abc.
    const auto encryptedFilename = _item->_encryptedFileName.section(QLatin1Char('/'), -1);
    const auto files = metadata->files();
    for (const auto &file : files) {
        if (file.encryptedFilename == encryptedFilename) {
            // Stored before the signal goes out, because a receiver may start the download at once
            // and decryptFile takes the key and initialization vector from this copy.
            _encryptedEntry = file;
            qCDebug(lcPropagateDownloadEncrypted) << "Found matching encrypted metadata for file, starting download";
            emit fileMetadataFound();
            return;
        }
    }

    qCCritical(lcPropagateDownloadEncrypted) << "Failed to find matching encrypted metadata for file, starting download of remote file"
                                             << _localFileInfo.fileName();
    emit failed();
}

// Writes the plain data to a second temporary file and swaps it in after success. On failure
// errorString() holds the reason, and tmpFile still names the ciphertext, which the caller can
// then remove.
bool PropagateDownloadEncrypted::decryptFile(QFile &tmpFile)
{
    const auto tmpFileName = createDownloadTmpFileName(_item->_file + QStringLiteral("_dec"));
    qCDebug(lcPropagateDownloadEncrypted) << "Content Checksum Computed starting decryption" << tmpFileName;

    tmpFile.close();
    QFile output(_propagator->fullLocalPath(tmpFileName));
    const bool decrypted = EncryptionHelper::fileDecryption(_encryptedEntry.encryptionKey, _encryptedEntry.initializationVector,
        &tmpFile, &output);
    qCDebug(lcPropagateDownloadEncrypted) << "Decryption finished" << tmpFile.fileName() << output.fileName();
    // Both files are closed before one of them is deleted, since some platforms refuse to delete
    // an open file. Closing also writes out the remaining output.
    tmpFile.close();
    output.close();

    if (!decrypted) {
        // Never let unverified or partial plaintext take the file's place.
        qCWarning(lcPropagateDownloadEncrypted) << "Decryption of" << _item->_file << "failed";
        QFile::remove(output.fileName());
        _errorString = tr("The downloaded file %1 could not be decrypted or failed its integrity check.").arg(_item->_file);
        return false;
    }

    if (!tmpFile.remove()) {
        qCWarning(lcPropagateDownloadEncrypted) << "Failed to remove temporary file" << tmpFile.errorString();
        _errorString = tmpFile.errorString();
        return false;
    }
    // Redirects the caller's own QFile object, so its later steps, such as setting the time and
    // renaming, act on the plain file. QFile expects to be closed when its name changes, which the
    // close() above ensures.
    tmpFile.setFileName(output.fileName());
    return true;
}

}
