#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QObject>

namespace VRN {

// The checksum callback of the low-level sync layer.
class DORV_EXPORT DorvChecksumHook : public QObject
{
    Q_OBJECT
public:
    DorvChecksumHook();

    // A checksum header of the same type as `otherChecksumHeader` for the file
    // at `path` (UTF-8), computed in the calling thread; null on failure.
    static QByteArray hook(const QByteArray &path, const QByteArray &otherChecksumHeader, void *context);
};

} // namespace VRN
