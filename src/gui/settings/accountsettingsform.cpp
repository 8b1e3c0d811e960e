/*
 * Builds the widget tree of an account page in code and fills in its texts. setupUi stacks the
 * panels from top to bottom in one vertical layout and stores the pointers in the form's fields,
 * so that page code can show, hide and fill the parts later. It ends by calling retranslateUi,
 * which writes the texts through those same fields and can be run again after a language change
 * without rebuilding anything. Ownership lies with the Qt parents passed to the constructors or
 * set when a layout is added to another; the form itself deletes nothing.
 */
#include "accountsettingsform.h"

#include "folderstatusview.h"
#include "formnames.h"
#include "sslbutton.h"

#include <QAbstractItemView>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace VRN {

namespace {
    // Creates a borderless frame for one section of the page. QFrame::NoFrame keeps the frame from
    // drawing an outline of its own, so any visible edge has to come from styling.
    QFrame *panel(QWidget *parent, const char *name)
    {
        auto frame = named(new QFrame(parent), name);
        frame->setFrameShape(QFrame::NoFrame);
        return frame;
    }

    // Creates a button without text. The wording is set in retranslateUi, so a button added to
    // setupUi needs a line there too or it shows up blank.
    QPushButton *button(QWidget *parent, const char *name)
    {
        return named(new QPushButton(parent), name);
    }
}

// Expects a widget that has no layout yet, because Qt refuses to install a second one on the same
// widget. Call it once per form: a second run would overwrite the stored pointers while the first
// set of widgets still hung on the page.
void AccountSettingsForm::setupUi(QWidget *accountSettings)
{
    // A name the caller has already given is kept; the default is used just for an unnamed widget.
    if (accountSettings->objectName().isEmpty()) {
        accountSettings->setObjectName(QStringLiteral("VRN__AccountSettings"));
    }
    verticalLayout_2 = named(new QVBoxLayout(accountSettings), "verticalLayout_2");
    // Layout margins add up when layouts are nested. With zero here and in the inner contents
    // layouts, the spacing inside a panel comes from that panel's own layout.
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    // Connection line, with the encryption message below it until the page
    // moves that into its own panel.
    accountStatusPanel = panel(accountSettings, "accountStatusPanel");
    accountStatusLayout = named(new QVBoxLayout(accountStatusPanel), "accountStatusLayout");
    accountStatusLayout->setContentsMargins(0, 0, 0, 0);
    accountStatus = named(new QWidget(accountStatusPanel), "accountStatus");
    gridLayout_2 = named(new QGridLayout(accountStatus), "gridLayout_2");
    sslButton = named(new SslButton(accountStatus), "sslButton");
    // Maximum makes the size hint the upper limit for the width, so the button stays compact
    // instead of stretching over its grid cell.
    sslButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    gridLayout_2->addWidget(sslButton, 0, 0);
    connectLabel = named(new QLabel(accountStatus), "connectLabel");
    // The text is parsed as HTML whatever it looks like, so names inserted into it have to be
    // escaped by the code that sets it.
    connectLabel->setTextFormat(Qt::RichText);
    connectLabel->setWordWrap(true);
    // The label opens clicked links itself and then emits no linkActivated, so a slot connected to
    // that signal would not run.
    connectLabel->setOpenExternalLinks(true);
    // Row 1, column 0, one row high and three columns wide: the text runs below the button and
    // also under columns 1 and 2, which are free for more widgets beside the button.
    gridLayout_2->addWidget(connectLabel, 1, 0, 1, 3);
    accountStatusLayout->addWidget(accountStatus);

    encryptionMessage = named(new QWidget(accountStatusPanel), "encryptionMessage");
    encryptionMessageLayout = named(new QVBoxLayout(encryptionMessage), "encryptionMessageLayout");
    // Created without a parent; addLayout below hands it to encryptionMessageLayout. The labels
    // placed in it are already children of encryptionMessage, so they have an owner before that
    // happens.
    encryptionMessageHeaderLayout = named(new QHBoxLayout, "encryptionMessageHeaderLayout");
    encryptionMessageIcon = named(new QLabel(encryptionMessage), "encryptionMessageIcon");
    encryptionMessageIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Top alignment keeps the icon beside the first line when the message wraps over several
    // lines.
    encryptionMessageIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    encryptionMessageHeaderLayout->addWidget(encryptionMessageIcon);
    encryptionMessageLabel = named(new QLabel(encryptionMessage), "encryptionMessageLabel");
    encryptionMessageLabel->setWordWrap(true);
    encryptionMessageLabel->setTextFormat(Qt::RichText);
    // This call replaces the label's default flags rather than adding to them. The two link flags
    // must therefore be listed along with text selection, or links would stop reacting to mouse
    // and keyboard.
    encryptionMessageLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    encryptionMessageLabel->setOpenExternalLinks(true);
    // Stretch 1 against the icon's 0 gives the spare width to the text.
    encryptionMessageHeaderLayout->addWidget(encryptionMessageLabel, 1);
    encryptionMessageLayout->addLayout(encryptionMessageHeaderLayout);
    // This row starts without buttons and takes up room once some are added to it.
    encryptionMessageButtonsLayout = named(new QHBoxLayout, "encryptionMessageButtonsLayout");
    encryptionMessageLayout->addLayout(encryptionMessageButtonsLayout);
    accountStatusLayout->addWidget(encryptionMessage);
    verticalLayout_2->addWidget(accountStatusPanel);

    // Sync folders.
    syncFoldersPanel = panel(accountSettings, "syncFoldersPanel");
    syncFoldersPanelLayout = named(new QVBoxLayout(syncFoldersPanel), "syncFoldersPanelLayout");
    syncFoldersPanelTitle = named(new QLabel(syncFoldersPanel), "syncFoldersPanelTitle");
    // A copy of the label's font, so that just the weight changes and family and size stay as they
    // were. The connection settings title reuses it further down to look the same.
    auto titleFont = syncFoldersPanelTitle->font();
    titleFont.setWeight(QFont::Bold);
    syncFoldersPanelTitle->setFont(titleFont);
    syncFoldersPanelLayout->addWidget(syncFoldersPanelTitle);

    fileProviderConflictBanner = named(new QWidget(syncFoldersPanel), "fileProviderConflictBanner");
    // Layouts held in local variables need no field: the widget passed to the constructor owns
    // them, and nothing outside this function refers to them.
    auto bannerLayout = new QHBoxLayout(fileProviderConflictBanner);
    fileProviderConflictBannerIcon = named(new QLabel(fileProviderConflictBanner), "fileProviderConflictBannerIcon");
    bannerLayout->addWidget(fileProviderConflictBannerIcon);
    fileProviderConflictBannerLabel = named(new QLabel(fileProviderConflictBanner), "fileProviderConflictBannerLabel");
    fileProviderConflictBannerLabel->setWordWrap(true);
    bannerLayout->addWidget(fileProviderConflictBannerLabel, 1);
    fileProviderConflictResolveButton = button(fileProviderConflictBanner, "fileProviderConflictResolveButton");
    bannerLayout->addWidget(fileProviderConflictResolveButton);
    syncFoldersPanelLayout->addWidget(fileProviderConflictBanner);

    // Title and conflict banner sit outside this container, so hiding it leaves both of them on
    // screen.
    syncFoldersPanelContents = named(new QWidget(syncFoldersPanel), "syncFoldersPanelContents");
    syncFoldersLayout = named(new QVBoxLayout(syncFoldersPanelContents), "syncFoldersLayout");
    syncFoldersLayout->setContentsMargins(0, 0, 0, 0);
    _folderList = named(new FolderStatusView(syncFoldersPanelContents), "_folderList");
    // With this policy a right click shows no menu by itself; the view emits
    // customContextMenuRequested, and a connected slot has to build the menu.
    _folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    _folderList->setAutoFillBackground(false);
    _folderList->setFrameShape(QFrame::NoFrame);
    // Lets the size hint follow the content, so the page can give the list the height of its rows
    // instead of a small scrolling box.
    _folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    // Keeps clicks and keys from opening a text editor on a row. Check boxes still toggle, because
    // the view passes the event to the delegate before it looks at the edit triggers.
    _folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _folderList->setAnimated(true);
    syncFoldersLayout->addWidget(_folderList);

    // Nothing is hidden during setup. This widget, its label and its buttons are switched off by
    // slotHideSelectiveSyncWidget and come back through slotSelectiveSyncChanged.
    selectiveSyncStatus = named(new QWidget(syncFoldersPanelContents), "selectiveSyncStatus");
    auto selectiveLayout = new QHBoxLayout(selectiveSyncStatus);
    selectiveSyncLabel = named(new QLabel(selectiveSyncStatus), "selectiveSyncLabel");
    selectiveSyncLabel->setTextFormat(Qt::RichText);
    selectiveSyncLabel->setWordWrap(true);
    selectiveSyncLabel->setOpenExternalLinks(true);
    selectiveLayout->addWidget(selectiveSyncLabel, 1);
    selectiveSyncButtons = named(new QWidget(selectiveSyncStatus), "selectiveSyncButtons");
    auto selectiveButtonsLayout = new QHBoxLayout(selectiveSyncButtons);
    selectiveButtonsLayout->setContentsMargins(0, 0, 0, 0);
    selectiveSyncCancel = button(selectiveSyncButtons, "selectiveSyncCancel");
    selectiveButtonsLayout->addWidget(selectiveSyncCancel);
    selectiveSyncApply = button(selectiveSyncButtons, "selectiveSyncApply");
    selectiveButtonsLayout->addWidget(selectiveSyncApply);
    selectiveLayout->addWidget(selectiveSyncButtons);
    syncFoldersLayout->addWidget(selectiveSyncStatus);

    // Shown or hidden as a whole by refreshSelectiveSyncStatus, depending on whether there is a
    // notice to display.
    bigFolderUi = named(new QWidget(syncFoldersPanelContents), "bigFolderUi");
    auto bigFolderLayout = new QVBoxLayout(bigFolderUi);
    bigFolderLayout->setContentsMargins(0, 0, 0, 0);
    // Unlike the other link labels on this page, this one does not open links externally. Its
    // links name a folder inside the account, and a click is reported through linkActivated.
    selectiveSyncNotification = named(new QLabel(bigFolderUi), "selectiveSyncNotification");
    selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
    selectiveSyncNotification->setWordWrap(true);
    bigFolderLayout->addWidget(selectiveSyncNotification);
    auto bigFolderButtons = new QHBoxLayout;
    // The expanding spacer comes first and takes the spare width, which pushes the three buttons
    // to the trailing end of the row.
    bigFolderButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bigFolderSyncAll = button(bigFolderUi, "bigFolderSyncAll");
    bigFolderButtons->addWidget(bigFolderSyncAll);
    bigFolderSyncNone = button(bigFolderUi, "bigFolderSyncNone");
    bigFolderButtons->addWidget(bigFolderSyncNone);
    bigFolderApply = button(bigFolderUi, "bigFolderApply");
    bigFolderButtons->addWidget(bigFolderApply);
    bigFolderLayout->addLayout(bigFolderButtons);
    syncFoldersLayout->addWidget(bigFolderUi);
    syncFoldersPanelLayout->addWidget(syncFoldersPanelContents);
    verticalLayout_2->addWidget(syncFoldersPanel);

    connectionSettingsPanel = panel(accountSettings, "connectionSettingsPanel");
    auto connectionLayout = new QVBoxLayout(connectionSettingsPanel);
    connectionSettingsPanelTitle = named(new QLabel(connectionSettingsPanel), "connectionSettingsPanelTitle");
    connectionSettingsPanelTitle->setFont(titleFont);
    connectionLayout->addWidget(connectionSettingsPanelTitle);
    // Created empty and without a layout, so code that fills it has to install one first.
    connectionSettingsPanelContents = named(new QWidget(connectionSettingsPanel), "connectionSettingsPanelContents");
    connectionLayout->addWidget(connectionSettingsPanelContents);
    verticalLayout_2->addWidget(connectionSettingsPanel);

    // Account shortcuts.
    accountShortcutsPanel = panel(accountSettings, "accountShortcutsPanel");
    accountShortcutsPanelLayout = named(new QVBoxLayout(accountShortcutsPanel), "accountShortcutsPanelLayout");
    accountShortcutsPanelContents = named(new QWidget(accountShortcutsPanel), "accountShortcutsPanelContents");
    // The four shortcuts form a grid of two by two: activities and search in row 0, online status
    // and assistant in row 1.
    accountShortcutsLayout = named(new QGridLayout(accountShortcutsPanelContents), "accountShortcutsLayout");
    accountShortcutsLayout->setContentsMargins(0, 0, 0, 0);
    activitiesShortcutButton = button(accountShortcutsPanelContents, "activitiesShortcutButton");
    accountShortcutsLayout->addWidget(activitiesShortcutButton, 0, 0);
    searchShortcutButton = button(accountShortcutsPanelContents, "searchShortcutButton");
    accountShortcutsLayout->addWidget(searchShortcutButton, 0, 1);
    userStatusShortcutButton = button(accountShortcutsPanelContents, "userStatusShortcutButton");
    accountShortcutsLayout->addWidget(userStatusShortcutButton, 1, 0);
    assistantShortcutButton = button(accountShortcutsPanelContents, "assistantShortcutButton");
    accountShortcutsLayout->addWidget(assistantShortcutButton, 1, 1);
    accountShortcutsPanelLayout->addWidget(accountShortcutsPanelContents);
    verticalLayout_2->addWidget(accountShortcutsPanel);

    fileProviderMaintenancePanel = panel(accountSettings, "fileProviderMaintenancePanel");
    auto maintenanceLayout = new QVBoxLayout(fileProviderMaintenancePanel);
    fileProviderMaintenanceDescription = named(new QLabel(fileProviderMaintenancePanel), "fileProviderMaintenanceDescription");
    fileProviderMaintenanceDescription->setWordWrap(true);
    maintenanceLayout->addWidget(fileProviderMaintenanceDescription);
    fileProviderResetButton = button(fileProviderMaintenancePanel, "fileProviderResetButton");
    maintenanceLayout->addWidget(fileProviderResetButton);
    verticalLayout_2->addWidget(fileProviderMaintenancePanel);

    // Account actions.
    accountActionsPanel = panel(accountSettings, "accountActionsPanel");
    accountActionsPanelLayout = named(new QVBoxLayout(accountActionsPanel), "accountActionsPanelLayout");
    accountActionsPanelContents = named(new QWidget(accountActionsPanel), "accountActionsPanelContents");
    accountActionsLayout = named(new QHBoxLayout(accountActionsPanelContents), "accountActionsLayout");
    accountActionsLayout->setContentsMargins(0, 0, 0, 0);
    accountActionsDescription = named(new QLabel(accountActionsPanelContents), "accountActionsDescription");
    accountActionsDescription->setWordWrap(true);
    // The stretch gives the description the spare width, so the two buttons after it keep their
    // natural size at the end of the row.
    accountActionsLayout->addWidget(accountActionsDescription, 1);
    _toggleSignInOutButton = button(accountActionsPanelContents, "_toggleSignInOutButton");
    accountActionsLayout->addWidget(_toggleSignInOutButton);
    _removeAccountButton = button(accountActionsPanelContents, "_removeAccountButton");
    accountActionsLayout->addWidget(_removeAccountButton);
    accountActionsPanelLayout->addWidget(accountActionsPanelContents);
    verticalLayout_2->addWidget(accountActionsPanel);

    // Takes the leftover height below the last panel, so the panels stay packed at the top. Its
    // preferred height is 0, so it claims no room on a page that is already full. It has to remain
    // the last item for this to work.
    verticalSpacer = new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding);
    verticalLayout_2->addItem(verticalSpacer);

    // Has to come after the widgets are created, since retranslateUi dereferences the fields
    // without checking them for null.
    retranslateUi(accountSettings);
}

// Safe to repeat once setupUi has run, but not before it. The widget argument is unused, as the
// fields already lead to each label and button.
void AccountSettingsForm::retranslateUi(QWidget *)
{
    activitiesShortcutButton->setText(tr("Activities"));
    searchShortcutButton->setText(tr("Search"));
    userStatusShortcutButton->setText(tr("Online status"));
    assistantShortcutButton->setText(tr("Assistant"));
    syncFoldersPanelTitle->setText(tr("Classic sync"));
    fileProviderConflictBannerLabel->setText(tr("File Provider is enabled, but this account still has classic sync folders. "
                                                "The Finder integration stays unavailable until this is resolved."));
    fileProviderConflictResolveButton->setText(tr("Resolve…"));
    selectiveSyncLabel->setText(
        tr("Unchecked folders will be <b>removed</b> from your local file system and will not be synchronized to this computer anymore"));
    selectiveSyncCancel->setText(tr("Cancel"));
    selectiveSyncApply->setText(tr("Apply"));
    bigFolderSyncAll->setText(tr("Synchronize all"));
    bigFolderSyncNone->setText(tr("Synchronize none"));
    bigFolderApply->setText(tr("Apply manual changes"));
    connectionSettingsPanelTitle->setText(tr("Connection settings"));
    fileProviderMaintenanceDescription->setText(tr("If this account's files appear stuck, missing, or out of sync in Finder, reset its "
                                                   "File Provider storage. Unsynced local changes are preserved."));
    fileProviderResetButton->setText(tr("Reset File Provider Domain"));
    // Initial wording rather than live state. Running this function again puts it back over
    // whatever the page has displayed since, so the caller has to set the current connection text
    // afterwards.
    connectLabel->setText(tr("Connected with <server> as <user>"));
    accountActionsDescription->setText(tr("Log out, log back in, or remove this account from the client."));
    // The same holds for this button: if the page changed its text to match the login state, that
    // text must be applied again after a retranslation.
    _toggleSignInOutButton->setText(tr("Log out"));
    _removeAccountButton->setText(tr("Remove account"));
}

}
