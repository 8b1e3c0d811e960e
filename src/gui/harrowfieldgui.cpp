/*
 * Ties the tray to the rest of the program: the constructor connects signals of the tray, the
 * folder manager, the progress dispatcher and the logger to slots that refresh the icon or open a
 * window, and connectFileManager adds the requests that come over the socket. Folder state changes
 * and progress reports both lead to slotComputeOverallSyncStatus, which works the icon and tool
 * tip out from the current account and folder lists and keeps no state between calls. The settings
 * window and the log browser are held in guarded pointers, so a deleted one reads as null and is
 * built again on demand.
 */
#include "harrowfieldgui.h"

#include "account.h"
#include "app/accountmanager.h"
#include "folderdialogs/conflictdialog.h"
#include "folders/effectivesyncstatus.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "guiutility.h"
#include "integration/fileactionsmodel.h"
#include "integration/showinfilemanager.h"
#include "logger.h"
#include "platform/filemove.h"
#include "platform/systemerror.h"
#include "progressdispatcher.h"
#include "settings/logbrowser.h"
#include "settings/settingsdialog.h"
#include "socketapi/socketapi.h"
#include "tray/systray.h"
#include "theme.h"
#include "tray/qmltypes.h"
#include "tray/usermodel.h"
#include "wizard/harrowfieldsetupwizard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QQmlApplicationEngine>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcGuiApplication, "brightmere.gui.application", QtInfoMsg)
Q_LOGGING_CATEGORY(lcHarrowfieldGui, "com.brightmere.harrowfieldgui", QtDebugMsg)

namespace {
    int finishedRunDelayMs = 2000;
    // Propagation and done, as the progress reports number them.
    constexpr int progressPropagation = 3;
    constexpr int progressDone = 4;
}

void harrowfieldGui::setFinishedRunDelayForTest(int msec)
{
    finishedRunDelayMs = msec;
}

harrowfieldGui::harrowfieldGui(QObject *parent)
    : QObject(parent)
    , _tray(Systray::instance())
{
    _tray->setTrayEngine(new QQmlApplicationEngine(this));
    _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
    _tray->setToolTip(Theme::instance()->appNameGUI());
    _tray->show();

    connect(_tray.data(), &QSystemTrayIcon::activated, this, &harrowfieldGui::slotTrayClicked);
    connect(_tray.data(), &Systray::openHelp, this, &harrowfieldGui::slotHelp);
    connect(_tray.data(), &Systray::openAccountWizard, this, &harrowfieldGui::slotNewAccountWizard);
    connect(_tray.data(), &Systray::openSettings, this, &harrowfieldGui::slotShowSettings);
    connect(_tray.data(), &Systray::shutdown, this, &QCoreApplication::quit);
    connect(_tray.data(), &Systray::openPath, this, &harrowfieldGui::slotOpenPath);
    connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this, &harrowfieldGui::slotUpdateProgress);
    // Both slots hang on the same signal and run in the order they are connected: the result is
    // logged first, then the tray is worked out again.
    connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, this, &harrowfieldGui::slotSyncStateChange);
    connect(FolderMan::instance(), &FolderMan::folderSyncStateChange, this, &harrowfieldGui::slotComputeOverallSyncStatus);
    connect(Logger::instance(), &Logger::guiLog, this, &harrowfieldGui::slotShowTrayMessage);
    connect(Logger::instance(), &Logger::guiMessage, this, &harrowfieldGui::slotShowGuiMessage);

    registerQmlTypes();
    FileActionsModel::registerQmlType();
}

void harrowfieldGui::requestWindow(const QString &name, const QString &detail)
{
    qCInfo(lcGuiApplication) << "Window requested:" << name << detail;
    _requestedWindows.append(name);
}

void harrowfieldGui::createTray()
{
    _tray->create();
}

void harrowfieldGui::hideAndShowTray()
{
    _tray->hide();
    _tray->show();
}

// Call this once for each SocketApi: the connections are not unique, so a second call with the
// same object would run every slot twice per request.
void harrowfieldGui::connectFileManager(SocketApi *socketApi)
{
    connect(socketApi, &SocketApi::shareCommandReceived, this, &harrowfieldGui::slotShowShareDialog);
    connect(socketApi, &SocketApi::governanceLabelsCommandReceived, this, &harrowfieldGui::slotShowGovernanceLabelsDialog);
    connect(socketApi, &SocketApi::fileActivityCommandReceived, this, &harrowfieldGui::slotShowFileActivityDialog);
    connect(socketApi, &SocketApi::fileActionsCommandReceived, this, &harrowfieldGui::slotShowFileActionsDialog);
    connect(socketApi, &SocketApi::resolveConflictCommandReceived, this, &harrowfieldGui::slotResolveConflict);
    connect(socketApi, &SocketApi::moveItemCommandReceived, this, &harrowfieldGui::slotMoveItem);
}

// The checks run in order of weight and the first that applies wins: a disconnected account, then
// nobody signed in, then everything paused, then the merged state of the folders. One disconnected
// account out of three therefore hides the sync state of the other two.
void harrowfieldGui::slotComputeOverallSyncStatus()
{
    QStringList problemAccounts;
    // Starts true and falls with the first signed-in account, so an empty account list leads to
    // the request to sign in. allPaused works the same way: signed-in, connected accounts without
    // any folder count as paused.
    bool allSignedOut = true;
    for (const auto &state : AccountManager::instance()->accounts()) {
        if (!state->isSignedOut()) {
            allSignedOut = false;
        }
        if (!state->isConnected()) {
            problemAccounts.append(state->account()->displayName());
        }
    }
    QList<Folder *> folders;
    bool allPaused = true;
    for (auto folder : FolderMan::instance()->map()) {
        folders.append(folder);
        if (!folder->syncPaused()) {
            allPaused = false;
        }
    }

    // Names are joined for the text, so accounts A and B give "Disconnected from A, B". They pass
    // through plainTextToolTip because a display name may hold characters that read as markup; the
    // fixed texts below need no such step.
    if (!problemAccounts.isEmpty()) {
        _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
        _tray->setToolTip(Utility::plainTextToolTip(tr("Disconnected from %1").arg(problemAccounts.join(QStringLiteral(", ")))));
        return;
    }
    if (allSignedOut) {
        _tray->setIcon(Theme::instance()->folderOfflineIcon(true));
        _tray->setToolTip(tr("Please sign in"));
        return;
    }
    if (allPaused) {
        _tray->setIcon(Theme::instance()->syncStateIcon(SyncResult::Paused, true));
        _tray->setToolTip(tr("Account synchronization is disabled"));
        return;
    }
    auto status = SyncResult::Undefined;
    bool conflicts = false;
    ProgressInfo *progress = nullptr;
    FolderMan::trayOverallStatus(folders, &status, &conflicts, &progress);
    // The icon and the tool tip part here. Success with conflicts gets the problem icon, while the
    // tool tip still receives Success and the conflict flag and can word both.
    auto iconStatus = status;
    if (status == SyncResult::Undefined || (status == SyncResult::Success && conflicts)) {
        iconStatus = SyncResult::Problem;
    }
    _tray->setIcon(Theme::instance()->syncStateIcon(iconStatus, true));
    _tray->setToolTip(Utility::plainTextToolTip(FolderMan::trayTooltipStatusString(status, conflicts, false, progress)));
}

void harrowfieldGui::slotSyncStateChange(Folder *folder)
{
    if (!folder) {
        return;
    }
    const auto result = folder->syncResult();
    // The run's own status says "some files were ignored" also for files
    // that failed or were refused: the log says how it is shown as well.
    qCInfo(lcGuiApplication) << "Sync state changed for folder " << folder->remoteUrl().toString() << ": " << result.statusString()
                             << "shown as" << effectiveSyncStatus(result);
    const auto status = result.status();
    // These four results move the logger on to its next file. The result line above is written
    // first and so belongs to the file before it; other states, such as Paused, keep the current
    // file.
    if (status == SyncResult::Success || status == SyncResult::Problem || status == SyncResult::SyncAbortRequested
        || status == SyncResult::Error) {
        Logger::instance()->enterNextLogFile(QStringLiteral("brightmere.log"), Logger::LogType::Log);
    }
}

void harrowfieldGui::slotUpdateProgress(const QString &, const ProgressInfo &progress)
{
    const int status = int(progress.status());
    if (status == progressDone) {
        // The refresh after a finished run waits, 2000 ms by default. Passing `this` drops the
        // pending call if this object is destroyed first.
        QTimer::singleShot(finishedRunDelayMs, this, &harrowfieldGui::slotComputeOverallSyncStatus);
    } else if (status == progressPropagation) {
        slotComputeOverallSyncStatus();
    }
}

void harrowfieldGui::slotTrayClicked(QSystemTrayIcon::ActivationReason reason)
{
    // A double click ends here even when the user has no local folder; it never falls through to
    // the popup.
    if (reason == QSystemTrayIcon::DoubleClick) {
        auto users = UserModel::instance();
        if (users->hasLocalFolder(users->currentUserId())) {
            users->openCurrentAccountLocalFolder();
        }
        return;
    }
    if (reason != QSystemTrayIcon::Trigger) {
        return;
    }
    if (AccountManager::instance()->accounts().isEmpty()) {
        if (!HarrowfieldSetupWizard::bringWizardToFrontIfVisible()) {
            slotNewAccountWizard();
        }
        return;
    }
    if (_tray->raiseOpenDialogs()) {
        return;
    }
    if (_tray->isOpen()) {
        _tray->hideWindow();
    } else {
        _tray->showTrayPopup();
    }
}

void harrowfieldGui::slotShowSettings()
{
    qCInfo(lcGuiApplication) << "Showing the settings window";
    // Closing the window deletes it and clears the guarded pointer, so the next call builds a new
    // one. The connection to hideSettingsDialog ends with the window and is made afresh each time.
    if (!_settingsDialog) {
        _settingsDialog = new SettingsDialog(this);
        _settingsDialog->setAttribute(Qt::WA_DeleteOnClose, true);
        connect(_tray.data(), &Systray::hideSettingsDialog, _settingsDialog.data(), &SettingsDialog::close);
        _settingsDialog->show();
    }
    raiseDialog(_settingsDialog);
}

void harrowfieldGui::slotOpenSettingsDialog()
{
    if (AccountManager::instance()->accounts().isEmpty()) {
        qCInfo(lcGuiApplication) << "No configured folders yet, starting setup wizard";
        slotNewAccountWizard();
        return;
    }
    // A toggle: the window the user is in closes.
    if (_settingsDialog && QApplication::activeWindow() == _settingsDialog) {
        _settingsDialog->close();
        return;
    }
    slotShowSettings();
}

void harrowfieldGui::slotOpenMainDialog()
{
    _tray->showWindow();
}

void harrowfieldGui::slotSettingsDialogActivated()
{
    emit isShowingSettingsDialog();
}

void harrowfieldGui::slotToggleLogBrowser()
{
    // The log browser has no parent and this slot hides it instead of closing it, so the same
    // object serves each toggle until slotShutdown deletes it.
    if (!_logBrowser) {
        _logBrowser = new LogBrowser;
    }
    if (_logBrowser->isVisible()) {
        _logBrowser->hide();
    } else {
        raiseDialog(_logBrowser);
    }
}

void harrowfieldGui::slotHelp()
{
    QDesktopServices::openUrl(QUrl(Theme::instance()->helpUrl(), QUrl::TolerantMode));
}

void harrowfieldGui::slotNewAccountWizard()
{
    // SLOT() names the slot as a string that is looked up at run time on qApp. Renaming
    // slotharrowfieldWizardDone there would still compile, but the wizard's result would no longer
    // arrive.
    HarrowfieldSetupWizard::runWizard(qApp, SLOT(slotharrowfieldWizardDone(int)), nullptr, true);
}

void harrowfieldGui::slotFolderOpenAction(const QString &alias)
{
    auto folder = FolderMan::instance()->folder(alias);
    if (!folder) {
        return;
    }
    qCInfo(lcGuiApplication) << "opening local url " << folder->path();
    auto path = folder->path();
    // Network paths are given the platform's own separators: on Windows "//server/share" becomes
    // "\\server\share", while elsewhere the call changes nothing.
    if (path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"))) {
        path = QDir::toNativeSeparators(path);
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void harrowfieldGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    qCDebug(lcHarrowfieldGui) << "Going to show notification with title: '" + title + "' and message: '" + msg + "'";
    if (_tray) {
        _tray->showMessage(title, msg, QSystemTrayIcon::Information);
    } else {
        qCWarning(lcGuiApplication) << "Tray not ready: " << msg;
    }
}

void harrowfieldGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl)
{
    if (_tray) {
        _tray->showUpdateMessage(title, msg, webUrl);
    } else {
        qCWarning(lcGuiApplication) << "Tray not ready: " << msg;
    }
}

void harrowfieldGui::slotTrayMessageIfServerUnsupported(Account *account)
{
    if (account && account->serverVersionUnsupported()) {
        // Both values are passed to one arg() call, which fills %1 and %2 in a single pass. With
        // two chained calls a display name that contains "%2" would be filled in itself.
        slotShowTrayMessage(tr("Unsupported Server Version"),
            tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server "
               "versions is untested and potentially dangerous. Proceed at your own risk.")
                .arg(account->displayName(), account->serverVersion()));
    }
}

void harrowfieldGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    if (state != AccountState::NeedToSignTermsOfService || !account) {
        return;
    }
    slotShowTrayMessage(tr("Terms of service"),
        tr("Your account %1 requires you to accept the terms of service of your server. You will be redirected to %2 to "
           "acknowledge that you have read it and agrees with it.")
            .arg(account->displayName(), account->url().toString()));
    QDesktopServices::openUrl(account->url());
}

void harrowfieldGui::slotShowGuiMessage(const QString &title, const QString &message)
{
    // The box has no parent and frees itself on closing. open() returns at once, so the slot does
    // not block its caller, and the plain text format keeps markup in the message from being
    // rendered.
    auto box = new QMessageBox;
    box->setWindowFlags(box->windowFlags() | Qt::WindowStaysOnTopHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::Information);
    box->open();
}

void harrowfieldGui::slotShowShareDialog(const QString &localPath) const
{
    _tray->createShareDialog(localPath);
}

void harrowfieldGui::slotShowFileActivityDialog(const QString &localPath) const
{
    _tray->createFileActivityDialog(localPath);
}

void harrowfieldGui::slotShowFileActionsDialog(const QString &localPath) const
{
    _tray->showFileActionsDialog(localPath);
}

void harrowfieldGui::slotShowGovernanceLabelsDialog(AccountPtr account, const QString &localPath, const QString &fileId) const
{
    _tray->createGovernanceLabelsDialog(account, QFileInfo(localPath).fileName(), fileId);
}

void harrowfieldGui::slotResolveConflict(const QString &conflictedPath, const QString &basePath, const QString &baseName,
    const QString &folderAlias) const
{
    auto dialog = new ConflictDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setBaseFilename(baseName);
    dialog->setLocalVersionFilename(conflictedPath);
    dialog->setRemoteVersionFilename(basePath);
    // The folder is looked up by alias only when the dialog is accepted. It may be removed while
    // the dialog is open, so a captured pointer could dangle.
    connect(dialog, &QDialog::accepted, dialog, [folderAlias] {
        if (auto folder = FolderMan::instance()->folder(folderAlias)) {
            folder->scheduleThisFolderSoon();
        }
    });
    dialog->open();
    raiseDialog(dialog);
}

// `error` must point to a string; it is written on failure only. The text quotes the system's last
// error, so a call added between the move and the message could replace the reason shown.
bool harrowfieldGui::moveItem(const QString &localPath, const QString &target, QString *error)
{
    if (localPath.isEmpty() || target.isEmpty()) {
        *error = tr("No location was chosen.");
        return false;
    }
    if (Platform::FileMove::moveNoReplace(localPath, target)) {
        return true;
    }
    *error = tr("Could not move \"%1\" to \"%2\": %3")
                 .arg(QDir::toNativeSeparators(localPath), QDir::toNativeSeparators(target),
                     Platform::SystemError::message(Platform::SystemError::lastError()));
    return false;
}

void harrowfieldGui::slotMoveItem(const QString &localPath, const QString &defaultTarget) const
{
    auto dialog = new QFileDialog(nullptr, tr("Select new location …"), QFileInfo(defaultTarget).absolutePath());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOptions(QFileDialog::HideNameFilterDetails);
    dialog->selectUrl(QUrl::fromLocalFile(defaultTarget));
    // The slot has returned long before a choice is made, so the path is captured by value. A
    // chosen URL that is not a local file turns into an empty path, which moveItem rejects with
    // "No location was chosen."
    connect(dialog, &QFileDialog::urlSelected, dialog, [localPath](const QUrl &url) {
        if (url.isEmpty()) {
            return;
        }
        QString error;
        if (!moveItem(localPath, url.toLocalFile(), &error)) {
            qCWarning(lcGuiApplication) << "Moving" << localPath << "failed:" << error;
            auto box = new QMessageBox(QMessageBox::Warning, tr("Move failed"), error);
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
    });
    dialog->open();
    raiseDialog(dialog);
}

// Widgets inside a parent widget are left alone. The settings window passes, because its parent is
// this object and not a widget. showNormal() restores a minimized window and also shows a hidden
// one, which slotToggleLogBrowser relies on.
void harrowfieldGui::raiseDialog(QWidget *widget)
{
    if (!widget || widget->parentWidget()) {
        return;
    }
    widget->showNormal();
    widget->raise();
    widget->activateWindow();
}

void harrowfieldGui::slotOpenPath(const QString &path)
{
    showInFileManager(path);
}

void harrowfieldGui::slotShutdown()
{
    // Closing is enough for the settings window, which deletes itself; the log browser is not
    // given that attribute here and has to be deleted explicitly.
    if (_settingsDialog) {
        _settingsDialog->close();
    }
    if (_logBrowser) {
        _logBrowser->deleteLater();
    }
}

}
