/*
 * Shows the sub-folders of a server folder as a tree with tick boxes, and turns the ticks into a
 * list of folders to leave out and an estimated size. Listings arrive asynchronously, one for the
 * chosen folder on reload and another when a folder is expanded. They wait in a queue and join the
 * tree in order of arrival, in slices between which the event loop runs. The old list of left-out
 * folders decides the first tick of a joining folder, unless the user ticked something above it
 * meanwhile. Reading the choice first joins whatever is still queued.
 */
#include "selectivesyncdialog.h"

#include "account.h"
#include "configfile.h"
#include "davpropertyname.h"
#include "excludedfiles.h"
#include "filenamesorter.h"
#include "folders/folderman.h"
#include "lscoljob.h"
#include "theme.h"
#include "utility.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace VRN {

Q_LOGGING_CATEGORY(lcSelectiveSync, "brightmere.gui.selectivesync", QtInfoMsg)

namespace {
    QByteArray hfProperty(const char *name)
    {
        return QByteArray(hfNamespaceUri) + ':' + name;
    }

    // Asked for with its namespace in front, but slotGatherEncryptedPaths reads the value back
    // under the bare name.
    QByteArray bmProperty(const char *name)
    {
        return QByteArray(bmNamespaceUri) + ':' + name;
    }

    // The share of one event-loop turn that joining a listing may take; a
    // folder of a few hundred sub-folders still joins at once.
    qint64 selectiveSyncSliceMs = 15;
    // A slice ends only when both limits are reached: with 15 ms and 256 entries, a slow start
    // still gets 256 entries done, and a fast one goes on until the time is up.
    qsizetype selectiveSyncSliceEntries = 256;
}

// One listing on its way into the tree: first the names the exclude rules
// keep, with their sort keys, then the folders in sorted order.
struct SelectiveSyncWidget::PendingListing
{
    QStringList paths;
    // Sizes by full path; the job that read them is gone by now.
    QHash<QString, ExtraFolderInfo> folderInfos;
    // Full path of the folder the tree shows, with a slash at its end; also for the listing of an
    // expanded sub-folder, so that paths come out relative to the root.
    QString prefix;
    bool ignoreHidden = false;
    QStringList encryptedPaths;
    // The user's ticks before it came; only later ones hold for its folders.
    quint64 checksBefore = 0;
    // Index of the next entry to handle, kept between slices: into paths while filtering, then
    // from 0 again into kept once sorted is set.
    qsizetype next = 0;
    bool sorted = false;
    // Not excluded, in the listing's order.
    QStringList kept;
    // Fed with each kept path during filtering, so that the sort keys are made slice by slice;
    // take() then hands back the sorted list.
    FileNameSorter sorter;
};

// The limits are shared by the whole process, so this changes them for every widget until they are
// set again.
void SelectiveSyncWidget::setListingSliceForTest(int ms, int entries)
{
    selectiveSyncSliceMs = ms;
    selectiveSyncSliceEntries = entries;
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidget *view)
    : QTreeWidgetItem(view, 0)
{
}

SelectiveSyncTreeViewItem::SelectiveSyncTreeViewItem(QTreeWidgetItem *parent)
    : QTreeWidgetItem(parent, 0)
{
}

SelectiveSyncTreeViewItem::~SelectiveSyncTreeViewItem() = default;

bool SelectiveSyncTreeViewItem::operator<(const QTreeWidgetItem &other) const
{
    const auto view = treeWidget();
    const int column = view ? view->sortColumn() : 0;
    // Sizes compare by the raw number in the user role, since as text "10" would come before "9".
    // A folder without a stored size counts as 0.
    if (column == 1) {
        return data(1, Qt::UserRole).toLongLong() < other.data(1, Qt::UserRole).toLongLong();
    }
    // The same order as the names' own comparison, without collating them
    // at each step: a listing of thousands sorts again as more join.
    if (column == 0 && !_nameKey.isNull()) {
        const auto folder = dynamic_cast<const SelectiveSyncTreeViewItem *>(&other);
        if (folder && !folder->_nameKey.isNull()) {
            return _nameKey.compare(folder->_nameKey) < 0;
        }
    }
    // Reached by items without a sort key: the root, which gets its label through setText, and a
    // folder that has joined the tree but is not named yet.
    return QTreeWidgetItem::operator<(other);
}

void SelectiveSyncTreeViewItem::setName(const QString &name, const QCollator &collator)
{
    // The key comes before the text: setting the text makes a sorted tree place the item again,
    // and that comparison reads the key.
    _nameKey = FolderNameSortKey(name, collator);
    setText(0, name);
}

SelectiveSyncWidget::SelectiveSyncWidget(AccountPtr account, QWidget *parent)
    : QWidget(parent)
    , _account(std::move(account))
    , _folderTree(new QTreeWidget(this))
    , _folderIcon(QFileIconProvider().icon(QFileIconProvider::Folder))
    , _excludedFiles(std::make_unique<ExcludedFiles>(QStringLiteral("/")))
{
    // A child of the tree but in no layout, so it floats above the empty view, and its size and
    // position must be set by hand whenever its text changes or it is shown.
    _loadingLabel = new QLabel(tr("Loading …"), _folderTree);
    _loadingLabel->setObjectName(QStringLiteral("loadingLabel"));
    _loadingLabel->setTextFormat(Qt::PlainText);

    auto layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto header = new QLabel(tr("Deselect remote folders you do not wish to synchronize."), this);
    header->setWordWrap(true);
    layout->addWidget(header);
    layout->addWidget(_folderTree);

    connect(_folderTree, &QTreeWidget::itemExpanded, this, &SelectiveSyncWidget::slotItemExpanded);
    // This signal also fires for ticks set by the program; slotItemChanged tells them apart by
    // _inserting and _itemChangedDepth.
    connect(_folderTree, &QTreeWidget::itemChanged, this, &SelectiveSyncWidget::slotItemChanged);

    _folderTree->setSortingEnabled(true);
    _folderTree->sortByColumn(0, Qt::AscendingOrder);
    _folderTree->setColumnCount(2);
    _folderTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    _folderTree->header()->setStretchLastSection(true);
    _folderTree->headerItem()->setText(0, tr("Name"));
    _folderTree->headerItem()->setText(1, tr("Size"));

    ConfigFile::setupDefaultExcludeFilePaths(*_excludedFiles);
    _excludedFiles->reloadExcludeFiles();

    _mergeTimer.setSingleShot(true);
    // With no delay the timer fires on the next turn of the event loop, so input and painting get
    // a chance between two slices.
    _mergeTimer.setInterval(0);
    connect(&_mergeTimer, &QTimer::timeout, this, &SelectiveSyncWidget::mergePendingListings);
}

SelectiveSyncWidget::~SelectiveSyncWidget() = default;

QSize SelectiveSyncWidget::sizeHint() const
{
    return QWidget::sizeHint().expandedTo(QSize(600, 600));
}

QString SelectiveSyncWidget::davPath() const
{
    return _account->davUrl().path(QUrl::FullyDecoded);
}

// With a DAV path of "/dav" and the folder "Docs" this gives "/dav/Docs/"; with no folder it gives
// "/dav/", without a second slash.
QString SelectiveSyncWidget::listingPrefix() const
{
    auto prefix = Utility::trailingSlashPath(davPath()) + _folderPath;
    if (!_folderPath.isEmpty()) {
        prefix += QLatin1Char('/');
    }
    return prefix;
}

void SelectiveSyncWidget::setRemoteFolder(const QString &folderPath, const QString &rootLabel, const QStringList &blackList)
{
    // Kept without a leading slash, as listingPrefix and slotItemExpanded put their own between
    // the parts: "/Docs" becomes "Docs", and "/" becomes empty, the account's root.
    _folderPath = folderPath.startsWith(QLatin1Char('/')) ? folderPath.mid(1) : folderPath;
    _rootLabel = rootLabel;
    _oldBlackList = blackList;
    reloadListing();
}

void SelectiveSyncWidget::reloadListing()
{
    _encryptedPaths.clear();
    auto job = new LsColJob(_account, _folderPath);
    // Only this listing asks for the encryption mark; listings of expanded folders reuse the paths
    // gathered here.
    job->setProperties({ QByteArrayLiteral("resourcetype"), hfProperty("size"), bmProperty("is-encrypted") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateRootFolderFilesSize);
    connect(job, &LsColJob::finishedWithError, this, &SelectiveSyncWidget::slotLscolFinishedWithError);
    connect(job, &LsColJob::directoryListingIterated, this, &SelectiveSyncWidget::slotGatherEncryptedPaths);
    job->start();

    // What was still to join belonged to the tree that goes now.
    _pendingListings.clear();
    _mergeTimer.stop();
    // _userChecks and _childByName are keyed by item pointers, which are dead once the tree is
    // cleared. A leftover entry could match a new item at the same address, or hand out a deleted
    // one.
    _userChecks.clear();
    _folderTree->clear();
    _childByName.clear();
    _loadingLabel->setText(tr("Loading …"));
    _loadingLabel->resize(_loadingLabel->sizeHint());
    _loadingLabel->show();
    _loadingLabel->move(10, _folderTree->header()->height() + 10);
}

void SelectiveSyncWidget::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1")) {
        return;
    }
    // Kept relative to the listed folder, like the paths they are tested against.
    const auto prefix = listingPrefix();
    if (path.startsWith(prefix)) {
        _encryptedPaths.append(Utility::trailingSlashPath(path.mid(prefix.size())));
    }
}

void SelectiveSyncWidget::slotUpdateRootFolderFilesSize(const QStringList &subfolders)
{
    const auto job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcSelectiveSync) << "slotUpdateRootFolderFilesSize must have a valid sender";
        return;
    }
    _rootFilesSize = 0;
    // Whatever the listing describes that is not among its sub-folders is taken for a file: with
    // files of 100 and 50 beside a folder of 9000, the total is 150. estimatedSize adds it for a
    // partly ticked root.
    const QSet<QString> folders(subfolders.cbegin(), subfolders.cend());
    for (auto it = job->_folderInfos.cbegin(); it != job->_folderInfos.cend(); ++it) {
        // Files without a size cannot be counted; they do not lower the total.
        if (!folders.contains(it.key()) && it.value().size > 0) {
            _rootFilesSize += it.value().size;
        }
    }
}

void SelectiveSyncWidget::slotUpdateDirectories(QStringList list)
{
    // The job goes away after this signal: what the merge needs is taken along.
    auto listing = std::make_unique<PendingListing>();
    if (const auto job = qobject_cast<LsColJob *>(sender())) {
        listing->folderInfos = job->_folderInfos;
    }
    listing->paths = std::move(list);
    listing->prefix = listingPrefix();
    listing->ignoreHidden = FolderMan::instance()->ignoreHiddenFiles();
    listing->encryptedPaths = _encryptedPaths;
    // Marks the point in the count of user ticks at which this listing came; userCheckAbove passes
    // over ticks up to this number.
    listing->checksBefore = _userCheckCount;
    const bool idle = _pendingListings.empty();
    _pendingListings.push_back(std::move(listing));
    // The first slice runs at once, so a small folder shows without waiting for the timer. If
    // others are queued, the timer is already due to go on with them, and this one waits its turn.
    if (idle) {
        mergePendingListings();
    }
}

void SelectiveSyncWidget::mergePendingListings()
{
    while (!_pendingListings.empty()) {
        if (!mergeListing(*_pendingListings.front(), true)) {
            _mergeTimer.start();
            return;
        }
        _pendingListings.pop_front();
    }
    // Ticks are recorded only while listings wait, and with the queue empty no folder is left that
    // could follow them.
    _userChecks.clear();
}

// Does the rest of the work in one go, however long it takes, for callers that need the complete
// tree now. The timer is stopped because nothing remains for it.
void SelectiveSyncWidget::finishPendingListings()
{
    _mergeTimer.stop();
    while (!_pendingListings.empty()) {
        mergeListing(*_pendingListings.front(), false);
        _pendingListings.pop_front();
    }
    _userChecks.clear();
}

// Returns true when the listing is done and can leave the queue, false when the slice ran out.
// Work goes on from listing.next, so the same listing must be passed again.
bool SelectiveSyncWidget::mergeListing(PendingListing &listing, bool sliced)
{
    // Setting ticks on joining items emits itemChanged. While this is set slotItemChanged ignores
    // it, so a joining folder does not pass its tick on like a click would. The old value comes
    // back on every return.
    QScopedValueRollback<bool> inserting(_inserting, true);
    QElapsedTimer slice;
    slice.start();
    // Each part of the work takes its share of entries before the time counts.
    auto first = listing.next;
    const auto sliceOver = [&] {
        return sliced && listing.next - first >= selectiveSyncSliceEntries && slice.elapsed() >= selectiveSyncSliceMs;
    };

    if (!listing.sorted) {
        for (; listing.next < listing.paths.size(); ++listing.next) {
            if (sliceOver()) {
                return false;
            }
            const auto &path = listing.paths.at(listing.next);
            if (!_excludedFiles->isExcluded(path, listing.prefix, listing.ignoreHidden)) {
                listing.kept.append(path);
                listing.sorter.add(path);
            }
        }

        // A lone "/" leaves out everything. It is replaced by the listed folders' own names,
        // because "/" matches every path in insertPath: had it stayed, a user who ticks "Photos"
        // and then expands it would see its sub-folders join unticked.
        if (_oldBlackList == QStringList { QStringLiteral("/") }) {
            _oldBlackList.clear();
            for (auto path : std::as_const(listing.kept)) {
                path.remove(listing.prefix);
                if (!path.isEmpty()) {
                    _oldBlackList.append(path);
                }
            }
        }

        auto root = dynamic_cast<SelectiveSyncTreeViewItem *>(_folderTree->topLevelItem(0));
        // The listing also names the listed folder itself, so a single entry means that there are
        // no sub-folders.
        if (!root && listing.kept.size() <= 1) {
            _loadingLabel->setText(tr("No subfolders currently on the server."));
            _loadingLabel->resize(_loadingLabel->sizeHint());
            return true;
        }
        _loadingLabel->hide();
        if (!root) {
            root = new SelectiveSyncTreeViewItem(_folderTree);
            root->setText(0, _rootLabel);
            root->setIcon(0, Theme::instance()->applicationIcon());
            // The root's path is empty. That keeps slotItemExpanded from listing it again, and
            // makes createBlackList write it as "/".
            root->setData(0, Qt::UserRole, QString());
            root->setCheckState(0, Qt::Checked);
            const auto size = listing.folderInfos.value(listing.prefix).size;
            if (size >= 0) {
                root->setText(1, Utility::octetsToString(size));
                root->setData(1, Qt::UserRole, size);
            }
        }
        listing.kept = listing.sorter.take();
        listing.sorted = true;
        listing.next = 0;
    }

    auto root = dynamic_cast<SelectiveSyncTreeViewItem *>(_folderTree->topLevelItem(0));
    // Inserting gets its own minimum of entries even if filtering used up the time of this slice.
    first = listing.next;
    for (; listing.next < listing.kept.size(); ++listing.next) {
        if (sliceOver()) {
            break;
        }
        auto path = listing.kept.at(listing.next);
        const auto size = listing.folderInfos.value(path).size;
        path.remove(listing.prefix);
        // With "Vault/" encrypted, "Vault/a/" is left out, while "Vault/" itself has the same
        // length and stays. The slash at the end keeps "Vaults/" from matching.
        const bool insideEncrypted = std::any_of(listing.encryptedPaths.cbegin(), listing.encryptedPaths.cend(),
            [&path](const QString &encrypted) { return encrypted.size() < path.size() && path.startsWith(encrypted); });
        if (insideEncrypted) {
            continue;
        }
        auto parts = path.split(QLatin1Char('/'));
        // "Docs/2020/" splits into "Docs", "2020" and an empty part, which must not become a
        // folder. The listed folder itself is empty by now, loses its only part and is skipped
        // below.
        if (!parts.isEmpty() && parts.last().isEmpty()) {
            parts.removeLast();
        }
        if (parts.isEmpty()) {
            continue;
        }
        insertPath(root, parts, Utility::trailingSlashPath(path), size, listing.checksBefore);
    }

    if (listing.next < listing.kept.size()) {
        return false;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->checkState(0) != Qt::Checked) {
            root->setCheckState(0, Qt::PartiallyChecked);
            break;
        }
    }
    root->setExpanded(true);
    return true;
}

// Looks at the item and everything above it for the newest tick made after checksBefore, and
// returns nothing if there is none. If the user unticked a folder as number 5 and ticked the root
// as number 6, the root's tick wins.
Optional<Qt::CheckState> SelectiveSyncWidget::userCheckAbove(QTreeWidgetItem *item, quint64 checksBefore) const
{
    Optional<Qt::CheckState> result;
    auto latest = checksBefore;
    for (; item; item = item->parent()) {
        const auto check = _userChecks.constFind(item);
        if (check != _userChecks.cend() && check->first > latest) {
            latest = check->first;
            result = check->second;
        }
    }
    return result;
}

// Goes down one level per call, taking the first of parts as the child's name and creating it if
// missing. The last call, with no parts left, stores path and tool tip on the folder reached. A
// folder already in the tree keeps its tick, so expanding it again does not undo the user's
// choice.
void SelectiveSyncWidget::insertPath(QTreeWidgetItem *parent, QStringList parts, const QString &path, qint64 size, quint64 checksBefore)
{
    if (parts.isEmpty()) {
        const auto own = path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
        // Tool tips read as rich text: the server's name is escaped.
        parent->setToolTip(0, QStringLiteral("<span>%1</span>").arg(Utility::escape(own)));
        parent->setData(0, Qt::UserRole, own);
        return;
    }
    auto item = _childByName.value({ parent, parts.first() });
    if (!item) {
        item = new SelectiveSyncTreeViewItem(parent);
        _childByName.insert({ parent, parts.first() }, item);
        // Ticked while the listing was joining: as if the folder had been there.
        if (const auto userCheck = userCheckAbove(parent, checksBefore)) {
            item->setCheckState(0, *userCheck);
        } else if (parent->checkState(0) == Qt::Checked || parent->checkState(0) == Qt::PartiallyChecked) {
            item->setCheckState(0, Qt::Checked);
            // For "Photos/", an entry "Photos/" unticks the folder, while "Photos/2020/" only
            // marks it as partly ticked; the search then goes on, as an exact entry further on
            // still wins.
            for (const auto &entry : std::as_const(_oldBlackList)) {
                if (entry == path || entry == QLatin1String("/")) {
                    item->setCheckState(0, Qt::Unchecked);
                    break;
                }
                if (entry.startsWith(path)) {
                    item->setCheckState(0, Qt::PartiallyChecked);
                }
            }
        } else {
            item->setCheckState(0, Qt::Unchecked);
        }
        item->setIcon(0, _folderIcon);
        item->setName(parts.first(), _nameCollator);
        if (size >= 0) {
            item->setText(1, Utility::octetsToString(size));
            item->setData(1, Qt::UserRole, size);
        }
        // Its sub-folders may not be known yet. The arrow must show anyway, since expanding the
        // folder is what requests them.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        // The root shows what its folders say while more of them join.
        if (!parent->parent() && item->checkState(0) != Qt::Checked && parent->checkState(0) == Qt::Checked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
    }
    parts.removeFirst();
    insertPath(item, parts, path, size, checksBefore);
}

void SelectiveSyncWidget::slotItemExpanded(QTreeWidgetItem *item)
{
    const auto dir = item->data(0, Qt::UserRole).toString();
    if (dir.isEmpty()) {
        return;
    }
    const auto path = _folderPath.isEmpty() ? dir : _folderPath + QLatin1Char('/') + dir;
    auto job = new LsColJob(_account, path);
    job->setProperties({ QByteArrayLiteral("resourcetype"), hfProperty("size") });
    connect(job, &LsColJob::directoryListingSubfolders, this, &SelectiveSyncWidget::slotUpdateDirectories);
    job->start();
}

// Carries a tick up to the parent and down to the children. Each setCheckState enters this slot
// again for the changed item, and the tests for a differing state end the recursion. Unticking "A"
// below a ticked root makes the root partly ticked, then unticks A's children; these find A no
// longer ticked and leave it alone.
void SelectiveSyncWidget::slotItemChanged(QTreeWidgetItem *item, int column)
{
    if (column != 0 || _inserting) {
        return;
    }
    // The changes below come back here; only the first is the user's own.
    const bool userCheck = _itemChangedDepth == 0;
    const auto state = item->checkState(0);
    QScopedValueRollback<int> depth(_itemChangedDepth, _itemChangedDepth + 1);
    // The tree alone does not tell enough: unticking the root leaves it partly ticked, and folders
    // still to join would then come in ticked. The record lets insertPath untick them as well.
    if (userCheck && state != Qt::PartiallyChecked && !_pendingListings.empty()) {
        _userChecks.insert(item, { ++_userCheckCount, state });
    }
    if (item->checkState(0) == Qt::Checked) {
        if (auto parent = item->parent(); parent && parent->checkState(0) != Qt::Checked) {
            bool allChecked = true;
            for (int i = 0; i < parent->childCount(); ++i) {
                if (parent->child(i)->checkState(0) != Qt::Checked) {
                    allChecked = false;
                    break;
                }
            }
            // A parent becomes ticked once its last unticked child is ticked; if it was unticked,
            // a first ticked child among others makes it partly ticked.
            if (allChecked) {
                parent->setCheckState(0, Qt::Checked);
            } else if (parent->checkState(0) == Qt::Unchecked) {
                parent->setCheckState(0, Qt::PartiallyChecked);
            }
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Checked) {
                item->child(i)->setCheckState(0, Qt::Checked);
            }
        }
    }
    if (item->checkState(0) == Qt::Unchecked) {
        if (auto parent = item->parent(); parent && parent->checkState(0) == Qt::Checked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
        for (int i = 0; i < item->childCount(); ++i) {
            if (item->child(i)->checkState(0) != Qt::Unchecked) {
                item->child(i)->setCheckState(0, Qt::Unchecked);
            }
        }
        // The whole folder cannot be left out.
        if (!item->parent()) {
            // Its children are unticked by now, so createBlackList names them one by one instead
            // of giving "/".
            item->setCheckState(0, Qt::PartiallyChecked);
        }
    }
    if (item->checkState(0) == Qt::PartiallyChecked) {
        if (auto parent = item->parent(); parent && parent->checkState(0) != Qt::PartiallyChecked) {
            parent->setCheckState(0, Qt::PartiallyChecked);
        }
    }
}

void SelectiveSyncWidget::slotLscolFinishedWithError(QNetworkReply *reply)
{
    // A folder that does not exist on the server has nothing to choose from, so this is shown as
    // an empty folder and not as an error.
    if (reply->error() == QNetworkReply::ContentNotFoundError) {
        _loadingLabel->setText(tr("No subfolders currently on the server."));
    } else {
        _loadingLabel->setText(tr("An error occurred while loading the list of sub folders."));
    }
    _loadingLabel->resize(_loadingLabel->sizeHint());
}

// Collects the topmost unticked folders, each with a slash at its end. With "Docs" ticked,
// "Photos" unticked and "Music" partly ticked because of "Music/Live", the result is "Photos/" and
// "Music/Live/". Nothing below an unticked folder is named, as its own entry covers it.
QStringList SelectiveSyncWidget::createBlackList(QTreeWidgetItem *root) const
{
    // The choice is read from the whole tree; joining it changes no tick.
    // (Not from inside a slice, which the rest of the listing waits for.)
    if (!_pendingListings.empty() && !_inserting) {
        const_cast<SelectiveSyncWidget *>(this)->finishPendingListings();
    }
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return {};
    }
    const auto path = root->data(0, Qt::UserRole).toString();
    switch (root->checkState(0)) {
    case Qt::Unchecked:
        return { path + QLatin1Char('/') };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }
    QStringList result;
    if (root->childCount() > 0) {
        for (int i = 0; i < root->childCount(); ++i) {
            result += createBlackList(root->child(i));
        }
        return result;
    }
    // Never listed: keep what the old list said below it. The "/" keeps
    // "Doc" from claiming the entries of "Documents".
    const auto below = path + QLatin1Char('/');
    for (const auto &entry : _oldBlackList) {
        if (entry.startsWith(below)) {
            result += entry;
        }
    }
    return result;
}

// A ticked folder counts with its own stored size, without looking at its children. A partly
// ticked one without children in the tree cannot be known: it gives -1, which passes up through
// every level and makes the whole estimate unknown.
qint64 SelectiveSyncWidget::estimatedSizeBelow(QTreeWidgetItem *item) const
{
    switch (item->checkState(0)) {
    case Qt::Unchecked:
        return 0;
    case Qt::Checked:
        return item->data(1, Qt::UserRole).toLongLong();
    case Qt::PartiallyChecked:
        break;
    }
    if (item->childCount() == 0) {
        return -1;
    }
    qint64 result = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const auto size = estimatedSizeBelow(item->child(i));
        if (size < 0) {
            return size;
        }
        result += size;
    }
    return result;
}

qint64 SelectiveSyncWidget::estimatedSize(QTreeWidgetItem *root) const
{
    if (!_pendingListings.empty() && !_inserting) {
        const_cast<SelectiveSyncWidget *>(this)->finishPendingListings();
    }
    const bool wholeTree = !root;
    if (!root) {
        root = _folderTree->topLevelItem(0);
    }
    if (!root) {
        return -1;
    }
    auto size = estimatedSizeBelow(root);
    // The files directly in the listed folder count once, at its root.
    if (size >= 0 && root->checkState(0) == Qt::PartiallyChecked && (wholeTree || !root->parent())) {
        size += _rootFilesSize;
    }
    return size;
}

// The folder's path also serves as the label of the root. OK only closes the dialog as accepted;
// the caller reads the choice through createBlackList and estimatedSize while the dialog still
// exists.
SelectiveSyncDialog::SelectiveSyncDialog(AccountPtr account, const QString &folderPath, const QStringList &blackList,
    QWidget *parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
    , _selectiveSync(new SelectiveSyncWidget(std::move(account), this))
{
    setWindowTitle(tr("Choose What to Sync"));
    auto layout = new QVBoxLayout(this);
    layout->addWidget(_selectiveSync);
    auto buttonBox = new QDialogButtonBox(Qt::Horizontal, this);
    _okButton = buttonBox->addButton(QDialogButtonBox::Ok);
    buttonBox->addButton(QDialogButtonBox::Cancel);
    connect(_okButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttonBox);
    _selectiveSync->setRemoteFolder(folderPath, folderPath, blackList);
}

SelectiveSyncDialog::~SelectiveSyncDialog() = default;

QStringList SelectiveSyncDialog::createBlackList() const
{
    return _selectiveSync->createBlackList();
}

qint64 SelectiveSyncDialog::estimatedSize() const
{
    return _selectiveSync->estimatedSize();
}

}
