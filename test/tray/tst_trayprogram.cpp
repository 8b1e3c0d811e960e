// build/bin/quillmoor as a user meets it on a desktop: with an account on
// the test server its icon docks in the tray, and a click on the icon opens
// the tray menu beside it.

#include "programundertest.h"
#include "displaytestmain.h"
#include "keychainsession.h"
#include "testserver.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

using namespace VRN::Test;

class TestTrayProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    VRN::Test::ProgramUnderTest _program;

    QProcessEnvironment environment() const
    {
        auto env = _program.environment(QStringLiteral("xcb"));
        return env;
    }

    struct Window
    {
        QString id;
        QRect geometry;
    };

    // The program's visible windows, as the X server sees them.
    static QList<Window> windowsOf(qint64 pid)
    {
        QList<Window> result;
        QString ids;
        DisplaySession::current()->xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                               QString::number(pid) },
            &ids);
        for (const auto &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const auto geometry = DisplaySession::current()->windowGeometry(id);
            if (!geometry.isNull()) {
                result.append({ id.trimmed(), geometry });
            }
        }
        return result;
    }

    // The docked icon: a small window in the tray host's strip at the top.
    static std::optional<Window> dockedIcon(qint64 pid)
    {
        for (const auto &window : windowsOf(pid)) {
            if (window.geometry.width() <= 32 && window.geometry.height() <= 32 && window.geometry.top() < 32) {
                return window;
            }
        }
        return std::nullopt;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void testIconDocksAndOpensTheMenu()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, local.filePath(QStringLiteral("Sync")), environment()), 0);
        QSettings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);

        QProcess program;
        program.setProcessEnvironment(environment());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(_program.path(), { QStringLiteral("--confdir"), conf.path(), QStringLiteral("--logfile"), conf.filePath(QStringLiteral("run.log")) });
        QVERIFY(program.waitForStarted());
        const auto stop = qScopeGuard([&program] {
            program.terminate();
            if (!program.waitForFinished(10000)) {
                program.kill();
                program.waitForFinished();
            }
        });

        std::optional<Window> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = dockedIcon(program.processId())).has_value(), 30000);

        // A click on the icon opens the menu, 320 pixels wide, beside it.
        const auto center = icon->geometry.center();
        QVERIFY(DisplaySession::current()->xdotool({ QStringLiteral("mousemove"), QString::number(center.x()), QString::number(center.y()),
            QStringLiteral("click"), QStringLiteral("1") }));
        const auto findMenu = [&program, center]() -> std::optional<Window> {
            for (const auto &window : windowsOf(program.processId())) {
                if (window.geometry.width() == 320 && window.geometry.left() <= center.x() && center.x() <= window.geometry.right()) {
                    return window;
                }
            }
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(findMenu().has_value(), 20000);
        QCOMPARE(program.state(), QProcess::Running);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestTrayProgram)
#include "tst_trayprogram.moc"
