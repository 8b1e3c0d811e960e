#include "platform/filesearch.h"

#include <QDir>
#include <QFileInfo>

namespace VRN::Platform {

QStringList FileSearch::findCaseInsensitive(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty()) {
        return {};
    }
    QDir dir(info.path());
    const auto entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QStringList found;
    for (const auto &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0) {
            continue;
        }
        if (entry == name) {
            found.prepend(entry);
        } else {
            found.append(entry);
        }
    }
    return found;
}

} // namespace VRN::Platform
