/*
 * Declares the account page, whose members are defined in more than one source:
 * accountsettings.cpp builds the page and handles its look, accountsettingse2e.cpp holds what
 * concerns encryption. The page keeps no copy of the folder list; that lives in the model, which
 * the signals and slots here keep in step. The encryption methods share one mechanism: actions
 * with an id are attached to the message widget, and a row of buttons is rebuilt from them.
 */
#pragma once

#include "app/userinfo.h"
#include "folderstatusmodel.h"
#include "pinstate.h"
#include "syncfwd.h"

#include <QHash>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
class QFrame;
class QPushButton;

namespace VRN {

class AccountSettingsForm;
class AccountState;
class Folder;
class FolderStatusDelegate;

// The settings page of one account: shortcuts to its tray windows, the tree
// of its sync folders with every folder operation and selective sync, the
// end-to-end encryption panel, the connection line with the certificate and
// connection-settings buttons, and the log-out and remove buttons.
// GUI thread only.
class AccountSettings : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(VRN::AccountState *accountState READ accountsState WRITE setAccountState)

public:
    explicit AccountSettings(VRN::AccountState *accountState, QWidget *parent = nullptr);
    ~AccountSettings() override;
    Q_DISABLE_COPY_MOVE(AccountSettings)

    QSize sizeHint() const override;
    // Null once the account state has been destroyed, as the pointer is guarded.
    AccountState *accountsState() const { return _accountState; }
    void setAccountState(AccountState *accountState) { _accountState = accountState; }
    UserInfo *userInfo() { return &_userInfo; }
    FolderStatusModel *model() const { return _model; }

signals:
    // Emitting this resets the model's folders; the constructor makes the connection.
    void folderChanged();
    void openFolderAlias(const QString &alias);
    // This and the three signals below come from the shortcut buttons and carry the page's account
    // state.
    void showIssuesList(VRN::AccountState *account);
    void showUserStatus(VRN::AccountState *account);
    void showAssistant(VRN::AccountState *account);
    void showSearch(VRN::AccountState *account);
    void requestMnemonic();
    // Connected to the slot of the same name in the account manager, which does the work.
    void removeAccountFolders(VRN::AccountState *account);
    void styleChanged();

public slots:
    void slotOpenHF();
    void slotUpdateQuota(qint64 total, qint64 used);
    void slotAccountStateChanged();
    void slotStyleChanged();
    void slotHideSelectiveSyncWidget();
    void slotSelectiveSyncChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void slotPossiblyUnblacklistE2EeFoldersAndRestartSync();
    // Can run more than once: actions that exist are found again and not connected twice.
    void slotE2eEncryptionMnemonicReady();
    void slotE2eEncryptionGenerateKeys();
    // Handles a set-up the user asked for, and takes itself off the signal when it runs.
    void slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated);
    void slotE2eEncryptionCertificateNeedMigration();
    void showConnectionLabel(const QString &message, QStringList errors = QStringList());
    void updateAccountShortcutVisibility();

protected slots:
    void slotAddFolder();
    void slotEnableCurrentFolder(bool terminate = false);
    void slotScheduleCurrentFolder();
    void slotScheduleCurrentFolderForceRemoteDiscovery();
    void slotForceSyncCurrentFolder();
    void slotRemoveCurrentFolder();
    void slotOpenCurrentFolder();
    void slotOpenCurrentLocalSubFolder();
    void slotEditCurrentIgnoredFiles();
    void slotOpenMakeFolderDialog();
    void slotEditCurrentLocalIgnoredFiles();
    void slotEnableVfsCurrentFolder();
    void slotDisableVfsCurrentFolder();
    void slotSetCurrentFolderAvailability(VRN::PinState state);
    void slotSetSubFolderAvailability(VRN::Folder *folder, const QString &path, VRN::PinState state);
    void slotFolderWizardAccepted();
    void slotFolderWizardRejected();
    void slotToggleSignInState();
    void refreshSelectiveSyncStatus();
    // Only checks and asks; the encryption starts later, from the answer to a message box that
    // does not block.
    void slotMarkSubfolderEncrypted(VRN::FolderStatusModel::SubFolderInfo *folderInfo);
    void slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point);
    void slotCustomContextMenuRequested(const QPoint &);
    void slotFolderListClicked(const QModelIndex &indx);
    void doExpand();
    void slotLinkActivated(const QString &link);
    void slotRemoveAccount();
    void slotEncryptFolderFinished(int status);
    void slotResetFileProviderDomain();

    void displayMnemonic(const QString &mnemonic);
    void forgetEncryptionOnDeviceForAccount(const VRN::AccountPtr &account) const;
    void migrateCertificateForAccount(const VRN::AccountPtr &account);
    void showConnectionSettingsDialog();
    void updateBlackListAndScheduleFolderSync(const QStringList &blackList, VRN::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist) const;
    void folderTerminateSyncAndUpdateBlackList(const QStringList &blackList, VRN::Folder *folder,
        const QStringList &foldersToRemoveFromBlacklist);
    void forgetE2eEncryption();
    // Only ever shows the panel; it does not hide it when encryption is unavailable.
    void checkClientSideEncryptionState();
    void removeActionFromEncryptionMessage(const QString &actionId);
    // Switches the message and the frame around it together; use this rather than either widget
    // alone.
    void setEncryptionPanelVisible(bool visible);

protected:
    bool event(QEvent *) override;

private:
    friend class TestAccountSettings;

    void setupE2eEncryption();
    void customizeStyle();
    void updateSyncFoldersPanelVisibility();
    void setEncryptionMessageIcon(const QIcon &icon);
    void updateAccountShortcutIcons();

    QString selectedFolderAlias() const;
    Folder *currentFolder() const;
    void openIgnoredFilesDialog(const QString &absFolderPath);
    void showEncryptionSetupMessage();
    // Returns the action with this id, or creates it; the text counts only on creation.
    QAction *encryptionMessageAction(const QString &text, const QString &id);
    // Call this after each change to the set of actions, as the buttons do not follow by
    // themselves.
    void updateEncryptionMessageButtons();
    // False means the user has already been told why, or offered the set-up.
    bool checkFolderCanBeEncrypted(const FolderStatusModel::SubFolderInfo *folderInfo);
    // Returns at once; the callback runs later and must not rely on the caller's locals.
    void confirmFolderEncryption(const std::function<void()> &callback);
    void confirmFolderEncryptionWithVirtualFiles(const std::function<void()> &callback);
    void switchVfs(Folder *folder, const std::function<void(Folder *)> &step);

    // Owned by the page and deleted in the destructor.
    AccountSettingsForm *_ui;
    FolderStatusModel *_model;
    QUrl _serverUrl;
    // Guarded: the page may outlive its account state by a moment when the
    // account is removed.
    QPointer<AccountState> _accountState;
    // Active only while the page is visible.
    UserInfo _userInfo;
    bool _e2eSetupDone = false;
    QFrame *_encryptionPanel = nullptr;
    QHash<QString, QMetaObject::Connection> _folderConnections;
    // One button for each action on the message widget, emptied and refilled as a whole.
    QHash<QAction *, QPushButton *> _encryptionMessageButtons;
    QString _quotaText;
    FolderStatusDelegate *_delegate = nullptr;
};

}
