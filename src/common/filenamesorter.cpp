#include "filenamesorter.h"

#include <QLocale>

#include <algorithm>

namespace VRN {

namespace {
    QLocale sortLocale()
    {
        // The C locale's collator compares code points and ignores numeric mode.
        QLocale locale;
        return locale.language() == QLocale::C ? QLocale(QLocale::English) : locale;
    }
}

FileNameSorter::FileNameSorter()
    : _collator(sortLocale())
{
    _collator.setNumericMode(true);
    _collator.setCaseSensitivity(Qt::CaseInsensitive);
}

void FileNameSorter::add(const QString &name)
{
    // One sort key per name instead of two collations per comparison: a
    // folder of ten thousand names sorts several times faster.
    _keyed.emplace_back(_collator.sortKey(name), name);
}

QList<QString> FileNameSorter::take()
{
    std::sort(_keyed.begin(), _keyed.end(), [](const auto &lhs, const auto &rhs) { return lhs.first.compare(rhs.first) < 0; });
    QList<QString> result;
    result.reserve(qsizetype(_keyed.size()));
    for (auto &entry : _keyed) {
        result.append(std::move(entry.second));
    }
    _keyed.clear();
    return result;
}

}
