/*
 * Keeps a start time and named laps for one running timer; a lap taken on an idle watch starts it,
 * and after stop() the laps and the start time stay readable until reset().
 */
#include "stopwatch.h"

namespace VRN::Utility {

namespace {
    const QString stopWatchEndName = QStringLiteral("_STOPWATCH_END");
}

void StopWatch::start()
{
    _startTime = QDateTime::currentDateTimeUtc();
    _timer.start();
}

quint64 StopWatch::stop()
{
    addLapTime(stopWatchEndName);
    const quint64 duration = _timer.elapsed();
    _timer.invalidate();
    return duration;
}

void StopWatch::reset()
{
    _timer.invalidate();
    _startTime = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    _lapTimes.clear();
}

quint64 StopWatch::addLapTime(const QString &lapName)
{
    if (!_timer.isValid()) {
        start();
    }
    const quint64 duration = _timer.elapsed();
    // A name used twice keeps its latest value. start() does not drop earlier laps; reset() does.
    _lapTimes[lapName] = duration;
    return duration;
}

QDateTime StopWatch::startTime() const
{
    return _startTime;
}

QDateTime StopWatch::timeOfLap(const QString &lapName) const
{
    const quint64 duration = durationOfLap(lapName);
    if (duration == 0) {
        return {};
    }
    return _startTime.addMSecs(qint64(duration));
}

quint64 StopWatch::durationOfLap(const QString &lapName) const
{
    return _lapTimes.value(lapName, 0);
}

} // namespace VRN::Utility
