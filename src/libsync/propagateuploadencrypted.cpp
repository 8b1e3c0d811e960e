/*
 * Encrypts one local file, or prepares one folder, for upload into an end-to-end encrypted folder.
 * start() finds the encrypted root folder in the journal and fetches the folder's metadata; the
 * fetch slot then adds or updates the item's entry, writes the encrypted copy and uploads the
 * metadata. Only when that upload returns 200 does finalized() hand the copy's path, remote name
 * and size to the caller. The metadata handler made in start() is shared by the later steps.
 * Failures are reported through error(), after which the caller must still check whether the
 * folder is locked.
 */
#include "propagateuploadencrypted.h"

#include "account.h"
#include "capabilities.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "encryptionstatusmapping.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "harrowfieldpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>

namespace VRN {

// The QtInfoMsg threshold keeps the qCDebug lines of this category silent until a logging rule
// turns them on.
Q_LOGGING_CATEGORY(lcPropagateUploadEncrypted, "brightmere.sync.propagator.upload.encrypted", QtInfoMsg)

PropagateUploadEncrypted::PropagateUploadEncrypted(HarrowfieldPropagator *propagator, const QString &remoteParentPath,
    SyncFileItemPtr item, QObject *parent)
    : QObject(parent)
    , _propagator(propagator)
    , _remoteParentPath(remoteParentPath)
    , _item(std::move(item))
{
    // Both parts are brought to a form without leading slashes before they are joined. With remote
    // root "/Docs" and parent "/a/b" the absolute parent becomes "Docs/a/b"; with root "/" it is
    // just "a/b".
    while (_remoteParentPath.startsWith(QLatin1Char('/'))) {
        _remoteParentPath.remove(0, 1);
    }
    auto rootPath = _propagator->remotePath();
    while (rootPath.startsWith(QLatin1Char('/'))) {
        rootPath.remove(0, 1);
    }
    if (!rootPath.isEmpty() && !rootPath.endsWith(QLatin1Char('/'))) {
        rootPath += QLatin1Char('/');
    }
    _remoteParentAbsolutePath = rootPath + _remoteParentPath;
    // An empty parent path would leave "Docs/" here, so trailing slashes are cut to give "Docs".
    while (_remoteParentAbsolutePath.endsWith(QLatin1Char('/'))) {
        _remoteParentAbsolutePath.chop(1);
    }
}

// Defined here rather than in the header because the unique_ptr member needs the complete
// EncryptedFolderMetadataHandler type to destroy it.
PropagateUploadEncrypted::~PropagateUploadEncrypted() = default;

void PropagateUploadEncrypted::start()
{
    const auto relativePath = Utility::fullRemotePathToRemoteSyncRootRelative(_remoteParentAbsolutePath, _propagator->remotePath());
    SyncJournalFileRecord rec;
    // The handler needs the path of the encrypted root folder above this parent. Without a valid
    // journal record for it nothing is fetched, and no handler exists yet when error() is emitted.
    if (!_propagator->_journal->getRootE2eFolderRecord(relativePath, &rec) || !rec.isValid()) {
        emit error();
        return;
    }
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_propagator->account(),
        _remoteParentAbsolutePath, _propagator->remotePath(), _propagator->_journal, rec.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &PropagateUploadEncrypted::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

QByteArray PropagateUploadEncrypted::folderToken() const
{
    // Until start() has created the handler, this and the two lock queries below answer with an
    // empty token or false, so the caller may ask at any stage.
    return _encryptedFolderMetadataHandler ? _encryptedFolderMetadataHandler->folderToken() : QByteArray();
}

bool PropagateUploadEncrypted::isFolderLocked() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isFolderLocked();
}

bool PropagateUploadEncrypted::isUnlockRunning() const
{
    return _encryptedFolderMetadataHandler && _encryptedFolderMetadataHandler->isUnlockRunning();
}

QString PropagateUploadEncrypted::temporaryFilePath() const
{
    // For a folder, _encryptedFilePath holds a bare remote name and not a local path. Returning it
    // would let removeTemporaryFile() look for a file of that name in the working directory.
    return _isDirectory ? QString() : _encryptedFilePath;
}

void PropagateUploadEncrypted::removeTemporaryFile()
{
    const auto path = temporaryFilePath();
    // A second call finds no file and does nothing; a failed removal is only logged and does not
    // change the result of the upload.
    if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path)) {
        qCWarning(lcPropagateUploadEncrypted) << "Could not remove the encrypted copy" << path;
    }
}

void PropagateUploadEncrypted::unlockFolder()
{
    if (!_encryptedFolderMetadataHandler) {
        qCWarning(lcPropagateUploadEncrypted) << "Unlock requested before the folder's metadata was fetched";
        // The signal is sent even with nothing to unlock, so a caller that waits for
        // folderUnlocked() still gets an answer.
        emit folderUnlocked(QByteArray(), 204);
        return;
    }
    // Forwards the handler's signal as this object's own. The unique connection keeps repeated
    // calls from reporting one unlock several times.
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
        &PropagateUploadEncrypted::folderUnlocked, Qt::UniqueConnection);
    _encryptedFolderMetadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
}

void PropagateUploadEncrypted::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    qCDebug(lcPropagateUploadEncrypted) << "Metadata Received, Preparing it for the new file." << message;
    if (statusCode != 200) {
        emit error();
        return;
    }

    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload. Invalid metadata.";
        emit error();
        return;
    }

    const QFileInfo info(_propagator->fullLocalPath(_item->_file));
    const auto fileName = info.fileName();

    FolderMetadata::EncryptedFile encryptedFile;
    bool found = false;
    const auto files = metadata->files();
    // An entry with the same original name is reused with its key and encrypted name, so a changed
    // file goes to the same remote name as before. If several entries match, the last one counts.
    for (const auto &file : files) {
        if (file.originalFilename == fileName) {
            encryptedFile = file;
            found = true;
        }
    }
    if (!found) {
        encryptedFile.encryptionKey = EncryptionHelper::generateRandom(16);
        encryptedFile.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
        encryptedFile.originalFilename = fileName;
        auto mimetype = QMimeDatabase().mimeTypeForFile(info).name();
        if (mimetype == QLatin1String("inode/directory")) {
            mimetype = QStringLiteral("httpd/unix-directory");
        }
        encryptedFile.mimetype = mimetype.toLocal8Bit();
    }
    // An initialization vector is never used twice.
    encryptedFile.initializationVector = EncryptionHelper::generateRandom(16);

    _item->_encryptedFileName = _remoteParentPath + QLatin1Char('/') + encryptedFile.encryptedFilename;
    _item->_remoteEncryptionStatus = metadata->existingMetadataEncryptionStatus();
    _item->_serverEncryptionCapability = EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(
        _propagator->account()->capabilities().clientSideEncryptionVersion());

    qCDebug(lcPropagateUploadEncrypted) << "Creating the encrypted file.";
    // A folder has no content to encrypt: only its encrypted name is kept, without a directory
    // part.
    if (info.isDir()) {
        _isDirectory = true;
        _encryptedFilePath = encryptedFile.encryptedFilename;
    } else {
        QFile input(info.absoluteFilePath());
        QFile output(QDir::tempPath() + QDir::separator() + encryptedFile.encryptedFilename);
        QByteArray tag;
        if (encryptedFile.encryptionKey.isEmpty() || encryptedFile.initializationVector.isEmpty()
            || !EncryptionHelper::fileEncryption(encryptedFile.encryptionKey, encryptedFile.initializationVector, &input, &output,
                tag)) {
            qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload.";
            // _encryptedFilePath is not set yet, so removeTemporaryFile() would miss a partly
            // written copy; it is removed by the output's own name.
            QFile::remove(output.fileName());
            emit error();
            return;
        }
        // The tag exists only after encryption, which is why the file is encrypted before its
        // entry goes into the metadata.
        encryptedFile.authenticationTag = tag;
        _encryptedFilePath = output.fileName();
    }

    qCDebug(lcPropagateUploadEncrypted) << "Creating the metadata for the encrypted file.";
    if (!metadata->addEncryptedFile(encryptedFile)) {
        qCWarning(lcPropagateUploadEncrypted) << "There was an error encrypting the file, aborting upload. Invalid metadata file name.";
        removeTemporaryFile();
        emit error();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Metadata created, sending to the server.";
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::uploadFinished, this,
        &PropagateUploadEncrypted::slotUploadMetadataFinished);
    _encryptedFolderMetadataHandler->uploadMetadata(EncryptedFolderMetadataHandler::UploadMode::KeepLock);
}

void PropagateUploadEncrypted::slotUploadMetadataFinished(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcPropagateUploadEncrypted) << "Update metadata error for folder" << _encryptedFolderMetadataHandler->folderId()
                                              << "with error" << message;
        qCDebug(lcPropagateUploadEncrypted) << "Unlocking the folder.";
        removeTemporaryFile();
        // If the folder is not locked, or an unlock already runs, error() is emitted at once, and
        // the caller's own check of the lock state decides whether to wait. The single-shot
        // connection keeps a later unlock from raising the error again.
        if (_encryptedFolderMetadataHandler->isFolderLocked() && !_encryptedFolderMetadataHandler->isUnlockRunning()) {
            // Reported once the lock is released, so that the caller does
            // not find the folder still locked.
            connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::folderUnlocked, this,
                [this] { emit error(); }, Qt::SingleShotConnection);
            _encryptedFolderMetadataHandler->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
            return;
        }
        emit error();
        return;
    }

    qCDebug(lcPropagateUploadEncrypted) << "Uploading of the metadata success, Encrypting the file";
    // With copy "/tmp/c01d" and parent "7f3a", finalized() carries "/tmp/c01d" and "7f3a/c01d".
    // For a folder the bare name "c01d" has the path ".", so the first argument is "./c01d" and
    // the size is 0.
    const QFileInfo outputInfo(_encryptedFilePath);
    qCDebug(lcPropagateUploadEncrypted) << "Encrypted Info:" << outputInfo.path() << outputInfo.fileName() << outputInfo.size();
    qCDebug(lcPropagateUploadEncrypted) << "Finalizing the upload part, now the actuall uploader will take over";
    emit finalized(outputInfo.path() + QLatin1Char('/') + outputInfo.fileName(),
        _remoteParentPath + QLatin1Char('/') + outputInfo.fileName(), _isDirectory ? 0 : FileSystem::getSize(_encryptedFilePath));
}

}
