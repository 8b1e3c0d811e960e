/*
 * Drives the tray icon: its menu, its messages and the windows opened from it. Windows come from
 * QML documents through createFromDocument(), which needs the engine made in setTrayEngine();
 * without one nothing opens. Activities, assistant and search windows are kept by account id
 * behind weak pointers, so a second request raises the window already there. The last part
 * computes where windows go, from the icon, the taskbar edge and the screen, or from _placement
 * when that is set.
 */
#include "systray.h"

#include "accessmanager.h"
#include "account.h"
#include "activity/activitylistmodel.h"
#include "activity/notificationhandler.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "registryutility.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "theme.h"
#include "tray/desktopnotificationtext.h"
#include "tray/nativetraymenu.h"
#include "tray/svgimageprovider.h"
#include "tray/trayimageprovider.h"
#include "tray/imageprovider.h"
#include "tray/nativewindowbackground.h"
#include "tray/syncstatussummary.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMenu>
#include <QNetworkDiskCache>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QScreen>
#include <QStandardPaths>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcSystray, "brightmere.gui.systray", QtInfoMsg)

namespace {
    // taskbarEdge() looks for the first key and falls back to the second.
    const auto stuckRects3 = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects3");
    const auto stuckRects2 = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StuckRects2");
    // These documents are compiled into the program as resources. A path that no longer matches
    // its QML file still builds and shows up only at run time, as a component error in
    // createFromDocument().
    const auto resolveConflictsDocument = QStringLiteral("qrc:/qml/src/gui/tray/ResolveConflictsDialog.qml");
    const auto activitiesWindowDocument = QStringLiteral("qrc:/qml/src/gui/tray/ActivitiesWindow.qml");
    const auto assistantWindowDocument = QStringLiteral("qrc:/qml/src/gui/tray/AssistantWindow.qml");
    const auto callDocument = QStringLiteral("qrc:/qml/src/gui/tray/CallNotificationDialog.qml");
    const auto editLocallyDocument = QStringLiteral("qrc:/qml/src/gui/tray/EditFileLocallyLoadingDialog.qml");
    const auto tokenDiscoveryDocument = QStringLiteral("qrc:/qml/src/gui/tray/EncryptionTokenDiscoveryDialog.qml");
    const auto fileDetailsDocument = QStringLiteral("qrc:/qml/src/gui/filedetails/FileDetailsWindow.qml");
    const auto governanceLabelsDocument = QStringLiteral("qrc:/qml/src/gui/governance/GovernanceLabelsDialog.qml");
    const auto fileActionsDocument = QStringLiteral("qrc:/qml/src/gui/integration/FileActionsWindow.qml");
    const auto searchWindowDocument = QStringLiteral("qrc:/qml/src/gui/search/SearchWindow.qml");
    const auto userStatusDocument = QStringLiteral("qrc:/qml/src/gui/tray/UserStatusSelectorWindow.qml");

    // The application icon in the sizes window managers show. A window
    // manager reads and scales every size a window carries whenever the
    // window appears; with the largest ones that took it most of a second.
    QIcon windowIcon()
    {
        const auto full = Theme::instance()->applicationIcon();
        QIcon icon;
        for (const auto &size : full.availableSizes()) {
            // Both sides count: of the sizes 48, 256 and 512 the first two are taken over.
            if (size.width() <= 256 && size.height() <= 256) {
                icon.addPixmap(full.pixmap(size));
            }
        }
        // An icon that lists no sizes, or only larger ones, leaves nothing to copy; the full icon
        // is used then rather than none.
        return icon.isNull() ? full : icon;
    }
}

// The QML engine may call this from several threads, so it must stay reentrant. Each call builds a
// manager of its own, which owns its cache object; the cache directory is the same for all of
// them.
QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto manager = new AccessManager(parent);
    auto cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
    manager->setCache(cache);
    return manager;
}

// Created at the first call. The static is only a pointer, so the end of the program does not run
// the destructor by itself.
Systray *Systray::instance()
{
    static Systray *tray = new Systray;
    return tray;
}

Systray::Systray()
    : QSystemTrayIcon(nullptr)
    , _callWindows(ServerNotificationHandler::maxIncomingCalls)
{
    auto accounts = AccountManager::instance();
    // The first menu entry depends on whether there is an account at all, so the menu is built
    // anew whenever one comes or goes.
    connect(accounts, &AccountManager::accountAdded, this, &Systray::buildContextMenu);
    connect(accounts, &AccountManager::accountRemoved, this, &Systray::buildContextMenu);
    buildContextMenu();
    connect(UserModel::instance(), &UserModel::addAccount, this, &Systray::openAccountWizard);
    // Accounts restored before the icon is shown open nothing.
    connect(accounts, &AccountManager::accountAdded, this, [this] {
        if (isVisible()) {
            showTrayPopup(WindowPosition::Default);
        }
    });
}

// QSystemTrayIcon does not take ownership of its context menu, so the menu has to be deleted here.
Systray::~Systray()
{
    delete _contextMenu.data();
}

QMenu *Systray::trayContextMenu() const
{
    return _contextMenu.data();
}

QString Systray::windowTitle() const
{
    return Theme::instance()->appNameGUI();
}

// Without a system tray there is no icon to place windows by, so the setting is not even asked. It
// is read afresh at each call, and the placement methods leave a normal window where the window
// manager puts it.
bool Systray::useNormalWindow() const
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        return true;
    }
    return ConfigFile().showMainDialogAsNormalWindow();
}

// An activities window counts like the popup, but only while visible: hidden windows stay in the
// hash, and entries may be null.
bool Systray::isTrayShowing() const
{
    if (_isOpen) {
        return true;
    }
    return std::any_of(_activitiesWindows.cbegin(), _activitiesWindows.cend(),
        [](const QPointer<QQuickWindow> &window) { return window && window->isVisible(); });
}

void Systray::openUrlInBrowser(const QUrl &url) const
{
    if (!url.isValid() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        qCWarning(lcSystray) << "Not opening" << url.toDisplayString() << "in a browser";
        return;
    }
    if (!QDesktopServices::openUrl(url)) {
        qCWarning(lcSystray) << "Could not open" << url.toDisplayString();
    }
}

void Systray::setTrayEngine(QQmlApplicationEngine *trayEngine)
{
    const auto previous = _trayEngine;
    // The engine passed in only becomes the parent of a new one. The member is moved to the new
    // engine before the former one is deleted, so it never points to a dying engine.
    _trayEngine = new QQmlApplicationEngine(trayEngine);
    delete previous.data();
    // Set before anything is loaded, as QML requires. The engine does not own the factory, so the
    // member has to outlive it.
    _trayEngine->setNetworkAccessManagerFactory(&_accessManagerFactory);
    _trayEngine->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/qml"));
    _trayEngine->addImportPath(QStringLiteral("qrc:/qml/theme"));
    // The engine takes ownership of image providers, which is why each engine gets new ones.
    _trayEngine->addImageProvider(QStringLiteral("svgimage-custom-color"), new Ui::SvgImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("tray-image-provider"), new TrayImageProvider);
    _trayEngine->addImageProvider(QStringLiteral("avatars"), new ImageProvider);
    // Compiled ahead, in the background: the first opening of an account's
    // activities window only creates it. Kept with the engine, so that the
    // engine keeps the compiled document.
    new QQmlComponent(_trayEngine, QUrl(activitiesWindowDocument), QQmlComponent::Asynchronous, _trayEngine);
}

// Closes the popup first, then reports an activation without a known reason, as no click on the
// icon stands behind it.
void Systray::create()
{
    hideWindow();
    emit activated(QSystemTrayIcon::Unknown);
}

void Systray::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    qCInfo(lcSystray) << "Tray message:" << title << message;
    // The title is plain text everywhere; the body only where it is read as such.
    QSystemTrayIcon::showMessage(title, DesktopNotificationText::body(message, DesktopNotificationText::currentBodyFormat()), icon, 10000);
    // Only after the message is up, since before that there is no balloon to find.
    hideBalloonOverCallWindows();
    emit messageShown(title, message);
}

void Systray::showUpdateMessage(const QString &title, const QString &message, const QUrl &)
{
    showMessage(title, message, Information);
}

void Systray::buildContextMenu()
{
    if (_contextMenu) {
        // Not deleted at once: the rebuild may come from an action of this very menu, such as
        // adding an account, whose handler is still running.
        _contextMenu->deleteLater();
    }
    _contextMenu = new QMenu;
    setContextMenu(_contextMenu);

    if (!AccountManager::instance()->accounts().isEmpty()) {
        // The -1 is resolved at the click, so the entry opens the account that is current then,
        // not the one at the time of building.
        _contextMenu->addAction(tr("Open %1 Desktop").arg(QStringLiteral("Quillmoor")), this, [this] { showActivitiesWindow(-1); });
    } else {
        _contextMenu->addAction(tr("Add account"), this, &Systray::openAccountWizard);
    }
    auto pauseAction = _contextMenu->addAction(syncControlText(true), this, &Systray::slotPauseAllFolders);
    auto resumeAction = _contextMenu->addAction(syncControlText(false), this, &Systray::slotUnpauseAllFolders);
    _contextMenu->addAction(tr("Settings"), this, &Systray::openSettings);
    _contextMenu->addAction(tr("Help"), this, &Systray::openHelp);
    _contextMenu->addAction(tr("Quit"), this, &Systray::shutdown);

    // Folders may have been paused or added since the menu was built, so texts and visibility are
    // settled each time it opens. The direct connection makes that happen before the menu appears.
    // The captured actions belong to the menu, and the connection ends with it.
    connect(
        _contextMenu.data(), &QMenu::aboutToShow, this,
        [this, pauseAction, resumeAction] {
            bool anyPaused = false;
            bool anyRunning = false;
            for (auto folder : FolderMan::instance()->map()) {
                (folder->syncPaused() ? anyPaused : anyRunning) = true;
            }
            pauseAction->setText(syncControlText(true));
            // With some folders paused and others running, both entries show; with no folders at
            // all, neither does.
            pauseAction->setVisible(anyRunning);
            pauseAction->setEnabled(anyRunning);
            resumeAction->setText(syncControlText(false));
            resumeAction->setVisible(anyPaused);
            resumeAction->setEnabled(anyPaused);
        },
        Qt::DirectConnection);
}

QString Systray::syncControlText(bool pause) const
{
    // Counts the folders of all accounts: one folder gives "Pause sync", two give "Pause sync for
    // all".
    if (FolderMan::instance()->map().size() > 1) {
        return pause ? tr("Pause sync for all") : tr("Resume sync for all");
    }
    return pause ? tr("Pause sync") : tr("Resume sync");
}

void Systray::setPausedOnAllFolders(bool pause)
{
    QList<AccountState *> accounts;
    for (const auto &state : AccountManager::instance()->accounts()) {
        accounts.append(state.data());
    }
    for (auto folder : FolderMan::instance()->map()) {
        // Folders whose account is not in the account manager's list are left as they are. The
        // comparison is by pointer.
        if (!accounts.contains(folder->accountState())) {
            continue;
        }
        folder->setSyncPaused(pause);
        // Pausing also ends a run that is under way; for resuming, only the flag changes here.
        if (pause) {
            folder->slotTerminateSync();
        }
    }
}

void Systray::slotPauseAllFolders()
{
    setPausedOnAllFolders(true);
}

void Systray::slotUnpauseAllFolders()
{
    setPausedOnAllFolders(false);
}

void Systray::setSyncIsPaused(bool syncIsPaused)
{
    setPausedOnAllFolders(syncIsPaused);
}

// Names what can be offered, not what is going on: with all folders running it is Pause, with all
// paused Resume, and with one of three paused PauseAndResume. No folders give Unavailable.
Systray::SyncControlState Systray::syncControlState() const
{
    const auto &folders = FolderMan::instance()->map();
    if (folders.isEmpty()) {
        return SyncControlState::Unavailable;
    }
    bool anyPaused = false;
    bool anyRunning = false;
    for (auto folder : folders) {
        (folder->syncPaused() ? anyPaused : anyRunning) = true;
    }
    if (anyPaused && anyRunning) {
        return SyncControlState::PauseAndResume;
    }
    return anyPaused ? SyncControlState::Resume : SyncControlState::Pause;
}

// Signals even when the value stays the same, so showTrayPopup() and hideWindow() check _isOpen
// before calling it.
void Systray::setIsOpen(bool isOpen)
{
    _isOpen = isOpen;
    emit isOpenChanged();
}

void Systray::showWindow(WindowPosition)
{
    emit openSettings();
}

void Systray::showTrayPopup(WindowPosition position)
{
    if (_isOpen) {
        return;
    }
    // Without a tray there is nothing to attach the popup to, and the request ends in the settings
    // instead.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        showWindow(position);
        return;
    }
    // The popup counts as open only if the native menu reports that it was shown; otherwise the
    // next request would be turned away.
    if (NativeTrayMenu::show(this, geometry(), position)) {
        setIsOpen(true);
    }
}

void Systray::hideWindow()
{
    if (!_isOpen) {
        return;
    }
    NativeTrayMenu::close();
    // Asked again because closing the native menu may already have led to setIsOpen(false); the
    // change is then not signalled a second time.
    if (_isOpen) {
        setIsOpen(false);
    }
}

// Windows and dialogs

QObject *Systray::createFromDocument(const QString &url, const QVariantMap &properties, bool logErrorList)
{
    // Every window method ends up here, so a missing engine is caught even where the caller did
    // not check for one.
    if (!_trayEngine) {
        qCWarning(lcSystray) << "No QML engine to load" << url;
        return nullptr;
    }
    // Creating from a component with errors crashes in Qt 6.4.
    QQmlComponent component(_trayEngine, QUrl(url));
    // Resource documents load at once, so the component is either ready or in error as soon as it
    // is constructed.
    if (component.isError()) {
        qCWarning(lcSystray) << component.errorString();
        if (logErrorList) {
            qCWarning(lcSystray) << component.errors();
        }
        return nullptr;
    }
    // The properties are set before the object is completed, so required properties and first
    // bindings see them. The result has no parent: it is the caller's to track, to give a parent
    // or to delete. It may be null.
    return component.createWithInitialProperties(properties);
}

void Systray::showAndRaise(QQuickWindow *window)
{
    // Until its first frame is drawn it shows its own colour, not black.
    NativeWindowBackground::set(window, window->color());
    window->show();
    window->raise();
    window->requestActivate();
}

// Takes over what createFromDocument() returned. A null passes through without a message; an
// object of another kind is logged and deleted, so the caller has nothing to clean up but its own
// helpers.
QQuickWindow *Systray::windowOrDrop(QObject *object, const char *notAWindow)
{
    auto window = qobject_cast<QQuickWindow *>(object);
    if (!window && object) {
        qCWarning(lcSystray) << notAWindow;
        object->deleteLater();
    }
    return window;
}

// Any negative index means the current user. The result may still match no user, so callers check
// what UserModel::user() returns.
int Systray::resolveUserIndex(int userIndex)
{
    return userIndex < 0 ? UserModel::instance()->currentUserId() : userIndex;
}

// False means that there was no window and the caller has to create one. New windows go through
// here too, for the placement, which is done before showing so that the window does not appear
// elsewhere first.
bool Systray::showExistingWindow(QQuickWindow *window) const
{
    if (!window) {
        return false;
    }
    positionWindowAtScreenCenter(window);
    showAndRaise(window);
    return true;
}

// The lambda keeps a reference to the hash, so it has to be a member of this object and not a
// local one. With this object as context, the connection ends before the hash can be used after
// its end.
void Systray::trackWindow(QHash<QString, QPointer<QQuickWindow>> &windows, const QString &accountId, QQuickWindow *window)
{
    windows.insert(accountId, window);
    window->setIcon(windowIcon());
    connect(window, &QObject::destroyed, this, [&windows, accountId] {
        // A newer window for the account may have taken the entry already.
        if (windows.value(accountId).isNull()) {
            // QPointers are cleared before destroyed() is emitted, so a null entry is the one of
            // the window now going. Removing an entry that is already missing does nothing.
            windows.remove(accountId);
        }
    });
}

// Null for an unknown user, for one without an account, and when no window was opened or it has
// been deleted.
QQuickWindow *Systray::activitiesWindow(int userIndex) const
{
    const auto user = UserModel::instance()->user(userIndex);
    return user && user->account() ? _activitiesWindows.value(user->account()->id()).data() : nullptr;
}

void Systray::showActivitiesWindow(int userIndex)
{
    const auto index = resolveUserIndex(userIndex);
    const auto user = UserModel::instance()->user(index);
    if (!user) {
        qCWarning(lcSystray) << "Invalid user index for activities window:" << userIndex;
        return;
    }
    const auto accountState = user->accountState();
    if (!accountState || !accountState->account()) {
        qCWarning(lcSystray) << "Could not open activities window without an account state";
        return;
    }
    // The popup closes even if the window cannot be opened after all.
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open activities window as no tray engine was available";
        return;
    }
    const auto accountId = accountState->account()->id();
    if (auto window = _activitiesWindows.value(accountId).data()) {
        // Binding the summary again makes it read the folders' states afresh, so the window does
        // not come back with an outdated header.
        if (auto summary = qvariant_cast<SyncStatusSummary *>(window->property("syncStatusModel"))) {
            summary->setAccountState(accountState);
        }
        showExistingWindow(window);
        // Only now does the window count as shown, and fetching may begin.
        user->refreshOnWindowOpen();
        return;
    }

    // Made before the window because the document receives it as an initial property. This object
    // is its parent only as a fallback: normally it goes with the window, or just below if no
    // window came about.
    auto summary = new SyncStatusSummary(this);
    summary->setAccountState(accountState);
    // Plain values read once at creation; a window that is shown again keeps them.
    const QVariantMap account {
        { QStringLiteral("avatar"), user->avatarUrl() },
        { QStringLiteral("name"), user->name() },
        { QStringLiteral("server"), user->server(true) },
        { QStringLiteral("accentColor"), user->accentColor() },
    };
    auto object = createFromDocument(activitiesWindowDocument,
        { { QStringLiteral("account"), account }, { QStringLiteral("activityUser"), QVariant::fromValue<QObject *>(user) },
            { QStringLiteral("activityModel"), QVariant::fromValue<QObject *>(user->getActivityModel()) },
            { QStringLiteral("syncStatusModel"), QVariant::fromValue(summary) } },
        true);
    auto window = windowOrDrop(object, "Activities window resulted in creation of object that was not a window!");
    if (!window) {
        summary->deleteLater();
        return;
    }
    trackWindow(_activitiesWindows, accountId, window);
    // Ties the summary to the window, so that it does not go on following folders for a window
    // that is gone.
    connect(window, &QObject::destroyed, summary, &QObject::deleteLater);
    showExistingWindow(window);
    user->refreshOnWindowOpen();
}

void Systray::switchActivitiesWindow(QQuickWindow *from, int userIndex)
{
    const auto target = resolveUserIndex(userIndex);
    if (!UserModel::instance()->user(target)) {
        return;
    }
    // The current user changes even if the window on screen already belongs to the target and
    // nothing else needs doing.
    UserModel::instance()->setCurrentUserId(target);
    if (from && activitiesWindow(target) == from) {
        return;
    }
    // Taken before the other window is shown. showActivitiesWindow() puts that one in the centre
    // of the screen, so its position has to be set after the call.
    const auto where = from ? from->position() : QPoint();
    showActivitiesWindow(target);
    auto shown = activitiesWindow(target);
    // If the target's window could not be opened, the old one stays on screen, so that a failed
    // switch does not leave the user without a window.
    if (!shown || !from || shown == from) {
        return;
    }
    // The other account's window takes this one's place.
    shown->setPosition(where);
    // Only hidden: it stays in the hash, and switching back finds it again.
    from->hide();
}

void Systray::showAssistantWindow(int userIndex)
{
    const auto index = resolveUserIndex(userIndex);
    const auto user = UserModel::instance()->user(index);
    // Unlike an unknown user, one without assistant support is an ordinary case; both end here
    // before the popup is closed.
    if (!user || !user->isAssistantEnabled() || !user->account()) {
        qCWarning(lcSystray) << "Not opening assistant window for account without assistant support:" << userIndex;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open assistant window as no tray engine was available";
        return;
    }
    const auto accountId = user->account()->id();
    // Nothing here deletes an assistant window when it is closed, so one that still exists is
    // shown again with its content.
    if (showExistingWindow(_assistantWindows.value(accountId).data())) {
        return;
    }
    auto object = createFromDocument(assistantWindowDocument,
        { { QStringLiteral("userIndex"), index }, { QStringLiteral("currentUser"), QVariant::fromValue<QObject *>(user) } }, true);
    auto window = windowOrDrop(object, "Assistant window resulted in creation of object that was not a window!");
    if (!window) {
        return;
    }
    trackWindow(_assistantWindows, accountId, window);
    showExistingWindow(window);
}

void Systray::showSearchWindow(int userIndex)
{
    const auto index = resolveUserIndex(userIndex);
    const auto user = UserModel::instance()->user(index);
    if (!user) {
        qCWarning(lcSystray) << "Invalid user index for search window:" << userIndex;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open search window as no tray engine was available";
        return;
    }
    const auto state = user->accountState();
    if (!state || !state->account()) {
        qCWarning(lcSystray) << "Could not open search window without an account state";
        return;
    }
    const auto accountId = state->account()->id();
    // Finds a window only while it is open, since closing one deletes it further down.
    if (showExistingWindow(_searchWindows.value(accountId).data())) {
        return;
    }
    const QVariantMap account {
        { QStringLiteral("avatar"), user->avatarUrl() },
        { QStringLiteral("name"), user->name() },
        { QStringLiteral("server"), user->server(true) },
    };
    // Owned by the account state: it goes at the latest with the account.
    QPointer<UnifiedSearchResultsListModel> model = new UnifiedSearchResultsListModel(state.data(), state.data());
    auto object = createFromDocument(searchWindowDocument,
        { { QStringLiteral("account"), account }, { QStringLiteral("searchModel"), QVariant::fromValue(model.data()) } }, true);
    auto window = windowOrDrop(object, "Search window resulted in creation of object that was not a window!");
    if (!window) {
        delete model.data();
        return;
    }
    trackWindow(_searchWindows, accountId, window);
    // Can run twice, once on hiding and once on destruction, and the account may have deleted the
    // model before. The copied QPointer turns a call for a deleted model into nothing, and a
    // repeated deleteLater() is harmless.
    const auto dropModel = [model] {
        if (model) {
            model->deleteLater();
        }
    };
    // Covers a window that is destroyed without having been hidden first.
    connect(window, &QObject::destroyed, this, dropModel);
    // A search window lives until it is closed.
    connect(window, &QWindow::visibleChanged, window, [window, dropModel](bool visible) {
        if (!visible) {
            dropModel();
            window->deleteLater();
        }
    });
    // Closing hides the window, and hiding deletes it through the connection above. A search
    // window therefore does not outlast the account it searches.
    connect(state.data(), &QObject::destroyed, window, &QWindow::close);
    showExistingWindow(window);
}

void Systray::showUserStatusWindow(int userIndex)
{
    auto users = UserModel::instance();
    // No fallback to the current user here: a negative index is refused like one past the last
    // row.
    if (userIndex < 0 || userIndex >= users->rowCount()) {
        qCWarning(lcSystray) << "Invalid user index for user status window:" << userIndex;
        return;
    }
    // A disconnected account or a server without user status is no error, hence only a debug
    // message.
    if (!users->isUserConnected(userIndex) || !users->data(users->index(userIndex, 0), UserModel::ServerHasUserStatusRole).toBool()) {
        qCDebug(lcSystray) << "Not opening user status window for disconnected or unsupported account:" << userIndex;
        return;
    }
    hideWindow();
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open user status window as no tray engine was available";
        return;
    }
    // One window serves all accounts. If it is still open it is pointed at the requested user
    // instead of a second one being opened.
    if (_userStatusWindow) {
        _userStatusWindow->setProperty("userIndex", userIndex);
        showExistingWindow(_userStatusWindow);
        return;
    }
    auto object = createFromDocument(userStatusDocument, { { QStringLiteral("userIndex"), userIndex } }, true);
    auto window = windowOrDrop(object, "User status window resulted in creation of object that was not a window!");
    if (!window) {
        return;
    }
    _userStatusWindow = window;
    window->setIcon(windowIcon());
    // Closed, it goes: the next request loads the status afresh.
    connect(window, &QQuickWindow::visibleChanged, window, [window](bool visible) {
        if (!visible) {
            window->deleteLater();
        }
    });
    showExistingWindow(window);
}

void Systray::createCallDialog(const Activity &callNotification, const AccountStatePtr &accountState)
{
    qCDebug(lcSystray) << "Starting a new call dialog for notification with id: " << callNotification._id
                       << "with text: " << callNotification._subject;
    // A server may deliver the same notification repeatedly; its id makes sure that it rings in
    // one window only.
    if (!_trayEngine || _shownCallNotifications.contains(callNotification._id)) {
        return;
    }
    // Without an account the URL stays empty, and the links below are then taken as they stand.
    const auto accountUrl = accountState && accountState->account() ? accountState->account()->url() : QUrl();
    QVariantList links;
    for (const auto &link : callNotification._links) {
        // The server may name its call page by a path only.
        const auto target = accountUrl.isValid() ? resolveActivityLink(accountUrl, link._link) : QUrl(link._link);
        // Handed over as a map, whose entries QML reads by name; a key renamed here has to be
        // renamed in the document too.
        links.append(QVariantMap {
            { QStringLiteral("imageSource"), link._imageSource },
            { QStringLiteral("imageSourceHovered"), link._imageSourceHovered },
            { QStringLiteral("label"), link._label },
            { QStringLiteral("link"), target.toString() },
            { QStringLiteral("primary"), link._primary },
            { QStringLiteral("verb"), link._verb },
        });
    }
    const auto &chat = callNotification._vocleNotificationData;
    const QVariantMap chatData {
        { QStringLiteral("conversationToken"), chat.conversationToken },
        { QStringLiteral("messageId"), chat.messageId },
        { QStringLiteral("messageSent"), chat.messageSent },
        { QStringLiteral("userAvatar"), chat.userAvatar },
    };
    _callWindows.makeRoom();
    auto object = createFromDocument(callDocument,
        { { QStringLiteral("accountState"), QVariant::fromValue<QObject *>(accountState.data()) },
            { QStringLiteral("vocleNotificationData"), chatData }, { QStringLiteral("links"), links },
            { QStringLiteral("subject"), callNotification._subject }, { QStringLiteral("link"), callNotification._link } },
        false);
    if (!object) {
        return;
    }
    // Noted only once the object exists, so a call whose window failed to open can be tried again
    // when the notification comes back.
    _shownCallNotifications.insert(callNotification._id);
    // Calls that come together would otherwise open exactly on top of each
    // other, hiding the callers before.
    const auto others = _callWindows.openWindows();
    // The list of the others was taken before this line, so the new window is not among them and
    // does not try to get out of its own way.
    _callWindows.add(object);
    // An object that is not a window gives null here, which stackCallWindow() ignores.
    stackCallWindow(qobject_cast<QQuickWindow *>(object), others);
    // A balloon that was up before the call may now lie over its window, so the check is needed
    // here as well as in showMessage().
    hideBalloonOverCallWindows();
}

void Systray::showVocleMessage(const QString &title, const QString &message, const QString &, const QString &, const AccountStatePtr &)
{
    showMessage(title, message, Information);
}

void Systray::createEditFileLocallyLoadingDialog(const QString &fileName)
{
    // One dialog at a time: while it exists, a request for another file changes nothing, not even
    // the name shown. destroyEditFileLocallyLoadingDialog() has to run before the next one can
    // open.
    if (_editFileLocallyLoadingDialog) {
        return;
    }
    _editFileLocallyLoadingDialog = createFromDocument(editLocallyDocument, { { QStringLiteral("fileName"), fileName } }, false);
    if (auto window = qobject_cast<QQuickWindow *>(_editFileLocallyLoadingDialog)) {
        positionWindowAtScreenCenter(window);
        showAndRaise(window);
    }
}

void Systray::destroyEditFileLocallyLoadingDialog()
{
    if (auto window = qobject_cast<QQuickWindow *>(_editFileLocallyLoadingDialog)) {
        destroyDialog(window);
    } else if (_editFileLocallyLoadingDialog) {
        _editFileLocallyLoadingDialog->deleteLater();
    }
    // Clears the guard in the create method at once, although the object itself is deleted only
    // when the event loop gets to it.
    _editFileLocallyLoadingDialog = nullptr;
}

void Systray::createEncryptionTokenDiscoveryDialog()
{
    // The same pairing as for the edit dialog: one at a time, until
    // destroyEncryptionTokenDiscoveryDialog() clears the member.
    if (_encryptionTokenDiscoveryDialog) {
        return;
    }
    _encryptionTokenDiscoveryDialog = createFromDocument(tokenDiscoveryDocument, {}, false);
    if (auto window = qobject_cast<QQuickWindow *>(_encryptionTokenDiscoveryDialog)) {
        positionWindowAtScreenCenter(window);
        showAndRaise(window);
    }
}

void Systray::destroyEncryptionTokenDiscoveryDialog()
{
    if (auto window = qobject_cast<QQuickWindow *>(_encryptionTokenDiscoveryDialog)) {
        destroyDialog(window);
    } else if (_encryptionTokenDiscoveryDialog) {
        _encryptionTokenDiscoveryDialog->deleteLater();
    }
    _encryptionTokenDiscoveryDialog = nullptr;
}

void Systray::createResolveConflictsDialog(const ActivityList &allConflicts)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open the resolve conflicts dialog as no tray engine was available";
        return;
    }
    auto object = createFromDocument(resolveConflictsDocument, { { QStringLiteral("allConflicts"), QVariant::fromValue(allConflicts) } }, false);
    if (!object) {
        return;
    }
    // The new object has no parent; under the application it is deleted at the latest when that
    // goes.
    object->setParent(QCoreApplication::instance());
    if (auto window = qobject_cast<QQuickWindow *>(object)) {
        showAndRaise(window);
    }
}

void Systray::createFileDetailsDialog(const QString &localPath)
{
    // Comes before the engine check, since raising a window that is already open needs no engine.
    if (raiseFileDetailsWindows(localPath)) {
        qCDebug(lcSystray) << "File details dialog already open for" << localPath;
        return;
    }
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "as no tray engine was available";
        return;
    }
    // The details need an account, and the account comes from the sync folder that holds the path.
    // A path outside all of them opens nothing.
    auto folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file details dialog for" << localPath << "no responsible folder found";
        return;
    }
    auto object = createFromDocument(fileDetailsDocument,
        { { QStringLiteral("accountState"), QVariant::fromValue<QObject *>(folder->accountState()) },
            { QStringLiteral("localPath"), localPath } },
        false);
    if (!object) {
        return;
    }
    if (auto window = qobject_cast<QQuickWindow *>(object)) {
        _fileDetailsWindows.append(window);
        showAndRaise(window);
    } else {
        qCWarning(lcSystray) << "File details dialog window resulted in creation of object that was not a window!";
    }
}

bool Systray::raiseOpenDialogs()
{
    // The empty path stands for every file, so all visible details windows in the list are raised.
    return raiseFileDetailsWindows(QString());
}

bool Systray::raiseFileDetailsWindows(const QString &localPath)
{
    for (auto it = _fileDetailsWindows.begin(); it != _fileDetailsWindows.end();) {
        QQuickWindow *window = *it;
        if (!window) {
            it = _fileDetailsWindows.erase(it);
        } else if (!window->isVisible()) {
            // A hidden window is not shown again but removed for good, and a later request builds
            // a new one with fresh details. erase() returns the next entry, so the loop advances
            // only where an entry stays.
            destroyDialog(window);
            it = _fileDetailsWindows.erase(it);
        } else if (localPath.isEmpty() || window->property("localPath").toString() == localPath) {
            showAndRaise(window);
            ++it;
        } else {
            it = _fileDetailsWindows.erase(it);
        }
    }
    return !_fileDetailsWindows.isEmpty();
}

void Systray::createShareDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    // Sent after the dialog has been created, so a new window is already there to receive it. The
    // path tells which file the page is meant for.
    emit showFileDetailsPage(localPath, FileDetailsPage::Sharing);
}

void Systray::createFileActivityDialog(const QString &localPath)
{
    createFileDetailsDialog(localPath);
    emit showFileDetailsPage(localPath, FileDetailsPage::Activity);
}

void Systray::createGovernanceLabelsDialog(const AccountPtr &account, const QString &fileName, const QString &fileId)
{
    // There is no engine check of its own here: createFromDocument() logs a missing engine and
    // returns null, which ends the method below.
    auto object = createFromDocument(governanceLabelsDocument,
        { { QStringLiteral("account"), QVariant::fromValue(account) }, { QStringLiteral("fileName"), fileName },
            { QStringLiteral("fileId"), fileId } },
        true);
    if (!object) {
        return;
    }
    object->setParent(QCoreApplication::instance());
    if (auto window = qobject_cast<QQuickWindow *>(object)) {
        showAndRaise(window);
    }
}

void Systray::presentShareViewInTray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file details dialog for" << localPath;
    createShareDialog(localPath);
}

void Systray::showFileActionsDialog(const QString &localPath)
{
    createFileActionsDialog(localPath);
}

void Systray::presentFileActionsViewInSystray(const QString &localPath)
{
    qCDebug(lcSystray) << "Opening file actions view in tray for" << localPath;
    createFileActionsDialog(localPath);
}

void Systray::createFileActionsDialog(const QString &localPath)
{
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    auto folder = FolderMan::instance()->folderForPath(localPath);
    if (!folder) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no responsible folder found";
        return;
    }
    // Only the local path is known on this way in, so file id and remote path stay empty.
    createFileActionsDialogWithAccountState(localPath, folder->accountState(), QString(), QString());
}

void Systray::createFileActionsDialogWithAccountState(const QString &localPath, AccountState *accountState,
    const QString &fileId, const QString &remoteItemPath)
{
    // Checked again although createFileActionsDialog() has done so, because this method can also
    // be called directly.
    if (!_trayEngine) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "as no tray engine was available";
        return;
    }
    if (!accountState) {
        qCWarning(lcSystray) << "Could not open file actions dialog for" << localPath << "no account state provided";
        return;
    }
    auto object = createFromDocument(fileActionsDocument,
        { { QStringLiteral("accountState"), QVariant::fromValue<QObject *>(accountState) },
            { QStringLiteral("fileId"), fileId }, { QStringLiteral("remoteItemPath"), remoteItemPath },
            { QStringLiteral("shortLocalPath"), QFileInfo(localPath).fileName() }, { QStringLiteral("localPath"), localPath } },
        true);
    if (!object) {
        return;
    }
    if (auto window = qobject_cast<QQuickWindow *>(object)) {
        // The window is not recorded anywhere in this class, so each request opens another one,
        // even for the same file.
        showAndRaise(window);
    } else {
        qCWarning(lcSystray) << "File Actions dialog window resulted in creation of object that was not a window!";
    }
}

void Systray::destroyDialog(QQuickWindow *window) const
{
    if (!window) {
        return;
    }
    // Releases the native window at once, so it leaves the screen now. The object follows through
    // the event loop, so that a handler of the window which is still running does not lose it.
    window->destroy();
    window->deleteLater();
}

void Systray::forceWindowInit(QQuickWindow *window) const
{
    if (!window) {
        return;
    }
    // Only the native window: a map and unmap in one turn races an X window
    // manager, and the show that follows may then never be mapped.
    window->create();
}

// Placement

QScreen *Systray::screenUnderCursor() const
{
    // Null where the cursor is on no screen, for instance in a gap between monitors of different
    // size. With no screen at all the primary one is null too, and the geometry methods then
    // return an empty rectangle.
    if (auto screen = QGuiApplication::screenAt(QCursor::pos())) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

QRect Systray::screenGeometry() const
{
    // When _placement is set, it replaces the live values here and in the next three methods, so
    // that screen, icon and edge always come from the same source.
    if (_placement) {
        return _placement->screen;
    }
    auto screen = screenUnderCursor();
    return screen ? screen->geometry() : QRect();
}

QRect Systray::availableScreenGeometry() const
{
    if (_placement) {
        return _placement->available;
    }
    auto screen = screenUnderCursor();
    return screen ? screen->availableGeometry() : QRect();
}

QPoint Systray::iconCenterOnScreen() const
{
    if (_placement) {
        return _placement->iconCenter;
    }
    const auto iconGeometry = geometry();
    // Not every platform tells where the icon is. The cursor stands in for it, being close to the
    // icon after a click on it.
    if (iconGeometry.isValid()) {
        return iconGeometry.center();
    }
    return QCursor::pos(screenUnderCursor());
}

Systray::TaskBarPosition Systray::taskbarEdge() const
{
    if (_placement) {
        return _placement->edge;
    }
    const auto key = Utility::registryKeyExists(Utility::HKEY_CURRENT_USER, stuckRects3) ? stuckRects3 : stuckRects2;
    if (!Utility::registryKeyExists(Utility::HKEY_CURRENT_USER, key)) {
        // No taskbar record (any desktop but Windows'): the screen edge
        // nearest to the icon holds the panel.
        const auto icon = geometry();
        const auto screen = screenGeometry();
        if (!icon.isValid() || !screen.isValid()) {
            return TaskBarPosition::Bottom;
        }
        const auto center = icon.center();
        // The index of the smallest distance becomes the enum value, so the order here (bottom,
        // left, top, right) has to match the enum's. On a 1920 by 1080 screen an icon centred at
        // 1800, 12 gives 1067, 1800, 12 and 119: index 2, the top. The first wins a tie.
        const int distances[] = { screen.bottom() - center.y(), center.x() - screen.left(), center.y() - screen.top(),
            screen.right() - center.x() };
        return TaskBarPosition(std::min_element(std::begin(distances), std::end(distances)) - std::begin(distances));
    }
    // Numbers outside 0 to 2 are taken as the bottom edge.
    switch (Utility::registryGetKeyValue(Utility::HKEY_CURRENT_USER, key, QStringLiteral("Settings")).toInt()) {
    case 0:
        return TaskBarPosition::Left;
    case 1:
        return TaskBarPosition::Top;
    case 2:
        return TaskBarPosition::Right;
    default:
        return TaskBarPosition::Bottom;
    }
}

void Systray::positionWindowAtScreenCenter(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    // The available area below is looked up by the cursor as well, so window and area belong to
    // the same screen.
    window->setScreen(screenUnderCursor());
    const auto center = availableScreenGeometry().center();
    // With an available area of 1920 by 1040 at the origin the centre is 959, 519, and a window of
    // 400 by 300 goes to 759, 369.
    window->setPosition(center.x() - window->width() / 2, center.y() - window->height() / 2);
}

void Systray::positionNotificationWindow(QQuickWindow *window) const
{
    if (!window || useNormalWindow()) {
        return;
    }
    window->setScreen(screenUnderCursor());
    int spacing = 20;
    auto position = NotificationPosition::Default;
    // Without a known icon place there is no corner to derive. GNOME gets the top right, flush
    // with the edges; on other desktops, or with the variable unset, the window goes to the
    // centre.
    if (!geometry().isValid()) {
        if (!qEnvironmentVariable("XDG_CURRENT_DESKTOP").contains(QLatin1String("GNOME"))) {
            positionWindowAtScreenCenter(window);
            return;
        }
        spacing = 0;
        position = NotificationPosition::TopRight;
    }
    window->setPosition(computeNotificationPosition(window->width(), window->height(), spacing, position));
}

// Moves a new call window up or down until it is clear of the others. Windows under the window
// manager's control are left alone.
void Systray::stackCallWindow(QQuickWindow *window, const QList<QWindow *> &others) const
{
    if (!window || others.isEmpty() || useNormalWindow()) {
        return;
    }
    // The window manager's title bar sits above a window's own area; the
    // same again parts two windows.
    const int titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const auto framed = [titleBar](const QRect &area) { return area.adjusted(0, -titleBar, 0, 0); };
    const auto area = window->screen() ? window->screen()->availableGeometry() : availableScreenGeometry();
    QRect placed(window->position(), window->size());
    // The direction is chosen once, towards the half with more room, and kept. Changing it between
    // steps could send the window back and forth between two others.
    const bool downwards = placed.center().y() <= area.center().y();
    // Each step moves past one window, never back: at most one per window.
    for (int step = 0; step <= others.size(); ++step) {
        const auto taken = std::find_if(others.cbegin(), others.cend(), [&](const QWindow *other) {
            return framed(placed).intersects(framed(QRect(other->position(), other->size())));
        });
        if (taken == others.cend()) {
            break;
        }
        const auto other = framed(QRect((*taken)->position(), (*taken)->size()));
        // Both rectangles need their title bars, and one more is left as a gap. With a title bar
        // of 30 and another window at 100 with height 200, its frame spans 70 to 299. The new
        // window then goes to 360, its own frame starting at 330.
        placed.moveTop(downwards ? other.bottom() + 1 + 2 * titleBar : other.top() - titleBar - placed.height());
    }
    // Brings the window back if the stack has run off the screen. On a full screen it may then
    // overlap another one: staying visible comes first.
    window->setPosition(fitRectToScreen(area, 0, placed.topLeft(), placed.bottomRight()).topLeft());
}

void Systray::hideBalloonOverCallWindows()
{
    const auto calls = _callWindows.openWindows();
    if (calls.isEmpty()) {
        return;
    }
    const int titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
    for (auto widget : QApplication::topLevelWidgets()) {
        // QBalloonTip is a private Qt class, so it can be recognised only by its name. Where the
        // platform shows messages itself there is no such widget, and nothing is hidden.
        if (!widget->isVisible() || !widget->inherits("QBalloonTip")) {
            continue;
        }
        const auto balloon = widget->frameGeometry();
        if (std::any_of(calls.cbegin(), calls.cend(), [&](const QWindow *call) {
                // The title bar is added on top, as it lies outside the window's own area but
                // holds part of what must stay readable.
                return balloon.intersects(QRect(call->position(), call->size()).adjusted(0, -titleBar, 0, 0));
            })) {
            qCInfo(lcSystray) << "Hiding the tray message over a ringing call";
            widget->hide();
        }
    }
}

namespace {
    // A fixed corner overrides the taskbar edge and the icon centre.
    void applyCorner(Systray::NotificationPosition position, const QRect &rect, Systray::TaskBarPosition *edge, QPoint *center)
    {
        using P = Systray::NotificationPosition;
        using E = Systray::TaskBarPosition;
        switch (position) {
        case P::TopLeft:
            *edge = E::Top;
            *center = QPoint(0, 0);
            break;
        case P::TopRight:
            *edge = E::Top;
            *center = QPoint(rect.width(), 0);
            break;
        case P::BottomLeft:
            *edge = E::Bottom;
            *center = QPoint(0, rect.height());
            break;
        case P::BottomRight:
            *edge = E::Bottom;
            *center = QPoint(rect.width(), rect.height());
            break;
        // Keeps the edge and the icon centre that the caller has found.
        case P::Default:
            break;
        }
    }
}

// Finds the corner of the available area that lies on the taskbar's edge and nearest to the icon,
// moved inwards by the spacing. With a bottom taskbar, an area of 1920 by 1040 at the origin, an
// icon at 1800, 1060 and a spacing of 20, that is 1899, 1019.
QPoint Systray::computeNotificationReferencePoint(int spacing, NotificationPosition position) const
{
    auto center = iconCenterOnScreen();
    auto edge = taskbarEdge();
    const auto rect = availableScreenGeometry();
    applyCorner(position, rect, &edge, &center);
    qCDebug(lcSystray) << "screenRect:" << rect;
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "trayIconCenter:" << center;

    const bool leftHalf = center.x() < rect.center().x();
    const bool upperHalf = center.y() < rect.center().y();
    switch (edge) {
    case TaskBarPosition::Bottom:
        return { leftHalf ? rect.left() + spacing : rect.right() - spacing, rect.bottom() - spacing };
    case TaskBarPosition::Left:
        return { rect.left() + spacing, upperHalf ? rect.top() + spacing : rect.bottom() - spacing };
    case TaskBarPosition::Top:
        return { leftHalf ? rect.left() + spacing : rect.right() - spacing, rect.top() + spacing };
    case TaskBarPosition::Right:
        return { rect.right() - spacing, upperHalf ? rect.top() + spacing : rect.bottom() - spacing };
    }
    // Reached only if the edge holds none of the four values.
    return {};
}

// Shifts the rectangle, without resizing it, so that a side sticking out ends up the spacing
// inside the screen. With a screen ending at 1919, a spacing of 20 and a rectangle from 1800 to
// 2200, the shift is -301 and the right side lands on 1899. Each axis is shifted once at most, so
// a rectangle larger than the screen still sticks out, and one already inside stays put, however
// close to the edge.
QRect Systray::fitRectToScreen(const QRect &screen, int spacing, QPoint topLeft, QPoint bottomRight)
{
    const QRect rect(topLeft, bottomRight);
    int dx = 0;
    int dy = 0;
    if (rect.left() < screen.left()) {
        dx = spacing + screen.left() - rect.left();
    } else if (rect.right() > screen.right()) {
        dx = screen.right() - spacing - rect.right();
    }
    if (rect.top() < screen.top()) {
        dy = spacing + screen.top() - rect.top();
    } else if (rect.bottom() > screen.bottom()) {
        dy = screen.bottom() - spacing - rect.bottom();
    }
    return rect.translated(dx, dy);
}

// Lets the window grow from the reference point into the screen. The reference point of 1899, 1019
// at a bottom taskbar puts a window of 400 by 100 at 1499, 919.
QPoint Systray::computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const
{
    const auto reference = computeNotificationReferencePoint(spacing, position);
    // The reference point comes from the available area, so it already clears the taskbar; the
    // halves and the final fit go by the whole screen.
    const auto screen = screenGeometry();
    auto center = iconCenterOnScreen();
    auto edge = taskbarEdge();
    applyCorner(position, screen, &edge, &center);

    const bool leftHalf = center.x() < screen.center().x();
    const bool upperHalf = center.y() < screen.center().y();
    QPoint topLeft;
    switch (edge) {
    case TaskBarPosition::Bottom:
        topLeft = leftHalf ? QPoint(reference.x(), reference.y() - height) : QPoint(reference.x() - width, reference.y() - height);
        break;
    case TaskBarPosition::Left:
        // At the left and right edges the icon's height decides whether the window hangs down from
        // the point or stands on it; at the top and bottom its horizontal place chooses the side.
        topLeft = upperHalf ? reference : QPoint(reference.x(), reference.y() - height);
        break;
    case TaskBarPosition::Top:
        topLeft = leftHalf ? reference : QPoint(reference.x() - width, reference.y());
        break;
    case TaskBarPosition::Right:
        topLeft = upperHalf ? QPoint(reference.x() - width, reference.y()) : QPoint(reference.x() - width, reference.y() - height);
        break;
    }
    // QRect counts both corners as inside, so this is one pixel wider and taller than the window;
    // only its top left corner is used in the end.
    const QRect unfitted(topLeft, topLeft + QPoint(width, height));
    const auto fitted = fitRectToScreen(screen, spacing, unfitted.topLeft(), unfitted.bottomRight());
    qCDebug(lcSystray) << "taskbarScreenEdge:" << edge;
    qCDebug(lcSystray) << "screenRect:" << screen;
    qCDebug(lcSystray) << "windowRect (reference)" << unfitted;
    qCDebug(lcSystray) << "windowRect (adjusted)" << fitted;
    qCDebug(lcSystray) << "referencePoint" << reference;
    return fitted.topLeft();
}

}
