#pragma once

#include "dorvlib.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QMap>
#include <QString>

namespace VRN::Utility {

// Measures the phases of a task: named laps in milliseconds since the start.
// Not shared between threads.
class DORV_EXPORT StopWatch
{
public:
    void start();
    // Takes the lap "_STOPWATCH_END" and stops; the elapsed milliseconds.
    quint64 stop();
    void reset();

    // Starts the watch when it is not running; the elapsed milliseconds,
    // kept under `lapName`.
    quint64 addLapTime(const QString &lapName);

    QDateTime startTime() const;
    // The start time plus the lap; invalid for a lap of 0 ms or none.
    QDateTime timeOfLap(const QString &lapName) const;
    // 0 when there is no such lap.
    quint64 durationOfLap(const QString &lapName) const;

private:
    QMap<QString, quint64> _lapTimes;
    QDateTime _startTime;
    QElapsedTimer _timer;
};

} // namespace VRN::Utility
