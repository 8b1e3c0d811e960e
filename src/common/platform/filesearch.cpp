#include "platform/filesearch.h"

#include <QFile>
#include <QFileInfo>

#include <cstring>
#include <dirent.h>

namespace VRN::Platform {

QStringList FileSearch::findCaseInsensitive(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty()) {
        return {};
    }
    DIR *dir = opendir(QFile::encodeName(info.path()).constData());
    if (!dir) {
        return {};
    }
    const QByteArray encodedName = QFile::encodeName(name);
    QStringList found;
    while (const dirent *entry = readdir(dir)) {
        const auto length = std::strlen(entry->d_name);
        // Letters that differ only in case are encoded in as many bytes, but
        // for a few; only look closer at names of about the same length.
        if (length + 2 < size_t(encodedName.size()) || length > size_t(encodedName.size()) + 2) {
            continue;
        }
        if (length == size_t(encodedName.size()) && std::memcmp(entry->d_name, encodedName.constData(), length) == 0) {
            found.prepend(name);
            continue;
        }
        const QString entryName = QFile::decodeName(entry->d_name);
        if (entryName.compare(name, Qt::CaseInsensitive) == 0) {
            found.append(entryName);
        }
    }
    closedir(dir);
    return found;
}

} // namespace VRN::Platform
