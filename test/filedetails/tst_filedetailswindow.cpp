// The file-details window and the labels dialog on a real display, reached
// as the file manager reaches them: "Share…" and "Apply labels" over the
// socket. A recipient picked in the search field, a new link, its password
// and expiry set on its details page and the link removed, each checked on
// the server; the activity tab with the file's tags; labels applied.
// Makes the pictures of both windows.

#include "sharingfixture.h"

#include "../integration/lineclient.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "socketapi/socketapi.h"

#include <QQuickItem>
#include <QQuickWindow>

using namespace VRN;

class TestFileDetailsWindow : public QObject
{
    Q_OBJECT

    Test::SharingFixture _fixture;
    Test::LineClient _client;

    static QQuickWindow *window(const QString &titleStart)
    {
        for (auto candidate : QGuiApplication::topLevelWindows()) {
            auto quick = qobject_cast<QQuickWindow *>(candidate);
            if (quick && quick->isVisible() && quick->title().startsWith(titleStart)) {
                return quick;
            }
        }
        return nullptr;
    }

    static QList<QQuickItem *> items(QQuickItem *root)
    {
        QList<QQuickItem *> result;
        for (auto child : root->childItems()) {
            result.append(child);
            result.append(items(child));
        }
        return result;
    }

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

    static bool imagesReady(QQuickWindow *window)
    {
        for (auto candidate : items(window->contentItem())) {
            if (candidate->inherits("QQuickImage") && candidate->isVisible() && candidate->property("status").toInt() == 2) {
                return false;
            }
        }
        return true;
    }

    static bool click(QQuickWindow *window, QQuickItem *target)
    {
        if (!target) {
            return false;
        }
        const auto centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"),
            QString::number(window->winId()), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
            QStringLiteral("1") });
    }

    // The pointer off the window, so that no tool tip shows in a picture.
    static void movePointerAway()
    {
        Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0") });
        QTest::qWait(300);
    }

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
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        auto &server = _fixture.server();
        server.control("POST", QStringLiteral("tags"), { { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("Shared/report.txt") },
            { QStringLiteral("tags"), QJsonArray { QStringLiteral("finance"), QStringLiteral("Q3") } },
            { QStringLiteral("system_tags"), QJsonArray { QJsonObject { { QStringLiteral("tag"), QStringLiteral("reviewed") } }, QJsonObject { { QStringLiteral("tag"), QStringLiteral("archive") } },
                QJsonObject { { QStringLiteral("tag"), QStringLiteral("board") } } } } });
        const auto fileId = server.tree(QStringLiteral("alice")).value(QStringLiteral("Shared/report.txt")).toObject().value(QStringLiteral("fileid")).toInt();
        QJsonArray activities;
        const QStringList subjects { QStringLiteral("You created report.txt"), QStringLiteral("Bob commented on report.txt"), QStringLiteral("You changed report.txt") };
        for (int i = 0; i < subjects.size(); ++i) {
            activities.append(QJsonObject { { QStringLiteral("activity_id"), i + 1 }, { QStringLiteral("type"), QStringLiteral("file_changed") },
                { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("object_type"), QStringLiteral("files") }, { QStringLiteral("object_id"), fileId },
                { QStringLiteral("object_name"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("subject"), subjects.at(i) },
                { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().addSecs((i - 3) * 3600).toString(Qt::ISODate) } });
        }
        server.control("POST", QStringLiteral("activity"), { { QStringLiteral("user"), QStringLiteral("alice") }, { QStringLiteral("activities"), activities } });
        server.control("POST", QStringLiteral("sharing"), { { QStringLiteral("share"), QJsonObject { { QStringLiteral("owner"), QStringLiteral("alice") },
            { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("share_type"), 1 }, { QStringLiteral("share_with"), QStringLiteral("staff") } } } });
        server.control("POST", QStringLiteral("governance"), { { QStringLiteral("enabled"), true } });
        QVERIFY(_fixture.refreshCapabilities());

        // The program's windows and its wiring of the file manager's commands.
        auto socketApi = FolderMan::instance()->socketApi();
        (new harrowfieldGui(this))->connectFileManager(socketApi);
        QVERIFY(_client.connectTo(socketApi->serverPath()));
    }

    void cleanupTestCase()
    {
        for (auto title : { QStringLiteral("File details of "), QStringLiteral("Apply labels") }) {
            if (auto open = window(title)) {
                open->close();
            }
        }
        _fixture.clear();
    }

    void testShareFromTheFileManager()
    {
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
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled(), 20000);
        auto search = item(details, QStringLiteral("shareeSearchField"));
        QTRY_VERIFY_WITH_TIMEOUT(search->hasActiveFocus(), 10000);

        // A recipient typed, picked from the suggestions with the keyboard.
        for (const char letter : { 'b', 'o', 'b' }) {
            QTest::keyClick(details, letter);
        }
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("sharee_0")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        movePointerAway();
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-details-search"), details));
        QTest::keyClick(details, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(serverShare(0).value(QStringLiteral("share_with")).toString(), QStringLiteral("bob"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 4, 20000);

        // A new public link from the placeholder row.
        QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled() && item(details, QStringLiteral("createLinkButton")), 20000);
        QVERIFY(click(details, item(details, QStringLiteral("createLinkButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(!serverShare(3).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(list->isEnabled() && item(details, QStringLiteral("share_") + QString::number(serverShare(3).value(QStringLiteral("id")).toInt())), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        movePointerAway();
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-details-sharing"), details));

        // Its details: password and expiry, then unshared.
        auto linkRow = item(details, QStringLiteral("share_") + QString::number(serverShare(3).value(QStringLiteral("id")).toInt()));
        QVERIFY(click(details, linkRow->findChild<QQuickItem *>(QStringLiteral("moreButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("shareDetailsPage")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!item(details, QStringLiteral("fileDetailsView"))->property("busy").toBool(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("passwordProtectCheckBox")), 10000);
        QVERIFY(click(details, item(details, QStringLiteral("passwordProtectCheckBox"))));
        QTRY_VERIFY_WITH_TIMEOUT(!serverShare(3).value(QStringLiteral("password")).toString().isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("passwordField")), 20000);
        QVERIFY(click(details, item(details, QStringLiteral("expireDateCheckBox"))));
        QTRY_COMPARE_WITH_TIMEOUT(serverShare(3).value(QStringLiteral("expiration")).toString(), QDate::currentDate().addDays(1).toString(Qt::ISODate), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("expireDateField")), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        movePointerAway();
        QVERIFY(Test::saveScreenshot(QStringLiteral("share-details"), details));
        QVERIFY(click(details, item(details, QStringLiteral("unshareButton"))));
        QTRY_VERIFY_WITH_TIMEOUT(serverShare(3).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 4, 20000);

        // The activity tab with the file's tags in the header.
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("activityTab")), 10000);
        // The page slides back in first.
        QTRY_VERIFY_WITH_TIMEOUT(!item(details, QStringLiteral("fileDetailsView"))->property("busy").toBool(), 10000);
        QVERIFY(click(details, item(details, QStringLiteral("activityTab"))));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("overflowTag")), 20000);
        QCOMPARE(item(details, QStringLiteral("overflowTag"))->property("text").toString(), QStringLiteral("+2"));
        QTRY_VERIFY_WITH_TIMEOUT(item(details, QStringLiteral("fileActivityView")), 10000);
        auto activityView = item(details, QStringLiteral("fileActivityView"));
        QTRY_VERIFY_WITH_TIMEOUT(activityView->property("count").toInt() >= 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(details), 10000);
        movePointerAway();
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-details-activity"), details));
    }

    void testLabelsFromTheFileManager()
    {
        _client.sendLine(QStringLiteral("FILES_GOVERNANCE_LABELS:") + _fixture.file());
        QTRY_VERIFY_WITH_TIMEOUT(window(QStringLiteral("Apply labels")), 20000);
        auto dialog = window(QStringLiteral("Apply labels"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isExposed(), 10000);
        auto sensitivity = item(dialog, QStringLiteral("sensitivityComboBox"));
        QTRY_VERIFY_WITH_TIMEOUT(sensitivity->isEnabled() && sensitivity->property("count").toInt() == 3, 20000);
        auto apply = item(dialog, QStringLiteral("applyButton"));
        QVERIFY(!apply->isEnabled());

        // The third sensitivity label chosen from the list, then applied.
        QVERIFY(click(dialog, sensitivity));
        QTRY_VERIFY_WITH_TIMEOUT(sensitivity->property("popup").value<QObject *>()->property("opened").toBool(), 10000);
        for (int i = 0; i < 5 && sensitivity->property("highlightedIndex").toInt() != 2; ++i) {
            QTest::keyClick(dialog, Qt::Key_Down);
        }
        QCOMPARE(sensitivity->property("highlightedIndex").toInt(), 2);
        QTest::keyClick(dialog, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(apply->isEnabled(), 10000);
        movePointerAway();
        QVERIFY(Test::saveScreenshot(QStringLiteral("governance-labels"), dialog));
        QVERIFY(click(dialog, apply));
        const auto fileId = QString::number(_fixture.server().tree(QStringLiteral("alice")).value(QStringLiteral("Shared/report.txt")).toObject().value(QStringLiteral("fileid")).toInt());
        QTRY_COMPARE_WITH_TIMEOUT(_fixture.server().control("GET", QStringLiteral("governance")).value(QStringLiteral("assigned")).toObject().value(fileId).toArray(),
            QJsonArray { QStringLiteral("3") }, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!apply->isEnabled() && sensitivity->isEnabled(), 20000);
        dialog->close();
        QTRY_VERIFY_WITH_TIMEOUT(!window(QStringLiteral("Apply labels")), 10000);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestFileDetailsWindow)
#include "tst_filedetailswindow.moc"
