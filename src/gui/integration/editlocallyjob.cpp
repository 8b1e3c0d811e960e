/*
 * Brings one server file up to date, locks it where the account allows and hands it to the program
 * the system opens it with. startSetup begins and each step starts the next, directly or through a
 * signal: findAfolderAndConstructPaths picks the sync folder, an optional listing reads the parent
 * folder, startSyncBeforeOpening syncs the file if the journal calls for it, and processLocalItem
 * goes on to lockFile or straight to openFile. _timeout watches one waiting step at a time, so it
 * is stopped before the next step may start it. showError ends a failed job and reports one error.
 */
#include "editlocallyjob.h"

#include "account.h"
#include "capabilities.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "lscoljob.h"
#include "socketapi/editlocallymanager.h"
#include "syncengine.h"
#include "syncjournalfilerecord.h"
#include "tray/systray.h"
#include "integration/runnablefile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

namespace VRN {

Q_LOGGING_CATEGORY(lcEditLocallyJob, "brightmere.gui.editlocallyjob", QtInfoMsg)

namespace {
    int requestTimeoutMs = 120000;
    EditLocallyJob::Opener openerForTest;
}

EditLocallyJob::EditLocallyJob(const AccountStatePtr &accountState, const QString &relPath, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
    , _relPath(relPath)
{
    connect(this, &EditLocallyJob::callShowError, this, &EditLocallyJob::showError, Qt::QueuedConnection);
    _timeout.setSingleShot(true);
}

void EditLocallyJob::setRequestTimeoutForTest(int ms)
{
    requestTimeoutMs = ms;
}

void EditLocallyJob::setOpenerForTest(Opener opener)
{
    openerForTest = std::move(opener);
}

void EditLocallyJob::startTimeout(const QString &stage)
{
    // Without this, handlers of earlier steps would stay connected and fire together with the new
    // one.
    _timeout.disconnect();
    connect(&_timeout, &QTimer::timeout, this, [this, stage] {
        qCWarning(lcEditLocallyJob) << "No answer in time while" << stage << "for" << _relPath;
        // Sync and lock signals are cut first, so a late result from them cannot carry the job on
        // to opening the file after the error was shown.
        disconnectFolderSignals();
        showError(tr("Could not start editing locally."), tr("The server did not answer in time."));
    });
    _timeout.start(requestTimeoutMs);
}

void EditLocallyJob::startSetup()
{
    if (_relPath.isEmpty() || !_accountState) {
        qCWarning(lcEditLocallyJob) << "Could not start setup."
                                    << "relPath:" << _relPath << "accountState:" << bool(_accountState);
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    // The last segment serves as the shown name: "Docs/Work/a.txt" gives "a.txt". From the next
    // line on a loading dialog is open, and each way out has to close it, through showError or the
    // completion handler in openFile.
    _fileName = _relPath.split(QLatin1Char('/')).last();
    Systray::instance()->createEditFileLocallyLoadingDialog(_fileName);
    findAfolderAndConstructPaths();
}

// Returns the first folder of this account that holds the path and does not exclude it, or null.
// An excluding folder does not end the search, as another may still sync the same path.
Folder *EditLocallyJob::folderForServerPath(const QString &relPath, const QString &userId)
{
    if (relPath.isEmpty()) {
        return nullptr;
    }
    const auto &folders = FolderMan::instance()->map();
    // A bare name lies in the server's root, so only a folder synced from "/" can hold it; the
    // exclusion list is not consulted for it.
    if (!relPath.contains(QLatin1Char('/'))) {
        for (const auto folder : folders) {
            if (folder->remotePath() == QLatin1String("/") && folder->accountState()->account()->userIdAtHostWithPort() == userId) {
                return folder;
            }
        }
        return nullptr;
    }
    const auto path = relPath.startsWith(QLatin1Char('/')) ? relPath : QLatin1Char('/') + relPath;
    for (const auto folder : folders) {
        if (folder->accountState()->account()->userIdAtHostWithPort() != userId) {
            continue;
        }
        // Whole segments only: "/Doc" does not hold "/Documents/a.txt".
        const auto remote = folder->remotePath();
        if (remote != QLatin1String("/") && path != remote && !path.startsWith(folder->remotePathTrailingSlash())) {
            continue;
        }
        bool ok = false;
        const auto excluded = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
        // The list holds paths below the folder's own root.
        const auto inFolder = remote == QLatin1String("/") ? path.mid(1) : path.mid(folder->remotePathTrailingSlash().size());
        // With a folder at "/Docs", "/Docs/Work/a.txt" is tested as "Work/a.txt". The test is by
        // prefix, so an entry "Work/" excludes all below that directory and leaves
        // "Workshop/a.txt" alone.
        const bool isExcluded
            = std::any_of(excluded.cbegin(), excluded.cend(), [&inFolder](const QString &entry) { return inFolder.startsWith(entry); });
        if (!isExcluded) {
            return folder;
        }
    }
    return nullptr;
}

QString EditLocallyJob::pathRelativeToFolderRoot() const
{
    if (!_folderForFile) {
        return QString();
    }
    const auto remote = _folderForFile->remotePathTrailingSlash();
    if (remote == QLatin1String("/")) {
        return _relPath;
    }
    // For a folder at "/Docs/" the prefix is "Docs/", so "Docs/Work/a.txt" yields "Work/a.txt". A
    // path without the prefix comes back unchanged.
    const auto prefix = remote.mid(1);
    return _relPath.startsWith(prefix) ? _relPath.mid(prefix.size()) : _relPath;
}

// "Work/a.txt" gives "Work", and a bare "a.txt" gives "/". That slash marks an item in the
// folder's root throughout this class: such an item has no parent entry to fetch. An empty path
// stays empty and means failure to the caller.
QString EditLocallyJob::parentOfRelativePath() const
{
    if (_relativePathToRemoteRoot.isEmpty()) {
        return QString();
    }
    auto parts = _relativePathToRemoteRoot.split(QLatin1Char('/'));
    if (parts.size() < 2) {
        return QStringLiteral("/");
    }
    parts.removeLast();
    return parts.join(QLatin1Char('/'));
}

void EditLocallyJob::findAfolderAndConstructPaths()
{
    const auto notFound = [this] {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
    };
    _folderForFile = folderForServerPath(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        notFound();
        return;
    }
    watchFolder();
    _relativePathToRemoteRoot = pathRelativeToFolderRoot();
    // Empty when the path names the folder's own root, as "Docs/" does for a folder at "/Docs":
    // there is no file to open.
    if (_relativePathToRemoteRoot.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "_relativePathToRemoteRoot is empty for" << _relPath;
        notFound();
        return;
    }
    _parentPath = parentOfRelativePath();
    if (_parentPath.isEmpty()) {
        notFound();
        return;
    }
    if (_parentPath == QLatin1String("/")) {
        proceedWithSetup();
    } else {
        fetchRemoteFileParentInfo();
    }
}

void EditLocallyJob::fetchRemoteFileParentInfo()
{
    if (_parentPath == QLatin1String("/")) {
        qCWarning(lcEditLocallyJob) << "LsColJob must only be used for nested folders.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    auto job = new LsColJob(_accountState->account(), QDir::cleanPath(_folderForFile->remotePathTrailingSlash() + _parentPath));
    job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("getlastmodified"), QByteArrayLiteral("getetag"),
        QByteArrayLiteral("http://harrowfield.org/ns:size"), QByteArrayLiteral("http://harrowfield.org/ns:id"),
        QByteArrayLiteral("http://harrowfield.org/ns:permissions"), QByteArrayLiteral("http://harrowfield.org/ns:checksums"),
        QByteArrayLiteral("http://brightmere.org/ns:is-mount-root") });
    connect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    connect(job, &LsColJob::finishedWithoutError, this, [this] {
        // Stopped before proceedWithSetup, which may start the timer for the sync; the other way
        // round the stop would end that new wait.
        _timeout.stop();
        proceedWithSetup();
    });
    connect(job, &LsColJob::finishedWithError, this, [this](QNetworkReply *reply) {
        _timeout.stop();
        slotLsColJobFinishedWithError(reply);
    });
    startTimeout(QStringLiteral("listing the parent folder"));
    job->start();
}

void EditLocallyJob::slotDirectoryListingIterated(const QString &name, const QMap<QString, QString> &properties)
{
    auto job = qobject_cast<LsColJob *>(sender());
    if (!job) {
        qCWarning(lcEditLocallyJob) << "Must call slotDirectoryListingIterated from a signal.";
        showError(tr("Could not start editing locally."), tr("An error occurred during data retrieval."));
        return;
    }
    if (!name.endsWith(_parentPath)) {
        return;
    }
    if (!_folderForFile) {
        return;
    }
    const auto davPath = _accountState->account()->davPath();
    // Turns a server name into a path below the folder: with the DAV path "/dav/u/" and a folder
    // at "/Docs/", "/dav/u/Docs/Work" becomes "Docs/Work" and then "Work", the form used to look
    // the parent up in the journal.
    auto path = name.mid(name.indexOf(davPath) + davPath.size());
    const auto remote = _folderForFile->remotePathTrailingSlash().mid(1);
    if (!remote.isEmpty() && path.startsWith(remote)) {
        path = path.mid(remote.size());
    }
    // After the first match no further entry can overwrite the parent item.
    disconnect(job, &LsColJob::directoryListingIterated, this, &EditLocallyJob::slotDirectoryListingIterated);
    _fileParentItem = SyncFileItem::fromProperties(path, properties,
        _accountState->account()->serverHasMountRootProperty() ? RemotePermissions::MountedChildFromMountRoot : RemotePermissions::MountedAsReported);
}

void EditLocallyJob::slotLsColJobFinishedWithError(QNetworkReply *reply)
{
    const auto contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    const bool isXml = contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        || contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        || contentType.contains(QLatin1String("text/xml; charset=utf-8")) || contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcEditLocallyJob) << "LSCOL job error" << reply->errorString() << status << reply->error();
    // A reply without a network error can still land here when its body is not a listing. The
    // reason goes to the log only; the user gets a fixed text with the path.
    const auto reason = reply->error() == QNetworkReply::NoError && !isXml ? tr("Server error: PROPFIND reply is not XML formatted!")
                                                                           : reply->errorString();
    qCWarning(lcEditLocallyJob) << "Could not proceed with setup as file PROPFIND job has failed." << status << reason;
    showError(tr("Could not find a remote file info for local editing. Make sure its path is valid."), _relPath);
}

bool EditLocallyJob::hasUsableParentItem() const
{
    // An item in the folder's root passes without a parent item, so code that runs after this
    // check still has to expect a null _fileParentItem.
    return (_fileParentItem && !_fileParentItem->isEmpty()) || _parentPath == QLatin1String("/");
}

void EditLocallyJob::proceedWithSetup()
{
    // Looked up again, because folders and exclusions can change while the listing is under way.
    // The relative path from the first lookup stays in use.
    _folderForFile = folderForServerPath(_relPath, _accountState->account()->userIdAtHostWithPort());
    if (!_folderForFile) {
        showError(tr("Could not find a file for local editing. Make sure it is not excluded via selective sync."), _relPath);
        return;
    }
    watchFolder();
    if (!hasUsableParentItem()) {
        showError(tr("Could not find a file for local editing. Make sure its path is valid and it is synced locally."), _relPath);
        return;
    }
    _localFilePath = _folderForFile->path() + _relativePathToRemoteRoot;
    startEditLocally();
}

void EditLocallyJob::startEditLocally()
{
    if (_fileName.isEmpty() || _localFilePath.isEmpty() || !_folderForFile) {
        qCWarning(lcEditLocallyJob) << "Could not start to edit locally."
                                    << "fileName:" << _fileName << "localFilePath:" << _localFilePath << "folderForFile:" << _folderForFile;
        showError(tr("Could not start editing locally."), tr("An error occurred during setup."));
        return;
    }
    if (!_folderForFile->isSyncRunning()) {
        startSyncBeforeOpening();
        return;
    }
    // A run in progress is aborted and the job's sync waits for its end. The handler removes
    // itself, otherwise the end of each later run, the job's own included, would start another
    // sync.
    _syncFinishedConnection = connect(_folderForFile, &Folder::syncFinished, this, [this] {
        disconnect(_syncFinishedConnection);
        _syncFinishedConnection = {};
        startSyncBeforeOpening();
    });
    _folderForFile->setSilenceErrorsUntilNextSync(true);
    _folderForFile->slotTerminateSync();
    // Makes openFile start a normal run afterwards to make up for the aborted one.
    _restartSyncAfterOpening = true;
}

bool EditLocallyJob::eraseBlacklistRecordForItem()
{
    if (!_folderForFile || !hasUsableParentItem()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile or _fileParentItem is invalid!";
        return false;
    }
    if (!_fileParentItem) {
        return true;
    }
    if (_folderForFile->isSyncRunning()) {
        qCWarning(lcEditLocallyJob) << "_folderForFile is syncing";
        return false;
    }
    // Clears the entry an earlier failure left for the parent, so it does not hold back the coming
    // sync.
    const auto journal = _folderForFile->journalDb();
    if (journal->errorBlacklistEntry(_fileParentItem->_file).isValid()) {
        journal->wipeErrorBlacklistEntry(_fileParentItem->_file);
    }
    return true;
}

// Besides answering, this sets the instruction and direction of _fileParentItem, which
// startSyncBeforeOpening then hands to the engine. It has to run before the discovery options are
// set.
bool EditLocallyJob::parentNeedsSync()
{
    const auto journal = _folderForFile->journalDb();
    SyncJournalFileRecord fileRecord;
    const bool fileKnown = journal->getFileRecord(_relativePathToRemoteRoot, &fileRecord) && fileRecord.isValid();
    if (_parentPath == QLatin1String("/") || !_fileParentItem || _fileParentItem->isEmpty()) {
        // Root files sync alone each time; that brings a changed copy in.
        return true;
    }
    SyncJournalFileRecord record;
    if (!journal->getFileRecord(_fileParentItem->_file, &record) || !record.isValid()) {
        _fileParentItem->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        _fileParentItem->_direction = SyncFileItem::Down;
        return true;
    }
    // Either a new ETag or a new modification time means the folder's
    // contents changed on the server: the local copy may be stale.
    if (_fileParentItem->_etag != record._etag || _fileParentItem->_modtime != record._modtime) {
        // With 100 in the journal and 200 on the server the direction is Down; with 200 in the
        // journal and 100 on the server it is Up.
        _fileParentItem->_direction = record._modtime < _fileParentItem->_modtime ? SyncFileItem::Down : SyncFileItem::Up;
        _fileParentItem->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
        return true;
    }
    _fileParentItem->_direction = SyncFileItem::Down;
    _fileParentItem->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
    // The parent is unchanged, so the file needs a sync only if the journal does not know it yet.
    return !fileKnown;
}

void EditLocallyJob::startSyncBeforeOpening()
{
    if (!eraseBlacklistRecordForItem()) {
        showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (!parentNeedsSync()) {
        processLocalItem();
        return;
    }
    auto &engine = _folderForFile->syncEngine();
    // Connected before the sync is forced, so the file's discovery cannot be missed. The timer set
    // below is stopped once the item completes.
    connect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    engine.setSingleItemDiscoveryOptions({ _parentPath, _relativePathToRemoteRoot, _fileParentItem });
    startTimeout(QStringLiteral("syncing the file"));
    FolderMan::instance()->forceSyncForFolder(_folderForFile);
}

void EditLocallyJob::slotItemDiscovered(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        disconnectFolderSignals();
        showError(tr("Could not start editing locally."), tr("An error occurred trying to synchronise the file to edit locally."));
        return;
    }
    if (item->_file != _relativePathToRemoteRoot || !_folderForFile) {
        return;
    }
    auto &engine = _folderForFile->syncEngine();
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    // No change means no completion to wait for, so the completion step is called directly.
    if (item->_instruction == DorvEnums::DORV_INSTRUCTION_NONE) {
        slotItemCompleted(item);
        return;
    }
    connect(&engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
}

void EditLocallyJob::slotItemCompleted(const SyncFileItemPtr &item)
{
    if (!item || item->isEmpty()) {
        qCWarning(lcEditLocallyJob) << "invalid item";
        return;
    }
    if (item->_file != _relativePathToRemoteRoot || !_folderForFile) {
        return;
    }
    // The timer stops first, because lockFile may start it again. Both connections go, so that
    // later runs of the same folder do not lead here a second time.
    _timeout.stop();
    auto &engine = _folderForFile->syncEngine();
    disconnect(&engine, &SyncEngine::itemCompleted, this, &EditLocallyJob::slotItemCompleted);
    disconnect(&engine, &SyncEngine::itemDiscovered, this, &EditLocallyJob::slotItemDiscovered);
    processLocalItem();
}

void EditLocallyJob::processLocalItem()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    if (record._type == DorvEnums::ItemTypeDirectory || record._type == DorvEnums::ItemTypeVirtualDirectory) {
        openFile();
        return;
    }
    if (!_accountState->account()->capabilities().filesLockAvailable()) {
        openFile();
        return;
    }
    lockFile(QString::fromUtf8(record._etag));
}

void EditLocallyJob::lockFile(const QString &etag)
{
    const auto account = _accountState->account();
    const auto journal = _folderForFile->journalDb();
    if (account->fileLockStatus(journal, _relativePathToRemoteRoot) == SyncFileItemEnums::LockStatus::LockedItem) {
        fileAlreadyLocked();
        return;
    }
    // The lock counts as gained once a sync reports this file as locked. Both engine signals are
    // watched, since the state can show up on discovery or on completion;
    // fileLockProcedureComplete drops all of these connections, so a second report does nothing.
    const auto checkItem = [this](const SyncFileItemPtr &item) {
        if (item && item->_file == _relativePathToRemoteRoot && item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
            fileLockSuccess(item);
        }
    };
    auto &engine = _folderForFile->syncEngine();
    const auto serverPath = _folderForFile->remotePathTrailingSlash() + _relativePathToRemoteRoot;
    _lockConnections.append(connect(&engine, &SyncEngine::itemCompleted, this, checkItem));
    _lockConnections.append(connect(&engine, &SyncEngine::itemDiscovered, this, checkItem));
    // Only the outcome of this file's own lock request counts.
    _lockConnections.append(connect(account.data(), &Account::lockFileRequestFinished, this,
        [this, serverPath](const QString &path, SyncFileItemEnums::LockStatus status, bool success, const QString &message) {
            if (path != serverPath || status != SyncFileItemEnums::LockStatus::LockedItem) {
                return;
            }
            if (!_folderForFile) {
                return;
            }
            if (!success) {
                fileLockError(message);
                return;
            }
            // A granted request does not open the file yet. It starts another sync of the single
            // item, and checkItem picks the new lock state up from there. The timer is not
            // restarted, so one timeout covers the request and this sync.
            _folderForFile->syncEngine().setSingleItemDiscoveryOptions({ _parentPath, _relativePathToRemoteRoot, _fileParentItem });
            FolderMan::instance()->forceSyncForFolder(_folderForFile);
        }));
    startTimeout(QStringLiteral("locking the file"));
    account->setLockFileState(serverPath, _folderForFile->remotePathTrailingSlash(), _folderForFile->path(), etag, journal,
        SyncFileItemEnums::LockStatus::LockedItem, SyncFileItemEnums::LockOwnerType::TokenLock);
}

// Both values are in seconds. With a lock taken at 1000 for 1800, a clock at 1300 leaves 1500
// seconds, or 25 minutes; 59 seconds round down to 0. A result of -1 stands for a lock that does
// not expire, and one that has run out gives 0.
int EditLocallyJob::lockMinutesRemaining(qint64 lockTime, qint64 lockTimeout)
{
    if (lockTimeout <= 0) {
        return -1;
    }
    const auto seconds = lockTime + lockTimeout - QDateTime::currentSecsSinceEpoch();
    return seconds <= 0 ? 0 : int(seconds / 60);
}

namespace {
    QString lockText(int minutes)
    {
        return minutes < 0
            ? EditLocallyJob::tr("Lock has no expiry. You can unlock this file manually once you are finished editing.")
            : EditLocallyJob::tr("Lock will last for %1 minutes. You can also unlock this file manually once you are finished editing.").arg(minutes);
    }
}

void EditLocallyJob::fileAlreadyLocked()
{
    SyncJournalFileRecord record;
    _folderForFile->journalDb()->getFileRecord(_relativePathToRemoteRoot, &record);
    fileLockProcedureComplete(tr("File %1 already locked.").arg(_fileName),
        lockText(lockMinutesRemaining(record._lockstate._lockTime, record._lockstate._lockTimeout)), true);
}

void EditLocallyJob::fileLockSuccess(const SyncFileItemPtr &item)
{
    qCDebug(lcEditLocallyJob) << "File lock succeeded, showing notification" << _relPath;
    fileLockProcedureComplete(tr("File %1 now locked.").arg(_fileName), lockText(lockMinutesRemaining(item->_lockTime, item->_lockTimeout)), true);
}

// A failed lock does not stop the job: the user gets a warning and the file is opened all the
// same.
void EditLocallyJob::fileLockError(const QString &errorMessage)
{
    qCWarning(lcEditLocallyJob) << "File lock failed, showing notification" << _relPath << errorMessage;
    fileLockProcedureComplete(tr("File %1 could not be locked.").arg(_fileName), errorMessage, false);
}

void EditLocallyJob::fileLockProcedureComplete(const QString &notificationTitle, const QString &notificationMessage, bool success)
{
    _timeout.stop();
    Systray::instance()->showMessage(notificationTitle, notificationMessage, success ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning);
    // Connections are cut before the file is opened, as a later sync report would otherwise open
    // it again.
    disconnectFolderSignals();
    openFile();
}

void EditLocallyJob::disconnectFolderSignals()
{
    for (const auto &connection : std::as_const(_lockConnections)) {
        disconnect(connection);
    }
    _lockConnections.clear();
    if (_folderForFile) {
        disconnect(&_folderForFile->syncEngine(), nullptr, this, nullptr);
    }
}

void EditLocallyJob::openFile()
{
    if (_localFilePath.isEmpty()) {
        qCWarning(lcEditLocallyJob) << "Could not edit locally. Invalid local file path.";
        showError(tr("Could not start editing locally."), tr("Invalid local file path."));
        return;
    }
    if (!RunnableFile::confirmOpen(_localFilePath)) {
        showError(tr("Could not open %1").arg(_fileName), tr("Opening was cancelled."));
        return;
    }
    _handedOver = true;
    const auto url = QUrl::fromLocalFile(_localFilePath);
    const auto localPath = _localFilePath;
    // The job may be destroyed while the system opens the file, so the completion handler holds a
    // guarded pointer and does nothing once the job is gone.
    QPointer<EditLocallyJob> self(this);
    const auto done = [self](bool opened) {
        if (!self) {
            return;
        }
        Systray::instance()->destroyEditFileLocallyLoadingDialog();
        if (self->_restartSyncAfterOpening && self->_folderForFile) {
            self->_folderForFile->startSync();
        }
        if (!opened) {
            emit self->callShowError(tr("Could not open %1").arg(self->_fileName), tr("Please try again."));
            return;
        }
        emit self->finished();
    };
    if (openerForTest) {
        // The test opener runs right here, but its result is queued, so the outcome arrives only
        // after openFile has returned, as on the real route.
        const bool opened = openerForTest(localPath);
        QMetaObject::invokeMethod(this, [done, opened] { done(opened); }, Qt::QueuedConnection);
        return;
    }
    // The task touches the URL only; the job is checked back on its thread.
    QThreadPool::globalInstance()->start([url, done] {
        const bool opened = QDesktopServices::openUrl(url);
        // Posted to the application object, which does not depend on the job's lifetime, so the
        // handler runs on the main thread, where the guarded pointer can be checked.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [done, opened] { done(opened); }, Qt::QueuedConnection);
    });
}

void EditLocallyJob::watchFolder()
{
    // proceedWithSetup calls this a second time. The unique flag avoids a double connection, and
    // it works with member functions only, so a lambda would not do here.
    connect(_folderForFile.data(), &QObject::destroyed, this, &EditLocallyJob::slotFolderRemoved, Qt::UniqueConnection);
}

void EditLocallyJob::slotFolderRemoved()
{
    if (_handedOver) {
        return;
    }
    qCWarning(lcEditLocallyJob) << "The sync folder went away while opening" << _relPath;
    // The folder is already being destroyed, so its engine is not touched; only the stored
    // connections are dropped, which include the account's lock signal.
    for (const auto &connection : std::as_const(_lockConnections)) {
        disconnect(connection);
    }
    _lockConnections.clear();
    showError(tr("Could not start editing locally."), tr("The sync folder of the file was removed."));
}

void EditLocallyJob::showError(const QString &message, const QString &informativeText)
{
    // Only the first error is reported. The flag is set before error() is emitted, so a call made
    // in reaction to it returns at once.
    if (_ended) {
        return;
    }
    _ended = true;
    _timeout.stop();
    Systray::instance()->destroyEditFileLocallyLoadingDialog();
    EditLocallyManager::showError(message, informativeText);
    emit error(message, informativeText);
}

}
