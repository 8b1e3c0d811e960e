/*
 * Finds the sync folder that holds a placeholder, asks it to fetch the real file and, once the
 * folder reports a finished sync, opens that file locally. The call returns before the download.
 */
#include "placeholderopener.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "integration/runnablefile.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <memory>

namespace VRN::PlaceholderOpener {

Q_LOGGING_CATEGORY(lcPlaceholderOpener, "brightmere.gui.placeholderopener", QtInfoMsg)

bool open(const QString &placeholderPath)
{
    const auto folder = FolderMan::instance()->folderForPath(placeholderPath);
    if (!folder) {
        qCWarning(lcPlaceholderOpener) << "No sync folder holds" << placeholderPath;
        return false;
    }
    const auto suffix = folder->vfs().fileSuffix();
    if (suffix.isEmpty() || !placeholderPath.endsWith(suffix)) {
        qCWarning(lcPlaceholderOpener) << "Not a placeholder of its folder:" << placeholderPath;
        return false;
    }
    const auto cleaned = QDir::cleanPath(placeholderPath);
    // Folder takes a path relative to its root; the + 1 also drops the slash, so "/a/Sync/docs/x"
    // under "/a/Sync" becomes "docs/x".
    folder->implicitlyHydrateFile(cleaned.mid(folder->cleanPath().length() + 1));
    const auto filePath = cleaned.left(cleaned.size() - suffix.size());
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(folder, &Folder::syncFinished, folder, [connection, filePath] {
        // One shot: without this, each later sync would open the file again.
        QObject::disconnect(*connection);
        if (QFile::exists(filePath)) {
            RunnableFile::openLocal(filePath);
        }
    });
    return true;
}

}
