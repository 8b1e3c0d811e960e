#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace VRN {

// File id and size of one listed entry, keyed by its decoded path.
struct ExtraFolderInfo
{
    QByteArray fileId;
    // Bytes; -1 when the server reported none.
    qint64 size = -1;
};

}
