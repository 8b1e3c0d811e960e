/*
 * Turns requests about single files and folders into calls to the Windows cloud-files service:
 * reading, creating, converting, updating, pinning and dehydrating placeholders. Most operations
 * get a short-lived handle from handleForPath, make one service call and translate its status into
 * a Result, with details going to the log. Pin state is handled as a separate step after creation,
 * conversion or update, so a call can fail after the placeholder itself has already changed.
 * Nothing is kept between calls; the state lives in the file system, and findPlaceholderInfo reads
 * it afresh.
 */
#include "cfapiwrapper.h"

#include "cfapiwrapperlogging.h"
#include "filesystembase.h"
#include "platform/systemerror.h"
#include "syncfileitem.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cstddef>

namespace VRN {

// The default level is info, so the qCDebug lines of the wrapper and of the sync-root code stay
// silent until logging rules enable them.
Q_LOGGING_CATEGORY(lcCfApiWrapper, "brightmere.sync.vfs.cfapi.wrapper", QtInfoMsg)

namespace CloudFiles = Platform::CloudFiles;

namespace CfApiWrapper {

namespace {
    // The basic information of a placeholder fits here unless its identity is
    // very long.
    constexpr quint32 basicInfoBufferSize = 512;

    // Selects what updatePlaceholderState writes. InSyncStateOnly leaves times and size as they
    // are, and therefore also accepts an item without a valid modification time.
    enum CfApiUpdateMetadataType {
        InSyncStateOnly = 0,
        AllFileMetadata = 1,
    };

    QString platformMessage(CloudFiles::HResult result)
    {
        return CloudFiles::errorMessage(result);
    }

    // Shared by the functions that refuse a modification time of zero or below, so that they all
    // report it alike.
    QString invalidModtimeError(const QString &path, qint64 modtime)
    {
        return QStringLiteral("Could not update metadata due to invalid modification time for %1: %2").arg(path).arg(modtime);
    }

    // Placeholder times are Windows file times held in one 64-bit number, so Unix times have to
    // pass through here before they go into a record.
    qint64 fileTime(qint64 unixTime)
    {
        Utility::LARGE_INTEGER time;
        Utility::UnixTimeToLargeIntegerFiletime(unixTime, &time);
        return time.QuadPart;
    }

    // The identity as a converted full file carries it: UTF-16LE text with a
    // terminating NUL.
    QByteArray textIdentity(const QByteArray &fileId)
    {
        const QString text = QString::fromUtf8(fileId);
        QByteArray identity;
        // Two bytes for each UTF-16 unit plus two for the terminator: the id "ab" needs (2 + 1) *
        // 2 = 6 bytes and becomes 61 00 62 00 00 00.
        identity.reserve((text.size() + 1) * 2);
        for (const QChar c : text) {
            // The low byte goes first, written out by hand so that the result does not depend on
            // the byte order of the machine.
            identity.append(char(c.unicode() & 0xFF));
            identity.append(char(c.unicode() >> 8));
        }
        identity.append(2, '\0');
        return identity;
    }

    // Adds an explanation to an error message when a folder or file name in the path starts with
    // "#", and otherwise returns the message unchanged. It is called only after the service has
    // failed; it does not itself reject such paths.
    QString createErrorMessageForPlaceholderUpdateAndCreate(const QString &path, const QString &message)
    {
        const QString normalized = QDir::fromNativeSeparators(path);
        // A quick test that spares ordinary paths the split. "C:/sync/#a/b" passes it and is then
        // split into "C:", "sync", "#a" and "b", of which the third matches.
        if (!normalized.contains(QStringLiteral("/#"))) {
            return message;
        }
        const auto parts = normalized.split(QLatin1Char('/'));
        for (const auto &part : parts) {
            if (part.startsWith(QLatin1Char('#'))) {
                qCInfo(lcCfApiWrapper).noquote()
                    << QStringLiteral("Failed to create/update a placeholder for path \"%1\" that has a leading '#'.").arg(normalized);
                return message + QStringLiteral(": ")
                    + QCoreApplication::translate("CfApiWrapper", "Paths beginning with '#' character are not supported in VFS mode.");
            }
        }
        return message;
    }

    // The pin state a new placeholder takes from its folder.
    PinState inheritedPinState(const QString &parentPath)
    {
        // Only an unpinned folder gives its new entries an explicit state. A pinned folder, or one
        // without placeholder information, gives Inherited, which leaves the decision to the
        // folder.
        const auto parentInfo = findPlaceholderInfo(parentPath);
        if (parentInfo && parentInfo->pinState == CloudFiles::PinStateUnpinned) {
            return PinState::OnlineOnly;
        }
        return PinState::Inherited;
    }

    // Does the work of updatePlaceholderInfo and updatePlaceholderMarkInSync: reads the present
    // pin state, updates the placeholder and then sets the pin state again. The path must already
    // be a placeholder, or the one it replaces must be.
    Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderState(const QString &path, const SyncFileItem &item,
        const QString &replacesPath, CfApiUpdateMetadataType type)
    {
        if (type == AllFileMetadata && item._modtime <= 0) {
            return invalidModtimeError(path, item._modtime);
        }

        // When the item takes the place of another file, the pin state comes from that file, so
        // the user's choice moves along with it. It has to be read before the update.
        const auto info = findPlaceholderInfo(replacesPath.isEmpty() ? path : replacesPath);
        if (!info) {
            return QStringLiteral("Can't update non existing placeholder info");
        }
        const auto previousPinState = cfPinStateToPinState(info->pinState);

        qCInfo(lcCfApiWrapper) << "updatePlaceholderState" << path << item._modtime;

        // Folders other than encrypted ones are listed when they are opened.
        quint32 flags = CloudFiles::UpdateMarkInSync;
        // This flag makes the service ask for the entries of a folder when it is opened.
        if ((item._type == DorvEnums::ItemTypeDirectory || item._type == DorvEnums::ItemTypeVirtualDirectory) && !item.isEncrypted()) {
            flags |= CloudFiles::UpdateEnableOnDemandPopulation;
        }

        // With InSyncStateOnly this stays unfilled and a null pointer is passed below instead,
        // which tells the service to leave times and size alone.
        CloudFiles::FsMetadata metadata;
        if (type == AllFileMetadata) {
            const qint64 time = fileTime(item._modtime);
            metadata.basicInfo.creationTime = time;
            metadata.basicInfo.lastAccessTime = time;
            metadata.basicInfo.lastWriteTime = time;
            metadata.basicInfo.changeTime = time;
            metadata.fileSize = item._size;
        }

        // The inner block closes the handle before setPinState opens its own for the same path.
        CloudFiles::HResult result = CloudFiles::Success;
        {
            const auto handle = handleForPath(path);
            result = CloudFiles::updatePlaceholder(handle.get(), type == AllFileMetadata ? &metadata : nullptr, item._fileId.constData(),
                quint32(item._fileId.size()), nullptr, 0, flags, nullptr, nullptr);
        }
        if (result != CloudFiles::Success) {
            // A placeholder that was not updated is not in sync.
            const QString error = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
            qCWarning(lcCfApiWrapper) << error << path << ":" << platformMessage(result);
            return error;
        }

        // A failure here is reported although the update has already taken effect; the placeholder
        // is not rolled back.
        const auto restored = setPinState(path, previousPinState, NoRecurse);
        if (!restored) {
            return QStringLiteral("Couldn't restore pin state");
        }
        return Vfs::ConvertToPlaceholderResult::Ok;
    }
}

// --- Owning wrappers ---------------------------------------------------------

PlaceHolderInfo::PlaceHolderInfo(const std::vector<char> &buffer)
    : _data(buffer)
{
}

// Views the raw bytes as the service's structure without copying. The pointer is valid only as
// long as this object and its buffer, and must not be followed when the object is empty, so test
// the object first.
const CloudFiles::PlaceholderBasicInfo *PlaceHolderInfo::get() const
{
    return reinterpret_cast<const CloudFiles::PlaceholderBasicInfo *>(_data.data());
}

// Can be called on an empty object, unlike the arrow operator: without placeholder data the result
// is empty too.
Optional<PinState> PlaceHolderInfo::pinState() const
{
    if (_data.empty()) {
        return {};
    }
    return cfPinStateToPinState(get()->pinState);
}

// --- Conversions ---------------------------------------------------------------

CloudFiles::PinState pinStateToCfPinState(PinState state)
{
    switch (state) {
    case PinState::Inherited:
        return CloudFiles::PinStateInherit;
    case PinState::AlwaysLocal:
        return CloudFiles::PinStatePinned;
    case PinState::OnlineOnly:
        return CloudFiles::PinStateUnpinned;
    case PinState::Unspecified:
        return CloudFiles::PinStateUnspecified;
    case PinState::Excluded:
        return CloudFiles::PinStateExcluded;
    }
    // Reached only by a value outside the enumeration, since each named state returns above.
    return CloudFiles::PinStateExcluded;
}

// The reverse of pinStateToCfPinState for the five known states. The input is a plain number read
// from the service, so it may hold a value unknown here.
PinState cfPinStateToPinState(quint32 state)
{
    switch (state) {
    case CloudFiles::PinStateInherit:
        return PinState::Inherited;
    case CloudFiles::PinStatePinned:
        return PinState::AlwaysLocal;
    case CloudFiles::PinStateUnpinned:
        return PinState::OnlineOnly;
    case CloudFiles::PinStateUnspecified:
        return PinState::Unspecified;
    case CloudFiles::PinStateExcluded:
        return PinState::Excluded;
    }
    // An unknown state is treated as Inherited, so the file follows its folder.
    return PinState::Inherited;
}

// Printing the code as an unsigned 32-bit number keeps it to at most eight hexadecimal digits:
// 0x80070005 gives "WindowsError: 80070005: " and then the message.
QString formatError(CloudFiles::HResult result)
{
    return QStringLiteral("WindowsError: %1: %2").arg(quint32(result), 0, 16).arg(CloudFiles::errorMessage(result));
}

// Fills one creation record. The time is not checked here; createPlaceholderInfo and
// createPlaceholdersInfo refuse or skip values of zero or below before they call it.
CloudFiles::PlaceholderCreateInfo makePlaceholderRecord(const std::wstring &name, const QByteArray &fileId, qint64 modtime, qint64 size,
    bool isDirectory)
{
    CloudFiles::PlaceholderCreateInfo record;
    // Name and identity are stored as bare pointers without a copy, which is why callers keep the
    // strings in named variables or in the list they were given.
    record.relativeFileName = name.c_str();
    const qint64 time = fileTime(modtime);
    record.fsMetadata.basicInfo.creationTime = time;
    record.fsMetadata.basicInfo.lastAccessTime = time;
    record.fsMetadata.basicInfo.lastWriteTime = time;
    record.fsMetadata.basicInfo.changeTime = time;
    record.fsMetadata.basicInfo.fileAttributes = isDirectory ? CloudFiles::AttributeDirectory : CloudFiles::AttributeNormal;
    // A folder has no content of its own, so whatever size the caller passes for it is dropped.
    record.fsMetadata.fileSize = isDirectory ? 0 : size;
    record.fileIdentity = fileId.constData();
    record.fileIdentityLength = quint32(fileId.size());
    record.flags = CloudFiles::CreateMarkInSync;
    if (isDirectory) {
        // Nothing asks the provider to populate a folder the sync made.
        record.flags |= CloudFiles::CreateDisableOnDemandPopulation;
    }
    return record;
}

// --- Single placeholders ---------------------------------------------------------

FileHandle handleForPath(const QString &path)
{
    // Each way of failing ends in an empty handle and a log entry; the cause is not returned.
    // Callers that need to tell a failed open from other errors have to test the handle.
    if (path.isEmpty()) {
        qCWarning(lcCfApiWrapper) << "empty path";
        return {};
    }
    if (!FileSystem::fileExists(path)) {
        qCWarning(lcCfApiWrapper) << "does not exist" << path;
        return {};
    }

    // Folders and files are opened by different service calls, but both handles are given up by
    // the same closer, which the returned object runs when it goes out of scope.
    if (FileSystem::isDir(path)) {
        NativeHandle handle = nullptr;
        const auto result = CloudFiles::openFileWithOplock(path, CloudFiles::OpenNone, &handle);
        if (result == CloudFiles::Success) {
            return { handle, &CloudFiles::closeHandle };
        }
        qCWarning(lcCfApiWrapper) << "Could not open handle for " << path << " result: " << platformMessage(result);
    } else if (FileSystem::isFile(path)) {
        // Long-path prefixes do not exist here: the path is used as it is.
        if (const auto handle = CloudFiles::openFile(path)) {
            return { handle, &CloudFiles::closeHandle };
        }
        qCCritical(lcCfApiWrapper) << "Could not CreateFile for longpath:" << path << "with error:" << Platform::SystemError::lastError();
    }

    qCWarning(lcCfApiWrapper) << "no handle was created";
    return {};
}

// Reads the basic information of a placeholder. The result is empty for a missing path, a file
// that cannot be opened, an ordinary file and a failed query alike, so empty does not prove that
// the file is an ordinary one.
PlaceHolderInfo findPlaceholderInfo(const QString &path)
{
    // handleForPath makes this test too, but logs a warning. A missing path is a normal question
    // here, so it is answered quietly first.
    if (!FileSystem::fileExists(path)) {
        return {};
    }
    const auto handle = handleForPath(path);
    if (!handle) {
        return {};
    }

    std::vector<char> buffer(basicInfoBufferSize, 0);
    quint32 length = 0;
    const auto result = CloudFiles::getPlaceholderInfo(handle.get(), CloudFiles::PlaceholderInfoBasic, buffer.data(),
        quint32(buffer.size()), &length);
    if (result == CloudFiles::Success) {
        // Cutting the buffer to the returned length makes size() the number of valid bytes, which
        // hasIdentity relies on to stay within the data.
        buffer.resize(length);
        return PlaceHolderInfo(buffer);
    }
    // This status is the expected answer for an ordinary file, so only other failures are logged.
    if (result != CloudFiles::NotACloudFile) {
        qCWarning(lcCfApiWrapper) << "Failed to retrieve placeholder info:" << formatError(result);
    }
    return {};
}

// Sets the pin state of one path, of a folder with all its content, or of the content alone,
// depending on the mode.
Result<Vfs::ConvertToPlaceholderResult, QString> setPinState(const QString &path, PinState state, SetPinRecurseMode mode)
{
    const auto cfState = pinStateToCfPinState(state);
    // Starts with the flag for ChildrenOnly; the two other modes replace it.
    quint32 flags = CloudFiles::SetPinRecurseOnly;
    if (mode == NoRecurse) {
        flags = CloudFiles::SetPinNone;
    } else if (mode == Recurse) {
        flags = CloudFiles::SetPinRecurse;
    }

    CloudFiles::HResult result = CloudFiles::Success;
    {
        const auto handle = handleForPath(path);
        result = CloudFiles::setPinState(handle.get(), cfState, flags, nullptr);
    }
    if (result == CloudFiles::Success) {
        return Vfs::ConvertToPlaceholderResult::Ok;
    }
    qCWarning(lcCfApiWrapper) << "Couldn't set pin state" << state << "for" << path << "with recurse mode" << mode << ":"
                              << platformMessage(result);
    return QStringLiteral("Couldn't set pin state");
}

// Creates one placeholder in an existing folder and then gives it its pin state. If only the
// second step fails, an error is returned although the placeholder exists.
Result<void, QString> createPlaceholderInfo(const QString &path, qint64 modtime, qint64 size, const QByteArray &fileId)
{
    if (modtime <= 0) {
        return invalidModtimeError(path, modtime);
    }

    const QFileInfo fileInfo(path);
    // The record points into this string, so it has to live until the service call is done.
    const std::wstring name = fileInfo.fileName().toStdWString();
    auto record = makePlaceholderRecord(name, fileId, modtime, size, fileInfo.isDir());

    qCDebug(lcCfApiWrapper) << "CfCreatePlaceholders" << path << modtime;
    // The service takes the folder and a name relative to it, so the path is split:
    // "C:/sync/a.txt" gives the folder "C:\sync" and the record name "a.txt".
    const QString parent = QDir::toNativeSeparators(fileInfo.path());
    const auto result = CloudFiles::createPlaceholders(parent, &record, 1, CloudFiles::CreateNone, nullptr);
    if (result != CloudFiles::Success) {
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholder info for" << path << ":" << platformMessage(result);
        return QStringLiteral("Couldn't create placeholder info");
    }

    const auto pinned = setPinState(path, inheritedPinState(QDir::toNativeSeparators(fileInfo.absolutePath())), NoRecurse);
    if (!pinned) {
        return QStringLiteral("Couldn't set the default inherit pin state");
    }
    return {};
}

// Creates many placeholders in one folder with a single service call and then pins them one by
// one. An entry with an invalid time is skipped with a warning and does not fail the batch.
Result<void, QString> createPlaceholdersInfo(const QString &basePath, const QList<PlaceholdersInfo> &entries)
{
    // Holds pointers into entries, and the records below point on into the names and ids of those
    // entries. The caller's list must therefore stay unchanged until this function returns.
    QList<const PlaceholdersInfo *> kept;
    for (const auto &entry : entries) {
        if (entry.modtime > 0) {
            kept.append(&entry);
        } else {
            qCWarning(lcCfApiWrapper) << "Skip invalid modtime file: " << entry.fileName << "modtime:" << entry.modtime;
        }
    }

    std::vector<CloudFiles::PlaceholderCreateInfo> records;
    records.reserve(kept.size());
    for (const auto *entry : std::as_const(kept)) {
        records.push_back(makePlaceholderRecord(entry->nativeFileName, entry->fileId, entry->modtime, entry->size, entry->fileInfo.isDir()));
    }

    quint32 processed = 0;
    const auto result = CloudFiles::createPlaceholders(basePath, records.data(), quint32(records.size()), CloudFiles::CreateNone, &processed);
    if (result != CloudFiles::Success) {
        // A failed batch may be partly done. The count and the status of each record go to the
        // log, and placeholders already created are left in place.
        qCWarning(lcCfApiWrapper) << "Couldn't create placeholders info" << ":" << platformMessage(result)
                                  << "number of placeholders created:" << processed;
        for (const auto &record : records) {
            qCWarning(lcCfApiWrapper) << QString::fromWCharArray(record.relativeFileName) << platformMessage(record.result);
        }
        return QStringLiteral("Couldn't create placeholder info");
    }

    for (const auto *entry : std::as_const(kept)) {
        // The pin step finds the entry by fileName, whereas the record was created under
        // nativeFileName, so both fields must name the same entry.
        const QFileInfo fullPath(basePath + QDir::separator() + entry->fileName);
        const auto pinned = setPinState(QDir::toNativeSeparators(fullPath.absoluteFilePath()),
            inheritedPinState(QDir::toNativeSeparators(fullPath.absolutePath())), NoRecurse);
        // The first failure ends the loop, so later entries exist but have not been given their
        // pin state.
        if (!pinned) {
            return QStringLiteral("Couldn't set the default inherit pin state");
        }
    }
    return {};
}

// Writes times, size and identity and marks the placeholder in sync; an item without a positive
// modification time is refused.
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderInfo(const QString &path, const SyncFileItem &item,
    const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, AllFileMetadata);
}

// Marks the placeholder in sync and writes the identity, but keeps the times and size it has.
Result<Vfs::ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(const QString &path, const SyncFileItem &item,
    const QString &replacesPath)
{
    return updatePlaceholderState(path, item, replacesPath, InSyncStateOnly);
}

// Turns an ordinary file or folder that is already on disk into a placeholder marked in sync,
// keeping its content, and then sets its pin state.
Result<Vfs::ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &path, const SyncFileItem &item,
    const QString &replacesPath)
{
    // Conversion stores the id as UTF-16 text, while creation, update and dehydration store its
    // raw bytes. hasIdentity accepts both forms, so a change here must be matched there.
    const QByteArray identity = textIdentity(item._fileId);
    std::size_t length = std::size_t(identity.size());
    const auto identityLength = Utility::convertSizeToDWORD(length);

    quint32 flags = CloudFiles::ConvertMarkInSync;
    // A real folder is marked as always full, whereas a virtual one is to be populated when it is
    // opened. Files get neither flag.
    if (item._type == DorvEnums::ItemTypeDirectory) {
        flags |= CloudFiles::ConvertAlwaysFull;
    } else if (item._type == DorvEnums::ItemTypeVirtualDirectory) {
        flags |= CloudFiles::ConvertEnableOnDemandPopulation;
    }

    CloudFiles::HResult result = CloudFiles::Success;
    {
        const auto handle = handleForPath(path);
        result = CloudFiles::convertToPlaceholder(handle.get(), identity.constData(), identityLength, flags, nullptr, nullptr);
    }
    if (result != CloudFiles::Success) {
        const QString error = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't convert to placeholder"));
        qCWarning(lcCfApiWrapper) << error << path << ":" << platformMessage(result);
        return error;
    }

    // The new placeholder takes over the pin state of the file it replaces. Without a replaced
    // path, or when that path is no placeholder, it follows its folder.
    const auto replacedInfo = replacesPath.isEmpty() ? PlaceHolderInfo() : findPlaceholderInfo(replacesPath);
    if (replacedInfo) {
        return setPinState(path, cfPinStateToPinState(replacedInfo->pinState), NoRecurse);
    }
    return setPinState(path, PinState::Inherited, NoRecurse);
}

// Gives up the local content of a file and leaves an online-only placeholder. An ordinary file is
// converted and emptied in one call; an existing placeholder is first unpinned and then emptied by
// an update.
Result<Vfs::ConvertToPlaceholderResult, QString> dehydratePlaceholder(const QString &path, qint64 modtime, qint64 size,
    const QByteArray &fileId)
{
    if (modtime <= 0) {
        return invalidModtimeError(path, modtime);
    }

    const auto info = findPlaceholderInfo(path);
    if (!info) {
        CloudFiles::HResult result = CloudFiles::Success;
        {
            const auto handle = handleForPath(path);
            // The convert call does both steps at once, so the file does not stay behind as a full
            // placeholder between two calls.
            result = CloudFiles::convertToPlaceholder(handle.get(), fileId.constData(), quint32(fileId.size()),
                CloudFiles::ConvertMarkInSync | CloudFiles::ConvertDehydrate, nullptr, nullptr);
        }
        if (result != CloudFiles::Success) {
            const QString error = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't convert to placeholder"));
            qCWarning(lcCfApiWrapper) << error << path << ":" << platformMessage(result);
            return error;
        }
        return Vfs::ConvertToPlaceholderResult::Ok;
    }

    // A pinned file would refuse to give up its content.
    setPinState(path, PinState::OnlineOnly, NoRecurse);

    // One range covers the whole content: for a size of 1000 it starts at offset 0 and has length
    // 1000.
    CloudFiles::FileRange range;
    range.startingOffset = 0;
    range.length = size;
    CloudFiles::HResult result = CloudFiles::Success;
    {
        const auto handle = handleForPath(path);
        // The null metadata leaves the stored times and size alone; only the identity, the in-sync
        // mark and the content change.
        result = CloudFiles::updatePlaceholder(handle.get(), nullptr, fileId.constData(), quint32(fileId.size()), &range, 1,
            CloudFiles::UpdateMarkInSync | CloudFiles::UpdateDehydrate, nullptr, nullptr);
    }
    if (result != CloudFiles::Success) {
        const QString error = createErrorMessageForPlaceholderUpdateAndCreate(path, QStringLiteral("Couldn't update placeholder info"));
        qCWarning(lcCfApiWrapper) << error << path << ":" << platformMessage(result);
        return error;
    }
    return Vfs::ConvertToPlaceholderResult::Ok;
}

// A path without placeholder information counts as in sync, so true does not mean that the path is
// a placeholder.
bool isPlaceHolderInSync(const QString &path)
{
    const auto info = findPlaceholderInfo(path);
    if (!info) {
        return true;
    }
    return info->inSyncState == CloudFiles::InSyncState;
}

// A missing placeholder never matches, but a missing identity on either side does, since nothing
// then speaks against the file. Treat true as "not known to be another file".
bool hasIdentity(const PlaceHolderInfo &info, const QByteArray &fileId)
{
    if (!info) {
        return false;
    }
    // The identity is the variable-length tail of the structure, so its bytes start at this offset
    // and whatever follows in the buffer belongs to it.
    const std::size_t offset = offsetof(CloudFiles::PlaceholderBasicInfo, fileIdentity);
    if (info->fileIdentityLength == 0 || fileId.isEmpty() || info.size() <= offset) {
        return true;
    }
    // The stated length may exceed what the buffer holds. With a length of 40 and 24 bytes after
    // the offset only 24 are compared, which keeps the read inside the buffer.
    const auto length = std::min<std::size_t>(info->fileIdentityLength, info.size() - offset);
    const QByteArray identity(reinterpret_cast<const char *>(info->fileIdentity), qsizetype(length));
    // The raw form comes from creation, update and dehydration, the text form from
    // convertToPlaceholder.
    return identity == fileId || identity == textIdentity(fileId);
}

bool isSparseFile(const QString &path)
{
    // The Windows value for a failed query has all bits set, so testing the sparse bit alone would
    // report an unreadable file as sparse.
    const quint32 attributes = CloudFiles::fileAttributes(path);
    // Attributes that cannot be read say nothing about the file.
    return attributes != CloudFiles::InvalidFileAttributes && (attributes & CloudFiles::AttributeSparseFile);
}

}
}
