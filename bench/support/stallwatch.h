#pragma once

// The longest stall of the GUI thread while work runs: the largest gap
// between ticks of a 1 ms timer, shared by the benchmark programs.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <functional>

namespace VRN::Bench {

// Lives on the thread whose event loop it watches.
class StallWatch
{
public:
    StallWatch()
    {
        _ticker.setTimerType(Qt::PreciseTimer);
        _ticker.setInterval(1);
        QObject::connect(&_ticker, &QTimer::timeout, [this] { tick(); });
    }
    Q_DISABLE_COPY_MOVE(StallWatch)

    // Starts again from nothing.
    void start()
    {
        _longest = 0;
        _lastTick = 0;
        _stoppedAt = -1;
        _clock.start();
        _ticker.start();
    }

    // Stops watching and counts the time since the last tick as a stall
    // too: work that no tick followed still counts. The longest stall in ms.
    double stop()
    {
        if (_ticker.isActive()) {
            _ticker.stop();
            tick();
            _stoppedAt = _lastTick;
        }
        return longestStallMs();
    }

    // The largest gap between ticks so far; the time since the last tick
    // counts only once stop() did.
    double longestStallMs() const { return double(_longest) / 1e6; }

    // Since start(), up to stop() once stopped.
    double elapsedMs() const { return double(_stoppedAt >= 0 ? _stoppedAt : _clock.nsecsElapsed()) / 1e6; }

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
    qint64 _stoppedAt = -1;
};

struct StallFigures
{
    bool success = false;
    double totalMs = 0;
    double longestStallMs = 0;
};

// One side of a comparison over several rounds: the time of them all and
// the longest stall of any.
struct StallRounds
{
    double totalMs = 0;
    double longestStallMs = 0;

    void add(const StallFigures &round)
    {
        totalMs += round.totalMs;
        longestStallMs = std::max(longestStallMs, round.longestStallMs);
    }
};

// Starts `work` from the event loop and watches until `work` calls the
// function it is given with its success; the tail after the last tick counts.
inline StallFigures measureGuiStall(const std::function<void(const std::function<void(bool)> &done)> &work)
{
    StallWatch watch;
    StallFigures figures;
    QEventLoop loop;
    watch.start();
    QTimer::singleShot(0, &loop, [&] {
        work([&](bool success) {
            figures.success = success;
            loop.quit();
        });
    });
    loop.exec();
    figures.longestStallMs = watch.stop();
    figures.totalMs = watch.elapsedMs();
    return figures;
}

// Runs `step` once per event-loop turn, as a running sync reports its
// items, until it returns false; the tail after the last tick counts.
inline StallFigures measureStepStall(const std::function<bool()> &step)
{
    StallWatch watch;
    QEventLoop loop;
    std::function<void()> next = [&] {
        if (!step()) {
            loop.quit();
            return;
        }
        QMetaObject::invokeMethod(&loop, next, Qt::QueuedConnection);
    };
    watch.start();
    QMetaObject::invokeMethod(&loop, next, Qt::QueuedConnection);
    loop.exec();
    StallFigures figures;
    figures.success = true;
    figures.longestStallMs = watch.stop();
    figures.totalMs = watch.elapsedMs();
    return figures;
}

// Runs `start`, then the event loop until `finished` holds (at most
// `timeoutMs`). The longest stall is that between ticks: the wait's own
// last turn after the work is not counted.
inline StallFigures measureUntil(const std::function<void()> &start, const std::function<bool()> &finished, int timeoutMs)
{
    StallWatch watch;
    watch.start();
    start();
    StallFigures figures;
    figures.success = QTest::qWaitFor(finished, timeoutMs);
    figures.totalMs = watch.elapsedMs();
    figures.longestStallMs = watch.longestStallMs();
    return figures;
}

}
