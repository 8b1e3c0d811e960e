#pragma once

#include <QJsonObject>
#include <QString>

namespace VRN {

// A string field of a server reply, or the fallback when it is missing or not a string.
inline QString jsonStringOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const auto value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

} // namespace VRN
