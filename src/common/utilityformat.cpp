/*
 * Turns sizes, numbers, digests, durations and points in time into short display texts, and
 * converts between Unix seconds, QDateTime and Windows file times. The two duration texts share
 * one table of periods, in which periodIndex() finds the unit. timeAgoInWords() looks at calendar
 * dates first and at elapsed seconds only when no midnight has passed. The functions keep no state
 * between calls.
 */
#include "utility.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTimeZone>

#include <cmath>

namespace VRN::Utility {

namespace {
    // One unit of time. `name` is the untranslated source text, looked up at each use, so a table
    // built at compile time can still follow the current language.
    struct Period
    {
        const char *name;
        quint64 msec;

        QString description(quint64 value) const { return QCoreApplication::translate("Utility", name, nullptr, int(value)); }
    };

    // Longest first; the empty row ends the table.
    constexpr Period periods[] = {
        { QT_TRANSLATE_NOOP("Utility", "%n year(s)"), 365 * 24 * 3600 * 1000LL },
        { QT_TRANSLATE_NOOP("Utility", "%n month(s)"), 30 * 24 * 3600 * 1000LL },
        { QT_TRANSLATE_NOOP("Utility", "%n day(s)"), 24 * 3600 * 1000LL },
        { QT_TRANSLATE_NOOP("Utility", "%n hour(s)"), 3600 * 1000LL },
        { QT_TRANSLATE_NOOP("Utility", "%n minute(s)"), 60 * 1000LL },
        { QT_TRANSLATE_NOOP("Utility", "%n second(s)"), 1000LL },
        { nullptr, 0 },
    };

    // The first row whose length the duration reaches; seconds below a second.
    int periodIndex(quint64 msecs)
    {
        // Looking at the name one row ahead stops the walk at the seconds, so the empty row, whose
        // length 0 would become a divisor, is never returned. 90,000 ms stops at minutes, 400 ms
        // at seconds.
        int p = 0;
        while (periods[p + 1].name && msecs < periods[p].msec) {
            ++p;
        }
        return p;
    }

    // `other` as the same instant in the zone `dt` is given in.
    QDateTime inZoneOf(const QDateTime &dt, const QDateTime &other)
    {
        switch (dt.timeSpec()) {
        case Qt::UTC:
            return other.toUTC();
        case Qt::OffsetFromUTC:
            return other.toOffsetFromUtc(dt.offsetFromUtc());
        case Qt::TimeZone:
            return other.toTimeZone(dt.timeZone());
        case Qt::LocalTime:
            break;
        }
        return other.toLocalTime();
    }
}

QString octetsToString(qint64 octets)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = 1024 * kb;
    constexpr qint64 gb = 1024 * mb;
    constexpr qint64 tb = 1024 * gb;

    QString text = QCoreApplication::translate("Utility", "%L1 B");
    double value = double(octets);
    // Stays true for bytes and KB, which show whole numbers: 1,536 octets are 1.5 KB and come out
    // as "2 KB".
    bool round = true;
    if (octets >= tb) {
        text = QCoreApplication::translate("Utility", "%L1 TB");
        value /= double(tb);
        round = false;
    } else if (octets >= gb) {
        text = QCoreApplication::translate("Utility", "%L1 GB");
        value /= double(gb);
        round = false;
    } else if (octets >= mb) {
        text = QCoreApplication::translate("Utility", "%L1 MB");
        value /= double(mb);
        round = false;
    } else if (octets >= kb) {
        text = QCoreApplication::translate("Utility", "%L1 KB");
        value /= double(kb);
    }

    // Two significant digits suit small values such as "1.5 MB". With 'g', 123 would turn into
    // "1.2e+02", so larger values are rounded to whole numbers and 12.3 gives "12".
    if (value > 9.95 || round) {
        return text.arg(qRound64(value));
    }
    return text.arg(value, 0, 'g', 2);
}

QString compactFormatDouble(double value, int prec, const QString &unit)
{
    const QLocale locale = QLocale::system();
    const QString decimalPoint = locale.decimalPoint();
    QString text = locale.toString(value, 'f', prec);
    // Without a decimal point the zeros belong to the number: 100 with `prec` 0 must not shrink to
    // "1". With one, "2.50" becomes "2.5", and "3.00" loses its zeros and then the point.
    if (text.contains(decimalPoint)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(decimalPoint)) {
            text.chop(decimalPoint.size());
        }
    }
    if (!unit.isEmpty()) {
        text += QLatin1Char(' ') + unit;
    }
    return text;
}

QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated)
{
    const QChar separator = colonSeparated ? QLatin1Char(':') : QLatin1Char(' ');
    QString text;
    // Takes the digits in pairs. A lone last digit is left out, so "a1b2c" gives "a1:b2".
    for (qsizetype i = 0; i + 1 < fmhash.size(); i += 2) {
        if (!text.isEmpty()) {
            text += separator;
        }
        text += QString::fromLatin1(fmhash.mid(i, 2));
    }
    return text;
}

QString durationToDescriptiveString1(quint64 msecs)
{
    const Period &period = periods[periodIndex(msecs)];
    // Adding 0.5 before floor() rounds halves up: 90,000 ms are 1.5 minutes and give 2, while 400
    // ms give 0 seconds.
    const auto amount = quint64(std::floor(double(msecs) / double(period.msec) + 0.5));
    return period.description(amount);
}

QString durationToDescriptiveString2(quint64 msecs)
{
    // The first unit is cut off, not rounded, and the remainder is rounded in the next smaller
    // unit: 90,000 ms give 1 minute and 30 seconds.
    const int p = periodIndex(msecs);
    const QString first = periods[p].description(msecs / periods[p].msec);
    // Seconds have no smaller unit: the next row is the empty one, and its length 0 must not reach
    // the division below.
    if (!periods[p + 1].name) {
        return first;
    }
    const quint64 secondAmount = quint64(std::floor(double(msecs % periods[p].msec) / double(periods[p + 1].msec) + 0.5));
    // One day and 20 minutes leave a third of an hour, which rounds to 0, so only the day is
    // shown.
    if (secondAmount == 0) {
        return first;
    }
    return QCoreApplication::translate("Utility", "%1 %2").arg(first, periods[p + 1].description(secondAmount));
}

QString timeAgoInWords(const QDateTime &dt, const QDateTime &from)
{
    const QDateTime now = from.isValid() ? from : QDateTime::currentDateTimeUtc();

    // The midnights passed where the date is shown: each side's own date
    // would count one whenever the two zones' dates differ.
    const qint64 days = dt.daysTo(inZoneOf(dt, now));
    // From 23:50 to 00:10 counts as one day here. A `dt` in the future gives 0 or less and goes on
    // to the seconds.
    if (days > 0) {
        return QCoreApplication::translate("QObject", "%nd", "delay in days after an activity", int(days));
    }

    const qint64 secs = dt.secsTo(now);
    if (secs < 0) {
        return QCoreApplication::translate("QObject", "in the future");
    }
    // Hours are cut off and minutes rounded: 7,100 s give "1h" and 90 s give "2min".
    const qint64 hours = secs / 3600;
    const qint64 minutes = qRound64(double(secs) / 60.0);
    if (hours > 0) {
        return QCoreApplication::translate("QObject", "%nh", "delay in hours after an activity", int(hours));
    }
    if (minutes != 0) {
        return QCoreApplication::translate("QObject", "%nmin", "delay in minutes after an activity", int(minutes));
    }
    // Only 0 to 29 s get this far, since 30 s already round to a minute. 5 s and more show "1min",
    // less shows "now".
    if (secs >= 5) {
        return QCoreApplication::translate("QObject", "1min", "one minute after activity date and time");
    }
    return QCoreApplication::translate("QObject", "now");
}

QDateTime qDateTimeFromTime_t(qint64 t)
{
    return QDateTime::fromMSecsSinceEpoch(t * 1000);
}

qint64 qDateTimeToTime_t(const QDateTime &t)
{
    // The division drops the milliseconds towards zero: 1,999 ms give 1 and -1,500 ms give -1.
    return t.toMSecsSinceEpoch() / 1000;
}

void UnixTimeToLargeIntegerFiletime(qint64 t, LARGE_INTEGER *hundredNSecs)
{
    // Seconds become 100 ns units, and the constant moves the starting point from 1970 back to
    // 1601. Writing QuadPart fills both halves of the union.
    hundredNSecs->QuadPart = t * 10000000LL + 116444736000000000LL;
}

} // namespace VRN::Utility
