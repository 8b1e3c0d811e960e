// Listing a folder's server sub-folders into the tree, one level per request.

#include "folderstatusmodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "davpropertyname.h"
#include "extrafolderinfo.h"
#include "folders/folder.h"
#include "lscoljob.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkReply>
#include <QTimer>

#include <functional>
#include <set>

namespace VRN {

// Fills one tree node at a time with the sub-folders the server reports for it. fetchMore starts
// the request, the gather slots collect entry properties per job while the reply is read, and
// slotUpdateDirectories hands the result to a ListingInProgress owned by the node. continueListing
// turns that into children over one or more event-loop turns and inserts them in one go; on
// failure slotLscolFinishedWithError shows an error row instead. _fetchingJob, _listing and
// _fetched mark the successive stages, and resetSubs takes a node back to the start. Sizes can be
// refreshed separately, without touching the rows.
Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {
    // The check comes later than the threshold, so a fetch still running at its own check is old
    // enough for a label. With fetches started at 0 and 300 ms, the check at 1000 ms handles the
    // first and leaves the second, then 700 ms old, to the check at 1300 ms.
    int fetchCheckDelayMs = 1000;
    int fetchLabelThresholdMs = 800;
    constexpr int listingTimeoutMs = 60000;

    // Requests name a property with its namespace, while the gather slots look it up in the reply
    // by its bare name, such as "permissions".
    QByteArray hfProperty(const char *name)
    {
        return QByteArray(hfNamespaceUri) + ':' + name;
    }

    QByteArray bmProperty(const char *name)
    {
        return QByteArray(bmNamespaceUri) + ':' + name;
    }
}

// The values are shared by every model in the process. The threshold is read at check time, so it
// also applies to fetches already running; the delay counts from the next fetch on.
void FolderStatusModel::setFetchProgressDelaysForTest(int checkMs, int thresholdMs)
{
    fetchCheckDelayMs = checkMs;
    fetchLabelThresholdMs = thresholdMs;
}

// A node that is being listed or that failed refuses, so a view does not send a second request or
// retry an error in a loop. A retry goes through resetAndFetch, which clears the error first.
bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || !_accountState->isConnected()) {
        return false;
    }
    const auto info = infoForIndex(parent);
    return info && !info->_fetched && !info->_fetchingJob && !info->_listing && !info->_hasError;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    auto info = infoForIndex(parent);
    if (!info || info->_fetched || info->_fetchingJob || info->_listing || !info->_folder) {
        return;
    }
    // Removes a leftover error row, so that the reply finds a node without children, as
    // slotUpdateDirectories asserts.
    info->resetSubs(this, parent);

    auto job = new LsColJob(_accountState->account(), listingPath(*info));
    info->_fetchingJob = job;
    job->setProperties({ QByteArrayLiteral("resourcetype"), hfProperty("size"), hfProperty("permissions"), bmProperty("is-mount-root"),
        hfProperty("fileid"), bmProperty("is-encrypted") });
    job->setTimeout(listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    connect(job, &QObject::destroyed, this, [this](QObject *gone) { _listingProperties.remove(gone); });
    job->start();

    const QPersistentModelIndex persistentIndex(parent);
    // The result slots find their node through this property. The persistent index follows the row
    // when others are inserted or removed, and turns invalid when the row itself goes.
    job->setProperty("hf_parentIndex", QVariant::fromValue(persistentIndex));
    // operator[] creates the entry on first use; fetching the same node again restarts its clock.
    _fetchStartTimes[persistentIndex].start();
    QTimer::singleShot(fetchCheckDelayMs, this, &FolderStatusModel::slotShowFetchProgress);
}

// For a remote path "/Docs/" and a node "Work/" this gives "/Docs/Work/". The folder row has the
// path "/", which adds nothing. An encrypted node is asked for by its mangled name, because its
// _path holds the plain one.
QString FolderStatusModel::listingPath(const SubFolderInfo &info) const
{
    auto path = info._folder->remotePathTrailingSlash();
    const auto &subPath = info._isEncrypted && !info._e2eMangledName.isEmpty() ? info._e2eMangledName : info._path;
    if (subPath != QLatin1String("/")) {
        path += subPath;
    }
    return path;
}

// Sends one request for this level and recurses into the children that were listed themselves, so
// the depth follows what has been opened. _fetchingJob is left alone: the node does not count as
// being listed, and its rows stay usable meanwhile.
void FolderStatusModel::refreshSizes(const QModelIndex &index)
{
    const auto info = infoForIndex(index);
    if (!info || !info->_folder || !_accountState || !info->_fetched || info->hasLabel() || info->_subs.isEmpty()) {
        return;
    }
    auto job = new LsColJob(_accountState->account(), listingPath(*info));
    job->setProperties({ QByteArrayLiteral("resourcetype"), hfProperty("size") });
    job->setTimeout(listingTimeoutMs);
    // The rows may be removed before the reply arrives; the index is then invalid instead of
    // pointing to a deleted node.
    const QPersistentModelIndex persistentIndex(index);
    // The job is the sender of this signal, so its _folderInfos can still be read inside the
    // lambda.
    connect(job, &LsColJob::directoryListingSubfolders, this,
        [this, job, persistentIndex](const QStringList &) { updateSizes(persistentIndex, job->_folderInfos); });
    job->start();
    for (int row = 0; row < info->_subs.size(); ++row) {
        if (info->_subs.at(row)._fetched) {
            refreshSizes(this->index(row, 0, index));
        }
    }
}

// Changes sizes in place and neither adds nor removes rows. A child absent from the reply keeps
// its size.
void FolderStatusModel::updateSizes(const QPersistentModelIndex &persistentIndex, const QHash<QString, ExtraFolderInfo> &folderInfos)
{
    const QModelIndex index = persistentIndex;
    const auto info = infoForIndex(index);
    // Listed again meanwhile: the new listing brought the sizes.
    if (!info || !info->_folder || !info->_fetched || info->hasLabel()) {
        return;
    }
    // The reply is keyed by full server path, the nodes by path below the folder. With the remote
    // path "/dav/docs", the child "Work/" is looked up as "/dav/docs/Work/".
    const auto prefix = Utility::trailingSlashPath(info->_folder->remoteUrl().path(QUrl::FullyDecoded));
    for (int row = 0; row < info->_subs.size(); ++row) {
        auto &sub = info->_subs[row];
        const auto it = folderInfos.constFind(prefix + (sub._e2eMangledName.isEmpty() ? sub._path : sub._e2eMangledName));
        if (it == folderInfos.cend() || it->size == sub._size) {
            continue;
        }
        sub._size = it->size;
        const auto subIndex = this->index(row, 0, index);
        emit dataChanged(subIndex, subIndex, { Qt::DisplayRole, Qt::ToolTipRole });
    }
}

// The choices must be kept before resetSubs, which empties the subtree they are read from. Unlike
// canFetchMore, this path does not refuse a node in error.
void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    if (auto info = infoForIndex(index)) {
        // The user's unapplied choices outlive the rows that show them.
        if (_dirty) {
            keepChoices(*info);
        }
        info->resetSubs(this, index);
    }
    fetchMore(index);
}

// Records the check state of every loaded node below this one by path, leaving out the node
// itself. Newer choices overwrite older ones for the same path, and entries for paths not loaded
// now remain.
void FolderStatusModel::keepChoices(const SubFolderInfo &node)
{
    if (!node._folder) {
        return;
    }
    auto &kept = _keptChoices[node._folder];
    // A std::function rather than plain auto, since the lambda has to call itself by name.
    const std::function<void(const SubFolderInfo &)> keep = [&kept, &keep](const SubFolderInfo &parent) {
        for (const auto &sub : parent._subs) {
            kept.insert(sub._path, sub._checked);
            keep(sub);
        }
    };
    keep(node);
}

// An empty optional means that nothing was recorded. A plain value lookup would not do: its
// default is Qt::Unchecked, which is a real choice.
std::optional<Qt::CheckState> FolderStatusModel::keptChoice(const Folder *folder, const QString &path) const
{
    const auto keptIt = _keptChoices.constFind(folder);
    if (keptIt == _keptChoices.cend()) {
        return std::nullopt;
    }
    const auto it = keptIt->constFind(path);
    if (it == keptIt->cend()) {
        return std::nullopt;
    }
    return *it;
}

// Lists every folder again whatever the outcome, since _isNonDecryptable is worked out while the
// children are built.
void FolderStatusModel::e2eInitializationFinished(bool)
{
    for (int i = 0; i < _folders.size(); ++i) {
        resetAndFetch(index(i));
    }
}

// Called per entry while the reply is read. The values are stored under the sending job, which
// keeps listings that run side by side apart, and under the name without its slash, the form
// continueListing looks up.
void FolderStatusModel::slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties)
{
    ASSERT_X(!name.endsWith(QLatin1Char('/')), QStringLiteral("LsColXMLParser::parse should remove the trailing slash before calling us."));
    const auto it = properties.constFind(QStringLiteral("permissions"));
    if (it != properties.cend()) {
        _listingProperties[sender()].permissions.insert(name, *it);
    }
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    ASSERT_X(!href.endsWith(QLatin1Char('/')), QStringLiteral("LsColXMLParser::parse should remove the trailing slash before calling us."));
    const auto it = properties.constFind(QStringLiteral("is-encrypted"));
    if (it != properties.cend()) {
        _listingProperties[sender()].encryption.insert(href, *it);
    }
}

// What a listing brought, turned into the node's children a slice at a
// time, so that a folder of many thousand entries does not hold up the GUI.
struct FolderStatusModel::ListingInProgress
{
    // Persistent, as other rows can come and go between two slices.
    QPersistentModelIndex index;
    QStringList paths; // the listed directory itself left out; sorted when prepared
    ListingProperties properties;
    QHash<QString, ExtraFolderInfo> folderInfos;
    bool prepared = false;
    QHash<QString, SyncJournalFileRecord> recordsByMangledName;
    // The folder's own server path with a trailing slash; cutting it off a listed path leaves the
    // path below the folder.
    QString pathToRemove;
    QStringList blackList;
    // The whole pending list as read from the journal, needed to write back what remains of it.
    QStringList undecidedList;
    // The pending entries below this node that no listed entry has accounted for yet. Ordered, so
    // that everything under one path forms a contiguous range.
    std::set<QString> undecidedSet;
    QList<SubFolderInfo> newSubs;
    // Rows in newSubs that have pending entries somewhere below them.
    QList<int> undecidedIndexes;
    // The position in paths where the next slice resumes.
    qsizetype next = 0;
};

namespace {
    // The share of one event-loop turn a listing may take.
    qint64 listingSliceMs = 15;
}

// With 0 the time is up after the first entry of a turn, which gives one entry per turn.
void FolderStatusModel::setListingSliceForTest(int ms)
{
    listingSliceMs = ms;
}

void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto job = qobject_cast<LsColJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    // Taken out before the node is looked up, so the gathered values are dropped also when the
    // node is gone.
    const auto properties = _listingProperties.take(job);
    const auto index = qvariant_cast<QPersistentModelIndex>(job->property("hf_parentIndex"));
    auto parentInfo = infoForIndex(index);
    if (!parentInfo) {
        return;
    }
    ASSERT(parentInfo->_fetchingJob == job);
    ASSERT(parentInfo->_subs.isEmpty());

    // The label is the node's single row, at position 0. _fetchingJob is still set while it goes,
    // so a view asking canFetchMore during the removal is refused.
    if (parentInfo->hasLabel()) {
        beginRemoveRows(index, 0, 0);
        parentInfo->_hasError = false;
        parentInfo->_fetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_lastErrorString.clear();
    parentInfo->_fetchingJob = nullptr;

    // The job goes away after this signal, which comes at the end of reading
    // its reply: what is needed is taken along, the work waits for the next turn.
    auto listing = std::make_shared<ListingInProgress>();
    listing->index = index;
    listing->properties = properties;
    listing->folderInfos = job->_folderInfos;
    listing->paths = list;
    if (!listing->paths.isEmpty()) {
        listing->paths.removeFirst(); // the directory itself
    }
    // The node holds the one lasting reference to the listing; dropping it cancels the work.
    parentInfo->_listing = listing;
    scheduleListing(listing);
}

// The timer holds a weak pointer: once resetSubs has dropped the listing, the callback finds
// nothing and ends. While it runs, the locked pointer keeps the listing alive, even after
// continueListing has released the node's reference.
void FolderStatusModel::scheduleListing(const std::shared_ptr<ListingInProgress> &listing)
{
    const std::weak_ptr<ListingInProgress> weak = listing;
    QTimer::singleShot(0, this, [this, weak] {
        if (const auto pending = weak.lock()) {
            continueListing(pending);
        }
    });
}

// Does the one-time work before the first entry. Returns false when the selective-sync lists
// cannot be read, because check states built without them would be wrong; missing encryption
// records merely cost the plain names.
bool FolderStatusModel::prepareListing(SubFolderInfo *parentInfo, ListingInProgress *listing)
{
    auto folder = parentInfo->_folder;
    listing->pathToRemove = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    bool ok1 = true;
    bool ok2 = true;
    // Under a checked or unchecked parent the children take over its state, so the excluded list
    // is needed for a partially checked one alone.
    listing->blackList = parentInfo->_checked == Qt::PartiallyChecked
        ? folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok1)
        : QStringList();
    listing->undecidedList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok2);
    if (!(ok1 && ok2)) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return false;
    }

    // Pending entries below this node; the node's own entry is its parent's
    // business, and listing the node must not drop it.
    for (const auto &str : std::as_const(listing->undecidedList)) {
        // For the node "Work/" and the pending entries "Work/", "Work/Old/" and "Music/", just
        // "Work/Old/" is taken.
        if (parentInfo->_path == QLatin1String("/") || (str.startsWith(parentInfo->_path) && str != parentInfo->_path)) {
            listing->undecidedSet.insert(str);
        }
    }

    // The journal's records of this level by the names the server lists for
    // them (encrypted items): one read for the level, not one per entry.
    const auto plainParent = parentInfo->_path == QLatin1String("/") ? QByteArray() : Utility::noTrailingSlashPath(parentInfo->_path).toUtf8();
    const bool recordsOk = folder->journalDb()->listFilesInPath(plainParent, [listing](const SyncJournalFileRecord &record) {
        if (!record._e2eMangledName.isEmpty()) {
            listing->recordsByMangledName.insert(QString::fromUtf8(record._e2eMangledName), record);
        }
    });
    if (!recordsOk) {
        qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << plainParent;
    }

    // Sorted before the first slice, since next counts positions in this list and the rows keep
    // its order.
    Utility::sortFilenames(listing->paths);
    listing->newSubs.reserve(listing->paths.size());
    listing->prepared = true;
    return true;
}

// Builds children into newSubs until the slice is used up, then schedules itself; the model's rows
// stay untouched until the last entry is done. The identity check on _listing matters because the
// node may have been reset and listed anew since the last turn.
void FolderStatusModel::continueListing(const std::shared_ptr<ListingInProgress> &listing)
{
    auto parentInfo = infoForIndex(listing->index);
    // Reset or gone meanwhile: a newer listing, if any, has taken over.
    if (!parentInfo || parentInfo->_listing != listing || !_accountState) {
        return;
    }
    auto folder = parentInfo->_folder;
    const auto e2e = _accountState->account()->e2e();
    QElapsedTimer slice;
    slice.start();
    if (!listing->prepared && !prepareListing(parentInfo, listing.get())) {
        // The node stays listed and empty.
        parentInfo->_listing.reset();
        parentInfo->_fetched = true;
        return;
    }

    const auto first = listing->next;
    for (; listing->next < listing->paths.size(); ++listing->next) {
        // The first entry of a turn is handled however long the preparation took, so every turn
        // moves forward.
        if (listing->next > first && slice.elapsed() >= listingSliceMs) {
            scheduleListing(listing);
            return;
        }
        const auto &path = listing->paths.at(listing->next);
        auto relativePath = path.mid(listing->pathToRemove.size());
        if (folder->isFileExcludedRelative(relativePath)) {
            continue;
        }
        auto withoutSlash = path;
        if (withoutSlash.endsWith(QLatin1Char('/'))) {
            withoutSlash.chop(1);
        }

        SubFolderInfo newInfo;
        newInfo._folder = folder;
        newInfo._pathIdx = parentInfo->_pathIdx;
        // The row is the count of children built so far, not the position in paths, because
        // skipped entries take no row. If the second of three paths is excluded, the third gets
        // row 1.
        newInfo._pathIdx << int(listing->newSubs.size());
        newInfo._isExternal = listing->properties.permissions.value(withoutSlash).contains(QLatin1Char('M'));
        newInfo._isEncrypted = listing->properties.encryption.value(withoutSlash) == QLatin1String("1");
        newInfo._path = relativePath;
        if (newInfo._isEncrypted) {
            newInfo._isNonDecryptable = e2e && !e2e->isInitialized();
        }

        auto relativeWithoutSlash = relativePath;
        if (relativeWithoutSlash.endsWith(QLatin1Char('/'))) {
            relativeWithoutSlash.chop(1);
        }
        // value() returns a default-constructed record when no mangled name matches, and the entry
        // then goes by its server name.
        const auto rec = listing->recordsByMangledName.value(relativeWithoutSlash);
        if (rec.isValid()) {
            newInfo._name = Utility::noTrailingSlashPath(rec.path()).split(QLatin1Char('/')).last();
            if (rec.isE2eEncrypted() && !rec._e2eMangledName.isEmpty()) {
                // The tree shows the plain name; listing it again needs the server's name.
                newInfo._e2eMangledName = relativePath;
                newInfo._path = rec.path();
            }
            // Folder paths end with a slash, which the prefix comparisons rely on: "Work/" does
            // not match "Work2/", as "Work" would.
            if (!newInfo._path.endsWith(QLatin1Char('/'))) {
                newInfo._path += QLatin1Char('/');
            }
        } else {
            newInfo._name = relativeWithoutSlash.split(QLatin1Char('/')).last();
        }

        const auto folderInfo = listing->folderInfos.constFind(path);
        if (folderInfo != listing->folderInfos.cend()) {
            newInfo._fileId = folderInfo->fileId;
            newInfo._size = folderInfo->size;
        } else {
            // Marks the size as unknown, which 0 could not be told from an empty folder.
            newInfo._size = -1;
        }

        // An empty path must not get further: every string starts with it, and the upper bound
        // below needs a last character.
        if (relativePath.isEmpty()) {
            continue;
        }

        // The parent's full state wins, then a kept choice the user has not applied, and last the
        // journal's excluded list.
        if (parentInfo->_checked == Qt::Unchecked) {
            newInfo._checked = Qt::Unchecked;
        } else if (parentInfo->_checked == Qt::Checked) {
            newInfo._checked = Qt::Checked;
        } else if (const auto kept = keptChoice(folder, newInfo._path)) {
            newInfo._checked = *kept;
        } else {
            // A partial match does not end the loop, because a later entry may exclude the folder
            // itself. With "A/B/" before "A/", the child "A/" first becomes partially checked and
            // then unchecked.
            for (const auto &str : std::as_const(listing->blackList)) {
                if (str == relativePath || str == QLatin1String("/")) {
                    newInfo._checked = Qt::Unchecked;
                    break;
                } else if (str.startsWith(relativePath)) {
                    newInfo._checked = Qt::PartiallyChecked;
                }
            }
        }

        auto &undecided = listing->undecidedSet;
        // Finds the first entry not sorting before this path: the path itself if pending, else
        // possibly something below it. With "A/B/", "A/C/" and "B/" pending, the child "A/" finds
        // "A/B/"; its upper bound is "A0", so the first two are erased and "B/" stays.
        const auto it = undecided.lower_bound(relativePath);
        if (it != undecided.end()) {
            if (*it == relativePath) {
                newInfo._isPending = true;
                undecided.erase(it);
            } else if (it->startsWith(relativePath)) {
                listing->undecidedIndexes.append(int(listing->newSubs.size()));
                // Everything below relativePath sorts before its last character plus one.
                auto upperBound = relativePath;
                upperBound[upperBound.size() - 1] = QChar(upperBound.at(upperBound.size() - 1).unicode() + 1);
                undecided.erase(it, undecided.lower_bound(upperBound));
            }
        }
        listing->newSubs.append(std::move(newInfo));
    }

    // The state is final before any row is inserted: a view that reacts to the insertion by asking
    // for more finds the node fetched.
    parentInfo->_listing.reset();
    parentInfo->_fetched = true;
    const QModelIndex index = listing->index;
    if (!listing->newSubs.isEmpty()) {
        beginInsertRows(index, 0, int(listing->newSubs.size()) - 1);
        parentInfo->_subs = std::move(listing->newSubs);
        endInsertRows();
    }

    // Comes after the insertion, as the indexes passed on need existing rows.
    for (const auto undecidedIndex : std::as_const(listing->undecidedIndexes)) {
        emit suggestExpand(this->index(undecidedIndex, 0, index));
    }

    // Pending entries below this level that the server no longer lists.
    if (!listing->undecidedSet.empty()) {
        auto undecidedList = listing->undecidedList;
        const auto before = undecidedList.size();
        undecidedList.removeIf([&listing](const QString &entry) { return listing->undecidedSet.count(entry) > 0; });
        // The journal is written when an entry really went, and not after every listing.
        if (undecidedList.size() != before) {
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, undecidedList);
            emit dirtyChanged();
        }
    }
}

// Replaces whatever the node shows by an error row, unless the server says the folder does not
// exist.
void FolderStatusModel::slotLscolFinishedWithError(QNetworkReply *r)
{
    auto job = qobject_cast<LsColJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    const auto persistentIndex = qvariant_cast<QPersistentModelIndex>(job->property("hf_parentIndex"));
    if (!persistentIndex.isValid()) {
        return;
    }
    const QModelIndex index = persistentIndex;
    auto parentInfo = infoForIndex(index);
    if (!parentInfo) {
        return;
    }
    qCWarning(lcFolderStatus) << "Listing failed:" << r->errorString() << job->errorString();
    parentInfo->_lastErrorString = job->errorString();
    // Also removes a "fetching" label, so the error label can go in as row 0 of an empty node. The
    // job is left to deleteLater and can still be read here.
    parentInfo->resetSubs(this, index);

    // A folder missing on the server counts as listed and empty, which keeps views from asking
    // again.
    if (r->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_fetched = true;
    } else {
        ASSERT(!parentInfo->hasLabel());
        beginInsertRows(index, 0, 0);
        parentInfo->_hasError = true;
        endInsertRows();
    }
}

// Goes through all fetches under way, not just the one whose timer fired. An entry past the
// threshold is dropped whether or not it got a label, so finished fetches leave the table here.
void FolderStatusModel::slotShowFetchProgress()
{
    for (auto it = _fetchStartTimes.begin(); it != _fetchStartTimes.end();) {
        if (it.value().elapsed() <= fetchLabelThresholdMs) {
            ++it;
            continue;
        }
        const QModelIndex index = it.key();
        auto info = infoForIndex(index);
        if (info && info->_fetchingJob) {
            // The label row exists already; inserting another would break the rule of one label
            // per node.
            if (info->hasLabel()) {
                info->_fetchingLabel = true;
            } else {
                beginInsertRows(index, 0, 0);
                info->_fetchingLabel = true;
                endInsertRows();
            }
        }
        it = _fetchStartTimes.erase(it);
    }
}

// Returns the node to the unlisted state from any stage. A label row and real children exclude
// each other, so one of the two removals at most is needed.
void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    // A listing still being turned into rows is dropped with it.
    _listing.reset();
    if (_fetchingJob) {
        // Disconnected before the deferred deletion: the job lives on until the event loop runs,
        // and its late signals must not reach a node that has moved on.
        disconnect(_fetchingJob, nullptr, model, nullptr);
        _fetchingJob->deleteLater();
        _fetchingJob.clear();
    }
    if (hasLabel()) {
        model->beginRemoveRows(index, 0, 0);
        _fetchingLabel = false;
        _hasError = false;
        model->endRemoveRows();
    } else if (!_subs.isEmpty()) {
        // The removed nodes stay alive until every view and proxy has
        // dropped its indexes of them: those indexes still point into them.
        QList<SubFolderInfo> removed;
        model->beginRemoveRows(index, 0, int(_subs.count()) - 1);
        removed.swap(_subs);
        model->endRemoveRows();
    }
    // Only now: a view asked for more while the rows went would list the
    // node in the middle of their removal.
    _fetched = false;
}

}
