// The file manager's socket API as a file manager meets it: a line client on
// the real local socket of the folder manager, with folders synced against
// the test server.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "lineclient.h"
#include "socketapi/socketapi.h"
#include "testutils.h"
#include "theme.h"
#include "app/userprompt.h"
#include "clientsideencryption.h"

#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace VRN;
using VRN::Test::FolderFixture;
using VRN::Test::LineClient;

namespace {

// A client on a plain descriptor, which reads only when told to: the
// server's replies pile up in the kernel and then in the server.
class RawClient
{
public:
    // Closing the descriptor is how a test hangs up: testConnectionsOfOneProcessAreBounded clears
    // its list of clients and then waits for the server to notice.
    ~RawClient()
    {
        if (_fd >= 0) {
            ::close(_fd);
        }
    }

    // Meant for one call per object, since it sets _fd anew. It returns false for a name that does
    // not fit, for an error other than a full queue, and when the queue stays full.
    bool connectTo(const QString &path)
    {
        // Non-blocking, because the server runs in this same process: a call that blocked here
        // would also stop the event loop the server needs.
        _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto name = QFile::encodeName(path);
        // The >= keeps one byte free for the terminating zero, which the zeroed address already
        // holds. With the 108 bytes of sun_path on Linux, a name may be 107 bytes long.
        if (_fd < 0 || size_t(name.size()) >= sizeof(address.sun_path)) {
            return false;
        }
        memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // The server's queue may be full until the event loop lets it accept.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // Up to 1000 attempts with a pause of 5 ms give the server about five seconds.
            if (::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
                return true;
            }
            // On a non-blocking Unix socket EAGAIN means that the queue is full, which passes;
            // other errors would only repeat.
            if (errno != EAGAIN) {
                return false;
            }
            // qWait runs the event loop, which is what lets the server accept and empty its queue.
            QTest::qWait(5);
        }
        return false;
    }

    // Writes everything while the event loop runs, so that the server in
    // this process reads it.
    bool write(const QByteArray &data)
    {
        // Counts the bytes the kernel has taken. send may take just a part: of 2400 bytes it may
        // accept 1000, and the next pass goes on at offset 1000.
        qsizetype done = 0;
        QDeadlineTimer deadline(30000);
        while (done < data.size() && !deadline.hasExpired()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE
            // would end the whole test program.
            const auto written = ::send(_fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
            if (written > 0) {
                done += written;
            } else if (written < 0 && errno != EAGAIN) {
                // Reached once the server has dropped the connection, which
                // testClientThatNeverReadsIsDropped takes as its cue to stop writing.
                return false;
            } else {
                QTest::qWait(5);
            }
        }
        // False as well when the 30 seconds ran out with part of the data unsent.
        return done == data.size();
    }

    // Reads what is there; -1 at the end of the connection, else the bytes read.
    qint64 drain()
    {
        char buffer[65536];
        qint64 total = 0;
        while (true) {
            const auto got = ::recv(_fd, buffer, sizeof(buffer), 0);
            if (got > 0) {
                total += got;
                // Bytes read before the end are kept even when the call then returns -1, so data()
                // still holds the last replies.
                _data.append(buffer, got);
            } else if (got == 0 || errno != EAGAIN) {
                // 0 from recv is an orderly close, an error other than EAGAIN a broken connection;
                // both count as the end. Further calls give -1 again, so a closed client can be
                // polled repeatedly.
                return -1;
            } else {
                // 0 means open with nothing waiting, which callers must keep apart from -1.
                return total;
            }
        }
    }

    // Everything received so far; drain appends and nothing clears it.
    const QByteArray &data() const { return _data; }

private:
    // -1 until connectTo has made a socket, so the destructor knows whether there is one to close.
    int _fd = -1;
    QByteArray _data;
};

}

// Drives the socket API that belongs to the FolderMan singleton, mostly through LineClient
// connections. A client's lines are answered in order, which the tests use to prove silence: they
// send SHARE_MENU_TITLE and check that nothing unexpected came before its reply. Once a folder is
// set up, a new client first receives its REGISTER_PATH line, so tests that compare line by line
// have to read that one first.
class TestSocketApi : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;

    QString alice() { return _fixture.server().user(0).name; }
    static QString serverPath() { return FolderMan::instance()->socketApi()->serverPath(); }
    // Folder::path() ends with a slash, while announcements and status lines name the root without
    // it: "/tmp/d/lock/" becomes "/tmp/d/lock".
    static QString rootOf(Folder *folder) { return folder->path().chopped(1); }

    // The server's ends of the connections it holds, until it has let them go.
    static QList<QLocalSocket *> serverSockets() { return FolderMan::instance()->socketApi()->findChildren<QLocalSocket *>(); }

    // The server's end that holds exactly `bytes` unread: those bytes have
    // reached the server, which left them for the rest of their line.
    static QLocalSocket *serverSocketHolding(const QByteArray &bytes)
    {
        for (auto socket : serverSockets()) {
            // peek leaves the bytes in the buffer, so looking does not disturb the server's own
            // reading.
            if (socket->bytesAvailable() == bytes.size() && socket->peek(bytes.size()) == bytes) {
                return socket;
            }
        }
        // Null as long as the bytes are still on their way, so the caller has to poll.
        return nullptr;
    }

    // A folder of alice on a fresh directory, synced once.
    Folder *syncedFolder(const QString &name)
    {
        auto state = _fixture.connectedAccount();
        if (!state) {
            return nullptr;
        }
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(name));
        if (!folder) {
            return nullptr;
        }
        FolderMan::instance()->scheduleFolder(folder);
        // Handed out only after a successful first sync, so that files put on the test server
        // earlier are present locally and in the journal.
        return FolderFixture::waitForRun(folder) == SyncResult::Success ? folder : nullptr;
    }

    // A failing QCOMPARE leaves just this helper: the failure is recorded, but the calling test
    // goes on.
    static void syncNow(Folder *folder)
    {
        FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        QCOMPARE(FolderFixture::waitForRun(folder), SyncResult::Success);
    }

    static QString status(LineClient &client, const QString &path)
    {
        client.sendLine(QStringLiteral("RETRIEVE_FILE_STATUS:") + path);
        // Skips lines about other paths, such as pushes from a running sync. A push for the same
        // path would be taken as the answer, since both have the same form.
        return client.waitForLine([&path](const QString &line) { return line.startsWith(QLatin1String("STATUS:")) && line.endsWith(QLatin1Char(':') + path); });
    }

    static QStringList menu(LineClient &client, const QStringList &paths)
    {
        // Several paths travel on one line, parted by the record separator 0x1E, because spaces
        // and colons may occur in file names.
        client.sendLine(QStringLiteral("GET_MENU_ITEMS:") + paths.join(QChar(0x1E)));
        auto lines = client.readUntil(QStringLiteral("GET_MENU_ITEMS:END"));
        // Pushes of running syncs may come in between.
        lines.erase(std::remove_if(lines.begin(), lines.end(), [](const QString &line) { return !line.startsWith(QLatin1String("MENU_ITEM:")); }), lines.end());
        // BEGIN and END are filtered out too, so an empty list means that the menu had no entries.
        return lines;
    }

    // The commands of the menu lines, with "/d" for a disabled entry.
    static QStringList commands(const QStringList &menuLines)
    {
        QStringList result;
        for (const auto &line : menuLines) {
            const auto parts = line.split(QLatin1Char(':'));
            // "MENU_ITEM:EDIT:d:Edit" splits into four parts and gives "EDIT/d". Colons in the
            // title do no harm, since it comes last.
            result.append(parts.at(1) + (parts.at(2) == QLatin1String("d") ? QStringLiteral("/d") : QString()));
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
    }

    // Runs before each row of a data-driven test too. With the folders cleared, testLineProtocol
    // can expect its first reply at once, without a REGISTER_PATH line before it.
    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
    }

    void cleanupTestCase() { _fixture.clear(); }

    // The socket lies in a folder only the user may enter.
    void testSocketIsPrivate()
    {
        const auto path = serverPath();
        QVERIFY(!path.isEmpty());
        struct stat st {};
        // Looks at the directory that holds the socket, not at the socket itself.
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path).path()).constData(), &st), 0);
        // The mask removes the file type bits, leaving the permissions to compare with 0700.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QCOMPARE(st.st_uid, ::geteuid());
    }

    void testLineProtocol_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("replies");
        const auto version = QStringLiteral("VERSION:") + Theme::instance()->version() + QStringLiteral(":1.1");
        // Filled with the command name in upper case: "foo:bar" is reported as command_FOO.
        const QString notFound = QStringLiteral("ERROR:Function command_%1(QString,SocketListener*) not found");
        const QString jobNotFound = QStringLiteral("ERROR:Function command_%1(QSharedPointer<SocketApiJob>) not found");

        QTest::newRow("version") << QByteArray("VERSION\n") << QStringList { version };
        // The command is matched without regard to case, and VERSION ignores its argument.
        QTest::newRow("lower case, with argument") << QByteArray("version:whatever\n") << QStringList { version };
        QTest::newRow("carriage return") << QByteArray("VERSION\r\n") << QStringList { version };
        QTest::newRow("unknown, then next line") << QByteArray("foo:bar\nVERSION\n")
                                                 << QStringList { notFound.arg(QStringLiteral("FOO")), version };
        QTest::newRow("empty line") << QByteArray("\n") << QStringList { notFound.arg(QString()) };
        // "1|{}" splits at the bar into the job id 1 and its JSON. An unknown job is answered
        // twice: with the general error and with a REJECT that carries the id.
        QTest::newRow("job form") << QByteArray("ASYNC_X:1|{}\n")
                                  << QStringList { jobNotFound.arg(QStringLiteral("ASYNC_X")), QStringLiteral("REJECT|1|command not found") };
        // A malformed job does not hold back the lines behind it.
        QTest::newRow("job without arguments") << QByteArray("ASYNC_X:1\nVERSION\n")
                                               << QStringList { jobNotFound.arg(QStringLiteral("ASYNC_X")),
                                                      QStringLiteral("ERROR:argument count is wrong"), version };
        // Splitting 1|{"a":"|"} at the bars gives three parts instead of two, so the arguments are
        // refused although the JSON is valid.
        QTest::newRow("job with a bar in its JSON") << QByteArray("ASYNC_X:1|{\"a\":\"|\"}\n")
                                                    << QStringList { jobNotFound.arg(QStringLiteral("ASYNC_X")),
                                                           QStringLiteral("ERROR:argument count is wrong") };
        QTest::newRow("share menu title") << QByteArray("SHARE_MENU_TITLE\n") << QStringList { QStringLiteral("SHARE_MENU_TITLE:Quillmoor") };
        QTest::newRow("one string") << QByteArray("GET_STRINGS:CONTEXT_MENU_ICON\n")
                                    << QStringList { QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:CONTEXT_MENU_ICON:quillmoor"),
                                           QStringLiteral("GET_STRINGS:END") };
        // Unlike command names, keys are compared exactly. An unknown key gives an empty list, not
        // an error.
        QTest::newRow("string keys are case-sensitive") << QByteArray("GET_STRINGS:context_menu_icon\n")
                                                        << QStringList { QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("GET_STRINGS:END") };
        QTest::newRow("status of nothing") << QByteArray("RETRIEVE_FILE_STATUS:\n") << QStringList { QStringLiteral("STATUS:NOP:") };
        // The request ends in e plus a combining accent, the reply in the single character: paths
        // are composed before they are sent back.
        QTest::newRow("status outside folders, composed") << QByteArray("RETRIEVE_FOLDER_STATUS:/nowhere/cafe\xcc\x81\n")
                                                          << QStringList { QStringLiteral("STATUS:NOP:/nowhere/caf\u00e9") };
        // The line is discarded without an error reply, and reading starts again after its line
        // feed.
        QTest::newRow("over-long line dropped") << QByteArray(SocketApi::maxLineLength + 100, 'x') + "\nVERSION\n" << QStringList { version };
        QTest::newRow("menu outside folders") << QByteArray("GET_MENU_ITEMS:/nowhere/a\n")
                                              << QStringList { QStringLiteral("GET_MENU_ITEMS:BEGIN"), QStringLiteral("GET_MENU_ITEMS:END") };
    }

    void testLineProtocol()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, replies);
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        client.send(input);
        for (const auto &expected : replies) {
            QCOMPARE(client.readLine(), expected);
        }
        // Nothing else came before the answer to a later line.
        client.sendLine(QStringLiteral("SHARE_MENU_TITLE"));
        QCOMPARE(client.readLine(), QStringLiteral("SHARE_MENU_TITLE:Quillmoor"));
    }

    // A line that arrives in pieces is handled once its line feed is there;
    // two lines in one piece are handled in order.
    void testLineInPieces()
    {
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        client.send("SHARE_MENU");
        QLocalSocket *serverSide = nullptr;
        // Finding the ten bytes unread on the server's side proves that they arrived. Without this
        // wait the checks for silence below could pass merely because nothing had been delivered
        // yet.
        QTRY_VERIFY_WITH_TIMEOUT((serverSide = serverSocketHolding("SHARE_MENU")), 10000);
        // Handled without a reply: nothing waits to be sent, nothing arrived.
        QCOMPARE(serverSide->bytesToWrite(), 0);
        QVERIFY(!client.socket().waitForReadyRead(0));
        QCOMPARE(client.socket().bytesAvailable(), 0);
        // Ends the waiting line and brings a second one in the same write, so one read has to
        // yield two commands.
        client.send("_TITLE\nGET_STRINGS:CONTEXT_MENU_TITLE\n");
        QCOMPARE(client.readLine(), QStringLiteral("SHARE_MENU_TITLE:Quillmoor"));
        QCOMPARE(client.readUntil(QStringLiteral("GET_STRINGS:END")),
            QStringList({ QStringLiteral("GET_STRINGS:BEGIN"), QStringLiteral("STRING:CONTEXT_MENU_TITLE:Quillmoor"), QStringLiteral("GET_STRINGS:END") }));
    }

    // Status of synced, excluded, conflicted and new files; a client that
    // asked about a directory hears about changes in it, another does not.
    void testStatusAndPushes()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Docs")));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/a.txt"), "a"));
        auto folder = syncedFolder(QStringLiteral("status"));
        QVERIFY(folder);
        const auto root = rootOf(folder);

        LineClient watcher;
        QVERIFY(watcher.connectTo(serverPath()));
        QCOMPARE(watcher.readLine(), QStringLiteral("REGISTER_PATH:") + root);
        LineClient bystander;
        QVERIFY(bystander.connectTo(serverPath()));
        QCOMPARE(bystander.readLine(), QStringLiteral("REGISTER_PATH:") + root);

        // Besides its answer, this query makes the watcher a listener for the Docs directory, on
        // which the pushes below depend.
        QCOMPARE(status(watcher, root + QStringLiteral("/Docs/a.txt")), QStringLiteral("STATUS:OK:") + root + QStringLiteral("/Docs/a.txt"));
        QCOMPARE(status(watcher, root + QStringLiteral("/Docs")), QStringLiteral("STATUS:OK:") + root + QStringLiteral("/Docs"));
        // The trailing slash of the question comes back in the answer, so a client can match the
        // two by text.
        QCOMPARE(status(watcher, root + QStringLiteral("/")), QStringLiteral("STATUS:OK:") + root + QStringLiteral("/"));

        // A new local file is announced as syncing, then in sync.
        QTRY_VERIFY_WITH_TIMEOUT(folder->folderWatcher() && folder->folderWatcher()->isReady(), 5000);
        const auto newFile = root + QStringLiteral("/Docs/new.txt");
        QVERIFY(FolderFixture::writeLocal(newFile, "new"));
        // Waited for before OK, so the test also requires the order of the two states.
        QVERIFY(!watcher.waitForLine([&](const QString &line) { return line == QStringLiteral("STATUS:SYNC:") + newFile; }).isEmpty());
        QVERIFY(!watcher.waitForLine([&](const QString &line) { return line == QStringLiteral("STATUS:OK:") + newFile; }).isEmpty());
        bystander.sendLine(QStringLiteral("SHARE_MENU_TITLE"));
        const auto bystanderLines = bystander.readUntil(QStringLiteral("SHARE_MENU_TITLE:Quillmoor"));
        // The bystander got the REGISTER_PATH line but asked for no status, so no STATUS line may
        // reach it.
        QVERIFY2(!bystanderLines.join(QLatin1Char('\n')).contains(QStringLiteral("STATUS:")), qPrintable(bystanderLines.join(QLatin1Char('\n'))));

        // Excluded and conflicted files.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), 30000);
        const auto excluded = root + QStringLiteral("/Docs/desktop.ini");
        const auto conflicted = root + QStringLiteral("/Docs/a (conflicted copy 2026-01-02 101112).txt");
        QVERIFY(FolderFixture::writeLocal(excluded, "x"));
        QVERIFY(FolderFixture::writeLocal(conflicted, "c"));
        syncNow(folder);
        QCOMPARE(status(watcher, excluded), QStringLiteral("STATUS:IGNORE:") + excluded);
        const auto conflictStatus = status(watcher, conflicted);
        // Either state is accepted for a conflicted copy; OK or SYNC would be wrong.
        QVERIFY2(conflictStatus.startsWith(QStringLiteral("STATUS:IGNORE:")) || conflictStatus.startsWith(QStringLiteral("STATUS:ERROR:")),
            qPrintable(conflictStatus));
    }

    // A client that asks and never reads is dropped once its unread replies
    // reach the bound; the others are served meanwhile.
    void testClientThatNeverReadsIsDropped()
    {
        RawClient silent;
        QVERIFY(silent.connectTo(serverPath()));
        LineClient other;
        QVERIFY(other.connectTo(serverPath()));
        // Each request is answered with about 300 bytes.
        QByteArray requests;
        // 200 requests of 12 bytes cause about 60 kB of replies per round, so the unread data
        // grows far faster than what is sent.
        for (int i = 0; i < 200; ++i) {
            requests += "GET_STRINGS\n";
        }
        for (int round = 0; round < 50; ++round) {
            if (!silent.write(requests)) {
                // A failed write is the expected way out here, not an error of the test.
                break; // the server has let it go
            }
            QTest::qWait(10);
            // The server does not wait for the silent client before it
            // answers another.
            other.sendLine(QStringLiteral("SHARE_MENU_TITLE"));
            QCOMPARE(other.readLine(5000), QStringLiteral("SHARE_MENU_TITLE:Quillmoor"));
        }
        // What it is sent ends: the connection closes after a bounded amount.
        QVERIFY(QTest::qWaitFor([&] { return silent.drain() < 0; }, 30000));
        QVERIFY2(silent.data().size() < 4 * 1024 * 1024, qPrintable(QString::number(silent.data().size())));
        other.sendLine(QStringLiteral("SHARE_MENU_TITLE"));
        QCOMPARE(other.readLine(), QStringLiteral("SHARE_MENU_TITLE:Quillmoor"));
    }

    // One process gets only so many connections; the server goes on
    // listening and serves the connections it took.
    void testConnectionsOfOneProcessAreBounded()
    {
        // Held by pointer, because the destructor of RawClient closes its descriptor and a copied
        // object would close it twice.
        std::vector<std::unique_ptr<RawClient>> clients;
        // Goes 40 over the limit. The kernel completes a connection before the server judges it,
        // so connectTo succeeds for the surplus ones as well and the refusal shows only later.
        for (int i = 0; i < SocketApi::maxConnectionsPerPeer + 40; ++i) {
            clients.push_back(std::make_unique<RawClient>());
            QVERIFY(clients.back()->connectTo(serverPath()));
        }
        int open = 0;
        int closed = 0;
        QVERIFY(QTest::qWaitFor([&] {
            // Counted afresh on each poll, since a connection that looked open a moment ago may
            // have been closed since.
            open = 0;
            closed = 0;
            for (auto &client : clients) {
                (client->drain() < 0 ? closed : open)++;
            }
            // Waiting for 40 closed ones makes sure that the server has dealt with the whole
            // surplus before the open ones are compared with the limit.
            return open + closed == int(clients.size()) && closed >= 40;
        }, 30000));
        QCOMPARE(open, SocketApi::maxConnectionsPerPeer);
        // The admitted ones answer.
        for (auto &client : clients) {
            if (client->drain() >= 0) {
                QVERIFY(client->write("SHARE_MENU_TITLE\n"));
                // The reply may arrive in pieces; data() keeps them together until the whole line
                // is there.
                QVERIFY(QTest::qWaitFor([&] { return client->drain() >= 0 && client->data().contains("SHARE_MENU_TITLE:Quillmoor\n"); }, 10000));
            }
        }
        clients.clear();
        // Once the server has let them go, a new one is taken.
        QTRY_VERIFY_WITH_TIMEOUT(serverSockets().isEmpty(), 10000);
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        client.sendLine(QStringLiteral("SHARE_MENU_TITLE"));
        QCOMPARE(client.readLine(), QStringLiteral("SHARE_MENU_TITLE:Quillmoor"));
    }

    // A path with a line break cannot travel on one line: it is not sent,
    // and no line of it reaches the client as a line of its own.
    void testPathWithLineBreakIsNotSent()
    {
        auto state = _fixture.connectedAccount();
        QVERIFY(state);
        // Sent as it is, this name would reach the client as two lines, the second reading
        // "REGISTER_PATH:/forged".
        auto folder = _fixture.addFolder(state, _fixture.newLocalDir(QStringLiteral("evil\nREGISTER_PATH:/forged")));
        QVERIFY(folder);
        // The folder must be ready before the client connects, or the missing announcement could
        // simply mean that it was not up yet.
        QTRY_VERIFY_WITH_TIMEOUT(folder->canSync(), 10000);
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        client.sendLine(QStringLiteral("SHARE_MENU_TITLE"));
        const auto lines = client.readUntil(QStringLiteral("SHARE_MENU_TITLE:Quillmoor"));
        QVERIFY2(!lines.contains(QStringLiteral("REGISTER_PATH:/forged")), qPrintable(lines.join(QLatin1Char('|'))));
        // Nothing but the marker line arrives, so the first half of the path is held back along
        // with the second.
        QCOMPARE(lines, QStringList { QStringLiteral("SHARE_MENU_TITLE:Quillmoor") });
    }

    // Announcements: once per alias until withdrawn.
    void testFolderAnnouncements()
    {
        auto folder = syncedFolder(QStringLiteral("announce"));
        QVERIFY(folder);
        const auto root = rootOf(folder);
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        QCOMPARE(client.readLine(), QStringLiteral("REGISTER_PATH:") + root);

        auto api = FolderMan::instance()->socketApi();
        // Four calls produce two lines: this repeated registration and the second withdrawal
        // change nothing and are silent.
        api->slotRegisterPath(folder->alias()); // announced by the folder manager already
        api->slotUnregisterPath(folder->alias());
        api->slotUnregisterPath(folder->alias());
        api->slotRegisterPath(folder->alias());
        client.sendLine(QStringLiteral("SHARE_MENU_TITLE"));
        QCOMPARE(client.readUntil(QStringLiteral("SHARE_MENU_TITLE:Quillmoor")),
            QStringList({ QStringLiteral("UNREGISTER_PATH:") + root, QStringLiteral("REGISTER_PATH:") + root,
                QStringLiteral("SHARE_MENU_TITLE:Quillmoor") }));
    }

    // The menu for files, folders, local-only, locked and shared files.
    void testContextMenu()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Docs")));
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Closed")));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/a.txt"), "a"));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/locked.txt"), "l"));
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/shared.txt"), "s"));
        int httpStatus = 0;
        _fixture.server().control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QStringLiteral("Docs/locked.txt") },
                { QStringLiteral("lock"), QJsonObject { { QStringLiteral("owner"), _fixture.server().user(1).name }, { QStringLiteral("owner_type"), 0 } } } },
            &httpStatus);
        // The next control call overwrites httpStatus, so it is checked after each one.
        QCOMPARE(httpStatus, 200);
        _fixture.server().control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QStringLiteral("Docs/shared.txt") },
                { QStringLiteral("permissions"), QStringLiteral("RGDNVWS") } },
            &httpStatus);
        QCOMPARE(httpStatus, 200);
        _fixture.server().control("POST", QStringLiteral("node"),
            { { QStringLiteral("user"), alice() }, { QStringLiteral("path"), QStringLiteral("Closed") }, { QStringLiteral("permissions"), QStringLiteral("RGD") } },
            &httpStatus);
        QCOMPARE(httpStatus, 200);
        auto folder = syncedFolder(QStringLiteral("menu"));
        QVERIFY(folder);
        const auto root = rootOf(folder);
        const auto localOnly = root + QStringLiteral("/Closed/mine.txt");
        // Written after the sync, so the file exists on disk without a counterpart on the server.
        QVERIFY(FolderFixture::writeLocal(localOnly, "mine"));

        LineClient client;
        QVERIFY(client.connectTo(serverPath()));

        const auto file = commands(menu(client, { root + QStringLiteral("/Docs/a.txt") }));
        // The server's text editor takes plain text files; its apps declare file actions.
        QCOMPARE(file, QStringList({ QStringLiteral("ACTIVITY"), QStringLiteral("EDIT"), QStringLiteral("LOCK_FILE"),
                           QStringLiteral("SHARE"), QStringLiteral("COPY_PRIVATE_LINK"), QStringLiteral("FILE_ACTIONS") }));

        // A folder has a command to open its link where a file has ACTIVITY, EDIT and LOCK_FILE.
        const auto directory = commands(menu(client, { root + QStringLiteral("/Docs") }));
        QCOMPARE(directory, QStringList({ QStringLiteral("OPEN_PRIVATE_LINK"), QStringLiteral("SHARE"), QStringLiteral("COPY_PRIVATE_LINK"),
                                QStringLiteral("FILE_ACTIONS") }));

        const auto lockedLines = menu(client, { root + QStringLiteral("/Docs/locked.txt") });
        // value() gives an empty string when the menu is too short, so the check fails with a
        // message; at() would assert.
        QVERIFY2(lockedLines.value(0).startsWith(QStringLiteral("MENU_ITEM:LOCKED_FILE_OWNER:d:")), qPrintable(lockedLines.join(QLatin1Char('\n'))));
        QVERIFY(lockedLines.value(1).startsWith(QStringLiteral("MENU_ITEM:LOCKED_FILE_DATE:d:")));
        QVERIFY(!commands(lockedLines).contains(QStringLiteral("LOCK_FILE")));
        QVERIFY(!commands(lockedLines).contains(QStringLiteral("UNLOCK_FILE"))); // another user's lock

        const auto shared = commands(menu(client, { root + QStringLiteral("/Docs/shared.txt") }));
        // The S in the permissions marks the file as shared with alice, which is why she can leave
        // the share.
        QVERIFY2(shared.contains(QStringLiteral("LEAVESHARE")), qPrintable(shared.join(QLatin1Char(' '))));

        const auto local = commands(menu(client, { localOnly }));
        // Entries that need the file on the server are listed but disabled; moving and deleting
        // are offered in addition.
        QCOMPARE(local, QStringList({ QStringLiteral("ACTIVITY/d"), QStringLiteral("EDIT/d"), QStringLiteral("LOCK_FILE"),
                            QStringLiteral("SHARE/d"), QStringLiteral("COPY_PRIVATE_LINK/d"), QStringLiteral("FILE_ACTIONS/d"),
                            QStringLiteral("MOVE_ITEM"), QStringLiteral("DELETE_ITEM") }));

        // Several paths: no single-path entries; paths of two folders: nothing.
        QVERIFY(menu(client, { root + QStringLiteral("/Docs/a.txt"), root + QStringLiteral("/Docs/shared.txt") }).isEmpty());
        QVERIFY(menu(client, { root + QStringLiteral("/Docs/a.txt"), QStringLiteral("/nowhere/b.txt") }).isEmpty());
    }

    // Locking through the menu's command reaches the server; the menu then
    // offers the unlock.
    void testLockAndUnlock()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("report.txt"), "r"));
        auto folder = syncedFolder(QStringLiteral("lock"));
        QVERIFY(folder);
        const auto path = rootOf(folder) + QStringLiteral("/report.txt");
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));

        // Reads the lock list from the test server anew on each call, so the polling below sees
        // its real state. A file that is missing there also counts as having no locks.
        const auto locks = [this] {
            return _fixture.server().tree(alice()).value(QStringLiteral("report.txt")).toObject().value(QStringLiteral("locks")).toArray();
        };
        client.sendLine(QStringLiteral("LOCK_FILE:") + path);
        QTRY_COMPARE_WITH_TIMEOUT(locks().size(), 1, 30000);
        // The menu is asked for repeatedly, because the local state may learn of the lock later
        // than the server does.
        QTRY_VERIFY_WITH_TIMEOUT(commands(menu(client, { path })).contains(QStringLiteral("UNLOCK_FILE")), 30000);

        client.sendLine(QStringLiteral("UNLOCK_FILE:") + path);
        QTRY_COMPARE_WITH_TIMEOUT(locks().size(), 0, 30000);
    }

    // Commands that open windows name the checked local path.
    void testCommandSignals()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("a.txt"), "a"));
        auto folder = syncedFolder(QStringLiteral("signals"));
        QVERIFY(folder);
        const auto root = rootOf(folder);
        auto api = FolderMan::instance()->socketApi();
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        QCOMPARE(client.readLine(), QStringLiteral("REGISTER_PATH:") + root);

        // The spy has to be connected before the command is sent, or the signal would be missed.
        QSignalSpy share(api, &SocketApi::shareCommandReceived);
        client.sendLine(QStringLiteral("SHARE:") + root + QStringLiteral("/a.txt"));
        QCOMPARE(client.readLine(), QStringLiteral("SHARE:OK:") + root + QStringLiteral("/a.txt"));
        QCOMPARE(share.size(), 1);
        QCOMPARE(share.first().first().toString(), root + QStringLiteral("/a.txt"));
        client.sendLine(QStringLiteral("SHARE:") + root + QStringLiteral("/missing.txt"));
        // Three outcomes differ: OK for a synced file, NOTSYNCED for a path inside the folder
        // without a synced file, NOP for one outside the synced folders.
        QCOMPARE(client.readLine(), QStringLiteral("SHARE:NOTSYNCED:") + root + QStringLiteral("/missing.txt"));
        client.sendLine(QStringLiteral("SHARE:/nowhere/a.txt"));
        QCOMPARE(client.readLine(), QStringLiteral("SHARE:NOP:/nowhere/a.txt"));

        QSignalSpy move(api, &SocketApi::moveItemCommandReceived);
        // The path is cleaned before it is passed on, although no folder "sub" exists:
        // "/sub/../a.txt" arrives as "/a.txt".
        client.sendLine(QStringLiteral("MOVE_ITEM:") + root + QStringLiteral("/sub/../a.txt"));
        // MOVE_ITEM is not followed by a reply to read here, so the test polls for the signal.
        QTRY_COMPARE(move.size(), 1);
        QCOMPARE(move.first().at(0).toString(), root + QStringLiteral("/a.txt"));
        QCOMPARE(move.first().at(1).toString(), root + QStringLiteral("/a.txt"));
    }

    // A refused encryption shows the server's words as they are: a tag in
    // them is text, not a picture fetched from elsewhere.
    void testEncryptFailureShowsServerTextAsText()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("vault")));
        auto folder = syncedFolder(QStringLiteral("encrypt"));
        QVERIFY(folder);
        const auto account = folder->accountState()->account();
        // Called by name through the meta-object system; the direct connection makes it finish
        // before isInitialized is checked.
        QVERIFY(QMetaObject::invokeMethod(account->e2e(), "setMnemonic", Qt::DirectConnection,
            Q_ARG(QString, QStringLiteral("quiet ocean lantern amber"))));
        QVERIFY(account->e2e()->isInitialized());
        const auto serverText = QStringLiteral("<b>Refused</b> <img src=\"http://127.0.0.1:9/x.png\">");
        // Refuses the PUT that marks a folder as encrypted, and puts the text to be shown into the
        // HF-ErrorString header.
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("method"), QStringLiteral("PUT") },
                    { QStringLiteral("path"), QStringLiteral("end_to_end_encryption/.*/encrypted/") }, { QStringLiteral("status"), 403 },
                    { QStringLiteral("set_headers"), QJsonObject { { QStringLiteral("HF-ErrorString"), serverText } } } })
            >= 0);
        QList<UserPrompt::Request> asked;
        // Takes the place of the real dialog. It refers to the local list asked, so it has to be
        // removed before the test returns.
        UserPrompt::setHook([&asked](const UserPrompt::Request &request) {
            asked.append(request);
            return 0;
        });
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        client.sendLine(QStringLiteral("ENCRYPT:") + rootOf(folder) + QStringLiteral("/vault"));
        QTRY_VERIFY_WITH_TIMEOUT(!asked.isEmpty(), 30000);
        UserPrompt::setHook({});
        QCOMPARE(asked.first().title, QStringLiteral("Failed to encrypt folder"));
        QVERIFY2(asked.first().text.contains(serverText), qPrintable(asked.first().text));
        // With this flag the tags are shown literally; read as rich text, the img tag could
        // trigger a fetch.
        QVERIFY(asked.first().plainText);
    }

    // Deleting asks first and removes only paths inside the folder.
    void testDeleteItem()
    {
        auto folder = syncedFolder(QStringLiteral("delete"));
        QVERIFY(folder);
        const auto root = rootOf(folder);
        const auto inside = root + QStringLiteral("/local.txt");
        QVERIFY(FolderFixture::writeLocal(inside, "x"));
        QTemporaryDir outsideDir;
        const auto outside = outsideDir.path() + QStringLiteral("/keep.txt");
        QVERIFY(FolderFixture::writeLocal(outside, "keep"));

        QStringList asked;
        // The answer 0 agrees to the deletion, so a file that survives was spared by the path
        // check and not by the user.
        UserPrompt::setHook([&asked](const UserPrompt::Request &request) {
            asked.append(request.title);
            return 0;
        });
        LineClient client;
        QVERIFY(client.connectTo(serverPath()));
        // The outside path goes first. Lines are handled in order, so once the inside file is gone
        // this command has been dealt with too.
        client.sendLine(QStringLiteral("DELETE_ITEM:") + outside);
        client.sendLine(QStringLiteral("DELETE_ITEM:") + inside);
        QTRY_VERIFY(!QFileInfo::exists(inside));
        UserPrompt::setHook({});
        QVERIFY(QFileInfo::exists(outside));
        // One question for two commands: the outside path is turned down before anyone is asked.
        QCOMPARE(asked, QStringList { QStringLiteral("Confirm deletion") });
    }
};

// The moc include has to follow, because the Q_OBJECT class is defined in this source file and not
// in a header.
QUILLMOOR_GUI_TEST_MAIN(TestSocketApi)
#include "tst_socketapi.moc"
