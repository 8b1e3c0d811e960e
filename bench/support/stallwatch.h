#pragma once

// The longest stall of the GUI thread while something runs: the largest gap
// between ticks of a 1 ms timer, shared by the benchmark programs.

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace VRN::Bench {

class StallWatch
{
public:
    StallWatch()
    {
        _ticker.setTimerType(Qt::PreciseTimer);
        _ticker.setInterval(1);
        QObject::connect(&_ticker, &QTimer::timeout, [this] { tick(); });
    }

    void start()
    {
        _longest = 0;
        _lastTick = 0;
        _clock.start();
        _ticker.start();
    }

    // Stops watching; the longest stall in milliseconds.
    double stop()
    {
        _ticker.stop();
        tick();
        return double(_longest) / 1e6;
    }

    double elapsedSeconds() const { return double(_clock.nsecsElapsed()) / 1e9; }

private:
    void tick()
    {
        const auto now = _clock.nsecsElapsed();
        _longest = std::max(_longest, now - _lastTick);
        _lastTick = now;
    }

    QTimer _ticker;
    QElapsedTimer _clock;
    qint64 _lastTick = 0;
    qint64 _longest = 0;
};

}
