#pragma once

#include "quillmoorsynclib.h"
#include "result.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUrl>

namespace VRN {

enum class ClearAtType : qint32 {
    Period,
    EndOf,
    Timestamp,
};

// When a status message clears itself.
struct QUILLMOORSYNC_EXPORT ClearAt
{
    ClearAtType _type = ClearAtType::Period;
    // Seconds since the epoch (Timestamp).
    quint64 _timestamp = 0;
    // Seconds from the moment the status is set (Period).
    qint32 _period = 0;
    // "day" or "week" (EndOf).
    QString _endof;
};

// One user's status on the server: online state, message, emoji and when
// the message clears itself (an empty optional: never).
class QUILLMOORSYNC_EXPORT UserStatus
{
    Q_GADGET

    Q_PROPERTY(QString id READ id WRITE setId)
    Q_PROPERTY(QString message READ message WRITE setMessage)
    Q_PROPERTY(QString icon READ icon WRITE setIcon)
    Q_PROPERTY(OnlineStatus state READ state WRITE setState)

public:
    enum class OnlineStatus : quint8 {
        Online,
        DoNotDisturb,
        Away,
        Busy,
        Offline,
        Invisible,
    };
    Q_ENUM(OnlineStatus)

    UserStatus();
    UserStatus(const QString &id, const QString &message, const QString &icon, OnlineStatus state,
        bool messagePredefined, const Optional<ClearAt> &clearAt = {});

    QString id() const;
    QString message() const;
    QString icon() const;
    OnlineStatus state() const;
    Optional<ClearAt> clearAt() const;
    bool messagePredefined() const;

    void setId(const QString &id);
    void setMessage(const QString &message);
    void setState(OnlineStatus state);
    void setIcon(const QString &icon);
    void setMessagePredefined(bool value);
    void setClearAt(const Optional<ClearAt> &dateTime);

    // The theme's image of the state.
    QUrl stateIcon() const;

private:
    QString _id;
    QString _message;
    QString _icon;
    OnlineStatus _state = OnlineStatus::Online;
    bool _messagePredefined = false;
    Optional<ClearAt> _clearAt;
};

// Reads and sets the status of one account. Every operation returns at
// once; results arrive as signals on the connector's thread.
class QUILLMOORSYNC_EXPORT UserStatusConnector : public QObject
{
    Q_OBJECT

public:
    enum class Error {
        CouldNotFetchUserStatus,
        CouldNotFetchPredefinedUserStatuses,
        UserStatusNotSupported,
        EmojisNotSupported,
        CouldNotSetUserStatus,
        CouldNotClearMessage,
    };
    Q_ENUM(Error)

    explicit UserStatusConnector(QObject *parent = nullptr);
    ~UserStatusConnector() override;

    virtual void fetchUserStatus() = 0;
    virtual void fetchPredefinedStatuses() = 0;
    // False when refused at once (not supported, or a set request still runs).
    virtual bool setUserStatus(const UserStatus &userStatus) = 0;
    virtual void clearMessage() = 0;
    virtual UserStatus userStatus() const = 0;
    virtual bool supportsBusyStatus() const = 0;

signals:
    void userStatusFetched(const VRN::UserStatus &userStatus);
    void predefinedStatusesFetched(const QList<VRN::UserStatus> &statuses);
    void userStatusSet();
    void serverUserStatusChanged();
    void messageCleared();
    void error(VRN::UserStatusConnector::Error error);
};

}

Q_DECLARE_METATYPE(VRN::UserStatus)
