/*
 * Abstract base for jobs that delete inside an encrypted folder. A subclass supplies start() and
 * the two metadata slots, and calls the protected steps between them. Callers connect to
 * finished() and then read networkError() and errorString() for the cause of a failure.
 */
#pragma once

#include "quillmoorsynclib.h"

#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>

#include <memory>

namespace VRN {

class FolderMetadata;
class HarrowfieldPropagator;

// Shared steps of deleting inside an encrypted folder tree: fetching the
// folder's metadata, the DELETE with its answer, unlocking and failing.
// Reports once through finished().
class QUILLMOORSYNC_EXPORT BasePropagateRemoteDeleteEncrypted : public QObject
{
    Q_OBJECT
public:
    BasePropagateRemoteDeleteEncrypted(HarrowfieldPropagator *propagator, SyncFileItemPtr item, QObject *parent);
    ~BasePropagateRemoteDeleteEncrypted() override;

    // Stays NoError when the failure was not a network error, for example an unexpected HTTP
    // status, so errorString() has to be read as well.
    [[nodiscard]] QNetworkReply::NetworkError networkError() const { return _networkError; }
    [[nodiscard]] QString errorString() const { return _errorString; }

    virtual void start() = 0;

signals:
    void finished(bool success);

protected slots:
    // An override replaces the handling of a refused unlock, including the setting of
    // _unlockFailed on which taskFailed() relies.
    virtual void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode);
    virtual void slotFetchMetadataJobFinished(int statusCode, const QString &message) = 0;
    virtual void slotUpdateMetadataJobFinished(int statusCode, const QString &message) = 0;
    void slotDeleteRemoteItemFinished();

protected:
    [[nodiscard]] QString fullRemotePath(const QString &relativePath) const;
    void fetchMetadataForPath(const QString &path);
    void uploadMetadata(EncryptedFolderMetadataHandler::UploadMode mode);
    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    [[nodiscard]] QByteArray folderToken() const;
    void deleteRemoteItem(const QString &filename);
    void unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    void taskFailed();
    void setFirstNetworkError(QNetworkReply::NetworkError error);
    void setFirstErrorString(const QString &errorString);
    // Reports the end of the sequence, once.
    void emitFinished(bool success);

    QPointer<HarrowfieldPropagator> _propagator;
    SyncFileItemPtr _item;
    // Set by taskFailed() and not cleared again; unlockFolder() reads it to choose the result it
    // reports.
    bool _taskFailed = false;
    QNetworkReply::NetworkError _networkError = QNetworkReply::NoError;
    QString _errorString;
    // Null until fetchMetadataForPath() has found the encrypted root in the journal; a further
    // fetch replaces it.
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _unlockFailed = false;
    bool _finishedEmitted = false;
};

}
