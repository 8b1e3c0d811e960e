// The "Online status" window on a real display, reached from the tray menu
// for an account of the test server: it loads the status, an online state
// is sent at once, an emoji is picked from the picker, and setting the
// message ends the window.

#include "../search/searchfixture.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "jsonapijob.h"
#include "tray/systray.h"
#include "tray/userstatusselectormodel.h"
#include "traymenuclicks.h"

#include <QJsonDocument>
#include <QQuickItem>
#include <QQuickWindow>

using namespace VRN;

namespace {
// Searches depth first below root, which is not tested itself, and returns the first visible item
// of that name. Items come and go as the window changes, so the test calls it again on each try
// instead of keeping a result from an earlier state.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root) {
        return nullptr;
    }
    for (auto child : root->childItems()) {
        if (child->objectName() == name && child->isVisible()) {
            return child;
        }
        if (auto found = findItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The window is known by the model it holds, not by its title. A hidden or closed one gives
// nullptr, so the same call tells that the window has opened and, at the end of the test, that it
// has gone.
QQuickWindow *statusWindow()
{
    for (auto window : QGuiApplication::topLevelWindows()) {
        auto quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible() && quick->findChild<UserStatusSelectorModel *>()) {
            return quick;
        }
    }
    return nullptr;
}

bool xdotool(const QStringList &arguments)
{
    return Test::DisplaySession::current()->xdotool(arguments);
}

// A picture once the latest state is on the screen.
bool screenshotAfterFrame(const QString &name, QQuickWindow *window)
{
    // The spy must exist before update() asks for a frame, or the swap could pass unseen. Without
    // a frame in ten seconds the result is false and no picture is saved.
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    return swapped.wait(10000) && Test::saveScreenshot(name, window);
}

// A click delivered to the window itself, for items the picker lays out anew.
void clickInWindow(QQuickItem *item)
{
    // QTest::mouseClick() wants window coordinates, hence mapToScene(). The event goes straight to
    // the window and does not depend on the display's pointer, unlike clickOn().
    const auto center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, center);
}

bool clickOn(QQuickItem *item)
{
    // Callers pass the result of findItem() directly, so a missing item ends as a failed QVERIFY
    // and not as a crash.
    if (!item) {
        return false;
    }
    // xdotool moves the pointer of the whole display, so the centre is needed in screen
    // coordinates: an item of 100 by 40 whose corner is at 300, 200 is clicked at 350, 220.
    const auto center = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    return xdotool({ QStringLiteral("mousemove"), QString::number(center.x()), QString::number(center.y()),
        QStringLiteral("click"), QStringLiteral("1") });
}
}

class TestUserStatusWindow : public QObject
{
    Q_OBJECT

    Test::SearchServerFixture _fixture;
    harrowfieldGui *_gui = nullptr;

    // Reads what the test server holds for the user, not what the client's model believes, so a
    // match shows that the change really arrived. A user without a status gives an empty object,
    // whose values read as empty strings.
    QJsonObject storedStatus()
    {
        return _fixture.server()
            .control("GET", QStringLiteral("user-status"))
            .value(QStringLiteral("statuses"))
            .toObject()
            .value(_fixture.server().user().name)
            .toObject();
    }

private slots:
    void initTestCase()
    {
        // Comes before anything else, since it affects only settings objects created later with
        // the default format.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        // Set before the account first asks, so that no answer holds an older status.
        int posted = 0;
        _fixture.server().control("POST", QStringLiteral("user-status"),
            { { QStringLiteral("user"), _fixture.server().user().name }, { QStringLiteral("status"), QStringLiteral("online") },
                { QStringLiteral("message"), QStringLiteral("Reviewing the quarterly report") },
                { QStringLiteral("icon"), QStringLiteral("\U0001F4DD") } }, &posted);
        QCOMPARE(posted, 200);
        // The tray offers the online status of connected accounts only: the
        // program's own check connects it.
        auto state = _fixture.addAccount();
        state->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
        auto job = new JsonApiJob(state->account(), QStringLiteral("ocs/v2.php/cloud/capabilities"));
        // The spy is connected before the job starts, so the answer cannot slip by before the
        // wait.
        QSignalSpy received(job, &JsonApiJob::jsonReceived);
        job->start();
        QVERIFY(received.wait(10000));
        // The first argument of the first signal is the whole answer; the capabilities lie under
        // ocs, data, capabilities. A missing level would give an empty map.
        state->account()->setCapabilities(received.at(0).at(0).value<QJsonDocument>()
                                              .object()
                                              .value(QStringLiteral("ocs")).toObject()
                                              .value(QStringLiteral("data")).toObject()
                                              .value(QStringLiteral("capabilities")).toObject()
                                              .toVariantMap());
        // Created last, when the account is already connected and has its capabilities.
        _gui = new harrowfieldGui(this);
    }

    void cleanupTestCase()
    {
        // The window is still open here only if the test stopped before its last step.
        if (auto window = statusWindow()) {
            window->close();
        }
        AccountManager::instance()->shutdown();
    }

    void testSetStatusThroughTheWindow()
    {
        // As a user comes to it: the tray icon, the account's activities from
        // its submenu, and the status line of that window.
        QVERIFY(Test::chooseTrayMenuEntry(0, QStringLiteral("More activity\u2026")));
        QQuickWindow *activities = nullptr;
        // The macro evaluates its condition again on each try, so the assignment inside it fetches
        // the pointer afresh until the window is there.
        QTRY_VERIFY_WITH_TIMEOUT((activities = Systray::instance()->activitiesWindow(0)) && activities->isExposed(), 10000);
        QQuickItem *statusLine = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((statusLine = findItem(activities->contentItem(), QStringLiteral("currentUserStatus"))) && statusLine->isVisible()
                && statusLine->width() > 0,
            10000);
        QVERIFY(clickOn(statusLine));
        QTRY_VERIFY_WITH_TIMEOUT(statusWindow() && statusWindow()->isExposed(), 10000);
        auto window = statusWindow();
        auto model = window->findChild<UserStatusSelectorModel *>();
        // With this flag off, choosing an online state leaves the window open, which the steps
        // after the choice need.
        QVERIFY(!model->finishOnOnlineStatusSet());
        QTRY_VERIFY_WITH_TIMEOUT(model->userStatusLoaded() && model->predefinedStatuses().size() == 5, 10000);
        auto root = window->contentItem();
        QTRY_COMPARE_WITH_TIMEOUT(findItem(root, QStringLiteral("messageField"))->property("text").toString(),
            QStringLiteral("Reviewing the quarterly report"), 10000);
        QVERIFY(screenshotAfterFrame(QStringLiteral("user-status-window"), window));

        // An online state goes to the server at once and keeps the window.
        QVERIFY(clickOn(findItem(root, QStringLiteral("onlineStatus%1").arg(int(UserStatus::OnlineStatus::Away)))));
        QTRY_COMPARE_WITH_TIMEOUT(storedStatus().value(QStringLiteral("status")).toString(), QStringLiteral("away"), 10000);
        QVERIFY(statusWindow());

        // The emoji picker: a category, then an emoji.
        QVERIFY(clickOn(findItem(root, QStringLiteral("emojiButton"))));
        QQuickItem *food = nullptr;
        // A width above zero but below the window's shows that the row of categories has been laid
        // out; a click before that would be aimed at the wrong place.
        QTRY_VERIFY_WITH_TIMEOUT((food = findItem(root, QStringLiteral("category_food"))) && food->width() > 0
                && food->width() < window->width() && food->isEnabled(),
            10000);
        const auto where = food->mapToGlobal(QPointF(food->width() / 2, food->height() / 2));
        QVERIFY2(window->geometry().contains(where.toPoint()), qPrintable(QDebug::toString(where) + QDebug::toString(window->geometry())));
        clickInWindow(food);
        QTRY_VERIFY_WITH_TIMEOUT(food->property("checked").toBool(), 10000);
        QQuickItem *grid = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((grid = findItem(root, QStringLiteral("emojiGrid"))), 10000);
        // Waiting for the count lets the grid take in the list of the chosen category before its
        // cells are looked at.
        QTRY_COMPARE_WITH_TIMEOUT(grid->property("count").toInt(), 85, 10000);
        QVERIFY(screenshotAfterFrame(QStringLiteral("emoji-picker"), window));
        // The cells are children of the view's content item and are told apart by their text, not
        // by an object name, so findItem() does not help here.
        const auto contentItem = grid->property("contentItem").value<QQuickItem *>();
        QQuickItem *first = nullptr;
        for (auto cell : contentItem->childItems()) {
            if (cell->property("text").toString() == QStringLiteral("\U0001F347")) { // grapes, the first of the list
                first = cell;
            }
        }
        QVERIFY(first);
        clickInWindow(first);
        QTRY_COMPARE_WITH_TIMEOUT(model->userStatusEmoji(), QStringLiteral("\U0001F347"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!findItem(root, QStringLiteral("emojiGrid")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(findItem(root, QStringLiteral("predefinedStatuses")), 10000);

        // A new message, sent with "Set status message": the window ends.
        auto field = findItem(root, QStringLiteral("messageField"));
        QVERIFY(clickOn(field));
        // xdotool types into whatever has the focus, so the keys must wait for the field to have
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), 10000);
        // Selects the old message, so that the typing replaces it and does not add to it.
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+a") }));
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("Tasting grapes") }));
        // The keys arrive one by one through the display. Pressing the button before the text is
        // complete would send only a part of it.
        QTRY_COMPARE_WITH_TIMEOUT(field->property("text").toString(), QStringLiteral("Tasting grapes"), 10000);
        QVERIFY(clickOn(findItem(root, QStringLiteral("setStatusButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!statusWindow(), 10000);
        const auto stored = storedStatus();
        QCOMPARE(stored.value(QStringLiteral("message")).toString(), QStringLiteral("Tasting grapes"));
        QCOMPARE(stored.value(QStringLiteral("icon")).toString(), QStringLiteral("\U0001F347"));
        // The state chosen earlier must survive the sending of the message and emoji.
        QCOMPARE(stored.value(QStringLiteral("status")).toString(), QStringLiteral("away"));
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestUserStatusWindow)
#include "tst_userstatuswindow.moc"
