// Listing a folder's server sub-folders into the tree, one level per request.

#include "folderstatusmodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "davpropertyname.h"
#include "folders/folder.h"
#include "lscoljob.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QHash>
#include <QNetworkReply>
#include <QTimer>

#include <set>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {
    int fetchCheckDelayMs = 1000;
    int fetchLabelThresholdMs = 800;
    constexpr int listingTimeoutMs = 60000;

    QByteArray hfProperty(const char *name)
    {
        return QByteArray(hfNamespaceUri) + ':' + name;
    }

    QByteArray bmProperty(const char *name)
    {
        return QByteArray(bmNamespaceUri) + ':' + name;
    }
}

void FolderStatusModel::setFetchProgressDelaysForTest(int checkMs, int thresholdMs)
{
    fetchCheckDelayMs = checkMs;
    fetchLabelThresholdMs = thresholdMs;
}

bool FolderStatusModel::canFetchMore(const QModelIndex &parent) const
{
    if (!_accountState || !_accountState->isConnected()) {
        return false;
    }
    const auto info = infoForIndex(parent);
    return info && !info->_fetched && !info->_fetchingJob && !info->_hasError;
}

void FolderStatusModel::fetchMore(const QModelIndex &parent)
{
    auto info = infoForIndex(parent);
    if (!info || info->_fetched || info->_fetchingJob || !info->_folder) {
        return;
    }
    info->resetSubs(this, parent);

    auto path = info->_folder->remotePathTrailingSlash();
    const auto &subPath = info->_isEncrypted && !info->_e2eMangledName.isEmpty() ? info->_e2eMangledName : info->_path;
    if (subPath != QLatin1String("/")) {
        path += subPath;
    }

    auto job = new LsColJob(_accountState->account(), path);
    info->_fetchingJob = job;
    job->setProperties({ QByteArrayLiteral("resourcetype"), hfProperty("size"), hfProperty("permissions"), bmProperty("is-mount-root"),
        hfProperty("fileid"), bmProperty("is-encrypted") });
    job->setTimeout(listingTimeoutMs);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderStatusModel::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderStatusModel::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherPermissions);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderStatusModel::slotGatherEncryptionStatus);
    job->start();

    const QPersistentModelIndex persistentIndex(parent);
    job->setProperty("hf_parentIndex", QVariant::fromValue(persistentIndex));
    _fetchStartTimes[persistentIndex].start();
    QTimer::singleShot(fetchCheckDelayMs, this, &FolderStatusModel::slotShowFetchProgress);
}

void FolderStatusModel::resetAndFetch(const QModelIndex &index)
{
    if (auto info = infoForIndex(index)) {
        info->resetSubs(this, index);
    }
    fetchMore(index);
}

void FolderStatusModel::e2eInitializationFinished(bool)
{
    for (int i = 0; i < _folders.size(); ++i) {
        resetAndFetch(index(i));
    }
}

void FolderStatusModel::gatherJobProperty(const char *property, const QString &key, const QString &name,
    const QMap<QString, QString> &properties)
{
    const auto it = properties.constFind(key);
    if (it == properties.cend()) {
        return;
    }
    auto job = sender();
    ASSERT_X(!name.endsWith(QLatin1Char('/')), QStringLiteral("LsColXMLParser::parse should remove the trailing slash before calling us."));
    // Taken off the job while it is changed, so the map is not copied per entry.
    auto map = job->property(property).toMap();
    job->setProperty(property, QVariant());
    map[name] = *it;
    job->setProperty(property, map);
}

void FolderStatusModel::slotGatherPermissions(const QString &name, const QMap<QString, QString> &properties)
{
    gatherJobProperty("hf_permissionMap", QStringLiteral("permissions"), name, properties);
}

void FolderStatusModel::slotGatherEncryptionStatus(const QString &href, const QMap<QString, QString> &properties)
{
    gatherJobProperty("bm_encryptionMap", QStringLiteral("is-encrypted"), href, properties);
}

void FolderStatusModel::slotUpdateDirectories(const QStringList &list)
{
    auto job = qobject_cast<LsColJob *>(sender());
    ASSERT(job);
    if (!job) {
        return;
    }
    const auto index = qvariant_cast<QPersistentModelIndex>(job->property("hf_parentIndex"));
    auto parentInfo = infoForIndex(index);
    if (!parentInfo) {
        return;
    }
    ASSERT(parentInfo->_fetchingJob == job);
    ASSERT(parentInfo->_subs.isEmpty());

    if (parentInfo->hasLabel()) {
        beginRemoveRows(index, 0, 0);
        parentInfo->_hasError = false;
        parentInfo->_fetchingLabel = false;
        endRemoveRows();
    }
    parentInfo->_lastErrorString.clear();
    parentInfo->_fetchingJob = nullptr;
    parentInfo->_fetched = true;

    auto folder = parentInfo->_folder;
    const auto pathToRemove = Utility::trailingSlashPath(folder->remoteUrl().path(QUrl::FullyDecoded));

    bool ok1 = true;
    bool ok2 = true;
    const auto selectiveSyncBlackList = parentInfo->_checked == Qt::PartiallyChecked
        ? folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok1)
        : QStringList();
    auto selectiveSyncUndecidedList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok2);
    if (!(ok1 && ok2)) {
        qCWarning(lcFolderStatus) << "Could not retrieve selective sync info from journal";
        return;
    }

    // Pending entries below this node; the node's own entry is its parent's
    // business, and listing the node must not drop it.
    std::set<QString> selectiveSyncUndecidedSet;
    for (const auto &str : std::as_const(selectiveSyncUndecidedList)) {
        if (parentInfo->_path == QLatin1String("/") || (str.startsWith(parentInfo->_path) && str != parentInfo->_path)) {
            selectiveSyncUndecidedSet.insert(str);
        }
    }

    const auto permissionMap = job->property("hf_permissionMap").toMap();
    const auto encryptionMap = job->property("bm_encryptionMap").toMap();
    auto sortedSubfolders = list;
    if (!sortedSubfolders.isEmpty()) {
        sortedSubfolders.removeFirst(); // the directory itself
    }
    Utility::sortFilenames(sortedSubfolders);

    // The journal's records of this level by the names the server lists for
    // them (encrypted items): one read for the level, not one per entry.
    QHash<QString, SyncJournalFileRecord> recordsByMangledName;
    {
        const auto plainParent = parentInfo->_path == QLatin1String("/") ? QByteArray() : Utility::noTrailingSlashPath(parentInfo->_path).toUtf8();
        const bool ok = folder->journalDb()->listFilesInPath(plainParent, [&recordsByMangledName](const SyncJournalFileRecord &record) {
            if (!record._e2eMangledName.isEmpty()) {
                recordsByMangledName.insert(QString::fromUtf8(record._e2eMangledName), record);
            }
        });
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << plainParent;
        }
    }

    const auto e2e = _accountState->account()->e2e();
    QList<SubFolderInfo> newSubs;
    newSubs.reserve(sortedSubfolders.size());
    QList<int> undecidedIndexes;

    for (const auto &path : std::as_const(sortedSubfolders)) {
        auto relativePath = path.mid(pathToRemove.size());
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
        newInfo._pathIdx << int(newSubs.size());
        newInfo._isExternal = permissionMap.value(withoutSlash).toString().contains(QLatin1Char('M'));
        newInfo._isEncrypted = encryptionMap.value(withoutSlash).toString() == QLatin1String("1");
        newInfo._path = relativePath;
        if (newInfo._isEncrypted) {
            newInfo._isNonDecryptable = e2e && !e2e->isInitialized();
        }

        auto relativeWithoutSlash = relativePath;
        if (relativeWithoutSlash.endsWith(QLatin1Char('/'))) {
            relativeWithoutSlash.chop(1);
        }
        const auto rec = recordsByMangledName.value(relativeWithoutSlash);
        if (rec.isValid()) {
            newInfo._name = Utility::noTrailingSlashPath(rec.path()).split(QLatin1Char('/')).last();
            if (rec.isE2eEncrypted() && !rec._e2eMangledName.isEmpty()) {
                // The tree shows the plain name; listing it again needs the server's name.
                newInfo._e2eMangledName = relativePath;
                newInfo._path = rec.path();
            }
            if (!newInfo._path.endsWith(QLatin1Char('/'))) {
                newInfo._path += QLatin1Char('/');
            }
        } else {
            newInfo._name = relativeWithoutSlash.split(QLatin1Char('/')).last();
        }

        const auto folderInfo = job->_folderInfos.constFind(path);
        if (folderInfo != job->_folderInfos.cend()) {
            newInfo._fileId = folderInfo->fileId;
            newInfo._size = folderInfo->size;
        } else {
            newInfo._size = -1;
        }

        if (relativePath.isEmpty()) {
            continue;
        }

        if (parentInfo->_checked == Qt::Unchecked) {
            newInfo._checked = Qt::Unchecked;
        } else if (parentInfo->_checked == Qt::Checked) {
            newInfo._checked = Qt::Checked;
        } else {
            for (const auto &str : selectiveSyncBlackList) {
                if (str == relativePath || str == QLatin1String("/")) {
                    newInfo._checked = Qt::Unchecked;
                    break;
                } else if (str.startsWith(relativePath)) {
                    newInfo._checked = Qt::PartiallyChecked;
                }
            }
        }

        const auto it = selectiveSyncUndecidedSet.lower_bound(relativePath);
        if (it != selectiveSyncUndecidedSet.end()) {
            if (*it == relativePath) {
                newInfo._isPending = true;
                selectiveSyncUndecidedSet.erase(it);
            } else if (it->startsWith(relativePath)) {
                undecidedIndexes.append(int(newSubs.size()));
                // Everything below relativePath sorts before its last character plus one.
                auto upperBound = relativePath;
                upperBound[upperBound.size() - 1] = QChar(upperBound.at(upperBound.size() - 1).unicode() + 1);
                const auto end = selectiveSyncUndecidedSet.lower_bound(upperBound);
                selectiveSyncUndecidedSet.erase(it, end);
            }
        }
        newSubs.append(std::move(newInfo));
    }

    if (!newSubs.isEmpty()) {
        beginInsertRows(index, 0, int(newSubs.size()) - 1);
        parentInfo->_subs = std::move(newSubs);
        endInsertRows();
    }

    for (const auto undecidedIndex : std::as_const(undecidedIndexes)) {
        emit suggestExpand(this->index(undecidedIndex, 0, index));
    }

    // Pending entries below this level that the server no longer lists.
    if (!selectiveSyncUndecidedSet.empty()) {
        const auto before = selectiveSyncUndecidedList.size();
        selectiveSyncUndecidedList.removeIf([&selectiveSyncUndecidedSet](const QString &entry) {
            return selectiveSyncUndecidedSet.count(entry) > 0;
        });
        if (selectiveSyncUndecidedList.size() != before) {
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, selectiveSyncUndecidedList);
            emit dirtyChanged();
        }
    }
}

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
    parentInfo->resetSubs(this, index);

    if (r->error() == QNetworkReply::ContentNotFoundError) {
        parentInfo->_fetched = true;
    } else {
        ASSERT(!parentInfo->hasLabel());
        beginInsertRows(index, 0, 0);
        parentInfo->_hasError = true;
        endInsertRows();
    }
}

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

void FolderStatusModel::SubFolderInfo::resetSubs(FolderStatusModel *model, const QModelIndex &index)
{
    if (_fetchingJob) {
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
