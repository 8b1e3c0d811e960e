// What a run does with moves the server refused, and the server content it
// keeps for them.

#include "syncengine.h"

#include "discoveryphase.h"
#include "filepermissionsrestore.h"
#include "filesystem.h"
#include "servercontentguard.h"
#include "syncenginelogging.h"

#include <QDir>
#include <QFileInfo>

namespace VRN {

namespace {

    bool existsOnDisk(const QString &path)
    {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    }

    // Downloads into the old places of refused moves: each item is back
    // there, or something else took its place.
    void dropDownloadsInto(SyncFileItemVector &items, const QSet<QString> &places)
    {
        if (places.isEmpty()) {
            return;
        }
        for (const auto &item : std::as_const(items)) {
            if (item->_direction != SyncFileItem::Down) {
                continue;
            }
            for (QString path = item->_file; !path.isEmpty(); path.truncate(qMax(0, path.lastIndexOf(QLatin1Char('/'))))) {
                if (places.contains(path)) {
                    item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
                    break;
                }
            }
        }
    }

}

void SyncEngine::handleRemnantReadOnlyFolders()
{
    QStringList names;
    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        names.append(item->_file);
    }
    qCInfo(lcEngine) << "will move back items the server refused:" << names.join(QStringLiteral(", "));

    QSet<QString> oldPlaces;
    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        // Shown, and looked at again next run; never blacklisted.
        item->_status = SyncFileItem::SoftError;
        const QString originalPath = _discoveryPhase ? _discoveryPhase->_refusedMoves.value(item->_file) : QString();
        if (originalPath.isEmpty()) {
            qCInfo(lcEngine) << "Leaving" << item->_file << "where it is: its old place is not known";
            continue;
        }
        const QString oldPlace = _discoveryPhase->adjustRenamedPath(originalPath, SyncFileItem::Up);
        if (moveBackRefusedItem(item->_file, oldPlace)) {
            item->_errorString = tr("Moved back to \"%1\": %2").arg(oldPlace, item->_errorString);
        }
        oldPlaces.insert(originalPath);
        // Under the name a folder renamed here gives it, too.
        oldPlaces.insert(oldPlace);
    }
    dropDownloadsInto(_runItems, oldPlaces);
}

bool SyncEngine::moveBackRefusedItem(const QString &from, const QString &to)
{
    const QString source = _localPath + from;
    const QString target = _localPath + to;
    if (existsOnDisk(target)) {
        qCInfo(lcEngine) << "Leaving" << from << "where it is:" << to << "is taken";
        return false;
    }

    // Folders on the way back that are gone locally come back first.
    QStringList missing;
    for (QString folder = QFileInfo(target).absolutePath(); !existsOnDisk(folder) && folder.startsWith(_localPath);
         folder = QFileInfo(folder).absolutePath()) {
        missing.prepend(folder);
    }
    for (const auto &folder : std::as_const(missing)) {
        slotAddTouchedFile(folder);
        if (!QDir().mkdir(folder)) {
            qCWarning(lcEngine) << "Leaving" << from << "where it is: cannot make" << folder;
            return false;
        }
    }
    if (!QFileInfo(QFileInfo(target).absolutePath()).isDir()) {
        qCInfo(lcEngine) << "Leaving" << from << "where it is: the folder of" << to << "is not a folder";
        return false;
    }

    slotAddTouchedFile(source);
    slotAddTouchedFile(target);
    FileSystem::FilePermissionsRestore sourceFolder(QFileInfo(source).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    FileSystem::FilePermissionsRestore targetFolder(QFileInfo(target).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    QString error;
    if (!FileSystem::rename(source, target, &error)) {
        qCWarning(lcEngine) << "Leaving" << from << "where it is: cannot move it back to" << to << error;
        return false;
    }
    qCInfo(lcEngine) << "Moved" << from << "back to" << to;
    return true;
}

void SyncEngine::keepServerContent()
{
    if (!_discoveryPhase) {
        return;
    }
    ServerContentGuard guard;
    for (const auto &originalPath : std::as_const(_discoveryPhase->_refusedMoves)) {
        guard.keep(originalPath);
    }
    for (const auto &path : std::as_const(_discoveryPhase->_placeholderContentSources)) {
        guard.keep(path);
    }
    for (const auto &path : std::as_const(_discoveryPhase->_heldBackPaths)) {
        guard.holdFolder(path);
    }
    guard.setLocalFolderCheck([this](const QString &path) { return QFileInfo(_localPath + path).isDir(); });
    // No run of its own follows: what waits for a move of this run comes
    // with the follow-up that the move's folder asks for, and what waits for
    // the user must not keep the folder busy.
    guard.apply(_runItems);
}

}
