#pragma once

// The longest stall of the event loop while work runs: the largest gap
// between ticks of a 1 ms timer.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace VRN::Bench {

// Lives on the thread whose event loop it watches; starts at construction.
class StallClock
{
public:
    StallClock()
    {
        _ticker.setTimerType(Qt::PreciseTimer);
        _ticker.setInterval(1);
        QObject::connect(&_ticker, &QTimer::timeout, [this] {
            noteStall();
            _lastTick = _clock.nsecsElapsed();
        });
        _clock.start();
        _ticker.start();
    }
    Q_DISABLE_COPY_MOVE(StallClock)

    // Counts the time since the last tick as a stall so far: for work that
    // ends where no tick follows.
    void noteStall() { _longest = std::max(_longest, _clock.nsecsElapsed() - _lastTick); }

    double longestStallMs() const { return double(_longest) / 1e6; }
    double elapsedMs() const { return double(_clock.nsecsElapsed()) / 1e6; }

private:
    QElapsedTimer _clock;
    QTimer _ticker;
    qint64 _lastTick = 0;
    qint64 _longest = 0;
};

}
