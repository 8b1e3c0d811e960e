#pragma once

#include <QJsonObject>
#include <QString>

namespace VRN {

// The string under `key`, or `fallback` when the server left it out or sent
// another type.
inline QString jsonStringOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const auto value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

} // namespace VRN
