/*
 * Answers two questions about a path by asking the kernel: the name of its file system and the
 * bytes free there. The name comes from the first source that has one: the override, the
 * environment variable, then the magic number statfs reports, looked up in a fixed table. Only the
 * name lookup climbs to an existing parent; the free-space query needs a path that exists.
 */
#include "platform/volumeinfo.h"

#include "platform/systemerror.h"
#include "utility.h"

#include <QFile>
#include <QMutex>

#include <limits>

#include <sys/statvfs.h>
#include <sys/vfs.h>

namespace VRN::Platform {

namespace {
    // Guards overrideName, so that it can be set and read from different threads.
    QMutex overrideMutex;
    QString overrideName;

    struct KnownFileSystem
    {
        unsigned long magic;
        const char *name;
    };

    constexpr KnownFileSystem knownFileSystems[] = {
        { 0x4d44, "FAT32" }, // msdos, vfat
        { 0x2011BAB0, "exFAT" },
        { 0x5346544e, "NTFS" }, // ntfs
        { 0x7366746e, "NTFS" }, // ntfs3
        { 0xEF53, "ext4" }, // ext2, ext3 and ext4 share it
        { 0x9123683E, "btrfs" },
        { 0x58465342, "xfs" },
        { 0x01021994, "tmpfs" },
        { 0x794c7630, "overlay" },
        { 0x6969, "nfs" },
        { 0xFF534D42, "cifs" },
        { 0xFE534D42, "smb2" },
        { 0x65735546, "fuse" },
        { 0x2fc12fc1, "zfs" },
        { 0xF2F52010, "f2fs" },
        { 0x3153464a, "jfs" },
        { 0x52654973, "reiserfs" },
        { 0x9660, "iso9660" },
        { 0x15013346, "udf" },
        { 0x01021997, "9p" },
    };

    QString existingAncestor(QString path)
    {
        // Cuts the last component until something exists: with only /a present, /a/b/c becomes
        // /a/b, then /a. A slash at index 0 ends the search at the root.
        while (!path.isEmpty() && !QFile::exists(path)) {
            const int slash = path.lastIndexOf(QLatin1Char('/'));
            if (slash <= 0) {
                return QStringLiteral("/");
            }
            path.truncate(slash);
        }
        return path;
    }
}

QString VolumeInfo::fileSystemName(const QString &path)
{
    {
        QMutexLocker lock(&overrideMutex);
        if (!overrideName.isEmpty()) {
            return overrideName;
        }
    }
    const QString fromEnvironment = qEnvironmentVariable("QUILLMOOR_TEST_FILESYSTEM_NAME");
    if (!fromEnvironment.isEmpty()) {
        return fromEnvironment;
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        return {};
    }
    struct statfs info {};
    if (::statfs(QFile::encodeName(existingAncestor(path)).constData(), &info) != 0) {
        SystemError::setLastErrorFromErrno();
        return {};
    }
    // f_type may be signed, so a magic with the top bit set can arrive sign-extended; going
    // through 32 bits turns 0xFFFFFFFFFF534D42 back into 0xFF534D42, which the table holds.
    const auto magic = static_cast<unsigned long>(static_cast<unsigned int>(info.f_type));
    for (const auto &known : knownFileSystems) {
        if (known.magic == magic) {
            return QString::fromLatin1(known.name);
        }
    }
    return {};
}

void VolumeInfo::setFileSystemNameOverride(const QString &name)
{
    QMutexLocker lock(&overrideMutex);
    overrideName = name;
}

qint64 VolumeInfo::freeBytesForUser(const QString &path)
{
    struct statvfs info {};
    if (path.isEmpty() || ::statvfs(QFile::encodeName(path).constData(), &info) != 0) {
        SystemError::setLastErrorFromErrno();
        return -1;
    }
    // Some network and FUSE file systems report absurd block counts.
    const auto blocks = info.f_bavail > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                     : qint64(info.f_bavail);
    // f_bavail counts in units of f_frsize: 1000 blocks of 4096 bytes give 4096000.
    return Utility::saturatingMultiply(blocks, qint64(info.f_frsize));
}

} // namespace VRN::Platform
