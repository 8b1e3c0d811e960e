/*
 * Carries out the calls on placeholders: opening handles, converting, updating, pinning and
 * describing entries whose state is stored with the file. A handle carries a path and a
 * descriptor, and the calls work through the path: they read the state with readState, check that
 * the change is allowed, store it with writeState and then touch the content. That order matters
 * when a file is dehydrated, as its state must record the change and the read permissions before
 * either is taken away. The handle calls first ask for an injected error, so that tests can make
 * them fail. Failures of system calls pass through SystemError and come back as an HResult from
 * lastErrorResult.
 */
#include "platform/cloudfiles.h"

#include "platform/cloudfilesstate.h"
#include "platform/filefront.h"
#include "platform/systemerror.h"

#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VRN::Platform::CloudFiles {

using namespace Internal;
using Testing::Operation;

// The descriptor keeps the entry open and, for an exclusive handle, carries the lock. The calls on
// a handle use the path.
struct OpenFile
{
    QString path;
    int fd = -1;
};

namespace {
    struct Message
    {
        HResult result;
        const char *text;
    };

    // errorMessage searches this table before it asks for the system's text. Codes without a row,
    // such as InvalidArgument, get their text there.
    constexpr Message messages[] = {
        { Success, "The operation completed successfully." },
        { Failure, "Unspecified error." },
        { InvalidHandle, "The handle is invalid." },
        { MetadataTooLarge, "The cloud file metadata is too large." },
        { NotACloudFile, "The file is not a cloud file." },
        { NotInSync, "The file is not in sync with the cloud." },
        { AlreadyConnected, "The cloud sync root is already connected with another cloud sync provider." },
        { InvalidRequest, "The cloud operation is invalid." },
        { Unsuccessful, "The cloud operation was unsuccessful." },
        { NotUnderSyncRoot, "The operation is only supported on files under a cloud sync root." },
        { InUse, "The operation cannot be performed on cloud files in use." },
        { Pinned, "The operation cannot be performed on pinned cloud files." },
        { RequestCanceled, "The cloud operation was canceled by user." },
        { AccessDenied, "Access to the cloud file is denied." },
        { ProviderNotRunning, "The cloud file provider is not running." },
        { NotASyncRoot, "The file is not a cloud sync root." },
        { hresultFromWin32(364), "The cloud file metadata is corrupt and unreadable." },
    };

    // True means that the caller must stop and report a failure without doing its work.
    bool injected(Operation operation, HResult *result)
    {
        return takeInjectedError(operation, result);
    }

    bool statPath(const QString &path, struct stat *st)
    {
        // lstat looks at a symbolic link itself, not at its target, in line with the O_NOFOLLOW of
        // the open calls.
        if (::lstat(QFile::encodeName(path).constData(), st) != 0) {
            SystemError::setLastErrorFromErrno();
            return false;
        }
        return true;
    }

    // The start that calls on a handle share: an injected failure, the
    // handle, the entry and its placeholder state.
    HResult beginCall(Operation operation, Handle handle, struct stat *st, PlaceholderState *state, bool *found)
    {
        HResult result = Success;
        if (injected(operation, &result)) {
            return result;
        }
        if (!handle) {
            return InvalidHandle;
        }
        if (!statPath(handle->path, st)) {
            return lastErrorResult();
        }
        // An entry without placeholder state is no failure at this point, only `found` tells.
        // convertToPlaceholder goes on with such an entry, while updatePlaceholder and
        // getPlaceholderInfo answer NotACloudFile.
        return readState(handle->path, state, found);
    }

    // Takes the read permissions from a dehydrated file, after its state
    // recorded them: without the front a program meets an error, not zeros.
    void hideContent(const QString &path, const struct stat &st)
    {
        // The mask 07333 drops the three read bits and keeps write, execute and the special bits:
        // 0644 becomes 0200 and 0755 becomes 0311. `st` must come from before the change, and its
        // read bits must already be in the stored state, or they could not be given back.
        if (st.st_mode & 0444) {
            ::chmod(QFile::encodeName(path).constData(), st.st_mode & 07333);
        }
    }

    // Whether another holder keeps the file from being changed.
    bool isInUse(const QString &path)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return false;
        }
        // A flock belongs to the open file and not to the process, so a lock that
        // openFileWithOplock took in this same process counts as well. The trial lock goes away
        // with the close below.
        const bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        // A program reading it through the front holds no lock.
        return busy || FileFront::isHeldOpen(path);
    }

    HResult resizeDehydrated(const QString &path, qint64 size)
    {
        // Growing the file this way adds a hole and no data, so it can take the size of content
        // that is not there.
        if (::truncate(QFile::encodeName(path).constData(), size) != 0) {
            SystemError::setLastErrorFromErrno();
            return lastErrorResult();
        }
        return Success;
    }

    HResult setTimes(const QString &path, const FsMetadata &metadata)
    {
        // A last write time of zero or less means that no times were given, and the file keeps its
        // own. A missing access time takes the value of the write time. Both are stored in whole
        // seconds.
        const qint64 lastWrite = metadata.basicInfo.lastWriteTime;
        if (lastWrite <= 0) {
            return Success;
        }
        const qint64 lastAccess = metadata.basicInfo.lastAccessTime > 0 ? metadata.basicInfo.lastAccessTime : lastWrite;
        struct timespec times[2];
        times[0].tv_sec = time_t(fileTimeToUnix(lastAccess));
        times[0].tv_nsec = 0;
        times[1].tv_sec = time_t(fileTimeToUnix(lastWrite));
        times[1].tv_nsec = 0;
        if (::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            SystemError::setLastErrorFromErrno();
            return lastErrorResult();
        }
        return Success;
    }

    HResult setPinStateOf(const QString &path, quint32 pinState, bool mustBePlaceholder)
    {
        PlaceholderState state;
        bool found = false;
        const HResult read = readState(path, &state, &found);
        if (read != Success) {
            return read;
        }
        // The entry that a caller named must be a placeholder. Entries met while walking a folder
        // may be plain files, which are passed over as a success.
        if (!found) {
            return mustBePlaceholder ? NotACloudFile : Success;
        }
        state.pinState = pinState;
        return writeState(path, state);
    }
}

QString errorMessage(HResult result)
{
    for (const auto &message : messages) {
        if (message.result == result) {
            return QString::fromLatin1(message.text);
        }
    }
    // An upper half of 0x8007 marks a wrapped system error code, kept in the lower 16 bits.
    // InvalidArgument is 0x80070057, so the text of code 87 is looked up.
    if ((quint32(result) & 0xFFFF0000u) == 0x80070000u) {
        const QString text = SystemError::message(long(quint32(result) & 0xFFFFu));
        if (!text.isEmpty()) {
            return text;
        }
    }
    return QStringLiteral("Unknown error 0x%1.").arg(quint32(result), 8, 16, QLatin1Char('0'));
}

Handle openFile(const QString &path)
{
    HResult result = Success;
    // The injected result itself is dropped, since this call can only return null: the reason is
    // AccessDenied whichever error was injected.
    if (injected(Operation::OpenFile, &result)) {
        SystemError::setLastError(SystemError::AccessDenied);
        return nullptr;
    }
    // A handle without access rights only names the file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SystemError::setLastErrorFromErrno();
        return nullptr;
    }
    // The caller owns the handle and gives it back with closeHandle.
    return new OpenFile { path, fd };
}

HResult openFileWithOplock(const QString &path, quint32 openFlags, Handle *handle)
{
    *handle = nullptr;
    HResult result = Success;
    if (injected(Operation::OpenFile, &result)) {
        return result;
    }
    const QByteArray file = QFile::encodeName(path);
    const bool exclusive = openFlags & OpenExclusive;
    // An exclusive handle needs a descriptor opened for reading, because flock does not work on an
    // O_PATH one.
    const int fd = ::open(file.constData(), (exclusive ? O_RDONLY : O_PATH) | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        SystemError::setLastErrorFromErrno();
        return lastErrorResult();
    }
    if (exclusive && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno has to be kept before the calls that follow, as each of them may overwrite it.
        const bool busy = errno == EWOULDBLOCK;
        SystemError::setLastErrorFromErrno();
        ::close(fd);
        return busy ? InUse : lastErrorResult();
    }
    *handle = new OpenFile { path, fd };
    return Success;
}

// Closing the descriptor also releases the lock of an exclusive handle. A handle may be closed
// only once, since its memory is freed here; null is ignored.
void closeHandle(Handle handle)
{
    if (!handle) {
        return;
    }
    ::close(handle->fd);
    delete handle;
}

HResult createPlaceholders(const QString &baseDirectory, PlaceholderCreateInfo *placeholders, quint32 count, quint32,
    quint32 *entriesProcessed)
{
    if (entriesProcessed) {
        *entriesProcessed = 0;
    }
    HResult result = Success;
    if (injected(Operation::CreatePlaceholders, &result)) {
        return result;
    }
    if (count > 0 && !placeholders) {
        return InvalidArgument;
    }
    if (syncRootOf(baseDirectory).isEmpty()) {
        return NotUnderSyncRoot;
    }
    // Every entry is tried; the call reports the first failure.
    HResult first = Success;
    for (quint32 i = 0; i < count; ++i) {
        const HResult entry = createPlaceholderEntry(baseDirectory, placeholders[i]);
        if (first == Success) {
            first = entry;
        }
        // Counts the entries that were tried, failed ones included. With three entries of which
        // the second fails, the count is 3 and the call returns the second one's result.
        if (entriesProcessed) {
            *entriesProcessed = i + 1;
        }
    }
    return first;
}

HResult convertToPlaceholder(Handle handle, const void *fileIdentity, quint32 fileIdentityLength, quint32 convertFlags,
    qint64 *convertUsn, void *)
{
    if (convertUsn) {
        *convertUsn = 0;
    }
    struct stat st {};
    PlaceholderState state;
    bool found = false;
    HResult result = beginCall(Operation::ConvertToPlaceholder, handle, &st, &state, &found);
    if (result != Success) {
        return result;
    }
    if (fileIdentityLength > MaxIdentityLength) {
        return MetadataTooLarge;
    }
    const QString &path = handle->path;
    if (syncRootOf(path).isEmpty()) {
        return NotUnderSyncRoot;
    }
    const bool isDirectory = S_ISDIR(st.st_mode);
    const bool dehydrate = !isDirectory && (convertFlags & ConvertDehydrate);
    // The refusals all come before the first change, so a refused conversion leaves state and
    // content as they were. A file counts as always full by this call's flag or by an earlier
    // one's.
    if (dehydrate && ((convertFlags & ConvertAlwaysFull) || state.has(PlaceholderState::AlwaysFull))) {
        return InvalidRequest;
    }
    if (dehydrate && state.pinState == PinStatePinned) {
        return Pinned;
    }
    if (dehydrate && isInUse(path)) {
        return InUse;
    }

    // Converting an existing placeholder replaces its identity, and a null identity empties it,
    // while the pin state stays.
    state.identity = QByteArray(static_cast<const char *>(fileIdentity), fileIdentity ? int(fileIdentityLength) : 0);
    // These two marks follow the flags both ways: converting again without ConvertMarkInSync takes
    // the in-sync mark away.
    state.set(PlaceholderState::InSync, convertFlags & ConvertMarkInSync);
    state.set(PlaceholderState::AlwaysFull, convertFlags & ConvertAlwaysFull);
    if (isDirectory) {
        // A converted folder holds its entries already.
        state.set(PlaceholderState::PopulationDisabled, !(convertFlags & ConvertEnableOnDemandPopulation));
    } else if (dehydrate) {
        state.set(PlaceholderState::Dehydrated, true);
        // The bits are added to those recorded before, because a file that is already hidden shows
        // none on disk. A file of mode 0644 records 0444; a second call sees 0200, adds nothing
        // and keeps 0444.
        setHiddenReadBits(&state, hiddenReadBits(state) | (st.st_mode & 0444));
    }
    result = writeState(path, state);
    // Content is given up only once the state is stored. If punching fails, the file stays marked
    // dehydrated with its read permissions in place, and hideDehydratedContent can still take
    // them.
    if (result == Success && dehydrate && !punchHole(path, 0, st.st_size)) {
        return lastErrorResult();
    }
    if (result == Success && dehydrate) {
        hideContent(path, st);
    }
    return result;
}

HResult updatePlaceholder(Handle handle, const FsMetadata *fsMetadata, const void *fileIdentity, quint32 fileIdentityLength,
    const FileRange *dehydrateRanges, quint32 dehydrateRangeCount, quint32 updateFlags, qint64 *updateUsn, void *)
{
    if (updateUsn) {
        *updateUsn = 0;
    }
    struct stat st {};
    PlaceholderState state;
    bool found = false;
    HResult result = beginCall(Operation::UpdatePlaceholder, handle, &st, &state, &found);
    if (result != Success) {
        return result;
    }
    if (!found) {
        return NotACloudFile;
    }
    if (fileIdentity && fileIdentityLength > MaxIdentityLength) {
        return MetadataTooLarge;
    }
    const QString &path = handle->path;

    const bool isDirectory = S_ISDIR(st.st_mode);
    const bool dehydrate = !isDirectory && (updateFlags & UpdateDehydrate);
    const bool markInSync = updateFlags & UpdateMarkInSync;
    if (dehydrate) {
        // Only content that the provider has can be given up.
        if (state.has(PlaceholderState::AlwaysFull)) {
            return InvalidRequest;
        }
        if (state.pinState == PinStatePinned) {
            return Pinned;
        }
        if (!markInSync && !state.has(PlaceholderState::InSync)) {
            return NotInSync;
        }
        if (isInUse(path)) {
            return InUse;
        }
    }
    // True when the file is full now and stays so. Only then must a given size match: a full file
    // of 100 bytes refuses a size of 200, but together with UpdateDehydrate it is resized to 200
    // and emptied.
    const bool contentStays = !dehydrate && !state.has(PlaceholderState::Dehydrated);
    if (fsMetadata && !isDirectory && contentStays && fsMetadata->fileSize != qint64(st.st_size)) {
        // The size of a full file is its content's.
        return InvalidRequest;
    }

    // A null identity keeps the stored one here, unlike in convertToPlaceholder, where it empties
    // it.
    if (fileIdentity) {
        state.identity = QByteArray(static_cast<const char *>(fileIdentity), int(fileIdentityLength));
    }
    if (markInSync) {
        state.set(PlaceholderState::InSync, true);
    }
    // Tested after the mark above, so clearing wins when both flags are given. In the same way
    // enabling population wins over disabling it below.
    if (updateFlags & UpdateClearInSync) {
        state.set(PlaceholderState::InSync, false);
    }
    if (isDirectory && (updateFlags & UpdateDisableOnDemandPopulation)) {
        state.set(PlaceholderState::PopulationDisabled, true);
    }
    if (isDirectory && (updateFlags & UpdateEnableOnDemandPopulation)) {
        state.set(PlaceholderState::PopulationDisabled, false);
    }
    if (dehydrate) {
        state.set(PlaceholderState::Dehydrated, true);
        setHiddenReadBits(&state, hiddenReadBits(state) | (st.st_mode & 0444));
    }
    // The state goes first: content that is still there when marked
    // dehydrated is only fetched again, never lost.
    result = writeState(path, state);
    if (result != Success) {
        return result;
    }

    // The resize comes before the holes are punched, so that the whole new size is covered when no
    // ranges are given.
    if (fsMetadata && !isDirectory && !contentStays && fsMetadata->fileSize != qint64(st.st_size)) {
        result = resizeDehydrated(path, fsMetadata->fileSize);
        if (result != Success) {
            return result;
        }
        followResizedPlaceholder(path, fsMetadata->fileSize);
    }
    if (dehydrate) {
        const qint64 size = fsMetadata ? fsMetadata->fileSize : qint64(st.st_size);
        if (dehydrateRangeCount == 0 || !dehydrateRanges) {
            if (!punchHole(path, 0, size)) {
                return lastErrorResult();
            }
        }
        for (quint32 i = 0; dehydrateRanges && i < dehydrateRangeCount; ++i) {
            // A length of zero or less is replaced by the file's size, which reaches the end from
            // any offset in the file. With 4096 bytes, offset 1000 and length -1, the hole covers
            // 1000 to 5096.
            const qint64 length = dehydrateRanges[i].length > 0 ? dehydrateRanges[i].length : size;
            if (!punchHole(path, dehydrateRanges[i].startingOffset, length)) {
                return lastErrorResult();
            }
        }
        hideContent(path, st);
    }
    // The times go last, because resizing and punching set a new modification time.
    if (fsMetadata) {
        result = setTimes(path, *fsMetadata);
    }
    return result;
}

HResult setPinState(Handle handle, quint32 pinState, quint32 pinFlags, void *)
{
    HResult result = Success;
    if (injected(Operation::SetPinState, &result)) {
        return result;
    }
    if (!handle) {
        return InvalidHandle;
    }
    // PinStateInherit is the highest pin state, so anything above it is unknown.
    if (pinState > PinStateInherit) {
        return InvalidArgument;
    }
    const QString &path = handle->path;
    // SetPinNone changes the entry alone, SetPinRecurse the entry and what lies below,
    // SetPinRecurseOnly just what lies below. A failure on the entry itself ends the call before
    // the walk starts.
    if (pinFlags != SetPinRecurseOnly) {
        result = setPinStateOf(path, pinState, true);
        if (result != Success) {
            return result;
        }
    }
    if (pinFlags == SetPinNone) {
        return Success;
    }
    // Entries below that are no placeholders have no pin state to set.
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const HResult child = setPinStateOf(it.next(), pinState, false);
        // A failure below does not stop the walk: the remaining entries still get the pin state,
        // and the first failure is returned.
        if (child != Success && result == Success) {
            result = child;
        }
    }
    return result;
}

HResult getPlaceholderInfo(Handle handle, quint32 infoClass, void *buffer, quint32 length, quint32 *returnedLength)
{
    if (returnedLength) {
        *returnedLength = 0;
    }
    struct stat st {};
    PlaceholderState state;
    bool found = false;
    const HResult result = beginCall(Operation::GetPlaceholderInfo, handle, &st, &state, &found);
    if (result != Success) {
        return result;
    }
    // A null buffer is allowed with a length of 0. Such a call copies nothing and ends in MoreData
    // for a placeholder.
    if (infoClass != PlaceholderInfoBasic || (!buffer && length > 0)) {
        return InvalidArgument;
    }
    if (!found) {
        return NotACloudFile;
    }
    const QString &path = handle->path;

    // Stays zero when no sync root is found or it cannot be read, and the root's file id is then
    // reported as 0.
    struct stat rootStat {};
    const QString root = syncRootOf(path);
    if (!root.isEmpty()) {
        statPath(root, &rootStat);
    }
    // offsetof is used because the identity starts right after its length at byte 28, while sizeof
    // would also count the array's first byte and the padding.
    QByteArray info(offsetof(PlaceholderBasicInfo, fileIdentity) + state.identity.size(), '\0');
    auto *basic = reinterpret_cast<PlaceholderBasicInfo *>(info.data());
    basic->pinState = state.pinState;
    basic->inSyncState = state.has(PlaceholderState::InSync) ? InSyncState : NotInSyncState;
    basic->fileId = qint64(st.st_ino);
    basic->syncRootFileId = qint64(rootStat.st_ino);
    basic->fileIdentityLength = quint32(state.identity.size());
    std::memcpy(info.data() + offsetof(PlaceholderBasicInfo, fileIdentity), state.identity.constData(), state.identity.size());

    // `copied` is what was written, not what is needed. With an identity of 10 bytes the
    // information takes 38; a buffer of 32 gets the fixed part and 4 identity bytes, and the
    // result is MoreData. fileIdentityLength already says 10, from which the caller can work out
    // the full size.
    const quint32 copied = qMin<quint32>(length, quint32(info.size()));
    if (copied > 0) {
        std::memcpy(buffer, info.constData(), copied);
    }
    if (returnedLength) {
        *returnedLength = copied;
    }
    return copied < quint32(info.size()) ? MoreData : Success;
}

int hideDehydratedContent(const QString &root)
{
    int hidden = 0;
    QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat st {};
        PlaceholderState state;
        bool found = false;
        // The cheap tests on the mode come before the state is read. Files without any read bit
        // are passed over, so those hidden by an earlier run are not counted again.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & 0444)
            || readState(path, &state, &found) != Success || !found || !state.has(PlaceholderState::Dehydrated)) {
            continue;
        }
        setHiddenReadBits(&state, hiddenReadBits(state) | (st.st_mode & 0444));
        // A file whose state cannot be stored keeps its read permissions, since nothing would
        // record what to give back.
        if (writeState(path, state) == Success) {
            hideContent(path, st);
            ++hidden;
        }
    }
    return hidden;
}

quint32 fileAttributes(const QString &path, quint32 *reparseTag)
{
    if (reparseTag) {
        *reparseTag = 0;
    }
    struct stat st {};
    if (!statPath(path, &st)) {
        return InvalidFileAttributes;
    }
    quint32 attributes = S_ISDIR(st.st_mode) ? quint32(AttributeDirectory) : 0;
    PlaceholderState state;
    bool found = false;
    // An entry whose state cannot be read is reported like a plain one, without the reparse point.
    if (readState(path, &state, &found) == Success && found) {
        attributes |= AttributeReparsePoint;
        if (reparseTag) {
            *reparseTag = ReparseTagCloud;
        }
        // Folders never get these two bits, as only files have content to fetch.
        if (state.has(PlaceholderState::Dehydrated) && !S_ISDIR(st.st_mode)) {
            attributes |= AttributeSparseFile | AttributeRecallOnDataAccess;
        }
        if (state.pinState == PinStatePinned) {
            attributes |= AttributePinned;
        } else if (state.pinState == PinStateUnpinned) {
            attributes |= AttributeUnpinned;
        }
    }
    // AttributeNormal stands alone, for an entry with no other attribute. A plain file gives 0x80,
    // and a dehydrated, pinned file gives 0x480600.
    return attributes == 0 ? quint32(AttributeNormal) : attributes;
}

}
