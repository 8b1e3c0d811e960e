/*
 * Stores the state of a cloud placeholder in an extended attribute of the file or folder itself,
 * and creates placeholders or frees their content on that basis. A dehydrated file loses its read
 * bits, which are recorded as flags in its state; reading that state back may therefore need a
 * brief loan of the owner's read permission, after which a cache shared under a mutex answers.
 * Writes and removals go to the attribute first and then bring the cache in line. System call
 * failures are stored through SystemError before any cleanup call can change errno, and
 * lastErrorResult() turns them into the returned result.
 */
#include "platform/cloudfilesstate.h"

#include "platform/systemerror.h"
#include "platform/xattr.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <mutex>

#include <cerrno>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace VRN::Platform::CloudFiles::Internal {

namespace {
    constexpr const char *placeholderAttribute = "user.quillmoor.cloudfiles.placeholder";
    constexpr const char *rootAttribute = "user.quillmoor.cloudfiles.root";
    // Layout of the placeholder attribute: magic, version, flags, pin state,
    // identity.
    constexpr quint32 stateMagic = 0x51434650; // "QCFP"
    // readState() takes any other version for damaged state, so a new number makes placeholders
    // already on disk unreadable unless the old one is still accepted there.
    constexpr quint8 stateVersion = 1;

    // 100 ns units between 1601-01-01 and 1970-01-01.
    constexpr qint64 fileTimeEpochOffset = 116444736000000000LL;
}

// Called after something has failed: if no error is recorded, it still answers Failure, so a
// failed call can't come back as Success. Codes that don't fit in 16 bits become Failure too.
HResult lastErrorResult()
{
    const long code = SystemError::lastError();
    if (code == SystemError::Success) {
        return Failure;
    }
    return code < 0x10000 ? hresultFromWin32(code) : Failure;
}

namespace {
    // States of files that hide their content from their owner too: the
    // system reads extended attributes of such a file only with read
    // permission, which is lent for a moment the first time and never again.
    struct HiddenState
    {
        // Tells whether the path still names the same file; a different inode makes the entry
        // stale.
        ino_t inode = 0;
        QByteArray raw;
    };
    // Held while read permission is lent as well: a second thread would otherwise see the owner
    // bit set, take the file for one that isn't hidden and give up.
    std::mutex hiddenMutex;
    QHash<QString, HiddenState> hiddenStates;

    // Handles a regular file of the effective user without owner read permission; anything else
    // returns false with the earlier error left for the caller.
    bool readHiddenState(const QString &path, QByteArray *raw, bool *present)
    {
        const QByteArray file = QFile::encodeName(path);
        std::lock_guard lock(hiddenMutex);
        struct stat st {};
        if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IRUSR)) {
            return false;
        }
        const auto cached = hiddenStates.constFind(path);
        if (cached != hiddenStates.cend() && cached->inode == st.st_ino) {
            *raw = cached->raw;
            *present = !raw->isNull();
            return true;
        }
        if (::chmod(file.constData(), (st.st_mode & 07777) | S_IRUSR) != 0) {
            return false;
        }
        bool ok = false;
        *raw = ExtendedAttributes::read(path, placeholderAttribute, present, &ok);
        // Kept across the chmod that takes the permission back, so the caller learns why the read
        // failed.
        const long error = SystemError::lastError();
        ::chmod(file.constData(), st.st_mode & 07777);
        if (!ok) {
            SystemError::setLastError(error);
            return false;
        }
        // A null array records that the attribute is absent; the cached path above derives
        // `present` from it.
        hiddenStates.insert(path, { st.st_ino, *present ? *raw : QByteArray() });
        return true;
    }

    // Changes an entry that exists but adds none: a file not yet cached is read from disk when
    // first needed. Without this, a hidden file would go on reporting the state it had before the
    // write.
    void updateHiddenState(const QString &path, const QByteArray &raw)
    {
        std::lock_guard lock(hiddenMutex);
        const auto cached = hiddenStates.find(path);
        if (cached != hiddenStates.end()) {
            cached->raw = raw;
            if (raw.isNull()) {
                hiddenStates.erase(cached);
            }
        }
    }
}

const char *stateAttributeName()
{
    return placeholderAttribute;
}

QByteArray readStateAttribute(const QString &path, bool *present, bool *ok)
{
    QByteArray raw = ExtendedAttributes::read(path, placeholderAttribute, present, ok);
    // Other errors are passed on as they are; just a refused permission can mean a hidden file.
    if (!*ok && SystemError::lastError() == SystemError::fromErrno(EACCES)) {
        *ok = readHiddenState(path, &raw, present);
    }
    return raw;
}

HResult readState(const QString &path, PlaceholderState *state, bool *found)
{
    *found = false;
    bool ok = false;
    bool present = false;
    const QByteArray raw = readStateAttribute(path, &present, &ok);
    if (!ok) {
        return lastErrorResult();
    }
    // No attribute is an ordinary file, not an error: Success with found left false.
    if (!present) {
        return Success;
    }
    QDataStream stream(raw);
    stream.setByteOrder(QDataStream::LittleEndian);
    quint32 magic = 0;
    quint8 version = 0;
    quint32 identityLength = 0;
    // Flags and pin state land in the caller's object before the checks below, so its content
    // counts only when found is true.
    stream >> magic >> version >> state->flags >> state->pinState >> identityLength;
    // The header takes 17 bytes, so an identity of 10 bytes needs a value of exactly 27. Bytes
    // missing or left over both count as damage.
    if (stream.status() != QDataStream::Ok || magic != stateMagic || version != stateVersion || identityLength > MaxIdentityLength
        || raw.size() != qsizetype(4 + 1 + 4 + 4 + 4 + identityLength)) {
        // Damaged state: the file is not a usable placeholder.
        return hresultFromWin32(364); // metadata corrupt
    }
    state->identity = raw.right(identityLength);
    *found = true;
    return Success;
}

HResult writeState(const QString &path, const PlaceholderState &state)
{
    // The same limit readState() enforces; a longer identity would be stored but then be rejected
    // as damaged.
    if (quint32(state.identity.size()) > MaxIdentityLength) {
        return MetadataTooLarge;
    }
    QByteArray raw;
    {
        QDataStream stream(&raw, QIODevice::WriteOnly);
        stream.setByteOrder(QDataStream::LittleEndian);
        stream << stateMagic << stateVersion << state.flags << state.pinState << quint32(state.identity.size());
    }
    // Appended as plain bytes: streaming a QByteArray would put a second length in front and break
    // the size check in readState().
    raw.append(state.identity);
    if (ExtendedAttributes::write(path, placeholderAttribute, raw)) {
        updateHiddenState(path, raw);
        return Success;
    }
    if (SystemError::lastError() == SystemError::fromErrno(ENOSPC) || SystemError::lastError() == SystemError::fromErrno(E2BIG)
        || SystemError::lastError() == SystemError::DiskFull) {
        return MetadataTooLarge;
    }
    return lastErrorResult();
}

HResult removeState(const QString &path)
{
    if (!ExtendedAttributes::write(path, placeholderAttribute, QByteArray())) {
        return lastErrorResult();
    }
    // The null array drops the cache entry, so a later read of a hidden file goes to the disk
    // again.
    updateHiddenState(path, QByteArray());
    return Success;
}

// Flags 0x100 and 0x200 together give 0440.
mode_t hiddenReadBits(const PlaceholderState &state)
{
    return (state.has(PlaceholderState::HiddenReadOwner) ? S_IRUSR : 0) | (state.has(PlaceholderState::HiddenReadGroup) ? S_IRGRP : 0)
        | (state.has(PlaceholderState::HiddenReadOthers) ? S_IROTH : 0);
}

// Sets or clears all three flags, so earlier records don't linger: 0640 sets owner and group and
// clears others. Bits other than read are ignored.
void setHiddenReadBits(PlaceholderState *state, mode_t bits)
{
    state->set(PlaceholderState::HiddenReadOwner, bits & S_IRUSR);
    state->set(PlaceholderState::HiddenReadGroup, bits & S_IRGRP);
    state->set(PlaceholderState::HiddenReadOthers, bits & S_IROTH);
}

// The presence of the attribute decides, not its value; a failed read counts as not registered.
bool isRegisteredSyncRoot(const QString &path)
{
    bool found = false;
    bool ok = false;
    ExtendedAttributes::read(path, rootAttribute, &found, &ok);
    return ok && found;
}

// Walks up by text and returns the nearest root: "/a/b" is tried first, then "/a", then "/". With
// nested roots the inner one wins.
QString syncRootOf(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!current.isEmpty()) {
        if (isRegisteredSyncRoot(current)) {
            return current;
        }
        if (current == QLatin1String("/")) {
            break;
        }
        const int slash = current.lastIndexOf(QLatin1Char('/'));
        current = slash > 0 ? current.left(slash) : QStringLiteral("/");
    }
    return {};
}

// 116444736015000000 gives 15000000 / 10000000 = 1; the fraction of a second is dropped.
qint64 fileTimeToUnix(qint64 fileTime)
{
    return (fileTime - fileTimeEpochOffset) / 10000000;
}

bool punchHole(const QString &path, qint64 offset, qint64 length)
{
    const QByteArray file = QFile::encodeName(path);
    int fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    bool lent = false;
    if (fd < 0 && errno == EACCES && ::stat(file.constData(), &st) == 0 && st.st_uid == ::geteuid()) {
        // A read-only file still gives up its content.
        lent = ::chmod(file.constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
        fd = ::open(file.constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    }
    bool ok = fd >= 0;
    // A zero length is skipped because fallocate rejects it. The fallback truncates to nothing and
    // back, which loses everything, so it needs a range covering the whole file: 4096 bytes of an
    // 8192-byte file fail instead.
    if (ok && length > 0 && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) != 0) {
        // File systems without holes: the whole file becomes one, nothing
        // else is asked for.
        struct stat own {};
        ok = (errno == EOPNOTSUPP || errno == ENOSYS) && ::fstat(fd, &own) == 0 && offset == 0 && length >= own.st_size
            && ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, own.st_size) == 0;
    }
    if (!ok) {
        // Taken before close and chmod, which may overwrite errno.
        SystemError::setLastErrorFromErrno();
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (lent) {
        ::chmod(file.constData(), st.st_mode & 07777);
    }
    return ok;
}

HResult createPlaceholderEntry(const QString &directory, PlaceholderCreateInfo &entry)
{
    const QString name = entry.relativeFileName ? QString::fromWCharArray(entry.relativeFileName) : QString();
    // The name must be a single path component, so the entry lands directly in `directory`. A null
    // name arrives here as empty; an embedded null character would cut the path short in the
    // system calls.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0))) {
        entry.result = hresultFromWin32(SystemError::InvalidName);
        return entry.result;
    }
    if (entry.fileIdentityLength > MaxIdentityLength) {
        entry.result = MetadataTooLarge;
        return entry.result;
    }

    const QString path = directory + QLatin1Char('/') + name;
    const QByteArray file = QFile::encodeName(path);
    const bool isDirectory = entry.fsMetadata.basicInfo.fileAttributes & AttributeDirectory;

    PlaceholderState state;
    state.set(PlaceholderState::InSync, entry.flags & CreateMarkInSync);
    // The length was checked above, so the cast to int can't overflow.
    state.identity = QByteArray(static_cast<const char *>(entry.fileIdentity), int(entry.fileIdentityLength));

    int fd = -1;
    if (isDirectory) {
        if (::mkdir(file.constData(), 0777) != 0) {
            SystemError::setLastErrorFromErrno();
            entry.result = errno == EEXIST ? AlreadyExists : lastErrorResult();
            return entry.result;
        }
        state.set(PlaceholderState::PopulationDisabled, entry.flags & CreateDisableOnDemandPopulation);
    } else {
        // O_EXCL refuses a file that already exists, so the unlink on a later failure removes just
        // what this call created.
        fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            SystemError::setLastErrorFromErrno();
            entry.result = errno == EEXIST ? AlreadyExists : lastErrorResult();
            return entry.result;
        }
        // The content is a hole until the provider transfers it.
        if (::ftruncate(fd, qMax<qint64>(entry.fsMetadata.fileSize, 0)) != 0) {
            SystemError::setLastErrorFromErrno();
            ::close(fd);
            ::unlink(file.constData());
            entry.result = lastErrorResult();
            return entry.result;
        }
        state.set(PlaceholderState::Dehydrated, true);
        // The mode is read back because the umask has shaped it: with 022 the file is 0644, all
        // three read bits are recorded and 0200 remains. The write bits stay, as writeState()
        // needs them to set the attribute. It must run after this, or the recorded bits would be
        // lost.
        struct stat created {};
        if (::fstat(fd, &created) == 0 && (created.st_mode & 0444)) {
            // Without the front nobody reads the hole as content.
            setHiddenReadBits(&state, created.st_mode & 0444);
            ::fchmod(fd, created.st_mode & 07333);
        }
    }

    HResult result = writeState(path, state);
    if (result == Success) {
        const qint64 lastWrite = entry.fsMetadata.basicInfo.lastWriteTime;
        const qint64 lastAccess = entry.fsMetadata.basicInfo.lastAccessTime;
        // Without a write time both times stay as the system set them, even if an access time was
        // given. This comes after the ftruncate, which would stamp the file with the current time.
        if (lastWrite > 0) {
            struct timespec times[2];
            times[0].tv_sec = time_t(fileTimeToUnix(lastAccess > 0 ? lastAccess : lastWrite));
            times[0].tv_nsec = 0;
            times[1].tv_sec = time_t(fileTimeToUnix(lastWrite));
            times[1].tv_nsec = 0;
            // A folder has no descriptor here, so it is reached by path.
            if ((fd >= 0 ? ::futimens(fd, times) : ::utimensat(AT_FDCWD, file.constData(), times, AT_SYMLINK_NOFOLLOW)) != 0) {
                SystemError::setLastErrorFromErrno();
                result = lastErrorResult();
            }
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (result != Success) {
        // No half-made placeholder stays behind.
        isDirectory ? ::rmdir(file.constData()) : ::unlink(file.constData());
    }
    entry.result = result;
    return result;
}

}
