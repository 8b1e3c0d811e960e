#pragma once

#include <QDate>
#include <QObject>
#include <QString>

namespace VRN::Quick {

// The logic of a date input field: one date with an optional minimum and
// maximum, each also as milliseconds of the start of its day in UTC; text
// in the locale's short date format with a four-digit year. GUI thread.
class DateFieldBackend : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QDate date READ date WRITE setDate NOTIFY dateChanged)
    Q_PROPERTY(qint64 dateMsecs READ dateMsecs WRITE setDateMsecs NOTIFY dateMsecsChanged)
    Q_PROPERTY(QString dateString READ dateString WRITE setDateString NOTIFY dateStringChanged)
    Q_PROPERTY(QDate minimumDate READ minimumDate WRITE setMinimumDate NOTIFY minimumDateChanged)
    Q_PROPERTY(qint64 minimumDateMsecs READ minimumDateMsecs WRITE setMinimumDateMsecs NOTIFY minimumDateMsecsChanged)
    Q_PROPERTY(QDate maximumDate READ maximumDate WRITE setMaximumDate NOTIFY maximumDateChanged)
    Q_PROPERTY(qint64 maximumDateMsecs READ maximumDateMsecs WRITE setMaximumDateMsecs NOTIFY maximumDateMsecsChanged)
    Q_PROPERTY(bool validDate READ validDate NOTIFY validDateChanged)

public:
    explicit DateFieldBackend(QObject *parent = nullptr);

    QDate date() const { return _date; }
    qint64 dateMsecs() const;
    QString dateString() const;
    QDate minimumDate() const { return _minimumDate; }
    qint64 minimumDateMsecs() const;
    QDate maximumDate() const { return _maximumDate; }
    qint64 maximumDateMsecs() const;
    bool validDate() const;

    QString dateFormat() const { return _dateFormat; }
    QString leadingZeroDateFormat() const { return _leadingZeroDateFormat; }
    // The two formats derived from a locale's short date format.
    static QString fourDigitYearFormat(const QString &shortFormat);
    static QString leadingZeroMonthFormat(const QString &format);

signals:
    void dateChanged();
    void dateMsecsChanged();
    void dateStringChanged();
    void minimumDateChanged();
    void minimumDateMsecsChanged();
    void maximumDateChanged();
    void maximumDateMsecsChanged();
    void validDateChanged();

public slots:
    void setDate(const QDate &date);
    void setDateMsecs(qint64 dateMsecs);
    void setDateString(const QString &dateString);
    void setMinimumDate(const QDate &minimumDate);
    void setMinimumDateMsecs(qint64 minimumDateMsecs);
    void setMaximumDate(const QDate &maximumDate);
    void setMaximumDateMsecs(qint64 maximumDateMsecs);

private:
    QDate _date = QDate::currentDate();
    QDate _minimumDate;
    QDate _maximumDate;
    QString _dateFormat;
    QString _leadingZeroDateFormat;
};

}
