// The socket API of build/bin/quillmoor as a file manager meets it: the
// program set up with an account on the test server announces its folder,
// answers status requests, pushes the status of a new file and opens the
// file-actions window of a file.

#include "programundertest.h"
#include "keychainsession.h"
#include "lineclient.h"
#include "testserver.h"
#include "testutils.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

class TestProgramSocket : public QObject
{
    Q_OBJECT

    VRN::Test::KeychainSession _keychain;
    VRN::Test::TestServer _server;
    VRN::Test::ProgramUnderTest _program;

    QProcessEnvironment environment() const
    {
        auto env = _program.environment(QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        return env;
    }

    // The program on the settings of `confDir`, logging into run.log there.
    bool start(QProcess *program, const QString &confDir, const QStringList &extra = {}) const
    {
        QSettings(confDir + QStringLiteral("/quillmoor.cfg"), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);
        program->setProcessEnvironment(environment());
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program->start(_program.path(),
            QStringList { QStringLiteral("--confdir"), confDir, QStringLiteral("--logfile"), confDir + QStringLiteral("/run.log") } + extra);
        return program->waitForStarted();
    }

    static void stop(QProcess *program)
    {
        program->terminate();
        if (!program->waitForFinished(20000)) {
            program->kill();
            program->waitForFinished();
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void testStatusFromTheProgram()
    {
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        QVERIFY(_server.writeFile(user.name, QStringLiteral("hello.txt"), "hello"));
        const auto syncFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, syncFolder, environment()), 0);
        QProcess program;
        QVERIFY(start(&program, conf.path(), { QStringLiteral("--logdebug") }));
        const auto cleanup = qScopeGuard([&program] { stop(&program); });
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(syncFolder + QStringLiteral("/hello.txt")), QByteArray("hello"), 60000);

        // The socket lies in the private folder below the runtime folder.
        const auto sockets = QDir(_program.runtimeDir() + QStringLiteral("/quillmoor")).entryList({ QStringLiteral("quillmoor-*") }, QDir::System);
        QCOMPARE(sockets.size(), 1);
        VRN::Test::LineClient client;
        QVERIFY(client.connectTo(_program.runtimeDir() + QStringLiteral("/quillmoor/") + sockets.first()));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("REGISTER_PATH:") + syncFolder; }).isEmpty());
        client.sendLine(QStringLiteral("RETRIEVE_FILE_STATUS:") + syncFolder + QStringLiteral("/hello.txt"));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("STATUS:OK:") + syncFolder + QStringLiteral("/hello.txt"); }).isEmpty());

        QVERIFY(VRN::Test::writeFile(syncFolder + QStringLiteral("/new.txt"), "new"));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("STATUS:OK:") + syncFolder + QStringLiteral("/new.txt"); }, 60000).isEmpty());

        // The file-actions entry opens the window, whose list holds the two
        // actions the server's apps declare for a text file.
        client.sendLine(QStringLiteral("FILE_ACTIONS:") + syncFolder + QStringLiteral("/hello.txt"));
        const auto listed = QStringLiteral("File \"%1/hello.txt\" has 2 actions available.").arg(syncFolder).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(VRN::Test::readFile(conf.filePath(QStringLiteral("run.log"))).contains(listed), 30000);
    }

    // The exclude list shipped beside the program keeps lock, swap, backup
    // and partial-download files and desktop metadata local, while a normal
    // file beside them syncs.
    void testJunkStaysLocal()
    {
        QVERIFY(QFileInfo::exists(QFileInfo(_program.path()).dir().filePath(QStringLiteral("sync-exclude.lst"))));
        QTemporaryDir conf;
        QTemporaryDir local;
        const auto user = _server.user(0);
        const auto syncFolder = QDir(local.path()).canonicalPath() + QStringLiteral("/Sync");
        QCOMPARE(_program.setUpAccount(conf.path(), _server, user, syncFolder, environment()), 0);
        QProcess program;
        QVERIFY(start(&program, conf.path()));
        const auto cleanup = qScopeGuard([&program] { stop(&program); });
        const QDir socketDir(_program.runtimeDir() + QStringLiteral("/quillmoor"));
        const auto sockets = [&socketDir] { return socketDir.entryList({ QStringLiteral("quillmoor-*") }, QDir::System); };
        QTRY_COMPARE_WITH_TIMEOUT(sockets().size(), 1, 30000);
        VRN::Test::LineClient client;
        QVERIFY(client.connectTo(socketDir.filePath(sockets().first())));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("REGISTER_PATH:") + syncFolder; }).isEmpty());

        const QStringList junk { QStringLiteral(".~lock.List.txt#"), QStringLiteral("~$budget.xlsx"), QStringLiteral(".notes.txt.swp"),
            QStringLiteral("notes.txt~"), QStringLiteral("big.iso.part"), QStringLiteral("movie.mkv.crdownload"), QStringLiteral(".DS_Store"),
            QStringLiteral("Thumbs.db"), QStringLiteral(".fuse_hidden0000001a00000001"), QStringLiteral(".nfs000000000123"),
            QStringLiteral(".goutputstream-K2P1Q2"), QStringLiteral("~WRL0001.tmp") };
        for (const auto &name : junk) {
            QVERIFY(VRN::Test::writeFile(syncFolder + QLatin1Char('/') + name, "junk"));
        }
        QVERIFY(VRN::Test::writeFile(syncFolder + QStringLiteral("/normal.txt"), "normal"));
        // The run that uploads the normal file decides on the others too.
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(_server.filesPath(user.name, QStringLiteral("normal.txt"))), QByteArray("normal"), 60000);

        for (const auto &name : junk) {
            const auto path = syncFolder + QLatin1Char('/') + name;
            client.sendLine(QStringLiteral("RETRIEVE_FILE_STATUS:") + path);
            const auto status = client.waitForLine([&](const QString &line) { return line.startsWith(QStringLiteral("STATUS:")) && line.endsWith(QLatin1Char(':') + path); });
            QCOMPARE(status, QStringLiteral("STATUS:IGNORE:") + path);
        }
        const auto tree = _server.tree(user.name);
        for (const auto &name : junk) {
            QVERIFY2(!tree.contains(name), qPrintable(name));
        }
    }
};

QTEST_GUILESS_MAIN(TestProgramSocket)
#include "tst_programsocket.moc"
