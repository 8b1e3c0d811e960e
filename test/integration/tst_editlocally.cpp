// Open-locally links from the URL to the opened, locked local file: the
// token check, the folder lookup, the restricted sync and the lock, against
// the test server.

#include "../folders/folderfixture.h"
#include "integration/editlocallyjob.h"
#include "integration/editlocallyverificationjob.h"
#include "guitestmain.h"
#include "logcapture.h"
#include "markuptrap.h"
#include "socketapi/editlocallymanager.h"
#include "testutils.h"
#include "app/urischemehandler.h"
#include "app/userprompt.h"
#include "tray/qmltypes.h"
#include "tray/systray.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QWindow>

#include <QNetworkReply>
#include <QPointer>

using namespace VRN;
using VRN::Test::FolderFixture;

// Every message box as the user sees it, answered with its last button
// once it showed.
class ShownBoxes : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
    };
    QList<Box> boxes;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto box = qobject_cast<QMessageBox *>(watched);
        if (!box || event->type() != QEvent::Show) {
            return false;
        }
        boxes.append({ box->windowTitle(), Test::MarkupTrap::shownText(box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) });
        const QPointer<QAbstractButton> last(box->buttons().last());
        QMetaObject::invokeMethod(
            box, [last] {
                if (last) {
                    last->click();
                }
            },
            Qt::QueuedConnection);
        return false;
    }
};

class TestEditLocally : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;
    QStringList _opened;
    QStringList _prompts;

    QString alice() { return _fixture.server().user(0).name; }
    static QString validToken(QChar c = QLatin1Char('a')) { return QString(128, c); }

    Folder *syncedFolder(const QString &name, const QString &remotePath = QStringLiteral("/"))
    {
        auto state = _fixture.connectedAccount();
        if (!state) {
            return nullptr;
        }
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(name), remotePath);
        if (!folder) {
            return nullptr;
        }
        FolderMan::instance()->scheduleFolder(folder);
        return FolderFixture::waitForRun(folder) == SyncResult::Success ? folder : nullptr;
    }

    // The server confirms every token.
    void acceptTokens()
    {
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("openlocaleditor") }, { QStringLiteral("status"), 200 },
                    { QStringLiteral("body"), QStringLiteral("{}") }, { QStringLiteral("times"), 0 } })
            >= 0);
    }

    QUrl link(Folder *folder, const QString &relPath, const QString &token) const
    {
        QUrl url(QStringLiteral("bm://open/"));
        url.setPath(QLatin1Char('/') + folder->accountState()->account()->userIdAtHostWithPort() + QLatin1Char('/') + relPath);
        url.setQuery(QStringLiteral("token=") + token);
        return url;
    }

private slots:
    // The window shown while a link is handled, when it is open.
    static QWindow *loadingDialog()
    {
        for (auto window : QGuiApplication::topLevelWindows()) {
            if (window->isVisible() && window->title() == QLatin1String("Opening file for local editing")) {
                return window;
            }
        }
        return nullptr;
    }

    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        // The tray shows the loading dialog on its engine.
        registerQmlTypes();
        Systray::instance()->setTrayEngine(new QQmlApplicationEngine(this));
        EditLocallyJob::setOpenerForTest([this](const QString &path) {
            _opened.append(path);
            return true;
        });
        answerPromptsByHook();
    }

    void answerPromptsByHook()
    {
        UserPrompt::setHook([this](const UserPrompt::Request &request) {
            _prompts.append(request.title);
            return 1;
        });
    }

    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
        _fixture.server().clearFaults();
        _opened.clear();
        _prompts.clear();
    }

    void cleanupTestCase()
    {
        UserPrompt::setHook({});
        _fixture.clear();
    }

    void testLocalChecks_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("message");
        const auto badToken = QStringLiteral("Invalid token received.");
        const auto badPath = QStringLiteral("Invalid file path was provided.");
        QTest::newRow("127 characters") << QString(127, QLatin1Char('a')) << "a.txt" << true << badToken;
        QTest::newRow("129 characters") << QString(129, QLatin1Char('a')) << "a.txt" << true << badToken;
        QTest::newRow("hyphen") << QString(127, QLatin1Char('a')) + QLatin1Char('-') << "a.txt" << true << badToken;
        QTest::newRow("empty token") << QString() << "a.txt" << true << badToken;
        QTest::newRow("token wins") << QString() << "a/../b" << false << badToken;
        QTest::newRow("dot-dot") << validToken() << "Documents/../Report.odt" << true << badPath;
        QTest::newRow("dot") << validToken() << "Documents/./Report.odt" << true << badPath;
        QTest::newRow("doubled slash") << validToken() << "Documents//Report.odt" << true << badPath;
        QTest::newRow("trailing slash") << validToken() << "Documents/" << true << badPath;
        QTest::newRow("backslash") << validToken() << "Documents\\Report.odt" << true << badPath;
        QTest::newRow("empty path") << validToken() << "" << true << badPath;
        QTest::newRow("no account") << validToken() << "Documents/Report.odt" << false << "Could not find an account for local editing.";
    }

    // Refusals come before any request and from inside start().
    void testLocalChecks()
    {
        QFETCH(QString, token);
        QFETCH(QString, relPath);
        QFETCH(bool, withAccount);
        QFETCH(QString, message);
        const auto state = withAccount ? AccountStatePtr(Test::offlineAccount()) : AccountStatePtr();
        EditLocallyVerificationJob job(state, relPath, token);
        QSignalSpy error(&job, &EditLocallyVerificationJob::error);
        job.start();
        QCOMPARE(error.size(), 1);
        QCOMPARE(error.first().first().toString(), message);
    }

    // One POST names the token; only 200 confirms. The token never reaches
    // the log, not even with every debug line on.
    void testServerAnswer()
    {
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        QLoggingCategory::setFilterRules(QStringLiteral("brightmere.*.debug=true\nsync.httplogger.info=true"));
        const auto quiet = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        Test::LogCapture logged;
        const auto since = _fixture.server().requestLog().size();
        EditLocallyVerificationJob refused(AccountStatePtr(state), QStringLiteral("Documents/Report 1.odt"), validToken());
        QSignalSpy refusedError(&refused, &EditLocallyVerificationJob::error);
        refused.start();
        QVERIFY(refusedError.wait(30000));
        QCOMPARE(refusedError.first().first().toString(), QStringLiteral("Could not start editing locally."));
        const auto log = _fixture.server().requestLog(since);
        const auto request = std::find_if(log.begin(), log.end(), [](const QJsonValue &entry) {
            return entry.toObject().value(QStringLiteral("path")).toString().contains(QStringLiteral("openlocaleditor"));
        });
        QVERIFY(request != log.end());
        const auto entry = request->toObject();
        QCOMPARE(entry.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        QVERIFY(entry.value(QStringLiteral("path")).toString().endsWith(QStringLiteral("/openlocaleditor/") + validToken()));

        acceptTokens();
        EditLocallyVerificationJob accepted(AccountStatePtr(state), QStringLiteral("Documents/Report.odt"), validToken());
        QSignalSpy finished(&accepted, &EditLocallyVerificationJob::finished);
        accepted.start();
        QVERIFY(finished.wait(30000));
        QVERIFY(Test::settle(state->account()->networkAccessManager()));
        QVERIFY(logged.contains(QtInfoMsg, QStringLiteral("/openlocaleditor/[redacted]")));
        for (const auto &line : logged.lines()) {
            QVERIFY2(!line.message.contains(validToken()), qPrintable(line.category + QLatin1Char(' ') + line.message));
        }
    }

    // A link opens the synced file and locks it on the server.
    void testLinkOpensAndLocks()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Documents")));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Documents/Report.odt"), "v1"));
        auto folder = syncedFolder(QStringLiteral("open"));
        QVERIFY(folder);
        acceptTokens();
        // Changed on the server since the last run: the copy is brought up to date first.
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Documents/Report.odt"), "v2 from the server"));

        QVERIFY(UriSchemeHandler::handleUri(link(folder, QStringLiteral("Documents/Report.odt"), validToken())));
        // The user sees that the link is being handled until the file opens.
        QVERIFY(loadingDialog());
        const auto local = folder->path() + QStringLiteral("Documents/Report.odt");
        QTRY_COMPARE_WITH_TIMEOUT(_opened, QStringList { local }, 60000);
        QTRY_VERIFY(!loadingDialog());
        QCOMPARE(FolderFixture::readLocal(local), QByteArray("v2 from the server"));
        const auto locks = _fixture.server().tree(alice()).value(QStringLiteral("Documents/Report.odt")).toObject().value(QStringLiteral("locks")).toArray();
        QCOMPARE(locks.size(), 1);
    }

    // The folder removed while the server has not answered the lock yet:
    // the job ends with an error at once, and the late answer, for a journal
    // that is gone, changes nothing; nothing is opened.
    void testFolderRemovedWhileLocking()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("locked.odt"), "v1"));
        auto folder = syncedFolder(QStringLiteral("removed"));
        QVERIFY(folder);
        acceptTokens();
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("LOCK") }, { QStringLiteral("delay_ms"), 3000 } }) >= 0);
        EditLocallyJob::setRequestTimeoutForTest(1000);
        const auto restoreTimeout = qScopeGuard([] { EditLocallyJob::setRequestTimeoutForTest(120000); });
        const auto account = folder->accountState()->account();

        QVERIFY(UriSchemeHandler::handleUri(link(folder, QStringLiteral("locked.odt"), validToken(QLatin1Char('c')))));
        const auto lockSent = [&account] {
            const auto replies = account->networkAccessManager()->findChildren<QNetworkReply *>();
            return std::any_of(replies.cbegin(), replies.cend(), [](QNetworkReply *reply) {
                return reply->isRunning() && reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "LOCK";
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(lockSent(), 60000);
        const QPointer<Folder> guard(folder);
        FolderMan::instance()->removeFolder(folder);
        QTRY_VERIFY(!guard);
        QTRY_VERIFY_WITH_TIMEOUT(_prompts.contains(QStringLiteral("Could not start editing locally.")), 10000);
        // The late answer comes and goes; the job's time-out has passed too.
        QVERIFY(Test::settle(account->networkAccessManager(), 20000));
        QTest::qWait(1200);
        QVERIFY(_opened.isEmpty());
        QCOMPARE(_prompts.count(QStringLiteral("Could not start editing locally.")), 1);
    }

    // A folder synced to a server folder whose name begins like the file's
    // folder does not hold the file.
    void testFolderOnSegmentBoundary()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Doc")));
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Documents")));
        auto folder = syncedFolder(QStringLiteral("boundary"), QStringLiteral("/Doc"));
        QVERIFY(folder);
        const auto user = folder->accountState()->account()->userIdAtHostWithPort();
        QCOMPARE(EditLocallyJob::folderForServerPath(QStringLiteral("Documents/a.txt"), user), nullptr);
        QCOMPARE(EditLocallyJob::folderForServerPath(QStringLiteral("Doc/a.txt"), user), folder);

        // The folder's selective-sync list names paths below its own root.
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList,
            { QStringLiteral("Old/"), QStringLiteral("Doc/") });
        QCOMPARE(EditLocallyJob::folderForServerPath(QStringLiteral("Doc/Old/a.txt"), user), nullptr);
        QCOMPARE(EditLocallyJob::folderForServerPath(QStringLiteral("Doc/Doc/a.txt"), user), nullptr);
        QCOMPARE(EditLocallyJob::folderForServerPath(QStringLiteral("Doc/New/a.txt"), user), folder);
    }

    // Program files are opened only after the user agreed; here every box
    // is answered with its second button, "Cancel".
    void testRunnableFileAsks()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("setup.sh"), "#!/bin/sh\n"));
        auto folder = syncedFolder(QStringLiteral("runnable"));
        QVERIFY(folder);
        acceptTokens();
        QVERIFY(UriSchemeHandler::handleUri(link(folder, QStringLiteral("setup.sh"), validToken(QLatin1Char('b')))));
        QTRY_VERIFY_WITH_TIMEOUT(_prompts.contains(QStringLiteral("Could not open setup.sh")), 60000);
        QVERIFY(_prompts.indexOf(QStringLiteral("Open setup.sh?")) >= 0);
        QVERIFY(_prompts.indexOf(QStringLiteral("Open setup.sh?")) < _prompts.indexOf(QStringLiteral("Could not open setup.sh")));
        QVERIFY(_opened.isEmpty());
        // A failure closes the loading dialog before it is shown.
        QVERIFY(!loadingDialog());
    }

    // The boxes about a file name it as the user named it: a name that
    // looks like markup shows as it is, and one with "&" is not escaped.
    void testBoxesShowTheFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << QStringLiteral("R&D plan.sh");
        QTest::newRow("markup") << QStringLiteral("<i>Q3 & Q4 plan.sh");
    }

    void testBoxesShowTheFileName()
    {
        QFETCH(QString, name);
        QVERIFY(_fixture.server().writeFile(alice(), name, "#!/bin/sh\n"));
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        // A directory of the row's own: the other row's file would go up in its first run.
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("named ") + QString::fromLatin1(QTest::currentDataTag())));
        QVERIFY(folder);
        FolderMan::instance()->scheduleFolder(folder);
        // A name with "<" is no file name here: that run ends with a problem.
        QVERIFY(FolderFixture::waitForRun(folder) != SyncResult::Undefined);
        acceptTokens();
        // The real boxes; the user declines to open the program.
        UserPrompt::setHook({});
        ShownBoxes shown;
        qApp->installEventFilter(&shown);
        const auto restore = qScopeGuard([this, &shown] {
            qApp->removeEventFilter(&shown);
            answerPromptsByHook();
        });
        QVERIFY(UriSchemeHandler::handleUri(link(folder, name, validToken(QLatin1Char('n')))));
        QTRY_COMPARE_WITH_TIMEOUT(shown.boxes.size(), 2, 60000);
        QCOMPARE(shown.boxes.at(0).title, QStringLiteral("Open %1?").arg(name));
        QCOMPARE(shown.boxes.at(0).text, QStringLiteral("%1 can run as a program on this computer. Open it only if you trust it.").arg(name));
        QCOMPARE(shown.boxes.at(1).title, QStringLiteral("Could not open %1").arg(name));
        QCOMPARE(shown.boxes.at(1).text, QStringLiteral("Could not open %1\n\nOpening was cancelled.").arg(name));
        QVERIFY(_opened.isEmpty());
    }

    // A link for no account is refused at once, and the loading dialog
    // that opened for it closes with the message.
    void testRefusedLinkClosesTheLoadingDialog()
    {
        EditLocallyManager::instance()->handleRequest(QUrl(QStringLiteral("bm://open/nobody@nowhere/a.txt?token=") + validToken()));
        QVERIFY(_prompts.contains(QStringLiteral("Could not validate the request to open a file from server.")));
        QVERIFY(!loadingDialog());
    }

    void testLinkParsing()
    {
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(QStringLiteral("bm://open/alice@host/Documents//Report.odt%2Fx?token=t")));
        QCOMPARE(data.userId, QStringLiteral("alice@host"));
        QCOMPARE(data.relPath, QStringLiteral("Documents/Report.odt/x"));
        QCOMPARE(data.token, QStringLiteral("t"));
        QVERIFY(EditLocallyManager::parseEditLocallyUrl(QUrl(QStringLiteral("bm://open/alice@host?token=t"))).userId.isEmpty());
        QVERIFY(EditLocallyManager::parseEditLocallyUrl(QUrl(QStringLiteral("bm://open/alice@host/a.txt"))).token.isEmpty());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestEditLocally)
#include "tst_editlocally.moc"
