/*
 * Polls the server for the participants of one call and emits stopNotifying when the list comes
 * back empty, the own user is in it, or the notification timer runs out. Setting a token or an
 * account state restarts both timers through reset(). Each tick of the status timer sends a
 * request unless one is still held in _job, and the reply arrives in slotCallStateReceived(). An
 * unmet precondition or a status other than 200 only skips that round; the timers run on.
 */
#include "callstatechecker.h"

#include "account.h"
#include "app/accountstate.h"
#include "creds/abstractcredentials.h"
#include "jsonapijob.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcCallStateChecker, "brightmere.gui.callstatechecker", QtInfoMsg)

namespace {
    constexpr int callStatusCheckIntervalMs = 5000;
    constexpr int callNotificationTimeoutMs = 60000;
    // The major version sits above two lower bytes: 0x16 is 22, so a 21.x server compares lower
    // and gets the older call API.
    constexpr int firstVersionWithParticipantActors = 0x160000; // 22.0.0
}

CallStateChecker::CallStateChecker(QObject *parent)
    : QObject(parent)
{
    // Fires once, as the end of the ringing; the status timer keeps repeating until it is stopped.
    _notificationTimer.setSingleShot(true);
    _notificationTimer.setInterval(callNotificationTimeoutMs);
    connect(&_notificationTimer, &QTimer::timeout, this, &CallStateChecker::slotNotificationTimerElapsed);

    _statusCheckTimer.setInterval(callStatusCheckIntervalMs);
    connect(&_statusCheckTimer, &QTimer::timeout, this, &CallStateChecker::slotStatusCheckTimerElapsed);
}

AccountState *CallStateChecker::accountState() const
{
    return _accountState.data();
}

void CallStateChecker::setIntervalsForTest(int statusCheckMs, int notificationMs)
{
    _statusCheckTimer.setInterval(statusCheckMs);
    _notificationTimer.setInterval(notificationMs);
}

// An unchanged token is not filtered out: setting it again also restarts both timers, so the 60 s
// count from the latest call.
void CallStateChecker::setToken(const QString &token)
{
    _token = token;
    emit tokenChanged();
    reset();
}

void CallStateChecker::setAccountState(AccountState *accountState)
{
    _accountState = accountState;
    emit accountStateChanged();
    reset();
}

void CallStateChecker::setChecking(bool checking)
{
    if (checking) {
        qCInfo(lcCallStateChecker) << "Starting to check state of call with token:" << _token;
        // start() on a running timer begins its period anew. The first request leaves one status
        // interval later, after 5 s by default, not at once.
        _notificationTimer.start();
        _statusCheckTimer.start();
    } else {
        qCInfo(lcCallStateChecker) << "Stopping checking of call state for call with token:" << _token;
        _notificationTimer.stop();
        _statusCheckTimer.stop();
        // A running request is left to finish; its reply is still read.
        _job.clear();
    }
    _checking = checking;
    emit checkingChanged();
}

void CallStateChecker::reset()
{
    qCInfo(lcCallStateChecker) << "Resetting call check";
    // Stopping first clears _job, so a request still under way does not hold back the next tick.
    // Listeners get checkingChanged twice.
    setChecking(false);
    setChecking(true);
}

void CallStateChecker::slotNotificationTimerElapsed()
{
    qCInfo(lcCallStateChecker) << "Notification timer elapsed, stopping call checking of call with token:" << _token;
    setChecking(false);
    emit stopNotifying();
}

void CallStateChecker::slotStatusCheckTimerElapsed()
{
    // _job is a QPointer and reads as null once the job object is deleted; until then ticks are
    // skipped.
    if (_job) {
        return; // one request at a time
    }
    startCallStateCheck();
}

bool CallStateChecker::isServerV22OrNewer() const
{
    return _accountState && _accountState->account()
        && _accountState->account()->serverVersionInt() >= firstVersionWithParticipantActors;
}

void CallStateChecker::startCallStateCheck()
{
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    // Tested anew at each tick, so checking picks up by itself when the account connects within
    // the notification time.
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials()
        || !account->credentials()->ready()) {
        qCInfo(lcCallStateChecker) << "Could not connect, can't check call state.";
        return;
    }
    if (_token.isEmpty()) {
        qCInfo(lcCallStateChecker) << "No call token set, can't check without it.";
        return;
    }
    // The server's token names one conversation: one path segment, never a
    // way to another address.
    if (_token.contains(QLatin1Char('/')) || _token.contains(QLatin1Char('\\')) || _token == QLatin1String(".")
        || _token == QLatin1String("..")) {
        qCWarning(lcCallStateChecker) << "Not a call token, not checking:" << _token;
        return;
    }
    qCInfo(lcCallStateChecker) << "Checking state of call with token: " << _token;

    // This choice must agree with the key that slotCallStateReceived() reads: v4 goes with
    // actorId, v1 with userId. Both follow isServerV22OrNewer().
    const auto apiVersion = isServerV22OrNewer() ? QStringLiteral("api/v4/call/") : QStringLiteral("api/v1/call/");
    const auto path = QStringLiteral("ocs/v2.php/apps/velspar/") + apiVersion + _token;
    auto job = new JsonApiJob(account, path, this);
    _job = job;
    connect(job, &JsonApiJob::jsonReceived, this, &CallStateChecker::slotCallStateReceived);
    job->setVerb(SimpleApiJob::Verb::Get);
    job->start();
}

void CallStateChecker::slotCallStateReceived(const QJsonDocument &json, int statusCode)
{
    if (statusCode != 200) {
        qCInfo(lcCallStateChecker) << "Failed to retrieve call state data. Server returned status code: " << statusCode;
        return;
    }
    const auto participants = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    if (participants.isEmpty()) {
        qCInfo(lcCallStateChecker) << "Call has no participants and has therefore been abandoned.";
        emit stopNotifying();
        setChecking(false);
        return;
    }
    // The account state may have gone while the request ran. An empty list is handled above, since
    // it needs no account.
    if (!_accountState || !_accountState->account()) {
        return;
    }
    const auto ownUser = _accountState->account()->davUser();
    const auto idKey = isServerV22OrNewer() ? QStringLiteral("actorId") : QStringLiteral("userId");
    // If no entry matches, others are in the call but the own user is not, so the timers run on
    // and the next tick asks again.
    for (const auto &participant : participants) {
        if (participant.toObject().value(idKey).toString() == ownUser) {
            qCInfo(lcCallStateChecker) << "Found own account ID in participants list, meaning call has been joined.";
            emit stopNotifying();
            setChecking(false);
            return;
        }
    }
}

}
