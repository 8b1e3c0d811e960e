/*
 * Renames, deletes and trashes files, reporting failure through a false return and an optional
 * error text. The moves are left to the platform layer, while deletion goes through QFile after
 * write protection has been lifted. A file that is already gone counts as deleted.
 */
#include "filesystembase.h"

#include "platform/filemove.h"
#include "platform/systemerror.h"
#include "platform/trash.h"
#include "utilitywin.h"

#include <QFile>

namespace VRN::FileSystem {

namespace {
    // "rwxr-x---" for the nine permission bits.
    QString permissionText(std::filesystem::perms perms)
    {
        static constexpr char letters[] = "rwx";
        QString text;
        // Goes from the owner's read bit down to the others' execute bit. Bit 7, for instance,
        // gives index 1 and so 'w'; the octal value 750 becomes "rwxr-x---".
        for (int bit = 8; bit >= 0; --bit) {
            const bool set = (static_cast<unsigned>(perms) >> bit) & 1u;
            text += set ? QLatin1Char(letters[(8 - bit) % 3]) : QLatin1Char('-');
        }
        return text;
    }
}

bool rename(const QString &originFileName, const QString &destinationFileName, QString *errorString)
{
    if (Platform::FileMove::moveNoReplace(originFileName, destinationFileName)) {
        return true;
    }
    // The last error is fetched before anything else is called, since a later system call could
    // replace it.
    const QString error = Utility::formatWinError(Platform::SystemError::lastError());
    qCWarning(lcFileSystem) << "Error renaming file" << originFileName << "to" << destinationFileName << "failed: " << error;
    if (errorString) {
        *errorString = error;
    }
    return false;
}

bool remove(const QString &fileName, QString *errorString)
{
    const QFileInfo info(fileName);
    // A link whose target is gone is still there to remove.
    if (!info.exists() && !info.isSymLink()) {
        qCInfo(lcFileSystem) << fileName << "has been already deleted";
        return true;
    }
    // Read-only (by its attribute or a deny entry) is a file without any
    // write permission: only then is there something to lift, which takes
    // several calls per file.
    const bool writable =
        info.permission(QFileDevice::WriteOwner) || info.permission(QFileDevice::WriteGroup) || info.permission(QFileDevice::WriteOther);
    // For a link, QFileInfo reports the permissions of the target, which say nothing about the
    // link itself, so the protection is lifted without relying on them.
    if (info.isSymLink() || !writable) {
        setFileReadOnly(fileName, false);
    }

    QFile file(fileName);
    if (file.remove()) {
        return true;
    }

    if (errorString) {
        *errorString = file.errorString();
    }
    qCWarning(lcFileSystem) << file.errorString() << fileName;
    // Reading the permissions serves only the log. The functions may throw, and the handlers keep
    // that from reaching a caller who expects false.
    try {
        qCDebug(lcFileSystem) << permissionText(filePermissionsWin(fileName)) << permissionText(filePermissionsWinSymlinkSafe(fileName));
    } catch (const std::filesystem::filesystem_error &e) {
        // filesystem_error derives from system_error, so it has to be caught first for its two
        // paths to be logged.
        qCWarning(lcFileSystem) << "exception when modifying permissions" << e.what() << "- path1:" << e.path1().c_str()
                                << "- path2:" << e.path2().c_str();
    } catch (const std::system_error &e) {
        qCWarning(lcFileSystem) << "exception when modifying permissions" << e.what() << "- path:" << fileName;
    } catch (...) {
        qCWarning(lcFileSystem) << "exception when modifying permissions -  path:" << fileName;
    }
    return false;
}

bool moveToTrash(const QString &filename, QString *errorString)
{
    return moveToTrash(filename, QString(), nullptr, errorString);
}

bool moveToTrash(const QString &path, const QString &syncRoot, QString *trashedPath, QString *errorString)
{
    QString error;
    // The local string lets the platform call always have a place for its message, even when the
    // caller passed null; the caller's string is written only on failure.
    if (Platform::Trash::moveToTrash(path, syncRoot, trashedPath, &error)) {
        return true;
    }
    if (errorString) {
        *errorString = error;
    }
    return false;
}

} // namespace VRN::FileSystem
