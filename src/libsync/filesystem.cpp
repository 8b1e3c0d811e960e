/*
 * Reads and changes permissions, times and sizes of local files, compares and replaces files, and
 * removes folder trees. Failures are logged and come back as return values or error texts. Work
 * that needs write access runs under a FilePermissionsRestore guard, which itself relies on
 * isFolderReadOnly() and setFolderPermissions() from here. Tree removal opens up each folder
 * before touching its entries and calls itself for subfolders.
 */
#include "filesystem.h"

#include "vio/dorvviolocal.h"
#include "platform/accesscontrol.h"
#include "platform/filereplace.h"
#include "platform/systemerror.h"
#include "utility.h"
#include "utilitywin.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace VRN {

namespace {

    QString toQString(const std::filesystem::path &path)
    {
        return QFile::decodeName(QByteArray::fromStdString(path.native()));
    }

    std::filesystem::path toStdPath(const QString &path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

    // Call this straight after the failed operation, since a later system call may replace the
    // last error.
    QString lastErrorText()
    {
        return Utility::formatWinError(Platform::SystemError::lastError());
    }

    // Size through the local directory reader; used for shortcut files.
    qint64 getSizeWithDorv(const QString &filename)
    {
        dorv_file_stat_s stat;
        if (dorv_vio_local_stat(filename, &stat) != -1) {
            return stat.size;
        }
        qCWarning(lcFileSystem) << "Could not get size for" << filename << "with dorv"
                                << Utility::formatWinError(Platform::SystemError::fromErrno(errno));
        // A failed lookup yields 0, the same value as an empty file.
        return 0;
    }

} // namespace

namespace FileSystem {

    bool isFolderReadOnly(const std::filesystem::path &path) noexcept
    {
        try {
            const QString qpath = toQString(path);
            qCDebug(lcFileSystem).nospace() << "Checking whether folder is read only, path=" << qpath;

            Platform::AccessControlList acl;
            // An access control list that cannot be read counts as not read-only.
            if (!Platform::AccessControlList::read(qpath, &acl)) {
                qCWarning(lcFileSystem).nospace() << "GetSecurityInfo failed, path=" << qpath << " errorMessage=" << lastErrorText();
                return false;
            }
            for (const auto &entry : std::as_const(acl.entries)) {
                // One entry with the lowest type bit set is enough, whichever account or rights it
                // concerns: types 1 and 3 match, 0 and 2 do not.
                if (entry.type & 1) {
                    qCInfo(lcFileSystem).nospace() << "Detected access denied ACL: assuming read-only, path=" << qpath;
                    return true;
                }
            }
            return false;
        } catch (...) {
            return false;
        }
    }

    bool setFolderPermissions(const QString &path, FolderPermissions permissions, bool *permissionsChanged) noexcept
    {
        if (permissionsChanged) {
            *permissionsChanged = false;
        }
        try {
            // The read-only flag changes before the access control list. If the second step fails,
            // the first stays in effect although the result is false, which is why
            // FilePermissionsRestore rolls back regardless of this result.
            setFileReadOnly(path, permissions == FolderPermissions::ReadOnly);
            if (!setAclPermission(path, permissions)) {
                qCWarning(lcFileSystem) << "Could not change the permissions of" << path;
                return false;
            }
        } catch (...) {
            return false;
        }
        // True means that both steps succeeded, not that the permissions were different before.
        if (permissionsChanged) {
            *permissionsChanged = true;
        }
        return true;
    }

    qint64 getModTime(const QString &filename)
    {
        dorv_file_stat_s stat;
        // A modification time of 0 is treated as missing and sends the lookup on to QFileInfo.
        if (dorv_vio_local_stat(filename, &stat) != -1 && stat.modtime != 0) {
            return stat.modtime;
        }
        const qint64 result = Utility::qDateTimeToTime_t(QFileInfo(filename).lastModified());
        qCWarning(lcFileSystem) << "Could not get modification time for" << filename << "with dorv, using QFileInfo:" << result;
        return result;
    }

    bool setModTime(const QString &filename, qint64 modTime)
    {
        // The file must be writable while its time is set; the guard puts its permissions back on
        // both exits.
        FilePermissionsRestore permissionsGuard(filename, FolderPermissions::ReadWrite);
        const int rc = c_utimes(filename, modTime);
        if (rc != 0) {
            qCWarning(lcFileSystem) << "Error setting mtime for" << filename << "failed: rc" << rc << ", errno:" << errno;
            return false;
        }
        return true;
    }

    qint64 getSize(const QString &filename)
    {
        // QFileInfo follows Windows shortcuts and would report the target's size instead of the
        // shortcut's own.
        if (isLnkFile(filename)) {
            return getSizeWithDorv(filename);
        }
        return QFileInfo(filename).size();
    }

    bool getInode(const QString &filename, quint64 *inode)
    {
        dorv_file_stat_s stat;
        if (dorv_vio_local_stat(filename, &stat) != -1) {
            *inode = stat.inode;
            return true;
        }
        // The caller's inode value is left untouched here, so it may be used only after a true
        // result.
        return false;
    }

    bool fileChanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
    {
        // This is the strict check: a difference in either value counts, even when a time is 0.
        // verifyFileUnchanged() is more lenient about such times.
        return getSize(fileName) != previousSize || getModTime(fileName) != previousMtime;
    }

    bool verifyFileUnchanged(const QString &fileName, qint64 previousSize, qint64 previousMtime)
    {
        const qint64 actualSize = getSize(fileName);
        const qint64 actualMtime = getModTime(fileName);
        // Times of 0 or less count as unknown. A size going from 10 to 12 is a change only if the
        // current time is positive, and differing times count only if both are positive: 0 before
        // and 500 now, with equal sizes, passes as unchanged.
        if ((actualSize != previousSize && actualMtime > 0) || (actualMtime != previousMtime && previousMtime > 0 && actualMtime > 0)) {
            qCInfo(lcFileSystem) << "File" << fileName << "has changed:"
                                 << "size: " << previousSize << "<->" << actualSize << ", mtime: " << previousMtime << "<->" << actualMtime;
            return false;
        }
        return true;
    }

    bool fileEquals(const QString &fn1, const QString &fn2)
    {
        QFile f1(fn1);
        QFile f2(fn2);
        if (!f1.open(QIODevice::ReadOnly) || !f2.open(QIODevice::ReadOnly)) {
            qCWarning(lcFileSystem) << "fileEquals: Failed to open " << fn1 << "or" << fn2;
            return false;
        }
        // Comparing sizes first avoids reading files that cannot match.
        if (getSize(fn1) != getSize(fn2)) {
            return false;
        }

        // Files of 40 KiB are compared in rounds of 16, 16 and 8 KiB.
        constexpr qint64 bufferSize = 16 * 1024;
        QByteArray buffer1(bufferSize, 0);
        QByteArray buffer2(bufferSize, 0);
        // Only what was read counts: a failed or short read is no match.
        while (!f1.atEnd()) {
            const qint64 read1 = f1.read(buffer1.data(), bufferSize);
            const qint64 read2 = f2.read(buffer2.data(), bufferSize);
            // Negative results must be dealt with before the comparison, where the cast to size_t
            // would turn -1 into a huge length.
            if (read1 < 0 || read2 < 0) {
                qCWarning(lcFileSystem) << "fileEquals: Failed to read " << fn1 << "or" << fn2;
                return false;
            }
            if (read1 != read2 || std::memcmp(buffer1.constData(), buffer2.constData(), static_cast<size_t>(read1)) != 0) {
                return false;
            }
            // A read of nothing before the end of the file would otherwise keep the loop going
            // forever.
            if (read1 == 0) {
                break;
            }
        }
        // The second file must be at its end too; this catches bytes added to it after the size
        // check.
        return f2.atEnd();
    }

    bool uncheckedRenameReplace(const QString &originFileName, const QString &destinationFileName, QString *errorString)
    {
        Q_ASSERT(errorString);
        // Renaming alters the folder's entries, so the origin's folder has to stay writable until
        // the move is over.
        FilePermissionsRestore permissionsGuard(QFileInfo(originFileName).absolutePath(), FolderPermissions::ReadWrite);

        // A read-only destination could block its own replacement, so the flag is cleared before
        // the move.
        if (!isWritable(destinationFileName, QFileInfo())) {
            setFileReadOnly(destinationFileName, false);
        }

        if (!Platform::FileReplace::moveReplace(originFileName, destinationFileName)) {
            *errorString = lastErrorText();
            qCWarning(lcFileSystem) << "Renaming temp file to final failed: " << *errorString;
            return false;
        }
        return true;
    }

    // Works depth first and carries on after a failure, but removes a folder only once its
    // contents are gone. With b/x and y inside a, a failure on x still lets y go, while b and a
    // stay and the result is false; onError hears of x alone.
    bool removeRecursively(const QString &path,
        const std::function<void(const QString &path, bool isDir)> &onDeleted,
        QStringList *errors,
        const std::function<void(const QString &path, bool isDir)> &onError,
        const std::function<bool(const QString &path, QString *errorString)> &removeFunction)
    {
        // A read-only folder that cannot be removed is made read-only again.
        const bool wasReadOnly = isFolderReadOnly(toStdPath(path));
        // The existence check matters because this runs on failure paths, where the folder may
        // have vanished meanwhile.
        const auto restoreReadOnly = [&path, wasReadOnly] {
            if (wasReadOnly && QFileInfo::exists(path)) {
                setFolderPermissions(path, FolderPermissions::ReadOnly);
            }
        };

        setFolderPermissions(path, FolderPermissions::ReadWrite);
        bool allRemoved = true;

        // Hidden and system entries must be listed, since any left behind would keep the folder
        // from being removed. Leaving out the dot entries stops the recursion from entering the
        // folder itself or its parent.
        QDirIterator dirIt(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        while (dirIt.hasNext()) {
            dirIt.next();
            const QFileInfo fi = dirIt.fileInfo();
            const QString absolutePath = fi.absoluteFilePath();
            const QString entryPath = joinPath(path, fi.fileName());
            bool ok = false;
            // The listing knows each entry's type; the folder is writable
            // since its start.
            const bool isSubFolder = isDir(fi.filePath(), fi) && !isSymLink(fi.filePath(), fi) && !isJunction(absolutePath);
            // Symbolic links and junctions take the other branch and are removed as single
            // entries, so the contents of their targets are not walked.
            if (isSubFolder) {
                // The nested call reports its own errors and deletions; only its result is needed
                // here.
                ok = removeRecursively(entryPath, onDeleted, errors, onError, removeFunction);
            } else {
                QString removeError;
                // A custom removeFunction replaces the removal of non-folder entries only; folders
                // are removed below in either case.
                ok = removeFunction ? removeFunction(entryPath, &removeError) : remove(entryPath, &removeError);
                if (ok) {
                    if (onDeleted) {
                        onDeleted(entryPath, false);
                    }
                } else {
                    if (errors) {
                        errors->append(QCoreApplication::translate("FileSystem", "Error removing \"%1\": %2")
                                           .arg(QDir::toNativeSeparators(entryPath), removeError));
                    }
                    if (onError) {
                        onError(entryPath, false);
                    }
                    qCWarning(lcFileSystem) << "Error removing " << entryPath << ':' << removeError;
                }
            }
            if (!ok) {
                allRemoved = false;
            }
        }

        // The failed entries have already been reported, so this folder adds no error of its own.
        if (!allRemoved) {
            restoreReadOnly();
            return false;
        }

        QString removeError;
        {
            // Removing a folder changes its parent, which must be writable for that moment. The
            // inner block ends the guard before the callbacks run.
            const QFileInfo folderInfo(path);
            FilePermissionsRestore parentPermissions(folderInfo.absolutePath(), FolderPermissions::ReadWrite);
            setFolderPermissions(path, FolderPermissions::ReadWrite);
            try {
                // False means that nothing was there. That counts as success, so onDeleted is
                // still called.
                if (!std::filesystem::remove(toStdPath(folderInfo.filePath()))) {
                    qCWarning(lcFileSystem) << "File is already deleted" << path;
                }
            } catch (const std::filesystem::filesystem_error &e) {
                removeError = QString::fromLocal8Bit(e.what());
                qCWarning(lcFileSystem) << removeError << path;
                allRemoved = false;
            } catch (...) {
                removeError = QCoreApplication::translate("QObject", "Error deleting the file");
                qCWarning(lcFileSystem) << "Error deleting the file" << path;
                allRemoved = false;
            }
        }

        if (allRemoved) {
            if (onDeleted) {
                onDeleted(path, true);
            }
        } else {
            // The list gets a text naming just the folder; the cause held in removeError goes to
            // the log.
            if (errors) {
                errors->append(QCoreApplication::translate("FileSystem", "Could not remove folder \"%1\"").arg(QDir::toNativeSeparators(path)));
            }
            if (onError) {
                onError(path, true);
            }
            qCWarning(lcFileSystem) << "Error removing folder" << path << removeError;
            restoreReadOnly();
        }
        return allRemoved;
    }

} // namespace FileSystem
} // namespace VRN
