// The socket API of build/bin/quillmoor as a file manager meets it: the
// program set up with an account on the test server announces its folder,
// answers status requests, pushes the status of a new file and opens the
// file-actions window of a file; as a hostile local program meets it: a
// share is left only where there is one, and a flood of connections takes
// neither the socket nor the sync down.

#include "programundertest.h"
#include "keychainsession.h"
#include "lineclient.h"
#include "testserver.h"
#include "testutils.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A running program with the first user's account and its sync folder.
class RunningProgram
{
public:
    RunningProgram(const VRN::Test::ProgramUnderTest &program, VRN::Test::TestServer &server, const QProcessEnvironment &environment)
        : _program(program)
        , _server(server)
        , _environment(environment)
    {
    }

    ~RunningProgram()
    {
        _process.terminate();
        if (!_process.waitForFinished(20000)) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    bool start()
    {
        _syncFolder = QDir(_local.path()).canonicalPath() + QStringLiteral("/Sync");
        if (_program.setUpAccount(_conf.path(), _server, _server.user(0), _syncFolder, _environment) != 0) {
            return false;
        }
        QSettings(_conf.filePath(QStringLiteral("quillmoor.cfg")), QSettings::IniFormat).setValue(QStringLiteral("skipUpdateCheck"), true);
        _process.setProcessEnvironment(_environment);
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(_program.path(),
            { QStringLiteral("--confdir"), _conf.path(), QStringLiteral("--logfile"), logFile(), QStringLiteral("--logdebug") });
        return _process.waitForStarted();
    }

    QString syncFolder() const { return _syncFolder; }
    QString logFile() const { return _conf.filePath(QStringLiteral("run.log")); }
    QProcess &process() { return _process; }

    // The socket lies in the private folder below the runtime folder.
    QString socketPath() const
    {
        const auto folder = _program.runtimeDir() + QStringLiteral("/quillmoor");
        const auto sockets = QDir(folder).entryList({ QStringLiteral("quillmoor-*") }, QDir::System);
        return sockets.size() == 1 ? folder + QLatin1Char('/') + sockets.first() : QString();
    }

private:
    const VRN::Test::ProgramUnderTest &_program;
    VRN::Test::TestServer &_server;
    QProcessEnvironment _environment;
    QTemporaryDir _conf;
    QTemporaryDir _local;
    QString _syncFolder;
    QProcess _process;
};

// Opens a connection without reading from it; -1 when the server is not there.
int rawConnect(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const auto name = QFile::encodeName(path);
    memcpy(address.sun_path, name.constData(), size_t(qMin<qsizetype>(name.size(), sizeof(address.sun_path) - 1)));
    for (int attempt = 0; fd >= 0 && attempt < 2000; ++attempt) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
            return fd;
        }
        if (errno != EAGAIN) {
            break;
        }
        QTest::qSleep(1); // the server's queue is full for a moment
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

// Whether the server closed the connection; what it sent is read away.
bool closedByServer(int fd)
{
    char buffer[4096];
    while (true) {
        const auto got = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got > 0) {
            continue;
        }
        return got == 0 || errno != EAGAIN;
    }
}

}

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

    QString alice() { return _server.user(0).name; }

    bool mkdirRemote(const QString &path)
    {
        int status = 0;
        _server.control("POST", QStringLiteral("fs"),
            { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), alice() }, { QStringLiteral("path"), path } },
            &status);
        return status == 200;
    }

    QStringList deletesSince(int since)
    {
        QStringList deletes;
        for (const auto &entry : _server.requestLog(since)) {
            const auto request = entry.toObject();
            if (request.value(QStringLiteral("method")).toString() == QLatin1String("DELETE")) {
                deletes << request.value(QStringLiteral("path")).toString();
            }
        }
        return deletes;
    }

    int lastLogSeq()
    {
        const auto log = _server.requestLog();
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_program.init(), qPrintable(_program.errorString()));
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init() { QVERIFY(_server.reset()); }

    void testStatusFromTheProgram()
    {
        QVERIFY(_server.writeFile(alice(), QStringLiteral("hello.txt"), "hello"));
        RunningProgram program(_program, _server, environment());
        QVERIFY(program.start());
        const auto syncFolder = program.syncFolder();
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(syncFolder + QStringLiteral("/hello.txt")), QByteArray("hello"), 60000);

        VRN::Test::LineClient client;
        QVERIFY(client.connectTo(program.socketPath()));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("REGISTER_PATH:") + syncFolder; }).isEmpty());
        client.sendLine(QStringLiteral("RETRIEVE_FILE_STATUS:") + syncFolder + QStringLiteral("/hello.txt"));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("STATUS:OK:") + syncFolder + QStringLiteral("/hello.txt"); }).isEmpty());

        QVERIFY(VRN::Test::writeFile(syncFolder + QStringLiteral("/new.txt"), "new"));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("STATUS:OK:") + syncFolder + QStringLiteral("/new.txt"); }, 60000).isEmpty());

        // The file-actions entry opens the window, whose list holds the two
        // actions the server's apps declare for a text file.
        client.sendLine(QStringLiteral("FILE_ACTIONS:") + syncFolder + QStringLiteral("/hello.txt"));
        const auto listed = QStringLiteral("File \"%1/hello.txt\" has 2 actions available.").arg(syncFolder).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(VRN::Test::readFile(program.logFile()).contains(listed), 30000);
    }

    // Leaving a share deletes the item on the server: any program of the
    // user may ask, so only an item shared with the user is left; the
    // user's own folder is refused with a reason and stays.
    void testLeaveShareOnlyForSharesWithTheUser()
    {
        QVERIFY(mkdirRemote(QStringLiteral("Mine")));
        QVERIFY(_server.writeFile(alice(), QStringLiteral("Mine/notes.txt"), "mine"));
        QVERIFY(mkdirRemote(QStringLiteral("FromBob")));
        QVERIFY(_server.writeFile(alice(), QStringLiteral("FromBob/plan.txt"), "bob's"));
        int status = 0;
        _server.control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QStringLiteral("FromBob") },
                { QStringLiteral("permissions"), QStringLiteral("RGDNVCKS") } },
            &status);
        QCOMPARE(status, 200);

        RunningProgram program(_program, _server, environment());
        QVERIFY(program.start());
        const auto syncFolder = program.syncFolder();
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(syncFolder + QStringLiteral("/FromBob/plan.txt")), QByteArray("bob's"), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(syncFolder + QStringLiteral("/Mine/notes.txt")), QByteArray("mine"), 60000);

        VRN::Test::LineClient client;
        QVERIFY(client.connectTo(program.socketPath()));
        const auto since = lastLogSeq();
        client.sendLine(QStringLiteral("LEAVESHARE:") + syncFolder + QStringLiteral("/Mine"));
        const auto refusal = client.waitForLine([](const QString &line) { return line.startsWith(QLatin1String("ERROR:")); });
        QVERIFY2(refusal.contains(QStringLiteral("is not shared with you")), qPrintable(refusal));
        client.sendLine(QStringLiteral("LEAVESHARE:") + syncFolder + QStringLiteral("/Mine/notes.txt"));
        QVERIFY(!client.waitForLine([](const QString &line) { return line.startsWith(QLatin1String("ERROR:")); }).isEmpty());

        client.sendLine(QStringLiteral("LEAVESHARE:") + syncFolder + QStringLiteral("/FromBob"));
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(_server.filesPath(alice(), QStringLiteral("FromBob"))), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(syncFolder + QStringLiteral("/FromBob")), 60000);
        QCOMPARE(deletesSince(since), QStringList { QStringLiteral("/remote.php/dav/files/%1/FromBob").arg(alice()) });
        QVERIFY(QFileInfo::exists(_server.filesPath(alice(), QStringLiteral("Mine/notes.txt"))));
        QCOMPARE(VRN::Test::readFile(syncFolder + QStringLiteral("/Mine/notes.txt")), QByteArray("mine"));
    }

    // Thousands of connections of one program, held open: the program
    // keeps a bounded number, goes on syncing with the descriptors left,
    // and takes a new client once the flood is gone.
    void testConnectionFlood()
    {
        RunningProgram program(_program, _server, environment());
        QVERIFY(program.start());
        const auto syncFolder = program.syncFolder();
        QTRY_VERIFY_WITH_TIMEOUT(!program.socketPath().isEmpty(), 60000);
        {
            VRN::Test::LineClient ready;
            QVERIFY(ready.connectTo(program.socketPath()));
            QVERIFY(!ready.waitForLine([&](const QString &line) { return line == QStringLiteral("REGISTER_PATH:") + syncFolder; }, 60000).isEmpty());
        }
        // As a desktop session starts it: 1024 descriptors.
        const rlimit limit { 1024, 1024 };
        QCOMPARE(::prlimit(pid_t(program.process().processId()), RLIMIT_NOFILE, &limit, nullptr), 0);
        rlimit own {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &own), 0);
        constexpr int floodSize = 3000;
        if (own.rlim_cur < floodSize + 200) {
            own.rlim_cur = qMin<rlim_t>(own.rlim_max, floodSize + 200);
            QCOMPARE(::setrlimit(RLIMIT_NOFILE, &own), 0);
        }
        if (own.rlim_cur < floodSize + 200) {
            QSKIP("This process may not open enough descriptors for the flood");
        }

        std::vector<int> flood;
        const auto cleanup = qScopeGuard([&flood] {
            for (const int fd : flood) {
                ::close(fd);
            }
        });
        const auto socketPath = program.socketPath();
        for (int i = 0; i < floodSize; ++i) {
            const int fd = rawConnect(socketPath);
            if (fd >= 0) {
                flood.push_back(fd);
            }
        }
        QVERIFY2(flood.size() > 1500, qPrintable(QString::number(flood.size())));

        // The program still syncs.
        QVERIFY(VRN::Test::writeFile(syncFolder + QStringLiteral("/during-flood.txt"), "synced"));
        QTRY_COMPARE_WITH_TIMEOUT(VRN::Test::readFile(_server.filesPath(alice(), QStringLiteral("during-flood.txt"))), QByteArray("synced"), 60000);

        // It kept few of the connections.
        int open = 0;
        for (const int fd : flood) {
            open += closedByServer(fd) ? 0 : 1;
        }
        QVERIFY2(open > 0 && open <= 32, qPrintable(QString::number(open)));

        for (const int fd : flood) {
            ::close(fd);
        }
        flood.clear();
        VRN::Test::LineClient client;
        QVERIFY(QTest::qWaitFor([&] { return client.connectTo(program.socketPath()); }, 10000));
        QVERIFY(!client.waitForLine([&](const QString &line) { return line == QStringLiteral("REGISTER_PATH:") + syncFolder; }).isEmpty());
        QCOMPARE(program.process().state(), QProcess::Running);
    }

    // The exclude list shipped beside the program keeps lock, swap, backup
    // and partial-download files and desktop metadata local, while a normal
    // file beside them syncs.
    void testJunkStaysLocal()
    {
        QVERIFY(QFileInfo::exists(QFileInfo(_program.path()).dir().filePath(QStringLiteral("sync-exclude.lst"))));
        const auto user = _server.user(0);
        RunningProgram program(_program, _server, environment());
        QVERIFY(program.start());
        const auto syncFolder = program.syncFolder();
        QTRY_VERIFY_WITH_TIMEOUT(!program.socketPath().isEmpty(), 30000);
        VRN::Test::LineClient client;
        QVERIFY(client.connectTo(program.socketPath()));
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

QUILLMOOR_TEST_MAIN(TestProgramSocket)
#include "tst_programsocket.moc"
