#include "servercontentguard.h"
#include "restoredentries.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcServerContentGuard, "brightmere.sync.servercontentguard", QtInfoMsg)

namespace {

    bool isUp(const SyncFileItem &item) { return item._direction == SyncFileItem::Up; }

    // A folder that the run makes on the server in a file's place: what
    // goes into it waits for the next run.
    bool replacesServerFile(const SyncFileItem &item)
    {
        return item._instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && isUp(item) && item.isDirectory();
    }

    // A folder the run would make on the server, skipped after it failed
    // in an earlier run: what moves into it waits as well.
    bool isSkippedFolderUp(const SyncFileItem &item)
    {
        return item._instruction == DorvEnums::DORV_INSTRUCTION_IGNORE && item._status == SyncFileItem::BlacklistedError && isUp(item)
            && item.isDirectory();
    }

}

void ServerContentGuard::keep(const QString &serverPath)
{
    _kept.insert(serverPath, true);
}

void ServerContentGuard::holdFolder(const QString &path)
{
    _waitingFolders.insert(path);
}

QString ServerContentGuard::waitingFolderAbove(const QString &path) const
{
    for (auto slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (_waitingFolders.contains(path.left(slash))) {
            return path.left(slash);
        }
    }
    return {};
}

QString ServerContentGuard::skippedFolderAbove(const SyncFileItem &item) const
{
    if (_skippedFolders.isEmpty() || item._instruction != DorvEnums::DORV_INSTRUCTION_RENAME || !isUp(item)) {
        return {};
    }
    const QString &target = item._renameTarget;
    for (auto slash = target.lastIndexOf(QLatin1Char('/')); slash > 0; slash = target.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = target.left(slash);
        if (_skippedFolders.contains(folder)) {
            // A move within the folder waits with the folder anyway.
            return item._originalFile.startsWith(folder + QLatin1Char('/')) ? QString() : folder;
        }
    }
    return {};
}

QString ServerContentGuard::touched(const QMap<QString, bool> &paths, const QString &path)
{
    if (paths.contains(path)) {
        return path;
    }
    const QString folder = path + QLatin1Char('/');
    const auto below = paths.lowerBound(folder);
    return below != paths.cend() && below.key().startsWith(folder) ? below.key() : QString();
}

QString ServerContentGuard::keptContentDestroyedBy(const SyncFileItem &item) const
{
    if (!isUp(item)) {
        return {};
    }
    switch (item._instruction) {
    case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
        if (item.isDirectory()) {
            // It replaces a file on the server, which holds nothing below it:
            // what is kept below this path is only there here.
            const QString before = pathBeforeFolderMoves(item._file);
            return _kept.contains(item._file) ? item._file : (_kept.contains(before) ? before : QString());
        }
        [[fallthrough]];
    case DorvEnums::DORV_INSTRUCTION_REMOVE: {
        // Below a folder the run moves first, kept content is known by its
        // path before that move.
        const QString kept = touched(_kept, item._file);
        return kept.isEmpty() ? touched(_kept, pathBeforeFolderMoves(item._file)) : kept;
    }
    case DorvEnums::DORV_INSTRUCTION_SYNC:
        return _kept.contains(item._file) ? item._file : QString();
    case DorvEnums::DORV_INSTRUCTION_RENAME: {
        // A move onto a kept file replaces it, and one onto a folder that
        // holds kept content needs that folder gone first: neither, unless
        // what is there moves away in this run itself. It may be there under
        // a folder the run moves.
        if (item.isDirectory()) {
            return {};
        }
        const QString target = pathBeforeFolderMoves(item._renameTarget);
        if (target == item._originalFile || _renameSources.contains(target)) {
            // The file itself, moving with its folder; or one moving away.
            return {};
        }
        const QString kept = touched(_kept, target);
        return kept.isEmpty() ? touched(_kept, item._renameTarget) : kept;
    }
    default:
        return {};
    }
}

void ServerContentGuard::hold(const SyncFileItemPtr &item, const QString &waitsFor)
{
    const bool restoreFolder = item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->isDirectory()
        && !touched(_restored, item->_file).isEmpty() && !(_localFolderExists && _localFolderExists(item->_file));
    if (replacesServerFile(*item)) {
        _waitingFolders.insert(item->_file);
    }
    if (restoreFolder) {
        // What is restored below it needs the folder here.
        qCInfo(lcServerContentGuard) << "Restoring" << item->_file << "instead of removing it: content below it is being restored";
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Down;
        item->_isRestoration = true;
        item->_errorString = QCoreApplication::translate("VRN::ProcessDirectoryJob", "Moved to invalid target, restoring");
        _restored.insert(item->_file, true);
        return;
    }
    qCInfo(lcServerContentGuard) << "Holding back" << item->_file << item->_instruction << "until" << waitsFor
                                 << "has another place on the server";
    _holds.append({ item, waitsFor, QString() });
    keepOriginOf(*item);
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
        // Its source stays where it is: a move onto it replaces it now.
        _renameSources.remove(item->_originalFile);
        if (item->_type == DorvEnums::ItemTypeVirtualFile) {
            // An online-only file's content is only there.
            _kept.insert(item->_originalFile, true);
        }
    }
    item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
}

void ServerContentGuard::findServerPlacesOfHeldMoves()
{
    // The folder moves up that wait: new path to old path.
    QHash<QString, QString> heldFolderMoves;
    for (const auto &hold : std::as_const(_holds)) {
        const auto &item = *hold.item;
        if (isUp(item) && item.isDirectory() && _movedFolders.value(item._renameTarget) == item._originalFile) {
            heldFolderMoves.insert(item._renameTarget, item._originalFile);
        }
    }
    for (auto &hold : _holds) {
        const auto &item = *hold.item;
        if (item._direction != SyncFileItem::Down || item._renameTarget.isEmpty() || item._renameTarget == item._file) {
            continue;
        }
        // The innermost such folder: its old path is the server's.
        const QString &target = item._renameTarget;
        hold.serverPlace = target;
        for (auto slash = target.lastIndexOf(QLatin1Char('/')); slash > 0; slash = target.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            const auto it = heldFolderMoves.constFind(target.left(slash));
            if (it != heldFolderMoves.cend()) {
                hold.serverPlace = *it + target.mid(slash);
                break;
            }
        }
    }
}

void ServerContentGuard::keepOriginOf(const SyncFileItem &item)
{
    const bool upload = isUp(item)
        && (item._instruction == DorvEnums::DORV_INSTRUCTION_SYNC || item._instruction == DorvEnums::DORV_INSTRUCTION_NEW);
    // A placeholder whose removal here waits stays, standing for the
    // server's file it was moved from.
    const bool removalHere = item._direction == SyncFileItem::Down && item._instruction == DorvEnums::DORV_INSTRUCTION_REMOVE;
    if (!_contentOrigin || !(upload || removalHere) || item.isDirectory()) {
        return;
    }
    // While it waits here, the server's file it came from is its only
    // other place.
    const QString origin = _contentOrigin(item);
    if (!origin.isEmpty() && origin != item._file && !_kept.contains(origin)) {
        qCInfo(lcServerContentGuard) << "Keeping" << origin << "on the server: its content waits here in" << item._file;
        _kept.insert(origin, true);
    }
}

QString ServerContentGuard::pathBeforeFolderMoves(const QString &path) const
{
    for (auto slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const auto it = _movedFolders.constFind(path.left(slash));
        if (it != _movedFolders.cend()) {
            return pathBeforeFolderMoves(*it + path.mid(slash));
        }
    }
    return path;
}

bool ServerContentGuard::apply(SyncFileItemVector &items)
{
    const auto isMoveUp = [](const SyncFileItem &item) { return item._instruction == DorvEnums::DORV_INSTRUCTION_RENAME && isUp(item); };
    for (const auto &item : std::as_const(items)) {
        if (isMoveUp(*item) && item->isDirectory() && item->_renameTarget != item->_originalFile) {
            _movedFolders.insert(item->_renameTarget, item->_originalFile);
        }
    }
    const RestoredEntries restored(items);
    for (const auto &item : std::as_const(items)) {
        // What only moves with its folder stays where it is, in that folder.
        if (isMoveUp(*item) && pathBeforeFolderMoves(item->_renameTarget) != item->_originalFile) {
            _renameSources.insert(item->_originalFile);
        }
        if (replacesServerFile(*item)) {
            _waitingFolders.insert(item->_file);
        }
        if (isSkippedFolderUp(*item)) {
            _skippedFolders.insert(item->_file);
        }
        if (restored.contains(*item)) {
            _restored.insert(item->_file, true);
            _kept.insert(item->_file, true);
        }
    }
    if (_kept.isEmpty() && _waitingFolders.isEmpty() && _skippedFolders.isEmpty()) {
        return false;
    }

    bool heldAny = false;
    bool changed = true;
    while (changed) {
        changed = false;
        for (const auto &item : std::as_const(items)) {
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE) {
                continue;
            }
            QString folder = waitingFolderAbove(item->destination());
            if (folder.isEmpty()) {
                folder = skippedFolderAbove(*item);
            }
            if (folder.isEmpty()) {
                continue;
            }
            // The server side of a move into a waiting folder stays where it
            // is, under its old name (that of an entry moving with its
            // folder is in the folder's new place here).
            if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME && isUp(*item)) {
                if (!_kept.contains(item->_originalFile)) {
                    _kept.insert(item->_originalFile, true);
                }
                // A move onto that old name waits until it is free.
                _renameSources.remove(item->_originalFile);
            }
            if (replacesServerFile(*item)) {
                _waitingFolders.insert(item->_file);
            }
            qCInfo(lcServerContentGuard) << "Holding back" << item->_file << item->_instruction << "until" << folder << "is on the server";
            if (item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE) {
                _holds.append({ item, folder, QString() });
            }
            keepOriginOf(*item);
            item->_instruction = DorvEnums::DORV_INSTRUCTION_NONE;
            heldAny = true;
            changed = true;
        }
        for (const auto &item : std::as_const(items)) {
            const QString kept = keptContentDestroyedBy(*item);
            if (!kept.isEmpty()) {
                hold(item, kept);
                heldAny = true;
                changed = true;
            }
        }
    }
    findServerPlacesOfHeldMoves();
    return heldAny;
}

}
