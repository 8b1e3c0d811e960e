#pragma once

#include "syncfileitem.h"

#include <QString>

namespace VRN {

// An entry a run takes to the trash instead of removing it, as the run saw
// it when it decided: the removal moves it only while it is that entry, and
// reports it only once it is there.
struct TrashOrder
{
    // The entry's inode when the run decided; 0 when not known.
    quint64 inode = 0;
    // The row that says so once it is in the trash, null for none; its
    // text starts the row, which then names the place in the trash.
    SyncFileItemPtr row;
    QString reason;
};

}
