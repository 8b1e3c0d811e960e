#include "activityclock.h"

#include <QElapsedTimer>
#include <QTimeZone>

namespace VRN {

namespace {
    // A zone changed in the system settings shows within a minute.
    constexpr qint64 zoneLifetimeMs = 60000;
    qint64 testOffsetMs = 0;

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
    return QDateTime::currentDateTimeUtc().addMSecs(testOffsetMs);
}

void ActivityClock::setOffsetForTest(qint64 msecs)
{
    testOffsetMs = msecs;
}

}
