// Text a server sent, in every window that shows such text, on a real
// display and in the program's own style: names, labels and messages that
// hold markup with a remote image (a recording server on 127.0.0.1) and a
// local one (a FIFO, which would hang its reader). Each window is reached
// as a user reaches it. None may crash, show the text as anything but the
// text itself, fetch the remote image or open the local one.

#include "../folders/folderfixture.h"
#include "../integration/lineclient.h"
#include "app/platformstartup.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "markuptrap.h"
#include "socketapi/socketapi.h"
#include "tray/nativetraymenu.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"
#include "traymenuclicks.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextDocument>
#include <QToolTip>

using namespace VRN;

namespace {
// Gives the first Quick window that is visible and exposed and that the caller's test accepts, or
// null. Being exposed matters because a window can count as visible before the window system shows
// it, and the pointer would then miss it. The test is only called with a window that passed the
// other checks, so it need not check for null.
QQuickWindow *shownWindow(const std::function<bool(QQuickWindow *)> &matches)
{
    for (auto window : QGuiApplication::topLevelWindows()) {
        auto quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible() && quick->isExposed() && matches(quick)) {
            return quick;
        }
    }
    return nullptr;
}

// Finds a window by its object name, which does not depend on the text in its title bar.
QQuickWindow *windowNamed(const QString &objectName)
{
    return shownWindow([&objectName](QQuickWindow *window) { return window->objectName() == objectName; });
}

// For windows that are told apart by their title; the whole title must match.
QQuickWindow *windowTitled(const QString &title)
{
    return shownWindow([&title](QQuickWindow *window) { return window->title() == title; });
}

// Gives the first visible item of that name, or null. Hidden items are passed over, so a caller
// that polls gets the item only once it can be pointed at.
QQuickItem *itemNamed(QQuickWindow *window, const QString &name)
{
    for (auto item : Test::MarkupTrap::items(Test::MarkupTrap::rootOf(window))) {
        if (item->objectName() == name && item->isVisible()) {
            return item;
        }
    }
    return nullptr;
}

// Moves the real pointer of the display, in global coordinates, and clicks if asked. Tool tips and
// submenus thus open as they do for a user.
bool pointAt(const QPoint &global, bool click)
{
    return Test::TrayMenuClicks::pointerTo(global, click);
}

// Aims at the middle of the item. A null item gives false, so a failed lookup fails the caller's
// check instead of crashing.
bool pointAt(QQuickItem *item, bool click)
{
    return item && pointAt(item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint(), click);
}

// The keys go to whatever has the keyboard focus, not to a given window, so callers first wait
// until their field has it. The delay is in milliseconds between keys.
bool type(const QString &text)
{
    return Test::DisplaySession::current()->xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), text });
}

// What a menu shows of an entry's text: "&&" is one "&", a lone "&" marks
// the accelerator and does not show.
QString shownMenuText(const QString &text)
{
    QString shown;
    // "A && B &C" comes out as "A & B C": at a "&" with something after it the loop steps on and
    // takes the next character as it is, a second "&" included. A "&" at the very end has nothing
    // to mark and is kept.
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        shown += text.at(i);
    }
    return shown;
}

// Compares the start only, because the menu may shorten a long text, and compares it as shown, so
// that callers write a plain "&". The menu must not be null; no match gives null.
QAction *menuEntryStartingWith(QMenu *menu, const QString &start)
{
    for (auto action : menu->actions()) {
        if (!action->isSeparator() && shownMenuText(action->text()).startsWith(start)) {
            return action;
        }
    }
    return nullptr;
}

// The entry right below a section label of the menu.
QAction *entryBelow(QMenu *menu, const QString &sectionLabel)
{
    const auto actions = menu->actions();
    // Stops one short of the end, so a label in last place has no entry below it and the result is
    // null. The label is compared with the raw text of the action.
    for (int i = 0; i + 1 < actions.size(); ++i) {
        if (actions.at(i)->text() == sectionLabel) {
            return actions.at(i + 1);
        }
    }
    return nullptr;
}

// Rests the pointer on the middle of an entry without clicking, which opens a submenu or brings up
// a tool tip. Action geometry is relative to the menu, hence the mapping. A null menu or entry
// gives false.
bool hover(QMenu *menu, QAction *entry)
{
    return menu && entry && pointAt(menu->mapToGlobal(menu->actionGeometry(entry).center()), false);
}

// The label of the tool tip on the screen.
QLabel *shownToolTip()
{
    for (auto widget : QApplication::topLevelWidgets()) {
        // The class of Qt's tool tip is private, so it is recognised by its name; it derives from
        // QLabel, which makes the cast work.
        if (widget->inherits("QTipLabel") && widget->isVisible()) {
            return qobject_cast<QLabel *>(widget);
        }
    }
    return nullptr;
}
}

// The tests share one trap, one server with one connected account and one program window object,
// all set up in initTestCase(). A test typically posts its text to the server, makes the client
// fetch it, opens the window by pointer or key, waits for the text and last asks the trap whether
// anything was fetched or opened. What a test leaves on the server beyond notifications stays for
// the next one.
class TestServerTextWindows : public QObject
{
    Q_OBJECT

    Test::MarkupTrap _trap;
    Test::FolderFixture _fixture;
    // Holds the capabilities file that the server is started with.
    QTemporaryDir _capabilities;
    // Plays the part of the file manager: it sends command lines over the socket API, as the file
    // manager's extension would.
    Test::LineClient _fileManager;
    harrowfieldGui *_gui = nullptr;
    AccountState *_alice = nullptr;
    // The synced file that the file manager's commands name; set in initTestCase().
    QString _file;

    // The label comes first and the markup after it, as in "Bob & Carol invited you <img", so a
    // text can be recognised by its start. The "&" in the labels shows whether escaping is done
    // once, twice or not at all.
    QString markup(const QString &label) const { return _trap.markup(label); }

    // Only changes what the server holds; the client learns of it when a test calls
    // slotRefreshNotifications(). A failed check in here marks the test as failed but returns from
    // this helper only.
    void setServerNotifications(const QJsonArray &list)
    {
        int status = 0;
        _fixture.server().control("POST", QStringLiteral("notifications"),
            { { QStringLiteral("user"), _fixture.server().user(0).name }, { QStringLiteral("notifications"), list } }, &status);
        QCOMPARE(status, 200);
    }

    // One notification action in the server's JSON form. The link is a path on the server.
    static QJsonObject action(const QString &label, const QString &link, bool primary = false)
    {
        return { { QStringLiteral("label"), label }, { QStringLiteral("link"), link }, { QStringLiteral("type"), QStringLiteral("WEB") },
            { QStringLiteral("primary"), primary } };
    }

    // The account's submenu of the tray menu, opened as a user opens it.
    static QMenu *openAccountMenu()
    {
        auto menu = Test::openTrayMenu();
        // The account's entry is expected first in the tray menu and must have a submenu. Null
        // stands for a failure of any step, so callers check the result.
        if (!menu || menu->actions().isEmpty() || !menu->actions().first()->menu()) {
            return nullptr;
        }
        auto account = menu->actions().first();
        // Resting the pointer on the entry opens the submenu, but not at once, so wait until it is
        // really shown before anyone aims into it.
        if (!hover(menu, account) || !QTest::qWaitFor([account] { return Test::TrayMenuClicks::shown(account->menu()); }, 10000)) {
            return nullptr;
        }
        return account->menu();
    }

    static void closeWindows()
    {
        NativeTrayMenu::close();
        // Quick windows and widget dialogs are found through different lists. The first also holds
        // the windows behind widgets, which the cast leaves out.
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

    // Nothing in the window takes the markup for markup, and nothing was
    // fetched or opened.
    void verifyShownAsText(QQuickWindow *window)
    {
        // The offending items are joined into the failure message, so the report names them. A
        // failure here does not end the calling test, which is why callers make this check after
        // those that later steps rely on.
        const auto rich = _trap.richItems(window);
        QVERIFY2(rich.isEmpty(), qPrintable(rich.join(QLatin1Char('\n'))));
        QVERIFY2(_trap.sprung().isEmpty(), qPrintable(_trap.sprung()));
    }

private slots:
    void initTestCase()
    {
        // The program's own style, whose controls show the text.
        QQuickStyle::setStyle(PlatformStartup::quickStyle());
        QString error;
        // Started before any text is made with markup().
        QVERIFY2(_trap.start(&error), qPrintable(error));

        const auto capabilities = _capabilities.filePath(QStringLiteral("capabilities.json"));
        // Switches the assistant on, which testAssistantWindow() needs. The file is written before
        // the start because the server gets its path as an argument.
        QVERIFY(Test::FolderFixture::writeLocal(capabilities, R"({"assistant": {"enabled": true, "version": "2.0.0"}})"));
        Test::TestServer::Options options;
        options.extraArguments = { QStringLiteral("--capabilities"), capabilities };
        QVERIFY2(_fixture.start(options), qPrintable(_fixture.errorString()));
        auto &server = _fixture.server();
        // What the server offers, announced before the account connects.
        server.control("POST", QStringLiteral("governance"),
            { { QStringLiteral("enabled"), true },
                { QStringLiteral("labels"),
                    QJsonObject { { QStringLiteral("sensitivity"),
                        QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("1") }, { QStringLiteral("name"), markup(QStringLiteral("Secret & internal")) },
                            { QStringLiteral("priority"), 1 }, { QStringLiteral("description"), QString() }, { QStringLiteral("color"), QStringLiteral("#c0392b") } } } } } } });
        // Two things for testFileActionsWindow(): the context menu entry becomes the action
        // offered for a file, and the reply is what the server answers when that action is run, a
        // single link whose text is again markup.
        server.control("POST", QStringLiteral("client-integration"),
            { { QStringLiteral("apps"),
                  QJsonObject { { QStringLiteral("textextract"),
                      QJsonObject { { QStringLiteral("version"), 0.1 },
                          { QStringLiteral("context-menu"),
                              QJsonArray { QJsonObject { { QStringLiteral("name"), markup(QStringLiteral("Extract & keep")) },
                                  { QStringLiteral("url"), QStringLiteral("/ocs/v2.php/apps/textextract/api/v1/summary") }, { QStringLiteral("method"), QStringLiteral("GET") },
                                  { QStringLiteral("icon"), QString() }, { QStringLiteral("mimetype_filters"), QString() } } } } } } } },
                { QStringLiteral("reply"),
                    QJsonObject { { QStringLiteral("root"),
                        QJsonObject { { QStringLiteral("orientation"), QStringLiteral("vertical") },
                            { QStringLiteral("rows"),
                                QJsonArray { QJsonObject { { QStringLiteral("children"),
                                    QJsonArray { QJsonObject { { QStringLiteral("element"), QStringLiteral("URL") }, { QStringLiteral("text"), markup(QStringLiteral("Open & read")) },
                                        { QStringLiteral("url"), QStringLiteral("/apps/textextract/result") } } } } } } } } } } } });

        // These settings are made before the account exists, so they hold from its first
        // connection on. The call window needs call notifications switched on.
        AccountState::setAutomaticChecksEnabled(false);
        ConfigFile().setOptionalServerNotifications(true);
        ConfigFile().setShowCallNotifications(true);
        _alice = _fixture.connectedAccount(0);
        QVERIFY(_alice);

        // A synced file for the file manager's commands.
        const auto local = _fixture.newLocalDir(QStringLiteral("Documents"));
        // The name turns up again in the title of the file actions window.
        _file = local + QStringLiteral("/report.txt");
        QVERIFY(Test::FolderFixture::writeLocal(_file, "report\n"));
        // Setting the time needs an open file. Opening for reading and writing keeps the content,
        // whereas write-only would empty the file.
        QFile written(_file);
        QVERIFY(written.open(QIODevice::ReadWrite));
        // An hour back, so the file does not look as if it were still being written when the sync
        // run finds it.
        QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        written.close();
        auto folder = _fixture.addFolder(_alice, local);
        QVERIFY(folder);
        FolderMan::instance()->scheduleFolder(folder);
        // The file has to be on the server before the file manager's commands ask about it.
        QCOMPARE(Test::FolderFixture::waitForRun(folder), SyncResult::Success);

        _gui = new harrowfieldGui(this);
        // The test sends this signal itself, with the account already in place; afterwards the
        // user model must hold exactly that one account.
        emit AccountManager::instance()->accountListInitialized();
        QCOMPARE(UserModel::instance()->rowCount(), 1);
        UserModel::instance()->setCurrentUserId(0);
        auto socketApi = FolderMan::instance()->socketApi();
        // Connected before the client below, so that the first command line already finds the
        // program listening.
        _gui->connectFileManager(socketApi);
        QVERIFY(_fileManager.connectTo(socketApi->serverPath()));
    }

    // Qt Test runs this after each test, a failed one included, so a window left open by an early
    // return does not cover the next test's window.
    void cleanup()
    {
        closeWindows();
        // The menu may go away only on a later turn of the event loop.
        QTRY_VERIFY(!NativeTrayMenu::currentMenu());
        setServerNotifications({});
    }

    void cleanupTestCase()
    {
        // The windows show the account's data, so they are closed before the fixture takes the
        // account and server away.
        closeWindows();
        _fixture.clear();
    }

    // A call rings without the user doing anything: its action labels are
    // buttons.
    void testCallWindow()
    {
        const auto join = markup(QStringLiteral("Join & talk"));
        // The call is set up on the server before the notification that points to it: both carry
        // the token "tok9", which the notification gives as its object id.
        _fixture.server().control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), QStringLiteral("tok9") }, { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob") } } });
        setServerNotifications({ QJsonObject { { QStringLiteral("notification_id"), 71 }, { QStringLiteral("app"), QStringLiteral("spreed") },
            { QStringLiteral("object_type"), QStringLiteral("call") }, { QStringLiteral("object_id"), QStringLiteral("tok9") },
            { QStringLiteral("subject"), markup(QStringLiteral("Bob & Carol call")) },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
            { QStringLiteral("actions"), QJsonArray { action(join, QStringLiteral("/index.php/call/tok9"), true) } } } });
        // Fetches at once instead of waiting for the next regular refresh.
        UserModel::instance()->user(0)->slotRefreshNotifications();

        QQuickWindow *call = nullptr;
        // The assignment is part of the condition: each try looks the window up anew, and once the
        // check passes the pointer is set. The other tests use the same form.
        QTRY_VERIFY_WITH_TIMEOUT((call = windowNamed(QStringLiteral("callNotificationDialog"))), 20000);
        // The window can be up before its buttons are, so the label is waited for; the subject is
        // then expected to be there as well.
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(call, join), 10000);
        QVERIFY(Test::MarkupTrap::plainTextItem(call, markup(QStringLiteral("Bob & Carol call"))));
        verifyShownAsText(call);
    }

    // A notification's actions: the first ones as buttons of its row, the
    // others in the row's menu.
    void testActivitiesWindow()
    {
        const auto link = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/72/go");
        // Of the four actions only the first and the last carry markup: one is expected as a
        // button in the row, the other in the row's menu. The two plain ones between them fill the
        // places that push the last into the menu.
        const auto accept = markup(QStringLiteral("Accept & go"));
        const auto block = markup(QStringLiteral("Report & block"));
        setServerNotifications({ QJsonObject { { QStringLiteral("notification_id"), 72 }, { QStringLiteral("app"), QStringLiteral("files_sharing") },
            { QStringLiteral("object_type"), QStringLiteral("remote_share") }, { QStringLiteral("object_id"), QStringLiteral("72") },
            { QStringLiteral("subject"), markup(QStringLiteral("Bob & Carol shared")) }, { QStringLiteral("message"), markup(QStringLiteral("Read & accept")) },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
            { QStringLiteral("actions"),
                QJsonArray { action(accept, link, true), action(QStringLiteral("Decline"), link), action(QStringLiteral("Later"), link), action(block, link) } } } });
        UserModel::instance()->user(0)->slotRefreshNotifications();

        // Zero picks the submenu of the first account.
        QVERIFY(Test::chooseTrayMenuEntry(0, QStringLiteral("More activity\u2026")));
        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = windowNamed(QStringLiteral("trayWindow"))), 10000);
        // Allows longer than the window itself, because the notification has to come from the
        // server first.
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, accept), 20000);
        QVERIFY(Test::MarkupTrap::plainTextItem(window, markup(QStringLiteral("Read & accept"))));

        // The row's menu holds the fourth action.
        QQuickItem *more = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((more = itemNamed(window, QStringLiteral("moreButton"))), 10000);
        QVERIFY(pointAt(more, true));
        // The opened menu is drawn inside the same window, so its entries are searched from there.
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, block), 10000);
        verifyShownAsText(window);
    }

    // The tray menu lists the notification and its actions: "&" shows as
    // itself, and a shortened entry's tool tip shows the whole text.
    void testTrayMenu()
    {
        const auto subject = markup(QStringLiteral("Bob & Carol invited you"));
        const auto accept = markup(QStringLiteral("Accept & join"));
        setServerNotifications({ QJsonObject { { QStringLiteral("notification_id"), 73 }, { QStringLiteral("app"), QStringLiteral("files_sharing") },
            { QStringLiteral("object_type"), QStringLiteral("remote_share") }, { QStringLiteral("object_id"), QStringLiteral("73") },
            { QStringLiteral("subject"), subject }, { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
            { QStringLiteral("actions"),
                QJsonArray { action(accept, QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications/test-action/73/go"), true) } } } });
        UserModel::instance()->user(0)->slotRefreshNotifications();
        // Wait for the notification to reach the model before the menu is opened on it.
        QTRY_VERIFY_WITH_TIMEOUT(!UserModel::instance()->index(0).data(UserModel::TrayNotificationsRole).toList().isEmpty(), 20000);

        auto accountMenu = openAccountMenu();
        QVERIFY(accountMenu);
        QAction *notification = nullptr;
        // The entry's text may be shortened, so it is looked up by its start: the label and the
        // first characters of the markup, which must show as they were written.
        QTRY_VERIFY_WITH_TIMEOUT((notification = menuEntryStartingWith(accountMenu, QStringLiteral("Bob & Carol invited you <img"))), 10000);
        QVERIFY(notification->menu());
        QVERIFY(hover(accountMenu, notification));
        auto actions = notification->menu();
        QTRY_VERIFY_WITH_TIMEOUT(Test::TrayMenuClicks::shown(actions), 10000);
        auto acceptEntry = menuEntryStartingWith(actions, QStringLiteral("Accept & join <img"));
        QVERIFY(acceptEntry);
        // The tool tip is itself read as markup, so its raw text differs from the label. What it
        // shows once read must be the whole text, although the entry may show just the start.
        QCOMPARE(Test::MarkupTrap::shownText(acceptEntry->toolTip()), accept);

        // Its tool tip, shown as the pointer rests on the entry.
        QVERIFY(hover(actions, acceptEntry));
        QLabel *tip = nullptr;
        // Comparing the text makes sure this is the tip of the entry under the pointer and not one
        // left from the notification hovered before.
        QTRY_VERIFY_WITH_TIMEOUT((tip = shownToolTip()) && tip->text() == acceptEntry->toolTip(), 10000);
        QCOMPARE(Test::MarkupTrap::shownText(tip), accept);
        // The menu is no Quick window, so verifyShownAsText() does not apply and the trap is asked
        // directly.
        QVERIFY2(_trap.sprung().isEmpty(), qPrintable(_trap.sprung()));
    }

    // The labels on offer, in the list of the labels dialog that the file
    // manager's "Apply labels" opens.
    void testGovernanceLabelsDialog()
    {
        // The command names a local path. The file was synced in initTestCase(), so the program
        // can tell which account and server file it belongs to.
        _fileManager.sendLine(QStringLiteral("FILES_GOVERNANCE_LABELS:") + _file);
        QQuickWindow *dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((dialog = windowTitled(QStringLiteral("Apply labels"))), 20000);
        auto sensitivity = itemNamed(dialog, QStringLiteral("sensitivityComboBox"));
        QVERIFY(sensitivity);
        // The labels are fetched after the dialog opens. A count of 1 is the one label announced
        // in initTestCase().
        QTRY_VERIFY_WITH_TIMEOUT(sensitivity->isEnabled() && sensitivity->property("count").toInt() == 1, 20000);
        QVERIFY(pointAt(sensitivity, true));
        // A popup counts as opened only when its opening animation is over, so the list is looked
        // at in its final state.
        QTRY_VERIFY_WITH_TIMEOUT(sensitivity->property("popup").value<QObject *>()->property("opened").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(dialog, markup(QStringLiteral("Secret & internal"))), 10000);
        verifyShownAsText(dialog);
    }

    // A result's tool tip in the search window that the tray menu opens.
    void testSearchWindow()
    {
        const auto title = markup(QStringLiteral("Report & plan"));
        const auto subline = markup(QStringLiteral("Documents & more"));
        // The name of the provider, the title and the second line all hold markup, so each text of
        // a result is covered.
        _fixture.server().control("POST", QStringLiteral("unified-search"),
            { { QStringLiteral("providers"),
                QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("files") }, { QStringLiteral("name"), markup(QStringLiteral("Files & folders")) },
                    { QStringLiteral("entries"),
                        QJsonArray { QJsonObject { { QStringLiteral("title"), title }, { QStringLiteral("subline"), subline },
                            { QStringLiteral("resourceUrl"), QString() } } } } } } } });
        QVERIFY(Test::chooseTrayMenuEntry(0, QStringLiteral("Search")));
        QQuickWindow *window = nullptr;
        // The window is recognised by having a search model; a property that does not exist gives
        // an invalid value.
        QTRY_VERIFY_WITH_TIMEOUT((window = shownWindow([](QQuickWindow *candidate) { return candidate->property("searchModel").isValid(); })), 10000);
        // The keys typed next go to the focused item, so typing earlier would lose the first
        // letters.
        QTRY_VERIFY_WITH_TIMEOUT(itemNamed(window, QStringLiteral("searchField")) && itemNamed(window, QStringLiteral("searchField"))->hasActiveFocus(), 10000);
        QVERIFY(type(QStringLiteral("Report")));
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, title), 20000);

        // The pointer rests on the result.
        auto result = Test::MarkupTrap::plainTextItem(window, title);
        QVERIFY(pointAt(result, false));
        // The tool tip joins the title and the second line with a blank line between them. Looking
        // for the joined text tells it apart from the title in the list.
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, title + QStringLiteral("\n\n") + subline), 10000);
        verifyShownAsText(window);
        // Empties the search results again, as cleanup() only resets the notifications.
        _fixture.server().control("POST", QStringLiteral("unified-search"), {});
    }

    // The online-status window, from the status entry of the tray menu: the
    // status's emoji and message, and the server's predefined messages.
    void testUserStatusWindow()
    {
        const auto predefined = markup(QStringLiteral("Party & fun"));
        // Markup in the place where an emoji is expected, since the server may send any string
        // there.
        const auto icon = markup(QStringLiteral("&"));
        // Two requests: the first sets the predefined messages the server offers, the second the
        // status of this one user.
        _fixture.server().control("POST", QStringLiteral("user-status"),
            { { QStringLiteral("predefined"),
                QJsonArray { QJsonObject { { QStringLiteral("id"), QStringLiteral("party") }, { QStringLiteral("icon"), QStringLiteral("\U0001F389") },
                    { QStringLiteral("message"), predefined }, { QStringLiteral("clearAt"), QJsonValue() }, { QStringLiteral("visible"), true } } } } });
        _fixture.server().control("POST", QStringLiteral("user-status"),
            { { QStringLiteral("user"), _fixture.server().user(0).name }, { QStringLiteral("status"), QStringLiteral("online") },
                { QStringLiteral("icon"), icon }, { QStringLiteral("message"), markup(QStringLiteral("Out & about")) } });
        UserModel::instance()->user(0)->slotRefreshUserStatus();
        // The menu entry takes its text from this status, so the menu is opened only after the
        // model has it.
        QTRY_VERIFY_WITH_TIMEOUT(UserModel::instance()->index(0).data(UserModel::StatusMessageRole).toString() == markup(QStringLiteral("Out & about")), 20000);

        auto accountMenu = openAccountMenu();
        QVERIFY(accountMenu);
        QAction *status = nullptr;
        // The entry's text is the server's own, so it is found by its place under the section
        // label.
        QTRY_VERIFY_WITH_TIMEOUT((status = entryBelow(accountMenu, QStringLiteral("User status"))), 10000);
        QVERIFY(shownMenuText(status->text()).startsWith(QStringLiteral("Out & about <img")));
        // A click this time, since the entry opens a window and not a submenu.
        QVERIFY(pointAt(accountMenu->mapToGlobal(accountMenu->actionGeometry(status).center()), true));

        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = windowTitled(QStringLiteral("Online status"))), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, icon), 20000);
        QQuickItem *statuses = nullptr;
        // Waits for the list to hold the one predefined message set above; the first half of the
        // condition keeps the second from using a null item.
        QTRY_VERIFY_WITH_TIMEOUT((statuses = itemNamed(window, QStringLiteral("predefinedStatuses"))) && statuses->property("count").toInt() == 1, 20000);
        const auto row = [&] {
            for (auto item : Test::MarkupTrap::items(statuses)) {
                // Looks for the message within the text, as the row may show more than the message
                // alone. QQuickText is a private class of Qt, hence the lookup by name.
                if (item->inherits("QQuickText") && item->property("text").toString().contains(predefined)) {
                    return item;
                }
            }
            // The cast gives both returns the same type; a bare nullptr would not let the lambda's
            // return type be deduced.
            return static_cast<QQuickItem *>(nullptr);
        };
        QTRY_VERIFY_WITH_TIMEOUT(row(), 10000);
        // Zero is plain text. With automatic detection the content itself would decide whether it
        // is read as markup.
        QCOMPARE(row()->property("textFormat").toInt(), 0);
        verifyShownAsText(window);
    }

    // The assistant's answer repeats the question; the window shows both.
    void testAssistantWindow()
    {
        const auto question = markup(QStringLiteral("What & why"));
        // A short interval between polls, so the answer shows up well within the time allowed
        // below.
        UserModel::instance()->user(0)->setAssistantPollIntervalForTest(50);
        QVERIFY(Test::chooseTrayMenuEntry(0, QStringLiteral("Assistant")));
        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = windowNamed(QStringLiteral("assistantWindow"))), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(itemNamed(window, QStringLiteral("questionField"))->hasActiveFocus(), 10000);
        QVERIFY(type(question));
        // The typing tool can be done before the window has handled all keys. Pressing Return
        // earlier would send a cut question.
        QTRY_COMPARE_WITH_TIMEOUT(itemNamed(window, QStringLiteral("questionField"))->property("text").toString(), question, 10000);
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
        // The server's answer is the question with "You said: " in front, so the markup comes back
        // as text from the server too.
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, QStringLiteral("You said: ") + question), 20000);
        // The question itself stays in the window, as an entry of its own.
        QVERIFY(Test::MarkupTrap::plainTextItem(window, question));
        verifyShownAsText(window);
    }

    // The account wizard, from the tray menu's "Add account": a server that
    // answers the address check with an error text of its own.
    void testAccountWizard()
    {
        const auto error = markup(QStringLiteral("Down & out"));
        // The address check asks for status.php. It gets a 500 whose header carries the markup,
        // which the wizard shows as the reason.
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/status\\.php") }, { QStringLiteral("status"), 500 },
                    { QStringLiteral("times"), 0 }, { QStringLiteral("set_headers"), QJsonObject { { QStringLiteral("HF-ErrorString"), error } } } })
            >= 0);
        // A failed check returns early, and the guard clears the fault then too. Left in place, it
        // would also break the address checks of the account in later tests.
        const auto removeFault = qScopeGuard([this] { _fixture.server().clearFaults(); });
        // The entry belongs to the tray menu itself and not to an account, hence -1.
        QVERIFY(Test::chooseTrayMenuEntry(-1, QStringLiteral("Add account")));
        QQuickWindow *wizard = nullptr;
        // Recognised by its controller property, as the search window is by its model.
        QTRY_VERIFY_WITH_TIMEOUT((wizard = shownWindow([](QQuickWindow *window) { return window->property("controller").isValid(); })), 10000);
        QQuickItem *address = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((address = itemNamed(wizard, QStringLiteral("serverAddressField"))), 10000);
        QVERIFY(pointAt(address, true));
        QTRY_VERIFY_WITH_TIMEOUT(address->hasActiveFocus(), 10000);
        // Selects whatever the field already holds, so that typing replaces it instead of adding
        // to it.
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+a") }));
        QVERIFY(type(_fixture.server().url().toString()));
        // Return is pressed only when the whole address has arrived in the field.
        QTRY_COMPARE_WITH_TIMEOUT(address->property("text").toString(), _fixture.server().url().toString(), 10000);
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));

        // The error line is styled text: what it shows holds the server's text.
        QQuickItem *errorLine = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((errorLine = itemNamed(wizard, QStringLiteral("serverErrorLabel"))), 20000);
        // Reads the line's text as the label does. Had the server's text gone in unescaped, its
        // tags would be taken as tags and be missing from the plain text.
        QTextDocument shown;
        shown.setHtml(errorLine->property("text").toString());
        QVERIFY2(shown.toPlainText().contains(error), qPrintable(shown.toPlainText()));
        verifyShownAsText(wizard);
    }

    // The file manager's "file actions": the actions the server's apps
    // declare, and the answer of one.
    void testFileActionsWindow()
    {
        _fileManager.sendLine(QStringLiteral("FILE_ACTIONS:") + _file);
        QQuickWindow *window = nullptr;
        // The title names the file, which shows that the command reached the window with the right
        // path.
        QTRY_VERIFY_WITH_TIMEOUT((window = windowTitled(QStringLiteral("File actions for report.txt"))), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, markup(QStringLiteral("Extract & keep"))), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(itemNamed(window, QStringLiteral("action_0")), 10000);
        // Runs the first action, the one the server's app declared. Its request is answered with
        // the reply set in initTestCase().
        QVERIFY(pointAt(itemNamed(window, QStringLiteral("action_0")), true));
        // The link text of that reply, shown in the same window in place of a real result.
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(window, markup(QStringLiteral("Open & read"))), 10000);
        verifyShownAsText(window);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestServerTextWindows)
#include "tst_servertextwindows.moc"
