/*
 * Turns each reported client problem into one more count in the account's database, which is
 * shared with the network reporter. The constructor must get both working before reports are
 * accepted; if either fails, reportClientStatus() returns at once.
 */
#include "clientstatusreporting.h"
#include "clientstatusreportingcommon.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingnetwork.h"
#include "clientstatusreportingrecord.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcClientStatusReporting, "brightmere.sync.clientstatusreporting", QtInfoMsg)

ClientStatusReporting::ClientStatusReporting(Account *account)
{
    // The names are fetched once here, so a report needs just a hash lookup.
    for (int i = 0; i < static_cast<int>(ClientStatusReportingStatus::StatusCount); ++i) {
        const auto status = static_cast<ClientStatusReportingStatus>(i);
        _statusStrings[status] = clientStatusstatusStringFromNumber(status);
    }

    _database = QSharedPointer<ClientStatusReportingDatabase>::create(account);
    if (!_database->isInitialized()) {
        return;
    }
    _reporter = std::make_unique<ClientStatusReportingNetwork>(account, _database);
    _isInitialized = _reporter->isInitialized();
}

ClientStatusReporting::~ClientStatusReporting()
{
    // The reporter was built on the database, so it goes first.
    _reporter.reset();
    _database.reset();
}

void ClientStatusReporting::reportClientStatus(const ClientStatusReportingStatus status) const
{
    if (!_isInitialized) {
        return;
    }
    // As unsigned, a negative status becomes huge (-1 turns into 4294967295), so one comparison
    // rejects both ends of the range.
    const auto number = static_cast<unsigned>(status);
    if (number >= static_cast<unsigned>(ClientStatusReportingStatus::StatusCount)) {
        qCWarning(lcClientStatusReporting) << "Trying to report invalid status:" << static_cast<int>(status);
        return;
    }

    ClientStatusReportingRecord record;
    record._name = _statusStrings.value(status);
    record._status = status;
    record._count = 1;
    record._lastOccurrence = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    if (const auto result = _database->setClientStatusReportingRecord(record); !result) {
        qCWarning(lcClientStatusReporting) << "Could not report client status:" << result.error();
    }
}

}
