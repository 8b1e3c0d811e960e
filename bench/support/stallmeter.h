#pragma once

// The longest gap between ticks of a 1 ms timer: how long the GUI thread
// was kept from its event loop.

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <algorithm>

struct StallMeter
{
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longest = 0;
    StallMeter()
    {
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const auto now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        clock.start();
        timer.start();
    }
};

// The number after "--rounds" on the command line, else `fallback`.
inline int roundsArgument(const QStringList &arguments, int fallback)
{
    const auto index = arguments.indexOf(QStringLiteral("--rounds"));
    return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
}
