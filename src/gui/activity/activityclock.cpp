/*
 * Tells the ages of activity rows from one stored present, which a repeating timer moves on.
 * Date-times become milliseconds by way of a cached system time zone, and age() hands both
 * instants to Utility for the wording. advance() stores the real time, restarts the timer and
 * signals listeners, whose shown ages may then be out of date.
 */
#include "activityclock.h"

#include "utility.h"

#include <QElapsedTimer>
#include <QTimeZone>

namespace VRN {

namespace {
    // A zone changed in the system settings shows within a minute.
    constexpr qint64 zoneLifetimeMs = 60000;
    // "2 minutes ago" must not stay so while the rows are shown.
    constexpr int tickIntervalMs = 60000;
    qint64 testOffsetMs = 0;

    // The first call finds the timer not yet started and so loads the zone. The returned reference
    // is to the cache itself, which a later call may overwrite.
    const QTimeZone &systemZone()
    {
        static QTimeZone zone;
        static QElapsedTimer age;
        if (!age.isValid() || age.elapsed() > zoneLifetimeMs) {
            zone = QTimeZone::systemTimeZone();
            age.start();
        }
        return zone;
    }
}

ActivityClock::ActivityClock()
    : _present(realNow())
{
    _ticks.setInterval(tickIntervalMs);
    connect(&_ticks, &QTimer::timeout, this, &ActivityClock::advance);
    _ticks.start();
}

ActivityClock *ActivityClock::instance()
{
    static auto *clock = new ActivityClock;
    return clock;
}

qint64 ActivityClock::realNow()
{
    return QDateTime::currentMSecsSinceEpoch() + testOffsetMs;
}

qint64 ActivityClock::msecsSinceEpoch(const QDateTime &dateTime)
{
    if (!dateTime.isValid()) {
        return noTime;
    }
    if (dateTime.timeSpec() != Qt::LocalTime) {
        return dateTime.toMSecsSinceEpoch();
    }
    return QDateTime(dateTime.date(), dateTime.time(), systemZone()).toMSecsSinceEpoch();
}

QDateTime ActivityClock::localTime(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, systemZone());
}

QDateTime ActivityClock::now()
{
    return QDateTime::fromMSecsSinceEpoch(instance()->_present, Qt::UTC);
}

QString ActivityClock::age(qint64 msecsSinceEpoch)
{
    if (msecsSinceEpoch == noTime) {
        return Utility::timeAgoInWords(QDateTime(), now());
    }
    // With the present at 12:00:00 and the real time at 12:00:40, a row of 12:00:30 is measured
    // from itself and gets age zero, while one of 12:05:00 stays ahead of the present.
    auto from = instance()->_present;
    if (msecsSinceEpoch > from && msecsSinceEpoch <= realNow()) {
        from = msecsSinceEpoch;
    }
    return Utility::timeAgoInWords(localTime(msecsSinceEpoch), QDateTime::fromMSecsSinceEpoch(from, Qt::UTC));
}

void ActivityClock::advance()
{
    auto clock = instance();
    clock->_present = realNow();
    // Restarting gives a full interval after a move made between two ticks.
    clock->_ticks.start();
    emit clock->presentMoved();
}

void ActivityClock::setOffsetForTest(qint64 msecs)
{
    testOffsetMs = msecs;
}

void ActivityClock::setTickIntervalForTest(int msec)
{
    instance()->_ticks.setInterval(msec);
    instance()->_ticks.start();
}

}
