/*
 * Gathers the folders that a run downloads as restorations, then tells of an item whether it is a
 * new download that is itself marked as a restoration or lies below one of those folders.
 */
#include "restoredentries.h"

#include <algorithm>

namespace VRN {

namespace {

    bool isMadeHere(const SyncFileItem &item)
    {
        return item._instruction == DorvEnums::DORV_INSTRUCTION_NEW && item._direction == SyncFileItem::Down;
    }

}

RestoredEntries::RestoredEntries(const SyncFileItemVector &items)
{
    for (const auto &item : items) {
        if (isMadeHere(*item) && item->_isRestoration && item->isDirectory()) {
            // With the slash, "a" covers "a/x" but not "ab/x".
            _folders.append(item->_file + QLatin1Char('/'));
        }
    }
}

bool RestoredEntries::contains(const SyncFileItem &item) const
{
    if (!isMadeHere(item)) {
        return false;
    }
    return item._isRestoration
        || std::any_of(_folders.cbegin(), _folders.cend(), [&item](const QString &folder) { return item._file.startsWith(folder); });
}

}
