#pragma once

#include "simpleapijob.h"
#include "syncfwd.h"
#include "userstatusconnector.h"

#include <QPointer>
#include <QWeakPointer>

#include <memory>

class QJsonDocument;
class QJsonObject;

namespace VRN {

class DateTimeProvider;
class JsonApiJob;

// The user-status connector of one account, over the server's user_status
// OCS API. Keeps the last known status; one request of each kind at a time.
class QUILLMOORSYNC_EXPORT OcsUserStatusConnector : public UserStatusConnector
{
public:
    explicit OcsUserStatusConnector(AccountPtr account, QObject *parent = nullptr);
    ~OcsUserStatusConnector() override;

    void fetchUserStatus() override;
    void fetchPredefinedStatuses() override;
    bool setUserStatus(const UserStatus &userStatus) override;
    void clearMessage() override;
    UserStatus userStatus() const override;
    bool supportsBusyStatus() const override;

    // The clock that turns a relative clear-at moment into a time; the
    // connector owns it.
    void setDateTimeProvider(std::unique_ptr<DateTimeProvider> clock);

private:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    using ReplyHandler = void (OcsUserStatusConnector::*)(const QJsonDocument &, int);
    // A started request whose reply goes to `handler`; a body only when not empty.
    JsonApiJob *startRequest(const QString &path, SimpleApiJob::Verb verb, const QJsonObject &body, ReplyHandler handler, QObject *parent);

    void logResponse(const QString &message, const QJsonDocument &json, int statusCode);
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);

    // Weak: the account holds its connector, and a strong pointer back would
    // keep both alive for ever.
    QWeakPointer<Account> _account;
    std::unique_ptr<DateTimeProvider> _clock;

    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusBusySupported = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _fetchPredefinedStatusesJob;
    QPointer<JsonApiJob> _fetchUserStatusJob;
    // The status and the message are set side by side; the server's status
    // is read again only once both are answered, or the read may come first.
    bool _onlineStatusPending = false;
    bool _fetchWhenOnlineStatusSet = false;

    UserStatus _userStatus;
};

}
