/*
 * Copies a file, link or folder tree between two open folders and can afterwards remove either
 * side. While copying it records the identity, size and times of each entry in a tree of Entry
 * objects, and the removal of the source relies on that record instead of on what it finds. copy()
 * comes first, then removeSource() once the copy is safely on disk, or removeCopy() to take it
 * back. The two folder descriptors are stored, not duplicated, so the caller keeps them open until
 * then. Every access goes by name relative to an open folder and does not follow links.
 */
#include "platform/treecopy.h"

#include "platform/filedata.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace VRN::Platform {

namespace {
    // Uses the context of Trash, so these texts are translated together with its own.
    QString copyText(const char *text)
    {
        return QCoreApplication::translate("VRN::Platform::Trash", text);
    }

    bool statEntry(int folderFd, const QByteArray &name, struct statx *st)
    {
        // Fresh from the file system: a FUSE mount's kernel may hold old attributes.
        return ::statx(folderFd, name.constData(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, st) == 0;
    }

    // The empty path with AT_EMPTY_PATH asks about the descriptor itself, which also works for one
    // opened with O_PATH.
    bool statOpen(int fd, struct statx *st)
    {
        return ::statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, st) == 0;
    }

    timespec timeOf(const statx_timestamp &t)
    {
        return { time_t(t.tv_sec), long(t.tv_nsec) };
    }

    bool equalTimes(const statx_timestamp &a, const timespec &b)
    {
        return a.tv_sec == b.tv_sec && long(a.tv_nsec) == b.tv_nsec;
    }

    // A bit counts only when the mask says that the file system reports this attribute at all.
    bool isImmutable(const struct statx &st)
    {
        return st.stx_attributes & st.stx_attributes_mask & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND);
    }

    // The names in the open folder `fd`, sorted.
    bool folderNames(int fd, std::vector<QByteArray> *names)
    {
        // closedir() closes the descriptor it was given, so it gets a duplicate and fd stays
        // usable. Both share one read position, so fd should be freshly opened, as the callers
        // here do.
        const int own = ::dup(fd);
        DIR *dir = own < 0 ? nullptr : ::fdopendir(own);
        if (!dir) {
            const int error = errno;
            if (own >= 0) {
                ::close(own);
            }
            errno = error;
            return false;
        }
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart. It is cleared again after each name, since storing the name may set
        // it.
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                names->emplace_back(entry->d_name);
            }
            errno = 0;
        }
        const int error = errno;
        ::closedir(dir);
        std::sort(names->begin(), names->end());
        // Handed back through errno because closedir may have changed it and the callers build
        // their messages from it.
        errno = error;
        return error == 0;
    }

    // Fails on a link as well as on anything else that is not a folder.
    int openFolderAt(int parentFd, const QByteArray &name)
    {
        return ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
}

// Has to be called before copy(), which compares each source folder with this pair.
void TreeCopy::setForbiddenFolder(dev_t device, ino_t inode)
{
    _forbiddenDevice = device;
    _forbiddenInode = inode;
}

bool TreeCopy::copy(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName)
{
    _sourceFd = sourceFd;
    _targetFd = targetFd;
    _targetName = targetName;
    // Cleared before anything is made: removeCopy() may delete only what this run created, never
    // an entry that already had the name.
    _targetMade = false;
    _targetTaken = false;
    _root = {};
    _root.name = name;
    // The name is passed a second time as the path shown in messages, which grows with each level
    // below.
    if (copyEntry(sourceFd, name, targetFd, targetName, name, &_root)) {
        return true;
    }
    // Does not touch the recorded error, so the caller still sees why the copy failed.
    removeCopy();
    return false;
}

bool TreeCopy::copyEntry(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown,
    Entry *entry)
{
    struct statx st {};
    if (!statEntry(sourceFd, name, &st)) {
        return failErrno("Cannot read %1: %2", shown);
    }
    // statx reports the device in two parts; joined, they can be compared with the dev_t of the
    // trash folder.
    entry->device = makedev(st.stx_dev_major, st.stx_dev_minor);
    entry->inode = st.stx_ino;
    entry->mode = st.stx_mode;
    entry->size = off_t(st.stx_size);
    entry->modified = timeOf(st.stx_mtime);
    entry->changed = timeOf(st.stx_ctime);
    switch (st.stx_mode & S_IFMT) {
    case S_IFREG:
        return copyFile(sourceFd, name, targetFd, targetName, shown, entry);
    case S_IFLNK:
        return copyLink(sourceFd, name, targetFd, targetName, shown, entry);
    case S_IFDIR:
        return copyFolder(sourceFd, name, targetFd, targetName, shown, entry);
    default:
        // Pipes, sockets and devices end the whole copy, even deep inside a folder, so that no
        // tree is moved with something left out.
        return fail(EOPNOTSUPP,
            copyText("%1 is neither a file, a folder nor a link: it cannot be copied into the trash").arg(QFile::decodeName(shown)));
    }
}

bool TreeCopy::copyFile(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown,
    Entry *entry)
{
    // Not blocking on a pipe swapped in since the look.
    const int in = ::openat(sourceFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) {
        return failErrno("Cannot read %1: %2", shown);
    }
    struct statx before {};
    // The name may lead to another file by now, so device and inode must match the first look.
    // Setting the flags to 0 then removes O_NONBLOCK for the reading.
    if (!statOpen(in, &before) || makedev(before.stx_dev_major, before.stx_dev_minor) != entry->device || before.stx_ino != entry->inode
        || ::fcntl(in, F_SETFL, 0) != 0) {
        ::close(in);
        return failChanged(shown);
    }
    // Taken again from the open file, since it may have been written to between the look and the
    // open. The later checks compare with these values.
    entry->size = off_t(before.stx_size);
    entry->modified = timeOf(before.stx_mtime);
    entry->changed = timeOf(before.stx_ctime);

    // Mode 0600 keeps others out until the content is complete and the real mode is set.
    const int out = ::openat(targetFd, targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        // Holds for the top entry only, and lets moveToTrash() try another name. The top folder
        // stays open throughout, so no folder further down can have the same descriptor number.
        _targetTaken = targetFd == _targetFd && errno == EEXIST;
        const bool failed = failErrno("Cannot copy %1 into the trash: %2", shown);
        ::close(in);
        return failed;
    }
    _targetMade = _targetMade || targetFd == _targetFd;
    const timespec times[2] = { timeOf(before.stx_atime), entry->modified };
    // The order matters: writing moves the modification time and can clear set-user-ID bits, so
    // mode and times follow the data, and the flush comes last to include them.
    bool copied = FileData::copy(in, out) && ::fchmod(out, entry->mode & 07777) == 0 && ::futimens(out, times) == 0 && ::fsync(out) == 0;
    int error = errno;
    if (::close(out) != 0 && copied) {
        copied = false;
        error = errno;
    }
    // The change time is compared too, because a program can write and then set the modification
    // time back, but cannot set the change time that way. Reading moves neither.
    struct statx after {};
    const bool unchanged = statOpen(in, &after) && after.stx_size == before.stx_size && equalTimes(after.stx_mtime, entry->modified)
        && equalTimes(after.stx_ctime, entry->changed);
    ::close(in);
    // A failed copy is reported ahead of a changed source, since its error is the more exact one.
    if (!copied) {
        return fail(error, copyText("Cannot copy %1 into the trash: %2").arg(QFile::decodeName(shown), qt_error_string(error)));
    }
    return unchanged || failChanged(shown);
}

bool TreeCopy::copyLink(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown,
    Entry *entry)
{
    // One byte more than the reported size, and at least 256: a target of 300 bytes gets 301,
    // readlinkat returns 300 and the loop ends at once.
    QByteArray target(qMax<qsizetype>(entry->size + 1, 256), Qt::Uninitialized);
    ssize_t length = -1;
    // A completely filled buffer may hold a cut target, so it is doubled and read again, until it
    // has reached 1 MiB.
    while ((length = ::readlinkat(sourceFd, name.constData(), target.data(), size_t(target.size()))) == target.size()
        && target.size() < (1 << 20)) {
        target.resize(target.size() * 2);
    }
    if (length < 0) {
        return failErrno("Cannot read %1: %2", shown);
    }
    target.truncate(length);
    if (::symlinkat(target.constData(), targetFd, targetName.constData()) != 0) {
        _targetTaken = targetFd == _targetFd && errno == EEXIST;
        return failErrno("Cannot copy %1 into the trash: %2", shown);
    }
    _targetMade = _targetMade || targetFd == _targetFd;
    // A link's access time is left as it is; only the modification time is carried over.
    const timespec times[2] = { { 0, UTIME_OMIT }, entry->modified };
    if (::utimensat(targetFd, targetName.constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return failErrno("Cannot copy %1 into the trash: %2", shown);
    }
    // The link read is the one looked at.
    struct statx st {};
    return (statEntry(sourceFd, name, &st) && st.stx_ino == entry->inode && equalTimes(st.stx_ctime, entry->changed)) || failChanged(shown);
}

bool TreeCopy::copyFolder(int sourceFd, const QByteArray &name, int targetFd, const QByteArray &targetName, const QByteArray &shown,
    Entry *entry)
{
    const int in = openFolderAt(sourceFd, name);
    if (in < 0) {
        return failErrno("Cannot read %1: %2", shown);
    }
    struct statx st {};
    // The folder opened must be the one copyEntry() recorded, or the copy would hold a different
    // tree than the record says.
    if (!statOpen(in, &st) || makedev(st.stx_dev_major, st.stx_dev_minor) != entry->device || st.stx_ino != entry->inode) {
        ::close(in);
        return failChanged(shown);
    }
    // Without this the copy would meet its own output and go on into it.
    if (entry->device == _forbiddenDevice && entry->inode == _forbiddenInode) {
        ::close(in);
        return fail(ELOOP, copyText("%1 holds the trash itself: it cannot be copied into it").arg(QFile::decodeName(shown)));
    }
    // Mode 0700 for now, whatever the source has: a folder of mode 0500 could not be filled.
    if (::mkdirat(targetFd, targetName.constData(), 0700) != 0) {
        _targetTaken = targetFd == _targetFd && errno == EEXIST;
        const bool failed = failErrno("Cannot copy %1 into the trash: %2", shown);
        ::close(in);
        return failed;
    }
    _targetMade = _targetMade || targetFd == _targetFd;
    const int out = openFolderAt(targetFd, targetName);
    std::vector<QByteArray> names;
    // When the new folder could not be opened, errno is still that of the open and goes into the
    // message below.
    bool copied = out >= 0 ? folderNames(in, &names) : false;
    if (!copied) {
        failErrno("Cannot copy %1 into the trash: %2", shown);
    }
    for (const auto &child : names) {
        if (!copied) {
            break;
        }
        Entry childEntry;
        childEntry.name = child;
        // The child goes between the two open folders, so a path above them that is renamed
        // meanwhile does not matter.
        copied = copyEntry(in, child, out, child, shown + '/' + child, &childEntry);
        entry->children.push_back(std::move(childEntry));
    }
    // Its times and mode once nothing more goes in.
    const timespec times[2] = { timeOf(st.stx_atime), entry->modified };
    if (copied && (::fchmod(out, entry->mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0)) {
        copied = failErrno("Cannot copy %1 into the trash: %2", shown);
    }
    if (out >= 0) {
        ::close(out);
    }
    ::close(in);
    return copied;
}

// Decides whether an entry is still the one that was copied. For files the size and both times
// must match, for links the change time, for folders only identity and type.
bool TreeCopy::isAsCopied(const struct statx &st, const Entry &entry)
{
    if (makedev(st.stx_dev_major, st.stx_dev_minor) != entry.device || st.stx_ino != entry.inode
        || (st.stx_mode & S_IFMT) != (entry.mode & S_IFMT)) {
        return false;
    }
    // A folder's own times change with what comes and goes in it; its
    // entries are looked at one by one.
    return S_ISDIR(entry.mode)
        || (equalTimes(st.stx_ctime, entry.changed)
            && (!S_ISREG(entry.mode) || (off_t(st.stx_size) == entry.size && equalTimes(st.stx_mtime, entry.modified))));
}

bool TreeCopy::removeSource()
{
    _removedAny = false;
    struct statx folder {};
    // Removing a name needs write and search rights on the folder that holds it. AT_EACCESS asks
    // for the effective user, as the removal itself will.
    if (!statOpen(_sourceFd, &folder) || isImmutable(folder) || ::faccessat(_sourceFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        // An immutable folder makes no call fail, so errno is set by hand to give the message a
        // reason.
        if (errno == 0 || isImmutable(folder)) {
            errno = EPERM;
        }
        return failErrno("Cannot remove %1 from its folder: %2", _root.name);
    }
    // The whole tree is checked before the first removal, so a change found by then costs nothing
    // of the source.
    return checkEntry(_sourceFd, _root, _root.name) && removeEntry(_sourceFd, _root, _root.name);
}

// Fills st for the caller, who may use it only with AsCopied. With Failed the error is already
// recorded; Gone is no error.
TreeCopy::Look TreeCopy::lookAgain(int folderFd, const Entry &entry, const QByteArray &shown, struct statx *st)
{
    if (!statEntry(folderFd, entry.name, st)) {
        // Gone since: the copy holds it.
        return errno == ENOENT ? Look::Gone : (failErrno("Cannot read %1: %2", shown), Look::Failed);
    }
    return isAsCopied(*st, entry) ? Look::AsCopied : (failChanged(shown), Look::Failed);
}

// Changes nothing on disk. True means that the entry can go or has gone already.
bool TreeCopy::checkEntry(int folderFd, const Entry &entry, const QByteArray &shown)
{
    struct statx st {};
    if (const Look look = lookAgain(folderFd, entry, shown, &st); look != Look::AsCopied) {
        return look == Look::Gone;
    }
    if (isImmutable(st)) {
        return fail(EPERM, copyText("%1 cannot be removed (it is immutable or append-only): it stays where it is").arg(QFile::decodeName(shown)));
    }
    if (!S_ISDIR(entry.mode)) {
        return true;
    }
    const int fd = openFolderAt(folderFd, entry.name);
    if (fd < 0) {
        return failErrno("Cannot read %1: %2", shown);
    }
    bool ok = true;
    std::vector<QByteArray> names;
    if (!folderNames(fd, &names)) {
        ok = failErrno("Cannot read %1: %2", shown);
    } else if (!names.empty() && ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        // An empty one goes whatever its own rights.
        ok = failErrno("Cannot remove what %1 holds: %2", shown);
    }
    // Goes through what is there now, not through the record. If the copy holds a and b and the
    // folder now has a, b and c, the check fails at c; a recorded name that is missing passes.
    for (const auto &name : names) {
        const auto copied = std::find_if(entry.children.cbegin(), entry.children.cend(), [&name](const Entry &e) { return e.name == name; });
        if (copied == entry.children.cend()) {
            ok = failChanged(shown + '/' + name);
            break;
        }
        if (!checkEntry(fd, *copied, shown + '/' + name)) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    return ok;
}

// Looks once more right before each removal, because time has passed since checkEntry().
bool TreeCopy::removeEntry(int folderFd, const Entry &entry, const QByteArray &shown)
{
    struct statx st {};
    if (const Look look = lookAgain(folderFd, entry, shown, &st); look != Look::AsCopied) {
        return look == Look::Gone;
    }
    if (!S_ISDIR(entry.mode)) {
        if (::unlinkat(folderFd, entry.name.constData(), 0) != 0) {
            // Someone else removed it first, which is as good, but it does not count as removed by
            // this object.
            return errno == ENOENT || failErrno("Cannot remove %1: %2", shown);
        }
        // From here on the copy is needed: moveToTrash() asks for this flag before it drops the
        // copy.
        _removedAny = true;
        return true;
    }
    const int fd = openFolderAt(folderFd, entry.name);
    if (fd < 0) {
        return failErrno("Cannot remove %1: %2", shown);
    }
    bool ok = true;
    // Follows the record, not the folder, so a file that appeared since is not deleted unseen. It
    // makes the folder's own removal below fail instead, as that takes only empty folders.
    for (const auto &child : entry.children) {
        if (!removeEntry(fd, child, shown + '/' + child.name)) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (!ok) {
        return false;
    }
    if (::unlinkat(folderFd, entry.name.constData(), AT_REMOVEDIR) != 0) {
        // Something new in it since it was checked.
        return errno == ENOTEMPTY || errno == EEXIST ? failChanged(shown) : failErrno("Cannot remove %1: %2", shown);
    }
    _removedAny = true;
    return true;
}

void TreeCopy::removeCopy()
{
    // A second call does nothing, so it can follow a failed copy(), which has already cleaned up.
    if (_targetMade) {
        removeTree(_targetFd, _targetName);
        ::fsync(_targetFd);
        _targetMade = false;
    }
}

// Works as far as it can and reports nothing, since the failure that led here is the one the user
// should see.
void TreeCopy::removeTree(int folderFd, const QByteArray &name)
{
    struct stat st {};
    if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(folderFd, name.constData(), 0);
        return;
    }
    // A copied folder may have kept its owner out; the copy is ours.
    ::fchmodat(folderFd, name.constData(), 0700, 0);
    const int fd = openFolderAt(folderFd, name);
    if (fd >= 0) {
        std::vector<QByteArray> names;
        // The contents go first, because the folder itself can be removed only when it is empty.
        folderNames(fd, &names);
        for (const auto &child : names) {
            removeTree(fd, child);
        }
        ::close(fd);
    }
    ::unlinkat(folderFd, name.constData(), AT_REMOVEDIR);
}

bool TreeCopy::fail(int error, const QString &text)
{
    _error = error;
    _errorString = text;
    return false;
}

bool TreeCopy::failErrno(const char *text, const QByteArray &shown)
{
    // Read before translating and decoding, which may overwrite errno.
    const int error = errno;
    return fail(error, copyText(text).arg(QFile::decodeName(shown), qt_error_string(error)));
}

// No system call fails when a change is noticed, so EBUSY is chosen here; SystemError turns it
// into Busy.
bool TreeCopy::failChanged(const QByteArray &shown)
{
    return fail(EBUSY, copyText("%1 changed while it was copied into the trash: it stays where it is").arg(QFile::decodeName(shown)));
}

} // namespace VRN::Platform
