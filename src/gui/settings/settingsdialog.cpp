/*
 * Runs a settings window with a navigation bar on the left and a stack of pages on the right, each
 * in its own scroll area. Triggering a navigation action leads to slotSwitchPage(), which finds
 * the page in _actionGroupWidgets. accountAdded() and accountRemoved() keep that map,
 * _actionForAccount, the bar and the stack in step as accounts come and go. Palette and style
 * changes pass through changeEvent() to customizeStyle(), which redraws the icons, and then to the
 * pages through styleChanged(). setupLayout() has to run first, because the other steps use the
 * bar and the stack it creates.
 */
#include "settingsdialog.h"

#include "account.h"
#include "accountentryicon.h"
#include "accountsettings.h"
#include "advancedsettings.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "app/userinfo.h"
#include "avatarjob.h"
#include "configfile.h"
#include "generalsettings.h"
#include "guiutility.h"
#include "harrowfieldgui.h"
#include "infosettings.h"
#include "theme.h"
#include "toolbuttonaction.h"
#include "tray/systray.h"
#include "tray/usermodel.h"

#include <QActionGroup>
#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPixmap>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

namespace VRN {

namespace {
    // An account entry's picture (avatar or account icon), before it shows
    // the connection.
    const char accountPictureProperty[] = "accountPicture";

    // Sizes itself by the current page only, so that the content column
    // scrolls as far as that page needs rather than the largest page.
    class CurrentPageSizeStackedWidget : public QStackedWidget
    {
    public:
        using QStackedWidget::QStackedWidget;

        QSize sizeHint() const override
        {
            auto page = currentWidget();
            return page ? page->sizeHint() : QFrame::sizeHint();
        }

        QSize minimumSizeHint() const override
        {
            auto page = currentWidget();
            return page ? page->minimumSizeHint() : QWidget::minimumSizeHint();
        }

        bool hasHeightForWidth() const override
        {
            auto page = currentWidget();
            return page ? page->hasHeightForWidth() : QWidget::hasHeightForWidth();
        }

        int heightForWidth(int width) const override
        {
            auto page = currentWidget();
            if (!page) {
                return QWidget::heightForWidth(width);
            }
            // By default heightForWidth() answers -1 for a page whose height does not depend on
            // its width, so the height of its size hint is used instead.
            return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
        }
    };

    // The navigation buttons' left and right padding in the tool bar's style sheet below.
    constexpr int navigationButtonPadding = 12;

    // Change the 12px here together with navigationButtonPadding, which accountCaptionWidth()
    // subtracts for both sides.
    const char settingsToolBarStyleSheet[] = "QToolBar { background: transparent; margin: 0; padding: 0; border: none; spacing: 0; } "
                                     "QToolBar QToolButton { background: transparent; border: none; margin: 0; padding: 8px 12px; "
                                     "font-size: 14px; border-radius: 8px; } "
                                     "QToolBar QToolBarExtension { padding: 0; } "
                                     "QToolBar QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }";

    // customizeStyle() fills in %1 with the separator colour, %2 with the panel background and %3
    // with the window background. The rules find widgets by object name, so renaming a widget
    // silently drops its styling.
    const char settingsWindowStyleSheet[] =
        "#Settings { background: %3; border-radius: 0; }"
        "#settings_navigation_scroll { background: %2; border-radius: 12px; padding: 4px; }"
        "#settings_navigation { background: transparent; border: none; padding: 0px; }"
        "#settings_content, #settings_content_scroll { background: %3; border-radius: 12px; }"
        "#generalGroupBox, #fileProviderGroupBox, #notificationsGroupBox, #advancedGroupBox, #syncBehaviorGroupBox,"
        "#advancedActionsGroupBox, #aboutAndUpdatesGroupBox, #updatesGroupBox { background: %2; border: none; "
        "border-radius: 12px; margin: 0px; padding: 0px; }"
        "#accountShortcutsPanel, #accountStatusPanel, #encryptionPanel, #syncFoldersPanel,#fileProviderMaintenancePanel, "
        "#accountActionsPanel { background: %2; border: none; border-radius: 12px; margin: 0px; padding: 6px; }"
        "#generalGroupBox QLabel, #fileProviderGroupBox QLabel, #notificationsGroupBox QLabel, #advancedGroupBox QLabel,"
        "#syncBehaviorGroupBox QLabel, #advancedActionsGroupBox QLabel,#aboutAndUpdatesGroupBox QLabel, "
        "#updatesGroupBox QLabel { margin: 0px; padding: 0px; }"
        "#advancedGroupBox QSpinBox, #updatesGroupBox QComboBox { min-height: 18px; max-height: 20px; }"
        "#startupSeparator, #serverNotificationsSeparator, #chatNotificationsSeparator,#callNotificationsSeparator, "
        "#existingFolderLimitSeparator,#stopExistingFolderNowBigSyncSeparator, #remotePollIntervalSeparator,"
        "#moveFilesToTrashSeparator, #showInExplorerNavigationPaneSeparator,#updateControlsSeparator { color: %1; "
        "background: %1; border: none; min-height: 1px; max-height: 1px; }";

    // The inner widget follows the width of the viewport, and there is no horizontal scroll bar,
    // so content has to fit the column's width; only height can be scrolled.
    void setUpSettingsScrollArea(QScrollArea *area)
    {
        area->setWidgetResizable(true);
        area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The viewport must not fill itself with its palette colour, or it would cover the
        // background set by the style sheet.
        area->viewport()->setAutoFillBackground(false);
    }
}

// Returns two lines, the user's name above the host. A width of zero or less means that neither
// line is shortened.
QString shortDisplayNameForSettings(const Account *account, int width)
{
    auto user = account->prettyName();
    auto host = account->url().host(QUrl::FullyDecoded);
    const int port = account->url().port();
    // port() is -1 when the URL names no port, and 80 and 443 are left out whatever the scheme is.
    // A host "files" with port 8443 becomes "files:8443", with port 443 just "files".
    if (port > 0 && port != 80 && port != 443) {
        host += QLatin1Char(':') + QString::number(port);
    }
    // The host is cut in the middle, which keeps its beginning and a port at its end readable; the
    // name is cut at its end.
    if (width > 0) {
        const QFontMetrics metrics { QFont() };
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
        user = metrics.elidedText(user, Qt::ElideRight, width);
    }
    return QStringLiteral("%1\n%2").arg(user, host);
}

SettingsDialog::SettingsDialog(harrowfieldGui *gui, QWidget *parent)
    : QDialog(parent)
    , _gui(gui)
{
    setupLayout();

    auto closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeAction, &QAction::triggered, this, &SettingsDialog::close);
    addAction(closeAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(AccountManager::instance(), &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    // accountAdded() and addSettingsPage() put their actions into this group, so it has to exist
    // before the first of them is called. Being exclusive, it lets at most one of its checkable
    // entries be checked.
    _actionGroup = new QActionGroup(this);
    _actionGroup->setExclusive(true);
    connect(_actionGroup, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    _stack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    // The manager's signal tells only about accounts added from now on, so those it already holds
    // are passed to the same slot by hand.
    for (const auto &state : AccountManager::instance()->accounts()) {
        accountAdded(state.data());
    }

    _addAccountAction = createColorAwareAction(QStringLiteral(":/client/theme/add.svg"),
        QCoreApplication::translate("VRN::Systray", "Add account"));
    _addAccountAction->setObjectName(QStringLiteral("settingsdialog_add_account"));
    // This entry opens the wizard instead of a page. It therefore stays out of _actionGroup and
    // _actionGroupWidgets, and must not take on the checked look of a current page.
    _addAccountAction->setCheckable(false);
    connect(_addAccountAction, &QAction::triggered, this, [] { emit Systray::instance()->openAccountWizard(); });
    _toolBar->addAction(_addAccountAction);
    // From here on accountAdded() inserts new entries before this action, so accounts added later
    // still appear above it and above the general pages.
    _actionBefore = _addAccountAction;
    updateAddAccountActionVisibility();

    auto spacer = new QWidget(this);
    spacer->setFixedHeight(16);
    _toolBar->addWidget(spacer);

    addSettingsPage(QStringLiteral(":/client/theme/settings.svg"), tr("General"), new GeneralSettings(this));
    addSettingsPage(QStringLiteral(":/client/theme/advanced.svg"), tr("Advanced"), new AdvancedSettings(this));
    addSettingsPage(QStringLiteral(":/client/theme/info.svg"), tr("Info"), new InfoSettings(this), true);

    // Waits for the event loop, which gives the creator of the dialog time to call
    // setInitialAccount() first. It also overrides the page that the last accountAdded() call
    // above brought to the front.
    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    auto logAction = new QAction(this);
    logAction->setShortcut(QKeySequence(Qt::Key_F12));
    addAction(logAction);
    auto secondLogAction = new QAction(this);
    secondLogAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    addAction(secondLogAction);
    // Without a gui object both shortcuts still exist but trigger nothing.
    if (_gui) {
        connect(logAction, &QAction::triggered, _gui, &harrowfieldGui::slotToggleLogBrowser);
        connect(secondLogAction, &QAction::triggered, _gui, &harrowfieldGui::slotToggleLogBrowser);
        connect(this, &SettingsDialog::onActivate, _gui, &harrowfieldGui::slotSettingsDialogActivated);
    }

    customizeStyle();

    // With CustomizeWindowHint the window gets just the decorations named here, so minimise and
    // close are listed and maximise is absent.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    // Centring on the primary screen is the fallback for a window without a saved geometry.
    // Restoring has to come last, or the centring would undo it.
    adjustSize();
    if (auto screen = QGuiApplication::primaryScreen()) {
        auto frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    ConfigFile().restoreGeometry(this);
}

SettingsDialog::~SettingsDialog() = default;

QWidget *SettingsDialog::currentPage() const
{
    return _stack->currentWidget();
}

void SettingsDialog::setupLayout()
{
    setWindowTitle(tr("Settings"));
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);

    auto layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    // Created without a parent; adding it to the navigation layout below hands it to the
    // navigation widget, which then owns it.
    _toolBar = new QToolBar;
    _toolBar->setIconSize(QSize(32, 32));
    _toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _toolBar->setOrientation(Qt::Vertical);
    _toolBar->setMovable(false);
    _toolBar->setMinimumWidth(220);
    _toolBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);

    auto navigation = new QWidget(this);
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    navigation->setAttribute(Qt::WA_StyledBackground);
    auto navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    navigationLayout->addWidget(_toolBar);
    navigationLayout->addStretch(1);

    auto navigationScroll = new QScrollArea(this);
    navigationScroll->setObjectName(QStringLiteral("settings_navigation_scroll"));
    navigationScroll->setWidget(navigation);

    _stack = new CurrentPageSizeStackedWidget(this);
    _stack->setObjectName(QStringLiteral("settings_content"));

    auto contentScroll = new QScrollArea(this);
    contentScroll->setObjectName(QStringLiteral("settings_content_scroll"));
    contentScroll->setWidget(_stack);

    setUpSettingsScrollArea(navigationScroll);
    setUpSettingsScrollArea(contentScroll);
    // The stretch factors 0 and 1 give the extra width of a larger window to the content, while
    // the navigation column keeps to its own size.
    layout->addWidget(navigationScroll, 0);
    layout->addWidget(contentScroll, 1);
}

// The icon is painted for the palette of this moment. The path is handed over as well, because
// customizeStyle() needs an iconPath property on the action to paint the icon again.
QAction *SettingsDialog::createColorAwareAction(const QString &iconPath, const QString &text)
{
    return createActionWithIcon(this, Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

// Registers a page that does not belong to an account: the action goes into the group and the bar,
// the page into the stack, and the map ties them together. The type of the page decides which slot
// hears styleChanged(). connectAccountManager has an effect only for an InfoSettings page, which
// then reloads its channel list when accounts or their capabilities change.
void SettingsDialog::addSettingsPage(const QString &iconPath, const QString &title, QWidget *page, bool connectAccountManager)
{
    auto action = createColorAwareAction(iconPath, title);
    _actionGroup->addAction(action);
    _toolBar->addAction(action);
    // The title is already translated, so this object name differs from language to language.
    page->setObjectName(QStringLiteral("settingsPage_") + title);
    _stack->addWidget(page);
    if (auto general = qobject_cast<GeneralSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, general, &GeneralSettings::slotStyleChanged);
    } else if (auto advanced = qobject_cast<AdvancedSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, advanced, &AdvancedSettings::slotStyleChanged);
    } else if (auto info = qobject_cast<InfoSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, info, &InfoSettings::slotStyleChanged);
        if (connectAccountManager) {
            auto manager = AccountManager::instance();
            connect(manager, &AccountManager::accountAdded, info, &InfoSettings::loadUpdateChannelsList);
            connect(manager, &AccountManager::accountRemoved, info, &InfoSettings::loadUpdateChannelsList);
            connect(manager, &AccountManager::capabilitiesChanged, info, &InfoSettings::loadUpdateChannelsList);
        }
    }
    // Without this entry slotSwitchPage() would find no page for the action, and showFirstPage()
    // would pass over it.
    _actionGroupWidgets.insert(action, page);
}

void SettingsDialog::showFirstPage()
{
    // The wish for a certain account counts once. It is cleared after use, so that later calls,
    // such as the one from accountRemoved(), choose the first entry of the bar.
    if (_initialAccount) {
        showAccount(_initialAccount);
        _initialAccount = nullptr;
        return;
    }
    // The bar is searched rather than the map, because only the bar has the order seen on screen.
    // The spacer and the add-account entry are not in the map and are skipped.
    const auto actions = _toolBar->actions();
    for (auto action : actions) {
        if (_actionGroupWidgets.contains(action)) {
            action->trigger();
            return;
        }
    }
}

void SettingsDialog::showAccount(AccountState *account)
{
    if (!account || !account->account()) {
        return;
    }
    // An account without an entry yields null and leaves the page as it is. Triggering the action,
    // instead of switching the stack directly, keeps the checked entry and the visible page in
    // agreement.
    if (auto action = _actionForAccount.value(account->account().data())) {
        action->trigger();
    }
}

void SettingsDialog::setInitialAccount(AccountState *account)
{
    _initialAccount = account;
}

// Gives -1 when there is no user model; the callers treat a negative index as "no such user" and
// do nothing.
int SettingsDialog::userIndexForAccount(AccountState *account)
{
    auto users = UserModel::instance();
    return users ? users->userIndexForAccount(account) : -1;
}

void SettingsDialog::showIssuesList(AccountState *account)
{
    const int index = userIndexForAccount(account);
    if (index < 0) {
        return;
    }
    // The model exists here, since without it the index would have been -1. The account is made
    // the current user before its activities are shown.
    UserModel::instance()->setCurrentUserId(index);
    Systray::instance()->showActivitiesWindow(index);
}

void SettingsDialog::showUserStatus(AccountState *account)
{
    const int index = userIndexForAccount(account);
    if (index >= 0) {
        Systray::instance()->showUserStatusWindow(index);
    }
}

void SettingsDialog::showAssistant(AccountState *account)
{
    const int index = userIndexForAccount(account);
    if (index >= 0) {
        Systray::instance()->showAssistantWindow(index);
    }
}

void SettingsDialog::showSearch(AccountState *account)
{
    const int index = userIndexForAccount(account);
    if (index >= 0) {
        Systray::instance()->showSearchWindow(index);
    }
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    auto before = _stack->currentWidget();
    if (auto page = _actionGroupWidgets.value(action)) {
        _stack->setCurrentWidget(page);
    }
    // The stack takes its size hints from the current page, so a switch changes them. The
    // surrounding widgets have to be told, or the scroll range would still fit the previous page.
    _stack->updateGeometry();
    if (auto parent = _stack->parentWidget()) {
        parent->updateGeometry();
    }
    // Triggering the entry of the page already shown gives no signal.
    if (_stack->currentWidget() != before) {
        emit currentPageChanged();
    }
}

// Relies on sender(), so it works only as a slot connected to a signal of the Account itself;
// called directly, it finds no account and does nothing.
void SettingsDialog::slotAccountAvatarChanged()
{
    if (auto account = qobject_cast<Account *>(sender())) {
        updateAccountAvatar(account);
    }
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    auto account = qobject_cast<Account *>(sender());
    if (!account) {
        return;
    }
    auto action = _actionForAccount.value(account);
    if (!action) {
        return;
    }
    // The action keeps the full name as its text, while the tool button displays the icon text,
    // the two shortened lines of name and host. Both have to be renewed when the name changes.
    action->setText(account->displayName());
    action->setIconText(Utility::plainMenuText(shortDisplayNameForSettings(account, accountCaptionWidth())));
}

// With the sizes from setupLayout() this is 220 - 32 - 2 * 12 = 164 pixels, less the width of four
// spaces in the dialog's font.
int SettingsDialog::accountCaptionWidth() const
{
    // The room beside the icon in the navigation column. (A width taken from
    // the bar's height would be next to nothing while the bar is still empty,
    // eliding the first account's caption to dots.)
    return _toolBar->minimumWidth() - _toolBar->iconSize().width() - 2 * navigationButtonPadding
        - QFontMetrics(font()).horizontalAdvance(QStringLiteral("    "));
}

void SettingsDialog::updateAccountAvatar(const Account *account)
{
    auto action = _actionForAccount.value(account);
    if (!action) {
        return;
    }
    const auto avatar = account->avatar();
    // Without an avatar the stored picture stays, which at first is the plain account icon. Only
    // the picture is replaced here; the icon seen in the bar is then derived from it.
    if (!avatar.isNull()) {
        action->setProperty(accountPictureProperty, QIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar))));
        updateAccountEntryIcon(action);
    }
}

// Draws the entry's icon from the stored picture and the current connection state. The result is
// never written back to the property, so each redraw starts from the unmarked picture. An entry
// without a page in the map, without an account state or without a picture is left alone.
void SettingsDialog::updateAccountEntryIcon(QAction *action)
{
    const auto page = qobject_cast<AccountSettings *>(_actionGroupWidgets.value(action));
    const auto picture = action->property(accountPictureProperty).value<QIcon>();
    if (!page || !page->accountsState() || picture.isNull()) {
        return;
    }
    const auto icon = accountEntryIcon(picture, page->accountsState()->isConnected(), _toolBar->iconSize(), palette().window().color());
    action->setIcon(icon);
    if (auto button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action))) {
        button->setIcon(icon);
    }
}

void SettingsDialog::updateAddAccountActionVisibility()
{
    // accountAdded() calls this from the constructor's loop, before the action has been created.
    if (_addAccountAction) {
        _addAccountAction->setVisible(Systray::instance()->enableAddAccount());
    }
}

void SettingsDialog::accountAdded(AccountState *state)
{
    if (!state || !state->account()) {
        return;
    }
    const auto account = state->account();
    const bool multiAccount = Theme::instance()->multiAccount();
    const auto text = multiAccount ? account->displayName() : tr("Account");
    auto action = createColorAwareAction(QStringLiteral(":/client/theme/account.svg"), text);
    // Known before the avatar replaces the icon.
    _actionForAccount.insert(account.data(), action);
    if (multiAccount) {
        action->setToolTip(Utility::plainTextToolTip(account->displayName()));
        action->setIconText(Utility::plainMenuText(shortDisplayNameForSettings(account.data(), accountCaptionWidth())));
    }
    if (_actionBefore) {
        _toolBar->insertAction(_actionBefore, action);
    } else {
        _toolBar->addAction(action);
    }

    auto page = new AccountSettings(state, this);
    page->setObjectName(QStringLiteral("accountSettings_") + account->displayName());
    // Inserting at the front makes stack positions differ from the order in the bar, so pages have
    // to be looked up through the map and not by index.
    _stack->insertWidget(0, page);

    _actionGroup->addAction(action);
    // The order of these steps matters. updateAccountEntryIcon() finds the page through the map,
    // and the plain icon has to be stored before updateAccountAvatar() may replace it. The
    // separate icon update afterwards covers accounts that have no avatar.
    _actionGroupWidgets.insert(action, page);
    action->setProperty(accountPictureProperty, action->icon());
    updateAccountAvatar(account.data());
    updateAccountEntryIcon(action);
    // A refused or lost connection shows on the entry, not only on the page.
    connect(state, &AccountState::stateChanged, action, [this, action] { updateAccountEntryIcon(action); });
    action->trigger();

    if (_gui) {
        connect(page, &AccountSettings::folderChanged, _gui, &harrowfieldGui::slotComputeOverallSyncStatus);
        connect(page, &AccountSettings::openFolderAlias, _gui, &harrowfieldGui::slotFolderOpenAction);
    }
    connect(page, &AccountSettings::showIssuesList, this, &SettingsDialog::showIssuesList);
    connect(page, &AccountSettings::showUserStatus, this, &SettingsDialog::showUserStatus);
    connect(page, &AccountSettings::showAssistant, this, &SettingsDialog::showAssistant);
    connect(page, &AccountSettings::showSearch, this, &SettingsDialog::showSearch);
    connect(account.data(), &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(account.data(), &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    connect(this, &SettingsDialog::styleChanged, page, &AccountSettings::slotStyleChanged);

    // Asks the server for the user's data once. The object is deleted after its first answer;
    // until then the dialog is its parent and removes it at the latest when it is destroyed
    // itself.
    auto userInfo = new UserInfo(state, false, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, this, [](UserInfo *info) { info->deleteLater(); });
    userInfo->setActive(true);
    userInfo->slotFetchInfo();

    updateAddAccountActionVisibility();
}

// Finds the entry by comparing the state held by each account page, so the search works even when
// the state no longer has an account. General pages fail the cast and are skipped.
void SettingsDialog::accountRemoved(AccountState *state)
{
    for (auto it = _actionGroupWidgets.begin(); it != _actionGroupWidgets.end(); ++it) {
        auto page = qobject_cast<AccountSettings *>(it.value());
        if (!page || page->accountsState() != state) {
            continue;
        }
        auto action = it.key();
        // The action has to leave the bar before showFirstPage() runs. It is still in the map at
        // that point, so the search through the bar could otherwise choose the very page that is
        // going away.
        _toolBar->removeAction(action);
        if (_stack->currentWidget() == page) {
            showFirstPage();
        }
        // Deletion waits for the event loop, as a signal of the action or the page may still be in
        // progress. erase() makes the iterator invalid, so the loop has to end right after it.
        action->deleteLater();
        page->deleteLater();
        _actionGroupWidgets.erase(it);
        break;
    }
    // Drops the pointer to the action about to be deleted, so that a late avatar or name signal
    // from the account finds no entry.
    if (state && state->account()) {
        _actionForAccount.remove(state->account().data());
    }
    updateAddAccountActionVisibility();
    if (AccountManager::instance()->accounts().isEmpty()) {
        hide();
    }
}

// Hands application-wide palette changes to changeEvent(), so they restyle the window in the same
// way as a change of its own palette.
bool SettingsDialog::event(QEvent *event)
{
    const bool result = QDialog::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange) {
        changeEvent(event);
    }
    return result;
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        // Sent after the dialog has restyled itself, so the pages react with the new style sheet
        // already in place.
        emit styleChanged();
        break;
    case QEvent::ActivationChange:
        // The event comes both when the window gains and when it loses activation; only gaining it
        // is reported.
        if (isActiveWindow()) {
            emit onActivate();
        }
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void SettingsDialog::accept()
{
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

// Closing a visible dialog ends up here too, because QDialog turns the close into reject(). The
// Ctrl+W shortcut, which calls close(), therefore saves the geometry as well.
void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

void SettingsDialog::customizeStyle()
{
    // Setting a style sheet raises a style change, which leads through changeEvent() back to this
    // method. The flag ends that inner call at once; without it the two would call each other
    // without end.
    if (_updatingStyle) {
        return;
    }
    _updatingStyle = true;
    // Clears the flag on whichever way the method is left; if it stayed set, no later theme change
    // would be applied.
    const auto restore = qScopeGuard([this] { _updatingStyle = false; });

    _toolBar->setStyleSheet(QString::fromLatin1(settingsToolBarStyleSheet));

    // Separators use the palette's Mid colour at alpha 48 of 255, about a fifth of full strength.
    // A Mid of 160, 160, 160 gives "rgba(160, 160, 160, 48)".
    auto separator = palette().color(QPalette::Mid);
    separator.setAlpha(48);
    const auto separatorColor = QStringLiteral("rgba(%1, %2, %3, %4)")
                                    .arg(separator.red())
                                    .arg(separator.green())
                                    .arg(separator.blue())
                                    .arg(separator.alpha());
    // The three values go into one arg() call, in the order of %1, %2 and %3 in the style sheet
    // text.
    setStyleSheet(QString::fromLatin1(settingsWindowStyleSheet)
                      .arg(separatorColor, QStringLiteral("palette(alternate-base)"), QStringLiteral("palette(window)")));

    // The add-account action is outside the group and has to be appended, or its icon would keep
    // the colours of the old palette.
    auto actions = _actionGroup->actions();
    if (_addAccountAction) {
        actions.append(_addAccountAction);
    }
    for (auto action : std::as_const(actions)) {
        const auto iconPath = action->property("iconPath").toString();
        if (iconPath.isEmpty()) {
            continue;
        }
        const auto icon = Theme::createColorAwareIcon(iconPath, palette());
        action->setIcon(icon);
        // The button in the bar gets the icon directly as well; widgetForAction() gives null for
        // an action that is not in the bar.
        if (auto button = qobject_cast<QToolButton *>(_toolBar->widgetForAction(action))) {
            button->setIcon(icon);
        }
        if (action->property(accountPictureProperty).isValid()) {
            action->setProperty(accountPictureProperty, icon);
            updateAccountEntryIcon(action);
        }
    }
}

}
