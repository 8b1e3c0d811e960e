// The wizard's sync options and the end of the wizard: the local folder,
// what to sync, the remote folder, and handing account and first folder
// over.

#include "accountwizardcontroller.h"

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "accountwizardlogging.h"
#include "configfile.h"
#include "entityexistsjob.h"
#include "filesystembase.h"
#include "folders/folder.h"
#include "folders/folderdefinition.h"
#include "folders/folderman.h"
#include "mkcoljob.h"
#include "propfindjob.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "syncjournaldb.h"
#include "theme.h"
#include "utility.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QNetworkReply>
#include <QStorageInfo>
#include <QUuid>

namespace VRN {

namespace {
    constexpr QChar setupEllipsis(0x2026);

    // Strips slashes at both ends and keeps inner ones: "//a/b/" becomes "a/b", and "/" becomes
    // empty.
    QString wizardTrimSlashes(QString path)
    {
        while (path.startsWith(QLatin1Char('/'))) {
            path.remove(0, 1);
        }
        while (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }
}

// Offered only where the best available mode is the Windows Cloud Files API; a different mode does
// not count. The theme can still switch it off or hide it.
bool AccountWizardController::canUseVirtualFiles() const
{
    const auto theme = Theme::instance();
    return !theme->disableVirtualFilesSyncFolder() && bestAvailableVfsMode() == Vfs::WindowsCfApi && theme->showVirtualFilesOption();
}

// Enforced virtual files rule out the classic modes only where virtual files can be used.
// Elsewhere the user would otherwise be left with no mode at all.
bool AccountWizardController::canUseClassicMode() const
{
    return !(Theme::instance()->enforceVirtualFilesSyncFolder() && canUseVirtualFiles());
}

// Ignores values outside the enum, the current mode, and modes that theme or platform rule out.
// The range test relies on SyncEverything being the lowest enum value and VirtualFiles the
// highest.
void AccountWizardController::setSyncMode(int syncMode)
{
    if (syncMode < SyncEverything || syncMode > VirtualFiles || syncMode == _syncMode) {
        return;
    }
    const auto mode = static_cast<SyncMode>(syncMode);
    if ((mode == VirtualFiles && !canUseVirtualFiles()) || (mode != VirtualFiles && !canUseClassicMode())) {
        return;
    }
    // Taken before the mode changes. validateLocalSyncFolder compares only from its own start, so
    // it would miss a change caused by the mode itself.
    const bool couldFinish = canFinish();
    _syncMode = mode;
    emit syncModeChanged();
    validateLocalSyncFolder();
    if (canFinish() != couldFinish) {
        emit canFinishChanged();
    }
}

// Proposes a starting folder: the configured override if there is one, otherwise the theme's
// default, with a relative default placed under the home directory. With neither, the path stays
// empty and is validated like that.
void AccountWizardController::initializeLocalSyncFolder()
{
    const auto overrideDir = ConfigFile().overrideLocalDir();
    _localSyncFolderFromOverride = !overrideDir.isEmpty();
    auto base = overrideDir;
    if (base.isEmpty()) {
        base = Theme::instance()->defaultClientFolder();
        if (!base.isEmpty() && QDir::isRelativePath(base)) {
            base = QDir::homePath() + QLatin1Char('/') + base;
        }
    }
    QString proposed;
    if (!base.isEmpty()) {
        proposed = FolderMan::instance()->findGoodPathForNewSyncFolder(base, serverUrlWithUser(), _localSyncFolderFromOverride ? 1 : 0);
    }
    // An override counts as an explicit choice, yet validation exempts it from the rule that the
    // folder must be empty.
    setLocalSyncFolder(proposed, _localSyncFolderFromOverride);
}

// The explicit flag is sticky: once set, a later call with false does not reset it. Validation
// runs even when nothing changed, since the state of the disk may have.
void AccountWizardController::setLocalSyncFolder(const QString &path, bool explicitChoice)
{
    const auto stored = QDir::fromNativeSeparators(path);
    const bool isExplicit = _localSyncFolderExplicit || explicitChoice;
    if (stored != _localSyncFolder || isExplicit != _localSyncFolderExplicit) {
        _localSyncFolder = stored;
        _localSyncFolderExplicit = isExplicit;
        emit localSyncFolderChanged();
    }
    validateLocalSyncFolder();
}

QString AccountWizardController::chooseFolder() const
{
    if (_folderChooser) {
        return _folderChooser();
    }
    const auto start = _localSyncFolder.isEmpty() ? QDir::homePath() : _localSyncFolder;
    return QFileDialog::getExistingDirectory(nullptr, tr("Local Sync Folder"), start, QFileDialog::ShowDirsOnly);
}

void AccountWizardController::chooseLocalSyncFolder()
{
    const auto directory = chooseFolder();
    if (directory.isEmpty()) {
        return;
    }
    // Must be cleared before setLocalSyncFolder, whose validation reads it. From here on the
    // user's own choice has to be an empty folder.
    _localSyncFolderFromOverride = false;
    setLocalSyncFolder(directory, true);
}

QUrl AccountWizardController::serverUrlWithUser() const
{
    if (!_account) {
        return {};
    }
    auto url = _account->url();
    // Decoded mode takes the name literally, so a "%" or "@" in it is not read as URL syntax.
    // Without credentials the user part is empty.
    url.setUserName(_account->credentials() ? _account->credentials()->user() : QString(), QUrl::DecodedMode);
    return url;
}

// Free bytes on the volume of the local folder, or -1 when unknown. validateLocalSyncFolder skips
// the space check for -1.
qint64 AccountWizardController::availableLocalSpace() const
{
    if (_localSyncFolder.isEmpty()) {
        return -1;
    }
    auto path = FolderDefinition::prepareLocalPath(_localSyncFolder);
    // Storage information needs an existing path. For a folder still to be created, the home
    // directory stands in if the path contains it.
    if (!QDir(path).exists() && path.contains(QDir::homePath())) {
        path = QDir::homePath();
    }
    const QStorageInfo storage(QDir::toNativeSeparators(path));
    return storage.isValid() ? storage.bytesAvailable() : -1;
}

// Bytes the chosen mode will need, or -1 when there is no figure to check. Virtual files give -1,
// as their content is not downloaded up front.
qint64 AccountWizardController::requiredLocalSpace() const
{
    switch (_syncMode) {
    case SyncEverything:
        return _remoteFolderSize;
    case SelectiveSync:
        return _selectiveSyncSize;
    case VirtualFiles:
        break;
    }
    return -1;
}

// A missing folder counts as empty. Hidden entries are not in the filter, so a folder holding
// nothing else also passes as empty.
bool AccountWizardController::isNonEmptyFolder(const QString &path)
{
    const QDir dir(path);
    return dir.exists() && !dir.entryList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot).isEmpty();
}

// Recomputes free space, error and validity of the local folder. The checks run from general to
// specific and the first error wins. Call it after changing the path, the mode or a size, since
// the result depends on all three.
void AccountWizardController::validateLocalSyncFolder()
{
    const bool couldFinish = canFinish();
    const auto available = availableLocalSpace();
    QString freeSpace;
    if (available >= 0) {
        freeSpace = tr("%1 free space", "%1 gets replaced with the size and a matching unit. Example: 3 MB or 5 GB")
                        .arg(Utility::octetsToString(available));
    }
    auto error = FolderMan::instance()->checkPathValidityForNewFolder(_localSyncFolder, serverUrlWithUser()).second;
    const auto required = requiredLocalSpace();
    // Needs both figures to be known. An exact fit is refused too: 5 GB required with 5 GB free
    // gives the error.
    if (error.isEmpty() && required >= 0 && available >= 0 && required >= available) {
        error = tr("There isn't enough free space in the local folder!");
    }
    if (error.isEmpty() && _syncMode == VirtualFiles) {
        const auto availability = Vfs::checkAvailability(FolderDefinition::prepareLocalPath(_localSyncFolder), bestAvailableVfsMode());
        if (!availability) {
            error = availability.error();
        }
    }
    // Applies to a folder the user picked. A proposed path or the configured override may already
    // hold files.
    if (error.isEmpty() && _localSyncFolderExplicit && !_localSyncFolderFromOverride && isNonEmptyFolder(_localSyncFolder)) {
        error = tr("Please choose an empty local sync folder.");
    }
    const bool valid = error.isEmpty();

    assignAndNotifyValue(_localSyncFolderFreeSpace, freeSpace, &AccountWizardController::localSyncFolderFreeSpaceChanged);
    assignAndNotifyValue(_localSyncFolderError, error, &AccountWizardController::localSyncFolderErrorChanged);
    if (valid != _localSyncFolderValid) {
        _localSyncFolderValid = valid;
        // couldFinish was read before the validity flag changed, so the signal is sent only when
        // the outcome really differs.
        if (canFinish() != couldFinish) {
            emit canFinishChanged();
        }
    }
}

// Asks the server for the remote folder's size, which feeds the description of "sync everything"
// and the space check. The reply comes later, so both callbacks drop it if the wizard has moved to
// another account.
void AccountWizardController::fetchRemoteFolderSize()
{
    if (!_account) {
        return;
    }
    auto job = new PropfindJob(_account, _remoteFolder, this);
    job->setProperties({ QByteArrayLiteral("http://harrowfield.org/ns:size") });
    const auto account = _account;
    connect(job, &PropfindJob::result, this, [this, account](const QVariantMap &values) {
        if (_account != account) {
            return;
        }
        const auto text = values.value(QStringLiteral("size")).toString();
        bool ok = false;
        // Some sizes may arrive in floating-point form: "1.5e9" fails as an integer and is then
        // read as 1500000000. Unreadable or negative values leave the previous size as it was.
        auto size = text.toLongLong(&ok);
        if (!ok) {
            const auto floating = text.toDouble(&ok);
            if (!ok) {
                return;
            }
            size = static_cast<qint64>(floating);
        }
        if (size < 0) {
            return;
        }
        _remoteFolderSize = size;
        setSyncEverythingDescription(tr("Will require %1 of storage").arg(Utility::octetsToString(size)));
        validateLocalSyncFolder();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this, account] {
        if (_account != account) {
            return;
        }
        // Back to unknown, which turns off the space check instead of testing against an outdated
        // size.
        _remoteFolderSize = -1;
        setSyncEverythingDescription(QString());
        validateLocalSyncFolder();
    });
    job->start();
}

SelectiveSyncDialog *AccountWizardController::selectiveSyncDialog() const
{
    return _selectiveSyncDialog.data();
}

// Switches to selective sync while the dialog is open and remembers the previous mode, list and
// size for a cancel. If a dialog is already open, it is shown again and keeps the values
// remembered when it was created.
void AccountWizardController::openSelectiveSync()
{
    if (!_account || !canUseClassicMode()) {
        return;
    }
    const auto previousMode = _syncMode;
    const auto previousBlackList = _selectiveSyncBlackList;
    const auto previousSize = _selectiveSyncSize;
    setSyncMode(SelectiveSync);
    if (!_selectiveSyncDialog) {
        // A window of its own that the user can move and resize: the folder
        // tree needs room.
        auto dialog = new SelectiveSyncDialog(_account, _remoteFolder, _selectiveSyncBlackList, nullptr, Qt::Dialog);
        const QFontMetrics metrics(dialog->font());
        // At least 80 average characters wide and 28 text lines high, more if the dialog's own
        // size hint asks for it.
        dialog->resize(dialog->sizeHint().expandedTo(QSize(metrics.averageCharWidth() * 80, metrics.lineSpacing() * 28)));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::ApplicationModal);
        _selectiveSyncDialog = dialog;
        connect(dialog, &QDialog::finished, this, [this, dialog, previousMode, previousBlackList, previousSize](int result) {
            if (!_selectiveSyncDialog || _selectiveSyncDialog != dialog) {
                return;
            }
            auto mode = previousMode;
            if (result == QDialog::Accepted) {
                _selectiveSyncBlackList = dialog->createBlackList();
                _selectiveSyncSize = dialog->estimatedSize();
                // Accepting with nothing excluded is the same as syncing everything, so the mode
                // follows.
                mode = _selectiveSyncBlackList.isEmpty() ? SyncEverything : SelectiveSync;
            } else {
                _selectiveSyncBlackList = previousBlackList;
                _selectiveSyncSize = previousSize;
            }
            setSyncMode(mode);
            // Needed besides setSyncMode, which returns early when the mode is unchanged. Without
            // it, a new size within selective sync would not be checked against the free space.
            validateLocalSyncFolder();
        });
    }
    _selectiveSyncDialog->open();
}

// Starts the final sequence: store credentials, check the folder again, create it, save options,
// then check the remote folder. The rest runs through replies: slotRemoteFolderExists leads to
// completeSetup, directly or after creating the folder. Without an account the wizard ends with
// result 0.
void AccountWizardController::finish()
{
    if (_busy) {
        return;
    }
    if (!_account) {
        emit finished(0);
        return;
    }
    // The pointer names the step to continue with. A false answer ends this pass, so the code
    // above must tolerate running again.
    if (!credentialsStored(&AccountWizardController::finish)) {
        return;
    }
    // The disk may have changed since the last validation, so the stored result is not relied on.
    validateLocalSyncFolder();
    if (!_localSyncFolderValid || !ensureLocalSyncFolder()) {
        return;
    }
    // These limits concern only the mode that syncs everything. They are saved before the remote
    // check and stay saved if it fails.
    if (_syncMode == SyncEverything) {
        ConfigFile cfg;
        cfg.setNewBigFolderSizeLimit(_askBeforeLargeFolders, _largeFolderThresholdMb);
        cfg.setConfirmExternalStorage(_askBeforeExternalStorage);
    }
    startRemoteFolderCheck();
}

// Creates the folder with missing parents if needed. Permissions and the favourites link are set
// for an existing folder too. On failure the error text is set here, so the caller can just
// return.
bool AccountWizardController::ensureLocalSyncFolder()
{
    const auto path = FolderDefinition::prepareLocalPath(_localSyncFolder);
    QDir dir(path);
    if (!dir.exists()) {
        qCInfo(lcAccountWizardController) << "Creating local sync folder" << path;
        if (!QDir().mkpath(path)) {
            setErrorText(tr("Could not create local folder %1").arg(Utility::escape(QDir::toNativeSeparators(path))));
            return false;
        }
    }
    FileSystem::setFolderMinimumPermissions(path);
    Utility::setupFavLink(path);
    return true;
}

// Joins both parts with exactly one slash and no leading one: "/dav/u/" and "/Photos/" give
// "dav/u/Photos". An empty remote folder leaves "dav/u/".
QString AccountWizardController::remoteFolderDavPath() const
{
    if (!_account) {
        return {};
    }
    return wizardTrimSlashes(_account->davPath()) + QLatin1Char('/') + wizardTrimSlashes(_remoteFolder);
}

// Sets the busy state for the whole remote phase. Each end of that phase, success or error, has to
// clear it again.
void AccountWizardController::startRemoteFolderCheck()
{
    setBusy(true);
    setErrorText(QString());
    setAuthStatusText(tr("Checking remote folder") + setupEllipsis);
    auto job = new EntityExistsJob(_account, remoteFolderDavPath(), this);
    connect(job, &EntityExistsJob::exists, this, &AccountWizardController::slotRemoteFolderExists);
    job->start();
}

// Sorts the reply three ways: the folder exists and setup completes, it is missing and gets
// created, or an error is shown. With an empty remote folder name there is nothing to create, so a
// 404 is an error then.
void AccountWizardController::slotRemoteFolderExists(QNetworkReply *reply)
{
    if (reply && reply->error() == QNetworkReply::NoError) {
        completeSetup();
        return;
    }
    if (reply && reply->error() == QNetworkReply::ContentNotFoundError) {
        if (!_remoteFolder.isEmpty()) {
            createRemoteFolder();
        } else {
            setBusy(false);
            setErrorText(tr("No remote folder specified!"));
        }
        return;
    }
    const auto job = qobject_cast<EntityExistsJob *>(sender());
    setBusy(false);
    setErrorText(tr("Error: %1").arg(job ? Utility::escape(job->errorString()) : QString()));
}

void AccountWizardController::createRemoteFolder()
{
    setAuthStatusText(tr("Creating remote folder") + setupEllipsis);
    auto job = new MkColJob(_account, _remoteFolder, this);
    connect(job, &MkColJob::finishedWithError, this, &AccountWizardController::slotCreateRemoteFolderFinished);
    connect(job, &MkColJob::finishedWithoutError, this, &AccountWizardController::completeSetup);
    job->start();
}

// Reached through the job's error signal, yet a status from 200 to 299 still counts as created. A
// status of 0 means there was no HTTP answer, and then the network error decides the message.
void AccountWizardController::slotCreateRemoteFolderFinished(QNetworkReply *reply)
{
    const auto error = reply ? reply->error() : QNetworkReply::UnknownNetworkError;
    const auto status = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    if (status >= 200 && status <= 299) {
        completeSetup();
        return;
    }
    setBusy(false);
    if (status > 0) {
        setErrorText(tr("The folder creation resulted in HTTP error code %1").arg(status));
    } else if (error == QNetworkReply::OperationCanceledError) {
        setErrorText(tr("The remote folder creation failed because the provided credentials are wrong. Please go back and check your credentials."));
    } else {
        setErrorText(tr("Remote folder %1 creation failed with error <tt>%2</tt>.").arg(Utility::escape(_remoteFolder)).arg(error));
    }
}

// Hands the account to the manager and saves it. The returned state is what the sync folder gets
// attached to; callers allow for it being null.
AccountState *AccountWizardController::registerAccount()
{
    auto manager = AccountManager::instance();
    auto state = manager->addAccount(_account);
    manager->saveAccount(_account);
    return state;
}

// Adds the first sync folder for a registered account and stores its selection lists. It returns
// false with an error text if there is no account state or the folder is refused; completeSetup
// then undoes the registration.
bool AccountWizardController::createSyncFolder(AccountState *accountState)
{
    if (!accountState) {
        setErrorText(tr("Account setup failed while creating the sync folder."));
        return false;
    }
    auto folderMan = FolderMan::instance();
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(_localSyncFolder);
    definition.targetPath = FolderDefinition::prepareTargetPath(_remoteFolder);
    definition.ignoreHiddenFiles = folderMan->ignoreHiddenFiles();
    if (_syncMode == VirtualFiles) {
        definition.virtualFilesMode = bestAvailableVfsMode();
    }
    if (folderMan->navigationPaneHelper().showInExplorerNavigationPane()) {
        definition.navigationPaneClsid = QUuid::createUuid();
    }
    folderMan->setSyncEnabled(false);
    auto folder = folderMan->addFolder(accountState, definition);
    // Comes before the null check, so that a failed add does not leave syncing switched off for
    // the other folders.
    folderMan->setSyncEnabled(true);
    if (!folder) {
        setErrorText(tr("Could not create the sync folder."));
        return false;
    }
    if (definition.virtualFilesMode != Vfs::Off && _syncMode == VirtualFiles) {
        // New virtual folders start as online only, so files are not downloaded until needed.
        folder->setRootPinState(PinState::OnlineOnly);
    }
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, _selectiveSyncBlackList);
    // Confirms the whole tree when there is nothing to ask about: another mode, or both questions
    // switched off. Syncing everything with the large folder question on gives an empty list
    // instead.
    const bool confirmAll = _syncMode != SyncEverything || (!_askBeforeLargeFolders && !_askBeforeExternalStorage);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList,
        confirmAll ? QStringList { QStringLiteral("/") } : QStringList());
    // Comes after both lists are written, so the runs scheduled here find the user's selection in
    // the journal.
    folderMan->scheduleAllFolders();
    return true;
}

// Registers the account first, because the folder needs its state. If the folder fails, the
// registration is removed again while _account is kept, so the user can correct the problem and
// finish once more.
void AccountWizardController::completeSetup()
{
    auto state = registerAccount();
    if (!createSyncFolder(state)) {
        if (state) {
            AccountManager::instance()->removeAccountState(state);
        }
        setBusy(false);
        return;
    }
    // The registered account now belongs to the application. A fresh one takes its place, so
    // further use of the wizard does not change it.
    _account = AccountManager::createAccount();
    setBusy(false);
    clearOverrides();
    setCurrentStep(CompletedStep);
    // Emitted last, when busy state, overrides and step are already settled for the receivers. 1
    // reports success, 0 an end without an account.
    emit finished(1);
}

// Ends the wizard with the account registered but no sync folder. As in finish, credentials must
// be stored first, and the pointer passed there names this method as the step to continue with.
void AccountWizardController::skipFolderConfiguration()
{
    if (!_account) {
        emit finished(0);
        return;
    }
    if (!credentialsStored(&AccountWizardController::skipFolderConfiguration)) {
        return;
    }
    registerAccount();
    _account = AccountManager::createAccount();
    clearOverrides();
    setCurrentStep(CompletedStep);
    emit finished(1);
}

// Clears the preset server address and local folder once setup has succeeded. Otherwise
// initializeLocalSyncFolder would propose the same folder for the next account.
void AccountWizardController::clearOverrides()
{
    ConfigFile cfg;
    cfg.setOverrideServerUrl(QString());
    cfg.setOverrideLocalDir(QString());
}

}
