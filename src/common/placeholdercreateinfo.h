#pragma once

#include "dorvlib.h"
#include "remoteinfo.h"

#include <QString>

#include <string>

namespace VRN {

// A server entry that is to become a placeholder.
struct DORV_EXPORT PlaceholderCreateInfo
{
    // The part after the last "/".
    QString name;
    std::wstring wideName;
    // The listed folder's relative path, "/" and the name; the name alone in
    // the root.
    QString relativePath;
    RemoteInfo remoteInfo;
    // 0 when made; the consumer sets 1 when created, 2 when that failed.
    qint32 creationState = 0;
};

}
