#pragma once

#include "randomsyncworld.h"

#include <QList>
#include <QString>

#include <functional>

namespace VRN::Test {
class TestServer;
}

namespace VRN::Test::RandomSync {

// A request of a run held on the test server (delay_ms until_removed)
// while the round does something else, named by a "run hold" step.
class RequestHold
{
public:
    RequestHold(TestServer &server, const Op &step);
    ~RequestHold();
    Q_DISABLE_COPY_MOVE(RequestHold)

    bool install(QString *error);
    // Waits, events flowing, until the held request has come or `ended`
    // says the run is over; true when it is held.
    bool waitUntilHeld(const std::function<bool()> &ended, int timeoutMs = 60000);
    // The held request goes on.
    bool release();

private:
    TestServer &_server;
    Op _step;
    QList<int> _rules;
};

}
