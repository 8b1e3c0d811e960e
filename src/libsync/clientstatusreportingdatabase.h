#pragma once

#include "clientstatusreportingrecord.h"
#include "quillmoorsynclib.h"
#include "result.h"

#include <QList>
#include <QRecursiveMutex>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace VRN {

class Account;

// The per-account SQLite file (".userdata_<hash>.db" in the settings
// folder) that counts client-side problems between two reports, with the
// time of the last accepted report. Made on the GUI thread; the mutex keeps
// the statements of one call together.
class QUILLMOORSYNC_EXPORT ClientStatusReportingDatabase
{
public:
    explicit ClientStatusReportingDatabase(const Account *account);
    ~ClientStatusReportingDatabase();
    Q_DISABLE_COPY_MOVE(ClientStatusReportingDatabase)

    bool isInitialized() const;

    // Adds one occurrence to the record's kind (a new row counts 1).
    Result<void, QString> setClientStatusReportingRecord(const ClientStatusReportingRecord &record) const;
    QList<ClientStatusReportingRecord> getClientStatusReportingRecords() const;
    Result<void, QString> deleteClientStatusReportingRecords() const;

    // Milliseconds since the epoch; 0 when no report was accepted yet.
    quint64 getLastSentReportTimestamp() const;
    void setLastSentReportTimestamp(const quint64 timestamp) const;

    QByteArray getStatusNamesHash() const;
    Result<void, QString> setStatusNamesHash(const QByteArray &hash) const;

    // When set, every database object opens this file.
    static QString dbPathForTesting;

private:
    static QString makeDbPath(const Account *account);
    bool updateStatusNamesHash() const;
    QList<QByteArray> getTableColumns(const QString &table) const;
    bool addColumn(const QString &tableName, const QString &columnName, const QString &dataType, const bool withIndex) const;
    struct KeyValue
    {
        enum { Failed, Missing, Found } outcome = Failed;
        QVariant value;
        QString error;
    };
    KeyValue readKeyValue(const QString &key) const;
    Result<void, QString> writeKeyValue(const QString &key, const QVariant &value) const;

    QSqlDatabase _database;
    bool _isInitialized = false;
    mutable QRecursiveMutex _mutex;
};

}
