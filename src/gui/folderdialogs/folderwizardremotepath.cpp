/*
 * Lets the user choose or create the server folder to sync to. Folder listings arrive as jobs
 * finish, wait in a queue and join the tree in short slices, so a huge listing does not block the
 * window. The tree, a map from path to item and the text field describe the same selection:
 * choosing an item fills the field, and typing a path selects its item or lists that path after a
 * pause. A refresh drops tree, map and queue together. The chosen path leaves the page as the
 * wizard property "targetPath".
 */
#include "folderwizardremotepath.h"

#include "account.h"
#include "app/accountstate.h"
#include "creds/abstractcredentials.h"
#include "davpropertyname.h"
#include "filenamesorter.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "lscoljob.h"
#include "mkcoljob.h"
#include "remotefoldertreeitem.h"
#include "theme.h"
#include "utility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace VRN {

Q_LOGGING_CATEGORY(lcFolderWizard, "brightmere.gui.folderwizard", QtInfoMsg)

namespace {
    // Items hold their path without a leading slash, and only the root holds "/". A child "a" of
    // the root thus gets "a", and its child "b" gets "a/b".
    QString childPath(const QTreeWidgetItem *parent, const QString &name)
    {
        const auto parentPath = parent->data(0, Qt::UserRole).toString();
        return parentPath == QLatin1String("/") ? name : parentPath + QLatin1Char('/') + name;
    }

    // The share of one event-loop turn that joining a listing may take; a
    // folder of a few hundred sub-folders still joins at once.
    qint64 remotePathSliceMs = 15;
    // Both limits must be reached before the work pauses, so a listing below this size joins in
    // one go however slow it is.
    qsizetype remotePathSliceEntries = 256;
}

// One listing on its way into the tree: first the sort keys of its paths,
// then the folders in sorted order.
struct FolderWizardRemotePath::PendingListing
{
    QStringList paths;
    // Copied when the listing arrives, like the encrypted paths, so all slices work with the same
    // values.
    QString davPath;
    QStringList encryptedPaths;
    // Set for a listing started from the text field, whose path is to be selected after the join.
    bool selectTypedPath = false;
    bool sorted = false;
    // Index of the next path to handle. It counts through the paths twice, once for the sort keys
    // and once for the tree, and lets a paused listing go on where it stopped.
    qsizetype next = 0;
    FileNameSorter sorter;
};

// Changes the values for the whole process, so they stay in force for later pages too.
void FolderWizardRemotePath::setListingSliceForTest(int ms, int entries)
{
    remotePathSliceMs = ms;
    remotePathSliceEntries = entries;
}

FolderWizardRemotePath::FolderWizardRemotePath(AccountPtr account)
    : _account(std::move(account))
    , _folderIcon(QFileIconProvider().icon(QFileIconProvider::Folder))
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("FolderWizardTargetPage"));
    }
    auto outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_6"));
    auto groupBox = new QGroupBox(tr("Select a remote destination folder"), this);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setFlat(true);
    auto inner = new QGridLayout(groupBox);
    inner->setObjectName(QStringLiteral("gridLayout"));
    _folderTreeWidget = new QTreeWidget(groupBox);
    _folderTreeWidget->setObjectName(QStringLiteral("folderTreeWidget"));
    _folderTreeWidget->setHeaderHidden(true);
    _folderTreeWidget->headerItem()->setText(0, tr("Folders"));
    inner->addWidget(_folderTreeWidget, 0, 0, 4, 1);
    _addFolderButton = new QPushButton(tr("Create folder"), groupBox);
    _addFolderButton->setObjectName(QStringLiteral("addFolderButton"));
    inner->addWidget(_addFolderButton, 1, 1);
    _refreshButton = new QPushButton(tr("Refresh"), groupBox);
    _refreshButton->setObjectName(QStringLiteral("refreshButton"));
    inner->addWidget(_refreshButton, 2, 1);
    inner->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1);
    outer->addWidget(groupBox, 0, 0);
    _folderEntry = new QLineEdit(this);
    _folderEntry->setObjectName(QStringLiteral("folderEntry"));
    outer->addWidget(_folderEntry, 1, 0);
    _warnFrame = new QFrame(this);
    _warnFrame->setObjectName(QStringLiteral("warnFrame"));
    _warnFrame->setAutoFillBackground(true);
    _warnFrame->setFrameShape(QFrame::NoFrame);
    _warnFrame->setFrameShadow(QFrame::Raised);
    auto frameLayout = new QGridLayout(_warnFrame);
    frameLayout->setObjectName(QStringLiteral("gridLayout_5"));
    auto labels = new QHBoxLayout;
    labels->setObjectName(QStringLiteral("horizontalLayout_4"));
    _infoLabel = new QLabel(QStringLiteral("TextLabel"), _warnFrame);
    _infoLabel->setObjectName(QStringLiteral("infoLabel"));
    _infoLabel->setWordWrap(true);
    _warnLabel = new QLabel(QStringLiteral("TextLabel"), _warnFrame);
    _warnLabel->setObjectName(QStringLiteral("warnLabel"));
    _warnLabel->setAutoFillBackground(true);
    _warnLabel->setTextFormat(Qt::RichText);
    _warnLabel->setWordWrap(true);
    _warnLabel->setMargin(3);
    labels->addWidget(_infoLabel);
    labels->addWidget(_warnLabel);
    frameLayout->addLayout(labels, 0, 0);
    outer->addWidget(_warnFrame, 2, 0);
    _warnFrame->hide();

    _folderTreeWidget->setSortingEnabled(true);
    _folderTreeWidget->sortByColumn(0, Qt::AscendingOrder);

    connect(_addFolderButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotAddRemoteFolder);
    connect(_refreshButton, &QPushButton::clicked, this, &FolderWizardRemotePath::slotRefreshFolders);
    connect(_folderTreeWidget, &QTreeWidget::itemExpanded, this, &FolderWizardRemotePath::slotItemExpanded);
    connect(_folderTreeWidget, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *current) { slotCurrentItemChanged(current); });
    // textEdited fires only for the user's own typing, not for setText. Filling the field from the
    // tree therefore does not start another search.
    connect(_folderEntry, &QLineEdit::textEdited, this, &FolderWizardRemotePath::slotFolderEntryEdited);

    _listingTimer.setInterval(500);
    // Each start sets the 500 ms back to the full time, so only a pause in typing sends a request.
    _listingTimer.setSingleShot(true);
    connect(&_listingTimer, &QTimer::timeout, this, &FolderWizardRemotePath::slotLsColFolderEntry);
    _mergeTimer.setSingleShot(true);
    // Zero hands control back to the event loop between two slices, so input and painting get
    // their turn.
    _mergeTimer.setInterval(0);
    connect(&_mergeTimer, &QTimer::timeout, this, &FolderWizardRemotePath::mergePendingListings);

    // The column grows with its content instead of being stretched to the view, so long or deeply
    // nested names can be reached by scrolling.
    _folderTreeWidget->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    _folderTreeWidget->header()->setStretchLastSection(false);
    setWarningLabel(_warnLabel);
}

// Defined here because PendingListing is complete only in this file, and destroying the queued
// listings needs the full type.
FolderWizardRemotePath::~FolderWizardRemotePath() = default;

QString FolderWizardRemotePath::davPath() const
{
    // Decoded, since it is removed from listed paths and its length is used to cut them: a space
    // must count as one character, not as "%20".
    return _account->davUrl().path(QUrl::FullyDecoded);
}

void FolderWizardRemotePath::initializePage()
{
    showWarn();
    // Each entry to the page lists the root afresh and loses an earlier selection.
    slotRefreshFolders();
}

void FolderWizardRemotePath::cleanupPage()
{
    showWarn();
}

void FolderWizardRemotePath::showWarn(const QString &message)
{
    if (message.isEmpty()) {
        _warnFrame->hide();
        return;
    }
    _warnFrame->show();
    _warnLabel->show();
    // The frame holds two labels, of which one shows at a time: this one for warnings, the other
    // for the milder hint from isComplete.
    _infoLabel->hide();
    _warnLabel->setText(message);
}

LsColJob *FolderWizardRemotePath::startFolderListing(const QString &path)
{
    auto job = new LsColJob(_account, path);
    // The resource type tells folders from files; the second property marks encrypted folders for
    // slotGatherEncryptedPaths.
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArray(bmNamespaceUri) + ":is-encrypted" });
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotUpdateDirectories);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingIterated, this, &FolderWizardRemotePath::slotGatherEncryptedPaths);
    job->start();
    return job;
}

void FolderWizardRemotePath::slotGatherEncryptedPaths(const QString &path, const QMap<QString, QString> &properties)
{
    if (properties.value(QStringLiteral("is-encrypted")) != QLatin1String("1")) {
        return;
    }
    // With the DAV path "/dav/files/u" the cut is 13 characters, slash included, so
    // "/dav/files/u/a/enc/" leaves "a/enc/". The loop then takes off the slash, which gives the
    // form that tree items hold.
    auto relative = path.mid(Utility::trailingSlashPath(davPath()).size());
    while (relative.endsWith(QLatin1Char('/'))) {
        relative.chop(1);
    }
    // Listing a folder twice adds its path twice, which does no harm: the list is only searched.
    _encryptedPaths.append(relative);
}

void FolderWizardRemotePath::slotUpdateDirectories(const QStringList &list)
{
    addListing(list, false);
}

void FolderWizardRemotePath::addListing(const QStringList &list, bool selectTypedPath)
{
    auto listing = std::make_unique<PendingListing>();
    listing->paths = list;
    listing->davPath = davPath();
    // A snapshot: encrypted folders reported after this point do not affect this listing.
    listing->encryptedPaths = _encryptedPaths;
    listing->selectTypedPath = selectTypedPath;
    // If others are waiting, the new listing only queues; the running merge or its timer reaches
    // it in order of arrival.
    const bool idle = _pendingListings.empty();
    _pendingListings.push_back(std::move(listing));
    if (idle) {
        mergePendingListings();
    }
}

void FolderWizardRemotePath::mergePendingListings()
{
    while (!_pendingListings.empty()) {
        if (!mergeListing(*_pendingListings.front())) {
            // The unfinished listing stays at the front with its position, and the next timer shot
            // continues it.
            _mergeTimer.start();
            return;
        }
        // Taken off the queue before the selection below, because selecting an item runs signal
        // handlers that should find the queue up to date.
        const auto listing = std::move(_pendingListings.front());
        _pendingListings.pop_front();
        if (listing->selectTypedPath) {
            // Looks up the text as it stands now, not the path that was requested, so a user who
            // typed on is not thrown back to the older entry.
            selectTreeItemForPath(_folderEntry->text());
        }
    }
}

bool FolderWizardRemotePath::mergeListing(PendingListing &listing)
{
    QElapsedTimer slice;
    slice.start();
    // Each part of the work takes its share of entries before the time counts.
    auto first = listing.next;
    // With the defaults, a turn handles at least 256 entries and pauses at the first one after
    // that for which 15 ms have passed. The lambda sees the later change of first because it
    // captures by reference.
    const auto sliceOver = [&] { return listing.next - first >= remotePathSliceEntries && slice.elapsed() >= remotePathSliceMs; };

    if (!listing.sorted) {
        for (; listing.next < listing.paths.size(); ++listing.next) {
            if (sliceOver()) {
                return false;
            }
            listing.sorter.add(listing.paths.at(listing.next));
        }
        // Reached only when all paths have their keys. The sorted list replaces the original one,
        // and the index goes back to 0 for the second pass.
        listing.paths = listing.sorter.take();
        listing.sorted = true;
        listing.next = 0;
    }

    // The root is created with the first listing after a refresh and reused by later ones. While a
    // first listing is still on its way, the tree is empty.
    auto root = _folderTreeWidget->topLevelItem(0);
    if (!root) {
        root = new QTreeWidgetItem(_folderTreeWidget);
        root->setText(0, Theme::instance()->appNameGUI());
        root->setIcon(0, Theme::instance()->applicationIcon());
        root->setToolTip(0, tr("Choose this to sync the entire account"));
        root->setData(0, Qt::UserRole, QStringLiteral("/"));
    }
    _itemByPath.insert(QStringLiteral("/"), root);
    // Starts a new count, so the tree pass gets its own minimum of entries even if sorting used up
    // the time.
    first = listing.next;
    for (; listing.next < listing.paths.size(); ++listing.next) {
        if (sliceOver()) {
            return false;
        }
        auto path = listing.paths.at(listing.next);
        path.remove(listing.davPath);
        // Folders inside an encrypted folder cannot be chosen; the "/" keeps
        // a sibling whose name only begins like the encrypted one.
        const bool insideEncrypted = std::any_of(listing.encryptedPaths.cbegin(), listing.encryptedPaths.cend(),
            [&path](const QString &encrypted) { return path.startsWith(encrypted + QLatin1Char('/')) && path.size() > encrypted.size() + 1; });
        // With "a/enc" encrypted, "a/enc/x/" is skipped, while "a/enc/" itself stays: it has 6
        // characters, not more than the 5 of the name plus one.
        if (insideEncrypted) {
            continue;
        }
        auto parts = path.split(QLatin1Char('/'));
        // "a/b/" splits into "a", "b" and an empty part, which would become a nameless item. For
        // the listed root itself nothing is left, and insertFolderPath returns at once.
        if (!parts.isEmpty() && parts.last().isEmpty()) {
            parts.removeLast();
        }
        insertFolderPath(root, parts);
    }
    // The root was just listed: opening it must not list it again.
    const QSignalBlocker noListing(_folderTreeWidget);
    root->setExpanded(true);
    return true;
}

QTreeWidgetItem *FolderWizardRemotePath::childItemByName(QTreeWidgetItem *parent, const QString &name) const
{
    // Gives null for a child that has not been listed yet, even if it exists on the server.
    return _itemByPath.value(childPath(parent, name));
}

void FolderWizardRemotePath::insertFolderPath(QTreeWidgetItem *parent, QStringList parts)
{
    if (parts.isEmpty()) {
        return;
    }
    const auto name = parts.first();
    const auto folderPath = childPath(parent, name);
    // The map makes this one lookup instead of a search through all siblings, and it keeps a
    // folder that is listed again from appearing twice.
    auto item = _itemByPath.value(folderPath);
    if (!item) {
        auto folder = new RemoteFolderTreeItem(parent);
        // The name goes in together with the shared collator, so that its sort key is made once
        // and not at each comparison.
        folder->setName(name, _nameCollator);
        item = folder;
        item->setIcon(0, _folderIcon);
        item->setData(0, Qt::UserRole, folderPath);
        item->setToolTip(0, Utility::escape(folderPath));
        // Shows the expand arrow before any child is known; expanding is what requests the
        // children.
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        _itemByPath.insert(folderPath, item);
    }
    parts.removeFirst();
    // Goes one level down per call and creates missing parents on the way: "a", "b" under the root
    // yields the items "a" and "a/b".
    insertFolderPath(item, parts);
}

void FolderWizardRemotePath::slotRefreshFolders()
{
    _encryptedPaths.clear();
    startFolderListing(QStringLiteral("/"));
    // What was still to join belonged to the tree that goes now.
    _pendingListings.clear();
    _mergeTimer.stop();
    _folderTreeWidget->clear();
    // The map holds plain pointers to items that clear() has just deleted, so the two must be
    // emptied together.
    _itemByPath.clear();
    _folderEntry->clear();
}

void FolderWizardRemotePath::slotItemExpanded(QTreeWidgetItem *item)
{
    // Asks the server at each expansion, so folders added there since the last time show up. Known
    // items are reused.
    startFolderListing(item->data(0, Qt::UserRole).toString());
}

void FolderWizardRemotePath::slotCurrentItemChanged(QTreeWidgetItem *item)
{
    if (item) {
        const auto path = item->data(0, Qt::UserRole).toString();
        // No folder can be created inside an encrypted one. The comparison works because both
        // sides hold the path without outer slashes.
        _addFolderButton->setEnabled(!_encryptedPaths.contains(path));
        // The field shows paths with a leading slash: the item "a/b" appears as "/a/b", and the
        // root's "/" stays as it is.
        _folderEntry->setText(path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    }
    emit completeChanged();
}

void FolderWizardRemotePath::slotFolderEntryEdited(const QString &text)
{
    if (selectTreeItemForPath(text)) {
        // A search started by an earlier keystroke is no longer needed.
        _listingTimer.stop();
        return;
    }
    // Without a current item the page is incomplete, so the user cannot go on with the previous
    // folder while the field names another.
    _folderTreeWidget->setCurrentItem(nullptr);
    _listingTimer.start();
}

bool FolderWizardRemotePath::selectTreeItemForPath(const QString &path)
{
    auto rest = path;
    if (rest.startsWith(QLatin1Char('/'))) {
        rest.remove(0, 1);
    }
    if (rest.endsWith(QLatin1Char('/'))) {
        rest.chop(1);
    }
    // An empty text or "/" selects the root. "/a/b/" is reduced to "a/b" and followed from the
    // root by way of "a" to "a/b".
    auto item = _folderTreeWidget->topLevelItem(0);
    if (!rest.isEmpty()) {
        for (const auto &part : rest.split(QLatin1Char('/'))) {
            // Stops at the first unknown level; a missing last part is caught after the loop.
            if (!item) {
                return false;
            }
            item = childItemByName(item, part);
        }
    }
    if (!item) {
        return false;
    }
    _folderTreeWidget->setCurrentItem(item);
    _folderTreeWidget->scrollToItem(item);
    return true;
}

void FolderWizardRemotePath::slotLsColFolderEntry()
{
    auto path = _folderEntry->text();
    if (path.startsWith(QLatin1Char('/'))) {
        path.remove(0, 1);
    }
    auto job = startFolderListing(path);
    // Drops the handlers that startFolderListing connected, so that the result goes to
    // slotTypedPathFound alone and is not added twice. The error handler has to be connected
    // again.
    disconnect(job, nullptr, this, nullptr);
    connect(job, &LsColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleLsColNetworkError);
    connect(job, &LsColJob::directoryListingSubfolders, this, &FolderWizardRemotePath::slotTypedPathFound);
}

void FolderWizardRemotePath::slotTypedPathFound(const QStringList &subpaths)
{
    addListing(subpaths, true);
}

void FolderWizardRemotePath::slotAddRemoteFolder()
{
    const auto current = _folderTreeWidget->currentItem();
    // Without a selection the new folder goes below the root, as it does in
    // slotCreateRemoteFolder.
    const auto parentPath = current ? current->data(0, Qt::UserRole).toString() : QStringLiteral("/");
    auto dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Create Remote Folder"));
    dialog->setLabelText(tr("Enter the name of the new folder to be created below \"%1\":").arg(parentPath));
    connect(dialog, &QInputDialog::textValueSelected, this, &FolderWizardRemotePath::slotCreateRemoteFolder);
    // open() returns at once, so the name arrives later through the signal, and the dialog deletes
    // itself when closed.
    dialog->open();
}

void FolderWizardRemotePath::slotCreateRemoteFolder(const QString &folder)
{
    if (folder.isEmpty()) {
        return;
    }
    const auto current = _folderTreeWidget->currentItem();
    QString fullPath;
    // The root is left out because its "/" would make "//new". Below the root the path is "/new",
    // below the item "a" it is "a/new".
    if (current && current != _folderTreeWidget->topLevelItem(0)) {
        fullPath = current->data(0, Qt::UserRole).toString();
    }
    fullPath += QLatin1Char('/') + folder;
    auto job = new MkColJob(_account, fullPath, this);
    connect(job, &MkColJob::finishedWithoutError, this, &FolderWizardRemotePath::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithError, this, &FolderWizardRemotePath::slotHandleMkdirNetworkError);
    job->start();
}

void FolderWizardRemotePath::slotCreateRemoteFolderFinished()
{
    qCDebug(lcFolderWizard) << "webdav mkdir request finished";
    showWarn(tr("Folder was successfully created on %1.").arg(Theme::instance()->appNameGUI()));
    // The refresh empties the text field and the queue, so the new path may be filled in and
    // listed only afterwards. Once that listing has joined, the new folder is looked up and
    // selected.
    slotRefreshFolders();
    if (auto job = qobject_cast<MkColJob *>(sender())) {
        _folderEntry->setText(job->path());
    }
    slotLsColFolderEntry();
}

void FolderWizardRemotePath::slotHandleMkdirNetworkError(QNetworkReply *reply)
{
    qCWarning(lcFolderWizard) << "webdav mkdir request failed:" << reply->error();
    // Tells a rejected login from other failures, so that the user learns whether to look at the
    // account or at the folder.
    if (_account->credentials() && !_account->credentials()->stillValid(reply)) {
        showWarn(tr("Authentication failed accessing %1").arg(Theme::instance()->appNameGUI()));
    } else {
        showWarn(tr("Failed to create the folder on %1. Please check manually.").arg(Theme::instance()->appNameGUI()));
    }
}

void FolderWizardRemotePath::slotHandleLsColNetworkError(QNetworkReply *reply)
{
    // A typed path that does not exist is normal while the user is still writing, so it takes away
    // the warning instead of raising one.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
        showWarn();
        return;
    }
    auto job = qobject_cast<LsColJob *>(sender());
    const auto error = job ? job->errorStringParsingBody() : reply->errorString();
    // Escaped because the label renders rich text and the error may hold markup from the server's
    // reply.
    showWarn(tr("Failed to list a folder. Error: %1").arg(Utility::escape(error)));
}

// The result depends only on whether a folder is selected. As side effects it stores the path in
// the wizard and shows a message for the first existing sync folder of the same account that
// overlaps.
bool FolderWizardRemotePath::isComplete() const
{
    const auto current = _folderTreeWidget->currentItem();
    if (!current) {
        return false;
    }
    auto targetPath = current->data(0, Qt::UserRole).toString();
    // Callers get the path with a leading slash, unlike the items; the folder paths compared below
    // have one too.
    if (!targetPath.startsWith(QLatin1Char('/'))) {
        targetPath.prepend(QLatin1Char('/'));
    }
    if (wizard()) {
        wizard()->setProperty("targetPath", targetPath);
    }
    for (const auto folder : FolderMan::instance()->map()) {
        if (!folder->accountState() || folder->accountState()->account() != _account) {
            continue;
        }
        const auto remoteDir = folder->remotePathTrailingSlash();
        const auto localDir = folder->cleanPath();
        const auto overlap = tr("Please choose a different location. %1 is already being synced to %2.")
                                 .arg(Utility::escape(remoteDir), Utility::escape(localDir));
        // cleanPath takes the trailing slash off, so "/Docs/" and "/Docs" count as the same
        // folder.
        if (QDir::cleanPath(remoteDir) == QDir::cleanPath(targetPath)) {
            const_cast<FolderWizardRemotePath *>(this)->showWarn(overlap);
            break;
        }
        // The slash at the end of remoteDir keeps siblings apart: "/Docs/Work" begins with
        // "/Docs/", but "/Docs2" does not. This case gives only the hint in the info label.
        if (targetPath.startsWith(remoteDir)) {
            _warnFrame->show();
            _infoLabel->show();
            _warnLabel->hide();
            _infoLabel->setText(tr("You are already syncing the subfolder %1 at %2.").arg(Utility::escape(targetPath), Utility::escape(localDir)));
            break;
        }
        if (remoteDir.startsWith(targetPath)) {
            const_cast<FolderWizardRemotePath *>(this)->showWarn(overlap);
            break;
        }
    }
    return true;
}

}
