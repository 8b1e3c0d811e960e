#pragma once

#include "accountstate.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace VRN {

class Account;

// The GUI controller: owns the tray and opens the program's windows. The
// windows themselves come with the tray, settings, wizard and sharing
// parts; until then a request for a window is logged and remembered.
class harrowfieldGui : public QObject
{
    Q_OBJECT
public:
    explicit harrowfieldGui(QObject *parent = nullptr);

    void createTray();
    void hideAndShowTray();
    // The windows asked for so far ("main", "settings", "wizard", "log", ...).
    QStringList requestedWindows() const { return _requestedWindows; }

signals:
    void isShowingSettingsDialog();

public slots:
    void slotComputeOverallSyncStatus();
    void slotTrayMessageIfServerUnsupported(VRN::Account *account);
    void slotNeedToAcceptTermsOfService(VRN::AccountPtr account, VRN::AccountState::State state);
    void slotOpenMainDialog();
    void slotOpenSettingsDialog();
    void slotNewAccountWizard();
    void slotToggleLogBrowser();
    void slotShutdown();
    void slotShowTrayMessage(const QString &title, const QString &msg);
    void slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &webUrl);
    void slotShowShareDialog(const QString &localPath);
    void slotShowFileActivityDialog(const QString &localPath);
    void slotShowFileActionsDialog(const QString &localPath);
    void slotShowGovernanceLabelsDialog(VRN::AccountPtr account, const QString &localPath, const QString &fileId);
    void slotResolveConflict(const QString &conflictedPath, const QString &basePath, const QString &baseName,
        const QString &folderAlias);
    void slotMoveItem(const QString &localPath, const QString &defaultTarget);

private:
    void requestWindow(const QString &name, const QString &detail = QString());

    QStringList _requestedWindows;
};

}
