#pragma once

#include "quillmoorsynclib.h"

#include "dorvenums.h"
#include "syncfileitem.h"

#include <QObject>
#include <QString>

#include <memory>

namespace VRN {

class EncryptedFolderMetadataHandler;
class HarrowfieldPropagator;
class SyncJournalDb;

// Turns an existing server folder into an encrypted folder with empty
// metadata: sets the server's encrypted flag, records the state in the
// journal, then stores the first metadata document under the folder's lock.
// Reports finished() once per start(); does not delete itself.
class QUILLMOORSYNC_EXPORT EncryptFolderJob : public QObject
{
    Q_OBJECT
public:
    enum Status {
        Success = 0,
        Error = 1,
    };
    Q_ENUM(Status)

    EncryptFolderJob(const AccountPtr &account, SyncJournalDb *journal, const QString &path,
        const QString &pathNonEncrypted, const QString &remoteSyncRootPath, const QByteArray &fileId,
        HarrowfieldPropagator *propagator = nullptr, SyncFileItemPtr item = {}, QObject *parent = nullptr);
    ~EncryptFolderJob() override;

    void start();
    [[nodiscard]] QString errorString() const;

signals:
    void finished(int status, VRN::EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus);

private slots:
    void slotSetEncryptionFlag();
    void slotEncryptionFlagSuccess(const QByteArray &folderId);
    void slotEncryptionFlagError(const QByteArray &folderId, int httpReturnCode, const QString &errorMessage);
    void slotUploadMetadataFinished(int statusCode, const QString &message);

private:
    void uploadMetadata();
    [[nodiscard]] QString journalPath() const;
    [[nodiscard]] QString relativePath() const;

    AccountPtr _account;
    SyncJournalDb *_journal;
    QString _path;
    QString _pathNonEncrypted;
    QString _remoteSyncRootPath;
    QByteArray _fileId;
    QString _errorString;
    HarrowfieldPropagator *_propagator = nullptr;
    SyncFileItemPtr _item;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

}
