#pragma once

#include "quillmoorsynclib.h"

#include "platform/registry.h"

#include <QString>
#include <QVariant>

namespace VRN {

// Reads one registry key the way settings in the native format read it: a
// name with "/" is a path of sub-keys whose last part names the value.
// Strings come back as QString, double words as int, quad words as qint64,
// binary data as QByteArray and multi-strings as QStringList.
class QUILLMOORSYNC_EXPORT RegistrySettings
{
public:
    RegistrySettings(Platform::Registry::Hive hive, const QString &key);

    // Enters a sub-key; later names are read below it.
    void beginGroup(const QString &group);

    bool contains(const QString &name) const;
    QVariant value(const QString &name, const QVariant &defaultValue = {}) const;

private:
    Platform::Registry::Hive _hive;
    QString _key;
};

} // namespace VRN
