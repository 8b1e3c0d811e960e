#pragma once

#include "dorvlib.h"

#include <QCollator>
#include <QList>
#include <QString>

#include <utility>
#include <vector>

namespace VRN {

// Sorts file names as Utility::sortFilenames() does (locale-aware, numeric,
// case-insensitive), in two parts: add() makes one name's sort key, the
// costly part, so that a long list can be keyed a slice at a time; take()
// orders them.
class DORV_EXPORT FileNameSorter
{
public:
    FileNameSorter();

    void add(const QString &name);
    qsizetype size() const { return qsizetype(_keyed.size()); }
    // The names added so far, sorted; the sorter is empty again.
    QList<QString> take();

private:
    QCollator _collator;
    std::vector<std::pair<QCollatorSortKey, QString>> _keyed;
};

}
