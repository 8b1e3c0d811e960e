/*
 * Builds the account page: the constructor rearranges the panels of the form, hangs the folder
 * model and its delegate into the tree view, and connects buttons, model, account and tray to the
 * page's slots. After that the page is driven by signals: model changes refresh the selective-sync
 * state and the height of the tree, account state changes go to slotAccountStateChanged, and a
 * style change recolours the page before it is passed on to the delegate. Encryption is set up in
 * the constructor only if the account is already connected. Showing and hiding the page switches
 * the user info on and off.
 */
#include "accountsettings.h"

#include "account.h"
#include "accountsettingsform.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "clientsideencryption.h"
#include "folders/folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "mousecursorchanger.h"
#include "sslbutton.h"
#include "theme.h"
#include "tray/systray.h"
#include "tray/tooltipupdater.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace VRN {

// Defined once here and declared again where other sources of the page log to it; messages below
// info level are off by default.
Q_LOGGING_CATEGORY(lcAccountSettings, "brightmere.gui.account.settings", QtInfoMsg)

AccountSettings::AccountSettings(AccountState *accountState, QWidget *parent)
    : QWidget(parent)
    , _ui(new AccountSettingsForm)
    , _model(new FolderStatusModel)
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    _ui->setupUi(this);

    // The texts are looked up in the translation contexts of the windows the buttons open, because
    // tr() would search the context of this class instead.
    _ui->activitiesShortcutButton->setText(QCoreApplication::translate("ActivitiesWindow", "Activities"));
    _ui->userStatusShortcutButton->setText(QCoreApplication::translate("UserStatusWindow", "Online status"));
    _ui->assistantShortcutButton->setText(QCoreApplication::translate("AssistantWindow", "Assistant"));
    _ui->searchShortcutButton->setText(QCoreApplication::translate("SearchWindow", "Search"));

    _encryptionPanel = new QFrame(this);
    _encryptionPanel->setObjectName(QStringLiteral("encryptionPanel"));
    _encryptionPanel->setFrameShape(QFrame::NoFrame);
    _encryptionPanel->setAttribute(Qt::WA_StyledBackground, true);
    auto encryptionPanelLayout = new QVBoxLayout(_encryptionPanel);
    encryptionPanelLayout->setContentsMargins(0, 0, 0, 0);
    encryptionPanelLayout->setSpacing(0);
    // The message moves out of the status layout into a frame of its own, so that it can be placed
    // and hidden apart from the connection line.
    _ui->accountStatusLayout->removeWidget(_ui->encryptionMessage);
    encryptionPanelLayout->addWidget(_ui->encryptionMessage);

    auto connectionSettingsButton = new QPushButton(tr("Connection settings"), _ui->accountStatus);
    connectionSettingsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    _ui->gridLayout_2->addWidget(connectionSettingsButton, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    connect(connectionSettingsButton, &QPushButton::clicked, this, &AccountSettings::showConnectionSettingsDialog);

    // All panels leave the layout first, so that the indexes 0 to 5 below alone decide the order,
    // whatever order the form had.
    for (auto panel : { static_cast<QWidget *>(_ui->accountStatusPanel), static_cast<QWidget *>(_ui->syncFoldersPanel),
             static_cast<QWidget *>(_ui->connectionSettingsPanel), static_cast<QWidget *>(_ui->accountShortcutsPanel),
             static_cast<QWidget *>(_ui->fileProviderMaintenancePanel), static_cast<QWidget *>(_ui->accountActionsPanel) }) {
        _ui->verticalLayout_2->removeWidget(panel);
    }
    // This panel is taken out of the layout and not put back; its place is taken by the button
    // that opens the connection settings dialog.
    _ui->connectionSettingsPanel->hide();
    _ui->verticalLayout_2->insertWidget(0, _ui->accountShortcutsPanel);
    _ui->verticalLayout_2->insertWidget(1, _ui->syncFoldersPanel);
    _ui->verticalLayout_2->insertWidget(2, _ui->fileProviderMaintenancePanel);
    _ui->verticalLayout_2->insertWidget(3, _encryptionPanel);
    _ui->verticalLayout_2->insertWidget(4, _ui->accountStatusPanel);
    _ui->verticalLayout_2->insertWidget(5, _ui->accountActionsPanel);

    _model->setAccountState(_accountState);
    // Created without a parent, so ownership passes to the page here; the same goes for the
    // delegate below.
    _model->setParent(this);
    _delegate = new FolderStatusDelegate;
    _delegate->setParent(this);

    for (auto contents : { _ui->syncFoldersPanelContents, _ui->accountShortcutsPanelContents, _ui->accountActionsPanelContents }) {
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }

    // The lambdas read _accountState at the time of the click, so the signal carries null if the
    // account state has gone by then.
    connect(_ui->activitiesShortcutButton, &QPushButton::clicked, this, [this] { emit showIssuesList(_accountState); });
    connect(_ui->searchShortcutButton, &QPushButton::clicked, this, [this] { emit showSearch(_accountState); });
    connect(_ui->userStatusShortcutButton, &QPushButton::clicked, this, [this] { emit showUserStatus(_accountState); });
    connect(_ui->assistantShortcutButton, &QPushButton::clicked, this, [this] { emit showAssistant(_accountState); });
    // Each call orders just two widgets, so the chain is built in pairs: activities, search,
    // online status, assistant.
    setTabOrder(_ui->activitiesShortcutButton, _ui->searchShortcutButton);
    setTabOrder(_ui->searchShortcutButton, _ui->userStatusShortcutButton);
    setTabOrder(_ui->userStatusShortcutButton, _ui->assistantShortcutButton);

    const auto account = _accountState->account();
    connect(account.data(), &Account::capabilitiesChanged, this, &AccountSettings::updateAccountShortcutVisibility);
    updateAccountShortcutIcons();

    connect(_ui->_toggleSignInOutButton, &QPushButton::clicked, this, &AccountSettings::slotToggleSignInState);
    connect(_ui->_removeAccountButton, &QPushButton::clicked, this, &AccountSettings::slotRemoveAccount);
    // The delegate hears of a new style through the page's own signal, which slotStyleChanged
    // emits last.
    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);

    auto folderList = _ui->_folderList;
    folderList->header()->hide();
    folderList->setAutoFillBackground(false);
    folderList->setAttribute(Qt::WA_StyledBackground, false);
    folderList->viewport()->setAutoFillBackground(false);
    folderList->viewport()->setAttribute(Qt::WA_StyledBackground, false);
    folderList->setItemDelegate(_delegate);
    folderList->setModel(_model);
    // The view asks for as much height as its rows need. The layout learns of a changed need only
    // through updateGeometry, which is why expanding, collapsing and row changes are connected to
    // it below.
    folderList->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    folderList->setMinimumWidth(300);
    new ToolTipUpdater(folderList);
    updateSyncFoldersPanelVisibility();

    auto mouseCursorChanger = new MouseCursorChanger(folderList, _model, this);
    // Without tracking, the view gets mouse moves only while a button is held, and the cursor
    // could not follow the pointer over the rows.
    folderList->setMouseTracking(true);
    folderList->setAttribute(Qt::WA_Hover, true);
    folderList->installEventFilter(mouseCursorChanger);

    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(), &AccountManager::removeAccountFolders);

    connect(folderList, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(folderList, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    connect(folderList, &QTreeView::expanded, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(folderList, &QTreeView::collapsed, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(folderList, &QTreeView::expanded, folderList, &QWidget::updateGeometry);
    connect(folderList, &QTreeView::collapsed, folderList, &QWidget::updateGeometry);
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);

    connect(_model, &FolderStatusModel::suggestExpand, folderList, &QTreeView::expand);
    // The page listens to the model first and then refreshes once by hand, so that it also
    // reflects what the model held before the connection.
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    connect(_model, &QAbstractItemModel::rowsInserted, folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::rowsRemoved, folderList, &QWidget::updateGeometry);
    connect(_model, &QAbstractItemModel::modelReset, folderList, &QWidget::updateGeometry);

    auto syncNowAction = new QAction(this);
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    // The shortcut works only once the action belongs to a widget; being a child of the page is
    // not enough.
    addAction(syncNowAction);
    auto syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    // Both selective-sync areas start out hidden; the connection to dataChanged comes after that,
    // so changes made while building the page do not reach slotSelectiveSyncChanged.
    slotHideSelectiveSyncWidget();
    _ui->bigFolderUi->setVisible(false);
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Slots run in the order they were connected: a click on apply or cancel first runs the page's
    // hide slot and then the model's slot. Keep the page's connections ahead of the model's.
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QAbstractButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QAbstractButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QAbstractButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);

    // A change in the global folder list and one announced by this page end in the same reset of
    // the model.
    connect(FolderMan::instance(), &FolderMan::folderListChanged, _model, &FolderStatusModel::resetFolders);
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // Setting up encryption talks to the account, so it waits for a connection; the flag records
    // that it has been done.
    if (_accountState->isConnected()) {
        setupE2eEncryption();
        _e2eSetupDone = true;
    } else {
        _ui->encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    }
    // The encryption messages contain tags such as <b> and <br>. Links in them are opened by the
    // label itself, so no slot of the page is involved.
    _ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    _ui->encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->encryptionMessageLabel->setOpenExternalLinks(true);
    _ui->encryptionMessageButtonsLayout->addStretch();
    setEncryptionMessageIcon({});
    setEncryptionPanelVisible(_ui->encryptionMessage->isVisible());

    _ui->connectLabel->setText(tr("No account configured."));
    // The signal reports only later changes, so the slot is called once by hand to show the state
    // the account has now.
    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();

    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);
    customizeStyle();

    // The two signals are a pair: the tray opens a dialog while the USB token is searched for and
    // removes it when the search ends.
    connect(account->e2e(), &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, Systray::instance(),
        &Systray::createEncryptionTokenDiscoveryDialog);
    connect(account->e2e(), &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, Systray::instance(),
        &Systray::destroyEncryptionTokenDiscoveryDialog);
}

AccountSettings::~AccountSettings()
{
    // The form is not a child of the page, so nothing else would delete it; the model and the
    // delegate are children and go with the page.
    delete _ui;
}

QSize AccountSettings::sizeHint() const
{
    // The width is fixed at 720, and only the height follows the contents.
    return { 720, QWidget::sizeHint().height() };
}

void AccountSettings::customizeStyle()
{
    // The helper changes the string in place, so the text is read from the label, recoloured and
    // set again. This has to be repeated for each new style, as the link colour is part of the
    // text.
    auto msg = _ui->connectLabel->text();
    Theme::replaceLinkColorStringBackgroundAware(msg);
    _ui->connectLabel->setText(msg);

    const auto color = Theme::instance()->destructiveActionTextColor();
    // The selector names the button and its enabled state, so a disabled button keeps its usual
    // colour; pure red, for instance, is inserted as #ff0000.
    _ui->_removeAccountButton->setStyleSheet(QStringLiteral("QPushButton#_removeAccountButton:enabled { color: %1; }").arg(color.name()));
}

void AccountSettings::slotStyleChanged()
{
    // The page's own colours and icons are renewed before the signal goes out to the delegate.
    customizeStyle();
    updateAccountShortcutIcons();
    emit styleChanged();
}

void AccountSettings::updateSyncFoldersPanelVisibility()
{
    // The visibility does not depend on the account here: the folder tree is shown and both file
    // provider parts stay hidden.
    _ui->syncFoldersPanel->setVisible(true);
    _ui->fileProviderConflictBanner->setVisible(false);
    _ui->fileProviderMaintenancePanel->setVisible(false);
}

void AccountSettings::slotResetFileProviderDomain()
{
    // There is no file provider on this platform.
}

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    // A null icon means no icon: the label is emptied and also hidden, so that it takes no room
    // beside the text.
    if (icon.isNull()) {
        _ui->encryptionMessageIcon->clear();
        _ui->encryptionMessageIcon->setVisible(false);
        return;
    }
    // The size comes from the current style; a small-icon size of 16 gives a pixmap of 16 by 16.
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this);
    _ui->encryptionMessageIcon->setPixmap(icon.pixmap(size, size));
    _ui->encryptionMessageIcon->setVisible(true);
}

bool AccountSettings::event(QEvent *e)
{
    if (e->type() == QEvent::Hide || e->type() == QEvent::Show) {
        // Reads the real visibility rather than the event type, because a hide event sent by the
        // window system, as on minimising, leaves isVisible() true.
        _userInfo.setActive(isVisible());
    }
    if (e->type() == QEvent::Show) {
        // One folder (and the add row): show its sub-folders right away.
        if (_model->rowCount() <= 2) {
            _ui->_folderList->setExpandedQuickly(_model->index(0, 0), true);
        }
    }
    // The event is only observed here; the base class still has to handle it.
    return QWidget::event(e);
}

}
