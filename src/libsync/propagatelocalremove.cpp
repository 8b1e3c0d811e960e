#include "propagatelocalremove.h"

#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "localonlycheck.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <list>

namespace VRN {

Q_LOGGING_CATEGORY(lcPropagateLocalRemove, "brightmere.sync.propagator.localremove", QtInfoMsg)

namespace {
    // The journal path of an absolute path below the sync root.
    Optional<QString> journalPathOf(const QString &absolutePath, const QString &syncRoot)
    {
        if (absolutePath.isEmpty() || syncRoot.isEmpty()) {
            return {};
        }
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(absolutePath));
        const QString root = QDir::cleanPath(QDir::fromNativeSeparators(syncRoot));
        QString relative = QDir::cleanPath(QDir::fromNativeSeparators(QDir(root).relativeFilePath(path)));
        if (relative == QLatin1String("..") || relative.startsWith(QLatin1String("../")) || QDir::isAbsolutePath(relative)) {
            return {};
        }
        if (relative == QLatin1String(".")) {
            relative.clear();
        }
        return relative;
    }
}

PropagateLocalRemove::PropagateLocalRemove(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateLocalRemove::start()
{
    auto *p = propagator();
    qCInfo(lcPropagateLocalRemove) << "Start propagate local remove job";
    qCInfo(lcPermanentLog) << "delete" << _item->_file << _item->_discoveryTrace;

    _moveToTrash = p->syncOptions()._moveFilesToTrash || _item->_synchronizationOptions == SyncFileItem::MoveToClientTrashBin;

    if (p->_abortRequested) {
        return;
    }

    const QString filename = p->fullLocalPath(_item->_file);
    qCInfo(lcPropagateLocalRemove) << "Going to delete:" << filename;

    if (p->localFileNameClash(_item->_file)) {
        done(SyncFileItem::FileNameClash,
            tr("Could not remove %1 because of a local file name clash").arg(QDir::toNativeSeparators(filename)), ErrorCategory::General);
        return;
    }

    const auto &vfs = p->syncOptions()._vfs;
    bool trashAllowed = vfs && vfs->mode() == Vfs::WindowsCfApi;
    const QFileInfo info(filename);
    if (info.isDir()) {
        if (FileSystem::isFolderReadOnly(info.absoluteFilePath().toStdString())) {
            trashAllowed = false;
        }
    } else if (!FileSystem::isWritable(filename, info)) {
        trashAllowed = false;
    }

    const QString temporaryError = tr("Temporary error when removing local item removed from server.");
    if (_moveToTrash && trashAllowed) {
        if (FileSystem::fileExists(filename)) {
            FileSystem::FilePermissionsRestore parentPermissions(info.absolutePath(), FileSystem::FolderPermissions::ReadWrite);
            QString removeError;
            if (!FileSystem::moveToTrash(filename, &removeError)) {
                qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << removeError;
                done(SyncFileItem::NormalError, temporaryError, ErrorCategory::General);
                return;
            }
        } else {
            qCWarning(lcPropagateLocalRemove) << "move to trash failed" << filename << "was already deleted";
        }
    } else if (_item->isDirectory()) {
        if (FileSystem::fileExists(filename) && !removeRecursively(QString())) {
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::General);
            return;
        }
    } else if (FileSystem::fileExists(filename)) {
        if (keepsLocalData(filename)) {
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::General);
            return;
        }
        FileSystem::FilePermissionsRestore parentPermissions(info.absolutePath(), FileSystem::FolderPermissions::ReadWrite);
        emit p->touchedFile(filename);
        QString removeError;
        const bool removed = goesToTrash(filename) ? FileSystem::moveToTrash(filename, &removeError) : FileSystem::remove(filename, &removeError);
        if (!removed) {
            qCWarning(lcPropagateLocalRemove) << "remove failed" << filename << removeError;
            done(SyncFileItem::NormalError, temporaryError, ErrorCategory::General);
            return;
        }
    }

    p->reportProgress(*_item, 0);
    // Inside a folder renamed in this run, the record moved with the folder.
    SyncJournalFileRecord moved;
    const bool movedWithFolder = _item->_file != _item->_originalFile && p->_journal->getFileRecord(_item->_file, &moved)
        && moved.isValid() && !_item->_fileId.isEmpty() && moved._fileId == _item->_fileId;
    const QString recordPath = movedWithFolder ? _item->_file : _item->_originalFile;
    if (!p->_journal->deleteFileRecord(recordPath, _item->isDirectory())) {
        qCWarning(lcPropagateLocalRemove) << "could not delete file from local DB" << recordPath;
        done(SyncFileItem::NormalError, tr("Could not delete file record %1 from local DB").arg(recordPath), ErrorCategory::General);
        return;
    }
    p->journalChanged(QStringLiteral("Local Remove"));
    done(SyncFileItem::Success, {}, ErrorCategory::None);
}

bool PropagateLocalRemove::keepsLocalData(const QString &absolutePath) const
{
    // Discovery never looks inside a placeholder folder, and a placeholder
    // may have been filled or replaced since it was looked at: what exists
    // only here is kept, and the next run uploads it.
    auto *p = propagator();
    const auto &vfs = p->syncOptions()._vfs;
    const bool placeholderRemoval = _item->_type == DorvEnums::ItemTypeVirtualDirectory || _item->_type == DorvEnums::ItemTypeVirtualFile
        || _item->_type == DorvEnums::ItemTypeVirtualFileDownload;
    if (!placeholderRemoval || !vfs || vfs->mode() == Vfs::Off) {
        return false;
    }
    // The same entry at the place the removal found it, before a folder
    // above it was renamed in this run.
    const QString itemPath = p->fullLocalPath(_item->_file);
    const QString path = QDir::fromNativeSeparators(absolutePath);
    const bool inItem = path == itemPath || path.startsWith(itemPath + QLatin1Char('/'));
    const QString ownJournalPath = inItem ? _item->_originalFile + path.mid(itemPath.size()) : QString();
    if (!LocalOnlyCheck(p->localPath(), vfs.data(), p->_journal, p->excludedFiles()).isLocalOnly(absolutePath, ownJournalPath)) {
        return false;
    }
    qCWarning(lcPropagateLocalRemove) << "Keeping" << absolutePath << "it exists only on this computer";
    return true;
}

bool PropagateLocalRemove::goesToTrash(const QString &absolutePath) const
{
    const QString root = propagator()->fullLocalPath(_item->_file);
    for (QString path = QDir::fromNativeSeparators(absolutePath); path.size() >= root.size();
         path.truncate(qMax(0, path.lastIndexOf(QLatin1Char('/'))))) {
        if (_pathsToTrash.contains(path)) {
            return true;
        }
    }
    return propagator()->goesToTrash(absolutePath);
}

bool PropagateLocalRemove::removeRecursively(const QString &path)
{
    auto *p = propagator();
    const QString absolute = p->fullLocalPath(_item->_file + path);
    const QString syncRoot = p->localPath();
    // Removed entries, a folder before its content.
    std::list<QPair<QString, bool>> deleted;
    QString conversionError;

    FileSystem::FilePermissionsRestore parentPermissions(QFileInfo(absolute).absolutePath(), FileSystem::FolderPermissions::ReadWrite);
    qCInfo(lcPropagateLocalRemove) << "delete" << absolute;
    emit p->touchedFile(absolute);

    const bool success = FileSystem::removeRecursively(
        absolute,
        [&](const QString &removed, bool isDir) {
            const auto journalPath = journalPathOf(removed, syncRoot);
            if (journalPath) {
                deleted.emplace_front(*journalPath, isDir);
            } else {
                conversionError = QStringLiteral("Filesystem path is outside the sync root");
            }
        },
        nullptr, nullptr,
        [this](const QString &file, QString *error) {
            // Below a path that goes to the trash, everything does.
            if (goesToTrash(file)) {
                return FileSystem::moveToTrash(file, error);
            }
            if (keepsLocalData(file)) {
                *error = QStringLiteral("exists only on this computer");
                return false;
            }
            return FileSystem::remove(file, error);
        });

    if (!success) {
        // Only what is gone loses its records; the rest stays recorded.
        QString deletedFolder;
        for (const auto &[entry, isDir] : deleted) {
            if (!deletedFolder.isEmpty() && entry.size() > deletedFolder.size() && entry.at(deletedFolder.size()) == QLatin1Char('/')
                && entry.startsWith(deletedFolder)) {
                continue;
            }
            if (p->_journal->deleteFileRecord(entry, isDir)) {
                if (isDir) {
                    deletedFolder = entry;
                }
            } else {
                qCWarning(lcPropagateLocalRemove) << "Failed to delete file record from local DB" << entry;
            }
        }
    }

    if (!conversionError.isEmpty()) {
        qCWarning(lcPropagateLocalRemove) << "Failed to convert a deleted filesystem path to a journal path:" << conversionError;
        return false;
    }
    return success;
}

}
