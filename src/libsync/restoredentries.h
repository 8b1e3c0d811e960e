#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QStringList>

namespace VRN {

// What a run brings back from the server in place of a change the server
// refused. A folder that comes back brings what it holds, though discovery
// marks only the folder: an entry is restored when it or a folder above it
// is. Taken once from the run's items.
class QUILLMOORSYNC_EXPORT RestoredEntries
{
public:
    explicit RestoredEntries(const SyncFileItemVector &items);

    bool contains(const SyncFileItem &item) const;

private:
    QStringList _folders;
};

}
