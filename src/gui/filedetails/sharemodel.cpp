/*
 * Keeps the rows of the sharing tab for one local item: the shares on the server plus rows the
 * model makes itself. A change of path or account state runs updateData, which empties everything,
 * reads the journal, starts a PROPFIND and, where sharing is allowed, a ShareManager. The
 * manager's records come in through addFetchedShareBatch, a part per event-loop turn; single
 * changes go through slotAddShare and slotRemoveShareWithId. _generation tells answers for an
 * earlier item from current ones. _shares, _shareIdIndexHash, _sharees and the duplicate marks
 * describe the same rows and have to be kept in step.
 */
#include "sharemodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "davpropertyname.h"
#include "filedetails/sharemanager.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "propfindjob.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "vfs.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace VRN {

Q_LOGGING_CATEGORY(lcShareModel, "com.brightmere.sharemodel")

namespace {
    // Rows with these ids are made by updateData and not sent by the server; the two placeholders
    // are taken out of the list again by their ids.
    const auto placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
    const auto internalLinkShareId = QStringLiteral("__internalLinkShareId__");
    const auto secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");
    // The collaboration services' namespace of the share permissions.
    constexpr char ocsNamespaceUri[] = "http://open-collaboration-services.org/ns";

    QByteArray davProperty(const char *ns, const char *name)
    {
        return QByteArray(ns) + ':' + name;
    }
}

ShareModel::ShareModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

ShareModel::~ShareModel() = default;

AccountState *ShareModel::accountState() const
{
    return _accountState.data();
}

bool ShareModel::accountConnected() const
{
    return _accountState && _accountState->isConnected();
}

bool ShareModel::validCapabilities() const
{
    return _accountState && _accountState->account() && _accountState->account()->capabilities().isValid();
}

bool ShareModel::sharingEnabled() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareAPI();
}

bool ShareModel::publicLinkSharesEnabled() const
{
    return Theme::instance()->linkSharing() && validCapabilities() && _accountState->account()->capabilities().sharePublicLink();
}

bool ShareModel::userGroupSharingEnabled() const
{
    return Theme::instance()->userGroupSharing();
}

bool ShareModel::canShare() const
{
    // True when the share bit is set. The value is 0 after a reset, then a default from the
    // server's capabilities, then what the PROPFIND reports, so the answer can change while the
    // item stays the same.
    return _maxSharingPermissions & SharePermissionShare;
}

bool ShareModel::serverAllowsResharing() const
{
    return validCapabilities() && _accountState->account()->capabilities().shareResharing();
}

QVariantList ShareModel::sharees() const
{
    QVariantList result;
    result.reserve(_sharees.size());
    for (const auto &sharee : _sharees) {
        result.append(QVariant::fromValue(sharee));
    }
    return result;
}

bool ShareModel::isEncryptedItem() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedFile || _sharedItemType == SharedItemType::SharedItemTypeEncryptedFolder
        || _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
}

bool ShareModel::isSecureFileDropSupportedFolder() const
{
    return _sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder && _accountState && _accountState->account()
        && _accountState->account()->secureFileDropSupported();
}

void ShareModel::setAccountState(AccountState *accountState)
{
    if (accountState == _accountState) {
        return;
    }
    _accountState = accountState;
    if (accountState) {
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::accountConnectedChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::sharingEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::publicLinkSharesEnabledChanged);
        connect(accountState, &AccountState::stateChanged, this, &ShareModel::userGroupSharingEnabledChanged);
    }
    emit accountStateChanged();
    emit accountConnectedChanged();
    emit sharingEnabledChanged();
    emit publicLinkSharesEnabledChanged();
    emit userGroupSharingEnabledChanged();
    emit serverAllowsResharingChanged();
    updateData();
}

void ShareModel::setLocalPath(const QString &localPath)
{
    if (localPath == _localPath) {
        return;
    }
    _localPath = localPath;
    emit localPathChanged();
    updateData();
}

void ShareModel::resetData()
{
    // Everything tied to rows is emptied inside one reset, which also invalidates persistent
    // indexes into the model. The change signals wait until after endResetModel, so whoever
    // answers them reads a model that is whole again.
    beginResetModel();
    _folder = nullptr;
    _sharePath.clear();
    _privateLinkUrl.clear();
    _maxSharingPermissions = 0;
    _manager.reset();
    _shares.clear();
    _shareIdIndexHash.clear();
    _fetchOngoing = false;
    _hasInitialShareFetchCompleted = false;
    _sharees.clear();
    _displayShareOwner = false;
    _shareOwnerDisplayName.clear();
    _shareOwnerAvatar.clear();
    _sharedWithMeExpires = false;
    _sharedWithMeRemainingTimeString.clear();
    // The duplicate marks name rows: with the rows gone, so are they.
    _duplicateDisplayNameShareIndices.clear();
    _rowsByDisplayText.clear();
    _pendingRecords = QJsonArray();
    _pendingNext = 0;
    _pendingReplacedRows = false;
    endResetModel();

    emit sharePermissionsChanged();
    emit fetchOngoingChanged();
    emit hasInitialShareFetchCompletedChanged();
    emit shareesChanged();
    emit displayShareOwnerChanged();
    emit shareOwnerDisplayNameChanged();
    emit shareOwnerAvatarChanged();
    emit sharedWithMeExpiresChanged();
    emit sharedWithMeRemainingTimeStringChanged();
}

void ShareModel::updateData()
{
    resetData();
    // From here on, PROPFIND answers and queued batches that captured the old number are ignored.
    ++_generation;

    if (_localPath.isEmpty() || !_accountState || !_accountState->account()) {
        qCWarning(lcShareModel) << "Not updating share model data. Local path is:" << _localPath
                                << "Is account state null:" << !_accountState;
        return;
    }
    if (!sharingEnabled()) {
        qCWarning(lcShareModel) << "Server does not support sharing";
        return;
    }
    _folder = FolderMan::instance()->folderForPath(_localPath);
    if (!_folder) {
        qCWarning(lcShareModel) << "Could not update share model data for" << _localPath << "no responsible folder found";
        resetData();
        return;
    }
    qCDebug(lcShareModel) << "Updating share model data now.";

    const auto account = _accountState->account();
    // The one extra character is the slash after the folder: with the clean path /home/u/Sync, 12
    // characters long, /home/u/Sync/a/b.txt gives mid(13), which is a/b.txt. The journal is asked
    // with this path, the server with the remote path put before it.
    const auto relativePath = _localPath.mid(_folder->cleanPath().size() + 1);
    _sharePath = _folder->remotePathTrailingSlash() + relativePath;

    SyncJournalFileRecord record;
    bool resharingAllowed = account->capabilities().shareResharing();
    // The journal can only take the right away: a missing record or one without permissions leaves
    // the server's capability as the answer.
    if (_folder->journalDb()->getFileRecord(relativePath, &record) && record.isValid() && !record._remotePerm.isNull()
        && !record._remotePerm.hasPermission(RemotePermissions::ReshareAllowed)) {
        qCInfo(lcShareModel) << "File record says resharing not allowed";
        resharingAllowed = false;
    }

    // A virtual file may carry a suffix on disk that its name on the server lacks, and the
    // requests need the server's name. With a suffix of .abc, a/b.txt.abc becomes a/b.txt. The
    // journal lookup above needs the local name, so only _sharePath is shortened.
    if (record.isVirtualFile() && _folder->vfs().mode() == Vfs::WithSuffix) {
        const auto suffix = _folder->vfs().fileSuffix();
        if (!suffix.isEmpty() && _sharePath.endsWith(suffix)) {
            _sharePath.chop(suffix.size());
        }
    }

    // A first value that lets the manager start before the PROPFIND answers; slotPropfindReceived
    // replaces it when the server reports permissions. With 0 the manager is not made yet.
    _maxSharingPermissions = resharingAllowed ? account->capabilities().shareDefaultPermissions() : 0;
    emit sharePermissionsChanged();

    const bool encrypted = record.isE2eEncrypted();
    if (record.isDirectory()) {
        // An encrypted folder whose record holds no mangled name counts as the top of an encrypted
        // tree; one with a mangled name lies inside such a tree.
        if (encrypted && record._e2eMangledName.isEmpty()) {
            _sharedItemType = SharedItemType::SharedItemTypeEncryptedTopLevelFolder;
        } else if (encrypted) {
            _sharedItemType = SharedItemType::SharedItemTypeEncryptedFolder;
        } else {
            _sharedItemType = SharedItemType::SharedItemTypeFolder;
        }
    } else {
        _sharedItemType = encrypted ? SharedItemType::SharedItemTypeEncryptedFile : SharedItemType::SharedItemTypeFile;
    }

    // Of the encrypted items just a top-level folder whose status is at least version 2.0 can be
    // shared; encrypted files, inner folders and top-level folders with an older status are
    // disabled.
    const bool shareDisabled = isEncryptedItem()
        && !(_sharedItemType == SharedItemType::SharedItemTypeEncryptedTopLevelFolder
            && record._e2eEncryptionStatus >= EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    if (shareDisabled != _isShareDisabledEncryptedFolder) {
        _isShareDisabledEncryptedFolder = shareDisabled;
        emit isShareDisabledEncryptedFolderChanged();
    }

    // The rows the model makes itself are built once per update and kept ready; later code adds or
    // removes these same objects, and setupInternalLinkShare recognises its row by the pointer.
    // They have to exist before an answer of the manager or the PROPFIND can call for them.
    const auto makeOwnRow = [&](const QString &id, Share::ShareType type) {
        return SharePtr::create(account, id, account->id(), account->id(), account->davDisplayName(), _sharePath, type, false,
            Share::Permissions(31));
    };
    _placeholderLinkShare = makeOwnRow(placeholderLinkShareId, Share::TypePlaceholderLink);
    _internalLinkShare = makeOwnRow(internalLinkShareId, Share::TypeInternalLink);
    _secureFileDropPlaceholderLinkShare = makeOwnRow(secureFileDropPlaceholderLinkShareId, Share::TypeSecureFileDropPlaceholderLink);

    auto job = new PropfindJob(account, _sharePath);
    job->setProperties({ davProperty(ocsNamespaceUri, "share-permissions"), davProperty(hfNamespaceUri, "fileid"),
        davProperty(hfNamespaceUri, "privatelink"), davProperty(hfNamespaceUri, "owner-id"), davProperty(hfNamespaceUri, "owner-display-name") });
    job->setTimeout(10000);
    const auto generation = _generation;
    connect(job, &PropfindJob::result, this, [this, generation](const QVariantMap &result) {
        if (generation == _generation) {
            slotPropfindReceived(result);
        }
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, generation](QNetworkReply *reply) {
        if (generation != _generation) {
            return;
        }
        qCWarning(lcShareModel) << "Propfind for" << _sharePath << "failed";
        _fetchOngoing = false;
        emit fetchOngoingChanged();
        emit serverError(reply ? reply->error() : 0, reply ? reply->errorString() : QString());
    });
    _fetchOngoing = true;
    emit fetchOngoingChanged();
    job->start();

    initShareManager();
}

void ShareModel::slotPropfindReceived(const QVariantMap &result)
{
    _fetchOngoing = false;
    emit fetchOngoingChanged();

    const auto sharePermissions = result.value(QStringLiteral("share-permissions")).toString();
    if (!sharePermissions.isEmpty()) {
        const bool couldShare = canShare();
        _maxSharingPermissions = sharePermissions.toInt();
        emit sharePermissionsChanged();
        qCInfo(lcShareModel) << "Received sharing permissions for" << _sharePath << _maxSharingPermissions;
        // Only a change from not allowed to allowed matters here: with the right already there,
        // updateData has started the manager, and without it there is still nothing to start.
        if (!couldShare && canShare()) {
            qCInfo(lcShareModel) << "Received updated sharing data that says we have permission to share now."
                                 << "Trying to init share manager again.";
            initShareManager();
        }
    }

    _fileRemoteId = result.value(QStringLiteral("fileid")).toByteArray();
    // The link sent by the server wins; without one a link is built from the file id. With
    // neither, _privateLinkUrl stays empty and setupInternalLinkShare adds no row.
    const auto privateLink = result.value(QStringLiteral("privatelink")).toString();
    if (!privateLink.isEmpty()) {
        qCInfo(lcShareModel) << "Received private link url for" << _sharePath << privateLink;
        _privateLinkUrl = privateLink;
    } else if (!_fileRemoteId.isEmpty() && _accountState && _accountState->account()) {
        qCInfo(lcShareModel) << "Received numeric file id for" << _sharePath << _fileRemoteId;
        _privateLinkUrl = _accountState->account()->deprecatedPrivateLinkUrl(_fileRemoteId).toString(QUrl::FullyEncoded);
    }
    setupInternalLinkShare();
}

void ShareModel::initShareManager()
{
    if (!_accountState || !_accountState->account()) {
        return;
    }
    if (!canShare()) {
        qCWarning(lcShareModel) << "The file cannot be shared because it does not have sharing permission.";
        return;
    }
    if (_manager) {
        return;
    }
    _manager.reset(new ShareManager(_accountState->account(), this));
    connect(_manager.data(), &ShareManager::shareRecordsFetched, this, &ShareModel::slotShareRecordsFetched);
    connect(_manager.data(), &ShareManager::sharedWithMeFetched, this, &ShareModel::slotSharedWithMeFetched);
    // The new share is not added from the signal. The whole list is fetched again, and
    // addFetchedShareBatch replaces rows whose ids are known and appends the others.
    connect(_manager.data(), &ShareManager::shareCreated, this, [this] {
        emit changeConfirmed();
        if (_manager) {
            _manager->fetchShareRecords(_sharePath);
        }
    });
    connect(_manager.data(), &ShareManager::linkShareCreated, this, [this](const QSharedPointer<LinkShare> &share) {
        emit changeConfirmed();
        slotAddShare(share);
    });
    connect(_manager.data(), &ShareManager::linkShareRequiresPassword, this, &ShareModel::requestPasswordForLinkShare);
    connect(_manager.data(), &ShareManager::serverError, this, [this](int code, const QString &message) {
        // A failed first fetch also counts as completed, otherwise whoever waits for the first
        // list would go on waiting after the error.
        if (!_hasInitialShareFetchCompleted) {
            _hasInitialShareFetchCompleted = true;
            emit hasInitialShareFetchCompletedChanged();
        }
        qCWarning(lcShareModel) << "Error from server from ShareManager class and initShareManager" << code << message;
        emit serverError(code, message);
    });
    _manager->fetchShareRecords(_sharePath);
    _manager->fetchSharedWithMe(_sharePath);
}

void ShareModel::slotShareRecordsFetched(const QJsonArray &records)
{
    qCInfo(lcShareModel) << "Fetched" << records.count() << "shares";
    // A list fetched again while the last one is still being added takes
    // its place: its shares replace the rows already made of the last one.
    const bool alreadyAdding = _pendingNext < _pendingRecords.size();
    _pendingRecords = records;
    _pendingNext = 0;
    // While batches are under way a turn is already queued and will pick up the replaced list from
    // its start; calling here too would set off a second chain of turns.
    if (!alreadyAdding) {
        addFetchedShareBatch();
    }
}

// Handles up to 1000 records and then queues itself for the rest, so 2500 records take three turns
// of 1000, 1000 and 500, with the event loop running in between. An empty list passes straight to
// the end, which still reports completion and lets handleLinkShare add a placeholder.
void ShareModel::addFetchedShareBatch()
{
    // Enough rows per turn to finish soon, few enough that making them,
    // their connections and their sorted places keeps a turn short (some
    // 10-20 ms here).
    constexpr qsizetype batchSize = 1000;
    if (!_manager) {
        return;
    }
    const auto end = std::min(_pendingNext + batchSize, _pendingRecords.size());
    // While this is set, slotAddShare and slotAddSharee hold back the signals and the link check
    // that would otherwise run for each share; these follow after the last batch. It is cleared
    // before the turn ends, so that single changes between two batches are announced as usual.
    _addingFetchedShares = true;
    // New rows go in with one insertion per batch, so that views and the
    // sorting proxy take many at once.
    QList<SharePtr> newShares;
    newShares.reserve(end - _pendingNext);
    for (; _pendingNext < end; ++_pendingNext) {
        const auto share = _manager->parseAnyShare(_pendingRecords.at(_pendingNext).toObject());
        if (!share || !share->getAccount() || share->getUidFileOwner() != share->getAccount()->davUser()) {
            continue;
        }
        // A known id keeps its row and gets the new object, whose recipient may read differently;
        // the marks are then rebuilt after the last batch.
        if (_shareIdIndexHash.contains(share->getId())) {
            _pendingReplacedRows = true;
            slotAddShare(share);
        } else {
            newShares.append(share);
        }
    }
    if (!newShares.isEmpty()) {
        const int first = _shares.size();
        // Marks are made before the insertion, so they are in place when views first read the new
        // rows. Older rows that became duplicates are announced afterwards, once the insertion is
        // complete.
        const auto marked = markDuplicateDisplayNames(first, newShares);
        beginInsertRows({}, first, first + newShares.size() - 1);
        _shares.append(newShares);
        endInsertRows();
        for (int i = 0; i < newShares.size(); ++i) {
            const auto &share = newShares.at(i);
            // Indexes can be made only now that the rows exist. They are persistent, so Qt moves
            // them along when earlier rows are removed, and the hash needs no renumbering.
            _shareIdIndexHash.insert(share->getId(), QPersistentModelIndex(index(first + i)));
            slotAddSharee(share->getShareWith());
            connectShare(share);
        }
        for (const int row : marked) {
            emit dataChanged(index(row), index(row), { Qt::DisplayRole });
        }
    }
    _addingFetchedShares = false;

    if (_pendingNext < _pendingRecords.size()) {
        const auto generation = _generation;
        // The generation is tested when the turn runs, since updateData may have emptied the model
        // and moved to another item in between.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == _generation) {
                    addFetchedShareBatch();
                }
            },
            Qt::QueuedConnection);
        return;
    }

    _pendingRecords = QJsonArray();
    _pendingNext = 0;
    if (!_hasInitialShareFetchCompleted) {
        _hasInitialShareFetchCompleted = true;
        emit hasInitialShareFetchCompletedChanged();
    }
    emit shareesChanged();
    emit sharesChanged();
    if (_pendingReplacedRows) {
        // A replaced share may read differently: every mark is worked out again.
        _pendingReplacedRows = false;
        _duplicateDisplayNameShareIndices.clear();
        rebuildDuplicateDisplayNames();
    }
    // The link check waits for the whole list: after a part of it a link may still be to come, and
    // the placeholder would be added just to be removed.
    handleLinkShare();
}

// Enters the rows from firstRow on under their recipient's text and marks texts that occur more
// than once. The marks of one text share one set, so a later row also shows up in the set of the
// earlier ones. Say row 0 is Ann and rows 1 and 2, Bob and Ann, are new: Ann's set becomes {0, 2},
// both rows are marked, and 0 is returned, because that row is already shown and has to be read
// again.
QList<int> ShareModel::markDuplicateDisplayNames(int firstRow, const QList<SharePtr> &shares)
{
    QList<int> markedShownRows;
    for (int i = 0; i < shares.size(); ++i) {
        const auto sharee = shares.at(i)->getShareWith();
        if (!sharee) {
            continue;
        }
        const int row = firstRow + i;
        auto &set = _rowsByDisplayText[sharee->format()];
        if (!set) {
            set = QSharedPointer<QSet<int>>::create();
        }
        set->insert(row);
        if (set->size() == 2) {
            // The first row of this text was plain until now.
            for (const int other : std::as_const(*set)) {
                _duplicateDisplayNameShareIndices.insert(other, set);
                if (other < firstRow) {
                    markedShownRows.append(other);
                }
            }
        } else if (set->size() > 2) {
            _duplicateDisplayNameShareIndices.insert(row, set);
        }
    }
    return markedShownRows;
}

// Counts all rows afresh. This is needed after a removal, because later rows move up by one and
// the numbers in the sets no longer fit: with Ann in rows 0 and 2, taking out row 1 has to turn
// {0, 2} into {0, 1}.
void ShareModel::rebuildDuplicateDisplayNames()
{
    QHash<int, QSharedPointer<QSet<int>>> marks;
    QHash<QString, QSharedPointer<QSet<int>>> byText;
    for (int row = 0; row < _shares.size(); ++row) {
        const auto sharee = _shares.at(row)->getShareWith();
        if (!sharee) {
            continue;
        }
        auto &set = byText[sharee->format()];
        if (!set) {
            set = QSharedPointer<QSet<int>>::create();
        }
        set->insert(row);
    }
    // A set with a single row is no duplicate, but it stays in _rowsByDisplayText, where
    // markDuplicateDisplayNames finds it when a second row of that text is added.
    for (const auto &set : std::as_const(byText)) {
        if (set->size() > 1) {
            for (const int row : *set) {
                marks.insert(row, set);
            }
        }
    }
    const auto before = _duplicateDisplayNameShareIndices;
    _duplicateDisplayNameShareIndices = marks;
    _rowsByDisplayText = byText;
    for (int row = 0; row < _shares.size(); ++row) {
        if (marks.contains(row) || before.contains(row)) {
            emit dataChanged(index(row), index(row), { Qt::DisplayRole });
        }
    }
}

void ShareModel::slotSharedWithMeFetched(const QList<SharePtr> &shares)
{
    qCInfo(lcShareModel) << "Fetched" << shares.count() << "shares that have been shared_with_me";
    for (const auto &share : shares) {
        if (!share || !share->getAccount()) {
            continue;
        }
        const auto userId = share->getAccount()->davUser();
        if (share->getUidOwner() == userId) {
            continue;
        }
        _displayShareOwner = true;
        emit displayShareOwnerChanged();
        _shareOwnerDisplayName = share->getOwnerDisplayName();
        emit shareOwnerDisplayNameChanged();
        _shareOwnerAvatar = QStringLiteral("image://avatars/user-id=%1/local-account:%2").arg(share->getUidOwner(), share->getAccount()->displayName());
        emit shareOwnerAvatarChanged();

        // The expiry shown is that of a share made to this user directly; a share that reached the
        // user in another way sets the owner but no remaining time.
        if (share->getShareType() == Share::TypeUser && share->getShareWith() && share->getShareWith()->shareWith() == userId) {
            const auto userShare = share.objectCast<UserGroupShare>();
            const auto expireDate = userShare ? userShare->getExpireDate() : QDate();
            // The count starts from today: 3 gives 3 days, 1 gives 1 day. No date gives 0 and thus
            // the text Today, but _sharedWithMeExpires is then false.
            const auto days = expireDate.isValid() ? QDate::currentDate().daysTo(expireDate) : 0;
            _sharedWithMeExpires = expireDate.isValid();
            emit sharedWithMeExpiresChanged();
            if (days >= 2) {
                _sharedWithMeRemainingTimeString = tr("%1 days").arg(days);
            } else if (days == 1) {
                _sharedWithMeRemainingTimeString = tr("%1 day").arg(1);
            } else {
                _sharedWithMeRemainingTimeString = tr("Today");
            }
            emit sharedWithMeRemainingTimeStringChanged();
        }
    }
}

// Serves single additions and, from addFetchedShareBatch, replacements. handleLinkShare at the end
// may come back here with a placeholder; the nested call then finds it in the list and adds no
// other, so the recursion stops there.
void ShareModel::slotAddShare(const SharePtr &share)
{
    if (!share) {
        return;
    }
    const auto id = share->getId();
    const auto existing = _shareIdIndexHash.value(id);
    QModelIndex shareIndex;
    if (existing.isValid()) {
        // The new object carries a new recipient object: the old one must
        // leave the block list with it, or a removed recipient stays blocked.
        const auto oldSharee = _shares.at(existing.row())->getShareWith();
        _shares[existing.row()] = share;
        shareIndex = existing;
        if (oldSharee != share->getShareWith()) {
            _sharees.removeAll(oldSharee);
            if (share->getShareWith()) {
                _sharees.append(share->getShareWith());
            }
            if (!_addingFetchedShares) {
                emit shareesChanged();
            }
        }
        emit dataChanged(existing, existing);
    } else {
        const int row = _shares.size();
        const auto marked = markDuplicateDisplayNames(row, { share });
        beginInsertRows({}, row, row);
        _shares.append(share);
        endInsertRows();
        shareIndex = index(row);
        slotAddSharee(share->getShareWith());
        for (const int other : marked) {
            emit dataChanged(index(other), index(other), { Qt::DisplayRole });
        }
    }
    _shareIdIndexHash.insert(id, QPersistentModelIndex(shareIndex));

    connectShare(share);

    if (_addingFetchedShares) {
        return;
    }
    handleLinkShare();
    emit sharesChanged();
}

void ShareModel::connectShare(const SharePtr &share)
{
    // The handlers capture the id, not the share pointer: a pointer held by a connection of the
    // share itself would keep the share alive for good. The id also finds the row again after
    // others were inserted or removed.
    const auto id = share->getId();
    connect(share.data(), &Share::serverError, this, [this, id](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server from Share class" << code << message;
        // A failed change must not keep the window's switches locked.
        setSharePermissionChangeInProgress(id, false);
        setHideDownloadEnabledChangeInProgress(id, false);
        // A refusal leaves the share's own values as they were; telling the views to read them
        // again puts a switch the user has moved back to the real state.
        emitRowChanged(id, { EditingAllowedRole, CurrentPermissionModeRole, ResharingAllowedRole, HideDownloadEnabledRole });
        emit serverError(code, message);
    });
    connect(share.data(), &Share::passwordSetError, this, [this, id](int code, const QString &message) {
        _shareIdRecentlySetPasswords.remove(id);
        slotSharePasswordSet(id);
        emit passwordSetError(id, code, message);
    });
    // Each confirmation of a change the window asked for refreshes the row.
    const auto confirmed = [this, id](void (ShareModel::*refresh)(const QString &)) {
        return [this, id, refresh] {
            emit changeConfirmed();
            (this->*refresh)(id);
        };
    };
    connect(share.data(), &Share::shareDeleted, this, confirmed(&ShareModel::slotRemoveShareWithId));
    connect(share.data(), &Share::permissionsSet, this, confirmed(&ShareModel::slotSharePermissionsSet));
    connect(share.data(), &Share::passwordSet, this, confirmed(&ShareModel::slotSharePasswordSet));
    // A refused note leaves the row as it was: the window keeps the typed
    // note and shows why.
    const auto noteRefused = [this, id](int code, const QString &message) {
        qCWarning(lcShareModel) << "Error from server setting the note of share" << id << code << message;
        emit noteSetError(id, code, message);
    };
    // Label and hidden download are connected for links alone, note and expiry date for both
    // classes, through signals each class has of its own. A plain Share has just the connections
    // above.
    if (const auto link = share.objectCast<LinkShare>()) {
        connect(link.data(), &LinkShare::noteSet, this, confirmed(&ShareModel::slotShareNoteSet));
        connect(link.data(), &LinkShare::noteSetError, this, noteRefused);
        connect(link.data(), &LinkShare::labelSet, this, confirmed(&ShareModel::slotShareLabelSet));
        connect(link.data(), &LinkShare::expireDateSet, this, confirmed(&ShareModel::slotShareExpireDateSet));
        connect(link.data(), &Share::hideDownloadSet, this, confirmed(&ShareModel::slotHideDownloadSet));
    } else if (const auto userGroup = share.objectCast<UserGroupShare>()) {
        connect(userGroup.data(), &UserGroupShare::noteSet, this, confirmed(&ShareModel::slotShareNoteSet));
        connect(userGroup.data(), &UserGroupShare::expireDateSet, this, confirmed(&ShareModel::slotShareExpireDateSet));
        connect(userGroup.data(), &UserGroupShare::noteSetError, this, noteRefused);
    }
}

void ShareModel::slotRemoveShareWithId(const QString &shareId)
{
    if (_shares.isEmpty() || shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    _shareIdRecentlySetPasswords.remove(shareId);
    // take removes the id before anything else, so a second call for the same share, such as from
    // a handler of the signals below, returns at the check above.
    const auto shareIndex = _shareIdIndexHash.take(shareId);
    if (!shareIndex.isValid() || shareIndex.model() != this || shareIndex.row() >= _shares.size()) {
        qCWarning(lcShareModel) << "Won't remove share with id:" << shareId << ", invalid share index: " << shareIndex;
        return;
    }
    const int row = shareIndex.row();
    // The recipient is read from the row, so this comes before the row is removed; without it the
    // person would stay on the block list.
    slotRemoveSharee(_shares.at(row)->getShareWith());
    beginRemoveRows({}, row, row);
    _shares.removeAt(row);
    endRemoveRows();

    rebuildDuplicateDisplayNames();
    // If the row was the last link, a placeholder can come back here. If it was a placeholder that
    // had to give way to a link, that link is in the list and nothing more is added.
    handleLinkShare();
    emit sharesChanged();
}

void ShareModel::slotAddSharee(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    _sharees.append(sharee);
    if (!_addingFetchedShares) {
        emit shareesChanged();
    }
}

void ShareModel::slotRemoveSharee(const ShareePtr &sharee)
{
    _sharees.removeAll(sharee);
    emit shareesChanged();
}

void ShareModel::handleLinkShare()
{
    if (!isEncryptedItem()) {
        handlePlaceholderLinkShare();
    } else if (isSecureFileDropSupportedFolder()) {
        handleSecureFileDropLinkShare();
    }
}

void ShareModel::handlePlaceholderLinkShare()
{
    // The list is scanned to the end before anything is added or removed, because both would
    // change _shares under the loop.
    bool linkFound = false;
    bool placeholderFound = false;
    for (const auto &share : std::as_const(_shares)) {
        linkFound = linkFound || share->getShareType() == Share::TypeLink;
        placeholderFound = placeholderFound || share->getShareType() == Share::TypePlaceholderLink;
    }
    // The placeholder stands in just while there is no link. Both present: it is removed. Neither
    // present: it is added, if public links are enabled. With only one of the two there is nothing
    // to change.
    if (linkFound && placeholderFound) {
        slotRemoveShareWithId(placeholderLinkShareId);
    } else if (!linkFound && !placeholderFound && publicLinkSharesEnabled()) {
        slotAddShare(_placeholderLinkShare);
    }
    emit sharesChanged();
}

void ShareModel::handleSecureFileDropLinkShare()
{
    bool linkFound = false;
    bool placeholderFound = false;
    for (const auto &share : std::as_const(_shares)) {
        linkFound = linkFound || share->getShareType() == Share::TypeLink;
        placeholderFound = placeholderFound || share->getShareType() == Share::TypeSecureFileDropPlaceholderLink;
    }
    if (linkFound && placeholderFound) {
        slotRemoveShareWithId(secureFileDropPlaceholderLinkShareId);
    } else if (!linkFound && !placeholderFound) {
        slotAddShare(_secureFileDropPlaceholderLinkShare);
    }
}

void ShareModel::setupInternalLinkShare()
{
    if (!_accountState || !_accountState->account() || _localPath.isEmpty() || _privateLinkUrl.isEmpty() || isEncryptedItem()
        || !_internalLinkShare) {
        return;
    }
    // One internal-link row per rebuild, however often the item is asked for.
    if (_shares.contains(_internalLinkShare)) {
        return;
    }
    // Appended directly and not through slotAddShare, so the row gets no connections and no entry
    // in _shareIdIndexHash; emitRowChanged and slotRemoveShareWithId pass it by.
    const int row = _shares.size();
    beginInsertRows({}, row, row);
    _shares.append(_internalLinkShare);
    endInsertRows();
    emit internalLinkReady();
}

void ShareModel::emitRowChanged(const QString &shareId, const QList<int> &roles)
{
    // A change may be confirmed for a share that has meanwhile left the list; such an id is
    // ignored.
    if (shareId.isEmpty() || !_shareIdIndexHash.contains(shareId)) {
        return;
    }
    const auto shareIndex = _shareIdIndexHash.value(shareId);
    if (shareIndex.isValid()) {
        emit dataChanged(shareIndex, shareIndex, roles);
    }
}

void ShareModel::slotShareExpireDateSet(const QString &shareId)
{
    emitRowChanged(shareId, { ExpireDateEnabledRole, ExpireDateRole });
}

void ShareModel::slotShareLabelSet(const QString &shareId)
{
    emitRowChanged(shareId, { Qt::DisplayRole, LinkShareLabelRole });
}

void ShareModel::slotShareNoteSet(const QString &shareId)
{
    emitRowChanged(shareId, { NoteEnabledRole, NoteRole });
}

void ShareModel::slotSharePasswordSet(const QString &shareId)
{
    emitRowChanged(shareId, { PasswordProtectEnabledRole, PasswordRole });
}

void ShareModel::slotSharePermissionsSet(const QString &shareId)
{
    emitRowChanged(shareId, { EditingAllowedRole, CurrentPermissionModeRole, ResharingAllowedRole });
    // The row is refreshed while the change still counts as running, so by the time the flag is
    // cleared the views have been told of the confirmed permissions.
    setSharePermissionChangeInProgress(shareId, false);
}

void ShareModel::slotHideDownloadSet(const QString &shareId)
{
    emitRowChanged(shareId, { HideDownloadEnabledRole });
    setHideDownloadEnabledChangeInProgress(shareId, false);
}

void ShareModel::setSharePermissionChangeInProgress(const QString &shareId, bool value)
{
    // One flag serves the whole model; the id only tells which row to refresh. Returning on an
    // equal value keeps the failure handler in connectShare, which clears both flags, from
    // announcing the end of a change that was not running.
    if (value == _sharePermissionChangeInProgress) {
        return;
    }
    _sharePermissionChangeInProgress = value;
    emitRowChanged(shareId, { IsSharePermissionsChangeInProgress });
}

void ShareModel::setHideDownloadEnabledChangeInProgress(const QString &shareId, bool value)
{
    if (value == _hideDownloadEnabledChangeInProgress) {
        return;
    }
    // The flag is stored before the row is announced, since views may read it again straight away
    // in answer to dataChanged.
    _hideDownloadEnabledChangeInProgress = value;
    emitRowChanged(shareId, { IsHideDownloadEnabledChangeInProgress });
}

}
