/*
 * Holds a date with optional lower and upper bounds and offers each as a QDate and as milliseconds
 * since the epoch, and the date also as localised text. The millisecond and text setters convert
 * their input and hand it to the QDate setters, which store the value and emit the change signals.
 * Conversions use midnight UTC throughout, so the local time zone cannot shift a date by a day.
 */
#include "datefieldbackend.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>


namespace VRN::Quick {

namespace {
    qint64 msecsOf(const QDate &date)
    {
        return date.startOfDay(Qt::UTC).toMSecsSinceEpoch();
    }

    QDate utcDateOf(qint64 msecs)
    {
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC).date();
    }

    QString replaceFirst(QString text, const QRegularExpression &expression, const QString &replacement)
    {
        const auto match = expression.match(text);
        if (match.hasMatch()) {
            text.replace(match.capturedStart(), match.capturedLength(), replacement);
        }
        return text;
    }
}

QString DateFieldBackend::fourDigitYearFormat(const QString &shortFormat)
{
    // The lookarounds match exactly two letters: "dd.MM.yy" becomes "dd.MM.yyyy", while a format
    // that already has "yyyy" stays as it is.
    static const QRegularExpression twoDigitYear(QStringLiteral("(?<!y)y{2}(?!y)"));
    return replaceFirst(shortFormat, twoDigitYear, QStringLiteral("yyyy"));
}

QString DateFieldBackend::leadingZeroMonthFormat(const QString &format)
{
    // Matches a lone M only: "M/d/yyyy" becomes "MM/d/yyyy", while "MM" and "MMM" are left alone.
    static const QRegularExpression oneLetterMonth(QStringLiteral("(?<!M)M{1}(?!M)"));
    return replaceFirst(format, oneLetterMonth, QStringLiteral("MM"));
}

DateFieldBackend::DateFieldBackend(QObject *parent)
    : QObject(parent)
{
    _dateFormat = fourDigitYearFormat(QLocale::system().dateFormat(QLocale::ShortFormat));
    _leadingZeroDateFormat = leadingZeroMonthFormat(_dateFormat);
}

qint64 DateFieldBackend::dateMsecs() const
{
    return msecsOf(_date);
}

QString DateFieldBackend::dateString() const
{
    return _date.isValid() ? QLocale::system().toString(_date, _dateFormat) : QString();
}

qint64 DateFieldBackend::minimumDateMsecs() const
{
    return msecsOf(_minimumDate);
}

qint64 DateFieldBackend::maximumDateMsecs() const
{
    return msecsOf(_maximumDate);
}

bool DateFieldBackend::validDate() const
{
    bool valid = _date.isValid();
    // A bound counts only if it is later than 1 January 1970, so setting 0 milliseconds means no
    // limit. Both bounds are inclusive.
    if (_minimumDate.isValid() && minimumDateMsecs() > 0) {
        valid = valid && _date >= _minimumDate;
    }
    if (_maximumDate.isValid() && maximumDateMsecs() > 0) {
        valid = valid && _date <= _maximumDate;
    }
    return valid;
}

void DateFieldBackend::setDate(const QDate &date)
{
    if (date == _date) {
        return;
    }
    // Stored before the signals, so that their receivers already read the new value.
    _date = date;
    emit dateChanged();
    emit dateMsecsChanged();
    emit dateStringChanged();
    emit validDateChanged();
}

void DateFieldBackend::setDateMsecs(qint64 dateMsecs)
{
    if (dateMsecs == this->dateMsecs()) {
        return;
    }
    // The time of day is lost: 90000000 becomes 2 January 1970 and reads back as 86400000.
    setDate(utcDateOf(dateMsecs));
}

void DateFieldBackend::setDateString(const QString &dateString)
{
    const auto locale = QLocale::system();
    auto date = locale.toDate(dateString, _dateFormat);
    // Text that fits neither format stores an invalid date, which makes validDate() false and
    // dateString() empty.
    if (!date.isValid()) {
        date = locale.toDate(dateString, _leadingZeroDateFormat);
    }
    setDate(date);
}

void DateFieldBackend::setMinimumDate(const QDate &minimumDate)
{
    if (minimumDate == _minimumDate) {
        return;
    }
    _minimumDate = minimumDate;
    emit minimumDateChanged();
    emit minimumDateMsecsChanged();
    emit validDateChanged();
}

void DateFieldBackend::setMinimumDateMsecs(qint64 minimumDateMsecs)
{
    if (minimumDateMsecs == this->minimumDateMsecs()) {
        return;
    }
    setMinimumDate(utcDateOf(minimumDateMsecs));
}

void DateFieldBackend::setMaximumDate(const QDate &maximumDate)
{
    if (maximumDate == _maximumDate) {
        return;
    }
    _maximumDate = maximumDate;
    emit maximumDateChanged();
    emit maximumDateMsecsChanged();
    emit validDateChanged();
}

void DateFieldBackend::setMaximumDateMsecs(qint64 maximumDateMsecs)
{
    if (maximumDateMsecs == this->maximumDateMsecs()) {
        return;
    }
    setMaximumDate(utcDateOf(maximumDateMsecs));
}

}
