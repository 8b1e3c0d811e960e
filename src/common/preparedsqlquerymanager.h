#pragma once

#include "dorvlib.h"
#include "sqlquery.h"

#include <array>

namespace VRN {

class SqlDatabase;
class PreparedSqlQueryManager;

// Scoped use of a cached statement: releasing it resets the statement and
// clears its parameters for the next user. Move-only, so that exactly one
// handle resets the statement.
class DORV_EXPORT PreparedSqlQuery
{
    Q_DISABLE_COPY(PreparedSqlQuery)
public:
    ~PreparedSqlQuery();
    PreparedSqlQuery(PreparedSqlQuery &&other) noexcept;
    PreparedSqlQuery &operator=(PreparedSqlQuery &&other) noexcept;

    // Whether the statement is prepared and may be bound and run.
    explicit operator bool() const { return _query && _ok; }

    // Why the statement is not ready, or the text of its last failure.
    QString error() const;

    SqlQuery *operator->() const { return _query; }
    SqlQuery &operator*() const & { return *_query; }

private:
    PreparedSqlQuery(SqlQuery *query, bool ok = true);
    void release();

    SqlQuery *_query;
    bool _ok;

    friend class PreparedSqlQueryManager;
};

// The journal's frequent statements, each prepared once per connection.
class DORV_EXPORT PreparedSqlQueryManager
{
    Q_DISABLE_COPY(PreparedSqlQueryManager)
public:
    enum Key {
        // prepared by the connection step and fetched by key alone
        DeleteDownloadInfoQuery,
        DeleteUploadInfoQuery,
        GetErrorBlacklistQuery,
        // schema
        SetE2eeStatusMigrationQuery,
        // file records
        GetFileRecordQuery,
        GetFileRecordQueryByMangledName,
        GetFileRecordQueryByInode,
        GetFileRecordsByFileIdQuery,
        GetFilesBelowPathQuery,
        GetAllFilesQuery,
        ListFilesInPathQuery,
        SetFileRecordQuery,
        InsertChecksumTypeQuery,
        GetChecksumTypeIdQuery,
        GetChecksumTypeQuery,
        DeleteFileRecordPhash,
        DeleteFileRecordRecursively,
        SetFileRecordChecksumQuery,
        SetFileRecordLocalMetadataQuery,
        HasFileIdQuery,
        // discovery controls
        GetDataFingerprintQuery,
        DeleteDataFingerprintQuery,
        InsertDataFingerprintQuery,
        // transfers
        GetDownloadInfoQuery,
        SetDownloadInfoQuery,
        GetUploadInfoQuery,
        SetUploadInfoQuery,
        // blacklist
        SetErrorBlacklistQuery,
        // conflicts
        GetConflictRecordQuery,
        SetConflictRecordQuery,
        DeleteConflictRecordQuery,
        SetCaseClashConflictRecordQuery,
        GetCaseClashConflictRecordByBasePathQuery,
        GetCaseClashConflictRecordByPathQuery,
        DeleteCaseClashConflictRecordQuery,
        GetAllCaseClashConflictPathQuery,
        // selective sync
        GetSelectiveSyncListQuery,
        // pin states
        GetRawPinStateQuery,
        GetEffectivePinStateQuery,
        GetSubPinsQuery,
        SetPinStateQuery,
        WipePinStateQuery,
        GetHydrationTypesQuery,
        // key-value store and encrypted folders
        SetKeyValueStoreQuery,
        GetKeyValueStoreQuery,
        DeleteKeyValueStoreQuery,
        SetE2EeLockedFolderQuery,
        GetE2EeLockedFolderQuery,
        GetE2EeLockedFoldersQuery,
        DeleteE2EeLockedFolderQuery,
        ListAllE2eeFoldersStatusLessThanQuery,
        ListFilesInPathAnyOrderQuery, // the listing above without its sort
        GetPermissionsBelowPathQuery,

        PreparedQueryCount
    };
    static_assert(PreparedQueryCount == 53);

    PreparedSqlQueryManager() = default;
    ~PreparedSqlQueryManager();

    // The key's statement, prepared with `sql` on first use.
    PreparedSqlQuery get(Key key, const QByteArray &sql, SqlDatabase &db);
    // A statement that must already be prepared.
    PreparedSqlQuery get(Key key);

private:
    std::array<SqlQuery, PreparedQueryCount> _queries;
};

}
