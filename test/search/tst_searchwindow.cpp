// The search window on a real display, reached from the tray menu for an
// account of the test server: typing searches, rows show per provider, a
// click on the fetch-more row loads the next page, and the states show
// their views.

#include "../folders/folderfixture.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "searchfixture.h"
#include "traymenuclicks.h"
#include "tray/systray.h"

#include <QQuickItem>
#include <QQuickWindow>

using namespace VRN;
using Model = UnifiedSearchResultsListModel;

namespace {
// For what waits on the test server's answers: a loaded two-core machine
// takes seconds where an idle one takes milliseconds.
constexpr int answerBoundMs = 60000;

QQuickWindow *searchWindow()
{
    for (auto window : QGuiApplication::topLevelWindows()) {
        auto quick = qobject_cast<QQuickWindow *>(window);
        if (quick && quick->isVisible() && quick->findChild<QQuickItem *>(QStringLiteral("searchField"))) {
            return quick;
        }
    }
    return nullptr;
}

bool xdotool(const QStringList &arguments)
{
    return Test::DisplaySession::current()->xdotool(arguments);
}

// Clicks the middle of an item.
bool clickOn(QQuickItem *item)
{
    const auto center = item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    return xdotool({ QStringLiteral("mousemove"), QString::number(center.x()), QString::number(center.y()),
        QStringLiteral("click"), QStringLiteral("1") });
}

// The first visual descendant with that property true.
QQuickItem *findItemWith(QQuickItem *root, const char *property)
{
    for (auto child : root->childItems()) {
        if (child->property(property).toBool() && child->isVisible()) {
            return child;
        }
        if (auto found = findItemWith(child, property)) {
            return found;
        }
    }
    return nullptr;
}

bool isShown(QQuickItem *item)
{
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

// True while an image under the item is still loading (Image.Loading is 2).
bool imagesLoading(QQuickItem *root)
{
    for (auto child : root->childItems()) {
        if (child->inherits("QQuickImageBase") && child->property("status").toInt() == 2) {
            return true;
        }
        if (imagesLoading(child)) {
            return true;
        }
    }
    return false;
}
}

class TestSearchWindow : public QObject
{
    Q_OBJECT

    Test::SearchServerFixture _fixture;
    harrowfieldGui *_gui = nullptr;

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.server().errorString()));
        // The tray offers search for connected accounts: the program's own check.
        auto state = _fixture.addAccount();
        state->checkConnectivity();
        QTRY_VERIFY_WITH_TIMEOUT(state->isConnected(), 30000);
        // The server's previews of the found files: a small page picture.
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("core/preview") }, { QStringLiteral("status"), 200 },
                    { QStringLiteral("times"), 0 }, { QStringLiteral("content_type"), QStringLiteral("image/svg+xml") },
                    { QStringLiteral("body"),
                        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"32\" height=\"32\">"
                                       "<rect x=\"6\" y=\"2\" width=\"20\" height=\"28\" fill=\"#f4f6f8\" stroke=\"#5a6b7c\"/>"
                                       "<rect x=\"9\" y=\"7\" width=\"14\" height=\"2\" fill=\"#2f7dbd\"/>"
                                       "<rect x=\"9\" y=\"12\" width=\"14\" height=\"1\" fill=\"#8a98a6\"/>"
                                       "<rect x=\"9\" y=\"15\" width=\"14\" height=\"1\" fill=\"#8a98a6\"/>"
                                       "<rect x=\"9\" y=\"18\" width=\"10\" height=\"1\" fill=\"#8a98a6\"/></svg>") } })
            >= 0);
        _gui = new harrowfieldGui(this);
    }

    void cleanupTestCase()
    {
        if (auto window = searchWindow()) {
            window->close();
        }
        AccountManager::instance()->shutdown();
    }

    void testSearchThroughTheWindow()
    {
        // The search window's documents load and run without a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qml/src/gui/search/")));
        // As a user comes to it: the tray icon, the account's activities from
        // its submenu, and "Search" in that window.
        QVERIFY(Test::chooseTrayMenuEntry(0, QStringLiteral("More activity\u2026")));
        QQuickWindow *activities = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((activities = Systray::instance()->activitiesWindow(0)) && activities->isExposed(), 10000);
        QQuickItem *searchButton = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(isShown(searchButton = activities->findChild<QQuickItem *>(QStringLiteral("searchButton"))), 10000);
        QVERIFY(clickOn(searchButton));
        QTRY_VERIFY_WITH_TIMEOUT(searchWindow() && searchWindow()->isExposed(), 10000);
        auto window = searchWindow();
        auto model = window->property("searchModel").value<Model *>();
        QVERIFY(model);
        // Long enough that the word is typed before the first search starts.
        model->setEditWaitForTest(std::chrono::milliseconds(600));
        auto field = window->findChild<QQuickItem *>(QStringLiteral("searchField"));
        QVERIFY(field);
        QTRY_VERIFY_WITH_TIMEOUT(isShown(window->findChild<QQuickItem *>(QStringLiteral("placeholderView"))), 10000);
        QVERIFY(Test::saveScreenshot(QStringLiteral("search-window-placeholder"), window));

        // The provider list is fetched once per model: a first search that
        // finds nothing fetches it, so that no late list reply restarts the
        // typed search below. Found nothing: the list came, and each of the
        // three providers answered.
        model->setSearchTerm(QStringLiteral("warm-up"));
        QTRY_COMPARE_WITH_TIMEOUT(model->searchState(), Model::SearchState::NothingFound, answerBoundMs);
        QCOMPARE(_fixture.searchRequests().size(), 3);
        model->setSearchTerm(QString());

        // The field has the focus: typing goes to the model.
        QTRY_VERIFY_WITH_TIMEOUT(field->hasActiveFocus(), 10000);
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("report") }));
        QTRY_COMPARE_WITH_TIMEOUT(model->searchTerm(), QStringLiteral("report"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() == 8 && !model->isSearchInProgress(), answerBoundMs);
        auto list = window->findChild<QQuickItem *>(QStringLiteral("resultsList"));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(list), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(list->property("count").toInt() == 8, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!imagesLoading(list), answerBoundMs);
        QVERIFY(Test::saveScreenshot(QStringLiteral("search-window-results"), window));

        // The fetch-more row of Files loads the next page.
        QVERIFY(QMetaObject::invokeMethod(list, "positionViewAtEnd"));
        QQuickItem *fetchMore = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((fetchMore = findItemWith(list, "isFetchMoreTrigger")), 10000);
        // Inside the window's view before it is clicked.
        QTRY_VERIFY_WITH_TIMEOUT(fetchMore->mapToItem(window->contentItem(), QPointF(0, fetchMore->height())).y() <= window->height(), 10000);
        QVERIFY(clickOn(fetchMore));
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount() == 9 && !model->isFetchMoreInProgress(), answerBoundMs);
        QCOMPARE(_fixture.searchRequests().last().toObject().value(QStringLiteral("cursor")).toString(), QStringLiteral("5"));
        QCOMPARE(_fixture.searchRequests().last().toObject().value(QStringLiteral("term")).toString(), QStringLiteral("report"));

        // A term without results, and the clear button back to the start.
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+a") }));
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("10"), QStringLiteral("zebra") }));
        QTRY_VERIFY_WITH_TIMEOUT(model->searchTerm() == QStringLiteral("zebra") && model->searchState() == Model::SearchState::NothingFound,
            answerBoundMs);
        auto nothingFound = window->findChild<QQuickItem *>(QStringLiteral("nothingFoundView"));
        QTRY_VERIFY_WITH_TIMEOUT(isShown(nothingFound), 10000);
        QCOMPARE(window->findChild<QQuickItem *>(QStringLiteral("searchedTerm"))->property("text").toString(), QStringLiteral("zebra"));
        QVERIFY(Test::saveScreenshot(QStringLiteral("search-window-nothing-found"), window));

        auto clear = window->findChild<QQuickItem *>(QStringLiteral("clearButton"));
        QVERIFY(isShown(clear));
        QVERIFY(clickOn(clear));
        QTRY_VERIFY_WITH_TIMEOUT(model->searchTerm().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isShown(window->findChild<QQuickItem *>(QStringLiteral("placeholderView"))), 10000);

        // Escape closes the window.
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }));
        QTRY_VERIFY_WITH_TIMEOUT(!searchWindow(), 10000);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestSearchWindow)
#include "tst_searchwindow.moc"
