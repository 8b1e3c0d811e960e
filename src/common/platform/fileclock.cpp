#include "platform/fileclock.h"

#include <ctime>

namespace VRN::Platform {

namespace {
    qint64 readMs(clockid_t clock)
    {
        timespec now {};
        clock_gettime(clock, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
}

qint64 fileClockMarkMs()
{
    // Entries get the coarse clock, which lags the precise one by up to a
    // tick: an entry made just after a precise reading can be stamped
    // before it. The next coarse tick past the precise ms is after every
    // entry made so far, and no later entry is stamped before it.
    const qint64 before = readMs(CLOCK_REALTIME);
    for (int i = 0; i < 200; ++i) {
        const qint64 coarse = readMs(CLOCK_REALTIME_COARSE);
        if (coarse > before) {
            return coarse;
        }
        const timespec pause { 0, 250000 };
        nanosleep(&pause, nullptr);
    }
    return readMs(CLOCK_REALTIME) + 1;
}

} // namespace VRN::Platform
