#pragma once

// How long the GUI thread stalls while work runs in its event loop, shared
// by the benchmark programs that measure it.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace VRN::Bench {

struct StallFigures
{
    bool success = false;
    qint64 totalMs = 0;
    // The largest gap between ticks of a 1 ms timer.
    double longestStallMs = 0;
};

// Starts `work` from the event loop while a 1 ms timer ticks; `work` calls
// the function it is given when it has finished, with its success.
inline StallFigures measureGuiStall(const std::function<void(const std::function<void(bool)> &done)> &work)
{
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const auto now = clock.nsecsElapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    StallFigures figures;
    QEventLoop loop;
    clock.start();
    ticker.start();
    QTimer::singleShot(0, &loop, [&] {
        work([&](bool success) {
            figures.success = success;
            loop.quit();
        });
    });
    loop.exec();
    ticker.stop();
    longest = std::max(longest, clock.nsecsElapsed() - lastTick);
    figures.totalMs = clock.elapsed();
    figures.longestStallMs = double(longest) / 1e6;
    return figures;
}

}
