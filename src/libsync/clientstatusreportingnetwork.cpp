/*
 * Turns locally stored problem counts into one JSON report and puts it to the server on a timer. A
 * tick runs through a chain of checks: no job under way, interval passed, records present, account
 * set. The report then goes out as a job whose reply comes back through a signal. Acceptance
 * deletes the records and stores the current time, which later ticks compare against. On a refusal
 * neither changes, so a later tick builds the report afresh from the database.
 */
#include "clientstatusreportingnetwork.h"
#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingrecord.h"
#include "jsonapijob.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcClientStatusReportingNetwork, "brightmere.sync.clientstatusreportingnetwork", QtInfoMsg)

int ClientStatusReportingNetwork::clientStatusReportingTrySendTimerInterval = 1000 * 60 * 2;
// The product is 86,400,000 and is computed as an int before it is widened; an interval of 25 days
// written this way would overflow first.
quint64 ClientStatusReportingNetwork::repordSendIntervalMs = 24 * 60 * 60 * 1000;

namespace {
    // The first four names double as categories: classifyStatus() returns them as bytes and
    // prepareReport() compares against them, so both have to use these constants.
    const QString syncConflictsKey = QStringLiteral("sync_conflicts");
    const QString problemsKey = QStringLiteral("problems");
    const QString virusDetectedKey = QStringLiteral("virus_detected");
    const QString e2eeErrorsKey = QStringLiteral("e2ee_errors");
    const QString countKey = QStringLiteral("count");
    const QString oldestKey = QStringLiteral("oldest");

    constexpr int ocsSuccess = 200;

    quint64 nowMs()
    {
        return static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    }
}

ClientStatusReportingNetwork::ClientStatusReportingNetwork(Account *account,
    const QSharedPointer<ClientStatusReportingDatabase> database, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _database(database)
{
    init();
}

ClientStatusReportingNetwork::~ClientStatusReportingNetwork() = default;

bool ClientStatusReportingNetwork::isInitialized() const
{
    return _isInitialized;
}

void ClientStatusReportingNetwork::init()
{
    // A second run would connect the timer again, and each tick would then call
    // sendReportToServer() twice.
    if (_isInitialized) {
        return;
    }
    _clientStatusReportingSendTimer.setInterval(clientStatusReportingTrySendTimerInterval);
    connect(&_clientStatusReportingSendTimer, &QTimer::timeout, this, &ClientStatusReportingNetwork::sendReportToServer);
    // The first tick comes after a full interval, so starting up does not send anything by itself.
    _clientStatusReportingSendTimer.start();
    _isInitialized = true;
}

void ClientStatusReportingNetwork::sendReportToServer()
{
    if (!_isInitialized) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not send client status report to server. Status reporting is not initialized";
        return;
    }

    // The QPointer turns null when the job object is deleted. Nothing here resets it, so the next
    // report waits for that deletion and not merely for the reply.
    if (_sendJob) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because the last one is still under way";
        return;
    }

    // A last-sent time in the future (a clock set back) counts as long ago.
    const auto lastSentReportTime = _database->getLastSentReportTimestamp();
    // The subtraction is unsigned: a report sent 1,000 ms ago gives 1,000 and is skipped, while a
    // stored time 1 ms ahead of now wraps round to 2^64 - 1 and passes.
    if (nowMs() - lastSentReportTime < repordSendIntervalMs) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because interval is not met";
        return;
    }

    const auto report = prepareReport();
    if (report.isEmpty()) {
        qCDebug(lcClientStatusReportingNetwork) << "Skipped sending client status report because no records are queued";
        return;
    }

    if (!_account) {
        return;
    }

    // sharedFromThis() needs an account that is already held by a shared pointer.
    _sendJob = new JsonApiJob(_account->sharedFromThis(), QStringLiteral("ocs/v2.php/apps/security_guard/diagnostics"));
    _sendJob->setBody(QJsonDocument::fromVariant(report));
    _sendJob->setVerb(SimpleApiJob::Verb::Put);
    // The job outlives a sender dropped with its account's capabilities;
    // the connection ends with the sender.
    connect(_sendJob, &JsonApiJob::jsonReceived, this, &ClientStatusReportingNetwork::onReportReply);
    _sendJob->start();
}

void ClientStatusReportingNetwork::onReportReply(const QJsonDocument &json, int statusCode)
{
    // Other codes end here with the records untouched. Those let through are not accepted yet: 204
    // passes this test but fails the one below and is logged.
    if (statusCode != 0 && statusCode != 200 && statusCode != 201 && statusCode != 204) {
        return;
    }
    // A missing level in the JSON yields an empty object and finally 0, so a malformed body cannot
    // pass for a success.
    const auto codeFromJson = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject().value(
        QStringLiteral("statuscode")).toInt();
    // Only the server's explicit acceptance clears the records: a request
    // without a reply or a reply without a status keeps them for the next try.
    if (statusCode == ocsSuccess && codeFromJson == ocsSuccess) {
        reportToServerSentSuccessfully();
        return;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Received error when sending client status report statusCode:" << statusCode
                                              << "codeFromJson:" << codeFromJson;
}

QByteArray ClientStatusReportingNetwork::classifyStatus(const ClientStatusReportingStatus status)
{
    // There is no default branch, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. A record's initial -1 matches no case and ends in the warning below.
    switch (status) {
    case ClientStatusReportingStatus::DownloadConflictCaseClash:
    case ClientStatusReportingStatus::DownloadConflictInvalidCharacters:
        return syncConflictsKey.toUtf8();
    case ClientStatusReportingStatus::DownloadServerError:
    case ClientStatusReportingStatus::DownloadVirtualFileHydrationFailure:
    case ClientStatusReportingStatus::UploadServerError:
        return problemsKey.toUtf8();
    case ClientStatusReportingStatus::E2eeGeneralError:
        return e2eeErrorsKey.toUtf8();
    case ClientStatusReportingStatus::UploadVirusDetected:
        return virusDetectedKey.toUtf8();
    case ClientStatusReportingStatus::StatusCount:
        break;
    }
    qCWarning(lcClientStatusReportingNetwork) << "Invalid status:" << static_cast<int>(status);
    return {};
}

QVariantMap ClientStatusReportingNetwork::prepareReport() const
{
    const auto records = _database->getClientStatusReportingRecords();
    if (records.isEmpty()) {
        return {};
    }

    QVariantMap report;
    // The categories are set up front, so one without counts goes out as an empty object instead
    // of being absent.
    report[syncConflictsKey] = QVariantMap();
    report[problemsKey] = QVariantMap();
    report[virusDetectedKey] = QVariantMap();
    report[e2eeErrorsKey] = QVariantMap();

    QVariantMap syncConflicts;
    QVariantMap problems;
    QVariantMap virusDetected;
    QVariantMap e2eeErrors;

    for (const auto &record : records) {
        const auto category = QString::fromUtf8(classifyStatus(record._status));
        if (category.isEmpty()) {
            qCWarning(lcClientStatusReportingNetwork) << "Could not classify status:";
            continue;
        }
        const auto count = static_cast<qint64>(record._count);
        const auto lastOccurrence = static_cast<qint64>(record._lastOccurrence);

        // Problems keep one entry per record name, each with its own count; the other categories
        // are summed into a single count.
        if (category == problemsKey) {
            problems[QString::fromUtf8(record._name)] = QVariantMap { { countKey, count }, { oldestKey, lastOccurrence } };
            report[problemsKey] = problems;
            continue;
        }
        auto &categoryMap = category == syncConflictsKey ? syncConflicts : category == virusDetectedKey ? virusDetected : e2eeErrors;
        // The first record of a category finds no count, which reads as 0; two conflict records
        // with counts 3 and 2 add up to 5.
        categoryMap[countKey] = categoryMap.value(countKey).toLongLong() + count;
        categoryMap[oldestKey] = lastOccurrence;
        // The report holds a copy of the map, so it is assigned again after each change.
        report[category] = categoryMap;
    }
    return report;
}

void ClientStatusReportingNetwork::reportToServerSentSuccessfully()
{
    qCInfo(lcClientStatusReportingNetwork) << "Succesfully sent client status report";
    if (!_database->deleteClientStatusReportingRecords()) {
        qCWarning(lcClientStatusReportingNetwork) << "Could not delete records after sending the report";
    }
    // The time moves on even when the deletion failed, so the next report waits a full interval
    // either way.
    _database->setLastSentReportTimestamp(nowMs());
}

}
