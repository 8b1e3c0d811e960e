/*
 * Lets a view edit one user's online status and status message and send them through that user's
 * connector. setUserIndex, or a constructor given a connector, leads to init, which wires the
 * connector's signals and starts two fetches; until the status arrives, _userStatusLoaded keeps
 * the edit slots shut. Edits go into _userStatus, and only a change of online state is sent at
 * once, while the message waits for setUserStatus. The connector's answers then emit finished,
 * fill the error text or lock editing again. The clear time is kept as a structured value and put
 * into words when read.
 */
#include "userstatusselectormodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "datetimeprovider.h"
#include "theme.h"
#include "tray/usermodel.h"

#include <QLoggingCategory>
#include <QMetaEnum>

#include <cmath>
#include <limits>

namespace VRN {

Q_LOGGING_CATEGORY(lcUserStatusDialogModel, "brightmere.gui.userstatusdialogmodel", QtInfoMsg)

namespace {
    const QList<UserStatusSelectorModel::ClearStageType> statusOfferedClearStages = {
        UserStatusSelectorModel::ClearStageType::DontClear,
        UserStatusSelectorModel::ClearStageType::HalfHour,
        UserStatusSelectorModel::ClearStageType::OneHour,
        UserStatusSelectorModel::ClearStageType::FourHour,
        UserStatusSelectorModel::ClearStageType::Today,
        UserStatusSelectorModel::ClearStageType::Week,
    };

    // Used until the first fetch answers; onUserStatusFetched then replaces each field, the id
    // included.
    UserStatus statusWithNoId()
    {
        return { QStringLiteral("no-id"), QString(), QString(), UserStatus::OnlineStatus::Online, false, {} };
    }
}

UserStatusSelectorModel::UserStatusSelectorModel(QObject *parent)
    : QObject(parent)
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
    , _offeredClearStages(statusOfferedClearStages)
{
}

UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _userStatus(statusWithNoId())
    , _dateTimeProvider(std::make_unique<DateTimeProvider>())
    , _offeredClearStages(statusOfferedClearStages)
{
    init();
}

// A null clock is replaced by the default one, so clearAtText may use _dateTimeProvider without a
// check.
UserStatusSelectorModel::UserStatusSelectorModel(std::shared_ptr<UserStatusConnector> userStatusConnector,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatusConnector(std::move(userStatusConnector))
    , _dateTimeProvider(dateTimeProvider ? std::move(dateTimeProvider) : std::make_unique<DateTimeProvider>())
    , _offeredClearStages(statusOfferedClearStages)
{
    init();
}

UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus,
    std::unique_ptr<DateTimeProvider> dateTimeProvider, QObject *parent)
    : QObject(parent)
    , _userStatus(userStatus)
    , _dateTimeProvider(dateTimeProvider ? std::move(dateTimeProvider) : std::make_unique<DateTimeProvider>())
    , _offeredClearStages(statusOfferedClearStages)
{
}

// Also this model has a clock: a point-in-time clear-at must not need one
// handed in.
UserStatusSelectorModel::UserStatusSelectorModel(const UserStatus &userStatus, QObject *parent)
    : UserStatusSelectorModel(userStatus, std::make_unique<DateTimeProvider>(), parent)
{
}

// Defaulted here and not in the header, which only forward declares DateTimeProvider:
// std::unique_ptr needs the complete type to delete it.
UserStatusSelectorModel::~UserStatusSelectorModel() = default;

// Passing the current index again is not skipped: it drops unsent edits and fetches anew. A
// negative index leaves the present user loaded.
void UserStatusSelectorModel::setUserIndex(int userIndex)
{
    if (userIndex < 0) {
        qCWarning(lcUserStatusDialogModel) << "Invalid user index: " << userIndex;
        return;
    }
    // Must come before the new connector is stored, because it disconnects and releases whatever
    // _userStatusConnector holds.
    resetState();
    _userIndex = userIndex;
    emit userIndexChanged();
    qCDebug(lcUserStatusDialogModel) << "Loading user status connector for user with index: " << userIndex;
    _userStatusConnector = UserModel::instance()->userStatusConnector(userIndex);
    init();
}

// Expects a freshly stored connector; a second call on the same one would connect each slot twice,
// and each answer would be handled twice.
void UserStatusSelectorModel::init()
{
    if (!_userStatusConnector) {
        qCWarning(lcUserStatusDialogModel) << "No user status connector set";
        return;
    }
    auto connector = _userStatusConnector.get();
    // Connected before the fetches start, so that even an answer emitted during the call is
    // received.
    connect(connector, &UserStatusConnector::userStatusFetched, this, &UserStatusSelectorModel::onUserStatusFetched);
    connect(connector, &UserStatusConnector::predefinedStatusesFetched, this, &UserStatusSelectorModel::onPredefinedStatusesFetched);
    connect(connector, &UserStatusConnector::error, this, &UserStatusSelectorModel::onError);
    connect(connector, &UserStatusConnector::userStatusSet, this, &UserStatusSelectorModel::onUserStatusSet);
    connect(connector, &UserStatusConnector::messageCleared, this, &UserStatusSelectorModel::onMessageCleared);

    connector->fetchUserStatus();
    connector->fetchPredefinedStatuses();
    emit busyStatusSupportedChanged();
}

// Blanks the model between two users. The fields are emptied before the signals go out, so a view
// that reads back at once finds nothing of the former user.
void UserStatusSelectorModel::resetState()
{
    if (_userStatusConnector) {
        // The connector is shared and may outlive this reset; without the disconnect a late answer
        // for the former user would land in the new user's status.
        disconnect(_userStatusConnector.get(), nullptr, this, nullptr);
    }
    _userStatusConnector.reset();
    // Answers to these requests can no longer arrive here, and leftover entries would be matched
    // to the new user's requests.
    _pendingFinishEntries.clear();
    _userStatus = UserStatus();
    _predefinedStatuses.clear();
    _errorMessage.clear();
    setUserStatusLoaded(false);

    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
    emit predefinedStatusesChanged();
    emit errorMessageChanged();
    emit busyStatusSupportedChanged();
}

// Overwrites the whole local copy, unsent edits included. The loaded flag is raised last, so a
// view reacting to it already finds the fetched values.
void UserStatusSelectorModel::onUserStatusFetched(const UserStatus &userStatus)
{
    _userStatus.setState(userStatus.state());
    _userStatus.setMessage(userStatus.message());
    _userStatus.setMessagePredefined(userStatus.messagePredefined());
    _userStatus.setId(userStatus.id());
    _userStatus.setClearAt(userStatus.clearAt());
    _userStatus.setIcon(userStatus.icon());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
    setUserStatusLoaded(true);
}

void UserStatusSelectorModel::onPredefinedStatusesFetched(const QList<UserStatus> &statuses)
{
    _predefinedStatuses = statuses;
    emit predefinedStatusesChanged();
}

QString UserStatusSelectorModel::userStatusMessage() const
{
    return _userStatus.message();
}

void UserStatusSelectorModel::setUserStatusMessage(const QString &message)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setMessage(message);
    // Typed text is no longer the predefined message, so the flag set by setPredefinedStatus must
    // go.
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

QString UserStatusSelectorModel::userStatusEmoji() const
{
    return _userStatus.icon();
}

void UserStatusSelectorModel::setUserStatusEmoji(const QString &emoji)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setIcon(emoji);
    _userStatus.setMessagePredefined(false);
    emit userStatusChanged();
}

// Copies all but the online state. The clear time of the chosen entry replaces an earlier
// setClearAt choice, and nothing is sent until setUserStatus.
void UserStatusSelectorModel::setPredefinedStatus(const UserStatus &predefinedStatus)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setMessagePredefined(true);
    _userStatus.setId(predefinedStatus.id());
    _userStatus.setMessage(predefinedStatus.message());
    _userStatus.setIcon(predefinedStatus.icon());
    _userStatus.setClearAt(predefinedStatus.clearAt());
    emit userStatusChanged();
    emit clearAtDisplayStringChanged();
}

void UserStatusSelectorModel::setClearAt(ClearStageType clearStageType)
{
    if (!_userStatusLoaded) {
        return;
    }
    _userStatus.setClearAt(clearStageToClearAt(clearStageType));
    emit clearAtDisplayStringChanged();
}

UserStatus::OnlineStatus UserStatusSelectorModel::onlineStatus() const
{
    return _userStatus.state();
}

// Sent at once, unlike message edits. Choosing the state already held sends nothing and so leads
// to no finished signal.
void UserStatusSelectorModel::setOnlineStatus(UserStatus::OnlineStatus status)
{
    if (!_userStatusLoaded || !_userStatusConnector || status == _userStatus.state()) {
        return;
    }
    _userStatus.setState(status);
    sendUserStatus(false);
    emit userStatusChanged();
}

void UserStatusSelectorModel::setUserStatus()
{
    if (!_userStatusLoaded || !_userStatusConnector) {
        return;
    }
    clearErrorMessage();
    sendUserStatus(true);
}

// Needs no queue entry, since success arrives through a signal of its own, messageCleared. The
// local copy is left as it is.
void UserStatusSelectorModel::clearUserStatus()
{
    if (!_userStatusLoaded || !_userStatusConnector) {
        return;
    }
    clearErrorMessage();
    _userStatusConnector->clearMessage();
}

// Callers must have checked the connector, which is used here without a test.
void UserStatusSelectorModel::sendUserStatus(bool finishEntry)
{
    // Queued before the call, so that an answer emitted while the call still runs finds its entry.
    _pendingFinishEntries.enqueue(finishEntry);
    if (!_userStatusConnector->setUserStatus(_userStatus)) {
        // Nothing was started: the entry just added goes again.
        for (auto i = _pendingFinishEntries.size() - 1; i >= 0; --i) {
            // Searched from the end, where the new entry sits: with true waiting and false just
            // refused, the queue goes from [true, false] back to [true].
            if (_pendingFinishEntries.at(i) == finishEntry) {
                _pendingFinishEntries.removeAt(i);
                break;
            }
        }
    }
}

// Relies on answers coming in the order of the requests, as each takes the oldest entry. A true
// entry always finishes; a false one, or an empty queue, finishes only when
// _finishOnOnlineStatusSet is set.
void UserStatusSelectorModel::onUserStatusSet()
{
    if (!_pendingFinishEntries.isEmpty() && _pendingFinishEntries.dequeue()) {
        emit finished();
        return;
    }
    if (_finishOnOnlineStatusSet) {
        emit finished();
    }
}

void UserStatusSelectorModel::onMessageCleared()
{
    emit finished();
}

// Only a failed fetch of the status itself, or a missing status feature, closes editing; the other
// errors keep the local copy, so a failed send can be tried again with the edits intact.
void UserStatusSelectorModel::onError(UserStatusConnector::Error error)
{
    qCWarning(lcUserStatusDialogModel) << "Error:" << QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(int(error));

    const auto unload = [this] {
        _userStatus = UserStatus();
        setUserStatusLoaded(false);
        emit userStatusChanged();
        emit clearAtDisplayStringChanged();
    };

    switch (error) {
    case UserStatusConnector::Error::CouldNotFetchUserStatus:
        unload();
        setErrorMessage(tr("Could not fetch status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses:
        setErrorMessage(tr("Could not fetch predefined statuses. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::UserStatusNotSupported:
        unload();
        setErrorMessage(tr("Status feature is not supported. You will not be able to set your status."));
        return;
    case UserStatusConnector::Error::EmojisNotSupported:
        setErrorMessage(tr("Emojis are not supported. Some status functionality may not work."));
        return;
    case UserStatusConnector::Error::CouldNotSetUserStatus:
        // A failure is an answer too and uses up its entry. With [true, false] waiting and the
        // first one failed, keeping true would let the second one's success emit finished whatever
        // the property says.
        if (!_pendingFinishEntries.isEmpty()) {
            _pendingFinishEntries.dequeue();
        }
        setErrorMessage(tr("Could not set status. Make sure you are connected to the server."));
        return;
    case UserStatusConnector::Error::CouldNotClearMessage:
        setErrorMessage(tr("Could not clear status message. Make sure you are connected to the server."));
        return;
    }
}

void UserStatusSelectorModel::setErrorMessage(const QString &message)
{
    _errorMessage = message;
    emit errorMessageChanged();
}

void UserStatusSelectorModel::clearErrorMessage()
{
    setErrorMessage(QString());
}

void UserStatusSelectorModel::setUserStatusLoaded(bool loaded)
{
    if (_userStatusLoaded == loaded) {
        return;
    }
    _userStatusLoaded = loaded;
    emit userStatusLoadedChanged();
}

void UserStatusSelectorModel::setFinishOnOnlineStatusSet(bool finishOnOnlineStatusSet)
{
    if (_finishOnOnlineStatusSet == finishOnOnlineStatusSet) {
        return;
    }
    _finishOnOnlineStatusSet = finishOnOnlineStatusSet;
    emit finishOnOnlineStatusSetChanged();
}

// Without a connector the answer is false, which is why init and resetState both emit the change
// signal.
bool UserStatusSelectorModel::busyStatusSupported() const
{
    return _userStatusConnector && _userStatusConnector->supportsBusyStatus();
}

QUrl UserStatusSelectorModel::onlineIcon() const
{
    return Theme::instance()->statusOnlineImageSource();
}

QUrl UserStatusSelectorModel::awayIcon() const
{
    return Theme::instance()->statusAwayImageSource();
}

QUrl UserStatusSelectorModel::dndIcon() const
{
    return Theme::instance()->statusDoNotDisturbImageSource();
}

QUrl UserStatusSelectorModel::busyIcon() const
{
    return Theme::instance()->statusBusyImageSource();
}

QUrl UserStatusSelectorModel::invisibleIcon() const
{
    return Theme::instance()->statusInvisibleImageSource();
}

// Pairs each shown text with the enum value that setClearAt takes back, so the view need not parse
// the text.
QVariantList UserStatusSelectorModel::clearStageTypes() const
{
    QVariantList stages;
    for (const auto stage : _offeredClearStages) {
        stages.append(QVariantMap {
            { QStringLiteral("display"), clearStageText(stage) },
            { QStringLiteral("clearStageType"), QVariant::fromValue(stage) },
        });
    }
    return stages;
}

QString UserStatusSelectorModel::clearAtDisplayString() const
{
    return clearAtText(_userStatus.clearAt());
}

QString UserStatusSelectorModel::clearAtReadable(const UserStatus &status) const
{
    return clearAtText(status.clearAt());
}

QString UserStatusSelectorModel::clearStageText(ClearStageType stage) const
{
    switch (stage) {
    case ClearStageType::DontClear:
        return tr("Don't clear");
    case ClearStageType::HalfHour:
        return tr("30 minutes");
    case ClearStageType::OneHour:
        return tr("1 hour");
    case ClearStageType::FourHour:
        return tr("4 hours");
    case ClearStageType::Today:
        return tr("Today");
    case ClearStageType::Week:
        return tr("This week");
    }
    return tr("Don't clear");
}

// Fixed lengths become seconds, so HalfHour gives a Period of 1800, while Today and Week name the
// unit whose end is meant. DontClear is the empty Optional, which clearAtText words as "Don't
// clear".
Optional<ClearAt> UserStatusSelectorModel::clearStageToClearAt(ClearStageType stage)
{
    const auto period = [](qint32 seconds) {
        ClearAt clearAt;
        clearAt._type = ClearAtType::Period;
        clearAt._period = seconds;
        return clearAt;
    };
    const auto endOf = [](const QString &word) {
        ClearAt clearAt;
        clearAt._type = ClearAtType::EndOf;
        clearAt._endof = word;
        return clearAt;
    };
    switch (stage) {
    case ClearStageType::DontClear:
        return {};
    case ClearStageType::HalfHour:
        return period(30 * 60);
    case ClearStageType::OneHour:
        return period(60 * 60);
    case ClearStageType::FourHour:
        return period(4 * 60 * 60);
    case ClearStageType::Today:
        return endOf(QStringLiteral("day"));
    case ClearStageType::Week:
        return endOf(QStringLiteral("week"));
    }
    return {};
}

// A Period is worded as its full length, whereas a Timestamp is worded as the time left by the
// clock: a moment 90 seconds ahead reads as 2 minutes.
QString UserStatusSelectorModel::clearAtText(const Optional<ClearAt> &clearAt) const
{
    if (!clearAt) {
        return tr("Don't clear");
    }
    switch (clearAt->_type) {
    case ClearAtType::Period:
        return timeDifferenceText(clearAt->_period);
    case ClearAtType::Timestamp: {
        // Held in 64 bits: a moment far ahead saturates instead of wrapping
        // into the past.
        const qint64 now = _dateTimeProvider->currentDateTime().toSecsSinceEpoch();
        const qint64 stamp = clearAt->_timestamp > quint64(std::numeric_limits<qint64>::max())
            ? std::numeric_limits<qint64>::max()
            : qint64(clearAt->_timestamp);
        const qint64 difference = stamp - now;
        // timeDifferenceText takes 32 bits. A larger gap is held at 2147483647 seconds, shown as
        // 24856 days, and a moment already past is negative and reads as less than a minute.
        return timeDifferenceText(qint32(qBound(qint64(std::numeric_limits<qint32>::min()), difference,
            qint64(std::numeric_limits<qint32>::max()))));
    }
    case ClearAtType::EndOf:
        return clearAt->_endof == QLatin1String("day") ? tr("Today") : tr("This week");
    }
    return tr("Don't clear");
}

// Picks the largest unit that fits and rounds up: 61 seconds give 2 minutes, 3599 give 60 minutes,
// 3600 give exactly 1 hour, 3601 give 2 hours and 86400 give 1 day.
QString UserStatusSelectorModel::timeDifferenceText(qint32 seconds) const
{
    if (seconds < 60) {
        return tr("Less than a minute");
    }
    double amount = seconds / 60.0;
    if (seconds < 3600) {
        return tr("%n minute(s)", "", int(std::ceil(amount)));
    }
    amount /= 60.0;
    if (seconds < 86400) {
        return tr("%n hour(s)", "", int(std::ceil(amount)));
    }
    amount /= 24.0;
    return tr("%n day(s)", "", int(std::ceil(amount)));
}

}
