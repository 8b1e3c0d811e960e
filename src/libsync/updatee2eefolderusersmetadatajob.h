#pragma once

#include "quillmoorsynclib.h"

#include "brightmeresslcertificate.h"
#include "encryptedfoldermetadatahandler.h"
#include "syncfileitem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>

namespace VRN {

class Sharee;
class SyncJournalDb;

// Adds a user to or removes one from a top-level encrypted folder: changes
// the folder's metadata, uploads it under the folder's lock, then writes the
// metadata of every encrypted folder below it again with the top-level
// keys, one after another under the same lock, and unlocks. As
// ReEncryptKeys it is the worker for one of those nested folders. Reports
// finished() once (200 and an empty message on success).
class QUILLMOORSYNC_EXPORT UpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT

public:
    enum Operation {
        Invalid = -1,
        AddUser = 0,
        RemoveUser = 1,
        ReEncryptKeys = 2,
    };
    Q_ENUM(Operation)

    // What the caller wants to do with the share once the metadata is
    // written; the job only keeps it.
    struct UserData
    {
        QSharedPointer<VRN::Sharee> sharee;
        qint32 desiredPermissions = 0;
        QString password;
    };

    UpdateE2eeFolderUsersMetadataJob(const AccountPtr &account, SyncJournalDb *journalDb,
        const QString &syncFolderRemotePath, Operation operation, const QString &path = {},
        const QString &folderUserId = {}, const QString &folderUserDisplayName = {},
        const QSslCertificate &certificate = QSslCertificate{}, QObject *parent = nullptr);
    ~UpdateE2eeFolderUsersMetadataJob() override;

    // The path under which the job of a nested folder works, and the key of
    // that folder's sync item in setSubJobSyncItems(): the sync folder's
    // remote path followed by the folder's path on the server relative to
    // it (its encrypted path where the name is encrypted).
    [[nodiscard]] static QString nestedFolderPath(const QString &syncFolderRemotePath, const QString &serverRelativePath);

    void unlockFolder(VRN::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptionStatus() const;
    [[nodiscard]] const QByteArray folderToken() const;
    [[nodiscard]] const UserData &userData() const;
    [[nodiscard]] const QString &path() const;

public slots:
    void start(bool keepLock = false);
    void setUserData(const VRN::UpdateE2eeFolderUsersMetadataJob::UserData &userData);
    void setFolderToken(const QByteArray &folderToken);
    void setMetadataKeyForEncryption(const QByteArray &metadataKey);
    void setMetadataKeyForDecryption(const QByteArray &metadataKey);
    void setKeyChecksums(const QSet<QByteArray> &keyChecksums);
    void setSubJobSyncItems(const QHash<QString, VRN::SyncFileItemPtr> &subJobSyncItems);

signals:
    void certificateReady();
    void finished(int code, const QString &message = {});
    void folderUnlocked();

private slots:
    void slotStartE2eeMetadataJobs();
    void slotFetchMetadataJobFinished(int statusCode, const QString &message);
    void slotSubJobFinished(int code, const QString &message = {});
    void slotFolderUnlocked(const QByteArray &folderId, int httpStatus);
    void slotUpdateMetadataFinished(int code, const QString &message = {});
    void slotCertificatesFetchedFromServer(const QHash<QString, VRN::BrightmereSslCertificate> &results);
    void slotCertificateFetchedFromKeychain(const QSslCertificate &certificate);

private:
    void startUpdate();
    // False when the walk could not be set up; the job then unlocks.
    bool scheduleSubJobs();
    void subJobsFinished(bool success);
    void startNextSubJob();
    // Releases the lock after a failure; finished() then carries `code`.
    void failAndUnlock(int code, const QString &message);
    [[nodiscard]] QString updateErrorMessage() const;

    AccountPtr _account;
    QPointer<SyncJournalDb> _journalDb;
    QString _syncFolderRemotePath;
    Operation _operation = Invalid;
    QString _path;
    QString _folderUserId;
    QString _folderUserDisplayName;
    QSslCertificate _folderUserCertificate;
    QByteArray _folderToken;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QSet<QByteArray> _keyChecksums;
    QList<UpdateE2eeFolderUsersMetadataJob *> _subJobs;
    UserData _userData;
    QHash<QString, SyncFileItemPtr> _subJobSyncItems;
    QMutex _subJobSyncItemsMutex;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    bool _keepLock = false;

    // The lock stays with the caller after a successful run with keepLock.
    bool _lockHandedToCaller = false;
    // A failure that ended the work before the unlock.
    bool _failed = false;
    int _failureCode = 0;
    QString _failureMessage;
    QMetaObject::Connection _certificateConnection;
};

}

Q_DECLARE_METATYPE(VRN::UpdateE2eeFolderUsersMetadataJob::UserData)
