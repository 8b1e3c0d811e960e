// build/bin/quillmoor as a user meets its settings window: "Settings" in the
// tray menu opens it, Ctrl+L and F12 show and hide the log dialog, the
// General page's autostart switch makes the desktop's autostart entry
// appear and go, its server-notifications switch changes what the program
// announces, and a second start of the program opens the window.

#include "../folders/folderfixture.h"
#include "displaytestmain.h"
#include "keychainsession.h"
#include "programwindows.h"
#include "programundertest.h"
#include "settings/settingsdialog.h"
#include "settings/settingsswitch.h"
#include "testserver.h"
#include "theme.h"

#include <QJsonArray>
#include <QProcess>
#include <QStyleFactory>
#include <QToolBar>
#include <QToolButton>

#include <climits>

using namespace VRN;
using namespace VRN::Test;

namespace {
// Compared whole with the `path` of a request log entry in requestsSince(), so an entry with any
// other text there isn't counted.
const auto notificationsPath = QStringLiteral("/ocs/v2.php/apps/notifications/api/v2/notifications");
const auto settingsTitle = QStringLiteral("Quillmoor Settings");

// A click at `point` of a window's own area (without the frame).
bool clickIn(const QString &window, const QPoint &point)
{
    // A null point, (0, 0), is what switchAt() returns for a switch it can't find, so a missing
    // widget fails here instead of clicking the window's corner. The move and the click go out in
    // one xdotool call, with the coordinates relative to the window.
    return !point.isNull()
        && xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(point.x()), QString::number(point.y()),
            QStringLiteral("click"), QStringLiteral("1") });
}
}

// The server, the keychain session and the mirror's configuration last for the whole run, while
// the program's process and its directories are made by startProgram() and dropped by cleanup().
// The tests act on the program from outside, through X11 input and push frames, and read the
// outcome from its windows, its files and the server's request log.
class TestSettingsProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    ProgramUnderTest _program;
    // The configuration of the settings dialog built in this process, kept apart from `_conf`,
    // which belongs to the program under test.
    QTemporaryDir _mirrorConfig;

    // Null until startProgram() has run. pid() and runLog() dereference these pointers unchecked,
    // so they may be called only after it.
    std::unique_ptr<QTemporaryDir> _conf;
    std::unique_ptr<QTemporaryDir> _local;
    std::unique_ptr<QProcess> _process;
    // Window id of the docked icon, found by startProgram() and clicked by
    // openSettingsFromTrayMenu().
    QString _icon;

    qint64 pid() const { return _process->processId(); }
    QString userName() const { return _server.user(0).name; }
    QString runLog() const { return QString::fromUtf8(readFile(_conf->filePath(QStringLiteral("run.log")))); }

    // Shared by the account setup, the running program and the second start, so that they all see
    // the same surroundings. The xcb platform gives the program X11 windows, which xdotool can
    // reach.
    QProcessEnvironment programEnvironment() const
    {
        auto environment = _program.environment(QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QUILLMOOR_TEST_SECOND_START_GRACE_MS"), QStringLiteral("0"));
        return environment;
    }

    // The number of the newest entry in the server's log, to be passed to requestsSince(). Asking
    // for what follows INT_MAX leaves out the entries themselves, as only `last` is read.
    int logMark()
    {
        return _server.control("GET", QStringLiteral("log?since=%1").arg(INT_MAX)).value(QStringLiteral("last")).toInt();
    }

    int requestsSince(int mark, const QString &path)
    {
        int count = 0;
        for (const auto &value : _server.requestLog(mark)) {
            // The comparison adds 1 for a match and 0 otherwise.
            count += value.toObject().value(QStringLiteral("path")).toString() == path;
        }
        return count;
    }

    bool pushConnected()
    {
        const auto connections = _server.control("GET", QStringLiteral("push")).value(QStringLiteral("connections")).toArray();
        for (const auto &connection : connections) {
            const auto object = connection.toObject();
            // An entry of another user or one that is no longer open doesn't count.
            if (object.value(QStringLiteral("user")).toString() == userName() && object.value(QStringLiteral("open")).toBool()) {
                return true;
            }
        }
        return false;
    }

    // True if the server sent the frame over at least one connection. With none open the frame
    // reaches nobody, so wait for pushConnected() first.
    bool sendPushFrame(const QString &frame)
    {
        return _server.control("POST", QStringLiteral("push"), { { QStringLiteral("user"), userName() }, { QStringLiteral("frame"), frame } })
                   .value(QStringLiteral("sent"))
                   .toInt()
            >= 1;
    }

    // Only changes what the server will answer. The program is told nothing by this, so a push
    // frame has to follow to make it fetch the list.
    void setServerNotification(int id, const QString &subject)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("notifications"),
            { { QStringLiteral("user"), userName() },
                { QStringLiteral("notifications"),
                    QJsonArray { QJsonObject { { QStringLiteral("notification_id"), id },
                        { QStringLiteral("object_type"), QStringLiteral("admin_notifications") }, { QStringLiteral("subject"), subject },
                        { QStringLiteral("datetime"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate) } } } } },
            &status);
        QCOMPARE(status, 200);
    }

    // The program with alice's account, its icon docked and the account connected.
    void startProgram()
    {
        _conf = std::make_unique<QTemporaryDir>();
        _local = std::make_unique<QTemporaryDir>();
        const auto environment = programEnvironment();
        QCOMPARE(_program.setUpAccount(_conf->path(), _server, _server.user(0), _local->filePath(QStringLiteral("Sync")), environment), 0);
        // The temporary QSettings writes its file when it is destroyed at the end of this
        // statement, so the value is on disk before the program starts.
        QSettings(_conf->filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);

        // Taken after the account setup and before the start, so that requests counted from here
        // are those of the running program.
        const int mark = logMark();
        _process = std::make_unique<QProcess>();
        _process->setProcessEnvironment(environment);
        _process->setProcessChannelMode(QProcess::ForwardedChannels);
        _process->start(_program.path(), { QStringLiteral("--confdir"), _conf->path(), QStringLiteral("--logfile"),
                                             _conf->filePath(QStringLiteral("run.log")), QStringLiteral("--logflush") });
        QVERIFY(_process->waitForStarted());
        Once docked { [this] {
            // Before any menu or dialog is open, the icon is the one visible window of the
            // process. With none or several, `_icon` is cleared and the wait goes on.
            const auto windows = visibleWindows(pid());
            _icon = windows.size() == 1 ? windows.first() : QString();
            return !_icon.isEmpty();
        } };
        QTRY_VERIFY_WITH_TIMEOUT(docked(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(requestsSince(mark, notificationsPath) > 0, 30000);
    }

    // Icon click, then "Settings", the tray menu's last entry but one.
    QString openSettingsFromTrayMenu()
    {
        // This method returns a string, so QVERIFY, which returns nothing, can't be used in it:
        // each failed step gives an empty id for the caller to check.
        const auto icon = DisplaySession::current()->windowGeometry(_icon);
        if (!icon.isValid() || !clickAt(icon.center())) {
            return {};
        }
        // Two windows are the icon and the menu.
        Once menuShown { [this] { return visibleWindows(pid()).size() == 2; } };
        // In the freshly opened menu the first Up selects the last entry, the second the one
        // before it, and Return triggers that. The keys name no window, so they go wherever the
        // keyboard input goes, here to the open menu.
        if (!QTest::qWaitFor(menuShown, 20000)
            || !xdotool({ QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"), QStringLiteral("Up"), QStringLiteral("Up"),
                QStringLiteral("Return") })) {
            return {};
        }
        QStringList windows;
        // The lambda stores the list it tests, so the id returned below is from the look that
        // succeeded.
        const bool shown = QTest::qWaitFor([&] { return (windows = visibleWindows(pid(), settingsTitle)).size() == 1; }, 30000);
        return shown ? windows.first() : QString();
    }

    // The program's window, built once more in this process with the same
    // style, fonts, size and kind of account: where its widgets lie.
    struct Mirror
    {
        // Owning the dialog by pointer lets mirrorOf() return the mirror by value. entryFor() is
        // const and still changes the page this dialog shows.
        std::unique_ptr<SettingsDialog> dialog;

        // Null if no entry has this text; entryFor() doesn't check for that, so its title must be
        // one the toolbar has.
        QToolButton *pageButton(const QString &title) const
        {
            auto toolBar = dialog->findChild<QToolBar *>();
            for (auto action : toolBar->actions()) {
                if (action->text() == title) {
                    return qobject_cast<QToolButton *>(toolBar->widgetForAction(action));
                }
            }
            return nullptr;
        }

        // Shows the page as the program does after a click on its entry.
        QPoint entryFor(const QString &title) const
        {
            // Triggering the action turns the mirror to the page, and grab() makes Qt lay it out
            // although the dialog is never shown. A button 40 pixels high gives the point (20, 20)
            // in its own coordinates, which is then mapped to the dialog's.
            auto button = pageButton(title);
            button->defaultAction()->trigger();
            dialog->grab();
            // On the icon: the entry's left end, whatever the column's width.
            return button->mapTo(dialog.get(), QPoint(button->height() / 2, button->height() / 2));
        }

        QPoint switchAt(const char *name) const
        {
            // The position is right only for the page now laid out, so call entryFor() for the
            // switch's page first.
            auto toggle = dialog->findChild<SettingsSwitch *>(QString::fromLatin1(name));
            return toggle ? toggle->mapTo(dialog.get(), toggle->rect().center()) : QPoint();
        }
    };

    // The points found are valid while the program's window keeps the size it has now; after a
    // resize a new mirror is needed.
    Mirror mirrorOf(const QString &window)
    {
        Mirror mirror;
        mirror.dialog = std::make_unique<SettingsDialog>(nullptr);
        mirror.dialog->resize(DisplaySession::current()->windowGeometry(window).size());
        mirror.dialog->grab();
        return mirror;
    }

    QString autostartEntry() const
    {
        return isolatedHome() + QStringLiteral("/.config/autostart/") + Theme::instance()->appName() + QStringLiteral(".desktop");
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
        // The mirror: the program's widget style and one account of the same kind.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // Set before the folder manager and the account are created, so that they work in the
        // temporary directory.
        ConfigFile::setConfDir(_mirrorConfig.path());
        AccountState::setAutomaticChecksEnabled(false);
        FolderMan::instance();
        Test::offlineAccount(QStringLiteral("alice"), false);
    }

    void cleanupTestCase() { AccountManager::instance()->shutdown(); }

    void cleanup()
    {
        // Runs after failed tests too, so there may be no process yet. The program is asked to
        // quit, and killed if it hasn't within 10 seconds; its directories are removed only once
        // it has ended.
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
        // A test that failed between its two clicks may leave the entry behind, which would change
        // what the next one finds.
        QFile::remove(autostartEntry());
        QVERIFY(_server.reset());
    }

    void testSettingsFromTheTrayMenu()
    {
        startProgram();
        // A failed check inside startProgram() returns from that method only, so the test has to
        // stop itself here.
        if (QTest::currentTestFailed()) {
            return;
        }
        const auto window = openSettingsFromTrayMenu();
        QVERIFY(!window.isEmpty());
        // A window's shortcuts answer once it is the active one: a window
        // just shown may still be taking the focus, and would take it back
        // from the settings window a moment later.
        const auto isActive = [](const QString &id) { return xdotoolOutput({ QStringLiteral("getactivewindow") }) == id; };
        QTRY_VERIFY_WITH_TIMEOUT(isActive(window), 20000);
        const auto logWindow = [this] {
            const auto windows = visibleWindows(pid(), QStringLiteral("Log Output"));
            return windows.size() == 1 ? windows.first() : QString();
        };

        // Ctrl+L shows the log dialog and hides it again.
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("--window"), window, QStringLiteral("ctrl+l") }));
        QString log;
        QTRY_VERIFY_WITH_TIMEOUT(!(log = logWindow()).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isActive(log), 20000);
        // The log dialog has the focus now. `--sync` waits until the settings window is active,
        // since the key press that follows names no window.
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window }));
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("ctrl+l") }));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(pid(), QStringLiteral("Log Output")).isEmpty(), 20000);
        // F12 too.
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("F12") }));
        QTRY_VERIFY_WITH_TIMEOUT(!(log = logWindow()).isEmpty(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isActive(log), 20000);
        QVERIFY(xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window }));
        QVERIFY(xdotool({ QStringLiteral("key"), QStringLiteral("F12") }));
        QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(pid(), QStringLiteral("Log Output")).isEmpty(), 20000);

        // The General page: the autostart switch makes the entry appear and go.
        const auto mirror = mirrorOf(window);
        // Turns the mirror and the program to the same page, which the switch positions below rely
        // on.
        QVERIFY(clickIn(window, mirror.entryFor(QStringLiteral("General"))));
        // The checks are relative to this state: without an entry the first click must create it
        // and the second remove it, with one the other way round.
        const bool hadEntry = QFile::exists(autostartEntry());
        QVERIFY(clickIn(window, mirror.switchAt("autostartCheckBox")));
        QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(autostartEntry()), !hadEntry, 20000);
        if (!hadEntry) {
            QVERIFY(readFile(autostartEntry()).contains("Exec=\"" + QFile::encodeName(_program.path()) + '"'));
        }
        QVERIFY(clickIn(window, mirror.switchAt("autostartCheckBox")));
        QTRY_COMPARE_WITH_TIMEOUT(QFile::exists(autostartEntry()), hadEntry, 20000);

        // A server notification is announced while the switch is on ...
        QTRY_VERIFY_WITH_TIMEOUT(pushConnected(), 30000);
        // The notification must be in place before the frame, as the frame is what makes the
        // program fetch it.
        setServerNotification(51, QStringLiteral("Maintenance tonight"));
        QVERIFY(sendPushFrame(QStringLiteral("notify_notification")));
        QTRY_VERIFY_WITH_TIMEOUT(runLog().contains(QStringLiteral("Tray message: \"Maintenance tonight\"")), 30000);

        // ... and not once the user switched it off.
        QVERIFY(clickIn(window, mirror.switchAt("serverNotificationsCheckBox")));
        const auto settingsFile = _conf->filePath(QStringLiteral("quillmoor.cfg"));
        // Waiting for the saved value makes sure the click has taken effect before the next
        // notification is sent. A missing key reads as an empty string and keeps the wait going.
        QTRY_VERIFY_WITH_TIMEOUT(QSettings(settingsFile, QSettings::IniFormat).value(QStringLiteral("optionalServerNotifications")).toString()
                == QLatin1String("false"),
            20000);
        // A new id and a new subject, so that neither the announcement of 51 nor its log line can
        // be mistaken for this one.
        setServerNotification(52, QStringLiteral("Quota raised"));
        const int mark = logMark();
        QVERIFY(sendPushFrame(QStringLiteral("notify_notification")));
        QTRY_VERIFY_WITH_TIMEOUT(requestsSince(mark, notificationsPath) == 1, 30000);
        // A fetch starts only after the last one was handled: a second one
        // means the notice above went through the program's decision.
        QVERIFY(sendPushFrame(QStringLiteral("notify_notification")));
        QTRY_VERIFY_WITH_TIMEOUT(requestsSince(mark, notificationsPath) == 2, 30000);
        // Means something only after the second fetch: earlier, the line could be absent just
        // because the answer hadn't been handled yet.
        QVERIFY(!runLog().contains(QStringLiteral("Quota raised")));
        // A program that had crashed would log no announcement either.
        QCOMPARE(_process->state(), QProcess::Running);
    }

    void testSecondStartOpensSettings()
    {
        startProgram();
        if (QTest::currentTestFailed()) {
            return;
        }
        // Shows that the window found below was opened by the second start.
        QVERIFY(visibleWindows(pid(), settingsTitle).isEmpty());
        // The second process ends with 0, while the window is looked for under the pid of the
        // first, which must still be running at the end.
        const auto second = _program.run({}, programEnvironment());
        QCOMPARE(second.exitCode, 0);
        Once shown { [this] { return visibleWindows(pid(), settingsTitle).size() == 1; } };
        QTRY_VERIFY_WITH_TIMEOUT(shown(), 30000);
        QCOMPARE(_process->state(), QProcess::Running);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestSettingsProgram)
#include "tst_settingsprogram.moc"
