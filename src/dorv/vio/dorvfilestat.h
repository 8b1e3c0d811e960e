#pragma once

#include "dorvenums.h"

#include <QByteArray>
#include <QtGlobal>

// One local directory entry as the local directory reader describes it.
// A default record has zero numbers and the type ItemTypeSkip.
struct dorv_file_stat_s
{
    qint64 modtime = 0; // last write, whole seconds since 1970-01-01 UTC, rounded down
    qint64 size = 0; // bytes
    quint64 inode = 0; // the entry's identity on its file system
    qint64 birthMs = 0; // made, ms since 1970-01-01 UTC; 0 where the file system does not say
    DorvEnums::ItemType type : 5 = DorvEnums::ItemTypeSkip;
    quint8 hidden : 2 = 0; // 1 when the entry is hidden
    // 1 when the virtual-file implementation found the entry is none of its placeholders
    quint8 not_placeholder : 2 = 0;
    QByteArray path; // the entry's own name (no directory part), UTF-8
};
