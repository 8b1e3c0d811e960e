/*
 * Ties a sync folder to the platform's cloud files: it registers and connects the folder, makes
 * and updates placeholders, and answers pin and availability questions. Requests for a file's
 * content enter at requestHydration(), which finds the journal record the placeholder stands for
 * and has scheduleHydrationJob() start a HydrationJob. The job stays in the shared list after it
 * ends, until finalizeHydrationJob() or a timer settles its file and removes it.
 * finalizeNewPlaceholders() does the journal's side for folders listed on demand. startImpl() has
 * to succeed before stop() has anything to undo.
 */
#include "vfs_cfapi.h"

#include "account.h"
#include "cfapishellextension.h"
#include "cfapiwrapper.h"
#include "clientstatusreportingstatus.h"
#include "filesystem.h"
#include "filesystembase.h"
#include "hydrationjob.h"
#include "platform/cloudfiles.h"
#include "platform/fileclock.h"
#include "platform/filefront.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vio/dorvviolocal.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcCfApi, "brightmere.sync.vfs.cfapi", QtInfoMsg)

namespace CloudFiles = Platform::CloudFiles;

// State behind the public class: the jobs in hand, the connection to the platform and the front
// that serves other programs.
struct VfsCfApi::Private
{
    // Holds ended jobs too until they are finalized or dropped. The jobs are children of the
    // VfsCfApi, so the list does not own them.
    QList<HydrationJob *> hydrationJobs;
    // Where the server has entries whose moves wait here, by file id.
    QHash<QByteArray, QString> waitingServerMoves;
    // Means something only while connected is true; 0 is just its start value.
    CfApiWrapper::NativeConnectionKey connectionKey = 0;
    bool connected = false;
    // Serves the folder to every other program while connected.
    std::unique_ptr<Platform::FileFront> front;
    // Set once destruction began: no hydration starts after it.
    bool shuttingDown = false;
};

VfsCfApi::VfsCfApi(QObject *parent)
    : Vfs(parent)
    , d(std::make_unique<Private>())
{
}

// Ends the running jobs first and the connection after them. The other way round, the
// disconnection would wait for callbacks whose jobs nobody ends.
VfsCfApi::~VfsCfApi()
{
    d->shuttingDown = true;
    // Callbacks that still wait for a job learn that it ended before the
    // connection goes; the disconnection waits for them.
    const auto jobs = d->hydrationJobs;
    // Goes over a copy: cancel() emits finished, and whatever answers it may finalize a job and so
    // take it off the list.
    for (auto job : jobs) {
        job->cancel();
    }
    stop();
}

Vfs::Mode VfsCfApi::mode() const
{
    return WindowsCfApi;
}

// Empty because placeholders carry the file's real name, with no extra ending to add or strip.
QString VfsCfApi::fileSuffix() const
{
    return {};
}

QString VfsCfApi::nativeLocalPath(const QString &folderPath) const
{
    return QDir::toNativeSeparators(params().localPath + folderPath);
}

// Registers the folder, connects it, then mounts the front if it is enabled. A failure in the
// first two steps is logged and leaves connected false, so that stop() later does nothing.
void VfsCfApi::startImpl(const VfsSetupParams &params)
{
    cfapi::registerShellExtension();

    const auto localPath = QDir::toNativeSeparators(params.localPath);
    const QString accountName = params.account ? params.account->displayName() : QString();
    // Registration comes before the connection, which needs a sync root to attach to. Registration
    // also outlasts stop(); unregisterFolder() is what removes it.
    const auto registered = CfApiWrapper::registerSyncRoot(localPath, params.providerName, params.providerVersion, params.alias,
        params.navigationPaneClsid, params.displayName, accountName);
    if (!registered) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't register sync root:" << registered.error();
        return;
    }

    const auto connected = CfApiWrapper::connectSyncRoot(localPath, this);
    if (!connected) {
        qCCritical(lcCfApi) << "Initialization failed, couldn't connect sync root:" << connected.error();
        return;
    }
    d->connectionKey = *connected;
    d->connected = true;

    // Clears the reason a former start may have left, so that an old message is not shown for a
    // folder that is served now.
    Platform::FileFront::setUnservedReason(params.localPath, QString());
    // Content is hidden only where a mount was tried and failed; with the front disabled this
    // whole step is left out.
    if (Platform::FileFront::isEnabled()) {
        QString error;
        d->front = Platform::FileFront::mount(params.localPath, &error);
        if (!d->front) {
            // Dehydrated files stay unreadable rather than read as zeros.
            const int hidden = CloudFiles::hideDehydratedContent(params.localPath);
            Platform::FileFront::setUnservedReason(params.localPath,
                tr("Online-only files in %1 cannot be opened until they are downloaded: %2").arg(localPath, error));
            qCCritical(lcCfApi) << "Online-only files of" << localPath << "cannot be opened by other programs and are kept unreadable:"
                                << error << "(" << hidden << "files newly hidden)";
        }
    }
}

// Undoes the connection but keeps the registration, so the folder can be started again. A second
// call, such as the one from the destructor, finds connected false and returns.
void VfsCfApi::stop()
{
    if (!d->connected) {
        return;
    }
    d->connected = false;
    // No program reaches the service once the front is gone.
    d->front.reset();
    Platform::FileFront::setUnservedReason(params().localPath, QString());
    const auto result = CfApiWrapper::disconnectSyncRoot(d->connectionKey);
    if (!result) {
        qCCritical(lcCfApi) << "Disconnect failed for" << QDir::toNativeSeparators(params().localPath) << ":" << result.error();
    }
}

// Removes the registration under the same path, provider and account name that startImpl() used. A
// failure is logged only, and the check for remaining sync roots still follows.
void VfsCfApi::unregisterFolder()
{
    const auto localPath = QDir::toNativeSeparators(params().localPath);
    const QString accountName = params().account ? params().account->displayName() : QString();
    const auto result = CfApiWrapper::unregisterSyncRoot(localPath, params().providerName, accountName);
    if (!result) {
        qCCritical(lcCfApi) << "Unregistration failed for" << localPath << ":" << result.error();
    }
    // The shell extension serves every account of this provider: it goes
    // with the last sync root of any of them.
    if (!CfApiWrapper::isAnySyncRoot(params().providerName, QString())) {
        cfapi::unregisterShellExtension();
    }
}

bool VfsCfApi::socketApiPinStateActionsShown() const
{
    return true;
}

// Counts jobs that ended but were not finalized yet, which matches the span between beginHydrating
// and doneHydrating.
bool VfsCfApi::isHydrating() const
{
    return !d->hydrationJobs.isEmpty();
}

// Unlike isHydrating(), this leaves out ended jobs: a file whose download is over no longer counts
// as hydrating even if its job is still listed.
bool VfsCfApi::isHydratingFile(const QString &relativePath) const
{
    return std::any_of(d->hydrationJobs.cbegin(), d->hydrationJobs.cend(),
        [&relativePath](const HydrationJob *job) { return !job->isFinished() && job->folderPath() == relativePath; });
}

// Chooses by the item and by what is on disk: a dehydration order drops the content, an existing
// placeholder is updated, and a plain file becomes a placeholder. A HydrationJob also comes
// through here when the server's file has changed.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updateMetadata(const SyncFileItem &item, const QString &filePath,
    const QString &replacesFile)
{
    const auto localPath = QDir::toNativeSeparators(filePath);
    const auto replacesLocalPath = QDir::toNativeSeparators(replacesFile);
    if (item._type == DorvEnums::ItemTypeVirtualFileDehydration) {
        return CfApiWrapper::dehydratePlaceholder(localPath, item._modtime, item._size, item._fileId);
    }
    if (CfApiWrapper::findPlaceholderInfo(localPath)) {
        return CfApiWrapper::updatePlaceholderInfo(localPath, item, replacesLocalPath);
    }
    return CfApiWrapper::convertToPlaceholder(localPath, item, replacesLocalPath);
}

Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::updatePlaceholderMarkInSync(const QString &filePath, const SyncFileItem &item)
{
    return CfApiWrapper::updatePlaceholderMarkInSync(filePath, item, {});
}

bool VfsCfApi::isPlaceHolderInSync(const QString &filePath) const
{
    return CfApiWrapper::isPlaceHolderInSync(filePath);
}

Result<void, QString> VfsCfApi::createPlaceholder(const SyncFileItem &item)
{
    return CfApiWrapper::createPlaceholderInfo(nativeLocalPath(item._file), item._modtime, item._size, item._fileId);
}

// Sorts the items by folder and makes one call for each: "a/x.txt", "a/y.txt" and "b/z.txt" take
// two calls. An empty list succeeds without any.
Result<void, QString> VfsCfApi::createPlaceholders(const QList<SyncFileItemPtr> &items)
{
    // Each placeholder goes into its own folder: one call per folder.
    QMap<QString, QList<CfApiWrapper::PlaceholdersInfo>> byFolder;
    for (const auto &item : items) {
        const QFileInfo fileInfo(params().localPath + item->_file);
        byFolder[QDir::toNativeSeparators(fileInfo.absolutePath())].append({ fileInfo, fileInfo.fileName(),
            QDir::toNativeSeparators(fileInfo.fileName()).toStdWString(), item->_fileId, item->_modtime, item->_size });
    }
    for (auto it = byFolder.cbegin(); it != byFolder.cend(); ++it) {
        // The first failure ends the loop. Placeholders in folders handled before it stay, so the
        // caller cannot take an error to mean that nothing was made.
        const auto created = CfApiWrapper::createPlaceholdersInfo(it.key(), it.value());
        if (!created) {
            return created;
        }
    }
    return {};
}

// Turns the file back into a placeholder with the item's time, size and id. Fails with a message
// if no handle can be had for the path.
Result<void, QString> VfsCfApi::dehydratePlaceholder(const SyncFileItem &item)
{
    // Long-path prefixes do not exist here: the native path is used as is.
    const auto path = nativeLocalPath(item._file);
    if (CfApiWrapper::handleForPath(path)) {
        const auto result = CfApiWrapper::dehydratePlaceholder(path, item._modtime, item._size, item._fileId);
        if (!result) {
            return result.error();
        }
        return {};
    }
    qCWarning(lcCfApi) << "Couldn't update metadata for non existing file" << path;
    return QStringLiteral("Couldn't update metadata");
}

bool VfsCfApi::needsMetadataUpdate(const SyncFileItem &)
{
    return false;
}

// A plain file is converted whatever the update type says. For a file that is a placeholder
// already, the FileMetadata flag decides between writing its metadata and just marking it in sync.
Result<Vfs::ConvertToPlaceholderResult, QString> VfsCfApi::convertToPlaceholder(const QString &filename, const SyncFileItem &item,
    const QString &replacesFile, UpdateMetadataTypes updateType)
{
    const auto localPath = QDir::toNativeSeparators(filename);
    const auto replacesLocalPath = QDir::toNativeSeparators(replacesFile);
    if (!CfApiWrapper::findPlaceholderInfo(localPath)) {
        return CfApiWrapper::convertToPlaceholder(localPath, item, replacesLocalPath);
    }
    if (updateType.testFlag(FileMetadata)) {
        return CfApiWrapper::updatePlaceholderInfo(localPath, item, replacesLocalPath);
    }
    return CfApiWrapper::updatePlaceholderMarkInSync(localPath, item, replacesLocalPath);
}

// Goes by the sparse state alone: pin state and identity play no part. Hydration, availability and
// finalize() all use this as the test for missing content.
bool VfsCfApi::isDehydratedPlaceholder(const QString &filePath)
{
    return CfApiWrapper::isSparseFile(QDir::toNativeSeparators(filePath));
}

bool VfsCfApi::isPlaceholderOf(const QString &filePath, const QByteArray &fileId)
{
    return CfApiWrapper::hasIdentity(CfApiWrapper::findPlaceholderInfo(QDir::toNativeSeparators(filePath)), fileId);
}

// Sets stat->type from the file's attributes and returns true if it did. On false the type is left
// alone and the caller goes by its own.
bool VfsCfApi::statTypeVirtualFile(dorv_file_stat_s *stat, void *statData)
{
    const auto *entry = static_cast<const dorv_vio_entry_data_s *>(statData);
    if (!entry || !entry->name || !entry->directory_path) {
        return false;
    }
    // The two parts are joined without a separator, so directory_path has to end with one.
    const QString path = QFile::decodeName(QByteArray(entry->directory_path) + entry->name);
    quint32 reparseTag = 0;
    const quint32 attributes = CloudFiles::fileAttributes(path, &reparseTag);
    if (attributes == CloudFiles::InvalidFileAttributes) {
        return false;
    }

    // The mask clears bits 12 to 15 of the tag before comparing, so tags that differ from the
    // cloud tag just there count as cloud tags too.
    const bool hasCloudTag = (attributes & CloudFiles::AttributeReparsePoint) && (reparseTag & ~0x0000F000u) == CloudFiles::ReparseTagCloud;
    const bool isDirectory = attributes & CloudFiles::AttributeDirectory;
    const bool isExcludeFile = !isDirectory && FileSystem::isExcludeFile(path);
    // Filled in before the type is settled, so it holds even when the method goes on to return
    // false.
    stat->not_placeholder = hasCloudTag ? 0 : 1;

    // A folder with the cloud tag is one that is still to be listed; without it, it is an ordinary
    // folder and its type is not touched.
    if (isDirectory) {
        if (!hasCloudTag) {
            return false;
        }
        stat->type = DorvEnums::ItemTypeVirtualDirectory;
        return true;
    }
    // Sparse means the content is not here. Pinned as well, the file is wanted locally and becomes
    // a download; otherwise it stays a virtual file.
    if (attributes & CloudFiles::AttributeSparseFile) {
        stat->type = (attributes & CloudFiles::AttributePinned) ? DorvEnums::ItemTypeVirtualFileDownload : DorvEnums::ItemTypeVirtualFile;
        return true;
    }
    // The content is here but the user has unpinned the file, so it is to be dehydrated. Excluded
    // files are spared and keep their content.
    if ((attributes & CloudFiles::AttributeUnpinned) && !isExcludeFile) {
        stat->type = DorvEnums::ItemTypeVirtualFileDehydration;
        return true;
    }
    return false;
}

// Applied with Recurse, so for a folder it reaches the entries below it too, not just the folder
// itself.
bool VfsCfApi::setPinState(const QString &folderPath, PinState state)
{
    qCDebug(lcCfApi) << "setPinState" << folderPath << state;
    return bool(CfApiWrapper::setPinState(nativeLocalPath(folderPath), state, CfApiWrapper::Recurse));
}

Optional<PinState> VfsCfApi::pinState(const QString &folderPath)
{
    return pinStateLocal(nativeLocalPath(folderPath));
}

// An empty result means that the path is no placeholder, which differs from a placeholder with no
// particular pin state. availability() turns it into NoSuchItem.
Optional<PinState> VfsCfApi::pinStateLocal(const QString &localPath) const
{
    const auto info = CfApiWrapper::findPlaceholderInfo(localPath);
    if (!info) {
        qCDebug(lcCfApi) << "Couldn't find pin state for regular non-placeholder file" << localPath;
        return {};
    }
    return info.pinState();
}

Vfs::AvailabilityResult VfsCfApi::availability(const QString &folderPath, AvailabilityRecursivity recursiveCheck)
{
    const auto basePinState = pinState(folderPath);
    if (!basePinState) {
        return AvailabilityError::NoSuchItem;
    }

    // Answers from the entry's own pin state without looking at any content, so Mixed here just
    // means neither AlwaysLocal nor OnlineOnly.
    if (recursiveCheck == AvailabilityRecursivity::NotRecursiveAvailability) {
        switch (*basePinState) {
        case PinState::AlwaysLocal:
            return VfsItemAvailability::AlwaysLocal;
        case PinState::OnlineOnly:
            return VfsItemAvailability::OnlineOnly;
        default:
            return VfsItemAvailability::Mixed;
        }
    }

    // The recursive answer weighs which files have content against the pin state the whole tree
    // agrees on.
    const auto states = computeRecursiveHydrationAndPinStates(folderPath, basePinState);
    const auto &pin = states.pinState;
    const bool pinOnlineOnly = pin && *pin == PinState::OnlineOnly;
    const bool pinAlwaysLocal = pin && *pin == PinState::AlwaysLocal;
    if (states.hasHydrated && states.hasDehydrated) {
        return VfsItemAvailability::Mixed;
    }
    // OnlineOnly needs both: no file with content and one shared pin state of that kind. With
    // differing pins the same files give AllDehydrated.
    if (states.hasDehydrated) {
        return pinOnlineOnly ? VfsItemAvailability::OnlineOnly : VfsItemAvailability::AllDehydrated;
    }
    if (states.hasHydrated) {
        return pinAlwaysLocal ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllHydrated;
    }
    // Reached when no file was counted, as in an empty folder. The pin state alone decides then,
    // and without a definite one the answer is AllDehydrated.
    if (pinOnlineOnly) {
        return VfsItemAvailability::OnlineOnly;
    }
    return pinAlwaysLocal ? VfsItemAvailability::AlwaysLocal : VfsItemAvailability::AllDehydrated;
}

// Walks the tree from path downwards, gathering whether files with and without content exist and
// whether the pin states agree with the base.
VfsCfApi::HydrationAndPinStates VfsCfApi::computeRecursiveHydrationAndPinStates(const QString &path, const Optional<PinState> &basePinState)
{
    const QString fullPath = params().localPath + path;
    // The entry may vanish between the listing of its folder and this call; it then adds no
    // hydrated or dehydrated file.
    if (!FileSystem::fileExists(fullPath)) {
        return {};
    }

    // Equal states are kept, and a difference gives Inherited. With a base of AlwaysLocal, an
    // OnlineOnly entry yields Inherited, and so does a base state where the entry has none.
    const auto own = pinState(path);
    HydrationAndPinStates result;
    if (!own && !basePinState) {
        // Neither knows one.
    } else if (own && basePinState && *own == *basePinState) {
        result.pinState = *own;
    } else {
        result.pinState = PinState::Inherited;
    }

    if (FileSystem::isDir(fullPath)) {
        const auto names = QDir(fullPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
        for (const auto &name : names) {
            const QString child = path.isEmpty() ? name : path + QLatin1Char('/') + name;
            // The running result and not the first base is handed down. Once two entries
            // disagreed, later ones are compared with Inherited and cannot bring back a definite
            // state.
            const auto states = computeRecursiveHydrationAndPinStates(child, result.pinState);
            result.pinState = states.pinState;
            result.hasHydrated = result.hasHydrated || states.hasHydrated;
            result.hasDehydrated = result.hasDehydrated || states.hasDehydrated;
        }
        return result;
    }

    // A file counts as one or the other, never both; only folders can come out with both flags
    // set.
    const bool dehydrated = isDehydratedPlaceholder(QFileInfo(fullPath).absoluteFilePath());
    result.hasHydrated = !dehydrated;
    result.hasDehydrated = dehydrated;
    return result;
}

void VfsCfApi::fileStatusChanged(const QString &, SyncFileStatus)
{
}

// --- On-demand downloads -------------------------------------------------------

HydrationJob *VfsCfApi::findByRequestId(const QString &requestId) const
{
    for (auto job : d->hydrationJobs) {
        if (job->requestId() == requestId) {
            return job;
        }
    }
    return nullptr;
}

// Finds out which server file the placeholder at path stands for and schedules its download. Each
// way out either emits hydrationRequestFailed or goes on to scheduleHydrationJob(), which answers
// with ready or failed, so the one who asked is not left waiting.
void VfsCfApi::requestHydration(const QString &requestId, const QString &path)
{
    qCInfo(lcCfApi) << "Received request to hydrate" << path << requestId;
    if (d->shuttingDown) {
        qCInfo(lcCfApi) << "Refusing a hydration while the folder shuts down" << path << requestId;
        emit hydrationRequestFailed(requestId);
        return;
    }
    const QString root = QDir::toNativeSeparators(params().localPath);
    // With the root "/home/u/Sync/" the path "/home/u/Sync/a/b.txt" becomes "a/b.txt" below. The
    // root's trailing slash keeps a neighbour such as "/home/u/Sync2" from matching.
    if (!path.startsWith(root)) {
        qCWarning(lcCfApi) << "Couldn't hydrate, the file is outside the sync folder" << path;
        emit hydrationRequestFailed(requestId);
        return;
    }
    const auto relativePath = QDir::fromNativeSeparators(path.mid(root.length()));

    SyncJournalFileRecord record;
    // False here means that the journal could not be read. A path without a record succeeds and
    // leaves the record invalid, which the next step deals with.
    if (!params().journal->getFileRecord(relativePath, &record)) {
        qCInfo(lcCfApi) << "Couldn't hydrate, did not find file in db";
        emit hydrationRequestFailed(requestId);
        return;
    }
    // The inode names the file a placeholder stands for, whatever record
    // its path has: another file may have taken its name meanwhile.
    if (!findMovedPlaceholderRecord(path, relativePath, &record) && (!record.isValid() || record.isDirectory())) {
        // A name that is never synced (an excluded one) holding a
        // placeholder whose file's record took another inode meanwhile:
        // its content is still that server file's.
        SyncJournalFileRecord named;
        // Tried only where the path has no record at all, not where it has a folder's. The record
        // found belongs to another path, so the job is told to leave it unchanged.
        if (!record.isValid() && findRecordByIdentity(path, &named)) {
            scheduleHydrationJob(requestId, relativePath, named, true);
            return;
        }
        qCInfo(lcCfApi) << "Couldn't hydrate, did not find file in db";
        emit hydrationRequestFailed(requestId);
        return;
    }

    if (!record.isVirtualFile()) {
        // The record says the file is local. If the disk agrees there is nothing to fetch; if the
        // content is missing, the record is what is out of date.
        if (!isDehydratedPlaceholder(path)) {
            qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
            emit hydrationRequestFailed(requestId);
            return;
        }
        qCWarning(lcCfApi) << "Hydration requested for a placeholder file not marked as virtual in local DB. Attempting to fix it...";
        // Saved before the job starts. Should the download fail, finalize() turns the type into a
        // plain virtual file.
        record._type = DorvEnums::ItemTypeVirtualFileDownload;
        if (!params().journal->setFileRecord(record)) {
            qCWarning(lcCfApi) << "Couldn't hydrate, the file is not virtual";
            emit hydrationRequestFailed(requestId);
            return;
        }
    }

    // A placeholder moved here keeps reading its server file when the
    // server moved that file from the old place since.
    QStringList otherPlaces = record.path() != relativePath && !record.isE2eEncrypted() ? otherPlacesOfFile(record) : QStringList();
    if (!record.isE2eEncrypted()) {
        // One left where it is, its server file moved on with a move that
        // waits here, reads it there.
        for (const auto &place : waitingPlacesOfFile(record)) {
            // The record's own path is tried first anyway, and a place already in the list would
            // cost a second look-up for the same answer.
            if (place != record.path() && !otherPlaces.contains(place)) {
                otherPlaces.append(place);
            }
        }
    }
    scheduleHydrationJob(requestId, relativePath, record, false, otherPlaces);
}

// Replaces *record with that of the path the placeholder came from and returns true. If "a.txt"
// with inode 77 was renamed to "b.txt", the journal still has 77 under "a.txt", and that is where
// the content is fetched. On false *record is as it was.
bool VfsCfApi::findMovedPlaceholderRecord(const QString &path, const QString &relativePath, SyncJournalFileRecord *record)
{
    // A placeholder moved here before its move reached the server: its
    // content is still under the name the journal knows its inode by.
    dorv_file_stat_s stat;
    SyncJournalFileRecord moved;
    // Inodes can be used again, so the inode alone is not enough: the record found has to be a
    // virtual file, not encrypted, at another path and of the same size as the placeholder.
    if (!isDehydratedPlaceholder(path) || dorv_vio_local_stat(path, &stat) != 0 || stat.inode == 0
        || !params().journal->getFileRecordByInode(stat.inode, &moved) || !moved.isValid() || !moved.isVirtualFile()
        || moved.isE2eEncrypted() || moved.path() == relativePath || moved._fileSize != stat.size) {
        return false;
    }
    // Made here for its own record, on an inode a removed placeholder had:
    // the other record is that one's, left behind.
    if (record->isValid() && record->isVirtualFile() && record->_inode == stat.inode) {
        return false;
    }
    qCInfo(lcCfApi) << "Hydrating the placeholder" << relativePath << "moved here from" << moved.path();
    *record = moved;
    return true;
}

// Gives the file id stored in a placeholder without content, and an empty array for anything else,
// including a hydrated file.
QByteArray VfsCfApi::placeholderFileId(const QString &filePath)
{
    if (!isDehydratedPlaceholder(filePath)) {
        return {};
    }
    const auto info = CfApiWrapper::findPlaceholderInfo(filePath);
    if (!info || info->fileIdentityLength == 0) {
        return {};
    }
    // Copies the bytes, as the info they lie in is gone once this method returns.
    return QByteArray(reinterpret_cast<const char *>(info->fileIdentity), int(info->fileIdentityLength));
}

// Searches by the id in the placeholder itself and so works where neither the path nor the inode
// leads to a record. *record is written only on success.
bool VfsCfApi::findRecordByIdentity(const QString &path, SyncJournalFileRecord *record)
{
    const QByteArray fileId = placeholderFileId(path);
    if (fileId.isEmpty()) {
        return false;
    }
    bool found = false;
    // Several records can share an id. The first fitting one is kept, and the flag makes the
    // callback pass over the rest.
    params().journal->getFileRecordsByFileId(fileId, [&](const SyncJournalFileRecord &candidate) {
        if (!found && candidate.isValid() && !candidate.isDirectory() && !candidate.isE2eEncrypted()) {
            *record = candidate;
            found = true;
        }
    });
    if (found) {
        qCInfo(lcCfApi) << "Hydrating the placeholder" << path << "as the server file of" << record->path();
    }
    return found;
}

// Collects paths where the same file may be found, nearest guess first. The order matters, since
// the job tries them from the front and takes the first that holds the file.
QStringList VfsCfApi::otherPlacesOfFile(const SyncJournalFileRecord &record) const
{
    // Where the journal has the file itself, then where it has a folder
    // above it: the server may have moved either since.
    QStringList places;
    // Adds each record with that id which is of the wanted kind, not encrypted and not at the path
    // searched from. rest is the part below a moved folder and is empty for the file itself.
    const auto addPlaces = [&](const QByteArray &fileId, bool isDirectory, const QString &from, const QString &rest) {
        params().journal->getFileRecordsByFileId(fileId, [&](const SyncJournalFileRecord &other) {
            const QString place = other.path() + rest;
            if (other.isValid() && other.isDirectory() == isDirectory && !other.isE2eEncrypted() && other.path() != from
                && !places.contains(place)) {
                places.append(place);
            }
        });
    };
    if (record._fileId.isEmpty()) {
        return places;
    }
    addPlaces(record._fileId, false, record.path(), QString());
    // Goes up one folder at a time. For "a/b/c.txt" it looks at "a/b" with the rest "/c.txt", then
    // at "a" with "/b/c.txt". A file in the root has no slash, so the loop does not run.
    for (auto slash = record.path().lastIndexOf(QLatin1Char('/')); slash > 0; slash = record.path().lastIndexOf(QLatin1Char('/'), slash - 1)) {
        const QString folder = record.path().left(slash);
        SyncJournalFileRecord folderRecord;
        if (params().journal->getFileRecord(folder, &folderRecord) && folderRecord.isValid() && folderRecord.isDirectory()
            && !folderRecord._fileId.isEmpty()) {
            // If the id of "a/b" is also recorded at "x/b", the file is looked for at "x/b/c.txt".
            addPlaces(folderRecord._fileId, true, folder, record.path().mid(slash));
        }
    }
    return places;
}

// Does the same from the noted server moves instead of the journal's records, for the file and for
// each folder above it. May name a place twice; requestHydration() filters that.
QStringList VfsCfApi::waitingPlacesOfFile(const SyncJournalFileRecord &record) const
{
    QStringList places;
    // Without any noted move there is nothing to find, which saves the journal look-ups for every
    // folder above the file.
    if (d->waitingServerMoves.isEmpty() || record._fileId.isEmpty()) {
        return places;
    }
    if (d->waitingServerMoves.contains(record._fileId)) {
        places.append(d->waitingServerMoves.value(record._fileId));
    }
    for (auto slash = record.path().lastIndexOf(QLatin1Char('/')); slash > 0; slash = record.path().lastIndexOf(QLatin1Char('/'), slash - 1)) {
        SyncJournalFileRecord folderRecord;
        if (params().journal->getFileRecord(record.path().left(slash), &folderRecord) && folderRecord.isValid() && folderRecord.isDirectory()
            && d->waitingServerMoves.contains(folderRecord._fileId)) {
            // The slash stays with the remainder: folder "a" noted at "new" turns "a/b.txt" into
            // "new/b.txt".
            places.append(d->waitingServerMoves.value(folderRecord._fileId) + record.path().mid(slash));
        }
    }
    return places;
}

// A later note for the same id replaces the earlier one. An empty id or path is ignored: records
// without an id would all match an empty one.
void VfsCfApi::noteWaitingServerMove(const QByteArray &fileId, const QString &serverPath)
{
    if (!fileId.isEmpty() && !serverPath.isEmpty()) {
        d->waitingServerMoves.insert(fileId, serverPath);
    }
}

// Makes, fills and starts the job for a request, and answers the request with ready or failed. At
// most one job exists for a request id and for a path.
void VfsCfApi::scheduleHydrationJob(const QString &requestId, const QString &folderPath, const SyncJournalFileRecord &record,
    bool recordElsewhere, const QStringList &otherPlaces)
{
    // Ended jobs that wait to be finalized count too, because finalize() still has to work on that
    // file and its record.
    const bool running = std::any_of(d->hydrationJobs.cbegin(), d->hydrationJobs.cend(), [&](HydrationJob *job) {
        return job->requestId() == requestId || job->folderPath() == folderPath;
    });
    if (running || d->shuttingDown) {
        qCWarning(lcCfApi) << "The OS submitted again a hydration request which is already on-going" << requestId << folderPath;
        emit hydrationRequestFailed(requestId);
        return;
    }

    // Sent only as the first job comes in; removeHydrationJob() sends its counterpart as the last
    // one goes.
    if (d->hydrationJobs.isEmpty()) {
        emit beginHydrating();
    }

    // The parent has to be this object: the job casts it back to VfsCfApi to update the
    // placeholder of a changed file.
    auto job = new HydrationJob(this);
    job->setAccount(params().account);
    job->setRemoteSyncRootPath(params().targetPath);
    job->setLocalPath(params().localPath);
    job->setJournal(params().journal);
    job->setRequestId(requestId);
    job->setFolderPath(folderPath);
    job->setRecordPath(record.path());
    job->setRecordElsewhere(recordElsewhere);
    job->setOtherPlaces(otherPlaces);
    job->setIsEncryptedFile(record.isE2eEncrypted());
    job->setE2eMangledName(QString::fromUtf8(record._e2eMangledName));
    job->setFileTotalSize(record._fileSize);
    connect(job, &HydrationJob::finished, this, &VfsCfApi::onHydrationJobFinished);
    // Listed before the start, because a job that fails in start() emits finished from inside it,
    // and its handler expects to find it in the list.
    d->hydrationJobs.append(job);
    job->start();

    if (job->isFinished()) {
        // Its servers did not listen: no client could reach it, so the
        // request fails now and the path may be asked for again.
        emit hydrationRequestFailed(requestId);
        // The handler of finished has already set its drop timer for this job. That timer finds
        // the job gone and does nothing.
        removeHydrationJob(job);
        return;
    }
    emit hydrationRequestReady(requestId);
}

// Passes the end of the job on and reports a failure, but leaves the job in the list: its file is
// settled when the client finalizes the request.
void VfsCfApi::onHydrationJobFinished(HydrationJob *job)
{
    qCInfo(lcCfApi) << "Hydration job finished" << job->requestId() << job->folderPath() << job->status();
    emit hydrationRequestFinished(job->requestId());

    // Success and a cancel leave the error string empty, so neither is reported as a failure.
    if (!job->errorString().isEmpty()) {
        if (params().account) {
            params().account->reportClientStatus(ClientStatusReportingStatus::DownloadVirtualFileHydrationFailure);
        }
        emit failureHydrating(job->errorCode(), job->statusCode(), job->errorString(), job->folderPath());
    }

    // A client that never finalizes (it could not connect, or gave up)
    // must not block the path for good.
    QTimer::singleShot(HydrationJob::timeoutMs(), this, [this, guard = QPointer<HydrationJob>(job)] {
        // The job may have been finalized in the meantime. It is then off the list, or already
        // deleted, in which case the guard is null.
        if (guard && d->hydrationJobs.contains(guard.data())) {
            qCWarning(lcCfApi) << "Dropping a hydration job that was never finalized" << guard->requestId();
            // Its file is put in order all the same.
            guard->finalize(this);
            removeHydrationJob(guard.data());
        }
    });
}

// The list is cleared of the job at once, while the object itself waits for the event loop, as a
// caller up the stack may still be inside one of its signals.
void VfsCfApi::removeHydrationJob(HydrationJob *job)
{
    d->hydrationJobs.removeAll(job);
    job->deleteLater();
    if (d->hydrationJobs.isEmpty()) {
        emit doneHydrating();
    }
}

// Called when the client is through with the request: settles file and record, removes the job and
// returns its final status. An unknown id, such as that of a job already dropped, gives Error.
int VfsCfApi::finalizeHydrationJob(const QString &requestId)
{
    qCDebug(lcCfApi) << "Finalize hydration job" << requestId;
    auto job = findByRequestId(requestId);
    if (!job) {
        return HydrationJob::Error;
    }
    job->finalize(this);
    // Read after finalize(), which may have changed it: to Cancelled for a job that was still
    // running, or to Error where content is missing.
    const auto status = job->status();
    removeHydrationJob(job);
    return status;
}

// The request id alone picks the job. It stays in the list as cancelled until it is finalized or
// its timer drops it.
void VfsCfApi::cancelHydration(const QString &requestId, const QString &)
{
    if (auto job = findByRequestId(requestId)) {
        qCInfo(lcCfApi) << "Cancel hydration";
        job->cancel();
    }
}

// Tells whether the folder on disk is still the one its record describes. The stored file id
// decides where there is one, and the inode where there is none.
bool VfsCfApi::isFolderOfItsRecord(const QString &folderPath)
{
    // The root has no record to compare with and is taken as it is.
    if (folderPath.isEmpty()) {
        return true;
    }
    SyncJournalFileRecord record;
    if (!params().journal->getFileRecord(folderPath, &record) || !record.isValid() || !record.isDirectory()) {
        qCInfo(lcCfApi) << "Not listing a folder whose record is not a folder's" << folderPath;
        return false;
    }
    // Read below the front: a program's look-up in this folder waits.
    const QString local = Platform::FileFront::pathBelow(params().localPath + folderPath);
    if (!FileSystem::isDir(local)) {
        return false;
    }
    // A folder the user moved or swapped here carries its own file id.
    const auto info = CfApiWrapper::findPlaceholderInfo(QDir::toNativeSeparators(local));
    // With an identity present the inode is not looked at any more: a folder with the right id is
    // accepted even if its inode changed.
    if (info && info->fileIdentityLength > 0) {
        if (!CfApiWrapper::hasIdentity(info, record._fileId)) {
            qCInfo(lcCfApi) << "Not listing a folder that is another entry than its record" << folderPath;
            return false;
        }
        return true;
    }
    quint64 inode = 0;
    // A record with inode 0 has none noted, so there is nothing to compare and the folder is
    // accepted. An inode that cannot be read is a refusal.
    if (!FileSystem::getInode(local, &inode) || (record._inode != 0 && inode != record._inode)) {
        qCInfo(lcCfApi) << "Not listing a folder whose inode is not its record's" << folderPath;
        return false;
    }
    return true;
}

// Writes a journal record for each placeholder just made in folderPath and then marks the folder
// as listed. Returns 1 on success and 0 on failure; entries passed over with a warning do not make
// it fail.
int VfsCfApi::finalizeNewPlaceholders(const QList<PlaceholderCreateInfo> &newEntries, const QString &folderPath)
{
    auto journal = params().journal;
    // The user may have moved another entry here while the server answered.
    if (!isFolderOfItsRecord(folderPath)) {
        return 0;
    }
    for (const auto &entry : newEntries) {
        // Anything but 1 means the placeholder is not on disk. A record for it would make the next
        // sync take the missing file for a local delete.
        if (entry.creationState != 1) {
            qCWarning(lcCfApi) << "do not create DB record for virtual item not created" << entry.relativePath;
            continue;
        }
        const auto &info = entry.remoteInfo;

        // A record is only rewritten for the entry it describes.
        SyncJournalFileRecord existing;
        // Compared by file id: the same id means an update of the same entry, another id means the
        // name belongs to something else and its record has to stay.
        if (journal->getFileRecord(entry.relativePath, &existing) && existing.isValid() && existing._fileId != info.fileId) {
            qCWarning(lcCfApi) << "Leaving the record of another entry at" << entry.relativePath;
            continue;
        }

        SyncJournalFileRecord record;
        record._path = entry.relativePath.toUtf8();
        // Read below the front: a program's look-up of this very name may
        // be what waits for the listing.
        if (!FileSystem::getInode(Platform::FileFront::pathBelow(params().localPath + entry.relativePath), &record._inode)) {
            qCWarning(lcCfApi) << "Impossible to query inode for file" << entry.relativePath;
            // 0 stands for unknown here: isFolderOfItsRecord() then skips the comparison, so the
            // entry can still be used.
            record._inode = 0;
        }
        record._modtime = info.modtime;
        if (info.isDirectory) {
            // The new subfolder starts as virtual, since its own content has not been listed. It
            // becomes an ordinary directory the same way as folderPath does at the end.
            record._type = DorvEnums::ItemTypeVirtualDirectory;
        } else {
            // Exclude files are marked for download at once, while other files stay virtual until
            // someone opens them.
            record._type = FileSystem::isExcludeFile(entry.relativePath) ? DorvEnums::ItemTypeVirtualFileDownload
                                                                          : DorvEnums::ItemTypeVirtualFile;
        }
        record._etag = info.etag;
        record._fileId = info.fileId;
        record._remotePerm = info.remotePerm;
        record._fileSize = info.size;
        record._ignoredChildrenRemote = false;
        record._checksumHeader = info.checksumHeader;
        record._e2eMangledName.clear();
        record._e2eEncryptionStatus = info.isEncrypted ? EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2
                                                       : EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted;
        record._lockstate._locked = info.lockState == SyncFileItemEnums::LockStatus::LockedItem;
        record._lockstate._lockOwnerDisplayName = info.lockOwnerDisplayName;
        record._lockstate._lockOwnerId = info.lockOwner;
        record._lockstate._lockOwnerType = qint64(info.lockOwnerType);
        record._lockstate._lockEditorApp = info.lockOwnerEditor;
        record._lockstate._lockTime = qint64(info.lockTime);
        record._lockstate._lockTimeout = qint64(info.lockTimeout);
        record._lockstate._lockToken = info.lockToken;
        // Shared covers both directions, the permission and the server's flag. _sharedByMe below
        // follows the flag alone.
        record._isShared = info.remotePerm.hasPermission(RemotePermissions::SharedItem) || info.isShared;
        record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
        record._sharedByMe = info.isShared;
        record._isLivePhoto = info.isLivePhoto;
        record._livePhotoFile = info.livePhotoFile;
        record._folderQuota = info.folderQuota;

        // Records written before the failure stay. The folder's own record is not touched, so it
        // does not pass for fully listed.
        if (!journal->setFileRecord(record)) {
            qCWarning(lcCfApi) << "failed: failed to update db record for" << folderPath;
            return 0;
        }
    }

    SyncJournalFileRecord folderRecord;
    if (!journal->getFileRecord(folderPath, &folderRecord) || !folderRecord.isValid() || !folderRecord.isDirectory()) {
        qCWarning(lcCfApi) << "failed: no valid db record for" << folderPath;
        return 0;
    }
    // Comes after the children on purpose: the folder stops being virtual only once their records
    // are in place.
    folderRecord._type = DorvEnums::ItemTypeDirectory;
    if (!journal->setFileRecord(folderRecord)) {
        qCWarning(lcCfApi) << "failed: failed to update db record for" << folderPath;
        return 0;
    }
    qCInfo(lcCfApi) << "update folder on-demand DB record succeeded" << folderPath;
    // Its placeholders are in the journal now, with their inodes.
    journal->keyValueStoreSet(QStringLiteral("last_recorded_ms"), Platform::fileClockMarkMs());
    return 1;
}

}
