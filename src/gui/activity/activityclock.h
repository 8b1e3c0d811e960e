#pragma once

#include <QDateTime>
#include <QObject>
#include <QTimer>

#include <limits>

namespace VRN {

// The one clock of the activity rows' ages ("2min"), and their date
// conversions without the C library's local-time calls, which read the zone
// file again for every row: the system's zone is taken once a minute and
// converts in memory. The ages are told from one present, which moves on
// once a minute and whenever a tray menu opens; every place that shows an
// age (the tray menu, the activities window) tells it from that present,
// so the same row shows the same age everywhere. GUI thread only.
class ActivityClock : public QObject
{
    Q_OBJECT
public:
    // The instant of a date-time; the smallest value for an invalid one, so
    // that rows without a date sort last.
    static qint64 msecsSinceEpoch(const QDateTime &dateTime);
    // An instant as the local date and time.
    static QDateTime localTime(qint64 msecsSinceEpoch);
    // The present that the rows' ages are told from.
    static QDateTime now();
    // The age of an instant as of the present. A row that came after the
    // present last moved is "now" until it moves again; one dated after
    // the real present is "in the future".
    static QString age(qint64 msecsSinceEpoch);
    // Moves the present to the real one; every age may change.
    static void advance();
    // Tells when the present moved.
    static ActivityClock *instance();

    // Lets time pass for the ages without waiting for it; the present
    // moves on as it would, with the next tick or menu.
    static void setOffsetForTest(qint64 msecs);
    static void setTickIntervalForTest(int msec);

    static constexpr qint64 noTime = std::numeric_limits<qint64>::min();

signals:
    void presentMoved();

private:
    ActivityClock();
    static qint64 realNow();

    QTimer _ticks;
    qint64 _present = 0;
};

}
