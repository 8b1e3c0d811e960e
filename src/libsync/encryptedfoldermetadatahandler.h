/*
 * Declares the object that moves one encrypted folder's metadata between server and memory. Calls
 * return before the work is done; the server's replies arrive in the private slots, and the
 * outcome is reported through fetchFinished(), uploadFinished() and folderUnlocked(). An upload
 * needs metadata and a folder id first, which come from a fetch or from
 * setPrefetchedMetadataAndId().
 */
#pragma once

#include "quillmoorsynclib.h"

#include "rootencryptedfolderinfo.h"
#include "syncfwd.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class QNetworkReply;

namespace VRN {

class FolderMetadata;
class SyncJournalDb;

// Reads and writes the metadata document of one encrypted folder: finds
// the folder's id, fetches and sets up the metadata, and writes it back
// under the folder's lock (lock, store or update, unlock). One operation
// per handler; the creator owns it. Destroying it sends nothing: a lock it
// still holds stays recorded in the journal for the next sync run.
class QUILLMOORSYNC_EXPORT EncryptedFolderMetadataHandler : public QObject
{
    Q_OBJECT

public:
    enum class FetchMode {
        NonEmptyMetadata = 0,
        AllowEmptyMetadata = 1,
    };
    Q_ENUM(FetchMode)

    enum class UploadMode {
        DoNotKeepLock = 0,
        KeepLock = 1,
    };
    Q_ENUM(UploadMode)

    enum class UnlockFolderWithResult {
        Success = 0,
        Failure = 1,
    };
    Q_ENUM(UnlockFolderWithResult)

    EncryptedFolderMetadataHandler(const AccountPtr &account, const QString &folderFullRemotePath,
        const QString &remoteFolderRoot, SyncJournalDb *journalDb = nullptr,
        const QString &rootEncryptedFolderPath = QString(), QObject *parent = nullptr);
    ~EncryptedFolderMetadataHandler() override;

    // May be null, so callers test it before use, as EncryptFolderJob does when its upload has
    // finished.
    [[nodiscard]] QSharedPointer<FolderMetadata> folderMetadata() const;
    // Returned by reference: copy the id if it has to outlive the handler.
    [[nodiscard]] const QByteArray &folderId() const;
    [[nodiscard]] const QByteArray &folderToken() const;
    void setFolderToken(const QByteArray &token);
    [[nodiscard]] bool isFolderLocked() const;
    [[nodiscard]] bool isUnlockRunning() const;

    void fetchMetadata(FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    void fetchMetadata(const RootEncryptedFolderInfo &rootEncryptedFolderInfo,
        FetchMode fetchMode = FetchMode::NonEmptyMetadata);
    // The default mode gives the lock back once the operation ends; with KeepLock the caller has
    // to call unlockFolder() itself.
    void uploadMetadata(UploadMode uploadMode = UploadMode::DoNotKeepLock);
    void unlockFolder(UnlockFolderWithResult result = UnlockFolderWithResult::Success);
    // Replaces the fetch for a folder whose metadata was just generated locally. EncryptFolderJob
    // calls it directly before uploadMetadata().
    void setPrefetchedMetadataAndId(const QSharedPointer<FolderMetadata> &metadata, const QByteArray &id);

signals:
    void fetchFinished(int code, const QString &message = {});
    // EncryptFolderJob takes 200 as success and any other code as failure, with message as its
    // error text.
    void uploadFinished(int code, const QString &message = {});
    void folderUnlocked(const QByteArray &folderId, int httpStatus);

private slots:
    void slotFolderEncryptedIdReceived(const QStringList &list);
    void slotFolderEncryptedIdError(QNetworkReply *reply);
    void slotMetadataReceived(const QJsonDocument &json, int statusCode);
    void slotMetadataReceivedError(const QByteArray &folderId, int httpReturnCode);
    void slotFolderLockedSuccessfully(const QByteArray &folderId, const QByteArray &token);
    void slotFolderLockedError(const QByteArray &folderId, int httpErrorCode);
    void slotUploadMetadataSuccess(const QByteArray &folderId);
    void slotUploadMetadataError(const QByteArray &folderId, int httpReturnCode);
    void slotEmitUploadSuccess();
    void slotEmitUploadError();

private:
    void fetchFolderEncryptedId();
    void startFetchMetadata();
    void processMetadataReply(const QJsonDocument &json, int statusCode, const QByteArray &signature);
    bool validateBeforeLock();
    void lockFolder();
    void startUploadMetadata();

    AccountPtr _account;
    // A QPointer turns null when the journal is destroyed, and the constructor's default is null
    // too, so test it before each use.
    QPointer<SyncJournalDb> _journalDb;
    QString _folderFullRemotePath;
    QString _remoteFolderRoot;
    QByteArray _folderId;
    QByteArray _folderToken;
    QSharedPointer<FolderMetadata> _folderMetadata;
    // Held by value, which is why its header is included while FolderMetadata, held by pointer, is
    // only forward declared.
    RootEncryptedFolderInfo _rootEncryptedFolderInfo;
    // Starts at 200, the code that receivers of uploadFinished() read as success.
    int _uploadErrorCode = 200;
    FetchMode _fetchMode = FetchMode::NonEmptyMetadata;
    bool _isFolderLocked = false;
    bool _isUnlockRunning = false;
    bool _isNewMetadataCreated = false;
    UploadMode _uploadMode = UploadMode::DoNotKeepLock;
};

}
