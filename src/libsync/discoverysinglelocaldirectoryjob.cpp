#include "discoverysinglelocaldirectoryjob.h"

#include "discoverylogging.h"
#include "filesystembase.h"
#include "platform/filefront.h"
#include "platform/nativefile.h"
#include "vio/dorvviolocal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>

namespace VRN {

namespace {

    // Decodes a name; nothing when it holds a sequence that is not UTF-8.
    bool decodeUtf8(const QByteArray &bytes, QString *out)
    {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        *out = decoder.decode(bytes);
        return !decoder.hasError();
    }

    // Whether the reader gave up on an entry that is there and is no file,
    // directory or link (a device, a pipe, a socket): such entries are
    // skipped without a word. Anything else it could not examine is reported.
    bool isSpecialFile(const QString &path)
    {
        QFileInfo info(path);
        info.setCaching(false);
        if (!info.exists() && !info.isSymLink())
            return false;
        return !info.isSymLink() && !info.isFile() && !info.isDir();
    }

}

DiscoverySingleLocalDirectoryJob::DiscoverySingleLocalDirectoryJob(const QString &localPath, const QSharedPointer<Vfs> &vfs,
    bool fileSystemReliablePermissions, QObject *parent)
    : QObject(parent)
    , _localPath(localPath)
    , _vfs(vfs)
    , _filesystemPermissionsReliable(fileSystemReliablePermissions)
{
    qRegisterMetaType<QList<LocalInfo>>("QVector<VRN::LocalInfo>");
    qRegisterMetaType<QList<LocalInfo>>("QList<VRN::LocalInfo>");
}

DiscoverySingleLocalDirectoryJob::~DiscoverySingleLocalDirectoryJob()
{
    // The run that made the job may have ended meanwhile: the last share of
    // the virtual-file object would take it, its timers and its account
    // down on this pool thread.
    const auto app = QCoreApplication::instance();
    if (_vfs && app && app->thread() != QThread::currentThread()) {
        QMetaObject::invokeMethod(app, [vfs = std::move(_vfs)] {}, Qt::QueuedConnection);
    }
}

void DiscoverySingleLocalDirectoryJob::probeLocks(dorv_vio_handle_t *dh, const QString &listedPath,
    const std::vector<std::pair<qsizetype, QByteArray>> &files, QList<LocalInfo> &results)
{
    // Below a few files the kernel's lock table costs more than it saves.
    constexpr size_t fewFiles = 4;
    const int directoryFd = dorv_vio_local_dirfd(dh);
    // The probe asks the files themselves, by name in the open directory;
    // where the lock table answers for the folder, only those it names can
    // be held, and the others are spared four calls each.
    std::vector<quint64> lockedInodes;
    const bool tableAnswers = files.size() >= fewFiles && Platform::NativeFile::lockedInodes(directoryFd, &lockedInodes);
    for (const auto &[index, name] : files) {
        LocalInfo &info = results[index];
        if (tableAnswers && !std::binary_search(lockedInodes.cbegin(), lockedInodes.cend(), info.inode))
            continue;
        info.isLocked = FileSystem::isFileLockedAt(directoryFd, name, FileSystem::LockMode::SharedRead);
        if (info.isLocked)
            qCDebug(lcDiscovery) << "File" << listedPath + QLatin1Char('/') + info.name << "isLocked";
    }
}

void DiscoverySingleLocalDirectoryJob::run()
{
    QString localPath = _localPath;
    if (localPath.endsWith(QLatin1Char('/')))
        localPath.chop(1);

    // Under a front of ours the real folder is read directly: the engine's
    // own listing gains nothing from the mount and would only wait on it.
    const QString listedPath = Platform::FileFront::pathBelow(localPath);
    auto dh = dorv_vio_local_opendir(listedPath, _readHiddenAttribute);
    if (!dh) {
        const int error = errno;
        qCInfo(lcDiscovery) << "Error while opening directory" << localPath << error;
        const QString errorString = tr("Error while opening directory %1").arg(localPath);
        if (error == EACCES) {
            emit finishedNonFatalError(tr("Directory not accessible on client, permission denied"));
        } else if (error == ENOENT) {
            emit finishedFatalError(tr("Directory not found: %1").arg(localPath));
        } else if (error == ENOTDIR) {
            // Not a directory (any more): this run cannot tell what is in it,
            // so it must not read as an empty directory.
            emit finishedNonFatalError(tr("Not a directory: %1").arg(localPath));
        } else {
            emit finishedFatalError(errorString);
        }
        return;
    }

    errno = 0;
    QList<LocalInfo> results;
    // The regular files, for the lock probe: their place in the results and
    // their name as listed.
    std::vector<std::pair<qsizetype, QByteArray>> files;
    while (auto dirent = dorv_vio_local_readdir(dh, _vfs.data(), _filesystemPermissionsReliable)) {
        LocalInfo i;
        QString name;
        const bool nameOk = decodeUtf8(dirent->path, &name);
        if (dirent->type == DorvEnums::ItemTypeSkip) {
            const QString entryPath = localPath + QLatin1Char('/') + name;
            if (!nameOk || isSpecialFile(entryPath)) {
                errno = 0;
                continue;
            }
            // It could not be examined; keep the name so that nothing about
            // it is decided from its absence.
            i.name = name;
            i.isUnreadable = true;
            results.push_back(i);
            errno = 0;
            continue;
        }
        if (!nameOk) {
            emit childIgnored(true);
            auto item = SyncFileItemPtr::create();
            item->_file = localPath + QLatin1Char('/') + name;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_status = SyncFileItem::NormalError;
            item->_errorString = tr("Filename encoding is not valid");
            emit itemDiscovered(item);
            errno = 0;
            continue;
        }
        i.name = name;
        i.modtime = dirent->modtime;
        i.size = dirent->size;
        i.inode = dirent->inode;
        i.birthMs = dirent->birthMs;
        i.type = dirent->type;
        i.isDirectory = dirent->type == DorvEnums::ItemTypeDirectory || dirent->type == DorvEnums::ItemTypeVirtualDirectory;
        i.isHidden = dirent->hidden == 1;
        i.isVirtualFile = dirent->type == DorvEnums::ItemTypeVirtualFile || dirent->type == DorvEnums::ItemTypeVirtualFileDownload;
        i.isSymLink = dirent->type == DorvEnums::ItemTypeSoftLink;
        i.isPlaceholderMissing = dirent->not_placeholder == 1;
        if (i.type == DorvEnums::ItemTypeFile || i.type == DorvEnums::ItemTypeVirtualFileDehydration)
            files.emplace_back(results.size(), std::move(dirent->path));
        results.push_back(i);
        errno = 0;
    }

    if (errno != 0) {
        const int error = errno;
        dorv_vio_local_closedir(dh);
        qCWarning(lcDiscovery) << "readdir failed for file in " << localPath << " - errno: " << error;
        emit finishedFatalError(tr("Error while reading directory %1").arg(localPath));
        return;
    }

    probeLocks(dh, listedPath, files, results);

    errno = 0;
    if (dorv_vio_local_closedir(dh) != 0 || errno != 0)
        qCWarning(lcDiscovery) << "closedir failed for file in " << localPath << " - errno: " << errno;
    emit finished(results);
}

}
