/*
 * Declares the plain class that gives page code direct access to the widgets of an account page.
 * It is not a widget itself: setupUi builds the widgets on a page passed in from outside and fills
 * the pointers, and retranslateUi then relies on them. The pointers do not own their targets, so
 * they must not be used once the page is destroyed.
 */
#pragma once

#include <QCoreApplication>

// Forward declarations are enough for pointers and keep the widget headers out of this one. Code
// that calls a member through a field has to include that widget's header itself.
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;
class QWidget;

namespace VRN {

class FolderStatusView;
class SslButton;

// The widgets of an account page, by the object names the window's style
// sheet and tests address them with.
class AccountSettingsForm
{
    // Provides tr() without deriving from QObject. The context given here is part of the lookup
    // key for translations, so changing it would detach the texts from their existing entries.
    Q_DECLARE_TR_FUNCTIONS(VRN::AccountSettings)
public:
    void setupUi(QWidget *accountSettings);
    void retranslateUi(QWidget *accountSettings);

    // This field and those below are null until setupUi has run.
    QVBoxLayout *verticalLayout_2 = nullptr;

    QFrame *accountShortcutsPanel = nullptr;
    QVBoxLayout *accountShortcutsPanelLayout = nullptr;
    QWidget *accountShortcutsPanelContents = nullptr;
    QGridLayout *accountShortcutsLayout = nullptr;
    QPushButton *activitiesShortcutButton = nullptr;
    QPushButton *searchShortcutButton = nullptr;
    QPushButton *userStatusShortcutButton = nullptr;
    QPushButton *assistantShortcutButton = nullptr;

    QFrame *syncFoldersPanel = nullptr;
    QVBoxLayout *syncFoldersPanelLayout = nullptr;
    QLabel *syncFoldersPanelTitle = nullptr;
    QWidget *fileProviderConflictBanner = nullptr;
    QLabel *fileProviderConflictBannerIcon = nullptr;
    QLabel *fileProviderConflictBannerLabel = nullptr;
    QPushButton *fileProviderConflictResolveButton = nullptr;
    QWidget *syncFoldersPanelContents = nullptr;
    QVBoxLayout *syncFoldersLayout = nullptr;
    FolderStatusView *_folderList = nullptr;
    QWidget *selectiveSyncStatus = nullptr;
    QLabel *selectiveSyncLabel = nullptr;
    QWidget *selectiveSyncButtons = nullptr;
    QPushButton *selectiveSyncCancel = nullptr;
    QPushButton *selectiveSyncApply = nullptr;
    QWidget *bigFolderUi = nullptr;
    QLabel *selectiveSyncNotification = nullptr;
    QPushButton *bigFolderSyncAll = nullptr;
    QPushButton *bigFolderSyncNone = nullptr;
    QPushButton *bigFolderApply = nullptr;

    QFrame *connectionSettingsPanel = nullptr;
    QLabel *connectionSettingsPanelTitle = nullptr;
    QWidget *connectionSettingsPanelContents = nullptr;

    QFrame *fileProviderMaintenancePanel = nullptr;
    QLabel *fileProviderMaintenanceDescription = nullptr;
    QPushButton *fileProviderResetButton = nullptr;

    QWidget *encryptionMessage = nullptr;
    QVBoxLayout *encryptionMessageLayout = nullptr;
    QHBoxLayout *encryptionMessageHeaderLayout = nullptr;
    QLabel *encryptionMessageIcon = nullptr;
    QLabel *encryptionMessageLabel = nullptr;
    // Empty after setupUi; message buttons are added at run time.
    QHBoxLayout *encryptionMessageButtonsLayout = nullptr;

    QFrame *accountStatusPanel = nullptr;
    QVBoxLayout *accountStatusLayout = nullptr;
    QWidget *accountStatus = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    SslButton *sslButton = nullptr;
    QLabel *connectLabel = nullptr;

    QFrame *accountActionsPanel = nullptr;
    QVBoxLayout *accountActionsPanelLayout = nullptr;
    QWidget *accountActionsPanelContents = nullptr;
    QHBoxLayout *accountActionsLayout = nullptr;
    QLabel *accountActionsDescription = nullptr;
    QPushButton *_toggleSignInOutButton = nullptr;
    QPushButton *_removeAccountButton = nullptr;

    // A spacer is no QObject and has no parent widget; the layout it was added to deletes it.
    QSpacerItem *verticalSpacer = nullptr;
};

}
