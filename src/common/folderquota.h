#pragma once

#include <QtGlobal>

namespace VRN {

// Quota of a folder as the server reports it; -1 when it gave no value.
struct FolderQuota
{
    qint64 bytesUsed = -1;
    qint64 bytesAvailable = -1;
};

}
