/*
 * Computes a name's collation key once, then compares keys if both sides have one and the plain
 * names otherwise.
 */
#include "foldernamesortkey.h"

namespace VRN {

FolderNameSortKey::FolderNameSortKey(const QString &name, const QCollator &collator)
    : _name(name)
{
    if (collator.locale().language() != QLocale::C) {
        _key = collator.sortKey(name);
    }
}

int FolderNameSortKey::compare(const FolderNameSortKey &other) const
{
    if (_key && other._key) {
        return _key->compare(*other._key);
    }
    return _name.compare(other._name);
}

}
