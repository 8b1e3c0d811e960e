#pragma once

#include "quillmoorsynclib.h"

#include "foldermetadata.h"
#include "syncfileitem.h"

#include <QFileInfo>
#include <QObject>
#include <QString>

#include <memory>

class QFile;

namespace VRN {

class EncryptedFolderMetadataHandler;
class HarrowfieldPropagator;

// Finds the key of a file in an encrypted folder before it is downloaded,
// and turns the downloaded ciphertext into the plain file afterwards.
class QUILLMOORSYNC_EXPORT PropagateDownloadEncrypted : public QObject
{
    Q_OBJECT
public:
    PropagateDownloadEncrypted(HarrowfieldPropagator *propagator, const QString &localParentPath, SyncFileItemPtr item,
        QObject *parent = nullptr);
    ~PropagateDownloadEncrypted() override;

    void start();
    // Decrypts `tmpFile` next to it and points `tmpFile` at the result.
    // False when the content cannot be decrypted or verified (nothing is
    // left of the output) or the ciphertext cannot be removed.
    bool decryptFile(QFile &tmpFile);
    [[nodiscard]] QString errorString() const { return _errorString; }

signals:
    void fileMetadataFound();
    void failed();

private slots:
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);

private:
    HarrowfieldPropagator *_propagator;
    SyncFileItemPtr _item;
    QFileInfo _localFileInfo;
    FolderMetadata::EncryptedFile _encryptedEntry;
    QString _errorString;
    QString _remoteParentPath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

}
