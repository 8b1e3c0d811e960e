/*
 * Presents an account's sync folders and their nested nodes as rows of a tree, answers the view's
 * questions about each row, and spreads check marks through the tree. An index carries a pointer
 * to its parent node, null at the top level, so a node is found by taking the row within that
 * parent. Most calls first ask classify() what kind of row they have, then infoForIndex() for the
 * node behind it. The way back up relies on the row path stored in each node, which has to match
 * the node's real position in the lists. setAccountState() builds the top level inside a model
 * reset and only then starts listing; setData() changes check states recursively and marks the
 * tree dirty.
 */
#include "folderstatusmodel.h"

#include "account.h"
#include "app/accountstate.h"
#include "asserts.h"
#include "clientsideencryption.h"
#include "folders/effectivesyncstatus.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "lscoljob.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"

#include <QColor>
#include <QCoreApplication>
#include <QIcon>
#include <QUrl>

#include <algorithm>
#include <iterator>

namespace VRN {

// Info messages and above are on by default; debug output of this category has to be enabled by
// logging rules.
Q_LOGGING_CATEGORY(lcFolderStatus, "brightmere.gui.folder.model", QtInfoMsg)

FolderStatusModel::FolderStatusModel(QObject *parent)
    : QAbstractItemModel(parent)
{
}

FolderStatusModel::~FolderStatusModel() = default;

// Throws away the whole tree, including unapplied check marks and kept choices, and builds the
// folder rows anew. It may be called again with the same account, which is how resetFolders()
// reloads the page.
void FolderStatusModel::setAccountState(const AccountState *accountState)
{
    // The pointer is used at once, so a vanished account must not get here; resetFolders() handles
    // that case itself.
    Q_ASSERT(accountState);
    // The page rebuilds the tree often; one connection is enough.
    connect(accountState->account()->e2e(), &ClientSideEncryption::initializationFinished, this,
        &FolderStatusModel::e2eInitializationFinished, Qt::UniqueConnection);

    // The old nodes are destroyed in here, so every index into them becomes invalid. The fetch
    // timers are keyed by persistent indexes and have to go together with the rows.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _fetchStartTimes.clear();
    _keptChoices.clear();
    _sizesOfRun.clear();
    _accountState = accountState;

    auto folderMan = FolderMan::instance();
    connect(folderMan, &FolderMan::folderSyncStateChange, this, &FolderStatusModel::slotFolderSyncStateChange, Qt::UniqueConnection);
    connect(folderMan, &FolderMan::scheduleQueueChanged, this, &FolderStatusModel::slotFolderScheduleQueueChanged, Qt::UniqueConnection);

    for (auto folder : folderMan->map()) {
        if (folder->accountState() != accountState) {
            continue;
        }
        SubFolderInfo info;
        info._name = folder->alias();
        info._path = QStringLiteral("/");
        info._folder = folder;
        info._checked = Qt::PartiallyChecked;
        _folders.append(info);
        // Records the run the folder already has behind it as the starting point for later
        // comparisons.
        _sizesOfRun.insert(folder, folder->syncResult().syncTime());
        connect(folder, &Folder::progressInfo, this, &FolderStatusModel::slotSetProgress, Qt::UniqueConnection);
        connect(folder, &Folder::newBigFolderDiscovered, this, &FolderStatusModel::slotNewBigFolder, Qt::UniqueConnection);
    }

    // Sorting has to come before the numbering below, because it moves the nodes. Being stable, it
    // keeps folders whose titles differ only in case, or not at all, in the order they were
    // collected.
    std::stable_sort(_folders.begin(), _folders.end(), [](const SubFolderInfo &lhs, const SubFolderInfo &rhs) {
        return lhs._folder->shortGuiRemotePathOrAppName().compare(rhs._folder->shortGuiRemotePathOrAppName(), Qt::CaseInsensitive) < 0;
    });
    // parent() uses the first number of a path as the row in _folders, so it must equal the final
    // sorted position.
    for (int i = 0; i < _folders.size(); ++i) {
        _folders[i]._pathIdx = { i };
    }

    // The reset has to end before any listing starts: fetching works on indexes, and those are
    // valid only once the new rows are in place.
    endResetModel();
    emit dirtyChanged();

    // The first level of every folder is listed at once.
    for (int i = 0; i < _folders.size(); ++i) {
        const auto folderIndex = index(i);
        if (canFetchMore(folderIndex)) {
            fetchMore(folderIndex);
        }
    }
}

// Asks the theme first on each call and falls back to a drawn image, which is loaded once per
// status and then served from the cache.
QIcon FolderStatusModel::stateIcon(int status) const
{
    auto theme = Theme::instance();
    if (auto icon = theme->folderStateIcon(status); !icon.isNull()) {
        return icon;
    }
    if (const auto it = _drawnStateIcons.constFind(status); it != _drawnStateIcons.constEnd()) {
        return *it;
    }
    using Image = QUrl (Theme::*)() const;
    // Indexed by the status, as the theme's own table.
    static const Image images[] = { &Theme::warning, &Theme::sync, &Theme::ok, &Theme::sync, &Theme::pause, &Theme::ok, &Theme::warning,
        &Theme::error, &Theme::offline, &Theme::pause };
    // The table covers statuses 0 to 9. Anything outside, such as -1 or 10, gets the error image
    // instead of reading past the array.
    const bool known = status >= 0 && status < int(std::size(images));
    const auto url = (theme->*(known ? images[status] : &Theme::error))();
    // QIcon takes a file name, not a URL. A resource URL with the path "/a/ok.svg" therefore
    // becomes ":/a/ok.svg", while any other URL is taken as a local file.
    const auto path = url.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + url.path() : url.toLocalFile();
    return *_drawnStateIcons.insert(status, QIcon(path));
}

// The account pointer turns null by itself when the account is destroyed, which is what selects
// between rebuilding and emptying the tree.
void FolderStatusModel::resetFolders()
{
    if (_accountState) {
        setAccountState(_accountState);
        return;
    }
    // The account went: nothing of it is shown any more.
    beginResetModel();
    _dirty = false;
    _folders.clear();
    _fetchStartTimes.clear();
    _keptChoices.clear();
    endResetModel();
}

// Returns the node behind a row, or null for rows without one: the add button, an error or
// fetching label, an index of another model, or a row out of range. The pointer goes into a list
// that can reallocate, so it should not be kept across changes to the tree.
FolderStatusModel::SubFolderInfo *FolderStatusModel::infoForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this) {
        return nullptr;
    }
    // The internal pointer is the parent's node, not the row's own: row 2 below node X is
    // X._subs[2].
    if (auto parentInfo = static_cast<SubFolderInfo *>(index.internalPointer())) {
        if (parentInfo->hasLabel() || index.row() < 0 || index.row() >= parentInfo->_subs.size()) {
            return nullptr;
        }
        return &parentInfo->_subs[index.row()];
    }
    if (index.row() < 0 || index.row() >= _folders.size()) {
        return nullptr;
    }
    return const_cast<SubFolderInfo *>(&_folders.at(index.row()));
}

// Expects a valid index. An invalid one has a null pointer and row -1, which would pass for a
// folder row, so callers check validity first.
FolderStatusModel::ItemType FolderStatusModel::classify(const QModelIndex &index) const
{
    if (auto parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer())) {
        return parentInfo->hasLabel() ? FetchLabel : SubFolder;
    }
    // With three folders, rows 0 to 2 are folders and row 3 is the add button.
    return index.row() < _folders.size() ? RootFolder : AddButton;
}

QModelIndex FolderStatusModel::index(int row, int column, const QModelIndex &parent) const
{
    // Checks row and column against rowCount() and columnCount(), so the cases below deal with
    // positions the model has reported.
    if (!hasIndex(row, column, parent)) {
        return {};
    }
    if (!parent.isValid()) {
        return createIndex(row, column, nullptr);
    }
    switch (classify(parent)) {
    case RootFolder:
        // The parent's own node goes into the child's index. The parent's index holds the
        // grandparent's node, or null for a folder row, so it cannot simply be passed on.
        return createIndex(row, column, const_cast<SubFolderInfo *>(&_folders.at(parent.row())));
    case SubFolder: {
        auto parentInfo = static_cast<SubFolderInfo *>(parent.internalPointer());
        if (parent.row() >= parentInfo->_subs.size()) {
            return {};
        }
        auto info = &parentInfo->_subs[parent.row()];
        // A label is row 0 even when there are no sub-folders, so the size check applies only to a
        // node without one.
        if (!info->hasLabel() && row >= info->_subs.size()) {
            return {};
        }
        return createIndex(row, column, info);
    }
    case AddButton:
    case FetchLabel:
        break;
    }
    return {};
}

// The child's index already names the parent node, but the parent's index must in turn carry the
// grandparent. That node is found by walking down from the top along the parent's row path.
QModelIndex FolderStatusModel::parent(const QModelIndex &child) const
{
    if (!child.isValid()) {
        return {};
    }
    switch (classify(child)) {
    case RootFolder:
    case AddButton:
        return {};
    case SubFolder:
    case FetchLabel:
        break;
    }
    const auto pathIdx = static_cast<const SubFolderInfo *>(child.internalPointer())->_pathIdx;
    // An inconsistent path is logged and gives no parent rather than a crash.
    ASSERT(!pathIdx.isEmpty() && pathIdx.at(0) < _folders.count());
    if (pathIdx.isEmpty() || pathIdx.at(0) >= _folders.count()) {
        return {};
    }
    // A path of one number is a folder row, whose index has a null pointer.
    if (pathIdx.count() == 1) {
        return createIndex(pathIdx.at(0), 0, nullptr);
    }
    const SubFolderInfo *info = &_folders.at(pathIdx.at(0));
    int i = 1;
    // Stops one step before the end, at the grandparent. For the path {1, 4, 2} it goes from
    // folder 1 to its child 4, and the result is row 2 with that child as internal pointer.
    for (; i < pathIdx.count() - 1; ++i) {
        ASSERT(pathIdx.at(i) < info->_subs.count());
        if (pathIdx.at(i) >= info->_subs.count()) {
            return {};
        }
        info = &info->_subs.at(pathIdx.at(i));
    }
    return createIndex(pathIdx.at(i), 0, const_cast<SubFolderInfo *>(info));
}

int FolderStatusModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        // When the theme allows a single folder, the add row is there only while no folder exists.
        if (Theme::instance()->singleSyncFolder() && !_folders.isEmpty()) {
            return int(_folders.count());
        }
        return int(_folders.count()) + 1;
    }
    // By Qt's convention only column 0 has children.
    if (parent.column() > 0) {
        return 0;
    }
    auto info = infoForIndex(parent);
    if (!info) {
        return 0;
    }
    // The label replaces the children, so exactly one row is reported whatever _subs holds.
    if (info->hasLabel()) {
        return 1;
    }
    return int(info->_subs.count());
}

int FolderStatusModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool FolderStatusModel::hasChildren(const QModelIndex &parent) const
{
    if (!parent.isValid()) {
        return true;
    }
    auto info = infoForIndex(parent);
    if (!info) {
        return false;
    }
    // A level not yet listed claims to have children, so that the view offers to expand it and
    // then asks for them. Once it is listed and empty, the claim is withdrawn.
    if (!info->_fetched) {
        return true;
    }
    return info->hasLabel() || !info->_subs.isEmpty();
}

Qt::ItemFlags FolderStatusModel::flags(const QModelIndex &index) const
{
    if (!_accountState || !index.isValid()) {
        return {};
    }
    switch (classify(index)) {
    case AddButton:
        // Without a connection the row stays visible but is disabled; its tool tip gives the
        // reason.
        if (!_accountState->isConnected()) {
            return Qt::ItemNeverHasChildren;
        }
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case FetchLabel:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    case RootFolder:
        return Qt::ItemIsEnabled;
    case SubFolder: {
        const auto info = infoForIndex(index);
        if (info && info->_folder && info->_folder->supportsSelectiveSync()) {
            Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
            // An encrypted folder the account cannot handle keeps its check box but is not
            // enabled, so the user cannot toggle it.
            const bool undecryptable = info->_isEncrypted && !_accountState->account()->capabilities().clientSideEncryptionAvailable();
            if (!undecryptable) {
                result |= Qt::ItemIsEnabled;
            }
            return result;
        }
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    }
    return {};
}

QVariant FolderStatusModel::data(const QModelIndex &index, int role) const
{
    // Invalid indexes have to be turned away before classify(), which would take them for folder
    // rows.
    if (!index.isValid() || role == Qt::EditRole) {
        return {};
    }
    switch (classify(index)) {
    case AddButton:
        if (role == AddButtonRole) {
            return true;
        }
        if (role == Qt::ToolTipRole) {
            if (_accountState && _accountState->isConnected()) {
                return tr("Click this button to add a folder to synchronize.");
            }
            return tr("You need to be connected to add a folder");
        }
        return {};
    case FetchLabel: {
        if (role != Qt::DisplayRole) {
            return {};
        }
        // A label has no node of its own, so infoForIndex() gives null for it; the state it
        // reports is that of the parent node.
        const auto parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        // An error wins over the fetching text when both flags are set.
        if (parentInfo->_hasError) {
            return QString(tr("Error while loading the list of folders from the server.") + QLatin1Char('\n') + parentInfo->_lastErrorString);
        }
        return tr("Fetching folder list from server …");
    }
    case SubFolder:
        if (const auto info = infoForIndex(index)) {
            return subFolderData(index, *info, role);
        }
        return {};
    case RootFolder:
        if (const auto info = infoForIndex(index)) {
            return rootFolderData(*info, role);
        }
        return {};
    }
    return {};
}

QVariant FolderStatusModel::subFolderData(const QModelIndex &index, const SubFolderInfo &info, int role) const
{
    // A negative size means that none is shown; a size of 0 is still printed after the name.
    const auto nameText = [&info] {
        return info._size < 0 ? info._name : tr("%1 (%2)").arg(info._name, Utility::octetsToString(info._size));
    };
    switch (role) {
    case Qt::DisplayRole: {
        auto text = nameText();
        const auto parentInfo = static_cast<const SubFolderInfo *>(index.internalPointer());
        // The note appears only where the parent is not encrypted itself, so it marks the top of
        // an encrypted tree and is not repeated on each level below. Unchecked folders are spared
        // it.
        if (info._isNonDecryptable && info._checked != Qt::Unchecked && !(parentInfo && parentInfo->_isEncrypted)) {
            text += QStringLiteral(" - ") + tr("Could not decrypt!");
        }
        return text;
    }
    case Qt::ToolTipRole:
        // The tag makes the tool tip rich text, so the name is escaped to keep characters such as
        // "<" from being read as markup.
        return QString(QStringLiteral("<qt>") + Utility::escape(nameText()) + QStringLiteral("</qt>"));
    case Qt::CheckStateRole:
        if (info._folder && info._folder->supportsSelectiveSync()) {
            return info._checked;
        }
        return {};
    case Qt::DecorationRole:
        // The order of these tests sets the priority: failed decryption first, then the node's own
        // encryption, then an encrypted ancestor, and only then the external or plain folder icon.
        if (info._isNonDecryptable && info._checked != Qt::Unchecked) {
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        }
        if (info._isEncrypted) {
            return QIcon(QStringLiteral(":/client/theme/lock-https.svg"));
        }
        // The size is tested first, which spares empty folders the walk up the tree.
        if (info._size > 0 && isAnyAncestorEncrypted(index)) {
            return QIcon(QStringLiteral(":/client/theme/lock-broken.svg"));
        }
        if (info._isExternal) {
            if (_networkIcon.isNull()) {
                _networkIcon = _iconProvider.icon(QFileIconProvider::Network);
            }
            return _networkIcon;
        }
        if (_folderIcon.isNull()) {
            _folderIcon = _iconProvider.icon(QFileIconProvider::Folder);
        }
        return _folderIcon;
    case Qt::ForegroundRole:
        if (info._isPending || (info._isNonDecryptable && info._checked != Qt::Unchecked)) {
            return QColor(Qt::red);
        }
        return {};
    case FileIdRole:
        return info._fileId;
    case LocalPathRole:
        if (info._folder) {
            return QString(info._folder->path() + info._path);
        }
        return {};
    default:
        return {};
    }
}

QVariant FolderStatusModel::rootFolderData(const SubFolderInfo &info, int role) const
{
    const auto folder = info._folder;
    if (!folder) {
        return {};
    }
    const auto &progress = info._progress;
    const bool accountConnected = _accountState && _accountState->isConnected();

    switch (role) {
    case AliasRole:
        return folder->alias();
    case TitleRole:
        return folder->shortGuiRemotePathOrAppName();
    case LocalPathRole:
        return folder->shortGuiLocalPath();
    case RemotePathRole:
        return folder->remotePath();
    case ConflictMessagesRole:
        if (folder->syncResult().hasUnresolvedConflicts()) {
            return QStringList(tr("There are unresolved conflicts. Click for details."));
        }
        return QStringList();
    case ErrorMessagesRole: {
        auto errors = folder->syncResult().errorStrings();
        // The result converts to false when it carries an error. Its text may have several lines,
        // and each becomes a message of its own after the sync errors.
        const auto unsupported = FolderMan::unsupportedConfiguration(folder->path());
        if (!unsupported) {
            errors += unsupported.error().split(QLatin1Char('\n'));
        }
        return errors;
    }
    case InfoMessagesRole:
        if (folder->virtualFilesEnabled() && folder->vfs().mode() != Vfs::WindowsCfApi) {
            return QStringList(tr("Virtual file support is enabled."));
        }
        return QStringList();
    case PausedRole:
        return folder->syncPaused();
    case StatusIconRole:
        // A missing connection overrides both the paused state and the last sync result.
        if (!accountConnected) {
            return stateIcon(SyncResult::SetupError);
        }
        return stateIcon(folder->syncPaused() ? SyncResult::Paused : effectiveSyncStatus(folder->syncResult()));
    case ConnectedRole:
        return accountConnected;
    case OverallPercentRole:
        return progress._overallPercent;
    case OverallSyncTextRole:
        return progress._overallSyncText;
    case ItemProgressTextRole:
        return progress._itemProgressText;
    case SyncModeTextRole:
        return folder->virtualFilesEnabled() ? tr("Synchronizing virtual files in local folder") : tr("Synchronizing files in local folder");
    case GrantAccessRole:
        return false;
    case Qt::ToolTipRole: {
        // The progress texts name the server's folders and files: a tool tip
        // takes them as text, never as markup that could load images.
        // A finished run says what its icon shows: files that failed make
        // it an error, files left unsynced otherwise a problem; ignored
        // files alone keep it a success "but some files were ignored".
        const auto result = folder->syncResult();
        const auto shown = effectiveSyncStatus(result);
        QString header;
        if (!accountConnected) {
            header = tr("Signed out");
        } else if (shown == SyncResult::Problem) {
            header = QCoreApplication::translate("VRN::SyncStatusSummary", "Some files could not be synced!");
        } else {
            header = Theme::instance()->statusHeaderText(shown == SyncResult::Error ? SyncResult::Error : result.status());
        }
        // While there is progress, its text replaces both the status header and the local path.
        const auto text = progress.isNull() ? QString(header + QLatin1Char('\n') + folder->path()) : progress._overallSyncText;
        // Escaping has to come before the line breaks are inserted, or the "<br>" tags would be
        // escaped too and show up as text.
        return QString(QStringLiteral("<qt>") + Utility::escape(text).replace(QLatin1Char('\n'), QStringLiteral("<br>")) + QStringLiteral("</qt>"));
    }
    default:
        return {};
    }
}

// Sets one check state and carries it through the tree by calling itself: checked and unchecked go
// down to all listed descendants, while parents are adjusted as needed. Rows without a node are
// refused.
bool FolderStatusModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole) {
        return QAbstractItemModel::setData(index, value, role);
    }
    auto info = infoForIndex(index);
    if (!info) {
        return false;
    }
    const auto checked = static_cast<Qt::CheckState>(value.toInt());

    // The recursion ends here. The new state is stored before parent and children are visited, so
    // calls coming back to this node find nothing left to change.
    if (info->_checked != checked) {
        info->_checked = checked;
        const auto parentIndex = parent(index);
        auto parentInfo = infoForIndex(parentIndex);
        if (checked == Qt::Checked) {
            // With siblings x checked and y unchecked under a partially checked parent, checking y
            // makes all of them checked, so the parent becomes checked too. If the parent was
            // unchecked and some sibling still is, it becomes partially checked, which goes on
            // upwards but leaves the siblings alone.
            if (parentInfo && parentInfo->_checked != Qt::Checked) {
                const bool allChecked = std::all_of(parentInfo->_subs.cbegin(), parentInfo->_subs.cend(),
                    [](const SubFolderInfo &sibling) { return sibling._checked == Qt::Checked; });
                if (allChecked) {
                    setData(parentIndex, Qt::Checked, Qt::CheckStateRole);
                } else if (parentInfo->_checked == Qt::Unchecked) {
                    setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
                }
            }
            // Index by position: the recursion below may not reallocate, but
            // a pointer into the list is not worth the risk.
            for (int i = 0; i < info->_subs.count(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Checked) {
                    setData(this->index(i, 0, index), Qt::Checked, Qt::CheckStateRole);
                }
            }
        } else if (checked == Qt::Unchecked) {
            // Only a fully checked parent changes, and only to partially checked. Unchecking the
            // last child therefore never unchecks the parent.
            if (parentInfo && parentInfo->_checked == Qt::Checked) {
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
            // This node is already unchecked, so the children's calls find no checked parent and
            // do not climb back up.
            for (int i = 0; i < info->_subs.count(); ++i) {
                if (info->_subs.at(i)._checked != Qt::Unchecked) {
                    setData(this->index(i, 0, index), Qt::Unchecked, Qt::CheckStateRole);
                }
            }
        } else if (checked == Qt::PartiallyChecked) {
            // A partial state travels only upwards; the children keep what they have.
            if (parentInfo && parentInfo->_checked != Qt::PartiallyChecked) {
                setData(parentIndex, Qt::PartiallyChecked, Qt::CheckStateRole);
            }
        }
    }
    // Reached even when the state was already the requested one. Each recursive call reports its
    // own row, so one click can emit these signals several times, with the affected parents and
    // children before the clicked row.
    _dirty = true;
    emit dirtyChanged();
    emit dataChanged(index, index, { role });
    return true;
}

// Resolves the path recursively, one name per level. For "a/b" it first finds "a" below the folder
// row, then "b" among the children of "a". Only levels already listed can be found; otherwise the
// result is an invalid index.
QModelIndex FolderStatusModel::indexForPath(Folder *folder, const QString &path) const
{
    if (!folder) {
        return {};
    }
    // The last slash splits off the final name. A path without one is either empty or names a
    // direct child of the folder.
    const auto slashPos = path.lastIndexOf(QLatin1Char('/'));
    if (slashPos == -1) {
        const auto folderRow = rowOfFolder(folder);
        if (folderRow < 0) {
            return {};
        }
        if (path.isEmpty()) {
            return index(folderRow);
        }
        const auto &subs = _folders.at(folderRow)._subs;
        for (int j = 0; j < subs.size(); ++j) {
            if (subs.at(j)._name == path) {
                return index(j, 0, index(folderRow));
            }
        }
        return {};
    }

    // For "/" or "/a" the left part is empty, which resolves to the folder's own row, so a leading
    // slash does no harm.
    const auto parentIndex = indexForPath(folder, path.left(slashPos));
    if (!parentIndex.isValid()) {
        return parentIndex;
    }
    if (slashPos == path.size() - 1) {
        // The path ended with "/": its parent's row stands for it.
        return parentIndex;
    }
    const auto parentInfo = infoForIndex(parentIndex);
    if (!parentInfo) {
        return {};
    }
    const auto name = path.mid(slashPos + 1);
    for (int i = 0; i < parentInfo->_subs.size(); ++i) {
        if (parentInfo->_subs.at(i)._name == name) {
            return index(i, 0, parentIndex);
        }
    }
    return {};
}

// Starts at the parent, so the node's own encryption does not count, and climbs until the folder
// row has been checked.
bool FolderStatusModel::isAnyAncestorEncrypted(const QModelIndex &index) const
{
    auto parentIndex = parent(index);
    while (parentIndex.isValid()) {
        const auto info = infoForIndex(parentIndex);
        if (info && info->_isEncrypted) {
            return true;
        }
        parentIndex = parent(parentIndex);
    }
    return false;
}

// Returns -1 for a folder that is not in this tree, such as one of another account. The row holds
// only until the next rebuild.
int FolderStatusModel::rowOfFolder(const Folder *folder) const
{
    for (int i = 0; i < _folders.size(); ++i) {
        if (_folders.at(i)._folder == folder) {
            return i;
        }
    }
    return -1;
}

}
