/*
 * Answers from the system clock in local time, read afresh on each call.
 */
#include "datetimeprovider.h"

namespace VRN {

DateTimeProvider::~DateTimeProvider() = default;

QDateTime DateTimeProvider::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDate DateTimeProvider::currentDate() const
{
    return QDate::currentDate();
}

}
