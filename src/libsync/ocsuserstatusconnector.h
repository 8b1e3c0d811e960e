#pragma once

#include "syncfwd.h"
#include "userstatusconnector.h"

#include <QPointer>

class QJsonDocument;

namespace VRN {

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

private:
    void onUserStatusFetched(const QJsonDocument &json, int statusCode);
    void onPredefinedStatusesFetched(const QJsonDocument &json, int statusCode);
    void onUserStatusOnlineStatusSet(const QJsonDocument &json, int statusCode);
    void onUserStatusMessageSet(const QJsonDocument &json, int statusCode);
    void onMessageCleared(const QJsonDocument &json, int statusCode);

    void logResponse(const QString &message, const QJsonDocument &json, int statusCode);
    void startFetchUserStatusJob();
    void startFetchPredefinedStatuses();
    void setUserStatusOnlineStatus(UserStatus::OnlineStatus onlineStatus);
    void setUserStatusMessage(const UserStatus &userStatus);
    void setUserStatusMessagePredefined(const UserStatus &userStatus);
    void setUserStatusMessageCustom(const UserStatus &userStatus);

    AccountPtr _account;

    bool _userStatusSupported = false;
    bool _userStatusEmojisSupported = false;
    bool _userStatusBusySupported = false;

    QPointer<JsonApiJob> _clearMessageJob;
    QPointer<JsonApiJob> _setMessageJob;
    QPointer<JsonApiJob> _setOnlineStatusJob;
    QPointer<JsonApiJob> _fetchPredefinedStatusesJob;
    QPointer<JsonApiJob> _fetchUserStatusJob;

    UserStatus _userStatus;
};

}
