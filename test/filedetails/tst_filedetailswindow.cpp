// The file-details window and the labels dialog on a real display, reached
// as the file manager reaches them: "Share…" and "Apply labels" over the
// socket. A recipient picked in the search field, a new link, its password
// and expiry set on its details page and the link removed, each checked on
// the server; the activity tab with the file's tags; labels applied.
// Makes the pictures of both windows.

#include "sharingfixture.h"

#include "../integration/lineclient.h"
#include "displaytestmain.h"
#include "filedetails/ocssharejob.h"
#include "harrowfieldgui.h"
#include "markuptrap.h"
#include "socketapi/socketapi.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QQuickWindow>

using namespace VRN;

// Runs the sharing and labels windows through the same socket commands, pointer moves and key
// strokes a user would cause, then compares both the items on screen and the state of the test
// server. A test usually prepares shares, tags or activities on the server, opens a window with a
// line sent by _client, finds QML items by object name, acts on them and polls until the window
// and the server agree. The fixture, its server and the socket connection are shared by all tests,
// so init() has to bring the server back to a known state and cleanup() has to close the windows.
// initTestCase() must start the fixture before anything else can talk to it.
class TestFileDetailsWindow : public QObject
{
    Q_OBJECT

    Test::SharingFixture _fixture;
    // One connection serves every test. It is opened at the end of initTestCase(), once the
    // commands have receivers.
    Test::LineClient _client;

    // Looks only at visible windows, so one that was closed but still exists is not found again.
    // The title is matched by its start, which lets cleanup() find a details window whatever file
    // it names. Null means no such window yet, which makes the call usable as a condition to poll.
    static QQuickWindow *window(const QString &titleStart)
    {
        for (auto candidate : QGuiApplication::topLevelWindows()) {
            // The application may have top-level windows that are not Qt Quick ones; the cast
            // gives null for those and they are skipped.
            auto quick = qobject_cast<QQuickWindow *>(candidate);
            if (quick && quick->isVisible() && quick->title().startsWith(titleStart)) {
                return quick;
            }
        }
        return nullptr;
    }

    // Walks the visual tree, not the QObject tree, depth first with a parent before its children:
    // a root holding A (with A1 inside) and B gives A, A1, B. The root itself is left out. The
    // list holds bare pointers, so use it at once and do not keep it while events run.
    static QList<QQuickItem *> items(QQuickItem *root)
    {
        QList<QQuickItem *> result;
        for (auto child : root->childItems()) {
            result.append(child);
            result.append(items(child));
        }
        return result;
    }

    // Returns the first match in the order of items(). An item counts as visible only if all its
    // ancestors are too, so by default a control on a hidden page gives null, and tests use that
    // to check that something is gone. Pass false for visibleOnly to reach an item that exists but
    // is not on screen.
    static QQuickItem *item(QQuickWindow *window, const QString &name, bool visibleOnly = true)
    {
        if (!window) {
            return nullptr;
        }
        for (auto candidate : items(window->contentItem())) {
            if (candidate->objectName() == name && (!visibleOnly || candidate->isVisible())) {
                return candidate;
            }
        }
        return nullptr;
    }

    // Status 2 of a Qt Quick Image is Loading. An image that failed to load has another status and
    // counts as ready, so a picture that cannot be had does not hold up the wait. Hidden images
    // are ignored.
    static bool imagesReady(QQuickWindow *window)
    {
        for (auto candidate : items(window->contentItem())) {
            if (candidate->inherits("QQuickImage") && candidate->isVisible() && candidate->property("status").toInt() == 2) {
                return false;
            }
        }
        return true;
    }

    // The target's place, once the window drew it at the same place twice:
    // nested layouts may take more than one pass to settle.
    static std::optional<QRectF> settledPlace(QQuickWindow *window, QQuickItem *target)
    {
        // Starts empty, and an empty optional equals no rectangle, so the first frame can never
        // count as settled: at least two frames are drawn. An item that moves on each of the 20
        // frames gives nullopt.
        std::optional<QRectF> last;
        for (int frame = 0; frame < 20; ++frame) {
            // The spy exists before update() asks for a frame, so the swap cannot slip by unseen.
            // The update is needed because a window with nothing to redraw may draw no frame, and
            // the wait would run out.
            QSignalSpy drawn(window, &QQuickWindow::frameSwapped);
            window->update();
            if (!drawn.wait(10000)) {
                return std::nullopt;
            }
            const auto place = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
            if (last == place) {
                return place;
            }
            last = place;
        }
        return std::nullopt;
    }

    // Sends a real click through the display to the middle of the target. A null target, or one
    // whose place does not settle, gives false, so callers can pass the result of item() straight
    // in. The control reacts later, when the event arrives; callers have to wait for the effect
    // and not read it right after.
    static bool click(QQuickWindow *window, QQuickItem *target)
    {
        const auto place = target ? settledPlace(window, target) : std::nullopt;
        if (!place) {
            return false;
        }
        // The scene's coordinates are those of the window, which is what xdotool expects together
        // with --window.
        const auto centre = place->center().toPoint();
        // The pointer is there before the button goes down.
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
            QString::number(window->winId()), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
            QStringLiteral("1") });
    }

    // Whether the window still shows the pointer over it: a hovered control
    // or hover handler, or a tool tip on screen (also while it fades out).
    static bool showsHover(QQuickWindow *window)
    {
        for (auto candidate : items(window->contentItem())) {
            if (!candidate->isVisible()) {
                continue;
            }
            // An item without a hovered property gives an invalid variant, which reads as false.
            // The popup and tool tip classes are matched by name because they are private to Qt;
            // the tool tip is the QObject parent of the item that draws it.
            if (candidate->property("hovered").toBool()
                || (candidate->inherits("QQuickPopupItem") && candidate->parent() && candidate->parent()->inherits("QQuickToolTip"))) {
                return true;
            }
            // Hover handlers are plain objects and not items, so items() does not list them; they
            // are found as QObject children of the item they belong to. Direct children are
            // enough, since the outer loop visits nested items itself.
            for (auto handler : candidate->findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly)) {
                if (handler->inherits("QQuickHoverHandler") && handler->property("hovered").toBool()) {
                    return true;
                }
            }
        }
        return false;
    }

    // The pointer off the window, once the window has let go of it: no tool
    // tip or hover look in a picture or under a pixel check.
    static bool movePointerAway(QQuickWindow *window)
    {
        // Without --window the coordinates are those of the screen, so this is its top left
        // corner. If the move fails the wait is skipped; if some control keeps its hover look for
        // 10 seconds the result is false.
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("0"), QStringLiteral("0") })
            && QTest::qWaitFor([window] { return !showsHover(window); }, 10000);
    }

    // The pointer onto the window's bare margin, over no control: hover
    // leaves what it was over, as it does not once the pointer is outside.
    static bool movePointerToMargin(QQuickWindow *window)
    {
        // Two pixels in from the window's own top left corner, so the window still gets the move.
        // Unlike movePointerAway() this does not wait for the hover look to go.
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
            QString::number(window->winId()), QStringLiteral("2"), QStringLiteral("2") });
    }

    // Asks the server on each call. A missing path or field ends as 0, because each step of the
    // JSON lookup falls back to an empty value.
    int fileId()
    {
        return _fixture.server().tree(QStringLiteral("alice")).value(QStringLiteral("Shared/report.txt")).toObject().value(QStringLiteral("fileid")).toInt();
    }

    // One activity entry in the shape the server hands out, tied to report.txt by its file id. The
    // time is relative and negative for the past: -3600 is an hour ago, written in UTC.
    QJsonObject activity(int id, const QString &subject, int secondsFromNow)
    {
        return { { QStringLiteral("activity_id"), id }, { QStringLiteral("type"), QStringLiteral("file_changed") },
            { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), fileId() },
            { QStringLiteral("object_name"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("subject"), subject },
            { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs(secondsFromNow).toString(Qt::ISODate) } };
    }

    // The two kinds of tags travel in different shapes: the file's own tags as plain strings, the
    // system tags as objects with the name under "tag". A call sets the whole list for the file,
    // so a test can call it again to replace what init() set.
    void setTags(const QStringList &tags, const QStringList &systemTags)
    {
        QJsonArray system;
        for (const auto &tag : systemTags) {
            system.append(QJsonObject { { QStringLiteral("tag"), tag } });
        }
        _fixture.server().control("POST", QStringLiteral("tags"), { { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("Shared/report.txt") },
            { QStringLiteral("tags"), QJsonArray::fromStringList(tags) }, { QStringLiteral("system_tags"), system } });
    }

    // A share of report.txt made by another client; its id.
    QString addShare(const QJsonObject &fields)
    {
        // Owner and path are inserted after the caller's fields and so win over them. The id is
        // returned as text because the rows are named "share_" plus the id. The share is made on
        // the server behind the client's back, so tests call this before the window opens and
        // loads its list.
        auto spec = fields;
        spec.insert(QStringLiteral("owner"), QStringLiteral("alice"));
        spec.insert(QStringLiteral("path"), QStringLiteral("/Shared/report.txt"));
        return QString::number(_fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("share"), spec } }).value(QStringLiteral("id")).toInt());
    }

    // The file's details opened by the file manager's "Share…", once its
    // list shows `rows` rows and is usable.
    QQuickWindow *openDetails(int rows)
    {
        // The rows to expect are the shares plus the internal link, plus a placeholder as long as
        // there is no public link. With only the group share from init() that is 1 + 1 + 1 = 3. A
        // link added to it takes the placeholder's row, so it is still 3; a user share added
        // instead makes 4.
        _client.sendLine(QStringLiteral("SHARE:") + _fixture.file());
        if (!_client.readUntil(QStringLiteral("SHARE:OK:") + _fixture.file(), 20000).contains(QStringLiteral("SHARE:OK:") + _fixture.file())
            || !QTest::qWaitFor([] { return window(QStringLiteral("File details of report.txt")); }, 20000)) {
            return nullptr;
        }
        auto details = window(QStringLiteral("File details of report.txt"));
        // The list is looked up again on each poll, since it may not exist when the window first
        // appears. The count alone is not enough: a list that is still disabled would swallow the
        // next click.
        const auto ready = [&] {
            auto list = item(details, QStringLiteral("shareList"));
            return details->isExposed() && list && list->isEnabled() && list->property("count").toInt() == rows;
        };
        return QTest::qWaitFor(ready, 20000) ? details : nullptr;
    }

    // The details page of the share with this id, from its row's button.
    static QQuickItem *openShareDetails(QQuickWindow *details, const QString &shareId)
    {
        // Rows carry the share's id in their object name, so the lookup does not depend on how the
        // list is sorted.
        auto row = item(details, QStringLiteral("share_") + shareId);
        if (!row) {
            qWarning() << "no row for share" << shareId;
            return nullptr;
        }
        // The button is searched inside the row, because its name is the same from row to row and
        // a search of the whole window would give the first one. A missing button reaches click()
        // as null and ends in the same warning.
        if (!click(details, row->findChild<QQuickItem *>(QStringLiteral("moreButton")))) {
            qWarning() << "no settled place for the more button of share" << shareId;
            return nullptr;
        }
        // Waiting for the page alone would return while it still slides in; the view is busy until
        // that is over.
        const auto shown = [&] {
            auto view = item(details, QStringLiteral("fileDetailsView"));
            return item(details, QStringLiteral("shareDetailsPage")) && view && !view->property("busy").toBool();
        };
        if (!QTest::qWaitFor(shown, 10000)) {
            qWarning() << "the details page of share" << shareId << "did not show";
            return nullptr;
        }
        return item(details, QStringLiteral("shareDetailsPage"));
    }

    // Clicks into a field and waits until it has the keyboard.
    static bool focusByClick(QQuickWindow *window, QQuickItem *field)
    {
        // The click travels through the display and takes effect later, while keys sent by QTest
        // go to whatever item has the focus at that moment. Typing without this wait could end up
        // in another field.
        if (!click(window, field)) {
            return false;
        }
        return QTest::qWaitFor([field] { return field->hasActiveFocus(); }, 10000);
    }

    // Types into the item that has the keyboard focus.
    static void type(QQuickWindow *window, const QString &text)
    {
        // The keys are put straight into the window and not sent through the display. A character
        // outside Latin-1 turns into 0 here, so texts for this helper must stay within Latin-1.
        for (const auto character : text) {
            QTest::keyClick(window, character.toLatin1());
        }
    }

    // The first share of the given type on the server, or an empty object if there is none, so
    // isEmpty() on the result means "no such share". The tests use 0 for a user, 1 for a group, 3
    // for a public link and 7 for a team. With two shares of one type, ask _fixture.share() by id
    // instead.
    QJsonObject serverShare(int type)
    {
        for (const auto &share : _fixture.shares()) {
            if (share.toObject().value(QStringLiteral("share_type")).toInt() == type) {
                return share.toObject();
            }
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        // Has to come first: the server, the account and the folder used below and in each test
        // come from the fixture.
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        _fixture.server().control("POST", QStringLiteral("governance"), { { QStringLiteral("enabled"), true } });
        // Read again after governance was switched on at the server, so that the account's
        // capabilities include it before a labels dialog is asked for.
        QVERIFY(_fixture.refreshCapabilities());
        // The program's windows and its wiring of the file manager's commands.
        auto socketApi = FolderMan::instance()->socketApi();
        (new harrowfieldGui(this))->connectFileManager(socketApi);
        // Last, so that the commands are already connected to the windows when the first line can
        // arrive.
        QVERIFY(_client.connectTo(socketApi->serverPath()));
    }

    // Every test starts from the same server: the file's tags, three
    // activities, a group share and the governance labels. (A reset of the
    // server would give the synced files new ids and times.)
    void init()
    {
        // Faults go first: one that a failed test set and never used would otherwise hit a request
        // of the next test.
        auto &server = _fixture.server();
        QVERIFY(server.clearFaults());
        for (const auto &share : _fixture.shares()) {
            // Shares are removed one after the other through the client's own job. Its destruction
            // is taken as the end, and the spy is set up before the request starts. Destruction
            // does not tell success from failure, which is why the server's list is checked for
            // being empty after the loop.
            auto job = new OcsShareJob(_fixture.account());
            QSignalSpy done(job, &QObject::destroyed);
            job->deleteShare(QString::number(share.toObject().value(QStringLiteral("id")).toInt()));
            QVERIFY(done.wait(20000));
        }
        QVERIFY(_fixture.shares().isEmpty());
        // Five tags in all. The window's header shows three of them and sums up the others, which
        // gives the "+2" the activity test looks for.
        setTags({ QStringLiteral("finance"), QStringLiteral("Q3") }, { QStringLiteral("reviewed"), QStringLiteral("archive"), QStringLiteral("board") });
        const QStringList subjects { QStringLiteral("You created report.txt"), QStringLiteral("Bob commented on report.txt"), QStringLiteral("You changed report.txt") };
        QJsonArray activities;
        for (int i = 0; i < subjects.size(); ++i) {
            // Ids run from 1 to 3 and the times from three hours ago to one: for i = 0 it is (0 -
            // 3) * 3600 = -10800 seconds, for i = 2 it is -3600. Tests that add an activity use id
            // 4.
            activities.append(activity(i + 1, subjects.at(i), (i - 3) * 3600));
        }
        server.control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("activities"), activities } });
        // This share is part of every row count the tests expect.
        addShare({ { QStringLiteral("share_type"), 1 }, { QStringLiteral("share_with"), QStringLiteral("staff") } });
    }

    void cleanup()
    {
        // Also runs after a failed test. A window left open would be found by its title in the
        // next test, with the rows and pages of the previous one.
        for (auto title : { QStringLiteral("File details of "), QStringLiteral("Apply labels") }) {
            if (auto open = window(title)) {
                open->close();
            }
        }
    }

    void cleanupTestCase()
    {
        // The windows go before the fixture is cleared, since they show data of its account and
        // server.
        for (auto title : { QStringLiteral("File details of "), QStringLiteral("Apply labels") }) {
            if (auto open = window(title)) {
                open->close();
            }
        }
        _fixture.clear();
    }

    void testShareFromTheFileManager()
    {
        // The same steps as openDetails(), each with its own check, so that a failure shows which
        // step broke and which lines came back.
        _client.sendLine(QStringLiteral("SHARE:") + _fixture.file());
        const auto lines = _client.readUntil(QStringLiteral("SHARE:OK:") + _fixture.file(), 20000);
        QVERIFY2(lines.contains(QStringLiteral("SHARE:OK:") + _fixture.file()), qPrintable(lines.join(QLatin1Char('\n'))));
        QTRY_VERIFY_WITH_TIMEOUT(window(QStringLiteral("File details of report.txt")), 20000);
        auto details = window(QStringLiteral("File details of report.txt"));
        QTRY_VERIFY_WITH_TIMEOUT(details->isExposed(), 10000);

        // Opened on the sharing tab: the group share, the link placeholder
        // and the internal link, with the search field ready.
        auto list = item(details, QStringLiteral("shareList"));
        QVERIFY(list);
        // The group share, the placeholder and the internal link. Below, the count is polled again
        // after each change.
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled(), 20000);
        auto search = item(details, QStringLiteral("shareeSearchField"));
        QTRY_VERIFY_WITH_TIMEOUT(search->hasActiveFocus(), 10000);

        // A recipient typed, picked from the suggestions with the keyboard.
        for (const char letter : { 'b', 'o', 'b' }) {
            // No click is needed first: the check above made sure the search field already has the
            // keyboard.
            QTest::keyClick(details, letter);
        }
        // Return picks from the suggestions, so the first one has to be on screen before the key
        // is sent.
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("sharee_0")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        QVERIFY(movePointerAway(details));
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-details-search"), details));
        QTest::keyClick(details, Qt::Key_Return);
        // As long as there is no user share serverShare() is empty, so the comparison fails
        // quietly and is polled again.
        QTRY_COMPARE_WITH_TIMEOUT(serverShare(0).value(QStringLiteral("share_with")).toString(), QStringLiteral("bob"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 4, 20000);

        // A new public link from the placeholder row.
        QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled() && item(details, QStringLiteral("createLinkButton")), 20000);
        // The list is disabled while a change is under way, which is why the line above waits for
        // it as well as for the button.
        QVERIFY(click(details, item(details, QStringLiteral("createLinkButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!serverShare(3).isEmpty(), 20000);
        // The new link's id is known only to the server, so the row's name is built from there.
        // The row shows up later than the share itself, once the client has read the answer.
        QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled() && item(details, QStringLiteral("share_") + QString::number(serverShare(3).value(QStringLiteral("id")).toInt())), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        QVERIFY(movePointerAway(details));
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-details-sharing"), details));

        // Its details: password and expiry, then unshared.
        auto linkRow = item(details, QStringLiteral("share_") + QString::number(serverShare(3).value(QStringLiteral("id")).toInt()));
        QVERIFY(click(details, linkRow->findChild<QQuickItem *>(QStringLiteral("moreButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("shareDetailsPage")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!item(details, QStringLiteral("fileDetailsView"))->property("busy").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("passwordProtectCheckBox")), 10000);
        QVERIFY(click(details, item(details, QStringLiteral("passwordProtectCheckBox"))));
        // Nothing was typed: ticking the box is enough for the client to send a password of its
        // own.
        QTRY_VERIFY_WITH_TIMEOUT(!serverShare(3).value(QStringLiteral("password")).toString().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("passwordField")), 20000);
        QVERIFY(click(details, item(details, QStringLiteral("expireDateCheckBox"))));
        // Ticking the box sends a date at once, and that date is tomorrow: ticked on 31 March, the
        // server holds 1 April.
        QTRY_COMPARE_WITH_TIMEOUT(serverShare(3).value(QStringLiteral("expiration")).toString(), QDate::currentDate().addDays(1).toString(Qt::ISODate), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("expireDateField")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        QVERIFY(movePointerAway(details));
        QVERIFY(Test::saveScreenshot(QStringLiteral("share-details"), details));
        QVERIFY(click(details, item(details, QStringLiteral("unshareButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(serverShare(3).isEmpty(), 20000);
        // The number is 4 with the link and 4 without it: group, bob, link and internal link
        // before, and the placeholder in place of the link after. The proof that the link is gone
        // is the check on the server just above.
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 4, 20000);

        // The activity tab with the file's tags in the header.
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("activityTab")), 10000);
        // The page slides back in first.
        QTRY_VERIFY_WITH_TIMEOUT(!item(details, QStringLiteral("fileDetailsView"))->property("busy").toBool(), 10000);
        QVERIFY(click(details, item(details, QStringLiteral("activityTab"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("overflowTag")), 20000);
        // Five tags less the three shown.
        QCOMPARE(item(details, QStringLiteral("overflowTag"))->property("text").toString(), QStringLiteral("+2"));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("fileActivityView")), 10000);
        auto activityView = item(details, QStringLiteral("fileActivityView"));
        // At least the three activities from init(); more of them do not fail the test.
        QTRY_VERIFY_WITH_TIMEOUT(activityView->property("count").toInt() >= 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        QVERIFY(movePointerAway(details));
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-details-activity"), details));
    }

    void testLabelsFromTheFileManager()
    {
        _client.sendLine(QStringLiteral("FILES_GOVERNANCE_LABELS:") + _fixture.file());
        QTRY_VERIFY_WITH_TIMEOUT(window(QStringLiteral("Apply labels")), 20000);
        auto dialog = window(QStringLiteral("Apply labels"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isExposed(), 10000);
        auto sensitivity = item(dialog, QStringLiteral("sensitivityComboBox"));
        // The box is usable and has its three entries only after the labels came from the server,
        // so both are awaited together.
        QTRY_VERIFY_WITH_TIMEOUT(sensitivity->isEnabled() && sensitivity->property("count").toInt() == 3, 20000);
        auto apply = item(dialog, QStringLiteral("applyButton"));
        // Nothing has been chosen yet, so there is nothing to apply.
        QVERIFY(!apply->isEnabled());

        // The third sensitivity label chosen from the list, then applied.
        QVERIFY(click(dialog, sensitivity));
        // A popup counts as opened only when its opening transition is over. Keys sent before that
        // may not reach the list.
        QTRY_VERIFY_WITH_TIMEOUT(sensitivity->property("popup").value<QObject *>()->property("opened").toBool(), 10000);
        // A delegate under the pointer would take the highlight back.
        QVERIFY(movePointerToMargin(dialog));
        // The starting highlight is not assumed. From index 0 it takes two presses, from -1 three;
        // the limit of five keeps the loop from running on if the highlight does not move, and the
        // comparison after it then fails.
        for (int i = 0; i < 5 && sensitivity->property("highlightedIndex").toInt() != 2; ++i) {
            QTest::keyClick(dialog, Qt::Key_Down);
        }
        QCOMPARE(sensitivity->property("highlightedIndex").toInt(), 2);
        // Return takes the highlighted entry and closes the list. Apply becomes usable as a
        // result, which is the sign that the choice was taken over.
        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled(), 10000);
        QVERIFY(movePointerAway(dialog));
        QVERIFY(Test::saveScreenshot(QStringLiteral("governance-labels"), dialog));
        QVERIFY(click(dialog, apply));
        // The server lists the assigned labels under the file's id as a text key. The local name
        // hides the method fileId(), so the id is read from the tree here.
        const auto fileId = QString::number(_fixture.server().tree(QStringLiteral("alice")).value(QStringLiteral("Shared/report.txt")).toObject().value(QStringLiteral("fileid")).toInt());
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.server().control("GET", QStringLiteral("governance")).value(QStringLiteral("assigned")).toObject().value(fileId).toArray(),
            QJsonArray { QStringLiteral("3") }, 20000);
        // Apply disabled and the box enabled again means that the request is over and the chosen
        // label is now the stored one.
        QTRY_VERIFY_WITH_TIMEOUT(!apply->isEnabled() && sensitivity->isEnabled(), 20000);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("Apply labels")), 10000);
    }

    // A field that sent a change shows a busy indicator and waits, disabled,
    // for the server; a change of another field leaves what the user typed
    // but did not send.
    void testFieldsWaitForTheServer()
    {
        // The link takes the place of the placeholder, so the list still has three rows.
        const auto linkId = addShare({ { QStringLiteral("share_type"), 3 }, { QStringLiteral("token"), QStringLiteral("tok1") } });
        auto details = openDetails(3);
        QVERIFY(details);
        QVERIFY(openShareDetails(details, linkId));

        // The pointer is used to the end of the test, so the field has to stay the same item
        // through both changes.
        auto label = item(details, QStringLiteral("labelField"));
        QVERIFY(focusByClick(details, label));
        // No Return follows, so the text stays a draft that only the field knows.
        type(details, QStringLiteral("draft"));

        // The server answers slowly: the switch waits, busy, until it did.
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/shares/") },
                    { QStringLiteral("delay_ms"), 3000 } }) >= 0);
        // The fault holds back the next change of a share by 3 seconds. That leaves time to see
        // the busy state, which is polled for 5 seconds at most. A fault is used up by one
        // request, so the label below needs a new one.
        auto hideDownload = item(details, QStringLiteral("hideDownloadCheckBox"));
        QVERIFY(click(details, hideDownload));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("hideDownloadBusyIndicator")) && !hideDownload->isEnabled(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.share(linkId).value(QStringLiteral("hide_download")).toBool(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(hideDownload->isEnabled() && !item(details, QStringLiteral("hideDownloadBusyIndicator")), 20000);
        // The switch keeps its new state after the answer, and the answer did not overwrite the
        // draft in the label field.
        QVERIFY(hideDownload->property("checked").toBool());
        QCOMPARE(label->property("text").toString(), QStringLiteral("draft"));

        // The label sent: its own field waits.
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/shares/") },
                    { QStringLiteral("delay_ms"), 3000 } }) >= 0);
        // The click on the switch took the focus away, so the field needs it back before Return
        // can send the label.
        QVERIFY(focusByClick(details, label));
        QTest::keyClick(details, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("labelBusyIndicator")) && !label->isEnabled(), 5000);
        // Checked while the label's answer is still held back: only the field that sent something
        // waits.
        QVERIFY(hideDownload->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.share(linkId).value(QStringLiteral("label")).toString(), QStringLiteral("draft"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(label->isEnabled() && !item(details, QStringLiteral("labelBusyIndicator")), 20000);
        QCOMPARE(label->property("text").toString(), QStringLiteral("draft"));
        // The page's title is built from the label, so it has to follow the change.
        QCOMPARE(item(details, QStringLiteral("shareDetailsShareName"))->property("text").toString(), QStringLiteral("Share link (draft)"));
    }

    // A note the server refuses on a user share: its message shows, and the
    // note the user typed stays, its box ticked and usable, to be sent again.
    void testRefusedNoteIsShown()
    {
        // Group, bob, placeholder and internal link make the four rows.
        const auto bobId = addShare({ { QStringLiteral("share_type"), 0 }, { QStringLiteral("share_with"), QStringLiteral("bob") } });
        auto details = openDetails(4);
        QVERIFY(details);
        QVERIFY(openShareDetails(details, bobId));
        // Ticking the box brings up the text area.
        QVERIFY(click(details, item(details, QStringLiteral("noteCheckBox"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("noteArea")), 10000);
        auto note = item(details, QStringLiteral("noteArea"));
        QVERIFY(focusByClick(details, note));
        type(details, QStringLiteral("see page 3"));
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/shares/") },
                    { QStringLiteral("status"), 400 }, { QStringLiteral("body"), QStringLiteral(R"({"ocs":{"meta":{"statuscode":400,"message":"Notes are switched off"}}})") } }) >= 0);
        // Leaving the box sends the note.
        QTest::keyClick(details, Qt::Key_Tab);
        // The text shown is the message from the answer's "meta" part, not a general one for
        // status 400.
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("shareErrorLabel")), 20000);
        QCOMPARE(item(details, QStringLiteral("shareErrorLabel"))->property("text").toString(), QStringLiteral("Notes are switched off"));
        QTRY_VERIFY_WITH_TIMEOUT(!item(details, QStringLiteral("noteBusyIndicator")), 10000);
        // Compares the items themselves. If the page had rebuilt the area after the refusal, the
        // typed text would have gone with the old one.
        QCOMPARE(item(details, QStringLiteral("noteArea")), note);
        QVERIFY(note->isEnabled());
        QCOMPARE(note->property("text").toString(), QStringLiteral("see page 3"));
        QVERIFY(item(details, QStringLiteral("noteCheckBox"))->isEnabled());
        QVERIFY(item(details, QStringLiteral("noteCheckBox"))->property("checked").toBool());
        // The refused note was not stored either.
        QVERIFY(_fixture.share(bobId).value(QStringLiteral("note")).toString().isEmpty());

        // The typed note, completed, lands on the next try.
        QVERIFY(focusByClick(details, note));
        // The click put the cursor somewhere in the middle of the text. Ctrl+End moves it behind
        // the last character; without it " and 4" could land inside "see page 3".
        QTest::keyClick(details, Qt::Key_End, Qt::ControlModifier);
        type(details, QStringLiteral(" and 4"));
        QTest::keyClick(details, Qt::Key_Tab);
        // The fault was used up by the first try, so this one gets through. Success also takes the
        // old message away.
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.share(bobId).value(QStringLiteral("note")).toString(), QStringLiteral("see page 3 and 4"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!item(details, QStringLiteral("shareErrorLabel")), 10000);
        QCOMPARE(note->property("text").toString(), QStringLiteral("see page 3 and 4"));
    }

    // A team share takes no expiry and no note: both controls say so at
    // once and stay usable, none waits for an answer that never comes, and
    // the typed note stays.
    void testTeamShareSaysWhy()
    {
        // No fault is set in this test: the share's type alone is the reason for both refusals.
        const auto teamId = addShare({ { QStringLiteral("share_type"), 7 }, { QStringLiteral("share_with"), QStringLiteral("team1") },
            { QStringLiteral("share_with_displayname"), QStringLiteral("Team") } });
        auto details = openDetails(4);
        QVERIFY(details);
        QVERIFY(openShareDetails(details, teamId));

        auto expiry = item(details, QStringLiteral("expireDateCheckBox"));
        QVERIFY(click(details, expiry));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("shareErrorLabel")), 10000);
        QVERIFY(item(details, QStringLiteral("shareErrorLabel"))->property("text").toString().contains(QLatin1String("cannot have an expiration date")));
        // Checked without waiting, right after the message appeared: no request may still be open
        // for the switch.
        QVERIFY(!item(details, QStringLiteral("expireDateEnabledBusyIndicator")));
        QVERIFY(expiry->isEnabled());
        // The box falls back to unticked and the date field stays away, unlike the note below,
        // where the box stays ticked to keep the typed text in view.
        QVERIFY(!expiry->property("checked").toBool());
        QVERIFY(!item(details, QStringLiteral("expireDateField")));

        QVERIFY(click(details, item(details, QStringLiteral("noteCheckBox"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("noteArea")), 10000);
        auto note = item(details, QStringLiteral("noteArea"));
        QVERIFY(focusByClick(details, note));
        type(details, QStringLiteral("for the team"));
        QTest::keyClick(details, Qt::Key_Tab);
        // The label is still showing the message about the expiry, so its presence proves nothing;
        // the wait is for the new text.
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("shareErrorLabel"))->property("text").toString().contains(QLatin1String("cannot carry a note")),
            10000);
        QVERIFY(!item(details, QStringLiteral("noteBusyIndicator")));
        QVERIFY(note->isEnabled());
        QCOMPARE(note->property("text").toString(), QStringLiteral("for the team"));
        QVERIFY(item(details, QStringLiteral("noteCheckBox"))->property("checked").toBool());
        QVERIFY(_fixture.share(teamId).value(QStringLiteral("note")).toString().isEmpty());
        // True only for a real JSON null. A field missing from the share would be undefined and
        // fail here.
        QVERIFY(_fixture.share(teamId).value(QStringLiteral("expiration")).isNull());
    }

    // An error banner goes once a later change succeeds.
    void testErrorGoesAfterSuccess()
    {
        auto details = openDetails(3);
        QVERIFY(details);
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("POST") }, { QStringLiteral("path"), QStringLiteral("/shares") },
                    { QStringLiteral("status"), 400 }, { QStringLiteral("body"), QStringLiteral(R"({"ocs":{"meta":{"statuscode":400,"message":"Links are off for now"}}})") } }) >= 0);
        // A new link is a POST to "/shares", while a change of an existing share is a PUT below
        // "/shares/", so the fault above uses another method and path than the other tests.
        QVERIFY(click(details, item(details, QStringLiteral("createLinkButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("errorBox")), 20000);
        QCOMPARE(item(details, QStringLiteral("errorText"))->property("text").toString(), QStringLiteral("Links are off for now"));
        auto list = item(details, QStringLiteral("shareList"));
        // The list comes back after the refusal, and the error box has to be gone only after the
        // second try, which meets no fault, has made the link.
        QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled(), 20000);
        QVERIFY(click(details, item(details, QStringLiteral("createLinkButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!serverShare(3).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!item(details, QStringLiteral("errorBox")), 20000);
    }

    // Avatars are cut to a circle; a recipient whose picture cannot be had
    // shows the type icon.
    void testAvatars()
    {
        const auto bobId = addShare({ { QStringLiteral("share_type"), 0 }, { QStringLiteral("share_with"), QStringLiteral("bob") } });
        const auto ghostId = addShare({ { QStringLiteral("share_type"), 0 }, { QStringLiteral("share_with"), QStringLiteral("ghost") } });
        // Group, bob, ghost, placeholder and internal link.
        auto details = openDetails(5);
        QVERIFY(details);
        auto bobRow = item(details, QStringLiteral("share_") + bobId);
        auto ghostRow = item(details, QStringLiteral("share_") + ghostId);
        QVERIFY(bobRow && ghostRow);
        // findChild() also returns hidden items, which item() by default does not. That is needed
        // here, because ghost's avatar is expected to exist without being shown.
        auto avatar = bobRow->findChild<QQuickItem *>(QStringLiteral("shareAvatar"));
        auto ghostAvatar = ghostRow->findChild<QQuickItem *>(QStringLiteral("shareAvatar"));
        auto ghostIcon = ghostRow->findChild<QQuickItem *>(QStringLiteral("shareTypeIcon"));
        QVERIFY(avatar && ghostAvatar && ghostIcon);
        QTRY_VERIFY_WITH_TIMEOUT(avatar->isVisible(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 20000);
        QVERIFY(ghostIcon->isVisible());
        QVERIFY(!ghostAvatar->isVisible());

        // Bob's picture is one colour: it fills the middle of its place,
        // not the corners.
        QVERIFY(movePointerAway(details));
        // The pixels below are read at this place, so it must have stopped moving, and the pointer
        // has to be gone so that no hover colour gets into the picture.
        const auto place = settledPlace(details, avatar);
        QVERIFY(place);
        const auto box = *place;
        const auto picture = details->grabWindow();
        const auto dpr = picture.devicePixelRatio();
        // The picture is in device pixels, the places are not. With a ratio of 2 the point (10,
        // 15) is read at pixel (20, 30).
        const auto at = [&](QPointF point) { return picture.pixelColor((point * dpr).toPoint()); };
        const auto middle = at(box.center());
        // In a box 40 wide the circle's radius is 20. The point one in from the corner is about 27
        // away from the centre and so outside the circle, while the point two above the lower edge
        // is 18 away and inside. Together they catch both a picture that was not cut and one that
        // was drawn too small.
        const auto corner = at(box.topLeft() + QPointF(1, 1));
        QVERIFY2(corner != middle, qPrintable(middle.name()));
        QCOMPARE(at(box.center() + QPointF(0, box.height() / 2 - 2)), middle);
        // The type icon's circle has the accent colour, the corner not.
        const auto iconBox = ghostIcon->mapRectToScene(QRectF(0, 0, ghostIcon->width(), ghostIcon->height()));
        // Two below the top edge on the middle line, which is inside the circle and above the icon
        // drawn in it.
        QCOMPARE(at(QPointF(iconBox.center().x(), iconBox.top() + 2)), ghostIcon->property("color").value<QColor>());
        QVERIFY(at(iconBox.topLeft() + QPointF(1, 1)) != ghostIcon->property("color").value<QColor>());
    }

    // The details page edits the share it was opened for, also after the
    // list sorted that share to another row.
    void testDetailsPageKeepsItsShare()
    {
        // The labels decide the order of the links, "a" before "b". Both links, the group and the
        // internal link make four rows.
        const auto first = addShare({ { QStringLiteral("share_type"), 3 }, { QStringLiteral("token"), QStringLiteral("tokA") }, { QStringLiteral("label"), QStringLiteral("a") } });
        const auto second = addShare({ { QStringLiteral("share_type"), 3 }, { QStringLiteral("token"), QStringLiteral("tokB") }, { QStringLiteral("label"), QStringLiteral("b") } });
        auto details = openDetails(4);
        QVERIFY(details);
        auto page = openShareDetails(details, first);
        QVERIFY(page);
        auto label = item(details, QStringLiteral("labelField"));
        QVERIFY(focusByClick(details, label));
        // Without selecting all, "z" would be added to the old label and not replace it.
        QTest::keySequence(details, QKeySequence::SelectAll);
        type(details, QStringLiteral("z"));
        QTest::keyClick(details, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.share(first).value(QStringLiteral("label")).toString(), QStringLiteral("z"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(label->isEnabled(), 20000);
        // "z" now sorts after "b".
        QCOMPARE(page->property("shareId").toString(), first);
        QCOMPARE(item(details, QStringLiteral("shareDetailsShareName"))->property("text").toString(), QStringLiteral("Share link (z)"));
        // This is the change that matters: a page that remembered its row and not its share would
        // now hide the download of the second link. Both shares are therefore checked on the
        // server.
        QVERIFY(click(details, item(details, QStringLiteral("hideDownloadCheckBox"))));
        QTRY_VERIFY_WITH_TIMEOUT(_fixture.share(first).value(QStringLiteral("hide_download")).toBool(), 20000);
        QVERIFY(!_fixture.share(second).value(QStringLiteral("hide_download")).toBool());
    }

    // A second "Share…" or activity request reloads the file's activities.
    void testSecondRequestReloadsActivities()
    {
        auto details = openDetails(3);
        QVERIFY(details);
        // The activity tab has not been opened yet, so the view is hidden and has to be looked up
        // without the visibility check. It loads its entries all the same.
        auto activityView = item(details, QStringLiteral("fileActivityView"), false);
        QTRY_COMPARE_WITH_TIMEOUT(activityView->property("count").toInt(), 3, 20000);
        // "add" puts one entry next to the three existing ones, while "activities" in init() sets
        // the list. The open window does not learn of it until the next line asks again.
        _fixture.server().control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), QStringLiteral("alice") },
            { QStringLiteral("add"), QJsonArray { activity(4, QStringLiteral("Carol shared report.txt"), -60) } } });
        _client.sendLine(QStringLiteral("ACTIVITY:") + _fixture.file());
        QTRY_COMPARE_WITH_TIMEOUT(activityView->property("count").toInt(), 4, 20000);
        // The request also brings the activity tab to the front, though the window was opened on
        // the sharing tab.
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("activityTab"))->property("checked").toBool(), 10000);
    }

    // The age of the last change advances while the window is open.
    void testAgeAdvances()
    {
        // No sync run may give the file the server's time meanwhile.
        auto folder = _fixture.folder();
        folder->setSyncPaused(true);
        // A failing check returns from the test at once. The guard resumes the sync on that way
        // out too, so later tests do not run with a paused folder.
        const auto resume = qScopeGuard([folder] { folder->setSyncPaused(false); });
        // A run that had already started may still be going on after the pause.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), 60000);
        QFile file(_fixture.file());
        // The file has to be open to have its time set. ReadWrite leaves its content as it is.
        QVERIFY(file.open(QIODevice::ReadWrite));
        // At 50 seconds the window has about ten seconds to open and still say "seconds ago". The
        // text then has to change when the age reaches 60, well within the 30 seconds of the last
        // wait, and without any action on the window.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-50), QFileDevice::FileModificationTime));
        file.close();
        auto details = openDetails(3);
        QVERIFY(details);
        auto age = item(details, QStringLiteral("fileDetailsLabel"));
        QVERIFY2(age->property("text").toString().contains(QLatin1String("seconds ago")), qPrintable(age->property("text").toString()));
        QTRY_VERIFY2_WITH_TIMEOUT(age->property("text").toString().contains(QLatin1String("1 minute ago")), qPrintable(age->property("text").toString()), 30000);
    }

    // Server text is shown as it is wherever the window shows it: a
    // recipient's name, a link's label, notes, tags, activities, recipients
    // found by the search and the server's error text, each markup with a
    // remote and a local image. None is read as markup; nothing is fetched.
    void testServerTextIsPlain()
    {
        Test::MarkupTrap trap;
        QString error;
        QVERIFY2(trap.start(&error), qPrintable(error));
        addShare({ { QStringLiteral("share_type"), 0 }, { QStringLiteral("share_with"), QStringLiteral("bob") },
            { QStringLiteral("share_with_displayname"), trap.markup(QStringLiteral("Bob")) }, { QStringLiteral("note"), trap.markup(QStringLiteral("Read")) } });
        // Being a link, this share replaces the placeholder: group, bob, link and internal link
        // are the four rows opened below.
        const auto linkId = addShare({ { QStringLiteral("share_type"), 3 }, { QStringLiteral("token"), QStringLiteral("tokM") },
            { QStringLiteral("label"), trap.markup(QStringLiteral("Board")) }, { QStringLiteral("note"), trap.markup(QStringLiteral("For the board")) } });
        // Gives the search a recipient whose name is markup. The typed "mall" is the start of it.
        _fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("directory"), QJsonArray { QJsonObject {
            { QStringLiteral("id"), QStringLiteral("mallory") }, { QStringLiteral("name"), trap.markup(QStringLiteral("Mallory")) }, { QStringLiteral("type"), 0 } } } } });
        setTags({ trap.markup(QStringLiteral("finance")) }, { QStringLiteral("reviewed") });
        _fixture.server().control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), QStringLiteral("alice") },
            { QStringLiteral("add"), QJsonArray { activity(4, trap.markup(QStringLiteral("Mallory changed report.txt")), -60) } } });
        // Lists the items that would read their text as markup, joined so that a failing check
        // names them. It is asked again on each page, because items appear as pages open.
        const auto richItems = [&](QQuickWindow *window) { return trap.richItems(window).join(QLatin1Char('\n')); };

        auto details = openDetails(4);
        QVERIFY(details);
        // Not finding rich text would also be true of a window that shows nothing, so the name is
        // looked for as plain text first.
        QVERIFY(Test::MarkupTrap::plainTextItem(details, trap.markup(QStringLiteral("Bob"))));
        QVERIFY2(richItems(details).isEmpty(), qPrintable(richItems(details)));

        // A recipient found by the search.
        QVERIFY(focusByClick(details, item(details, QStringLiteral("shareeSearchField"))));
        type(details, QStringLiteral("mall"));
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(details, trap.markup(QStringLiteral("Mallory"))), 20000);
        QVERIFY2(richItems(details).isEmpty(), qPrintable(richItems(details)));
        // Closes the suggestions, which could cover the row whose button is clicked next.
        QTest::keyClick(details, Qt::Key_Escape);

        // The link's page: its name with the label, its note, and the
        // server's error text on the page and in the list's error box.
        QVERIFY(openShareDetails(details, linkId));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("noteArea")), 10000);
        // The share came with a note, so the area is there without ticking the box.
        QCOMPARE(item(details, QStringLiteral("noteArea"))->property("text").toString(), trap.markup(QStringLiteral("For the board")));
        // Built as JSON and not as a fixed string, so that quotes in the markup are escaped and
        // the body stays readable for the client.
        const QJsonObject refusal { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), QJsonObject {
            { QStringLiteral("statuscode"), 400 }, { QStringLiteral("message"), trap.markup(QStringLiteral("Refused")) } } } } } };
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") }, { QStringLiteral("path"), QStringLiteral("/shares/") },
                    { QStringLiteral("status"), 400 }, { QStringLiteral("body"), QString::fromUtf8(QJsonDocument(refusal).toJson(QJsonDocument::Compact)) } }) >= 0);
        // Any change of the share would do; this one needs no typing.
        QVERIFY(click(details, item(details, QStringLiteral("hideDownloadCheckBox"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("shareErrorLabel")), 20000);
        QCOMPARE(item(details, QStringLiteral("shareErrorLabel"))->property("text").toString(), trap.markup(QStringLiteral("Refused")));
        // The list's error box gets the same text but lies behind the details page, hence the
        // lookup without the visibility check.
        QCOMPARE(item(details, QStringLiteral("errorText"), false)->property("text").toString(), trap.markup(QStringLiteral("Refused")));
        QVERIFY2(richItems(details).isEmpty(), qPrintable(richItems(details)));
        QVERIFY(click(details, item(details, QStringLiteral("shareDetailsCloseButton"))));

        // The activities and the tags.
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("activityTab")) && !item(details, QStringLiteral("fileDetailsView"))->property("busy").toBool(), 10000);
        // The line above waits for the page to slide away, so that the click does not meet a
        // moving view.
        QVERIFY(click(details, item(details, QStringLiteral("activityTab"))));
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(details, trap.markup(QStringLiteral("Mallory changed report.txt"))), 20000);
        QVERIFY(Test::MarkupTrap::plainTextItem(details, trap.markup(QStringLiteral("finance"))));
        QVERIFY2(richItems(details).isEmpty(), qPrintable(richItems(details)));
        // The trap is read last, after another frame, so that what was shown on all pages has had
        // the chance to load its images.
        QSignalSpy drawn(details, &QQuickWindow::frameSwapped);
        QVERIFY(drawn.wait(10000));
        QVERIFY2(trap.sprung().isEmpty(), qPrintable(trap.sprung()));
    }

    // Tag names are shown as they are: tags naming images (one on another
    // host, one a FIFO) fetch and open nothing when the tool tip of the
    // tags beyond the first three shows.
    void testTagsArePlainText()
    {
        Test::MarkupTrap trap;
        QString error;
        QVERIFY2(trap.start(&error), qPrintable(error));
        const auto remote = trap.markup(QStringLiteral("d"));
        const auto system = trap.markup(QStringLiteral("e"));
        // The first three tags fill the header. The two with markup are left for the tool tip, one
        // from each kind of tags.
        setTags({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), remote }, { system });

        auto details = openDetails(3);
        QVERIFY(details);
        QVERIFY(click(details, item(details, QStringLiteral("activityTab"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("overflowTag")), 20000);
        QCOMPARE(item(details, QStringLiteral("overflowTag"))->property("text").toString(), QStringLiteral("+2"));
        // Hovering needs the settled place but no button press, so click() is not used here.
        const auto place = settledPlace(details, item(details, QStringLiteral("overflowTag")));
        QVERIFY(place);
        const auto centre = place->center().toPoint();
        QVERIFY(Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), QString::number(details->winId()),
            QString::number(centre.x()), QString::number(centre.y()) }));
        // The tool tip joins the remaining names with a comma. The exact text has to be found in
        // one plain text item.
        QTRY_VERIFY_WITH_TIMEOUT(Test::MarkupTrap::plainTextItem(details, remote + QStringLiteral(", ") + system), 10000);
        QVERIFY2(trap.richItems(details).isEmpty(), qPrintable(trap.richItems(details).join(QLatin1Char('\n'))));
        QSignalSpy drawn(details, &QQuickWindow::frameSwapped);
        QVERIFY(drawn.wait(10000));
        QVERIFY2(trap.sprung().isEmpty(), qPrintable(trap.sprung()));
        // Only now, since the checks above need the tool tip on screen.
        QVERIFY(movePointerAway(details));
    }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so the output of moc
// has to be included after it.
QUILLMOOR_DISPLAY_TEST_MAIN(TestFileDetailsWindow)
#include "tst_filedetailswindow.moc"
