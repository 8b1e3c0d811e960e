#pragma once


#include "activity/activity.h"
#include "incomingcallwindows.h"
#include "syncfwd.h"

#include <QExplicitlySharedDataPointer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlNetworkAccessManagerFactory>
#include <QSet>
#include <QSystemTrayIcon>

#include <optional>

class QMenu;

class QQuickWindow;
class QScreen;

namespace VRN {

class AccountState;
using AccountStatePtr = QExplicitlySharedDataPointer<AccountState>;

// Network access of the tray's QML engine: the program's own access manager
// with a disk cache. May be called from the engine's loader threads.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    QNetworkAccessManager *create(QObject *parent) override;
};

// The notification-area icon and the owner of the QML engine every tray
// window is created on. GUI thread only; lives until the program ends.
class Systray : public QSystemTrayIcon
{
    Q_OBJECT
    Q_PROPERTY(QString windowTitle READ windowTitle CONSTANT)
    Q_PROPERTY(bool useNormalWindow READ useNormalWindow CONSTANT)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setIsOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool enableAddAccount READ enableAddAccount CONSTANT)

public:
    enum class TaskBarPosition { Bottom, Left, Top, Right };
    Q_ENUM(TaskBarPosition)
    enum class NotificationPosition { Default, TopLeft, TopRight, BottomLeft, BottomRight };
    Q_ENUM(NotificationPosition)
    enum class WindowPosition { Default, Center };
    Q_ENUM(WindowPosition)
    enum class SyncControlState { Unavailable, Pause, Resume, PauseAndResume };
    Q_ENUM(SyncControlState)
    enum class FileDetailsPage { Activity, Sharing };
    Q_ENUM(FileDetailsPage)

    static Systray *instance();
    ~Systray() override;

    QQmlApplicationEngine *trayEngine() const { return _trayEngine.data(); }

    QString windowTitle() const;
    bool useNormalWindow() const;
    bool isOpen() const { return _isOpen; }
    bool enableAddAccount() const { return true; }
    // The menu is open or an activities window is visible.
    bool isTrayShowing() const;
    SyncControlState syncControlState() const;
    // The text of the pause or resume entry, the same in both tray menus:
    // "... for all" only when there is more than one folder.
    QString syncControlText(bool pause) const;

    bool raiseOpenDialogs();
    bool raiseFileDetailsWindows(const QString &localPath = QString());
    void createFileDetailsDialog(const QString &localPath);
    void createFileActionsDialog(const QString &localPath);
    void createFileActionsDialogWithAccountState(const QString &localPath, VRN::AccountState *accountState,
        const QString &fileId, const QString &remoteItemPath);
    // The activities window of a user, when one exists.
    QQuickWindow *activitiesWindow(int userIndex) const;

    // Placement next to the icon. Overridable screen data keeps the geometry
    // testable without a real taskbar.
    QPoint computeNotificationPosition(int width, int height, int spacing, NotificationPosition position) const;
    QPoint computeNotificationReferencePoint(int spacing, NotificationPosition position) const;
    struct PlacementOverride
    {
        QRect screen;
        QRect available;
        QPoint iconCenter;
        TaskBarPosition edge = TaskBarPosition::Bottom;
    };
    void setPlacementOverrideForTest(const std::optional<PlacementOverride> &placement) { _placement = placement; }

    // The menu on the icon's right-click, rebuilt when accounts change.
    QMenu *trayContextMenu() const;

    // Loads a compiled-in document on the tray engine; null when there is
    // no engine or the document has errors.
    QObject *createFromDocument(const QString &url, const QVariantMap &properties, bool logErrorList);

signals:
    void openAccountWizard();
    void openSettings();
    void openSettingsForSandboxReapproval();
    void openHelp();
    void shutdown();
    void showFileDetailsPage(const QString &fileLocalPath, VRN::Systray::FileDetailsPage page);
    void sendChatMessage(const QString &token, const QString &message, const QString &replyTo);
    void showErrorMessageDialog(const QString &error);
    void isOpenChanged();
    void hideSettingsDialog();
    // A local path to reveal in the file manager; the GUI controller does it.
    void openPath(const QString &localPath);
    // Each balloon shown, for the log and for tests.
    void messageShown(const QString &title, const QString &message);

public slots:
    void openUrlInBrowser(const QUrl &url) const;
    void setTrayEngine(QQmlApplicationEngine *trayEngine);
    void create();
    void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::Information);
    void showUpdateMessage(const QString &title, const QString &message, const QUrl &webUrl);
    void createEditFileLocallyLoadingDialog(const QString &fileName);
    void destroyEditFileLocallyLoadingDialog();
    void createResolveConflictsDialog(const VRN::ActivityList &allConflicts);
    // The ringing window of an incoming call, once per notification.
    void createCallDialog(const VRN::Activity &callNotification, const VRN::AccountStatePtr &accountState);
    void showVocleMessage(const QString &title, const QString &message, const QString &token, const QString &messageId,
        const VRN::AccountStatePtr &accountState);
    void createEncryptionTokenDiscoveryDialog();
    void destroyEncryptionTokenDiscoveryDialog();
    void createShareDialog(const QString &localPath);
    void createFileActivityDialog(const QString &localPath);
    // The window that applies governance labels to one synced file.
    void createGovernanceLabelsDialog(const VRN::AccountPtr &account, const QString &fileName, const QString &fileId);
    void showFileActionsDialog(const QString &localPath);
    void presentShareViewInTray(const QString &localPath);
    void presentFileActionsViewInSystray(const QString &localPath);
    void showActivitiesWindow(int userIndex = -1);
    // The account switcher of an activities window: the other account's
    // window takes the place of `from`.
    void switchActivitiesWindow(QQuickWindow *from, int userIndex);
    void showAssistantWindow(int userIndex = -1);
    void showSearchWindow(int userIndex = -1);
    void showUserStatusWindow(int userIndex);
    void destroyDialog(QQuickWindow *window) const;
    void forceWindowInit(QQuickWindow *window) const;
    void positionWindowAtScreenCenter(QQuickWindow *window) const;
    void positionNotificationWindow(QQuickWindow *window) const;
    void showWindow(VRN::Systray::WindowPosition position = WindowPosition::Default);
    void showTrayPopup(VRN::Systray::WindowPosition position = WindowPosition::Default);
    void hideWindow();
    void setSyncIsPaused(bool syncIsPaused);
    void setIsOpen(bool isOpen);

private slots:
    void slotPauseAllFolders();
    void slotUnpauseAllFolders();

private:
    Systray();
    Q_DISABLE_COPY_MOVE(Systray)

    void buildContextMenu();
    static void setPausedOnAllFolders(bool pause);
    static void showAndRaise(QQuickWindow *window);
    static int resolveUserIndex(int userIndex);
    // The created object as a window; anything else goes, with a warning.
    static QQuickWindow *windowOrDrop(QObject *object, const char *notAWindow);
    // Centres, shows and raises a living window; false for none.
    bool showExistingWindow(QQuickWindow *window) const;
    void trackWindow(QHash<QString, QPointer<QQuickWindow>> &windows, const QString &accountId, QQuickWindow *window);

    QScreen *screenUnderCursor() const;
    QRect screenGeometry() const;
    QRect availableScreenGeometry() const;
    QPoint iconCenterOnScreen() const;
    TaskBarPosition taskbarEdge() const;
    static QRect fitRectToScreen(const QRect &screen, int spacing, QPoint topLeft, QPoint bottomRight);
    // Moves a placed call window off the other call windows, frames
    // included, away from the tray icon's edge: each caller shows whole.
    void stackCallWindow(QQuickWindow *window, const QList<QWindow *> &others) const;
    // Our own tray balloon (where no notification service shows messages)
    // is not left over a ringing call's window, where it would hide the
    // caller.
    void hideBalloonOverCallWindows();

    bool _isOpen = false;
    // Owned by the object given to setTrayEngine(): it may go first at quit.
    QPointer<QQmlApplicationEngine> _trayEngine;
    QPointer<QMenu> _contextMenu;
    QPointer<QObject> _editFileLocallyLoadingDialog;
    QPointer<QObject> _encryptionTokenDiscoveryDialog;
    QHash<QString, QPointer<QQuickWindow>> _activitiesWindows;
    QHash<QString, QPointer<QQuickWindow>> _assistantWindows;
    QHash<QString, QPointer<QQuickWindow>> _searchWindows;
    QPointer<QQuickWindow> _userStatusWindow;
    QList<QPointer<QQuickWindow>> _fileDetailsWindows;
    QSet<qint64> _shownCallNotifications;
    IncomingCallWindows _callWindows;
    AccessManagerFactory _accessManagerFactory;
    std::optional<PlacementOverride> _placement;
};

}
