// The tray window on a real X display with the real user model: the current
// account's header and sync state, switching accounts with the mouse, and
// an incoming call that stops ringing once it was answered elsewhere.

#include "../folders/folderfixture.h"
#include "activity/activitylistmodel.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QQuickItem>
#include <QQuickWindow>

using namespace VRN;

class TestTrayWindow : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    harrowfieldGui *_gui = nullptr;
    AccountState *_alice = nullptr;
    AccountState *_bob = nullptr;

    static QQuickWindow *visibleWindow(const QString &objectName)
    {
        for (auto window : QGuiApplication::topLevelWindows()) {
            auto quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->isVisible() && quick->objectName() == objectName) {
                return quick;
            }
        }
        return nullptr;
    }

    // Items by name through the visual tree: delegates are not QObject
    // children of the window.
    static QQuickItem *itemNamed(QQuickItem *root, const QString &name)
    {
        if (root->objectName() == name) {
            return root;
        }
        for (auto child : root->childItems()) {
            if (auto found = itemNamed(child, name)) {
                return found;
            }
        }
        return nullptr;
    }

    static QString textOf(QQuickWindow *window, const char *name)
    {
        auto item = itemNamed(window->contentItem(), QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
    }

    static bool click(QQuickItem *item)
    {
        const auto center = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()),
            QString::number(center.y()), QStringLiteral("click"), QStringLiteral("1") });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        AccountState::setAutomaticChecksEnabled(false);
        _alice = _fixture.connectedAccount(0);
        _bob = _fixture.connectedAccount(1);
        QVERIFY(_alice && _bob);
        _fixture.addFolder(_alice, _fixture.newLocalDir(QStringLiteral("Documents")))->setSyncPaused(true);
        _gui = new harrowfieldGui(this);
        emit AccountManager::instance()->accountListInitialized();
        QCOMPARE(UserModel::instance()->rowCount(), 2);
        UserModel::instance()->setCurrentUserId(0);
    }

    void cleanupTestCase()
    {
        for (auto window : QGuiApplication::topLevelWindows()) {
            window->close();
        }
        _fixture.clear();
    }

    void testWindowFollowsTheCurrentAccount()
    {
        // A finished upload of alice's shows as her recent activity.
        auto aliceUser = UserModel::instance()->user(0);
        Activity upload;
        upload._type = Activity::SyncFileItemType;
        upload._id = 1;
        upload._syncFileItemStatus = SyncFileItem::Success;
        upload._accountDisplayName = _alice->account()->displayName();
        upload._subject = QStringLiteral("report.odt");
        upload._message = QStringLiteral("You created report.odt");
        upload._filePath = QStringLiteral("report.odt");
        upload._dateTime = QDateTime::currentDateTime();
        aliceUser->getActivityModel()->addSyncFileItemToActivityList(upload);

        Systray::instance()->showActivitiesWindow(0);
        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = visibleWindow(QStringLiteral("trayWindow"))), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(Systray::instance()->isOpen());

        QCOMPARE(textOf(window, "currentUserName"), aliceUser->name());
        QCOMPARE(textOf(window, "syncStatus"), QStringLiteral("Sync paused"));
        auto recent = itemNamed(window->contentItem(), QStringLiteral("recentActivityList"));
        QVERIFY(recent);
        QTRY_COMPARE(recent->property("count").toInt(), 1);
        VRN::Test::saveScreenshot(QStringLiteral("tray-window"), window);

        // A click on bob's account makes him current; the header and the
        // sync state follow.
        auto bobButton = itemNamed(window->contentItem(), QStringLiteral("account1"));
        QVERIFY(bobButton);
        QVERIFY(click(bobButton));
        QTRY_COMPARE_WITH_TIMEOUT(UserModel::instance()->currentUserId(), 1, 10000);
        Systray::instance()->showActivitiesWindow(1);
        QTRY_COMPARE(textOf(window, "currentUserName"), UserModel::instance()->user(1)->name());
        QTRY_COMPARE(textOf(window, "syncStatus"), QStringLiteral("No synchronisation configured"));
        QTRY_COMPARE(recent->property("count").toInt(), 0);
        window->close();
        QTRY_VERIFY(!Systray::instance()->isOpen());
    }

    void testIncomingCallStopsRingingWhenJoined()
    {
        _fixture.server().control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), QStringLiteral("tok1") }, { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob") } } });
        Activity call;
        call._type = Activity::NotificationType;
        call._id = 77;
        call._objectType = QStringLiteral("call");
        call._subject = QStringLiteral("Bob would like to talk with you");
        call._vocleNotificationData.conversationToken = QStringLiteral("tok1");
        call._accountDisplayName = _alice->account()->displayName();
        Systray::instance()->createCallDialog(call, AccountStatePtr(_alice));
        QQuickWindow *window = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((window = visibleWindow(QStringLiteral("callNotificationDialog"))), 10000);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(textOf(window, "callSubject"), call._subject);
        // The same notification does not ring twice.
        Systray::instance()->createCallDialog(call, AccountStatePtr(_alice));
        int calls = 0;
        for (auto w : QGuiApplication::topLevelWindows()) {
            calls += w->isVisible() && w->objectName() == QStringLiteral("callNotificationDialog") ? 1 : 0;
        }
        QCOMPARE(calls, 1);
        QTRY_VERIFY(!window->grabWindow().isNull() && window->grabWindow().pixelColor(5, 5) != QColor(Qt::black));
        VRN::Test::saveScreenshot(QStringLiteral("tray-incoming-call"), window);

        // Alice joins on another device: the checker's next look closes it.
        _fixture.server().control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), QStringLiteral("tok1") },
                { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob"), _alice->account()->davUser() } } });
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindow(QStringLiteral("callNotificationDialog")), 20000);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestTrayWindow)
#include "tst_traywindow.moc"
