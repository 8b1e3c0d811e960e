#pragma once

#include "randomsyncworld.h"

#include <QString>
#include <QStringList>

namespace VRN::Test {
class TestServer;
}

namespace VRN::Test::RandomSync {

// How a run of the sync as a process ended.
struct KilledRun
{
    bool started = false;
    bool killed = false; // false: it ended before its request came
};

// One run of quillmoor-syncdriver with `arguments`, killed (-9) once the
// server holds its N-th request below the sync folder, as a "run kill N
// handled|dropped" step names it; the server then handles that request
// or drops it. Returns once no connection of the killed run is left.
KilledRun runKilled(TestServer &server, const Op &step, const QStringList &arguments);

}
