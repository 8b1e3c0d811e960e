#pragma once

#include "dorvlib.h"

#include <QString>
#include <QUuid>

namespace VRN::Platform::CloudFiles {

// Stand-in for the cloud-files service of Windows: sync roots, placeholders
// with identity blobs, pin and in-sync states, and on-demand hydration
// through callbacks of the connected provider.
//
// Everything is kept on disk so that a restart finds it again: a registered
// sync root carries the extended attribute "user.quillmoor.cloudfiles.root",
// each placeholder "user.quillmoor.cloudfiles.placeholder", and the content
// of a dehydrated file is a hole of the file's size (a sparse file).
// Connections, transfers and callbacks live in the process that connected.
// The functions may be called from any thread.

// Status of a call as the system reports it: 0 is success, failures carry
// the high bit; a system error code e becomes 0x80070000 | e.
using HResult = qint32;
// Status a provider gives to the system in a transfer.
using NtStatus = qint32;

constexpr HResult hresultFromWin32(long code)
{
    return code == 0 ? 0 : HResult(0x80070000u | (quint32(code) & 0xFFFFu));
}

inline constexpr HResult Success = 0;
inline constexpr HResult Failure = HResult(0x80004005u);
inline constexpr HResult InvalidHandle = HResult(0x80070006u);
inline constexpr HResult InvalidArgument = hresultFromWin32(87);
inline constexpr HResult AlreadyExists = hresultFromWin32(183);
inline constexpr HResult MoreData = hresultFromWin32(234);
inline constexpr HResult ProviderNotRunning = hresultFromWin32(362);
inline constexpr HResult MetadataTooLarge = hresultFromWin32(365);
inline constexpr HResult NotACloudFile = hresultFromWin32(376);
inline constexpr HResult NotInSync = hresultFromWin32(377);
inline constexpr HResult AlreadyConnected = hresultFromWin32(378);
inline constexpr HResult InvalidRequest = hresultFromWin32(380);
inline constexpr HResult Unsuccessful = hresultFromWin32(389);
inline constexpr HResult NotUnderSyncRoot = hresultFromWin32(390);
inline constexpr HResult InUse = hresultFromWin32(391);
inline constexpr HResult Pinned = hresultFromWin32(392);
inline constexpr HResult RequestCanceled = hresultFromWin32(398);
inline constexpr HResult AccessDenied = hresultFromWin32(395);
inline constexpr HResult NotASyncRoot = hresultFromWin32(406);
inline constexpr HResult TimedOut = hresultFromWin32(1460);

inline constexpr NtStatus StatusSuccess = 0;
inline constexpr NtStatus StatusUnsuccessful = NtStatus(0xC0000001u);

// The system's text for a status, without a trailing line break.
DORV_EXPORT QString errorMessage(HResult result);

enum PinState : quint32 {
    PinStateUnspecified = 0,
    PinStatePinned = 1,
    PinStateUnpinned = 2,
    PinStateExcluded = 3,
    PinStateInherit = 4,
};

enum InSyncState : quint32 {
    NotInSyncState = 0,
    InSyncState = 1,
};

enum SetPinFlags : quint32 {
    SetPinNone = 0,
    SetPinRecurse = 1,
    SetPinRecurseOnly = 2,
};

enum PlaceholderCreateFlags : quint32 {
    CreateNone = 0,
    CreateDisableOnDemandPopulation = 0x1,
    CreateMarkInSync = 0x2,
};

enum ConvertFlags : quint32 {
    ConvertNone = 0,
    ConvertMarkInSync = 0x1,
    ConvertDehydrate = 0x2,
    ConvertEnableOnDemandPopulation = 0x4,
    ConvertAlwaysFull = 0x8,
};

enum UpdateFlags : quint32 {
    UpdateNone = 0,
    UpdateMarkInSync = 0x2,
    UpdateDehydrate = 0x4,
    UpdateEnableOnDemandPopulation = 0x8,
    UpdateDisableOnDemandPopulation = 0x10,
    UpdateClearInSync = 0x40,
};

enum OpenFileFlags : quint32 {
    OpenNone = 0,
    // Others may not open the file while the handle is held.
    OpenExclusive = 0x1,
};

enum RegisterFlags : quint32 {
    RegisterNone = 0,
    // Registering an already registered root updates it.
    RegisterUpdate = 0x1,
};

enum ConnectFlags : quint32 {
    ConnectNone = 0,
    ConnectRequireProcessInfo = 0x2,
    ConnectRequireFullFilePath = 0x4,
    // Implicit hydration caused by the provider's own process fails at once.
    ConnectBlockSelfImplicitHydration = 0x8,
};

enum CallbackType : quint32 {
    CallbackFetchData = 0,
    CallbackValidateData = 1,
    CallbackCancelFetchData = 2,
    CallbackFetchPlaceholders = 3,
    CallbackCancelFetchPlaceholders = 4,
    CallbackNotifyFileOpenCompletion = 5,
    CallbackNotifyFileCloseCompletion = 6,
    CallbackNone = 0xFFFFFFFF,
};

enum OperationType : quint32 {
    OperationTransferData = 0,
    OperationTransferPlaceholders = 4,
};

enum TransferPlaceholdersFlags : quint32 {
    TransferPlaceholdersNone = 0,
    TransferPlaceholdersDisableOnDemandPopulation = 0x2,
};

enum PlaceholderInfoClass : quint32 {
    PlaceholderInfoBasic = 0,
};

// File attributes as the system reports them for entries of a sync root.
enum FileAttribute : quint32 {
    AttributeDirectory = 0x10,
    AttributeNormal = 0x80,
    AttributeSparseFile = 0x200,
    AttributeReparsePoint = 0x400,
    AttributeOffline = 0x1000,
    AttributePinned = 0x80000,
    AttributeUnpinned = 0x100000,
    AttributeRecallOnDataAccess = 0x400000,
};
inline constexpr quint32 InvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr quint32 ReparseTagCloud = 0x9000001Au;

enum HydrationPolicy : quint16 {
    HydrationPartial = 0,
    HydrationProgressive = 1,
    HydrationFull = 2,
    HydrationAlwaysFull = 3,
};

enum PopulationPolicy : quint16 {
    PopulationPartial = 0,
    PopulationFull = 2,
    PopulationAlwaysFull = 3,
};

inline constexpr quint32 InSyncPolicyPreserveInSyncForSyncEngine = 0x80000000u;

using ConnectionKey = qint64;
using TransferKey = qint64;

struct SyncRegistration
{
    quint32 structSize = sizeof(SyncRegistration);
    const wchar_t *providerName = nullptr;
    const wchar_t *providerVersion = nullptr;
    const void *syncRootIdentity = nullptr;
    quint32 syncRootIdentityLength = 0;
    const void *fileIdentity = nullptr;
    quint32 fileIdentityLength = 0;
    QUuid providerId;
};

struct SyncPolicies
{
    struct Policy
    {
        quint16 primary = 0;
        quint16 modifier = 0;
    };
    quint32 structSize = sizeof(SyncPolicies);
    Policy hydration;
    Policy population;
    quint32 inSync = 0;
    quint32 hardLink = 0;
    quint32 placeholderManagement = 0;
};

// The program that caused a request.
struct ProcessInfo
{
    quint32 structSize = sizeof(ProcessInfo);
    quint32 processId = 0;
    const wchar_t *imagePath = nullptr;
    const wchar_t *packageName = nullptr;
    const wchar_t *applicationId = nullptr;
    const wchar_t *commandLine = nullptr;
    quint32 sessionId = 0;
};

struct CallbackInfo
{
    quint32 structSize = sizeof(CallbackInfo);
    ConnectionKey connectionKey = 0;
    void *callbackContext = nullptr;
    const wchar_t *volumeGuidName = nullptr;
    // Empty here: the normalized path is the whole absolute path.
    const wchar_t *volumeDosName = nullptr;
    quint32 volumeSerialNumber = 0;
    qint64 syncRootFileId = 0;
    const void *syncRootIdentity = nullptr;
    quint32 syncRootIdentityLength = 0;
    qint64 fileId = 0;
    qint64 fileSize = 0;
    const void *fileIdentity = nullptr;
    quint32 fileIdentityLength = 0;
    const wchar_t *normalizedPath = nullptr;
    TransferKey transferKey = 0;
    quint8 priorityHint = 0;
    const void *correlationVector = nullptr;
    // Null unless the connection asked for it.
    const ProcessInfo *processInfo = nullptr;
    qint64 requestKey = 0;
};

struct CallbackParameters
{
    quint32 paramSize = sizeof(CallbackParameters);
    struct
    {
        quint32 flags = 0;
        qint64 requiredFileOffset = 0;
        qint64 requiredLength = 0;
        qint64 optionalFileOffset = 0;
        qint64 optionalLength = 0;
    } fetchData;
    struct
    {
        quint32 flags = 0;
        qint64 fileOffset = 0;
        qint64 length = 0;
    } cancel;
    struct
    {
        quint32 flags = 0;
        qint64 requiredFileOffset = 0;
        qint64 requiredLength = 0;
    } validateData;
    struct
    {
        quint32 flags = 0;
        const wchar_t *pattern = nullptr;
    } fetchPlaceholders;
};

using CallbackFunction = void (*)(const CallbackInfo *info, const CallbackParameters *parameters);

struct CallbackRegistration
{
    CallbackType type;
    CallbackFunction callback;
};

// Times are file times: 100 ns units since 1601-01-01 UTC.
struct FsMetadata
{
    struct
    {
        qint64 creationTime = 0;
        qint64 lastAccessTime = 0;
        qint64 lastWriteTime = 0;
        qint64 changeTime = 0;
        quint32 fileAttributes = 0;
    } basicInfo;
    qint64 fileSize = 0;
};

struct PlaceholderCreateInfo
{
    // A name in the base directory, not a path.
    const wchar_t *relativeFileName = nullptr;
    FsMetadata fsMetadata;
    const void *fileIdentity = nullptr;
    quint32 fileIdentityLength = 0;
    quint32 flags = 0;
    // Written by the system for each entry.
    HResult result = 0;
    qint64 createUsn = 0;
};

struct FileRange
{
    qint64 startingOffset = 0;
    qint64 length = 0;
};

// What getPlaceholderInfo writes: a fixed part followed by the identity.
struct PlaceholderBasicInfo
{
    quint32 pinState;
    quint32 inSyncState;
    qint64 fileId;
    qint64 syncRootFileId;
    quint32 fileIdentityLength;
    quint8 fileIdentity[1];
};

struct OperationInfo
{
    quint32 structSize = sizeof(OperationInfo);
    quint32 type = 0;
    ConnectionKey connectionKey = 0;
    TransferKey transferKey = 0;
    const void *correlationVector = nullptr;
    const void *syncStatus = nullptr;
    qint64 requestKey = 0;
};

struct OperationParameters
{
    quint32 paramSize = sizeof(OperationParameters);
    struct
    {
        quint32 flags = 0;
        NtStatus completionStatus = 0;
        const void *buffer = nullptr;
        qint64 offset = 0;
        qint64 length = 0;
    } transferData;
    struct
    {
        quint32 flags = 0;
        NtStatus completionStatus = 0;
        qint64 placeholderTotalCount = 0;
        PlaceholderCreateInfo *placeholderArray = nullptr;
        quint32 placeholderCount = 0;
        // In: the number of entries; out: how many the system processed.
        quint32 entriesProcessed = 0;
    } transferPlaceholders;
};

// An open file or directory; null is no handle.
struct OpenFile;
using Handle = OpenFile *;

// Sync roots.
DORV_EXPORT HResult registerSyncRoot(const QString &path, const SyncRegistration *registration, const SyncPolicies *policies,
    quint32 registerFlags);
DORV_EXPORT HResult unregisterSyncRoot(const QString &path);
// The callbacks run on threads of the service, never on the caller's, with
// `context` as their callback context. The table ends with CallbackNone.
DORV_EXPORT HResult connectSyncRoot(const QString &path, const CallbackRegistration *callbackTable, const void *context,
    quint32 connectFlags, ConnectionKey *connectionKey);
// Waits for the callbacks still running; on the thread of the application
// object it keeps handling events meanwhile, since callbacks may wait for it.
DORV_EXPORT HResult disconnectSyncRoot(ConnectionKey connectionKey);

// Handles. openFile stands for opening with no access rights: the handle
// only names the file. A failed openFile returns null with the reason in
// SystemError::lastError().
DORV_EXPORT Handle openFile(const QString &path);
DORV_EXPORT HResult openFileWithOplock(const QString &path, quint32 openFlags, Handle *handle);
DORV_EXPORT void closeHandle(Handle handle);

// Placeholders. Every path lies below a registered sync root.
DORV_EXPORT HResult createPlaceholders(const QString &baseDirectory, PlaceholderCreateInfo *placeholders, quint32 count,
    quint32 createFlags, quint32 *entriesProcessed);
DORV_EXPORT HResult convertToPlaceholder(Handle handle, const void *fileIdentity, quint32 fileIdentityLength, quint32 convertFlags,
    qint64 *convertUsn, void *overlapped);
DORV_EXPORT HResult updatePlaceholder(Handle handle, const FsMetadata *fsMetadata, const void *fileIdentity,
    quint32 fileIdentityLength, const FileRange *dehydrateRanges, quint32 dehydrateRangeCount, quint32 updateFlags,
    qint64 *updateUsn, void *overlapped);
DORV_EXPORT HResult setPinState(Handle handle, quint32 pinState, quint32 pinFlags, void *overlapped);
// MoreData when the information does not fit; the buffer then holds what did.
DORV_EXPORT HResult getPlaceholderInfo(Handle handle, quint32 infoClass, void *buffer, quint32 length, quint32 *returnedLength);

// Answers to the callbacks.
DORV_EXPORT HResult execute(const OperationInfo *operationInfo, OperationParameters *operationParameters);
DORV_EXPORT HResult reportProviderProgress(ConnectionKey connectionKey, TransferKey transferKey, qint64 providerProgressTotal,
    qint64 providerProgressCompleted);

// A dehydrated file keeps no read permission on disk, so that a program
// that meets it without the front gets an error, never zeros; hydration
// gives the permissions back. This takes them from dehydrated files below
// `root` that still have them and returns how many there were.
DORV_EXPORT int hideDehydratedContent(const QString &root);

// The attributes of the entry itself, as the system's directory listing
// reports them, with its reparse tag; InvalidFileAttributes when it cannot
// be read.
DORV_EXPORT quint32 fileAttributes(const QString &path, quint32 *reparseTag = nullptr);

}
