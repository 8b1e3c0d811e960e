#pragma once

#include "clientstatusreportingstatus.h"
#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QHash>
#include <QSharedPointer>

#include <memory>

namespace VRN {

class Account;
class ClientStatusReportingDatabase;
class ClientStatusReportingNetwork;

// The account's client-status reporting: counts each client-side problem
// in the account's store and lets the sender report the counts about once
// a day. Without a usable store every occurrence is dropped. GUI thread.
class QUILLMOORSYNC_EXPORT ClientStatusReporting
{
public:
    explicit ClientStatusReporting(Account *account);
    ~ClientStatusReporting();
    Q_DISABLE_COPY_MOVE(ClientStatusReporting)

    bool isInitialized() const { return _isInitialized; }

private:
    // Reached through Account::reportClientStatus() only.
    void reportClientStatus(const ClientStatusReportingStatus status) const;

    bool _isInitialized = false;
    QHash<ClientStatusReportingStatus, QByteArray> _statusStrings;
    QSharedPointer<ClientStatusReportingDatabase> _database;
    std::unique_ptr<ClientStatusReportingNetwork> _reporter;

    friend class Account;
};

}
