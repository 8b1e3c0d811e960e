/*
 * Implements the value type for a user's status and the bare construction of the connector base
 * class. The accessors only copy fields, without checks or notifications, so keeping the fields
 * consistent with each other is up to the caller; the one decision made here is which theme image
 * stands for a state.
 */
#include "userstatusconnector.h"
#include "theme.h"

namespace VRN {

// The member initialisers apply: online, empty texts, message not predefined and no clear time.
UserStatus::UserStatus() = default;

UserStatus::UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
    bool messagePredefined, const Optional<ClearAt> &clearAt)
    : _id(id)
    , _message(message)
    , _icon(icon)
    , _state(state)
    , _messagePredefined(messagePredefined)
    , _clearAt(clearAt)
{
}

QString UserStatus::id() const
{
    return _id;
}

QString UserStatus::message() const
{
    return _message;
}

QString UserStatus::icon() const
{
    return _icon;
}

UserStatus::OnlineStatus UserStatus::state() const
{
    return _state;
}

bool UserStatus::messagePredefined() const
{
    return _messagePredefined;
}

Optional<ClearAt> UserStatus::clearAt() const
{
    return _clearAt;
}

void UserStatus::setId(const QString &id)
{
    _id = id;
}

void UserStatus::setMessage(const QString &message)
{
    // Leaves _messagePredefined and _clearAt as they were; a caller replacing a predefined message
    // has to set those separately.
    _message = message;
}

void UserStatus::setState(OnlineStatus state)
{
    _state = state;
}

void UserStatus::setIcon(const QString &icon)
{
    _icon = icon;
}

void UserStatus::setMessagePredefined(bool value)
{
    _messagePredefined = value;
}

void UserStatus::setClearAt(const Optional<ClearAt> &dateTime)
{
    _clearAt = dateTime;
}

QUrl UserStatus::stateIcon() const
{
    const auto theme = Theme::instance();
    switch (_state) {
    case OnlineStatus::Away:
        return theme->statusAwayImageSource();
    case OnlineStatus::DoNotDisturb:
        return theme->statusDoNotDisturbImageSource();
    case OnlineStatus::Busy:
        return theme->statusBusyImageSource();
    case OnlineStatus::Invisible:
    case OnlineStatus::Offline:
        return theme->statusInvisibleImageSource();
    case OnlineStatus::Online:
        // Online leaves the switch and shares the final return with any value outside the
        // enumerators.
        break;
    }
    return theme->statusOnlineImageSource();
}

UserStatusConnector::UserStatusConnector(QObject *parent)
    : QObject(parent)
{
}

UserStatusConnector::~UserStatusConnector() = default;

}
