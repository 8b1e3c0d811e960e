#pragma once

#include <QCollator>
#include <QString>

#include <optional>

namespace VRN {

// A tree item's name made ready for sorting, once: a sorting tree compares
// its items' names at every step of every sort, and collating two names
// costs many times more than comparing two keys. Orders names as
// QTreeWidgetItem's own comparison does, QString::localeAwareCompare in the
// default locale.
class FolderNameSortKey
{
public:
    FolderNameSortKey() = default;
    // `collator` is a default QCollator, made once for many names.
    FolderNameSortKey(const QString &name, const QCollator &collator);

    bool isNull() const { return _name.isNull(); }
    // Negative, zero or positive as this name sorts before, with or after
    // `other`'s; both made with the same collator.
    int compare(const FolderNameSortKey &other) const;

private:
    QString _name;
    // None in the C locale, whose comparison is the plain one of the names
    // (its collator's keys would order some characters differently).
    std::optional<QCollatorSortKey> _key;
};

}
