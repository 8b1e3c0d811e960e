#pragma once

#include <QDateTime>

#include <limits>

namespace VRN {

// Date conversions of activity rows without the C library's local-time
// calls, which read the zone file again for every row: the system's zone
// is taken once a minute and converts in memory. The results are Qt's own
// local-time conversions. GUI thread only.
class ActivityClock
{
public:
    // The instant of a date-time; the smallest value for an invalid one, so
    // that rows without a date sort last.
    static qint64 msecsSinceEpoch(const QDateTime &dateTime);
    // An instant as the local date and time.
    static QDateTime localTime(qint64 msecsSinceEpoch);
    // The present that the rows' ages ("2min") are told from.
    static QDateTime now();
    // Lets time pass for the ages without waiting for it.
    static void setOffsetForTest(qint64 msecs);

    static constexpr qint64 noTime = std::numeric_limits<qint64>::min();
};

}
