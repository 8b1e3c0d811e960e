// build/bin/quillmoor as a file manager and a user meet it: "Share…" on the
// socket opens the file's details on the sharing tab, where recipients
// typed into the search field and picked with Return become a user, a group
// and an e-mail share on the server; "Apply labels" opens the labels dialog.

#include "../integration/lineclient.h"
#include "displaytestmain.h"
#include "keychainsession.h"
#include "programundertest.h"
#include "testserver.h"
#include "testutils.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

using namespace VRN::Test;

namespace {
QString xdotoolOutput(const QStringList &arguments)
{
    QString output;
    if (!DisplaySession::current()->xdotool(arguments, &output)) {
        return {};
    }
    return output.trimmed();
}

QStringList visibleWindows(qint64 pid, const QString &titlePattern)
{
    return xdotoolOutput({ QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                             QString::number(pid), QStringLiteral("--name"), titlePattern })
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
}

class TestFileDetailsProgram : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    ProgramUnderTest _program;

    QJsonArray shares() { return _server.control("GET", QStringLiteral("sharing")).value(QStringLiteral("shares")).toArray(); }

    bool hasShare(int type, const QString &with)
    {
        for (const auto &share : shares()) {
            const auto object = share.toObject();
            if (object.value(QStringLiteral("share_type")).toInt() == type && object.value(QStringLiteral("share_with")).toString() == with
                && object.value(QStringLiteral("path")).toString() == QLatin1String("/report.txt")) {
                return true;
            }
        }
        return false;
    }

    // Types a recipient into the focused search field and picks the first
    // suggestion once the server answered.
    void pick(const QString &window, const QString &text)
    {
        QVERIFY(DisplaySession::current()->xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), window }));
        QVERIFY(DisplaySession::current()->xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text }));
        const auto searched = [&] {
            for (const auto &entry : _server.requestLog(0)) {
                const auto target = entry.toObject().value(QStringLiteral("target")).toString();
                if (target.contains(QStringLiteral("/sharees?")) && target.contains(QStringLiteral("search=") + QString::fromLatin1(QUrl::toPercentEncoding(text)) + QLatin1Char('&'))
                    && entry.toObject().value(QStringLiteral("status")).toInt() == 200) {
                    return true;
                }
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(searched(), 30000);
        // The list opens with the answer.
        QTest::qWait(500);
        QVERIFY(DisplaySession::current()->xdotool({ QStringLiteral("key"), QStringLiteral("Return") }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void testShareAndLabelsFromTheFileManager()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("report.txt"), "quarterly report\n"));
        _server.control("POST", QStringLiteral("governance"), { { QStringLiteral("enabled"), true } });
        const auto syncFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        const auto environment = _program.environment(QStringLiteral("xcb"));
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, syncFolder, environment), 0);
        QSettings(conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(_program.path(), { QStringLiteral("--confdir"), conf.path(), QStringLiteral("--logfile"), conf.filePath(QStringLiteral("run.log")) });
        QVERIFY(program.waitForStarted());
        const auto cleanup = qScopeGuard([&program] {
            program.terminate();
            if (!program.waitForFinished(20000)) {
                program.kill();
                program.waitForFinished();
            }
        });
        const auto file = syncFolder + QStringLiteral("/report.txt");
        QTRY_COMPARE_WITH_TIMEOUT(readFile(file), QByteArray("quarterly report\n"), 60000);

        const auto sockets = QDir(_program.runtimeDir() + QStringLiteral("/quillmoor")).entryList({ QStringLiteral("quillmoor-*") }, QDir::System);
        QCOMPARE(sockets.size(), 1);
        LineClient client;
        QVERIFY(client.connectTo(_program.runtimeDir() + QStringLiteral("/quillmoor/") + sockets.first()));
        client.sendLine(QStringLiteral("SHARE:") + file);
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("SHARE:OK:") + file; }, 30000).isEmpty());

        QStringList windows;
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = visibleWindows(program.processId(), QStringLiteral("^File details of report\\.txt"))).isEmpty(), 30000);
        const auto detailsWindow = windows.first();

        pick(detailsWindow, QStringLiteral("bob"));
        QTRY_VERIFY_WITH_TIMEOUT(hasShare(0, QStringLiteral("bob")), 30000);
        pick(detailsWindow, QStringLiteral("staff"));
        QTRY_VERIFY_WITH_TIMEOUT(hasShare(1, QStringLiteral("staff")), 30000);
        pick(detailsWindow, QStringLiteral("carol@example.org"));
        QTRY_VERIFY_WITH_TIMEOUT(hasShare(4, QStringLiteral("carol@example.org")), 30000);
        QCOMPARE(shares().size(), 3);

        // "Apply labels" opens the labels dialog, which asks for the file's labels.
        client.sendLine(QStringLiteral("FILES_GOVERNANCE_LABELS:") + file);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(program.processId(), QStringLiteral("^Apply labels$")).isEmpty(), 30000);
        const auto asked = [this] {
            int count = 0;
            for (const auto &entry : _server.requestLog(0)) {
                count += entry.toObject().value(QStringLiteral("target")).toString().contains(QRegularExpression(QStringLiteral("/labels/FILES/\\d+/\\w+/available")));
            }
            return count;
        };
        QTRY_COMPARE_WITH_TIMEOUT(asked(), 3, 30000);
        QCOMPARE(program.state(), QProcess::Running);
    }
};

QUILLMOOR_DISPLAY_TEST_MAIN(TestFileDetailsProgram)
#include "tst_filedetailsprogram.moc"
