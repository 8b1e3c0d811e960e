// The tray's windows on a real X display with the real user model and the
// test server, reached as a user reaches them: one activities window per
// account with its switcher, rows that act (conflicts, notification actions,
// chat replies), the assistant, and an incoming call that rings beside the
// icon until it was answered elsewhere.

#include "../folders/folderfixture.h"
#include "activity/activityclock.h"
#include "activity/activitylistmodel.h"
#include "displaytestmain.h"
#include "firstsight.h"
#include "recordingfilemanager.h"
#include "folderdialogs/conflictdialog.h"
#include "folderdialogs/invalidfilenamedialog.h"
#include "harrowfieldgui.h"
#include "settings/accountsettings.h"
#include "settings/settingsdialog.h"
#include "theme.h"
#include "tray/nativetraymenu.h"
#include "tray/notificationsoundplayer.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "traymenuclicks.h"

#include <QCheckBox>
#include <QLabel>
#include <QTextDocument>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QMessageBox>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QStyle>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>

#include <functional>

using namespace VRN;

namespace {
// The log lives apart from the back end that writes it. The factory hands each back end over as a
// unique_ptr, so it can go together with its player, while the test keeps its own shared_ptr and
// still reads the calls afterwards, as testIncomingCallRingsUntilJoined does once the ring tone
// object is gone.
struct SoundCalls
{
    // One entry per call, in call order: "source " and a path, "play " and the number of loops, or
    // "stop". The order matters to the incoming-call test, which takes the first entry as the
    // source, the second as the play and the rest as stops.
    QStringList calls;
};

// A sound back end that writes down what it is asked to do; it plays until
// it is stopped.
class RecordingSoundBackend : public NotificationSoundPlayer::Backend
{
public:
    // Each call of a test's factory passes a copy of the same pointer, so several call windows,
    // each with a player of its own, write into one common list.
    explicit RecordingSoundBackend(std::shared_ptr<SoundCalls> sounds)
        : _sounds(std::move(sounds))
    {
    }
    // The prefix is seven characters long with its blank, and testIncomingCallRingsUntilJoined
    // cuts it off with mid(7) to get the path back. Change the two together.
    void setSource(const QString &filePath) override { _sounds->calls.append(QStringLiteral("source ") + filePath); }
    void play(int loops) override { _sounds->calls.append(QStringLiteral("play %1").arg(loops)); }
    void stop() override { _sounds->calls.append(QStringLiteral("stop")); }
    // With loops left to the back end, the incoming-call test expects the whole count in a single
    // "play 9" and no further plays after it.
    bool handlesLoops() const override { return true; }
    // The incoming-call test opens the source it was given as a file on disk and compares its
    // bytes with the sound in the resources, so the back end has to ask for a real path here.
    bool needsFilesystemPath() const override { return true; }

private:
    std::shared_ptr<SoundCalls> _sounds;
};

// Stands in for the desktop's opening of local files.
class OpenedFiles : public QObject
{
    Q_OBJECT
public:
    // In the order of opening. testHighlightFollowsTheClickedRow takes each entry out once it is
    // checked, so a size of 1 there means one opening since the last click.
    QList<QUrl> urls;
public slots:
    // This must stay a slot with a single QUrl argument: QDesktopServices::setUrlHandler gets its
    // name as the string "open" and calls it through the meta-object, so a rename is not noticed
    // when compiling.
    void open(const QUrl &url) { urls.append(url); }
};
}

// All tests share one server, two accounts and one user model, set up once in initTestCase; alice
// is number 0 and bob number 1, for the fixture as well as for the user model and the tray. What a
// test adds to alice's activity list or to the server's notifications has to go again before the
// next test, since later ones count rows or look them up by number.
class TestTrayWindow : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    // A member, because the server is started with the path of a file in this directory, and
    // QTemporaryDir deletes the directory with its contents when it is destroyed.
    QTemporaryDir _capabilities;
    // A child of the test object, so Qt deletes it. It is made in initTestCase after both accounts
    // exist and before the account list is announced as initialized.
    harrowfieldGui *_gui = nullptr;
    // Handed out by the fixture and not deleted here; the same holds for bob's state and the
    // folder below. They are unusable once cleanupTestCase has cleared the fixture.
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;
    // Alice's folder, paused right after it was added. The tests write files into it and invent
    // the sync results for them, and alice's window is expected to say "Sync paused". Bob has no
    // folder, which his window is expected to say too.
    Folder *_documents = nullptr;

    // Hidden windows are skipped because a closed window can live on and be shown again later. The
    // cast leaves out the native windows of widgets, which are top-level windows too.
    static QList<QQuickWindow *> visibleWindows(const QString &objectName)
    {
        QList<QQuickWindow *> result;
        for (auto window : QGuiApplication::topLevelWindows()) {
            auto quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->isVisible() && quick->objectName() == objectName) {
                result.append(quick);
            }
        }
        return result;
    }

    // Null when no window matches and also when several do, so a result that is not null proves
    // that there is exactly one such window.
    static QQuickWindow *visibleWindow(const QString &objectName)
    {
        const auto windows = visibleWindows(objectName);
        return windows.size() == 1 ? windows.first() : nullptr;
    }

    // Finds a dialog by its class instead of a name. qobject_cast needs Q_OBJECT in that class and
    // also accepts subclasses. Null while the dialog is missing or hidden, so tests use it both to
    // wait for a dialog and to wait until it has closed.
    template <typename Widget>
    static Widget *shownWidget()
    {
        for (auto widget : QApplication::topLevelWidgets()) {
            if (auto found = qobject_cast<Widget *>(widget); found && found->isVisible()) {
                return found;
            }
        }
        return nullptr;
    }

    // For windows looked up without an object name. The whole title has to match, and the first
    // visible match wins, so this says nothing about how many there are.
    static QQuickWindow *windowTitled(const QString &title)
    {
        for (auto window : QGuiApplication::topLevelWindows()) {
            auto quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->isVisible() && quick->title() == title) {
                return quick;
            }
        }
        return nullptr;
    }

    // Items by name through the visual tree: delegates are not QObject
    // children of the window.
    static QQuickItem *itemNamed(QQuickItem *root, const QString &name)
    {
        // Null is allowed so that lookups can be nested: itemNamed(rowWithMessage(window, text),
        // name) is simply null while the row is missing, and a waiting macro can go on asking.
        if (!root) {
            return nullptr;
        }
        // For a QQuickItem, isVisible() is false also when a parent is hidden. A hidden item of
        // this name therefore counts as absent, which lets the tests check that a notice or badge
        // is not shown, and the search goes on to others of the same name.
        if (root->objectName() == name && root->isVisible()) {
            return root;
        }
        // Depth first, in the order of the child items, and the first match wins. For names that
        // repeat in each row, such as "actionButton0", start from the row instead of the window
        // unless one of several will do.
        for (auto child : root->childItems()) {
            if (auto found = itemNamed(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    static QQuickItem *itemNamed(QQuickWindow *window, const QString &name)
    {
        // A window that was not found gives null here as well, so a failed lookup ends in a failed
        // check and not in a crash.
        if (!window) {
            return nullptr;
        }
        // From the root, so that open menus and popups are found too.
        auto root = window->contentItem()->parentItem() ? window->contentItem()->parentItem() : window->contentItem();
        return itemNamed(root, name);
    }

    // At least `least` images below the item, none of them still loading.
    static bool imagesLoaded(QQuickItem *root, int least)
    {
        // Counts images that are done, whether ready or failed. The minimum keeps a list whose
        // rows are not there yet from passing merely because nothing in it is loading.
        int loaded = 0;
        // A std::function, because the lambda has to name itself in order to walk down the tree;
        // it is captured by reference and used only within this call.
        std::function<bool(QQuickItem *)> walk = [&](QQuickItem *item) {
            // The image class is private to Qt Quick, so it is recognised by its class name.
            // Images without a source are left out, since they have nothing to load and would
            // never become ready.
            if (item->inherits("QQuickImageBase") && item->isVisible() && !item->property("source").toUrl().isEmpty()) {
                const int status = item->property("status").toInt();
                if (status != 1 && status != 3) { // neither ready nor failed
                    return false;
                }
                ++loaded;
            }
            const auto children = item->childItems();
            // Stops at the first image that is still loading, so the count is complete only when
            // the whole walk returned true.
            return std::all_of(children.cbegin(), children.cend(), walk);
        };
        // The order matters: a null root must not be walked, and the count means something only
        // after the walk has run.
        return root && walk(root) && loaded >= least;
    }

    // A missing item yields a text that names it, "<missing syncStatus>" for instance. A failed
    // comparison then tells an absent item from an empty one, and comparing with an empty string
    // does not pass by accident.
    static QString textOf(QQuickWindow *window, const QString &name)
    {
        auto item = itemNamed(window, name);
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    // Every text the window shows, in the order of its items.
    static QStringList shownTexts(QQuickWindow *window)
    {
        QStringList texts;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            // Ends the walk for everything below as well, since the children of a hidden item are
            // not shown either.
            if (!item->isVisible()) {
                return;
            }
            // Text elements only, matched by class name because the class is private to Qt Quick.
            // What is typed into an input field is of another class and is not listed.
            if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
                texts.append(item->property("text").toString());
            }
            const auto children = item->childItems();
            std::for_each(children.cbegin(), children.cend(), walk);
        };
        walk(window->contentItem());
        return texts;
    }

    // The shown row whose message is the given one.
    static QQuickItem *rowWithMessage(QQuickWindow *window, const QString &message)
    {
        // Rows are named by their position, so the position is searched anew in each call: after a
        // row above has gone, the same message is found under a smaller number. A number without
        // an item does not end the search, as a list view need not have items for rows out of
        // sight. Rows from number 50 on are not looked at.
        for (int row = 0; row < 50; ++row) {
            auto item = itemNamed(window, QStringLiteral("activityRow%1").arg(row));
            auto label = itemNamed(item, QStringLiteral("activityMessage"));
            if (label && label->property("text").toString() == message) {
                return item;
            }
        }
        return nullptr;
    }

    // A real pointer click and not an event sent to the item: it lands on whatever lies on top at
    // that place of the screen, so the item has to be in view and uncovered. A null item gives
    // false, which lets callers pass a lookup straight in.
    static bool click(QQuickItem *item)
    {
        if (!item) {
            return false;
        }
        // The centre in screen coordinates, since xdotool knows nothing of windows. An item of 40
        // by 20 whose top left corner is at 100,200 on the screen is clicked at 120,210.
        const auto center = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        // Moving and clicking go in one xdotool call. The result is that of xdotool and does not
        // say that the item took the click, so callers wait for an effect afterwards.
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()),
            QString::number(center.y()), QStringLiteral("click"), QStringLiteral("1") });
    }

    // The keys go to whichever window has the keyboard, so callers first wait until the wanted
    // field has the active focus. The delay is 20 milliseconds between keystrokes.
    static bool type(const QString &text)
    {
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text });
    }

    // Takes the X name of the key, such as "Return", "Tab" or "Down", and like type() reaches the
    // window that has the keyboard.
    static bool press(const QString &key)
    {
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), key });
    }

    // Also clears up after a test that stopped half way and left its dialog open. Dialogs made of
    // widgets need the second loop, as their native windows are no QQuickWindow; other widgets,
    // the tray's balloon among them, are left alone.
    static void closeQuickWindows()
    {
        for (auto window : QGuiApplication::topLevelWindows()) {
            if (qobject_cast<QQuickWindow *>(window) && window->isVisible()) {
                window->close();
            }
        }
        for (auto widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog *>(widget) && widget->isVisible()) {
                widget->close();
            }
        }
    }

    // The activities window of a user, opened as a user opens it: a click on
    // the tray icon, then the entry of the account's submenu.
    QQuickWindow *openActivities(int userIndex, const QString &entry = QStringLiteral("More activity\u2026"))
    {
        // With an alert on the account the callers pass the entry that names it, such as "Resolve:
        // Sync conflicts"; the default entry serves the others.
        if (!Test::chooseTrayMenuEntry(userIndex, entry)) {
            return nullptr;
        }
        QQuickWindow *window = nullptr;
        // The window is asked for again in each round because it may not exist yet. Waiting for it
        // to be exposed matters to the callers, which click on it by screen position or take its
        // picture at once. Null after ten seconds, which each caller checks.
        if (!QTest::qWaitFor([&window, userIndex] { return (window = Systray::instance()->activitiesWindow(userIndex)) && window->isExposed(); }, 10000)) {
            return nullptr;
        }
        return window;
    }

    // A sync result of a file in alice's folder, as her tray user records it.
    Activity fileRow(qint64 id, SyncFileItem::Status status, const QString &filePath, const QString &message) const
    {
        // Builds the row in memory only: neither the file nor the row in the model exists until
        // the caller adds them. Callers overwrite the subject and the time where the test depends
        // on them.
        Activity activity;
        activity._type = Activity::SyncFileItemType;
        // Rows that are in the list together need different ids, so the tests keep to ranges of
        // their own: 61 to 64 in one, 81 to 94 and 121 to 123 in another.
        activity._id = id;
        activity._syncFileItemStatus = status;
        activity._objectType = QStringLiteral("files");
        // Part of what tells one activity from another here: the tests that look a notification up
        // in the model fill in nothing but its type, its id and this name.
        activity._accountDisplayName = _alice->account()->displayName();
        activity._folderAlias = _documents->alias();
        // Relative to the folder's local path. The tests that need the file itself write it under
        // _documents->path() and the same name.
        activity._filePath = filePath;
        activity._message = message;
        // The list shows the newest on top, so callers with several rows move this back by a
        // minute per row to fix their order.
        activity._dateTime = QDateTime::currentDateTime();
        return activity;
    }

    Activity conflictOf(const QString &baseName, const QString &copyName, qint64 id)
    {
        // Leaves the files as a conflict leaves them: the server's version has the plain name and
        // the local one was moved to the copy's name. The two contents differ and name their
        // origin, so that the test can tell later which version ended up where.
        Test::FolderFixture::writeLocal(_documents->path() + baseName, "server version of " + baseName.toUtf8());
        Test::FolderFixture::writeLocal(_documents->path() + copyName, "my version of " + baseName.toUtf8());
        // Both the path and the message are the copy's name, because the row stands for the
        // conflicted copy and not for the file it was made from.
        auto activity = fileRow(id, SyncFileItem::Conflict, copyName, copyName);
        activity._subject = QStringLiteral("Conflict: server version downloaded, local copy renamed and not uploaded.");
        // The row's action is the local one that settles the conflict. It has a verb and no link,
        // so nothing of it points to the server.
        ActivityLink resolve;
        resolve._label = QStringLiteral("Resolve conflict");
        resolve._verb = "FIX_CONFLICT_LOCALLY";
        resolve._primary = true;
        activity._links.append(resolve);
        return activity;
    }

    // Hands over the complete list for alice: a test takes a notification away by sending the list
    // without it, and clears all with an empty list. The client learns of it only when it asks, so
    // most callers follow with slotRefreshNotifications().
    void setServerNotifications(const QJsonArray &list)
    {
        int status = 0;
        _fixture.server().control("POST", QStringLiteral("notifications"),
            { { QStringLiteral("user"), _fixture.server().user(0).name }, { QStringLiteral("notifications"), list } }, &status);
        // A failed comparison leaves only this function. The test is marked as failed, but its
        // caller goes on, which also makes the function usable from a scope guard.
        QCOMPARE(status, 200);
    }

private slots:
    void initTestCase()
    {
        // Rows minutes old read as minutes, not as a day back across a
        // midnight, whenever the test runs.
        Test::useZoneWhereItIsNoon();
        // The server offers the assistant besides its usual services.
        const auto capabilities = _capabilities.filePath(QStringLiteral("capabilities.json"));
        // Has to be written before the server starts, which gets the file's path as an argument.
        // Without the assistant in it there would be no assistant for testAssistantFromTheWindow
        // to open.
        QVERIFY(Test::FolderFixture::writeLocal(capabilities, R"({"assistant": {"enabled": true, "version": "2.0.0"}})"));
        VRN::Test::TestServer::Options options;
        options.extraArguments = { QStringLiteral("--capabilities"), capabilities };
        QVERIFY2(_fixture.start(options), qPrintable(_fixture.errorString()));
        // Keeps checks of their own accord from changing an account's state in the middle of a
        // test. testRefusedConnectionShowsOnTheAvatar calls checkConnectivity() itself for each
        // change it wants to see.
        AccountState::setAutomaticChecksEnabled(false);
        // The settings are written before the accounts connect and the user model is filled, so
        // that notifications, chat messages and calls are on from the beginning.
        ConfigFile().setOptionalServerNotifications(true);
        ConfigFile().setShowChatNotifications(true);
        ConfigFile().setShowCallNotifications(true);
        _alice = _fixture.connectedAccount(0);
        _bob = _fixture.connectedAccount(1);
        // Stops here when an account could not be connected, because the lines below use both
        // pointers unchecked.
        QVERIFY(_alice && _bob);
        _documents = _fixture.addFolder(_alice, _fixture.newLocalDir(QStringLiteral("Documents")));
        // Without the pause the folder could sync the files that the tests put there or take
        // conflicts apart on its own.
        _documents->setSyncPaused(true);
        _gui = new harrowfieldGui(this);
        // No accounts are loaded from a configuration here, so the signal that follows loading is
        // given by hand. The comparison after it makes sure that both accounts have arrived in the
        // user model.
        emit AccountManager::instance()->accountListInitialized();
        QCOMPARE(UserModel::instance()->rowCount(), 2);
        // Tests reach alice as user 0 no matter who is current; this only fixes the starting
        // point, as the switcher in testWindowPerAccount later makes bob the current user.
        UserModel::instance()->setCurrentUserId(0);
    }

    // Runs after each test function and after each row of its data, also when the test failed. The
    // wait at the end keeps a window that is still closing from being counted or found by the next
    // test.
    void cleanup()
    {
        closeQuickWindows();
        NativeTrayMenu::close();
        QTRY_VERIFY(visibleWindows(QStringLiteral("trayWindow")).isEmpty());
    }

    // The windows go before the accounts and the server that they show are taken down by the
    // fixture.
    void cleanupTestCase()
    {
        closeQuickWindows();
        _fixture.clear();
    }

    // One window per account: asked again, the same window comes back; the
    // switcher marks the window's own account, and a click on another one
    // puts that account's window in its place. While the window is open a
    // click on the tray icon still opens the menu.
    void testWindowPerAccount()
    {
        auto aliceUser = UserModel::instance()->user(0);
        auto upload = fileRow(1, SyncFileItem::Success, QStringLiteral("report.odt"), QStringLiteral("You created report.odt"));
        upload._subject = QStringLiteral("report.odt");
        // Two minutes back, so that the row's age reads "2min" below and not a label for something
        // that has just happened.
        upload._dateTime = upload._dateTime.addSecs(-120);
        aliceUser->getActivityModel()->addSyncFileItemToActivityList(upload);
        // Gone also when a check fails: the rows of later tests stand alone.
        const auto removeUpload = qScopeGuard([aliceUser, upload] { aliceUser->getActivityModel()->removeActivityFromActivityList(upload); });

        // Requests up to here belong to the setting-up or to earlier tests. Only entries after
        // this position of the log can prove that opening the window asked for the activities.
        const auto since = _fixture.server().requestLog().size();
        auto window = openActivities(0);
        QVERIFY(window);
        QCOMPARE(window->title(), QStringLiteral("Quillmoor"));
        // The window counts as open before the account refreshes for it: its
        // activities are asked for.
        const auto activitiesAsked = [this, since] {
            // The log is fetched anew in each round of the wait, from the remembered position on.
            // It is enough that the path contains the address of the activity service, so its
            // parameters do not matter.
            for (const auto &entry : _fixture.server().requestLog(since)) {
                if (entry.toObject().value(QStringLiteral("path")).toString().contains(QLatin1String("apps/activity/api/v2/activity"))) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(activitiesAsked(), 10000);
        // The two states differ: the tray counts as showing while an activities window is there,
        // and as open only while its menu is. The checks around the menu further down depend on
        // that difference.
        QVERIFY(Systray::instance()->isTrayShowing());
        QVERIFY(!Systray::instance()->isOpen());
        QCOMPARE(textOf(window, QStringLiteral("currentUserName")), aliceUser->name());
        QCOMPARE(textOf(window, QStringLiteral("syncStatus")), QStringLiteral("Sync paused"));
        QTRY_COMPARE(itemNamed(window, QStringLiteral("activityList"))->property("count").toInt(), 1);
        QCOMPARE(textOf(window, QStringLiteral("activityMessage")), QStringLiteral("You created report.odt"));
        QCOMPARE(textOf(window, QStringLiteral("activityTime")), QStringLiteral("2min"));

        // Going through the menu a second time has to give the very same window object, and the
        // count makes sure that no second one was put beside it.
        QCOMPARE(openActivities(0), window);
        QCOMPARE(visibleWindows(QStringLiteral("trayWindow")).size(), 1);

        // The tray icon is not blocked by the open window.
        _gui->slotTrayClicked(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(NativeTrayMenu::currentMenu() && NativeTrayMenu::currentMenu()->isVisible());
        QVERIFY(Systray::instance()->isOpen());
        NativeTrayMenu::close();
        QTRY_VERIFY(!Systray::instance()->isOpen());
        // Closing the menu must not take the activities window with it.
        QVERIFY(window->isVisible());
        QVERIFY(Systray::instance()->isTrayShowing());

        // The buttons of the switcher are numbered like the users in the model. The checkable sign
        // of the window's own account is the highlight.
        auto aliceButton = itemNamed(window, QStringLiteral("account0"));
        auto bobButton = itemNamed(window, QStringLiteral("account1"));
        QVERIFY(aliceButton && bobButton);
        QVERIFY(aliceButton->property("highlighted").toBool());
        QVERIFY(!bobButton->property("highlighted").toBool());
        QVERIFY(Test::saveScreenshot(QStringLiteral("tray-window"), window));

        // Bob's window takes the place of alice's.
        window->requestActivate();
        // Remembered before the click, since alice's window gives up its place to bob's, which is
        // then expected at exactly this position.
        const auto where = window->position();
        QVERIFY(click(bobButton));
        QQuickWindow *bobWindow = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((bobWindow = Systray::instance()->activitiesWindow(1)) && bobWindow->isExposed(), 10000);
        // The old window only has to become invisible. Its object may live on, which is why the
        // test can still ask it.
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(UserModel::instance()->currentUserId(), 1);
        QCOMPARE(textOf(bobWindow, QStringLiteral("currentUserName")), UserModel::instance()->user(1)->name());
        // Bob has no folder, so this text also proves that the header belongs to his account and
        // not to alice's paused one.
        QTRY_COMPARE(textOf(bobWindow, QStringLiteral("syncStatus")), QStringLiteral("No synchronisation configured"));
        QCOMPARE(bobWindow->position(), where);

        // Clicking the marked account changes nothing: no toggling.
        auto bobInBobs = itemNamed(bobWindow, QStringLiteral("account1"));
        QVERIFY(bobInBobs && bobInBobs->property("highlighted").toBool());
        // Waiting for the button's own signal proves that the click has arrived; without it the
        // checks that nothing changed would pass just as well before the click. The signal is
        // named as a string because the button's type is known only to QML.
        QSignalSpy clicked(bobInBobs, SIGNAL(clicked()));
        QVERIFY(click(bobInBobs));
        QVERIFY(clicked.wait(10000));
        QCOMPARE(UserModel::instance()->currentUserId(), 1);
        QCOMPARE(Systray::instance()->activitiesWindow(1), bobWindow);
        QVERIFY(bobWindow->isVisible());
        // Looked up again and not taken from the earlier pointers, so that the buttons checked are
        // those the window shows now.
        QVERIFY(itemNamed(bobWindow, QStringLiteral("account1"))->property("highlighted").toBool());
        QVERIFY(!itemNamed(bobWindow, QStringLiteral("account0"))->property("highlighted").toBool());
    }

    // The window appears in its own colour at once, not as a black box that
    // waits for its first frame: what the display shows of it the moment
    // it is mapped.
    void testWindowAppearsInItsOwnColour()
    {
        Test::FirstSight sight(QStringLiteral("trayWindow"));
        auto window = openActivities(0);
        QVERIFY(window);
        // The watcher has to exist before the window is opened, because it must catch the moment
        // of mapping. By the time openActivities returns, the window is exposed and its first
        // sight is already past.
        const auto picture = sight.picture(20000);
        QVERIFY(!picture.isNull());
        // Masked to red, green and blue on both sides, since the alpha of a grabbed picture says
        // nothing about the colour seen.
        const auto own = window->color().rgb() & 0xffffff;
        qint64 same = 0;
        qint64 black = 0;
        for (int y = 0; y < picture.height(); ++y) {
            // Reading the line as QRgb takes for granted that the picture has 32 bits per pixel.
            const auto line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
            for (int x = 0; x < picture.width(); ++x) {
                same += (line[x] & 0xffffff) == own ? 1 : 0;
                black += (line[x] & 0xffffff) == 0 ? 1 : 0;
            }
        }
        // Widened before the multiplication, to the same type as the two counters that it is
        // compared with.
        const auto all = qint64(picture.width()) * picture.height();
        // More than half must have the window's colour, the rest being left for texts and icons.
        // Of 240000 pixels 120001 are enough and 120000 are not. The black ones are counted only
        // for the message of a failure.
        QVERIFY2(same * 2 > all, qPrintable(QStringLiteral("%1 of %2 pixels in the window's colour, %3 black").arg(same).arg(all).arg(black)));
    }

    // A folder whose run failed: the window's header says so, once; the
    // alert line below does not say it again.
    void testSyncProblemShownOnce()
    {
        const auto before = _documents->syncResult().status();
        // The status is shared by the following tests, so the old one returns on each way out of
        // this function, announced by the same signal, or the windows would go on showing the
        // error.
        const auto restore = qScopeGuard([this, before] {
            _documents->setSyncResultStatus(before);
            emit FolderMan::instance()->folderSyncStateChange(_documents);
        });
        _documents->setSyncResultStatus(SyncResult::Error);
        emit FolderMan::instance()->folderSyncStateChange(_documents);
        const auto problem = QStringLiteral("Some files couldn't be synced!");
        // Checked before the menu is used, because the entry chosen below is named after this
        // title.
        QCOMPARE(UserModel::instance()->user(0)->accountAlert().value(QStringLiteral("title")).toString(), problem);

        auto window = openActivities(0, QStringLiteral("Resolve: ") + problem);
        QVERIFY(window);
        QTRY_COMPARE(textOf(window, QStringLiteral("syncStatus")), problem);
        QCOMPARE(textOf(window, QStringLiteral("syncStatusDetail")), QStringLiteral("See below for errors"));
        // Counts the texts that are equal to the problem as a whole. One is the header's; a second
        // would be the alert line repeating it.
        QCOMPARE(shownTexts(window).count(problem), 1);
    }

    // A conflict row opens the conflict dialog while it is the only one;
    // with more, the window's "Resolve conflicts" opens the window that
    // settles them all; keeping both versions renames the local copies.
    void testConflictsResolvedFromTheWindow()
    {
        auto model = UserModel::instance()->user(0)->getActivityModel();
        // Both names are needed later: the dialog is to leave the plain name in place and give the
        // copy a new one.
        const auto report = conflictOf(QStringLiteral("report.txt"), QStringLiteral("report (conflicted copy 2026-12-01 101500).txt"), 21);
        model->addErrorToActivityList(report, ActivityListModel::SyncError);
        // The account's entry in the tray menu names the alert.
        auto window = openActivities(0, QStringLiteral("Resolve: Sync conflicts"));
        QVERIFY(window);
        // One conflict already brings up the alert and its button. The button opens the window for
        // all conflicts, while the row below opens the dialog for this one alone.
        QTRY_COMPARE(textOf(window, QStringLiteral("accountAlert")), QStringLiteral("Sync conflicts"));
        QTRY_VERIFY(itemNamed(window, QStringLiteral("resolveConflictsButton")));

        QVERIFY(click(itemNamed(window, QStringLiteral("activityRow0"))));
        ConflictDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownWidget<ConflictDialog>()) && dialog->windowHandle() && dialog->windowHandle()->isExposed(), 10000);
        auto localBox = dialog->findChild<QCheckBox *>(QStringLiteral("localVersionRadio"));
        auto remoteBox = dialog->findChild<QCheckBox *>(QStringLiteral("remoteVersionRadio"));
        // Sent to the widget directly, five pixels from its left edge and so on the box itself
        // rather than somewhere in the empty width beside a short label.
        QTest::mouseClick(localBox, Qt::LeftButton, {}, QPoint(5, localBox->height() / 2));
        QTest::mouseClick(remoteBox, Qt::LeftButton, {}, QPoint(5, remoteBox->height() / 2));
        // Ticking both versions turns the button's text into this one, which shows that the dialog
        // has taken in both clicks.
        QTRY_COMPARE(dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Keep both versions"));
        dialog->repaint();
        QVERIFY(Test::saveScreenshot(QStringLiteral("conflict-dialog"), dialog));
        // Closed without a decision: the conflict and its files stay as they were, and the second
        // half of the test counts on them.
        dialog->close();

        const auto budget = conflictOf(QStringLiteral("budget.ods"), QStringLiteral("budget (conflicted copy 2026-12-02 091000).ods"), 22);
        model->addErrorToActivityList(budget, ActivityListModel::SyncError);
        // From two conflicts on, the test goes through the window that settles them together. The
        // row activityRow1 is waited for so that the list shows both before the button is clicked.
        QCOMPARE(model->allConflicts().size(), 2);
        QTRY_VERIFY(itemNamed(window, QStringLiteral("activityRow1")));
        QVERIFY(Test::saveScreenshot(QStringLiteral("tray-window-conflicts"), window));
        QVERIFY(click(itemNamed(window, QStringLiteral("resolveConflictsButton"))));
        QQuickWindow *resolve = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((resolve = windowTitled(QStringLiteral("Solve sync conflicts"))) && resolve->isExposed(), 10000);
        QTRY_COMPARE(itemNamed(resolve, QStringLiteral("conflictsList"))->property("count").toInt(), 2);
        // Nothing ticked yet: the window says what to do and stays open.
        QVERIFY(!itemNamed(resolve, QStringLiteral("nothingChosenNotice")));
        QVERIFY(click(itemNamed(resolve, QStringLiteral("resolveButton"))));
        // The same name was not found just before, as lookups pass over hidden items. Its
        // appearance is therefore the effect of resolving with nothing ticked.
        QTRY_VERIFY(itemNamed(resolve, QStringLiteral("nothingChosenNotice")));
        QCOMPARE(textOf(resolve, QStringLiteral("nothingChosenNotice")),
            QStringLiteral("Tick the version to keep of at least one file, then resolve the conflicts."));
        QVERIFY(windowTitled(QStringLiteral("Solve sync conflicts")));
        // The two boxes work on all rows at once and do not exclude each other: the local versions
        // stay ticked when the server's are ticked too, and so both versions of each file are
        // kept.
        QVERIFY(click(itemNamed(resolve, QStringLiteral("allLocalVersions"))));
        QTRY_VERIFY(!itemNamed(resolve, QStringLiteral("nothingChosenNotice")));
        QVERIFY(click(itemNamed(resolve, QStringLiteral("allServerVersions"))));
        QTRY_VERIFY(itemNamed(resolve, QStringLiteral("allServerVersions"))->property("checked").toBool());
        // The rows' icons arrive from the image provider.
        QTRY_VERIFY(imagesLoaded(itemNamed(resolve, QStringLiteral("conflictsList")), 2));
        QVERIFY(Test::saveScreenshot(QStringLiteral("tray-resolve-conflicts"), resolve));
        QVERIFY(click(itemNamed(resolve, QStringLiteral("resolveButton"))));
        QTRY_VERIFY(!windowTitled(QStringLiteral("Solve sync conflicts")));

        const auto folder = _documents->path();
        // The server's version keeps the plain name and the local one gets a number before the
        // extension: "report (conflicted copy ...).txt" becomes "report_1.txt". The contents
        // written by conflictOf show that the two were not swapped.
        QCOMPARE(Test::FolderFixture::readLocal(folder + QStringLiteral("report.txt")), QByteArray("server version of report.txt"));
        QCOMPARE(Test::FolderFixture::readLocal(folder + QStringLiteral("report_1.txt")), QByteArray("my version of report.txt"));
        QCOMPARE(Test::FolderFixture::readLocal(folder + QStringLiteral("budget.ods")), QByteArray("server version of budget.ods"));
        QCOMPARE(Test::FolderFixture::readLocal(folder + QStringLiteral("budget_1.ods")), QByteArray("my version of budget.ods"));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("report (conflicted copy 2026-12-01 101500).txt")));
        // The rows were put in by hand and are taken out by hand, so that the activity list is
        // empty of them for the tests that follow.
        model->removeActivityFromActivityList(report);
        model->removeActivityFromActivityList(budget);
    }

    // A file whose name the system cannot take: its row opens the dialog
    // that renames it.
    void testInvalidNameRowOpensItsDialog()
    {
        // Contains both a colon and a question mark. The file is written on the server only, under
        // this very name, and gets no local counterpart.
        const auto name = QStringLiteral("notes: draft?.txt");
        QVERIFY(_fixture.server().writeFile(_fixture.server().user(0).name, name, "notes"));
        auto invalid = fileRow(51, SyncFileItem::FileNameInvalid, name, name);
        invalid._subject = QStringLiteral("File names containing the character \":\" are not supported on this file system.");
        auto model = UserModel::instance()->user(0)->getActivityModel();
        model->addErrorToActivityList(invalid, ActivityListModel::SyncError);

        auto window = openActivities(0);
        QVERIFY(window);
        QQuickItem *row = nullptr;
        // The message of the row is the file name, which makes the row findable without knowing
        // its position.
        QTRY_VERIFY_WITH_TIMEOUT((row = rowWithMessage(window, name)), 10000);
        QVERIFY(click(row));
        InvalidFilenameDialog *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = shownWidget<InvalidFilenameDialog>()) && dialog->windowHandle() && dialog->windowHandle()->isExposed(), 10000);
        auto edit = dialog->findChild<QLineEdit *>(QStringLiteral("filenameLineEdit"));
        // The field is not usable at once, so the test waits for it before it compares the name
        // the dialog offers for editing.
        QTRY_VERIFY_WITH_TIMEOUT(edit->isEnabled(), 10000);
        QCOMPARE(edit->text(), name);
        dialog->repaint();
        QVERIFY(Test::saveScreenshot(QStringLiteral("invalidname-dialog"), dialog));
        dialog->close();
        model->removeActivityFromActivityList(invalid);
    }

    // Server notifications show their actions as buttons: a click runs the
    // action on the server and the row goes; a chat message takes a reply.
    void testNotificationActionsAndReplies()
    {
        const auto now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        // Makes the address under which the test server notes an action: for 31 and "accept" it
        // ends in "test-action/31/accept". The server's record later gives the id and the name
        // back.
        const auto actionLink = [](int id, const QString &name) {
            return QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/%1/%2").arg(id).arg(name);
        };
        // The two notifications differ in what the row can do. The share brings its own actions;
        // the chat message has none in its data, and the "Reply" button that the test looks for
        // comes from the client.
        setServerNotifications({
            QJsonObject { { QStringLiteral("notification_id"), 31 }, { QStringLiteral("app"), QStringLiteral("files_sharing") },
                { QStringLiteral("object_type"), QStringLiteral("remote_share") }, { QStringLiteral("object_id"), QStringLiteral("31") },
                { QStringLiteral("subject"), QStringLiteral("Bob shared \"Holidays\" with you") },
                { QStringLiteral("message"), QStringLiteral("Accept the share to see it in your files.") }, { QStringLiteral("datetime"), now },
                { QStringLiteral("actions"),
                    QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Accept") }, { QStringLiteral("link"), actionLink(31, QStringLiteral("accept")) },
                                     { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } },
                        QJsonObject { { QStringLiteral("label"), QStringLiteral("Decline") }, { QStringLiteral("link"), actionLink(31, QStringLiteral("decline")) },
                            { QStringLiteral("type"), QStringLiteral("DELETE") }, { QStringLiteral("primary"), false } } } } },
            QJsonObject { { QStringLiteral("notification_id"), 32 }, { QStringLiteral("app"), QStringLiteral("spreed") },
                { QStringLiteral("object_type"), QStringLiteral("chat") }, { QStringLiteral("object_id"), QStringLiteral("room7/501") },
                { QStringLiteral("subject"), QStringLiteral("Bob sent you a message") }, { QStringLiteral("message"), QStringLiteral("Lunch at noon?") },
                { QStringLiteral("datetime"), now } },
        });
        auto window = openActivities(0);
        QVERIFY(window);
        // The next poll of the server's notifications.
        UserModel::instance()->user(0)->slotRefreshNotifications();
        // The button is accepted only with the right label, since a button of this name can belong
        // to either row.
        QQuickItem *accept = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((accept = itemNamed(window, QStringLiteral("actionButton0"))) && accept->property("text").toString() == QLatin1String("Accept"), 20000);
        QQuickItem *replyButton = nullptr;
        // The lambda is called on the spot, once per round of the wait, and leaves the button it
        // found in replyButton. Both rows have the same time, so their order is left open and the
        // first four rows are searched.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            const auto list = itemNamed(window, QStringLiteral("activityList"));
            for (int row = 0; list && row < 4; ++row) {
                auto rowItem = itemNamed(window, QStringLiteral("activityRow%1").arg(row));
                auto button = itemNamed(rowItem, QStringLiteral("actionButton0"));
                if (button && button->property("text").toString() == QLatin1String("Reply")) {
                    replyButton = button;
                    return true;
                }
            }
            return false;
        }(), 10000);
        QVERIFY(Test::saveScreenshot(QStringLiteral("tray-window-notifications"), window));

        // A reply is written in the row and sent to the conversation.
        QVERIFY(click(replyButton));
        // Typing goes to whatever has the keyboard, so the field has to have the focus first.
        QTRY_VERIFY(itemNamed(window, QStringLiteral("replyField")) && itemNamed(window, QStringLiteral("replyField"))->hasActiveFocus());
        QVERIFY(type(QStringLiteral("Yes, see you")));
        QVERIFY(press(QStringLiteral("Return")));
        const auto chatMessages = [this] {
            return _fixture.server().control("GET", QStringLiteral("chat")).value(QStringLiteral("messages")).toArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(!chatMessages().isEmpty(), 10000);
        const auto sent = chatMessages().first().toObject();
        QCOMPARE(sent.value(QStringLiteral("message")).toString(), QStringLiteral("Yes, see you"));
        // The conversation is the part of the object id before the slash: "room7/501" gives
        // "room7".
        QCOMPARE(sent.value(QStringLiteral("token")).toString(), QStringLiteral("room7"));
        QTRY_COMPARE(textOf(window, QStringLiteral("replySent")), QStringLiteral("You replied: Yes, see you"));

        // Accepting the share runs its action on the server; the row goes.
        QVERIFY(click(itemNamed(window, QStringLiteral("actionButton0"))));
        const auto actions = [this] {
            return _fixture.server().control("GET", QStringLiteral("notifications")).value(QStringLiteral("actions")).toArray();
        };
        // The click only starts the request, so the server's own record is asked until the action
        // shows up there.
        QTRY_VERIFY_WITH_TIMEOUT(!actions().isEmpty(), 10000);
        const auto done = actions().first().toObject();
        QCOMPARE(done.value(QStringLiteral("id")).toInt(), 31);
        QCOMPARE(done.value(QStringLiteral("name")).toString(), QStringLiteral("accept"));
        QCOMPARE(done.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        // An activity made only to look up the row: type, id and account are enough for that, and
        // the texts can stay empty.
        Activity share;
        share._type = Activity::NotificationType;
        share._id = 31;
        share._accountDisplayName = _alice->account()->displayName();
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->user(0)->getActivityModel()->rowOfActivity(share), -1, 10000);
        setServerNotifications({});
    }

    // A long action label from the server is cut short with an ellipsis:
    // its button, and the one after it, end inside the row, left of the
    // row's dismiss button.
    void testLongActionLabelIsElided()
    {
        // Used to find the row, so it must differ from the messages of the other tests' rows.
        const auto message = QStringLiteral("An invitation with a long action");
        // Far wider than the window, and the second action's label is longer still. Each button
        // alone would push the rest out of the row if its text were not cut.
        const auto label = QStringLiteral("Accept the invitation to the quarterly planning review of the northern region's sales, marketing, "
                                          "support and operations teams, including the follow-up workshops");
        const auto actionLink = [](const QString &name) {
            return QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/41/%1").arg(name);
        };
        setServerNotifications({ QJsonObject { { QStringLiteral("notification_id"), 41 }, { QStringLiteral("app"), QStringLiteral("files_sharing") },
            { QStringLiteral("object_type"), QStringLiteral("remote_share") }, { QStringLiteral("object_id"), QStringLiteral("41") },
            { QStringLiteral("subject"), QStringLiteral("Bob invited you") }, { QStringLiteral("message"), message },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
            { QStringLiteral("actions"),
                QJsonArray { QJsonObject { { QStringLiteral("label"), label }, { QStringLiteral("link"), actionLink(QStringLiteral("accept")) },
                                 { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } },
                    QJsonObject { { QStringLiteral("label"), label + QStringLiteral(" (decline)") }, { QStringLiteral("link"), actionLink(QStringLiteral("decline")) },
                        { QStringLiteral("type"), QStringLiteral("DELETE") }, { QStringLiteral("primary"), false } } } } } });
        // Also tells the client at once, so that this row does not linger in the list of a later
        // test.
        const auto cleanUp = qScopeGuard([this] {
            setServerNotifications({});
            UserModel::instance()->user(0)->slotRefreshNotifications();
        });
        auto window = openActivities(0);
        QVERIFY(window);
        UserModel::instance()->user(0)->slotRefreshNotifications();
        QQuickItem *row = nullptr;
        // The second button is waited for as well, since the row can be there before its actions
        // are.
        QTRY_VERIFY_WITH_TIMEOUT((row = rowWithMessage(window, message)) && itemNamed(row, QStringLiteral("actionButton1")), 20000);
        // Laid out and drawn.
        QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
        window->update();
        // Qt Quick lays items out before it draws a frame. Once a swapped frame has been seen
        // after update(), the positions and widths read below are final ones.
        QVERIFY(drawn.wait(10000));

        const auto dismiss = itemNamed(row, QStringLiteral("dismissButton"));
        QVERIFY(dismiss);
        // The left edge of the dismiss button in the row's own coordinates. The action buttons
        // have to end at or before it, which is stricter than merely ending inside the row.
        const auto rightLimit = dismiss->mapToItem(row, QPointF(0, 0)).x();
        QVERIFY(rightLimit <= row->width());
        for (const auto name : { "actionButton0", "actionButton1" }) {
            const auto button = itemNamed(row, QString::fromLatin1(name));
            QVERIFY(button);
            // The button still has the full label; only the text drawn inside it is cut. That
            // difference is what the search below is for.
            QVERIFY(button->property("text").toString().startsWith(label));
            const auto place = button->mapRectToItem(row, QRectF(0, 0, button->width(), button->height()));
            QVERIFY2(place.left() >= 0 && place.right() <= rightLimit,
                qPrintable(QStringLiteral("%1 spans %2 to %3 in a row whose buttons end at %4").arg(QString::fromLatin1(name)).arg(place.left()).arg(place.right()).arg(rightLimit)));
            // Its label shows cut short, inside the button.
            QQuickItem *text = nullptr;
            // Walks down from the button to the text element with the same full text, to ask it
            // whether it is cut. The button's inner structure is not relied upon. The walk does
            // not stop at a match, so the deepest and last one stays.
            std::function<void(QQuickItem *)> findLabel = [&](QQuickItem *item) {
                for (auto child : item->childItems()) {
                    if (child->inherits("QQuickText") && child->isVisible() && child->property("text") == button->property("text")) {
                        text = child;
                    }
                    findLabel(child);
                }
            };
            findLabel(button);
            QVERIFY(text);
            // The text element sets this itself when it had to shorten what it draws. Together
            // with the check of its right edge it rules out a text that is merely clipped or runs
            // over the button.
            QVERIFY(text->property("truncated").toBool());
            QVERIFY(text->mapRectToItem(button, QRectF(0, 0, text->width(), text->height())).right() <= button->width());
        }
    }

    // A row's buttons act on the row's own notification, also once a row
    // above it has gone: acting on the first and then on the third of three
    // notifications reaches the server for exactly those two; the same for
    // dismissing; and a reply goes to, and shows under, the row it answers.
    void testRowsActOnTheirOwnNotification_data()
    {
        // Each data row uses three ids from its first one on: 201 to 203, 211 to 213 and 221 to
        // 223. The ranges must not overlap, because the server's record is filtered by them.
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<int>("firstId");
        QTest::newRow("action") << QStringLiteral("action") << 201;
        QTest::newRow("dismiss") << QStringLiteral("dismiss") << 211;
        QTest::newRow("reply") << QStringLiteral("reply") << 221;
    }

    void testRowsActOnTheirOwnNotification()
    {
        QFETCH(QString, gesture);
        QFETCH(int, firstId);
        const auto user = UserModel::instance()->user(0);
        const auto now = QDateTime::currentDateTimeUtc();
        // The gesture is part of the message, so that rows left from one data row cannot be taken
        // for those of the next.
        const auto messageOf = [&gesture](int n) { return QStringLiteral("Notification %1 to %2").arg(n).arg(gesture); };
        const auto roomOf = [](int n) { return QStringLiteral("room%1").arg(n); };
        // The first is newest and shows on top; when replying, the first is a
        // share to accept (its row goes) and the other two are chat messages.
        QJsonArray notifications;
        // Number n is n minutes old, which fixes the order from top to bottom. With a first id of
        // 221 the numbers 1, 2 and 3 get the ids 221, 222 and 223.
        for (int n = 1; n <= 3; ++n) {
            const int id = firstId + n - 1;
            QJsonObject notification { { QStringLiteral("notification_id"), id }, { QStringLiteral("message"), messageOf(n) },
                { QStringLiteral("datetime"), now.addSecs(-60 * n).toString(Qt::ISODate) } };
            if (gesture == QLatin1String("reply") && n > 1) {
                notification.insert(QStringLiteral("app"), QStringLiteral("spreed"));
                notification.insert(QStringLiteral("object_type"), QStringLiteral("chat"));
                // Number 2 gets "room2/602" and number 3 "room3/603", so the token recorded with a
                // reply tells exactly which row it was sent from.
                notification.insert(QStringLiteral("object_id"), roomOf(n) + QStringLiteral("/60") + QString::number(n));
                notification.insert(QStringLiteral("subject"), QStringLiteral("Bob sent you a message"));
            } else {
                notification.insert(QStringLiteral("app"), QStringLiteral("files_sharing"));
                notification.insert(QStringLiteral("object_type"), QStringLiteral("remote_share"));
                notification.insert(QStringLiteral("object_id"), QString::number(id));
                notification.insert(QStringLiteral("subject"), QStringLiteral("Bob shared a folder with you"));
                notification.insert(QStringLiteral("actions"),
                    QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Accept") },
                        { QStringLiteral("link"), QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/%1/accept").arg(id) },
                        { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } } });
            }
            notifications.append(notification);
        }
        setServerNotifications(notifications);
        auto window = openActivities(0);
        QVERIFY(window);
        user->slotRefreshNotifications();
        // All three have to be shown before the first click. Otherwise a row that arrives late
        // could move the others and hide a mix-up.
        QTRY_VERIFY_WITH_TIMEOUT(rowWithMessage(window, messageOf(1)) && rowWithMessage(window, messageOf(2)) && rowWithMessage(window, messageOf(3)), 20000);

        // Reads one of the server's lists, "actions" or "deleted", and keeps the ids of this data
        // row alone; entries from other tests or data rows may be in it too.
        const auto serverRecord = [this, firstId](const QString &list) {
            QList<int> ids;
            const auto entries = _fixture.server().control("GET", QStringLiteral("notifications")).value(list).toArray();
            for (const auto &entry : entries) {
                const auto id = entry.toObject().value(QStringLiteral("id")).toInt();
                // The upper end is excluded: for 201 the ids 201, 202 and 203 pass and 204 does
                // not.
                if (id >= firstId && id < firstId + 3) {
                    ids.append(id);
                }
            }
            return ids;
        };
        // Finds the row by its message each time instead of keeping a pointer, because rows change
        // their positions as soon as the first has gone. It gives null while the row or the button
        // is missing.
        const auto buttonOf = [&window, &messageOf](int n, const QString &name) { return itemNamed(rowWithMessage(window, messageOf(n)), name); };

        // The first row acts and goes; the rows below it move up.
        const auto firstGesture = gesture == QLatin1String("dismiss") ? QStringLiteral("dismissButton") : QStringLiteral("actionButton0");
        QVERIFY(click(buttonOf(1, firstGesture)));
        // The point of the test begins here: number 3 now sits one place higher than when its
        // buttons were made.
        QTRY_VERIFY_WITH_TIMEOUT(!rowWithMessage(window, messageOf(1)), 10000);

        if (gesture == QLatin1String("action")) {
            // A button still tied to its old position would miss number 3. The record has to hold
            // the first and third ids and nothing for the one between, 201 and 203 for instance.
            QVERIFY(click(buttonOf(3, QStringLiteral("actionButton0"))));
            QTRY_COMPARE_WITH_TIMEOUT(serverRecord(QStringLiteral("actions")), (QList<int> { firstId, firstId + 2 }), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!rowWithMessage(window, messageOf(3)), 10000);
        } else if (gesture == QLatin1String("dismiss")) {
            // The same check for dismissing, read from the other list that the server keeps.
            QVERIFY(click(buttonOf(3, QStringLiteral("dismissButton"))));
            QTRY_COMPARE_WITH_TIMEOUT(serverRecord(QStringLiteral("deleted")), (QList<int> { firstId, firstId + 2 }), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(!rowWithMessage(window, messageOf(3)), 10000);
        } else {
            // Of the three only the share has an action on the server. Accepting it is the one
            // entry expected, and the replies are looked for in the chat instead.
            QCOMPARE(serverRecord(QStringLiteral("actions")), QList<int> { firstId });
            QQuickItem *reply = nullptr;
            // The reply button need not be the first one, so the first four are tried; the loop
            // ends at the first with the right label. If none has it, click() gets null and the
            // check after it fails.
            for (int button = 0; button < 4 && !reply; ++button) {
                auto candidate = buttonOf(3, QStringLiteral("actionButton%1").arg(button));
                reply = candidate && candidate->property("text").toString() == QLatin1String("Reply") ? candidate : nullptr;
            }
            QVERIFY(click(reply));
            QTRY_VERIFY(buttonOf(3, QStringLiteral("replyField")) && buttonOf(3, QStringLiteral("replyField"))->hasActiveFocus());
            QVERIFY(type(QStringLiteral("See you there")));
            QVERIFY(press(QStringLiteral("Return")));
            // Collects the rooms that received this text and ignores replies of other tests.
            // Comparing the whole list also catches a reply that was sent twice or to a second
            // room.
            const auto sentTo = [this] {
                QStringList tokens;
                const auto messages = _fixture.server().control("GET", QStringLiteral("chat")).value(QStringLiteral("messages")).toArray();
                for (const auto &message : messages) {
                    if (message.toObject().value(QStringLiteral("message")).toString() == QLatin1String("See you there")) {
                        tokens.append(message.toObject().value(QStringLiteral("token")).toString());
                    }
                }
                return tokens;
            };
            QTRY_COMPARE_WITH_TIMEOUT(sentTo(), QStringList { roomOf(3) }, 10000);
            QTRY_VERIFY_WITH_TIMEOUT(buttonOf(3, QStringLiteral("replySent")), 10000);
            QCOMPARE(buttonOf(3, QStringLiteral("replySent"))->property("text").toString(), QStringLiteral("You replied: See you there"));
            // Number 2 is a chat message too, and it now stands where the first row was. The sent
            // reply must not appear under it.
            QVERIFY(!buttonOf(2, QStringLiteral("replySent")));
        }
        setServerNotifications({});
        user->slotRefreshNotifications();
        // Waits until the client has dropped the rows as well, so that the next data row starts
        // with none of them.
        QTRY_VERIFY_WITH_TIMEOUT(!rowWithMessage(window, messageOf(2)) && !rowWithMessage(window, messageOf(3)), 10000);
    }

    // The tray menu is open on a share's "Decline" while the notification
    // list changes: a newer one comes above it, the one above it goes, the
    // labels age (one share's new label is the other's old one), or the
    // share itself goes. The entry under the pointer stays that share's
    // "Decline": a click declines exactly that share, or, when the share
    // went, does nothing, its entries being disabled in their places.
    void testOpenMenuKeepsTheEntryUnderThePointer_data()
    {
        // Each case again has three ids of its own, such as 301 to 303, so that its actions can be
        // told apart in the server's record.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("firstId");
        QTest::newRow("newer above") << QStringLiteral("newer above") << 301;
        QTest::newRow("newer above, then left") << QStringLiteral("newer above, then left") << 341;
        QTest::newRow("one above gone") << QStringLiteral("one above gone") << 311;
        QTest::newRow("labels aged") << QStringLiteral("labels aged") << 321;
        QTest::newRow("own share gone") << QStringLiteral("own share gone") << 331;
    }

    void testOpenMenuKeepsTheEntryUnderThePointer()
    {
        QFETCH(QString, change);
        QFETCH(int, firstId);
        // In the case that starts at 301 the share 301 is the upper one, 302 the one whose
        // "Decline" is under the pointer, and 303 is sent only by the cases that add a newer one
        // above.
        const int newer = firstId;
        const int older = firstId + 1;
        const int added = firstId + 2;
        // The same for all the shares on purpose: nothing in their entries but the age can differ,
        // so an entry that was silently given to another share is found out only by the id that
        // reaches the server.
        const auto subject = QStringLiteral("Bob shared a folder with you");
        const auto user = UserModel::instance()->user(0);
        const auto model = user->getActivityModel();
        const auto now = QDateTime::currentDateTimeUtc();
        // The age is counted back from one fixed moment. Sending the same share again in a later
        // list therefore does not make it younger or change its order.
        const auto share = [&](int id, int secondsAgo) {
            const auto link = [id](const QString &name) {
                return QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/%1/%2").arg(id).arg(name);
            };
            return QJsonObject { { QStringLiteral("notification_id"), id }, { QStringLiteral("app"), QStringLiteral("files_sharing") },
                { QStringLiteral("object_type"), QStringLiteral("remote_share") }, { QStringLiteral("object_id"), QString::number(id) },
                { QStringLiteral("subject"), subject }, { QStringLiteral("datetime"), now.addSecs(-secondsAgo).toString(Qt::ISODate) },
                { QStringLiteral("actions"),
                    QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Accept") }, { QStringLiteral("link"), link(QStringLiteral("accept")) },
                                     { QStringLiteral("type"), QStringLiteral("POST") }, { QStringLiteral("primary"), true } },
                        QJsonObject { { QStringLiteral("label"), QStringLiteral("Decline") }, { QStringLiteral("link"), link(QStringLiteral("decline")) },
                            { QStringLiteral("type"), QStringLiteral("DELETE") }, { QStringLiteral("primary"), false } } } } };
        };
        // Just enough of an activity to find or remove the row of a notification: type, id and
        // account.
        const auto record = [this](int id) {
            Activity notification;
            notification._type = Activity::NotificationType;
            notification._id = id;
            notification._accountDisplayName = _alice->account()->displayName();
            return notification;
        };
        const auto listed = [&](int id) { return model->rowOfActivity(record(id)) >= 0; };
        // What the server was asked for these shares: "<id> <action>" and "<id> dismissed".
        const auto serverRecord = [&] {
            // Takes in dismissals as well as actions, so that a click that went to the wrong kind
            // of entry is seen and not only one that went to the wrong share.
            QStringList done;
            const auto state = _fixture.server().control("GET", QStringLiteral("notifications"));
            for (const auto &value : state.value(QStringLiteral("actions")).toArray()) {
                const auto id = value.toObject().value(QStringLiteral("id")).toInt();
                if (id >= firstId && id <= added) {
                    done.append(QStringLiteral("%1 %2").arg(id).arg(value.toObject().value(QStringLiteral("name")).toString()));
                }
            }
            for (const auto &value : state.value(QStringLiteral("deleted")).toArray()) {
                const auto id = value.toObject().value(QStringLiteral("id")).toInt();
                if (id >= firstId && id <= added) {
                    done.append(QStringLiteral("%1 dismissed").arg(id));
                }
            }
            return done;
        };
        // A synced file's row, whose removal makes the lists anew.
        const auto fileActivity = fileRow(firstId, SyncFileItem::Success, QStringLiteral("notes.txt"), QStringLiteral("notes.txt"));
        // Runs on every way out, also the early returns below. The clock, the interval and the
        // menu outlast this function, and a clock left ahead would change the ages shown in later
        // tests.
        const auto cleanUp = qScopeGuard([&] {
            ActivityClock::setOffsetForTest(0);
            NativeTrayMenu::setAccountMenuRebuildIntervalForTest(300);
            NativeTrayMenu::close();
            setServerNotifications({});
            for (const int id : { newer, older, added }) {
                model->removeActivityFromActivityList(record(id));
            }
            model->removeActivityFromActivityList(fileActivity);
        });
        // A short interval, so that the menu looks at the changed list soon; the guard above sets
        // 300 again.
        NativeTrayMenu::setAccountMenuRebuildIntervalForTest(50);

        // Both labels say "1min"; 40 s later the newer one still does.
        setServerNotifications({ share(newer, 10), share(older, 50) });
        // The older one is 50 seconds old, the newer one 10. Forty seconds on they are 90 and 50,
        // which moves only the older label, from "1min" to "2min".
        user->slotRefreshNotifications();
        QTRY_VERIFY_WITH_TIMEOUT(listed(newer) && listed(older), 20000);
        model->addSyncFileItemToActivityList(fileActivity);

        // The account's submenu, the older share's submenu, its "Decline".
        QPointer<QMenu> menu = Test::openTrayMenu();
        QVERIFY(menu);
        // The first entry of the menu is alice's account. value() gives null when the menu is
        // empty, and the check below then fails cleanly.
        QPointer<QMenu> account = menu->actions().value(0) ? menu->actions().value(0)->menu() : nullptr;
        QVERIFY(account);
        QVERIFY(Test::TrayMenuClicks::pointerTo(menu->mapToGlobal(menu->actionGeometry(account->menuAction()).center()), false));
        // Only the pointer's resting there opens the submenu; the false passed to pointerTo means
        // that nothing is clicked.
        QTRY_VERIFY_WITH_TIMEOUT(Test::TrayMenuClicks::shown(account), 10000);
        // The shares' entries, newest first.
        const auto shareEntries = [&account, &subject] {
            // Read from the menu anew at each call, because the menu changes while it is open. The
            // account's other entries, such as "Search", have no submenu or another text and fall
            // out.
            QList<QAction *> shares;
            for (auto action : account->actions()) {
                if (action->menu() && action->text().startsWith(subject)) {
                    shares.append(action);
                }
            }
            return shares;
        };
        QCOMPARE(shareEntries().size(), 2);
        // Guarded pointers, as a rebuilt menu may delete its entries. They turn null then, and the
        // checks below can ask whether the same entry is still there.
        const QPointer<QAction> newerEntry = shareEntries().at(0);
        QPointer<QAction> olderEntry = shareEntries().at(1);
        QPointer<QMenu> olderMenu;
        QPointer<QAction> decline;
        // The checks inside return only from this lambda, not from the test. That is why
        // currentTestFailed() is asked after each call.
        const auto pointToDecline = [&] {
            olderMenu = olderEntry->menu();
            QVERIFY(Test::TrayMenuClicks::pointerTo(account->mapToGlobal(account->actionGeometry(olderEntry).center()), false));
            QTRY_VERIFY_WITH_TIMEOUT(Test::TrayMenuClicks::shown(olderMenu), 10000);
            decline = Test::TrayMenuClicks::entry(olderMenu, QStringLiteral("Decline"));
            QVERIFY(decline);
            QVERIFY(Test::TrayMenuClicks::pointerTo(olderMenu->mapToGlobal(olderMenu->actionGeometry(decline).center()), false));
            // The menu itself has to agree that the pointer is on "Decline" before anything
            // changes, or the rest would prove nothing.
            QTRY_VERIFY_WITH_TIMEOUT(olderMenu->activeAction() == decline, 10000);
        };
        pointToDecline();
        if (QTest::currentTestFailed()) {
            return;
        }

        // The list changes; the submenu has seen it once its timer ran.
        auto rebuildTimer = account->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(rebuildTimer);
        // Set up before the change, so that the run that follows it cannot be missed.
        QSignalSpy looked(rebuildTimer, &QTimer::timeout);
        // Covers two cases. They begin with the same change and part further down, where one of
        // them leaves the submenu and comes back.
        if (change.startsWith(QLatin1String("newer above"))) {
            setServerNotifications({ share(added, 2), share(newer, 10), share(older, 50) });
            user->slotRefreshNotifications();
            QTRY_VERIFY_WITH_TIMEOUT(listed(added), 20000);
        } else if (change == QLatin1String("one above gone")) {
            // The list is sent without the upper share, which is how the server takes it away; the
            // older one would move up a place in a menu made anew.
            setServerNotifications({ share(older, 50) });
            user->slotRefreshNotifications();
            QTRY_VERIFY_WITH_TIMEOUT(!listed(newer), 20000);
        } else if (change == QLatin1String("own share gone")) {
            // The share under the pointer goes. No entry may slide into its place, which the
            // checks after the click depend on.
            setServerNotifications({ share(newer, 10) });
            user->slotRefreshNotifications();
            QTRY_VERIFY_WITH_TIMEOUT(!listed(older), 20000);
        } else {
            // The ages as the tray's list gives them, newest first, so the second is that of the
            // share under the pointer.
            const auto labels = [user] {
                QStringList shown;
                for (const auto &entry : user->trayNotifications()) {
                    shown.append(entry.toMap().value(QStringLiteral("dateTime")).toString());
                }
                return shown;
            };
            QCOMPARE(labels(), (QStringList { "1min", "1min" }));
            // Time passes: the lists made anew keep the clock's present;
            // its next tick ages them.
            ActivityClock::setOffsetForTest(40 * 1000);
            // The removal makes the lists anew while the clock is already ahead. The labels stay
            // at "1min" even so, because the present moves on only with advance().
            model->removeActivityFromActivityList(fileActivity);
            QCOMPARE(labels(), (QStringList { "1min", "1min" }));
            ActivityClock::advance();
            // Now the older share reads "2min". What it read before is what the newer one still
            // reads, so a menu that matched its entries by their text would take the wrong one.
            QCOMPARE(labels(), (QStringList { "1min", "2min" }));
        }
        // At least one run of the timer after the change; before it the open menu would look
        // unchanged for the trivial reason that it had not looked yet.
        QTRY_VERIFY_WITH_TIMEOUT(!looked.isEmpty(), 10000);
        if (change == QLatin1String("newer above, then left")) {
            // Onto "Search", which closes the share's submenu, then out
            // onto the account's entry: the submenu follows now, and the
            // older share is the third one.
            const auto search = Test::TrayMenuClicks::entry(account, QStringLiteral("Search"));
            QVERIFY(search);
            QVERIFY(Test::TrayMenuClicks::pointerTo(account->mapToGlobal(account->actionGeometry(search).center()), false));
            QTRY_VERIFY_WITH_TIMEOUT(!Test::TrayMenuClicks::shown(olderMenu), 10000);
            QVERIFY(Test::TrayMenuClicks::pointerTo(menu->mapToGlobal(menu->actionGeometry(account->menuAction()).center()), false));
            // While the pointer was inside, the entries kept their places and the new share was
            // missing. After leaving it, the menu shows the added, the newer and the older share.
            QTRY_COMPARE_WITH_TIMEOUT(shareEntries().size(), 3, 10000);
            QVERIFY(Test::TrayMenuClicks::shown(account));
            // The entry has to be fetched again, as the rebuilt menu need not have kept the old
            // one. With the added share on top the older one is at index 2.
            olderEntry = shareEntries().at(2);
            pointToDecline();
            if (QTest::currentTestFailed()) {
                return;
            }
        }

        // Both answers are taken before the click, because a click on an enabled entry closes the
        // menu. The pointer's place must still give the same entry object with the same text, not
        // just some "Decline".
        const bool keptUnderPointer = decline && Test::TrayMenuClicks::shown(olderMenu)
            && olderMenu->actionAt(olderMenu->mapFromGlobal(QCursor::pos())) == decline.data() && decline->text() == QLatin1String("Decline");
        // Only the case with the share gone uses this. Its entry stays directly below the newer
        // one and both are still in the menu, but just the lower one is disabled.
        const bool disabledInPlace = decline && !decline->isEnabled() && olderEntry && !olderEntry->isEnabled() && newerEntry
            && newerEntry->isEnabled() && account && account->actions().indexOf(olderEntry) == account->actions().indexOf(newerEntry) + 1;

        // A hand never holds quite still.
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove_relative"), QStringLiteral("1"), QStringLiteral("0"),
            QStringLiteral("click"), QStringLiteral("1") }));
        if (change != QLatin1String("own share gone")) {
            QTRY_VERIFY_WITH_TIMEOUT(!serverRecord().isEmpty(), 10000);
            // The whole record is compared, such as "302 decline" alone, so a further action or a
            // dismissal for one of the three shares makes the test fail.
            QCOMPARE(serverRecord(), QStringList { QStringLiteral("%1 decline").arg(older) });
            QVERIFY(keptUnderPointer);
            // Its answer came: the share went.
            QTRY_VERIFY_WITH_TIMEOUT(!listed(older), 10000);
            return;
        }
        // Also with its share gone the entry is still there under the pointer. It is compared only
        // here, while its value was taken before the click.
        QVERIFY(keptUnderPointer);
        QVERIFY(disabledInPlace);
        // The disabled entry did nothing, and the menu is still open: the
        // newer share is accepted from it, and that is all the server saw.
        QSignalSpy requests(model, &ActivityListModel::sendNotificationRequest);
        // A click on a disabled entry leaves the menu open, which is needed to go on from here to
        // the other share.
        QVERIFY(newerEntry && Test::TrayMenuClicks::shown(account));
        QVERIFY(Test::TrayMenuClicks::pointerTo(account->mapToGlobal(account->actionGeometry(newerEntry).center()), false));
        const QPointer<QMenu> newerMenu = newerEntry->menu();
        QTRY_VERIFY_WITH_TIMEOUT(Test::TrayMenuClicks::shown(newerMenu), 10000);
        const auto accept = Test::TrayMenuClicks::entry(newerMenu, QStringLiteral("Accept"));
        QVERIFY(accept && accept->isEnabled());
        // True this time: the pointer goes there and clicks.
        QVERIFY(Test::TrayMenuClicks::pointerTo(newerMenu->mapToGlobal(newerMenu->actionGeometry(accept).center()), true));
        QTRY_VERIFY_WITH_TIMEOUT(!serverRecord().isEmpty(), 10000);
        // The single entry covers the earlier click too. Had the disabled "Decline" done anything,
        // the record would hold it beside this one.
        QCOMPARE(serverRecord(), QStringList { QStringLiteral("%1 accept").arg(newer) });
        // The same seen from the client, which asked the server for one action since the spy was
        // set up.
        QCOMPARE(requests.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!listed(newer), 10000);
    }

    // Without a notification service the tray's own balloon pops up: a
    // chat message whose texts look like markup shows them as written.
    void testBalloonShowsTextsAsWritten()
    {
        // Tags, an ampersand and quotes, each of which a label would swallow or change if the text
        // were taken for markup.
        const auto subject = QStringLiteral("Tom <b>wrote</b> & \"asked\"");
        const auto message = QStringLiteral("<p>Lunch at 12 & 1?</p> <i>soon</i>");
        setServerNotifications({ QJsonObject { { QStringLiteral("notification_id"), 241 }, { QStringLiteral("app"), QStringLiteral("spreed") },
            { QStringLiteral("object_type"), QStringLiteral("chat") }, { QStringLiteral("object_id"), QStringLiteral("room9/941") },
            { QStringLiteral("subject"), subject }, { QStringLiteral("message"), message },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } });
        UserModel::instance()->user(0)->slotRefreshNotifications();
        // The balloon's class is private to Qt, so it is recognised by its class name among the
        // top-level widgets.
        const auto balloon = [] {
            for (auto widget : QApplication::topLevelWidgets()) {
                if (widget->isVisible() && QByteArray(widget->metaObject()->className()) == "QBalloonTip") {
                    return widget;
                }
            }
            // The cast gives both ways out of the lambda the same type, as a bare nullptr would
            // not.
            return static_cast<QWidget *>(nullptr);
        };
        // What the balloon's labels show, read as each label reads its text.
        const auto shown = [&balloon] {
            QStringList texts;
            for (auto label : balloon() ? balloon()->findChildren<QLabel *>() : QList<QLabel *>()) {
                // Follows the label's own rule: with automatic format, Qt decides by
                // mightBeRichText whether the text is markup.
                const auto rich = label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
                if (!rich) {
                    texts.append(label->text());
                    continue;
                }
                // Turns markup into what the eye sees. An escaped "&lt;b&gt;" comes out as "<b>"
                // and passes, while an unescaped tag disappears from the text and the comparison
                // fails.
                QTextDocument document;
                document.setHtml(label->text());
                texts.append(document.toPlainText());
            }
            return texts;
        };
        // The balloon of an earlier message may still show: this one replaces it.
        QTRY_VERIFY2_WITH_TIMEOUT(shown().contains(subject) && shown().contains(message), qPrintable(shown().join(QLatin1Char('|'))), 20000);
        // Closed by hand so that the balloon does not cover the windows of later tests.
        balloon()->close();
        setServerNotifications({});
        UserModel::instance()->user(0)->slotRefreshNotifications();
    }

    // The online-status and search windows come once each, centred, and
    // are brought back to the front when asked again; the search window's
    // header names the account and its server.
    void testStatusAndSearchWindowsComeOnce()
    {
        // These windows are known by a property that they have instead of by a name. isValid() is
        // false for a window without it, and hidden ones do not count.
        const auto searchWindows = [] {
            QList<QQuickWindow *> result;
            for (auto window : QGuiApplication::topLevelWindows()) {
                auto quick = qobject_cast<QQuickWindow *>(window);
                if (quick && quick->isVisible() && quick->property("searchModel").isValid()) {
                    result.append(quick);
                }
            }
            return result;
        };
        // There is no user with this number. The count further down, one status window in all,
        // shows that the call has opened nothing of its own.
        Systray::instance()->showUserStatusWindow(-1);
        Systray::instance()->showUserStatusWindow(0);
        QQuickWindow *status = nullptr;
        // The repeated request is made only when the window is surely there, so it tests bringing
        // it back and not two requests that overtake each other.
        QTRY_VERIFY_WITH_TIMEOUT((status = windowTitled(QStringLiteral("Online status"))) && status->isExposed(), 10000);
        Systray::instance()->showUserStatusWindow(0);
        Systray::instance()->showSearchWindow(0);
        Systray::instance()->showSearchWindow(0);
        QTRY_COMPARE_WITH_TIMEOUT(searchWindows().size(), 1, 10000);
        // Counted over all the windows, since windowTitled() stops at the first and would not
        // notice a second.
        int statusWindows = 0;
        for (auto window : QGuiApplication::topLevelWindows()) {
            statusWindows += window->isVisible() && window->title() == QLatin1String("Online status") ? 1 : 0;
        }
        QCOMPARE(statusWindows, 1);
        const auto center = QGuiApplication::primaryScreen()->availableGeometry().center();
        const auto search = searchWindows().first();
        // The distances across and down are added: 15 pixels to the right and 20 down make 35,
        // which is still near enough to the centre.
        QTRY_VERIFY2_WITH_TIMEOUT((search->geometry().center() - center).manhattanLength() < 40, qPrintable(QDebug::toString(search->geometry())), 10000);
        const auto user = UserModel::instance()->user(0);
        QCOMPARE(textOf(search, QStringLiteral("accountName")), user->name());
        QCOMPARE(textOf(search, QStringLiteral("accountServer")), user->server(true));
        // An account without an avatar address shows the fallback picture, so the expected source
        // depends on the user.
        QCOMPARE(itemNamed(search, QStringLiteral("accountAvatar"))->property("source").toString(),
            user->avatarUrl().isEmpty() ? QStringLiteral("image://avatars/fallbackBlack") : user->avatarUrl());
        status->close();
        search->close();
        QTRY_VERIFY(searchWindows().isEmpty());
    }

    // The highlight goes with the row clicked last: once the keyboard has
    // put it on the last row, clicks on rows above it take it along, and
    // no other row keeps it.
    void testHighlightFollowsTheClickedRow()
    {
        OpenedFiles opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        // Declared after the object that receives the files and so run before that object is
        // destroyed. The desktop service thus never keeps a handler that is gone.
        const auto handler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        auto model = UserModel::instance()->user(0)->getActivityModel();
        QList<Activity> rows;
        for (int n = 0; n < 4; ++n) {
            const auto name = QStringLiteral("notes%1.txt").arg(n);
            // The files really exist, because a click on the row is to open them.
            QVERIFY(Test::FolderFixture::writeLocal(_documents->path() + name, "notes"));
            auto row = fileRow(61 + n, SyncFileItem::Success, name, QStringLiteral("You created ") + name);
            row._subject = name;
            // A minute older for each, so the list shows them in the order of this loop, with
            // number 0 on top.
            row._dateTime = row._dateTime.addSecs(-60 * (n + 1));
            model->addSyncFileItemToActivityList(row);
            rows.append(row);
        }
        const auto removeRows = qScopeGuard([model, rows] {
            for (const auto &row : rows) {
                model->removeActivityFromActivityList(row);
            }
        });

        auto window = openActivities(0);
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(rows.cbegin(), rows.cend(), [&](const Activity &row) { return rowWithMessage(window, row._message); }), 10000);
        // Collects every row that has the highlight. Comparing with a list of one message
        // therefore checks at once that this row has it and that no other does.
        const auto highlighted = [&] {
            QStringList messages;
            for (const auto &row : rows) {
                if (rowWithMessage(window, row._message)->property("highlighted").toBool()) {
                    messages.append(row._message);
                }
            }
            return messages;
        };
        // Newest first: the keyboard goes down to the last row.
        auto list = itemNamed(window, QStringLiteral("activityList"));
        // The number of stops before the list is not fixed, so Tab is pressed until the list has
        // the focus, twelve times at most. The short wait lets the key arrive before the next
        // look.
        for (int tab = 0; tab < 12 && !list->hasActiveFocus(); ++tab) {
            QVERIFY(press(QStringLiteral("Tab")));
            QTest::qWait(50);
        }
        QTRY_VERIFY(list->hasActiveFocus());
        // From where the list's current row is (none, when the one an
        // earlier user chose went) to the newest of these rows.
        for (int down = 0; down < 10 && highlighted() != QStringList { rows.at(0)._message }; ++down) {
            QVERIFY(press(QStringLiteral("Down")));
            QTest::qWait(50);
        }
        QTRY_COMPARE(highlighted(), QStringList { rows.at(0)._message });
        // From row 0 three steps lead to row 3, the last of these.
        for (int down = 0; down < 3; ++down) {
            QVERIFY(press(QStringLiteral("Down")));
        }
        QTRY_COMPARE(highlighted(), QStringList { rows.at(3)._message });

        // First up, then up again to the top, then down, so the highlight has to follow in both
        // directions.
        for (int n : { 1, 0, 2 }) {
            QVERIFY(click(rowWithMessage(window, rows.at(n)._message)));
            QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 10000);
            // Taking the address out leaves the list empty for the next click. The rows' paths are
            // bare file names here, which is why they can be compared with the name alone.
            QCOMPARE(opened.urls.takeFirst().fileName(), rows.at(n)._filePath);
            QTRY_COMPARE(highlighted(), QStringList { rows.at(n)._message });
        }
    }

    // A synced launcher's row asks before the launcher goes to the desktop,
    // and Return on that question opens nothing: Cancel is its default.
    void testReturnOnARunnableFileOpensNothing()
    {
        OpenedFiles opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        const auto handler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        // A launcher: opening it would run a program instead of showing a document.
        QVERIFY(Test::FolderFixture::writeLocal(_documents->path() + QStringLiteral("tools.desktop"), "[Desktop Entry]\nExec=true\n"));
        auto model = UserModel::instance()->user(0)->getActivityModel();
        auto row = fileRow(71, SyncFileItem::Success, QStringLiteral("tools.desktop"), QStringLiteral("Synced tools.desktop"));
        row._subject = QStringLiteral("tools.desktop");
        model->addSyncFileItemToActivityList(row);
        const auto removeRow = qScopeGuard([model, row] { model->removeActivityFromActivityList(row); });

        auto window = openActivities(0);
        QVERIFY(window);
        QQuickItem *item = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((item = rowWithMessage(window, row._message)), 10000);
        // The question runs its own event loop: it is answered from there.
        QString asked;
        // A click on the row ends in a question that does not return until it is answered, so code
        // after the click could not press a key in time. The timer goes on firing inside the
        // question's event loop.
        QTimer answer;
        answer.setInterval(50);
        connect(&answer, &QTimer::timeout, this, [&] {
            const auto box = shownWidget<QMessageBox>();
            // Return goes to the active window, so the key is pressed only once the question has
            // become that.
            if (box && box->isActiveWindow()) {
                // Stopped before the key, so that Return is pressed once and cannot reach whatever
                // is behind the question.
                answer.stop();
                asked = box->windowTitle();
                press(QStringLiteral("Return"));
            }
        });
        answer.start();
        QVERIFY(click(item));
        // Waits for the question to have been seen and to be gone again. The title alone is set
        // before the key has taken effect.
        QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty() && !shownWidget<QMessageBox>(), 20000);
        QCOMPARE(asked, QStringLiteral("Open tools.desktop?"));
        // By now the answer was given, so a launcher handed to the desktop would be in this list.
        QCOMPARE(opened.urls, QList<QUrl>());
    }

    // While rows come above and the clicked row goes, the list stays where
    // the user left it: the row at its top keeps its place to the pixel, the
    // clicked row keeps the highlight while it is there, and no other row
    // takes the highlight when it goes.
    void testListKeepsItsPlaceAndTheClickedRow()
    {
        OpenedFiles opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        const auto handler = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
        auto model = UserModel::instance()->user(0)->getActivityModel();
        QList<Activity> rows;
        // By reference, since the list is still empty at this point and loses the clicked row
        // later. The guard removes what is in it at the end.
        const auto removeRows = qScopeGuard([model, &rows] {
            for (const auto &row : std::as_const(rows)) {
                model->removeActivityFromActivityList(row);
            }
        });
        // Enough rows to make the list longer than its window, without which it could not be
        // scrolled.
        for (int n = 0; n < 14; ++n) {
            const auto name = QStringLiteral("plan%1.txt").arg(n);
            QVERIFY(Test::FolderFixture::writeLocal(_documents->path() + name, "plan"));
            // Rows of different heights.
            auto row = fileRow(81 + n, SyncFileItem::Success, name,
                QStringLiteral("You created %1%2").arg(name, n % 3 ? QString() : QStringLiteral(", the plan for the whole of the coming year in detail")));
            // The subject is what top() reports, so it has to be different for each row.
            row._subject = name;
            row._dateTime = row._dateTime.addSecs(-60 * (n + 1));
            model->addSyncFileItemToActivityList(row);
            rows.append(row);
        }

        auto window = openActivities(0);
        QVERIFY(window);
        auto list = itemNamed(window, QStringLiteral("activityList"));
        QVERIFY(list);
        // The window stays for the next test: its list as a new one has it.
        const auto firstRowCurrent = qScopeGuard([list] { list->setProperty("currentIndex", 0); });
        // Rows that are out of view may have no item, so the first row's item and the count are
        // waited for, and not an item for each row.
        QTRY_VERIFY_WITH_TIMEOUT(list->property("count").toInt() >= rows.size() && rowWithMessage(window, rows.first()._message), 10000);
        // The row at a height of the list's content, or the next one below
        // when the height falls between two rows.
        const auto rowAt = [list](qreal y) {
            // Asks the list for the row at this height, then a pixel lower each time, until past
            // the gap between two rows. With a spacing of 4 the offsets 0 to 5 are tried. In a gap
            // indexAt gives -1, for which there is no item.
            QQuickItem *item = nullptr;
            for (qreal below = 0; !item && below < list->property("spacing").toReal() + 2; ++below) {
                int index = -1;
                // The list view's class is private to Qt Quick, so its methods are called by name
                // through the meta-object.
                QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, list->width() / 2), Q_ARG(qreal, y + below));
                QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
            }
            return item;
        };
        const auto contentY = [list] { return list->property("contentY").toReal(); };
        // The row at the top: its subject and how far it lies above the top,
        // as "<subject> at <pixels>".
        const auto top = [&] {
            // Layout that is still pending is done now; otherwise the heights and places read here
            // could be those from before the last change.
            list->ensurePolished();
            const auto item = rowAt(contentY());
            const auto subject = item ? itemNamed(item, QStringLiteral("activitySubject")) : nullptr;
            // A first row that is cut by 20 pixels reads "plan0.txt at -20". Zero means that a row
            // begins exactly at the top.
            return subject ? QStringLiteral("%1 at %2").arg(subject->property("text").toString()).arg(qRound(item->y() - contentY()))
                           : QStringLiteral("<none>");
        };
        // Rows scrolled out of view may have no item and are passed over, so this speaks of the
        // rows that the list holds at the moment.
        const auto highlighted = [&] {
            QStringList messages;
            for (const auto &row : std::as_const(rows)) {
                const auto item = rowWithMessage(window, row._message);
                if (item && item->property("highlighted").toBool()) {
                    messages.append(row._message);
                }
            }
            return messages;
        };
        // Scrolled down a little (as with the scroll bar): the first row is
        // cut at the top.
        QTRY_VERIFY(list->property("atYBeginning").toBool());
        const auto first = rowAt(contentY());
        QVERIFY(first);
        // A third of the first row goes out at the top: a row 60 pixels high and lying at 0 gives
        // a position of 20. Being cut, the row reveals also a shift of a few pixels.
        list->setProperty("contentY", qRound(first->y() + first->height() / 3));
        QTRY_VERIFY(!list->property("atYBeginning").toBool() && !top().endsWith(QStringLiteral(" at 0")));
        const auto before = top();
        // What is compared with later must itself be a cut row; one lying exactly at the top would
        // be the list's natural place after a jump to some row.
        QVERIFY2(!before.endsWith(QStringLiteral(" at 0")), qPrintable(before));

        // A click on a row in the middle makes it the current one.
        Activity clicked;
        QQuickItem *clickedItem = nullptr;
        for (const auto &row : std::as_const(rows)) {
            const auto item = rowWithMessage(window, row._message);
            // A row without an item gets -1 and so fails the condition below.
            const auto y = item ? item->y() - contentY() : -1.0;
            // The first row that begins below the upper third and lies wholly in view. It can be
            // clicked in its middle, and there are rows above it that have to keep their places.
            if (y > list->height() / 3 && y + item->height() < list->height() && !clickedItem) {
                clicked = row;
                clickedItem = item;
            }
        }
        QVERIFY(clickedItem);
        // Kept on its own, as the activity is taken out of the list later.
        const auto clickedMessage = clicked._message;
        // The keyboard is elsewhere: the click shows the highlight all the
        // same, and the keys go on from the clicked row.
        auto searchButton = itemNamed(window, QStringLiteral("searchButton"));
        QVERIFY(searchButton);
        searchButton->forceActiveFocus();
        QTRY_VERIFY(!list->hasActiveFocus());
        QVERIFY(click(clickedItem));
        QTRY_COMPARE_WITH_TIMEOUT(opened.urls.size(), 1, 10000);
        QTRY_COMPARE(highlighted(), QStringList { clickedMessage });
        // The click also brings the keyboard back to the list, which had lost it to the search
        // button.
        QVERIFY(list->hasActiveFocus());

        // Errors come in above.
        const int shownRows = list->property("count").toInt();
        QList<Activity> errors;
        // They carry the present time and are errors, so they come in above the rows that the user
        // is looking at.
        for (int n = 0; n < 3; ++n) {
            auto error = fileRow(121 + n, SyncFileItem::NormalError, QStringLiteral("broken%1.txt").arg(n), QStringLiteral("Could not sync"));
            error._subject = QStringLiteral("Server replied with an error %1").arg(n);
            errors.append(error);
            model->addErrorToActivityList(error, ActivityListModel::SyncError);
        }
        const auto removeErrors = qScopeGuard([model, errors] {
            for (const auto &error : errors) {
                model->removeActivityFromActivityList(error);
            }
        });
        // The list has to have taken in the errors first. Before that the place would be right for
        // want of any change.
        QTRY_COMPARE(list->property("count").toInt(), shownRows + errors.size());
        // The same row, cut as far as before (rounded to a pixel).
        const auto samePlace = [&] {
            const auto now = top();
            // The last piece after " at " is the number, and everything before it is the subject,
            // even if the subject itself should contain " at ".
            const auto at = [](const QString &text) { return text.section(QStringLiteral(" at "), -1).toInt(); };
            // The row has to be the same one, and its offset may differ by one pixel: -20 and -21
            // pass, -22 does not.
            return now.section(QStringLiteral(" at "), 0, -2) == before.section(QStringLiteral(" at "), 0, -2) && std::abs(at(now) - at(before)) <= 1;
        };
        QTRY_VERIFY2(samePlace(), qPrintable(top() + QStringLiteral(" instead of ") + before));
        QCOMPARE(highlighted(), QStringList { clickedMessage });

        // The clicked row goes: the row after it does not take its highlight.
        model->removeActivityFromActivityList(clicked);
        // Out of the test's own list too, so that the guard does not remove it a second time and
        // highlighted() looks only at the rows that are left.
        rows.removeOne(clicked);
        QTRY_COMPARE(list->property("count").toInt(), shownRows + errors.size() - 1);
        // No current row at all. Were the index left as it was, the row that moved up into the
        // place would be highlighted.
        QTRY_COMPARE(list->property("currentIndex").toInt(), -1);
        QCOMPARE(highlighted(), QStringList());
    }

    // Bob's server stops taking connections: his window fades his avatar
    // and marks it offline, and his page in the settings window says that
    // the server refused the connection. Once it takes them again, both go.
    void testRefusedConnectionShowsOnTheAvatar()
    {
        const auto serverUrl = _bob->account()->url();
        // Finds a port that refuses connections: the system gives a free one to a listening
        // socket, and closing that socket leaves nobody behind it.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The port is read while the socket still listens, as serverPort() gives 0 after close().
        auto refusedUrl = serverUrl;
        refusedUrl.setPort(closed.serverPort());
        closed.close();
        // Later tests need bob connected again, so his address is put back on each way out, also
        // when a check fails before the test does so itself.
        const auto reconnect = qScopeGuard([this, serverUrl] {
            _bob->account()->setUrl(serverUrl);
            _bob->checkConnectivity();
            QVERIFY(QTest::qWaitFor([this] { return _bob->isConnected(); }, 20000));
        });

        auto window = openActivities(1);
        QVERIFY(window);
        QVERIFY(itemNamed(window, QStringLiteral("currentAvatar")));
        // The state before, with the same lookups as after the change. Otherwise a badge that is
        // always there would pass.
        QVERIFY(!itemNamed(window, QStringLiteral("avatarOfflineBadge")));
        QCOMPARE(itemNamed(window, QStringLiteral("currentAvatar"))->opacity(), 1.0);

        _bob->account()->setUrl(refusedUrl);
        // Needed after each change of the address, since the automatic checks are off and the
        // state would not change by itself.
        _bob->checkConnectivity();
        QTRY_COMPARE_WITH_TIMEOUT(_bob->state(), AccountState::NetworkError, 20000);
        QQuickItem *badge = nullptr;
        QTRY_VERIFY((badge = itemNamed(window, QStringLiteral("avatarOfflineBadge"))));
        QCOMPARE(badge->property("source").toUrl(), Theme::instance()->stateOfflineImageSource());
        // Any value below full counts; how strongly the picture is faded is left to the window.
        QVERIFY(itemNamed(window, QStringLiteral("currentAvatar"))->opacity() < 1.0);
        QCOMPARE(textOf(window, QStringLiteral("syncStatus")), QStringLiteral("Offline"));

        // The tray menu's "Settings", then bob's entry in the window's list.
        QVERIFY(Test::chooseTrayMenuEntry(-1, QStringLiteral("Settings")));
        SettingsDialog *settings = nullptr;
        // Up to 20 seconds, as the whole dialog with a page per account is built first.
        QTRY_VERIFY_WITH_TIMEOUT((settings = shownWidget<SettingsDialog>()), 20000);
        // Clicks go by screen position: the window manager has placed it first.
        QVERIFY(QTest::qWaitForWindowActive(settings, 20000));
        const auto closeSettings = qScopeGuard([&settings] { settings->close(); });
        QToolButton *bobsEntry = nullptr;
        for (auto button : settings->findChildren<QToolButton *>()) {
            // Bob's entry is known by the text of its action, which is his account's display name.
            if (button->defaultAction() && button->defaultAction()->text() == _bob->account()->displayName()) {
                bobsEntry = button;
            }
        }
        QVERIFY(bobsEntry);
        // His entry shows it too: his picture faded under the offline mark.
        const auto mostOpaqueAbove = [](QToolButton *button) {
            // The greatest alpha in the upper half of the icon as the button would draw it. Only a
            // picture that is faded everywhere there stays below the limit; the lower half is left
            // out, so opaque pixels there do not spoil the result.
            const auto image = button->icon().pixmap(button->iconSize()).toImage();
            int most = 0;
            for (int y = 0; y < image.height() / 2; ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    most = std::max(most, image.pixelColor(x, y).alpha());
                }
            }
            return most;
        };
        QVERIFY2(mostOpaqueAbove(bobsEntry) < 192, qPrintable(QString::number(mostOpaqueAbove(bobsEntry))));
        QVERIFY(Test::clickAt(bobsEntry->mapToGlobal(bobsEntry->rect().center())));
        AccountSettings *page = nullptr;
        // The current page must be an account's page and bob's, not merely one of the same kind
        // that was open before.
        QTRY_VERIFY((page = qobject_cast<AccountSettings *>(settings->currentPage())) && page->accountsState() == _bob);
        auto label = page->findChild<QLabel *>(QStringLiteral("connectLabel"));
        QVERIFY(label && label->isVisible());
        // The label's text is markup. Read through a document it becomes plain text, in which a
        // line break in the label counts as a newline.
        QTextDocument shown;
        shown.setHtml(label->text());
        QCOMPARE(shown.toPlainText(),
            QStringLiteral("Unable to connect to Quillmoor.\nThe server %1:%2 refused the connection.").arg(refusedUrl.host()).arg(refusedUrl.port()));

        // The way back is part of the test: the guard would do the same, but only after the last
        // check.
        _bob->account()->setUrl(serverUrl);
        _bob->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(_bob->isConnected(), 20000);
        // Fully opaque again somewhere in the upper half, as the entry has its normal picture
        // back.
        QTRY_COMPARE(mostOpaqueAbove(bobsEntry), 255);
    }

    // A synced file's row offers "Show in folder", which reveals the file
    // in the desktop's file manager, and "File details", which opens the
    // file's details window.
    void testShowInFolderFromARow()
    {
        // A connection of its own under its own name, so that the recorder stands on the bus like
        // another program and not on the connection that the client uses.
        auto connection = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("recorder"));
        QVERIFY(connection.isConnected());
        Test::RecordingFileManager recorder;
        // The object is there before the name is claimed, so whoever sees the name can call it at
        // once.
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &recorder, QDBusConnection::ExportAllSlots));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        const auto localFile = _documents->path() + QStringLiteral("minutes.txt");
        QVERIFY(Test::FolderFixture::writeLocal(localFile, "minutes"));
        const auto synced = fileRow(41, SyncFileItem::Success, QStringLiteral("minutes.txt"), QStringLiteral("You created minutes.txt"));
        auto model = UserModel::instance()->user(0)->getActivityModel();
        model->addSyncFileItemToActivityList(synced);

        auto window = openActivities(0);
        QVERIFY(window);
        QQuickItem *more = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((more = itemNamed(rowWithMessage(window, synced._message), QStringLiteral("moreButton"))), 10000);
        QVERIFY(click(more));
        QQuickItem *show = nullptr;
        // An entry of a menu that is just opening can be found before it has been laid out. A
        // height above zero shows that there is something to click.
        QTRY_VERIFY_WITH_TIMEOUT((show = itemNamed(window, QStringLiteral("showInFolder"))) && show->isVisible() && show->height() > 0, 10000);
        QVERIFY(click(show));
        // The path is compared in its canonical form, with symbolic links resolved, because the
        // temporary directory may itself lie behind a link.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.calls, QStringList { QStringLiteral("items ") + QUrl::fromLocalFile(QFileInfo(localFile).canonicalFilePath()).toString() },
            10000);

        // The menu has closed with the choice made, so it is opened again for the second entry.
        QVERIFY(click(more));
        QQuickItem *details = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((details = itemNamed(window, QStringLiteral("fileDetails"))) && details->isVisible() && details->height() > 0, 10000);
        QVERIFY(click(details));
        // The window is known by the page it contains, which does not depend on its title.
        const auto detailsWindow = [] {
            for (auto candidate : QGuiApplication::topLevelWindows()) {
                auto quick = qobject_cast<QQuickWindow *>(candidate);
                if (quick && quick->isVisible() && itemNamed(quick, QStringLiteral("fileDetailsPage"))) {
                    return quick;
                }
            }
            return static_cast<QQuickWindow *>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT(detailsWindow(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(itemNamed(detailsWindow(), QStringLiteral("fileNameLabel"))->property("text").toString(), QStringLiteral("minutes.txt"), 10000);
        detailsWindow()->close();
        model->removeActivityFromActivityList(synced);
        // The name is given back and the connection closed, so that nothing on the bus refers to
        // the recorder when it goes out of scope.
        connection.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("recorder"));
    }

    // The account's assistant opens from its activities window; a question
    // gets the server's answer.
    void testAssistantFromTheWindow()
    {
        auto window = openActivities(0);
        QVERIFY(window);
        QTRY_VERIFY(itemNamed(window, QStringLiteral("assistantButton")));
        // Asks for the answer at short intervals, to keep the test from waiting for the usual one.
        UserModel::instance()->user(0)->setAssistantPollIntervalForTest(50);
        QVERIFY(click(itemNamed(window, QStringLiteral("assistantButton"))));
        QQuickWindow *assistant = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((assistant = visibleWindow(QStringLiteral("assistantWindow"))) && assistant->isExposed(), 10000);
        QTRY_VERIFY(itemNamed(assistant, QStringLiteral("questionField"))->hasActiveFocus());
        QVERIFY(type(QStringLiteral("What is on my calendar today?")));
        QVERIFY(press(QStringLiteral("Return")));
        auto messages = itemNamed(assistant, QStringLiteral("assistantMessages"));
        // Two messages: the question and the answer to it.
        QTRY_COMPARE_WITH_TIMEOUT(messages->property("count").toInt(), 2, 20000);
        const auto conversation = UserModel::instance()->user(0)->assistantMessages();
        // The test server answers by repeating the question, so the text also proves that the
        // question arrived as it was typed.
        QCOMPARE(conversation.last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("You said: What is on my calendar today?"));
        QTRY_VERIFY(!itemNamed(assistant, QStringLiteral("assistantProgress")));
        QVERIFY(Test::saveScreenshot(QStringLiteral("assistant-window"), assistant));

        // Asked again, the same window comes to the front.
        Systray::instance()->showAssistantWindow(0);
        QCOMPARE(visibleWindows(QStringLiteral("assistantWindow")).size(), 1);

        // While an answer is awaited, Return keeps what was typed next;
        // "Clear" gives up the request and its task on the server.
        const auto assistantTasks = [this] {
            return _fixture.server().control("GET", QStringLiteral("assistant")).value(QStringLiteral("tasks")).toArray();
        };
        // The task is now to be asked for so many times before it is done that it stays unfinished
        // throughout the test. The guard after it returns the server to answering at once.
        _fixture.server().control("POST", QStringLiteral("assistant"), { { QStringLiteral("runs_until_done"), 100000 } });
        const auto restoreServer = qScopeGuard([this] {
            _fixture.server().control("POST", QStringLiteral("assistant"), { { QStringLiteral("runs_until_done"), 0 } });
        });
        auto user = UserModel::instance()->user(0);
        assistant->requestActivate();
        QTRY_VERIFY(itemNamed(assistant, QStringLiteral("questionField"))->hasActiveFocus());
        QVERIFY(type(QStringLiteral("And tomorrow?")));
        QVERIFY(press(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(assistantTasks().size(), 1, 10000);
        QVERIFY(user->assistantRequestInProgress());
        // Sending empties the field. It is waited for before more is typed, or the two questions
        // could run together in it.
        QTRY_COMPARE(textOf(assistant, QStringLiteral("questionField")), QString());
        QVERIFY(type(QStringLiteral("And next week?")));
        QTRY_COMPARE(textOf(assistant, QStringLiteral("questionField")), QStringLiteral("And next week?"));
        QVERIFY(press(QStringLiteral("Return")));
        QTRY_COMPARE(textOf(assistant, QStringLiteral("assistantError")), QStringLiteral("Assistant is already processing a request."));
        // The refused question is not lost: it stays in the field, and the task count on the
        // server is still the one seen before.
        QCOMPARE(textOf(assistant, QStringLiteral("questionField")), QStringLiteral("And next week?"));

        QVERIFY(click(itemNamed(assistant, QStringLiteral("clearButton"))));
        QTRY_COMPARE(messages->property("count").toInt(), 0);
        // The request is given up on the client at once, while its task on the server goes a
        // moment later and is waited for.
        QVERIFY(!user->assistantRequestInProgress());
        QTRY_VERIFY_WITH_TIMEOUT(assistantTasks().isEmpty(), 10000);
        // Without this check a poll that goes on for a task no longer there would pass unnoticed.
        QVERIFY(!user->isAssistantPollingForTest());
        // Clearing concerns the conversation only; what was typed and not yet sent remains.
        QCOMPARE(textOf(assistant, QStringLiteral("questionField")), QStringLiteral("And next week?"));
    }

    // A server that reports many calls at once: only the newest few get a
    // window, only the newest of them rings, and a newer call takes the
    // place of the oldest window.
    void testManyCallsRingOneAtATime()
    {
        // Docked, so that they ring beside the icon, where tray messages show.
        auto tray = Systray::instance();
        // Remembered so that the guard can put the tray back as it was found for the other tests.
        const bool wasShown = tray->isVisible();
        tray->show();
        const auto hideTray = qScopeGuard([tray, wasShown] { tray->setVisible(wasShown); });
        // The icon gets its place from the tray host a while after show(). Until then there is no
        // position beside which a window could be put.
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && tray->geometry().left() > 0, 10000);
        auto sounds = std::make_shared<SoundCalls>();
        // Called once for each player that is made, so each call window gets a back end of its own
        // and all write into the same log.
        NotificationSoundPlayer::setBackendFactoryForTest([sounds] { return std::make_unique<RecordingSoundBackend>(sounds); });
        // The windows are closed here by themselves, because cleanup() waits only for the
        // activities windows to go.
        const auto platformSound = qScopeGuard([this] {
            NotificationSoundPlayer::setBackendFactoryForTest({});
            setServerNotifications({});
            for (auto window : visibleWindows(QStringLiteral("callNotificationDialog"))) {
                window->close();
            }
        });
        const auto now = QDateTime::currentDateTimeUtc();
        // A higher number is a newer call: 97 is 3 seconds old and 90 is 10. The number is also in
        // the room and the subject, by which the windows are told apart below.
        const auto call = [now](int id) {
            return QJsonObject { { QStringLiteral("notification_id"), id }, { QStringLiteral("app"), QStringLiteral("spreed") },
                { QStringLiteral("object_type"), QStringLiteral("call") }, { QStringLiteral("object_id"), QStringLiteral("room%1").arg(id) },
                { QStringLiteral("subject"), QStringLiteral("Call %1").arg(id) },
                { QStringLiteral("datetime"), now.addSecs(id - 100).toString(Qt::ISODate) } };
        };
        QJsonArray calls;
        // Eight calls, 90 to 97, which is more than get a window.
        for (int id = 90; id < 98; ++id) {
            calls.append(call(id));
        }
        setServerNotifications(calls);
        auto user = UserModel::instance()->user(0);
        const auto shownCalls = [] {
            QStringList subjects;
            for (auto window : visibleWindows(QStringLiteral("callNotificationDialog"))) {
                subjects.append(window->property("subject").toString());
            }
            // The order of the top-level windows is not fixed, so the subjects are sorted. All the
            // numbers have two digits, so sorting as text gives the order of age.
            subjects.sort();
            return subjects;
        };
        // Each call window has its own player as a child object. A list is returned and not a yes
        // or no, so that two ringing at once are seen.
        const auto ringing = [] {
            QStringList subjects;
            for (auto window : visibleWindows(QStringLiteral("callNotificationDialog"))) {
                const auto ringtone = window->findChild<NotificationSoundPlayer *>(QStringLiteral("ringtone"));
                if (ringtone && ringtone->isPlaying()) {
                    subjects.append(window->property("subject").toString());
                }
            }
            return subjects;
        };
        user->slotRefreshNotifications();
        QTRY_COMPARE_WITH_TIMEOUT(shownCalls(), (QStringList { QStringLiteral("Call 95"), QStringLiteral("Call 96"), QStringLiteral("Call 97") }), 20000);
        QCOMPARE(ringing(), QStringList { QStringLiteral("Call 97") });
        // Each caller shows whole: no call window, its frame's title bar
        // included, lies on another, nor does the tray's own message (the
        // summary of the new notifications); all inside the screen.
        const auto overlaps = [] {
            // A window's geometry is without its frame, so the title bar's height is taken from
            // the style and added on top. Two windows whose contents just miss each other can
            // still overlap with it.
            const int titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
            const auto framed = [titleBar](const QQuickWindow *window) { return window->geometry().adjusted(0, -titleBar, 0, 0); };
            const auto screen = QGuiApplication::primaryScreen()->availableGeometry();
            const auto windows = visibleWindows(QStringLiteral("callNotificationDialog"));
            QStringList found;
            for (int i = 0; i < windows.size(); ++i) {
                const auto a = windows.at(i);
                const auto subject = a->property("subject").toString();
                // Reported as text like the other findings, so that a failed comparison with the
                // empty list names the windows concerned.
                if (!screen.contains(a->geometry())) {
                    found.append(subject + QStringLiteral(" off the screen"));
                }
                // Starts after the window itself, so that each pair is looked at once and no
                // window is compared with itself.
                for (int j = i + 1; j < windows.size(); ++j) {
                    if (framed(a).intersects(framed(windows.at(j)))) {
                        found.append(QStringLiteral("%1 on %2").arg(subject, windows.at(j)->property("subject").toString()));
                    }
                }
                // The tray's message is a widget and no Quick window, so it is searched among the
                // widgets, by its class name.
                for (auto widget : QApplication::topLevelWidgets()) {
                    if (widget->isVisible() && widget->inherits("QBalloonTip") && widget->frameGeometry().intersects(framed(a))) {
                        found.append(QStringLiteral("tray message on ") + subject);
                    }
                }
            }
            return found;
        };
        QTRY_COMPARE(overlaps(), QStringList());
        // A tray message while they ring, beside the icon where they are.
        Systray::instance()->showMessage(QStringLiteral("8 notifications"), QString());
        // Checked without waiting, as the message must not cover a caller even for a moment.
        QCOMPARE(overlaps(), QStringList());
        // Becomes the smallest rectangle around all the call windows, frames included, which is
        // the part of the screen that the picture shows.
        QRect stack;
        for (auto window : visibleWindows(QStringLiteral("callNotificationDialog"))) {
            QTRY_VERIFY(window->isExposed());
            stack |= window->frameGeometry();
        }
        QVERIFY(Test::saveScreenshot(QStringLiteral("tray-incoming-calls"), stack));
        // The others are rows of the list.
        QTRY_COMPARE_WITH_TIMEOUT(user->getActivityModel()->rowCount(), int(calls.size()), 10000);

        // Two seconds old and so the newest. The earlier ones are sent along, because the list
        // replaces the one before.
        calls.append(call(98));
        setServerNotifications(calls);
        user->slotRefreshNotifications();
        // Call 95, the oldest of those shown, has given way; the other two windows stay.
        QTRY_COMPARE_WITH_TIMEOUT(shownCalls(), (QStringList { QStringLiteral("Call 96"), QStringLiteral("Call 97"), QStringLiteral("Call 98") }), 20000);
        // The ringing moves on with it: call 97 still has its window but is silent now.
        QCOMPARE(ringing(), QStringList { QStringLiteral("Call 98") });
        // The newest takes the place that the oldest left.
        QTRY_COMPARE(overlaps(), QStringList());
    }

    // An incoming call reported by the server rings in a window beside the
    // tray icon; its join link leads to the account's server; once alice
    // joins on another device the window goes and the ringing stops.
    void testIncomingCallRingsUntilJoined()
    {
        // A sound device that rings until it is stopped, as a real one does.
        auto sounds = std::make_shared<SoundCalls>();
        NotificationSoundPlayer::setBackendFactoryForTest([sounds] { return std::make_unique<RecordingSoundBackend>(sounds); });
        // Restores the platform's own sound for the tests after this one. The log itself lives
        // until the last back end that uses it is gone.
        const auto platformSound = qScopeGuard([] { NotificationSoundPlayer::setBackendFactoryForTest({}); });
        // The server has to know the call with bob alone in it first. Were alice among the
        // participants from the start, the window would have a reason to go at once.
        _fixture.server().control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), QStringLiteral("tok1") }, { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob") } } });
        setServerNotifications({ QJsonObject { { QStringLiteral("notification_id"), 77 }, { QStringLiteral("app"), QStringLiteral("spreed") },
            { QStringLiteral("object_type"), QStringLiteral("call") }, { QStringLiteral("object_id"), QStringLiteral("tok1") },
            { QStringLiteral("subject"), QStringLiteral("Bob would like to talk with you") },
            { QStringLiteral("subjectRichParameters"),
                QJsonObject { { QStringLiteral("user"), QJsonObject { { QStringLiteral("type"), QStringLiteral("user") }, { QStringLiteral("id"), QStringLiteral("bob") },
                                                        { QStringLiteral("name"), QStringLiteral("Bob") } } } } },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
            { QStringLiteral("actions"),
                QJsonArray { QJsonObject { { QStringLiteral("label"), QStringLiteral("Join") }, { QStringLiteral("link"), QStringLiteral("/index.php/call/tok1") },
                    { QStringLiteral("type"), QStringLiteral("WEB") }, { QStringLiteral("primary"), true } } } } } });
        auto user = UserModel::instance()->user(0);
        user->slotRefreshNotifications();
        QQuickWindow *call = nullptr;
        // Also checks that there is one call window and no more, as the lookup gives null for two.
        QTRY_VERIFY_WITH_TIMEOUT((call = visibleWindow(QStringLiteral("callNotificationDialog"))) && call->isExposed(), 20000);
        QCOMPARE(textOf(call, QStringLiteral("callSubject")), QStringLiteral("Bob would like to talk with you"));
        auto ringtone = call->findChild<NotificationSoundPlayer *>(QStringLiteral("ringtone"));
        QVERIFY(ringtone);
        // It rings: the ring tone, taken out of the resources into a file,
        // plays nine times over.
        QVERIFY(ringtone->isPlaying());
        // The entries are looked at by their order, source first, so the player must have been
        // given its file before it was told to play.
        QVERIFY(!sounds->calls.isEmpty() && sounds->calls.first().startsWith(QLatin1String("source ")));
        // Everything after the source: exactly one order to play, with the nine rounds in it, and
        // no stop yet.
        QCOMPARE(sounds->calls.mid(1), QStringList { QStringLiteral("play 9") });
        QFile resource(QStringLiteral(":/client/theme/call-notification.wav"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        // The file's whole content is compared, so a file that was written only in part would not
        // pass.
        QCOMPARE(Test::readFile(sounds->calls.first().mid(7)), resource.readAll());
        const auto join = call->property("links").toList().first().toMap();
        QCOMPARE(join.value(QStringLiteral("label")).toString(), QStringLiteral("Join"));
        const QUrl joinUrl(join.value(QStringLiteral("link")).toString());
        // The notification carries only a path. The link shown must have the host and port of
        // alice's server in front of it, or a browser could not follow it.
        QCOMPARE(joinUrl.host(), _alice->account()->url().host());
        QCOMPARE(joinUrl.port(), _alice->account()->url().port());
        QCOMPARE(joinUrl.path(), QStringLiteral("/index.php/call/tok1"));

        // In the corner beside the tray icon (the tray host sits top right).
        const auto screen = QGuiApplication::primaryScreen()->availableGeometry();
        // To the right of the middle and above it. Nothing is said of the exact place, which
        // depends on the size of the window and its frame.
        QTRY_VERIFY_WITH_TIMEOUT(call->x() > screen.center().x() && call->y() < screen.center().y(), 10000);

        // The same notification does not ring twice.
        user->slotBuildIncomingCallDialogs(user->getActivityModel()->activityList());
        // Both ways to a call window are tried, first through the user's list and then directly at
        // the tray. Neither may open a second one for a notification that already has its window.
        Systray::instance()->createCallDialog(user->getActivityModel()->activityList().first(), AccountStatePtr(_alice));
        QCOMPARE(visibleWindows(QStringLiteral("callNotificationDialog")).size(), 1);
        // The caller's avatar comes from the server.
        QTRY_COMPARE_WITH_TIMEOUT(itemNamed(call, QStringLiteral("callerAvatar"))->property("status").toInt(), 1, 10000);
        // The address ends in the caller's user id and the size, which shows that the id was taken
        // from the parameters of the notification.
        QVERIFY(itemNamed(call, QStringLiteral("callerAvatar"))->property("source").toString().endsWith(QStringLiteral("/index.php/avatar/bob/128")));
        // A pixel near the corner that is not black shows that the window has been drawn, so that
        // the picture saved next is not an empty one.
        QTRY_VERIFY(!call->grabWindow().isNull() && call->grabWindow().pixelColor(5, 5) != QColor(Qt::black));
        QVERIFY(Test::saveScreenshot(QStringLiteral("tray-incoming-call"), call));

        // Turns null by itself when the player is destroyed, which makes the end of the player
        // something the test can wait for.
        const QPointer<NotificationSoundPlayer> ringing(ringtone);
        // Sent as the complete list of participants, so bob is named again. Alice goes in under
        // the user id that the server knows her by.
        _fixture.server().control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), QStringLiteral("tok1") },
                { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob"), _alice->account()->davUser() } } });
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(QStringLiteral("callNotificationDialog")), 20000);
        // After the window has been hidden its player has to go too; a player that lived on could
        // start to ring again.
        QTRY_VERIFY(!ringing);
        // The ringing stopped, and nothing played again.
        const auto afterRinging = sounds->calls.mid(2);
        // At least one stop has to be there. An empty list would satisfy the check for all entries
        // below without anything having been stopped.
        QVERIFY(!afterRinging.isEmpty());
        QVERIFY2(std::all_of(afterRinging.cbegin(), afterRinging.cend(), [](const QString &call) { return call == QLatin1String("stop"); }),
            qPrintable(afterRinging.join(QLatin1String(", "))));
        // So that the call is not reported again when a later poll asks for the list.
        setServerNotifications({});
    }
};

// The include after it brings in the generated meta-object code. It is needed here because the
// classes with Q_OBJECT are defined in this source file and not in a header.
QUILLMOOR_DISPLAY_TEST_MAIN(TestTrayWindow)
#include "tst_traywindow.moc"
