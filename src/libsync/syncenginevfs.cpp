/*
 * Turns virtual file support on or off for a local tree by walking the journal's records.
 * Switching on asks the Vfs to make placeholders of the recorded paths that are not excluded.
 * Wiping drops the records of virtual items and removes their dehydrated placeholders from disk. A
 * failed conversion or record deletion is logged and the walk goes on.
 */
#include "syncengine.h"

#include "filesystembase.h"
#include "syncenginelogging.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QFile>

namespace VRN {

void SyncEngine::switchToVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Convert to virtual files inside" << localPath;
    const bool visited = journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
        const QString path = record.path();
        // For a top-level path lastIndexOf gives -1, so mid(0) keeps the whole name; "a/b.txt"
        // gives "b.txt".
        const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (FileSystem::isExcludeFile(fileName)) {
            return;
        }
        const QString localFile = localPath + path;
        const auto result = vfs.convertToPlaceholder(localFile, SyncFileItem(), localFile, Vfs::AllMetadata);
        if (!result) {
            qCWarning(lcEngine) << "Could not convert file to placeholder" << result.error();
        }
    });
    if (!visited) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }
}

void SyncEngine::wipeVirtualFiles(const QString &localPath, SyncJournalDb &journal, Vfs &vfs)
{
    qCInfo(lcEngine) << "Wiping virtual files inside" << localPath;
    const bool visited = journal.getFilesBelowPath({}, [&](const SyncJournalFileRecord &record) {
        if (record._type != DorvEnums::ItemTypeVirtualFile && record._type != DorvEnums::ItemTypeVirtualFileDownload
            && record._type != DorvEnums::ItemTypeVirtualDirectory) {
            // Ordinary files and folders keep both their record and their local copy.
            return;
        }
        qCDebug(lcEngine) << "Removing db record for" << record.path();
        if (!journal.deleteFileRecord(record.path())) {
            qCWarning(lcEngine) << "Could not update delete file record" << record._path;
        }

        const QString localFile = localPath + record.path();
        // A hydrated file holds real content and stays on disk, although its record is gone by
        // now.
        if (FileSystem::fileExists(localFile) && vfs.isDehydratedPlaceholder(localFile)) {
            qCDebug(lcEngine) << "Removing local dehydrated placeholder" << record.path();
            QFile::remove(localFile);
        }
    });
    if (!visited) {
        qCWarning(lcEngine) << "Failed to get files below path" << localPath;
    }

    // With those records deleted, the next run has to ask the server for the items again.
    journal.forceRemoteDiscoveryNextSync();
}

}
