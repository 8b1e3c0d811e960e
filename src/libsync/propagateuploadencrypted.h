#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace VRN {

class EncryptedFolderMetadataHandler;
class HarrowfieldPropagator;

// Prepares an upload, or a new folder, inside an encrypted folder: finds or
// makes the item's metadata entry, encrypts the file into a temporary
// copy, and stores the changed metadata under the folder's lock, which it
// keeps until the caller asks for unlockFolder().
class QUILLMOORSYNC_EXPORT PropagateUploadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateUploadEncrypted(HarrowfieldPropagator *propagator, const QString &remoteParentPath, SyncFileItemPtr item,
        QObject *parent = nullptr);
    ~PropagateUploadEncrypted() override;

    void start();

    [[nodiscard]] QByteArray folderToken() const;
    void unlockFolder();
    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] bool isUnlockRunning() const;
    // The encrypted copy written for the upload; empty for a folder or
    // before encryption.
    [[nodiscard]] QString temporaryFilePath() const;
    // Removes the encrypted copy, if any.
    void removeTemporaryFile();

signals:
    void finalized(const QString &path, const QString &filename, quint64 size);
    void error();
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    HarrowfieldPropagator *_propagator;
    QString _remoteParentPath;
    SyncFileItemPtr _item;
    QString _encryptedFilePath;
    QString _remoteParentAbsolutePath;
    bool _isDirectory = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

}
