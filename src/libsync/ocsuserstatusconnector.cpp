/*
 * Reads and changes the user's online state and status message through the server's user status
 * API. Requests go through startRequest, which ties each one to a reply handler; the handlers
 * check the status, update _userStatus and emit the signals. Setting a status can run two requests
 * side by side, one for the online state and one for the message. After the message is set the
 * status is fetched again, and _onlineStatusPending and _fetchWhenOnlineStatusSet hold that fetch
 * back until the online state has been answered. Clear-at moments are sent as absolute times,
 * worked out with a replaceable clock.
 */
#include "ocsuserstatusconnector.h"

#include "account.h"
#include "datetimeprovider.h"
#include "jsonapijob.h"
#include "jsonstringor.h"
#include "servertext.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>

#include <limits>
#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcOcsUserStatusConnector, "brightmere.gui.ocsuserstatusconnector", QtInfoMsg)

namespace {

    // Must stay above userStatusBaseUrl, which is built from it: objects at namespace scope are
    // initialised in the order of their definition.
    const QString baseUrl = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1");
    const QString userStatusBaseUrl = baseUrl + QStringLiteral("/user_status");

    // The handlers compare with exactly this value, so another 2xx status, such as 204, is
    // reported as an error too.
    constexpr int ocsSuccess = 200;

    UserStatus::OnlineStatus stringToUserOnlineStatus(const QString &status)
    {
        static const QHash<QString, UserStatus::OnlineStatus> onlineStatusMap {
            { QStringLiteral("online"), UserStatus::OnlineStatus::Online },
            { QStringLiteral("dnd"), UserStatus::OnlineStatus::DoNotDisturb },
            { QStringLiteral("away"), UserStatus::OnlineStatus::Away },
            { QStringLiteral("busy"), UserStatus::OnlineStatus::Busy },
            { QStringLiteral("offline"), UserStatus::OnlineStatus::Offline },
            { QStringLiteral("invisible"), UserStatus::OnlineStatus::Invisible },
        };
        // Case does not matter, and an unknown or empty text counts as online: "DND" gives
        // DoNotDisturb, "lunch" gives Online.
        return onlineStatusMap.value(status.toLower(), UserStatus::OnlineStatus::Online);
    }

    QString onlineStatusToString(UserStatus::OnlineStatus status)
    {
        switch (status) {
        case UserStatus::OnlineStatus::Online:
            return QStringLiteral("online");
        case UserStatus::OnlineStatus::DoNotDisturb:
            return QStringLiteral("dnd");
        case UserStatus::OnlineStatus::Away:
            return QStringLiteral("away");
        case UserStatus::OnlineStatus::Busy:
            return QStringLiteral("busy");
        case UserStatus::OnlineStatus::Offline:
            return QStringLiteral("offline");
        case UserStatus::OnlineStatus::Invisible:
            return QStringLiteral("invisible");
        }
        // Reached only by a value outside the enumerators; the switch has no default so that the
        // compiler can warn when a new enumerator is not handled.
        return QStringLiteral("online");
    }

    Optional<ClearAt> jsonExtractClearAt(const QJsonObject &jsonObject)
    {
        // In a user's status clearAt is a plain number of seconds since the epoch, unlike the
        // object that jsonToClearAt reads from a predefined status. Absent or null means the
        // status is not cleared by time; a negative number or a text gives the timestamp 0.
        const auto value = jsonObject.value(QStringLiteral("clearAt"));
        if (value.isUndefined() || value.isNull()) {
            return {};
        }
        ClearAt clearAt;
        clearAt._type = ClearAtType::Timestamp;
        // 64 bits: a moment after January 2038 must not wrap.
        clearAt._timestamp = static_cast<quint64>(qMax<qint64>(0, value.toInteger(0)));
        return clearAt;
    }

    UserStatus jsonExtractUserStatus(const QJsonObject &json)
    {
        const auto clearAt = jsonExtractClearAt(json);
        // The values are matched by position: id, message, icon, state, predefined flag, clear-at.
        // Message and icon are both strings, so swapping them would still compile. Missing keys
        // give empty strings, and blanks are trimmed before the text is elided.
        return { json.value(QStringLiteral("messageId")).toString(),
            ServerText::elided(json.value(QStringLiteral("message")).toString().trimmed()),
            ServerText::elided(json.value(QStringLiteral("icon")).toString().trimmed()),
            stringToUserOnlineStatus(json.value(QStringLiteral("status")).toString()),
            json.value(QStringLiteral("messageIsPredefined")).toBool(false), clearAt };
    }

    QJsonValue ocsData(const QJsonDocument &json)
    {
        // A missing level gives an undefined value instead of a failure, which is why callers test
        // the result with isObject() or isArray().
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data"));
    }

    UserStatus jsonToUserStatus(const QJsonDocument &json)
    {
        // Used when the reply has no data object: the user then counts as online, with no message,
        // no icon and no clear-at moment.
        const QJsonObject defaultValues {
            { QStringLiteral("icon"), QString() },
            { QStringLiteral("message"), QString() },
            { QStringLiteral("status"), QStringLiteral("online") },
            { QStringLiteral("messageIsPredefined"), QStringLiteral("false") },
            { QStringLiteral("statusIsUserDefined"), QStringLiteral("false") },
        };
        const auto data = ocsData(json);
        return jsonExtractUserStatus(data.isObject() ? data.toObject() : defaultValues);
    }

    quint64 clearAtEndOfToTimestamp(const ClearAt &clearAt, const DateTimeProvider &clock)
    {
        Q_ASSERT(clearAt._type == ClearAtType::EndOf);
        const auto today = clock.currentDate();
        if (clearAt._endof == QLatin1String("day")) {
            // The day ends at the first moment of tomorrow in local time. startOfDay() also copes
            // with days on which a clock change skips midnight.
            return static_cast<quint64>(today.addDays(1).startOfDay().toSecsSinceEpoch());
        }
        if (clearAt._endof == QLatin1String("week")) {
            // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so the sum lands on the coming
            // Monday: Monday adds 7 days, Wednesday 5 and Sunday 1.
            return static_cast<quint64>(today.addDays(8 - today.dayOfWeek()).startOfDay().toSecsSinceEpoch());
        }
        qCWarning(lcOcsUserStatusConnector) << "Can not handle clear at endof day type" << clearAt._endof;
        // An unknown unit falls back to the present moment.
        return static_cast<quint64>(clock.currentDateTime().toSecsSinceEpoch());
    }

    quint64 clearAtPeriodToTimestamp(const ClearAt &clearAt, const DateTimeProvider &clock)
    {
        // The period counts from now, so 1800 means half an hour after this call, not after the
        // user picked the status.
        return static_cast<quint64>(clock.currentDateTime().addSecs(clearAt._period).toSecsSinceEpoch());
    }

    quint64 clearAtToTimestamp(const Optional<ClearAt> &clearAt, const DateTimeProvider &clock)
    {
        // clearAtToJson answers the empty case itself with null, so its calls do not reach this 0.
        if (!clearAt) {
            return 0;
        }
        switch (clearAt->_type) {
        case ClearAtType::Period:
            return clearAtPeriodToTimestamp(*clearAt, clock);
        case ClearAtType::EndOf:
            return clearAtEndOfToTimestamp(*clearAt, clock);
        case ClearAtType::Timestamp:
            return clearAt->_timestamp;
        }
        return 0;
    }

    // Null for "never", else the moment in seconds since the epoch, 64-bit.
    QJsonValue clearAtToJson(const Optional<ClearAt> &clearAt, const DateTimeProvider &clock)
    {
        if (!clearAt) {
            return QJsonValue::Null;
        }
        // QJsonValue has a constructor for qint64 but none for quint64, hence the cast.
        return static_cast<qint64>(clearAtToTimestamp(clearAt, clock));
    }

    Optional<ClearAt> jsonToClearAt(const QJsonObject &jsonObject)
    {
        // Here clearAt is an object, such as {"type":"period","time":3600} or
        // {"type":"end-of","time":"day"}. Anything else, including a plain number, means no
        // clear-at.
        const auto value = jsonObject.value(QStringLiteral("clearAt"));
        if (!value.isObject()) {
            return {};
        }
        const auto clearAtObject = value.toObject();
        const auto typeValue = clearAtObject.value(QStringLiteral("type"));
        // An object without a type is read as a period.
        const auto type = typeValue.isString() ? typeValue.toString() : QStringLiteral("period");
        const auto time = clearAtObject.value(QStringLiteral("time"));
        ClearAt clearAt;
        if (type == QLatin1String("period")) {
            const auto seconds = time.toInteger(0);
            clearAt._type = ClearAtType::Period;
            // Values that do not fit 32 bits become 0 instead of being cut off: 4294967297 would
            // otherwise turn into a period of 1 second.
            clearAt._period = seconds >= std::numeric_limits<qint32>::min() && seconds <= std::numeric_limits<qint32>::max()
                ? static_cast<qint32>(seconds)
                : 0;
        } else if (type == QLatin1String("end-of")) {
            clearAt._type = ClearAtType::EndOf;
            clearAt._endof = time.isString() ? time.toString() : QStringLiteral("day");
        } else {
            qCWarning(lcOcsUserStatusConnector) << "Can not handle clear type value" << type;
        }
        return clearAt;
    }

    UserStatus jsonToPredefinedStatus(const QJsonObject &jsonObject)
    {
        // No online state is read from the entry, so it is filled in as Online. The flag set to
        // true is what later makes setUserStatusMessage send the status by its id instead of its
        // text.
        return { jsonStringOr(jsonObject, QStringLiteral("id"), QStringLiteral("no-id")),
            ServerText::elided(jsonStringOr(jsonObject, QStringLiteral("message"), QStringLiteral("No message"))),
            ServerText::elided(jsonStringOr(jsonObject, QStringLiteral("icon"), QStringLiteral("no-icon"))), UserStatus::OnlineStatus::Online,
            true, jsonToClearAt(jsonObject) };
    }

    QList<UserStatus> jsonToPredefinedStatuses(const QJsonArray &jsonDataArray)
    {
        QList<UserStatus> statuses;
        // Keeps the server's order and leaves out entries that are not objects.
        for (const auto &jsonEntry : jsonDataArray) {
            if (jsonEntry.isObject()) {
                statuses.append(jsonToPredefinedStatus(jsonEntry.toObject()));
            }
        }
        return statuses;
    }

}

OcsUserStatusConnector::OcsUserStatusConnector(AccountPtr account, QObject *parent)
    : UserStatusConnector(parent)
    , _account(account)
    , _clock(std::make_unique<DateTimeProvider>())
{
    // The account must not be null, since it is dereferenced right below and the assertion is
    // absent from release builds. The capabilities are read just this once; a later change of them
    // is not seen by this connector.
    Q_ASSERT(account);
    _userStatusSupported = account->capabilities().userStatus();
    _userStatusEmojisSupported = account->capabilities().userStatusSupportsEmoji();
    _userStatusBusySupported = account->capabilities().userStatusSupportsBusy();
}

// Defined here, where DateTimeProvider is a complete type, as the unique_ptr needs that to delete
// the clock.
OcsUserStatusConnector::~OcsUserStatusConnector() = default;

void OcsUserStatusConnector::setDateTimeProvider(std::unique_ptr<DateTimeProvider> clock)
{
    // A null clock is ignored, so _clock stays valid; the setters dereference it without a check.
    if (clock) {
        _clock = std::move(clock);
    }
}

void OcsUserStatusConnector::fetchUserStatus()
{
    qCDebug(lcOcsUserStatusConnector) << "Try to fetch user status";

    if (!_userStatusSupported) {
        qCDebug(lcOcsUserStatusConnector) << "User status not supported";
        emit error(Error::UserStatusNotSupported);
        return;
    }

    startFetchUserStatusJob();
}

void OcsUserStatusConnector::startFetchUserStatusJob()
{
    // A second caller needs no request of its own: the userStatusFetched of the running one
    // reaches it as well.
    if (_fetchUserStatusJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get user status job is already running.";
        return;
    }

    _fetchUserStatusJob = startRequest(userStatusBaseUrl, SimpleApiJob::Verb::Get, {},
        &OcsUserStatusConnector::onUserStatusFetched, this);
}

void OcsUserStatusConnector::onUserStatusFetched(const QJsonDocument &json, int statusCode)
{
    // The answered job is deleted only later: a fetch asked for from now on
    // must not take it for one still running.
    _fetchUserStatusJob.clear();
    logResponse(QStringLiteral("user status fetched"), json, statusCode);

    if (statusCode != ocsSuccess) {
        qCInfo(lcOcsUserStatusConnector) << "Slot fetch UserStatus finished with status code" << statusCode;
        emit error(Error::CouldNotFetchUserStatus);
        return;
    }

    // Remembered because the next line overwrites it. userStatusFetched follows every successful
    // fetch, serverUserStatusChanged only one that altered the online state; a new message alone
    // does not trigger it.
    const auto oldOnlineState = _userStatus.state();
    _userStatus = jsonToUserStatus(json);

    emit userStatusFetched(_userStatus);

    if (oldOnlineState != _userStatus.state()) {
        emit serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::fetchPredefinedStatuses()
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return;
    }
    startFetchPredefinedStatuses();
}

void OcsUserStatusConnector::startFetchPredefinedStatuses()
{
    if (_fetchPredefinedStatusesJob) {
        qCDebug(lcOcsUserStatusConnector) << "Get predefined statuses job is already running";
        return;
    }

    _fetchPredefinedStatusesJob = startRequest(baseUrl + QStringLiteral("/predefined_statuses"), SimpleApiJob::Verb::Get,
        {}, &OcsUserStatusConnector::onPredefinedStatusesFetched, this);
}

void OcsUserStatusConnector::onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode)
{
    _fetchPredefinedStatusesJob.clear();
    logResponse(QStringLiteral("predefined statuses"), json, statusCode);

    if (statusCode != ocsSuccess) {
        qCInfo(lcOcsUserStatusConnector) << "Slot predefined user statuses finished with status code" << statusCode;
        emit error(Error::CouldNotFetchPredefinedUserStatuses);
        return;
    }
    const auto jsonData = ocsData(json);
    // A successful reply whose data is not a list ends here without a signal; an empty list is
    // still passed on.
    if (!jsonData.isArray()) {
        return;
    }
    emit predefinedStatusesFetched(jsonToPredefinedStatuses(jsonData.toArray()));
}

// Creates, configures and starts one job and returns it without handing over ownership, so callers
// keep it in a QPointer. The parent decides whether the job dies with the connector. Returns null,
// without a signal, when the account no longer exists.
JsonApiJob *OcsUserStatusConnector::startRequest(const QString &path, SimpleApiJob::Verb verb, const QJsonObject &body,
    ReplyHandler handler, QObject *parent)
{
    // The strong reference keeps the account alive while the job is being set up.
    const auto account = _account.toStrongRef();
    if (!account) {
        return nullptr;
    }
    const auto job = new JsonApiJob(account, path, parent);
    job->setVerb(verb);
    // An empty object means no body at all, which is what the Get and Delete requests pass.
    if (!body.isEmpty()) {
        job->setBody(QJsonDocument(body));
    }
    // With this connector as the context, Qt drops the connection when it is destroyed, so a job
    // that outlives it never calls a handler on a dead object.
    connect(job, &JsonApiJob::jsonReceived, this, handler);
    job->start();
    return job;
}

void OcsUserStatusConnector::logResponse(const QString &message, const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsUserStatusConnector) << "Response from:" << message << "Status:" << statusCode << "Json:" << json;
}

void OcsUserStatusConnector::setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus)
{
    // Raised before setUserStatus sends the message request, so that the message reply knows an
    // online state change is still under way.
    _onlineStatusPending = true;
    _setOnlineStatusJob = startRequest(userStatusBaseUrl + QStringLiteral("/status"), SimpleApiJob::Verb::Put,
        { { QStringLiteral("statusType"), onlineStatusToString(onlineStatus) } },
        &OcsUserStatusConnector::onUserStatusOnlineStatusSet, this);
}

void OcsUserStatusConnector::setUserStatusMessagePredefined(const UserStatus &userStatus)
{
    // Each of the two message setters ignores the kind that belongs to the other;
    // setUserStatusMessage picks the right one.
    if (!userStatus.messagePredefined()) {
        return;
    }

    // Only the id and the clear-at moment are sent. The text is filled in by the server and comes
    // back with the fetch that follows.
    _setMessageJob = startRequest(userStatusBaseUrl + QStringLiteral("/message/predefined"), SimpleApiJob::Verb::Put,
        {
            { QStringLiteral("messageId"), userStatus.id() },
            { QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt(), *_clock) },
        },
        &OcsUserStatusConnector::onUserStatusMessageSet, this);
}

void OcsUserStatusConnector::setUserStatusMessageCustom(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined()) {
        return;
    }

    // Checked for every custom message, also for one without an icon.
    if (!_userStatusEmojisSupported) {
        emit error(Error::EmojisNotSupported);
        return;
    }

    // An empty icon is sent as JSON null rather than as an empty string.
    const auto icon = userStatus.icon();
    _setMessageJob = startRequest(userStatusBaseUrl + QStringLiteral("/message/custom"), SimpleApiJob::Verb::Put,
        {
            { QStringLiteral("statusIcon"), icon.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(icon) },
            { QStringLiteral("message"), userStatus.message() },
            { QStringLiteral("clearAt"), clearAtToJson(userStatus.clearAt(), *_clock) },
        },
        &OcsUserStatusConnector::onUserStatusMessageSet, this);
}

void OcsUserStatusConnector::setUserStatusMessage(const UserStatus &userStatus)
{
    if (userStatus.messagePredefined()) {
        setUserStatusMessagePredefined(userStatus);
        return;
    }
    setUserStatusMessageCustom(userStatus);
}

// True means that the change was passed on to the server requests, not that it succeeded: the
// outcome comes later through userStatusSet or error.
bool OcsUserStatusConnector::setUserStatus(const UserStatus &userStatus)
{
    if (!_userStatusSupported) {
        emit error(Error::UserStatusNotSupported);
        return false;
    }

    // Refuses a new change while a job of the previous one still exists; the QPointers turn null
    // once those objects are destroyed.
    if (_setOnlineStatusJob || _setMessageJob) {
        qCDebug(lcOcsUserStatusConnector) << "Set online status job or set message job are already running.";
        return false;
    }

    // The online state is sent only if it differs from the last known one: a new text while
    // staying away costs one request, going from online to away with a text costs two. In the
    // second case userStatusSet is emitted for each request that succeeds.
    if (_userStatus.state() != userStatus.state()) {
        setUserStatusOnlineStatus(userStatus.state());
    }
    setUserStatusMessage(userStatus);
    return true;
}

void OcsUserStatusConnector::onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Online status set"), json, statusCode);

    _onlineStatusPending = false;
    // Reads and resets the flag in one step, so a postponed fetch runs once. It comes before the
    // status check because the message was accepted even if the online state is refused, and
    // _onlineStatusPending is already down by then.
    if (std::exchange(_fetchWhenOnlineStatusSet, false)) {
        fetchUserStatus();
    }
    if (statusCode != ocsSuccess) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }

    const auto oldOnlineState = _userStatus.state();
    // Only the online state is taken from this reply; message, icon and clear-at keep their values
    // until the next fetch.
    _userStatus.setState(jsonToUserStatus(json).state());

    emit userStatusSet();

    if (oldOnlineState != _userStatus.state()) {
        emit serverUserStatusChanged();
    }
}

void OcsUserStatusConnector::onUserStatusMessageSet(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message set"), json, statusCode);

    if (statusCode != ocsSuccess) {
        emit error(Error::CouldNotSetUserStatus);
        return;
    }

    // The server completes the message (its text and clear-at moment).
    if (_onlineStatusPending) {
        // A fetch sent now could return the online state from before the pending change.
        // onUserStatusOnlineStatusSet makes up for it when its reply arrives.
        _fetchWhenOnlineStatusSet = true;
    } else {
        fetchUserStatus();
    }

    emit userStatusSet();
}

void OcsUserStatusConnector::clearMessage()
{
    // No parent: the request finishes also when this connector is replaced.
    _clearMessageJob = startRequest(userStatusBaseUrl + QStringLiteral("/message"), SimpleApiJob::Verb::Delete, {},
        &OcsUserStatusConnector::onMessageCleared, nullptr);
}

UserStatus OcsUserStatusConnector::userStatus() const
{
    return _userStatus;
}

bool OcsUserStatusConnector::supportsBusyStatus() const
{
    return _userStatusBusySupported;
}

void OcsUserStatusConnector::onMessageCleared(const QJsonDocument &json, int statusCode)
{
    logResponse(QStringLiteral("Message cleared"), json, statusCode);

    if (statusCode != ocsSuccess) {
        emit error(Error::CouldNotClearMessage);
        return;
    }

    // Mirrors the cleared message locally without another fetch: id, message, icon and clear-at
    // become empty, and only the online state is carried over.
    _userStatus = { {}, {}, {}, _userStatus.state(), false, {} };
    emit messageCleared();
}

}
