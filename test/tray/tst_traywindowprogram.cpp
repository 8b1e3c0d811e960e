// build/bin/quillmoor as a user meets it from the tray: a click on the icon
// opens the tray menu, the account's submenu opens the search window, where a
// typed term is searched on the server and its results come up, and the
// "Online status" window, where a chosen state and message reach the server;
// an incoming call rings by itself, whatever its server-written labels hold;
// the activities window shows a file the server refused as a problem.

#include "accessibletree.h"
#include "programundertest.h"
#include "programwindows.h"
#include "displaytestmain.h"
#include "keychainsession.h"
#include "markuptrap.h"
#include "testserver.h"

#include <QApplication>
#include <QFontMetrics>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QTemporaryDir>

#include <algorithm>
#include <climits>
#include <functional>

using namespace VRN::Test;

namespace {
const auto notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const auto userStatusPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/user_status");
const auto predefinedStatusesPath = QStringLiteral("/ocs/v2.php/apps/user_status/api/v1/predefined_statuses");
const auto previewPath = QStringLiteral("/index.php/core/preview");

// The window with the keyboard focus that the window manager gave, when it is the program's.
QString activeWindowOf(qint64 pid)
{
    const auto id = xdotoolOutput({ QStringLiteral("getactivewindow") });
    if (id.isEmpty() || xdotoolOutput({ QStringLiteral("getwindowpid"), id }) != QString::number(pid)) {
        return {};
    }
    return id;
}

QRect geometryOf(const QString &id)
{
    return DisplaySession::current()->windowGeometry(id);
}

QStringList without(QStringList windows, const QStringList &known)
{
    windows.removeIf([&known](const QString &id) { return known.contains(id); });
    return windows;
}

}

class TestTrayWindowProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    ProgramUnderTest _program;
    AccessibleTree _a11y;

    std::unique_ptr<QTemporaryDir> _conf;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<QProcess> _process;
    QString _icon;

    qint64 pid() const { return _process->processId(); }

    // The server's requests after `mark` (a sequence number of its log).
    QJsonArray requestsSince(int mark, const QString &path)
    {
        QJsonArray result;
        for (const auto &value : _server.requestLog(mark)) {
            if (value.toObject().value(QStringLiteral("path")).toString() == path) {
                result.append(value);
            }
        }
        return result;
    }

    int logMark()
    {
        return _server.control("GET", QStringLiteral("log?since=%1").arg(INT_MAX)).value(QStringLiteral("last")).toInt();
    }

    // The program with alice's account: its icon docked and the account
    // connected, so that the account's submenu offers its windows.
    void startProgram(const std::function<void()> &beforeStart = {}, bool accessible = false)
    {
        _conf = std::make_unique<QTemporaryDir>();
        _local = std::make_unique<QTemporaryDir>();
        auto environment = _program.environment(QStringLiteral("xcb"));
        if (accessible) {
            // Its windows as a screen reader reads them (AT-SPI).
            environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        }
        QCOMPARE(_program.setUpAccount(_conf->path(), _server, _server.user(0), _local->filePath(QStringLiteral("Sync")), environment), 0);
        QSettings(_conf->filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);
        if (beforeStart) {
            beforeStart();
        }

        const int mark = logMark();
        _process = std::make_unique<QProcess>();
        _process->setProcessEnvironment(environment);
        _process->setProcessChannelMode(QProcess::ForwardedChannels);
        _process->start(_program.path(),
            { QStringLiteral("--confdir"), _conf->path(), QStringLiteral("--logfile"), _conf->filePath(QStringLiteral("run.log")),
                QStringLiteral("--logflush") });
        QVERIFY(_process->waitForStarted());

        // At first the docked icon is the program's only window.
        Once docked { [this] {
            const auto windows = visibleWindows(pid());
            _icon = windows.size() == 1 ? windows.first() : QString();
            return !_icon.isEmpty();
        } };
        QTRY_VERIFY_WITH_TIMEOUT(docked(), 30000);
        // The tray asks for notifications once the account is connected.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsSince(mark, notificationsPath).isEmpty(), 30000);
    }

    // Icon click, then the pointer on the menu's first entry, the account,
    // whose submenu opens; the arrow keys go on in that submenu.
    void openAccountSubmenu()
    {
        const QStringList known { _icon };
        const auto icon = geometryOf(_icon);
        QVERIFY(icon.isValid());
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(icon.center().x()), QString::number(icon.center().y()),
            QStringLiteral("click"), QStringLiteral("1") }));
        QStringList menus;
        Once menuShown { [&] { return (menus = without(visibleWindows(pid()), known)).size() == 1; } };
        QTRY_VERIFY_WITH_TIMEOUT(menuShown(), 20000);

        const auto menu = geometryOf(menus.first());
        QVERIFY(menu.isValid());
        const auto style = QApplication::style();
        const int firstEntry = style->pixelMetric(QStyle::PM_MenuPanelWidth) + style->pixelMetric(QStyle::PM_MenuVMargin)
            + QFontMetrics(QApplication::font()).height() / 2;
        // A last step of one pixel, so that the entry sees the pointer move
        // in even when the menu opened under it.
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(menu.center().x() - 1), QString::number(menu.top() + firstEntry),
            QStringLiteral("mousemove_relative"), QStringLiteral("1"), QStringLiteral("0") }));
        Once submenuShown { [&] { return without(visibleWindows(pid()), known + menus).size() == 1; } };
        QTRY_VERIFY_WITH_TIMEOUT(submenuShown(), 20000);
    }

    void pressKeys(const QStringList &keys)
    {
        QVERIFY(xdotool(QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("50") } + keys));
    }

    // Alice's folder "Shared-RO" with a file in it, shared without the right
    // to add: the server refuses what comes into it.
    void addReadOnlyFolder()
    {
        const auto user = _server.user(0).name;
        int status = 0;
        _server.control("POST", QStringLiteral("fs"),
            { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), user }, { QStringLiteral("path"), QStringLiteral("Shared-RO") } },
            &status);
        QCOMPARE(status, 200);
        QVERIFY(_server.writeFile(user, QStringLiteral("Shared-RO/welcome.txt"), "read only"));
        _server.control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), user }, { QStringLiteral("path"), QStringLiteral("Shared-RO") },
                { QStringLiteral("permissions"), QStringLiteral("RGDNV") } },
            &status);
        QCOMPARE(status, 200);
    }

    // The activities window, opened from the account's submenu ("More
    // activity…", its last entry), as a screen reader reads the program.
    std::optional<AccessibleTree::Node> openActivitiesWindow()
    {
        openAccountSubmenu();
        if (QTest::currentTestFailed()) {
            return std::nullopt;
        }
        pressKeys({ QStringLiteral("Up"), QStringLiteral("Return") });
        Once shown { [&] { return visibleWindows(pid(), QStringLiteral("Quillmoor")).size() == 1; } };
        std::optional<AccessibleTree::Node> app;
        if (!QTest::qWaitFor([&] { return shown(); }, 30000) || !QTest::qWaitFor([&] { return (app = _a11y.application(pid())).has_value(); }, 30000)) {
            return std::nullopt;
        }
        return app;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        QString error;
        QVERIFY2(_a11y.connect(&error), qPrintable(error));
    }

    void cleanup()
    {
        if (_process) {
            _process->terminate();
            if (!_process->waitForFinished(10000)) {
                _process->kill();
                _process->waitForFinished();
            }
            _process.reset();
        }
        _conf.reset();
        _local.reset();
        QVERIFY(_server.reset());
    }

    // A call whose action label is markup with a remote and a local image:
    // the call window comes up by itself and goes once the call was
    // answered elsewhere, the program lives on, and nothing is fetched or
    // opened.
    void testCallWithMarkupLabel()
    {
        MarkupTrap trap;
        QString error;
        QVERIFY2(trap.start(&error), qPrintable(error));
        const auto alice = _server.user(0).name;
        _server.control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), QStringLiteral("tok5") }, { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob") } } });
        _server.control("POST", QStringLiteral("notifications"),
            { { QStringLiteral("user"), alice },
                { QStringLiteral("notifications"),
                    QJsonArray { QJsonObject { { QStringLiteral("notification_id"), 81 }, { QStringLiteral("app"), QStringLiteral("spreed") },
                        { QStringLiteral("object_type"), QStringLiteral("call") }, { QStringLiteral("object_id"), QStringLiteral("tok5") },
                        { QStringLiteral("subject"), trap.markup(QStringLiteral("Bob & Carol call")) },
                        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) },
                        { QStringLiteral("actions"),
                            QJsonArray { QJsonObject { { QStringLiteral("label"), trap.markup(QStringLiteral("Join & talk")) },
                                { QStringLiteral("link"), QStringLiteral("/index.php/call/tok5") }, { QStringLiteral("type"), QStringLiteral("WEB") },
                                { QStringLiteral("primary"), true } } } } } } } });
        startProgram();
        if (QTest::currentTestFailed()) {
            return;
        }
        Once ringing { [this] { return visibleWindows(pid(), QStringLiteral("Incoming call")).size() == 1; } };
        QTRY_VERIFY_WITH_TIMEOUT(ringing() || _process->state() != QProcess::Running, 30000);
        QCOMPARE(_process->state(), QProcess::Running);
        QVERIFY(ringing());

        // Answered on another device: the window goes.
        _server.control("POST", QStringLiteral("calls"),
            { { QStringLiteral("token"), QStringLiteral("tok5") }, { QStringLiteral("participants"), QJsonArray { QStringLiteral("bob"), alice } } });
        Once ended { [this] { return visibleWindows(pid(), QStringLiteral("Incoming call")).isEmpty(); } };
        QTRY_VERIFY_WITH_TIMEOUT(ended() || _process->state() != QProcess::Running, 30000);
        QCOMPARE(_process->state(), QProcess::Running);
        QVERIFY2(trap.sprung().isEmpty(), qPrintable(trap.sprung()));
    }

    // The account's "Search" opens the search window with the field
    // focused; the typed term reaches every named provider, the rows come
    // up (the shown file row fetches its thumbnail) and Escape closes it.
    void testSearchFromTheTray()
    {
        startProgram();
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(_server.control("POST", QStringLiteral("unified-search")).value(QStringLiteral("requests")).toArray().size(), 0);
        openAccountSubmenu();
        if (QTest::currentTestFailed()) {
            return;
        }
        // The online state, the local folder, then the search; its window
        // comes up in front.
        pressKeys({ QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Return") });
        QString searchWindow;
        Once searchShown { [&] { return !(searchWindow = activeWindowOf(pid())).isEmpty() && searchWindow != _icon; } };
        QTRY_VERIFY_WITH_TIMEOUT(searchShown(), 30000);
        // Not the activities window, which carries the program's name.
        QVERIFY(!visibleWindows(pid(), QStringLiteral("Quillmoor")).contains(searchWindow));
        Once menuClosed { [&] { return visibleWindows(pid()).size() == 2; } };
        QTRY_VERIFY_WITH_TIMEOUT(menuClosed(), 20000);

        const int mark = logMark();
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("report") }));
        const auto searched = [this] {
            QSet<QString> providers;
            const auto requests = _server.control("GET", QStringLiteral("unified-search")).value(QStringLiteral("requests")).toArray();
            for (const auto &request : requests) {
                if (request.toObject().value(QStringLiteral("term")).toString() == QLatin1String("report")) {
                    providers.insert(request.toObject().value(QStringLiteral("provider")).toString());
                }
            }
            return providers;
        };
        QTRY_COMPARE_WITH_TIMEOUT(searched(), (QSet<QString> { QStringLiteral("files"), QStringLiteral("mail"), QStringLiteral("users") }), 30000);
        // The row of "Quarterly report.odt" fetches its thumbnail as alice.
        const auto thumbnailFetched = [this, mark] {
            for (const auto &request : requestsSince(mark, previewPath)) {
                const auto entry = request.toObject();
                if (entry.value(QStringLiteral("target")).toString() == QLatin1String("/index.php/core/preview?fileId=11&x=32&y=32")
                    && entry.value(QStringLiteral("user")).toString() == _server.user(0).name) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(thumbnailFetched(), 30000);

        pressKeys({ QStringLiteral("Escape") });
        Once closed { [this] { return visibleWindows(pid()) == QStringList { _icon }; } };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 20000);
        QCOMPARE(_process->state(), QProcess::Running);
    }

    // The account's last entry, "More activity…", opens the activities
    // window, named after the program, in front.
    void testActivitiesFromTheTray()
    {
        startProgram();
        if (QTest::currentTestFailed()) {
            return;
        }
        openAccountSubmenu();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Up from the top wraps round to the menu's last entry.
        pressKeys({ QStringLiteral("Up"), QStringLiteral("Return") });
        QStringList activitiesWindows;
        Once shown { [&] { return (activitiesWindows = visibleWindows(pid(), QStringLiteral("Quillmoor"))).size() == 1; } };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 30000);
        Once focused { [&] { return activeWindowOf(pid()) == activitiesWindows.first(); } };
        QTRY_VERIFY_WITH_TIMEOUT(focused(), 20000);
        Once menuClosed { [&] { return visibleWindows(pid()).size() == 2; } };
        QTRY_VERIFY_WITH_TIMEOUT(menuClosed(), 20000);
        QCOMPARE(_server.control("GET", QStringLiteral("unified-search")).value(QStringLiteral("requests")).toArray().size(), 0);
        QCOMPARE(_process->state(), QProcess::Running);
    }

    // A new file in a folder shared without the right to add files never
    // reaches the server. The activities window, opened from the tray, says
    // so, with the server's reason on the file's row: never "All synced!".
    void testRefusedFileIsNoSuccess()
    {
        const auto user = _server.user(0).name;
        addReadOnlyFolder();
        startProgram({}, true);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto shared = _local->filePath(QStringLiteral("Sync/Shared-RO"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(shared + QStringLiteral("/welcome.txt")), 60000);
        QFile contribution(shared + QStringLiteral("/contribution.txt"));
        QVERIFY(contribution.open(QIODevice::WriteOnly) && contribution.write("my contribution") == 15);
        contribution.close();
        const auto reported = [this] {
            QFile log(_conf->filePath(QStringLiteral("run.log")));
            return log.open(QIODevice::ReadOnly)
                && log.readAll().contains("Item  \"Shared-RO/contribution.txt\"  retrieved resulted in error");
        };
        QTRY_VERIFY_WITH_TIMEOUT(reported(), 60000);

        const auto app = openActivitiesWindow();
        QVERIFY(app);
        const auto label = [&](const QString &text) { return _a11y.find(*app, QStringLiteral("label"), text).has_value(); };
        if (!QTest::qWaitFor([&] { return label(QStringLiteral("Some files could not be synced!")); }, 20000)) {
            QFAIL(qPrintable(_a11y.describe(*app)));
        }
        QVERIFY(!label(QStringLiteral("All synced!")));
        QVERIFY(label(QStringLiteral("Not allowed because you don't have permission to add files in that folder")));
        QVERIFY(!QFileInfo::exists(_server.filesPath(user, QStringLiteral("Shared-RO/contribution.txt"))));
        QCOMPARE(_process->state(), QProcess::Running);
    }

    // A file moved into a folder shared without the right to add files goes
    // back where it was. The row that says so is still there after the runs
    // that follow, and the activities window does not call that "All synced!".
    void testRefusedMoveStaysShown()
    {
        const auto user = _server.user(0).name;
        int status = 0;
        _server.control("POST", QStringLiteral("fs"),
            { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), user }, { QStringLiteral("path"), QStringLiteral("Proj") } },
            &status);
        QCOMPARE(status, 200);
        QVERIFY(_server.writeFile(user, QStringLiteral("Proj/plan.txt"), "the plan"));
        addReadOnlyFolder();
        startProgram({}, true);
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto local = _local->filePath(QStringLiteral("Sync"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(local + QStringLiteral("/Shared-RO/welcome.txt")), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(local + QStringLiteral("/Proj/plan.txt")), 60000);
        const auto finishedRuns = [this] {
            QFile log(_conf->filePath(QStringLiteral("run.log")));
            return log.open(QIODevice::ReadOnly) ? log.readAll().count("Sync finished for folder") : 0;
        };
        QVERIFY(QFile::rename(local + QStringLiteral("/Proj/plan.txt"), local + QStringLiteral("/Shared-RO/plan.txt")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(local + QStringLiteral("/Proj/plan.txt")), 60000);
        QVERIFY(!QFileInfo::exists(local + QStringLiteral("/Shared-RO/plan.txt")));
        // The run that put it back may still be going.
        const auto runsBefore = finishedRuns();

        // Runs follow: the one the put-back asks for, and one for a change
        // made after it, which has reached the server once it is done.
        QFile later(local + QStringLiteral("/Proj/later.txt"));
        QVERIFY(later.open(QIODevice::WriteOnly) && later.write("later") == 5);
        later.close();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(_server.filesPath(user, QStringLiteral("Proj/later.txt"))), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(finishedRuns() >= runsBefore + 2, 60000);

        const auto app = openActivitiesWindow();
        QVERIFY(app);
        const auto label = [&](const QString &text) { return _a11y.find(*app, QStringLiteral("label"), text).has_value(); };
        const QString row = QStringLiteral("Moved back to \"Proj/plan.txt\": Not allowed because you don't have permission to add files in that folder");
        if (!QTest::qWaitFor([&] { return label(row) && label(QStringLiteral("Some files could not be synced!")); }, 20000)) {
            QFAIL(qPrintable(_a11y.describe(*app)));
        }
        QVERIFY(!label(QStringLiteral("All synced!")));
        QCOMPARE(_server.tree(user).contains(QStringLiteral("Shared-RO/plan.txt")), false);
        QCOMPARE(_process->state(), QProcess::Running);
    }

    // The account's online state opens "Online status"; once the window has
    // the user's status, Tab moves to "Away" and Space picks it, then on
    // through the other states and the emoji to the message, which Return
    // sets: the server has both, and the window closes by itself.
    void testOnlineStatusFromTheTray()
    {
        startProgram();
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto statusOf = [this] {
            return _server.control("GET", QStringLiteral("user-status"))
                .value(QStringLiteral("statuses"))
                .toObject()
                .value(_server.user(0).name)
                .toObject();
        };
        QCOMPARE(statusOf().value(QStringLiteral("status")).toString(), QStringLiteral("online"));
        openAccountSubmenu();
        if (QTest::currentTestFailed()) {
            return;
        }
        const int mark = logMark();
        pressKeys({ QStringLiteral("Down"), QStringLiteral("Return") });
        QStringList statusWindows;
        Once statusShown { [&] { return (statusWindows = visibleWindows(pid(), QStringLiteral("Online status"))).size() == 1; } };
        QTRY_VERIFY_WITH_TIMEOUT(statusShown(), 30000);
        Once statusFocused { [&] { return activeWindowOf(pid()) == statusWindows.first(); } };
        QTRY_VERIFY_WITH_TIMEOUT(statusFocused(), 20000);
        // The window loads the status and the predefined messages afresh.
        QTRY_VERIFY_WITH_TIMEOUT(!requestsSince(mark, userStatusPath).isEmpty() && !requestsSince(mark, predefinedStatusesPath).isEmpty(), 20000);

        pressKeys({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("space") });
        QTRY_COMPARE_WITH_TIMEOUT(statusOf().value(QStringLiteral("status")).toString(), QStringLiteral("away"), 20000);
        QVERIFY(statusOf().value(QStringLiteral("statusIsUserDefined")).toBool());

        pressKeys({ QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab"), QStringLiteral("Tab") });
        QVERIFY(xdotool({ QStringLiteral("type"), QStringLiteral("Writing the report") }));
        pressKeys({ QStringLiteral("Return") });
        QTRY_COMPARE_WITH_TIMEOUT(statusOf().value(QStringLiteral("message")).toString(), QStringLiteral("Writing the report"), 20000);
        QCOMPARE(statusOf().value(QStringLiteral("status")).toString(), QStringLiteral("away"));
        Once closed { [this] { return visibleWindows(pid()) == QStringList { _icon }; } };
        QTRY_VERIFY_WITH_TIMEOUT(closed(), 20000);
        QCOMPARE(_process->state(), QProcess::Running);
    }

    // The same file changed on both sides before the first run is a
    // conflict. From the tray: the account's "Resolve: Sync conflicts"
    // opens the activities window with "Resolve conflicts" at hand, which
    // opens the window that settles conflicts; keeping both versions puts
    // the local version beside the server's, on disk and then on the server.
    void testConflictResolvedFromTheTray()
    {
        const auto user = _server.user(0).name;
        QVERIFY(_server.writeFile(user, QStringLiteral("report.txt"), "the server's version"));
        startProgram([this] {
            QDir().mkpath(_local->filePath(QStringLiteral("Sync")));
            QFile local(_local->filePath(QStringLiteral("Sync/report.txt")));
            QVERIFY(local.open(QIODevice::WriteOnly) && local.write("my version") == 10);
        });
        if (QTest::currentTestFailed()) {
            return;
        }
        const QDir folder(_local->filePath(QStringLiteral("Sync")));
        const auto conflictCopies = [&folder] {
            return folder.entryList({ QStringLiteral("report (conflicted copy *).txt") }, QDir::Files);
        };
        QTRY_COMPARE_WITH_TIMEOUT(conflictCopies().size(), 1, 60000);
        const auto readLocal = [&folder](const QString &name) {
            QFile file(folder.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(readLocal(QStringLiteral("report.txt")), QByteArray("the server's version"), 30000);
        QCOMPARE(readLocal(conflictCopies().first()), QByteArray("my version"));

        // Once the tray lists the conflict (its next run reports the copy),
        // the account's first entry is "Resolve: Sync conflicts".
        const auto logged = [this] {
            QFile log(_conf->filePath(QStringLiteral("run.log")));
            if (!log.open(QIODevice::ReadOnly)) {
                return false;
            }
            const auto lines = log.readAll().split('\n');
            return std::any_of(lines.cbegin(), lines.cend(), [](const QByteArray &line) {
                return line.contains("retrieved resulted in error") && line.contains("\"report (conflicted copy");
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 60000);
        openAccountSubmenu();
        if (QTest::currentTestFailed()) {
            return;
        }
        pressKeys({ QStringLiteral("Down"), QStringLiteral("Return") });
        QStringList activities;
        Once focused { [&] {
            activities = visibleWindows(pid(), QStringLiteral("Quillmoor"));
            return activities.size() == 1 && activeWindowOf(pid()) == activities.first();
        } };
        QTRY_VERIFY_WITH_TIMEOUT(focused(), 20000);

        // "Resolve conflicts" has the keyboard; the window that opens starts
        // on "All local versions".
        pressKeys({ QStringLiteral("Return") });
        QStringList resolveWindows;
        Once resolveShown { [&] {
            resolveWindows = visibleWindows(pid(), QStringLiteral("Solve sync conflicts"));
            return resolveWindows.size() == 1 && activeWindowOf(pid()) == resolveWindows.first();
        } };
        QTRY_VERIFY_WITH_TIMEOUT(resolveShown(), 20000);
        pressKeys({ QStringLiteral("space"), QStringLiteral("Tab"), QStringLiteral("space"), QStringLiteral("Return") });
        Once resolveClosed { [&] { return visibleWindows(pid(), QStringLiteral("Solve sync conflicts")).isEmpty(); } };
        QTRY_VERIFY_WITH_TIMEOUT(resolveClosed(), 20000);

        // Both versions stay: the local one under a numbered name, which the
        // next run uploads.
        QTRY_VERIFY_WITH_TIMEOUT(conflictCopies().isEmpty(), 20000);
        QCOMPARE(readLocal(QStringLiteral("report.txt")), QByteArray("the server's version"));
        QCOMPARE(readLocal(QStringLiteral("report_1.txt")), QByteArray("my version"));
        const auto onServer = [this, &user](const QString &name) {
            QFile file(_server.filesPath(user, name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(onServer(QStringLiteral("report_1.txt")), QByteArray("my version"), 60000);
        QCOMPARE(onServer(QStringLiteral("report.txt")), QByteArray("the server's version"));
        QCOMPARE(_process->state(), QProcess::Running);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestTrayWindowProgram)
#include "tst_traywindowprogram.moc"
