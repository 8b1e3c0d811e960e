#pragma once

#include "app/accountstate.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QUrl>

class QWidget;

namespace VRN {

class Account;
class Folder;
class LogBrowser;
class ProgressInfo;
class SettingsDialog;
class SocketApi;
class Systray;

// The hub between the background services and the windows: owns the tray's
// QML engine, keeps the tray icon and its tool tip in step with all accounts
// and folders, and opens the windows the tray and the file manager ask for.
// GUI thread only.
class harrowfieldGui : public QObject
{
    Q_OBJECT
public:
    explicit harrowfieldGui(QObject *parent = nullptr);

    void createTray();
    void hideAndShowTray();
    // Opens the windows the file manager asks for over the socket.
    void connectFileManager(SocketApi *socketApi);
    // Shows a top-level widget and brings it to the front.
    static void raiseDialog(QWidget *widget);
    // The windows asked for that do not exist yet ("settings", "log", ...).
    QStringList requestedWindows() const { return _requestedWindows; }
    // The delay before the status is read again after a finished run.
    static void setFinishedRunDelayForTest(int msec);

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotShowTrayMessage(const QString &title, const QString &msg);
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotFolderOpenAction(const QString &alias);
    void slotUpdateProgress(const QString &folder, const VRN::ProgressInfo &progress);
    void slotShowGuiMessage(const QString &title, const QString &message);
    void slotShowSettings();
    void slotShutdown();
    void slotOpenPath(const QString &path);
    void slotSyncStateChange(VRN::Folder *folder);
    void slotTrayClicked(QSystemTrayIcon::ActivationReason reason);
    void slotToggleLogBrowser();
    void slotOpenSettingsDialog();
    void slotOpenMainDialog();
    void slotSettingsDialogActivated();
    void slotHelp();
    void slotTrayMessageIfServerUnsupported(VRN::Account *account);
    void slotNeedToAcceptTermsOfService(VRN::AccountPtr account, VRN::AccountState::State state);
    void slotShowShareDialog(const QString &localPath) const;
    void slotShowGovernanceLabelsDialog(VRN::AccountPtr account, const QString &localPath, const QString &fileId) const;
    void slotShowFileActivityDialog(const QString &localPath) const;
    void slotShowFileActionsDialog(const QString &localPath) const;
    void slotResolveConflict(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias) const;
    void slotMoveItem(const QString &localPath, const QString &defaultTarget) const;
    static void slotNewAccountWizard();

public:
    // Moves an item to a new place without replacing anything there; the
    // error text for the user on failure.
    static bool moveItem(const QString &localPath, const QString &target, QString *error);

private:
    void requestWindow(const QString &name, const QString &detail = QString());

    QPointer<Systray> _tray;
    QPointer<SettingsDialog> _settingsDialog;
    QPointer<LogBrowser> _logBrowser;
    QStringList _requestedWindows;
};

}
