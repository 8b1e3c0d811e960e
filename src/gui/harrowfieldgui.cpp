#include "harrowfieldgui.h"

#include "account.h"
#include "logger.h"
#include "systray.h"
#include "theme.h"

#include <QApplication>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcGui, "brightmere.gui.controller", QtInfoMsg)

harrowfieldGui::harrowfieldGui(QObject *parent)
    : QObject(parent)
{
    Systray::instance();
    connect(Logger::instance(), &Logger::guiLog, this, &harrowfieldGui::slotShowTrayMessage);
}

void harrowfieldGui::requestWindow(const QString &name, const QString &detail)
{
    qCInfo(lcGui) << "Window requested:" << name << detail;
    _requestedWindows.append(name);
}

void harrowfieldGui::createTray()
{
    Systray::instance()->create();
}

void harrowfieldGui::hideAndShowTray()
{
    Systray::instance()->hideAndShow();
}

void harrowfieldGui::slotComputeOverallSyncStatus()
{
}

void harrowfieldGui::slotTrayMessageIfServerUnsupported(Account *account)
{
    if (account && account->serverVersionUnsupported()) {
        Systray::instance()->showMessage(tr("Unsupported Server Version"),
            tr("The server on account %1 runs an unsupported version %2. Using this client with unsupported server "
               "versions is untested and potentially dangerous. Proceed at your own risk.")
                .arg(account->displayName(), account->serverVersion()),
            QSystemTrayIcon::Warning);
    }
}

void harrowfieldGui::slotNeedToAcceptTermsOfService(AccountPtr account, AccountState::State state)
{
    if (state == AccountState::NeedToSignTermsOfService) {
        Systray::instance()->showMessage(tr("Terms of service"),
            tr("Your account %1 requires you to accept the terms of service of your server.").arg(account->displayName()));
    }
}

void harrowfieldGui::slotOpenMainDialog()
{
    requestWindow(QStringLiteral("main"));
    Systray::instance()->showTrayPopup();
}

void harrowfieldGui::slotOpenSettingsDialog()
{
    requestWindow(QStringLiteral("settings"));
    emit isShowingSettingsDialog();
}

void harrowfieldGui::slotNewAccountWizard()
{
    requestWindow(QStringLiteral("wizard"));
}

void harrowfieldGui::slotToggleLogBrowser()
{
    requestWindow(QStringLiteral("log"));
}

void harrowfieldGui::slotShutdown()
{
}

void harrowfieldGui::slotShowTrayMessage(const QString &title, const QString &msg)
{
    Systray::instance()->showMessage(title, msg);
}

void harrowfieldGui::slotShowTrayUpdateMessage(const QString &title, const QString &msg, const QUrl &)
{
    Systray::instance()->showMessage(title, msg);
}

void harrowfieldGui::slotShowShareDialog(const QString &localPath)
{
    requestWindow(QStringLiteral("share"), localPath);
}

void harrowfieldGui::slotShowFileActivityDialog(const QString &localPath)
{
    requestWindow(QStringLiteral("file-activity"), localPath);
}

void harrowfieldGui::slotShowFileActionsDialog(const QString &localPath)
{
    requestWindow(QStringLiteral("file-actions"), localPath);
}

void harrowfieldGui::slotShowGovernanceLabelsDialog(AccountPtr, const QString &localPath, const QString &)
{
    requestWindow(QStringLiteral("governance-labels"), localPath);
}

void harrowfieldGui::slotResolveConflict(const QString &conflictedPath, const QString &, const QString &, const QString &)
{
    requestWindow(QStringLiteral("conflict"), conflictedPath);
}

void harrowfieldGui::slotMoveItem(const QString &localPath, const QString &)
{
    requestWindow(QStringLiteral("move"), localPath);
}

}
