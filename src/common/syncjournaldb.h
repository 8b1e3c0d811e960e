#pragma once

#include "dorvlib.h"
#include "conflictrecord.h"
#include "platform/heldfile.h"
#include "pinstate.h"
#include "preparedsqlquerymanager.h"
#include "remotepermissions.h"
#include "result.h"
#include "sqldatabase.h"
#include "syncjournalerrorblacklistrecord.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

namespace VRN {

class SyncJournalFileRecord;
class SyncJournalFileLockInfo;

// The journal database of one sync folder. Every operation that touches the
// database takes the journal's recursive mutex, so any thread may call it;
// the connection is opened on the first operation that needs it.
class DORV_EXPORT SyncJournalDb : public QObject
{
    Q_OBJECT
public:
    explicit SyncJournalDb(const QString &dbFilePath, QObject *parent = nullptr);
    ~SyncJournalDb() override;

    // --- file, name and connection

    // ".sync_" + 12 hex digits + ".db" for this folder definition.
    static QString makeDbName(const QString &localPath, const QUrl &remoteUrl, const QString &remotePath, const QString &user);
    // Moves a legacy ".dorv_journal.db" in `localPath` to `absoluteJournalPath`.
    static bool maybeMigrateDb(const QString &localPath, const QString &absoluteJournalPath);
    // Hash of a folder-relative UTF-8 path, the key of the file records.
    static qint64 getPHash(const QByteArray &path);

    bool open();
    bool isOpen();
    bool exists();
    QString databaseFilePath() const;
    void close();
    void commit(const QString &context, bool startTrans = true);
    void commitIfNeededAndStartNewTransaction(const QString &context);
    // Commits the transaction a sync run keeps open, if one is running, and
    // starts the next; without one, each write has reached the file already.
    void commitIfInTransaction(const QString &context);
    // Drops what was written since the running transaction began, and
    // starts the next.
    void rollbackIfInTransaction(const QString &context);
    void walCheckpoint();
    // Transactions that reached the database through this object, explicit
    // ones and single statements alike, since it was made.
    qint64 commitCount();
    // The latest failed write or commit since clearLastError(), empty when
    // everything reached the database. Writes that return nothing only log
    // their failure; a sync run clears this when it starts and checks it
    // after its final commit.
    QString lastError();
    void clearLastError();
    void clearEtagStorageFilter();

    // --- file records

    bool getFileRecord(const QByteArray &filename, SyncJournalFileRecord *rec);
    bool getFileRecord(const QString &filename, SyncJournalFileRecord *rec) { return getFileRecord(filename.toUtf8(), rec); }
    bool getFileRecordByE2eMangledName(const QString &mangledName, SyncJournalFileRecord *rec);
    bool getFileRecordByInode(quint64 inode, SyncJournalFileRecord *rec);
    bool getFileRecordsByFileId(const QByteArray &fileId, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    bool getFilesBelowPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);
    // Whether a record below `path` has the server's permissions without
    // `permission` (a record whose permissions are unknown does not count).
    // Reads only the permissions, and stops at the first such record.
    Result<bool, QString> hasFileBelowPathWithout(const QByteArray &path, RemotePermissions::Permissions permission);
    // The records directly below `path`, in the order of their paths (with
    // a "/" appended), or in any order for a caller that does not need one:
    // sorting the rows is most of the query's work.
    enum class ListOrder { ByPath, Any };
    bool listFilesInPath(const QByteArray &path, const std::function<void(const SyncJournalFileRecord &)> &rowCallback,
        ListOrder order = ListOrder::ByPath);
    Result<void, QString> setFileRecord(const SyncJournalFileRecord &record);
    bool deleteFileRecord(const QString &filename, bool recursively = false);
    bool updateFileRecordChecksum(const QString &filename, const QByteArray &contentChecksum, const QByteArray &contentChecksumType);
    bool updateLocalMetadata(const QString &filename, qint64 modtime, qint64 size, quint64 inode, const SyncJournalFileLockInfo &lockInfo);
    bool hasFileIds(const QList<qint64> &fileIds);
    QByteArray getChecksumType(int checksumTypeId);

    // --- discovery controls

    void avoidRenamesOnNextSync(const QString &path) { avoidRenamesOnNextSync(path.toUtf8()); }
    void avoidRenamesOnNextSync(const QByteArray &path);
    void forceRemoteDiscoveryNextSync();
    void schedulePathForRemoteDiscovery(const QString &fileName) { schedulePathForRemoteDiscovery(fileName.toUtf8()); }
    void schedulePathForRemoteDiscovery(const QByteArray &fileName);
    void clearFileTable();
    QByteArray dataFingerprint();
    void setDataFingerprint(const QByteArray &dataFingerprint);
    void markVirtualFileForDownloadRecursively(const QByteArray &path);
    bool getRootE2eFolderRecord(const QString &remoteFolderPath, SyncJournalFileRecord *rec);
    bool findEncryptedAncestorForRecord(const QString &filename, SyncJournalFileRecord *rec);

    // --- transfer resume records

    struct DownloadInfo
    {
        QString _tmpfile;
        QByteArray _etag;
        int _errorCount = 0;
        bool _valid = false;
    };
    struct UploadInfo
    {
        int _chunk = 0;
        uint _transferid = 0;
        qint64 _size = 0;
        qint64 _modtime = 0;
        int _errorCount = 0;
        bool _valid = false;
        QByteArray _contentChecksum;
    };
    struct PollInfo
    {
        QString _file;
        // Empty: no poll job.
        QString _url;
        qint64 _modtime = 0;
        qint64 _fileSize = 0;
    };

    DownloadInfo getDownloadInfo(const QString &file);
    void setDownloadInfo(const QString &file, const DownloadInfo &i);
    // Removes every download record whose path is not in `keep` and returns
    // the records it removed.
    QList<DownloadInfo> getAndDeleteStaleDownloadInfos(const QSet<QString> &keep);
    int downloadInfoCount();
    UploadInfo getUploadInfo(const QString &file);
    void setUploadInfo(const QString &file, const UploadInfo &i);
    // Removes every upload record whose path is not in `keep` and returns
    // the transfer ids of the records it removed.
    QList<uint> deleteStaleUploadInfos(const QSet<QString> &keep);
    QList<PollInfo> getPollInfos();
    void setPollInfo(const PollInfo &info);

    // --- server entries moved aside

    // A server entry (`_fileId`) that a run moves to a temporary name
    // (`_aside`) before it renames it from there to `_target`; `_origin` is
    // where it was.
    struct MovedAsideInfo
    {
        QString _aside;
        QString _origin;
        QString _target;
        QByteArray _fileId;
    };
    // What runs moved aside and did not rename yet; `ok` is false when the
    // list could not be read.
    QList<MovedAsideInfo> movedAsideInfos(bool *ok = nullptr);
    bool setMovedAsideInfo(const MovedAsideInfo &info);
    bool deleteMovedAsideInfo(const QString &aside);

    // --- local entries moved aside

    // Local entries that a run moves to a temporary name beside them (their
    // own name with a ".moving-" suffix) before it renames them from there,
    // by that name; `ok` is false when the list could not be read.
    QStringList localMovedAsidePaths(bool *ok = nullptr);
    bool setLocalMovedAside(const QString &aside);
    bool deleteLocalMovedAside(const QString &aside);
    // Those below the folder `from` go below `to`, as the folder moved.
    bool relocateLocalMovedAside(const QString &from, const QString &to);

    // --- error blacklist

    SyncJournalErrorBlacklistRecord errorBlacklistEntry(const QString &file);
    void setErrorBlacklistEntry(const SyncJournalErrorBlacklistRecord &item);
    void wipeErrorBlacklistEntry(const QString &file);
    void wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Category category);
    int wipeErrorBlacklist();
    int errorBlackListEntryCount();
    bool deleteStaleErrorBlacklistEntries(const QSet<QString> &keep);
    // The earliest end of an entry's wait later than `after`, both in
    // seconds since the epoch; nothing when no wait ends after it.
    Optional<qint64> errorBlacklistNextRetryTime(qint64 after);

    // --- conflicts

    ConflictRecord conflictRecord(const QByteArray &path);
    void setConflictRecord(const ConflictRecord &record);
    void deleteConflictRecord(const QByteArray &path);
    QByteArrayList conflictRecordPaths();
    // Path of the file a conflict copy belongs to, or empty.
    QByteArray conflictFileBaseName(const QByteArray &conflictName);
    ConflictRecord caseConflictRecordByBasePath(const QString &baseNamePath);
    ConflictRecord caseConflictRecordByPath(const QString &path);
    QByteArrayList caseClashConflictRecordPaths();

    // --- selective sync

    enum SelectiveSyncListType {
        SelectiveSyncExcludedList = 1,
        SelectiveSyncConfirmedList = 2,
        SelectiveSyncPendingList = 3,
        SelectiveSyncE2eRestoreList = 4,
    };
    // Every entry ends in "/". `ok` tells whether the whole list was read.
    QStringList getSelectiveSyncList(SelectiveSyncListType type, bool *ok);
    // Replaces the list as a whole; false (list unchanged) on a database error.
    bool setSelectiveSyncList(SelectiveSyncListType type, const QStringList &list);
    // Both return the list as written. When the stored list cannot be read
    // they change nothing, return an empty list and set `ok` false.
    QStringList addSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok = nullptr);
    QStringList removeSelectiveSyncLists(SelectiveSyncListType type, const QString &path, bool *ok = nullptr);
    // Whether `path` equals or lies below an entry of a sorted list.
    static bool findPathInSelectiveSyncList(const QStringList &list, const QString &path);

    // --- pin states

    class DORV_EXPORT PinStateInterface
    {
    public:
        explicit PinStateInterface(SyncJournalDb *db)
            : _db(db)
        {
        }

        Optional<PinState> rawForPath(const QByteArray &path);
        Optional<PinState> effectiveForPath(const QByteArray &path);
        Optional<PinState> effectiveForPathRecursive(const QByteArray &path);
        // False when the journal could not store the state.
        bool setForPath(const QByteArray &path, PinState state);
        // False when the journal could not remove the states.
        bool wipeForPathAndBelow(const QByteArray &path);
        Optional<QList<QPair<QByteArray, PinState>>> rawList();

    private:
        SyncJournalDb *_db;
    };
    friend class PinStateInterface;

    PinStateInterface internalPinStates() { return PinStateInterface(this); }
    void deleteStaleFlagsEntries();

    struct HasHydratedDehydrated
    {
        bool hasHydrated = false;
        bool hasDehydrated = false;
    };
    Optional<HasHydratedDehydrated> hasHydratedOrDehydratedFiles(const QByteArray &path);

    // --- key-value store and encrypted folders

    void keyValueStoreSet(const QString &key, const QVariant &value);
    qint64 keyValueStoreGetInt(const QString &key, qint64 defaultValue);
    void keyValueStoreDelete(const QString &key);
    void setE2EeLockedFolder(const QByteArray &folderId, const QByteArray &folderToken);
    QByteArray e2EeLockedFolder(const QByteArray &folderId);
    QList<QPair<QByteArray, QByteArray>> e2EeLockedFolders();
    void deleteE2EeLockedFolder(const QByteArray &folderId);
    bool listAllE2eeFoldersWithEncryptionStatusLessThan(int status, const std::function<void(const SyncJournalFileRecord &)> &rowCallback);

public slots:
    void setCaseConflictRecord(const VRN::ConflictRecord &record);
    void deleteCaseClashConflictByPathRecord(const QString &path);

private:
    bool checkConnect();
    void startTransaction();
    void commitTransaction();
    void commitInternal(const QString &context, bool startTrans = true);
    bool sqlFail(const QString &log, const SqlQuery &query);
    // Logs a failed write and keeps it for lastError().
    void writeFailed(const QString &context, const QString &error);
    // checkConnect() for a write; a failure counts as a failed write.
    bool checkConnectForWrite(const QString &context);
    // Closes the connection object; a transaction of ours ends with it.
    void closeConnection();
    qint64 getFileRecordCount();
    void forceRemoteDiscoveryNextSyncLocked();
    enum class CreateTablesResult {
        Ok,
        Failed,
        // Shared memory is unavailable: connect again in DELETE mode.
        RetryInDeleteMode,
    };
    CreateTablesResult createTables();
    // Reads and writes the version row; false ends the connection attempt.
    bool updateVersion(bool *forceRemoteDiscovery);
    bool prepareConnectionSettings();

    bool updateDatabaseStructure();
    bool updateMetadataTableStructure();
    bool updateErrorBlacklistTableStructure();
    QByteArrayList tableColumns(const QByteArray &table);
    bool removeColumn(const QString &columnName);
    bool hasDefaultValue(const QString &columnName);
    bool ensureCorrectEncryptionStatus();

    int mapChecksumType(const QByteArray &checksumType);
    bool deleteRowsByPath(SqlQuery &query, const QStringList &paths);
    // Deletes path by path and stops at the first failure; returns how many
    // of the paths, from the front, were deleted.
    int deleteRowsByPathCounted(SqlQuery &query, const QStringList &paths);

    SqlDatabase _db;
    QString _dbFile;
    QFileInfo _dbFileInfo;
    // The file of the open connection, to notice its removal cheaply.
    Platform::HeldFile _heldDbFile;
    QRecursiveMutex _mutex;
    QMap<QByteArray, int> _checksumTypeCache;
    int _transaction = 0;
    bool _metadataTableIsEmpty = false;
    QList<QByteArray> _etagStorageFilter;
    QByteArray _journalMode;
    QString _lastError;
    qint64 _commitCount = 0;
    PreparedSqlQueryManager _queryManager;
};

DORV_EXPORT bool operator==(const SyncJournalDb::DownloadInfo &lhs, const SyncJournalDb::DownloadInfo &rhs);
DORV_EXPORT bool operator==(const SyncJournalDb::UploadInfo &lhs, const SyncJournalDb::UploadInfo &rhs);

}
