/*
 * Counts the requests a model makes and records the statuses it sends, but answers none of them: a
 * test plays the server by emitting the inherited signals at the moment it wants.
 */
#pragma once

#include "userstatusconnector.h"

#include <QList>

namespace VRN::Test {

// A user-status connector whose answers the test sends itself.
class ScriptedConnector : public UserStatusConnector
{
public:
    void fetchUserStatus() override { ++fetches; }
    void fetchPredefinedStatuses() override { ++predefinedFetches; }
    // The status is recorded before the verdict, so a refused one is in the list too.
    bool setUserStatus(const UserStatus &status) override
    {
        sent.append(status);
        return acceptSet;
    }
    void clearMessage() override { ++clears; }
    UserStatus userStatus() const override { return {}; }
    bool supportsBusyStatus() const override { return busy; }

    using UserStatusConnector::error;
    using UserStatusConnector::messageCleared;
    using UserStatusConnector::predefinedStatusesFetched;
    using UserStatusConnector::userStatusFetched;
    using UserStatusConnector::userStatusSet;

    int fetches = 0;
    int predefinedFetches = 0;
    int clears = 0;
    bool acceptSet = true;
    bool busy = true;
    QList<UserStatus> sent;
};

}
