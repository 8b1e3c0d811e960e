// The file-actions window on a real display, opened as the file manager's
// "file actions" entry opens it, over the socket: the actions with their
// icons from the server, a click that runs one, and the answer that opens
// in the browser. Makes the pictures of the window before and after.

#include "../folders/folderfixture.h"
#include "displaytestmain.h"
#include "harrowfieldgui.h"
#include "lineclient.h"
#include "socketapi/socketapi.h"

#include <QDesktopServices>
#include <QQuickItem>
#include <QQuickWindow>

using namespace VRN;

class BrowserRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestFileActionsWindow : public QObject
{
    Q_OBJECT

    Test::FolderFixture _fixture;
    AccountState *_account = nullptr;
    QString _file;
    BrowserRecorder _browser;
    Test::LineClient _fileManager;

    static QQuickWindow *actionsWindow()
    {
        for (auto window : QGuiApplication::topLevelWindows()) {
            auto quick = qobject_cast<QQuickWindow *>(window);
            if (quick && quick->isVisible() && quick->title().startsWith(QLatin1String("File actions for "))) {
                return quick;
            }
        }
        return nullptr;
    }

    // The visual tree: delegates hang below their view, not below the window.
    static QList<QQuickItem *> items(QQuickItem *root)
    {
        QList<QQuickItem *> result;
        for (auto child : root->childItems()) {
            result.append(child);
            result.append(items(child));
        }
        return result;
    }

    static QQuickItem *item(QQuickWindow *window, const QString &name)
    {
        for (auto candidate : items(window->contentItem())) {
            if (candidate->objectName() == name) {
                return candidate;
            }
        }
        return nullptr;
    }

    static bool imagesReady(QQuickWindow *window)
    {
        for (auto candidate : items(window->contentItem())) {
            if (candidate->inherits("QQuickImage") && candidate->isVisible() && candidate->property("status").toInt() != 1) {
                return false;
            }
        }
        return true;
    }

    // A real click in the middle of an item, placed relative to its window so
    // that the window manager's placement cannot move the target.
    static bool click(QQuickWindow *window, QQuickItem *item)
    {
        const auto centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        return Test::DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"),
            QString::number(window->winId()), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
            QStringLiteral("1") });
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        _account = _fixture.connectedAccount();
        QVERIFY(_account);
        const auto local = _fixture.newLocalDir(QStringLiteral("Documents"));
        _file = local + QStringLiteral("/Meeting notes.txt");
        QVERIFY(Test::FolderFixture::writeLocal(_file, "Agenda\n"));
        // Old enough to be uploaded at once.
        QFile written(_file);
        QVERIFY(written.open(QIODevice::ReadWrite));
        QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        written.close();
        auto folder = _fixture.addFolder(_account, local);
        QVERIFY(folder);
        FolderMan::instance()->scheduleFolder(folder);
        QCOMPARE(Test::FolderFixture::waitForRun(folder), SyncResult::Success);
        // The program's windows and its wiring of the file manager's commands.
        auto socketApi = FolderMan::instance()->socketApi();
        (new harrowfieldGui(this))->connectFileManager(socketApi);
        QVERIFY(_fileManager.connectTo(socketApi->serverPath()));
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &_browser, "open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        if (auto window = actionsWindow()) {
            window->close();
        }
        _fixture.clear();
    }

    void testRunAnActionFromTheWindow()
    {
        _fileManager.sendLine(QStringLiteral("FILE_ACTIONS:") + _file);
        QTRY_VERIFY_WITH_TIMEOUT(actionsWindow(), 10000);
        auto window = actionsWindow();
        QCOMPARE(window->title(), QStringLiteral("File actions for Meeting notes.txt"));
        auto list = item(window, QStringLiteral("actionsList"));
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 2, 10000);
        // Every icon loaded: the theme's and those fetched from the server.
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(window), 10000);
        auto response = item(window, QStringLiteral("responseButton"));
        QVERIFY(response);
        QVERIFY(!response->isVisible());
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-actions-window"), window));

        QTRY_VERIFY_WITH_TIMEOUT(item(window, QStringLiteral("action_0")) && window->isExposed(), 10000);
        QVERIFY(click(window, item(window, QStringLiteral("action_0"))));
        QTRY_VERIFY_WITH_TIMEOUT(response->isVisible(), 10000);
        auto label = item(window, QStringLiteral("responseLabel"));
        QCOMPARE(label->property("text").toString(), QStringLiteral("Open the extracted text"));
        const auto calls = _fixture.server().control("GET", QStringLiteral("client-integration")).value(QStringLiteral("calls")).toArray();
        QCOMPARE(calls.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(imagesReady(window), 10000);
        QVERIFY(Test::saveScreenshot(QStringLiteral("file-actions-response"), window));

        // The answer opens in the browser and the window closes.
        QVERIFY(click(window, response));
        QTRY_COMPARE_WITH_TIMEOUT(_browser.opened.size(), 1, 10000);
        QCOMPARE(_browser.opened.first().toString(), _account->account()->url().toString() + QStringLiteral("/apps/textextract/result"));
        QTRY_VERIFY_WITH_TIMEOUT(!actionsWindow(), 10000);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestFileActionsWindow)
#include "tst_fileactionswindow.moc"
