// The thumbnail and custom-state extensions' server as an extension meets
// it: one JSON request and reply per connection on the real local socket,
// with folders synced against the test server.

#include "../folders/folderfixture.h"
#include "guitestmain.h"
#include "shellextensionutils.h"
#include "socketapi/shellextensionsserver.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLocalSocket>

using namespace VRN;
using VRN::Test::FolderFixture;

// Runs a ShellExtensionsServer inside the test process and compares its replies byte for byte. A
// test prepares files on the test server, syncs them with syncedFolder, builds a request with
// customStateRequest or thumbnailRequest and passes it to exchange, which opens a new connection
// for it. The ShellExtensionsServer object is created once and shared by the tests, while init
// clears the fixture's folders and resets the test server before each one. The connection time-out
// is static state, so tests that change it restore it through a scope guard. The message, version
// and name tests call the protocol functions directly, without a socket.
class TestShellExtensions : public QObject
{
    Q_OBJECT

    FolderFixture _fixture;
    // Made in initTestCase once the fixture has started, and destroyed in cleanupTestCase before
    // the fixture is cleared.
    std::unique_ptr<ShellExtensionsServer> _server;

    // User 0 owns the files of these tests; user 1 appears as the foreign lock owner in
    // testCustomStates.
    QString alice() { return _fixture.server().user(0).name; }

    // Sends one request and reads the whole reply until the server closes.
    QByteArray exchange(const QByteArray &request)
    {
        // A fresh socket per call, because the server marks the end of its reply by closing the
        // connection.
        QLocalSocket socket;
        socket.connectToServer(_server->serverPath());
        // The text returned here matches no expected reply, so a failed connection is named in the
        // output of QCOMPARE.
        if (!socket.waitForConnected(5000)) {
            return "not connected";
        }
        socket.write(request);
        socket.flush();
        QByteArray reply;
        (void)QTest::qWaitFor([&] {
            // qWaitFor keeps the event loop turning, which the server in this same process needs
            // in order to read and answer; a blocking wait would hold it up.
            reply += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        }, 30000);
        // Picks up bytes that came in after the last poll. If the 30 seconds ran out, the result
        // is whatever had arrived, possibly nothing.
        return reply + socket.readAll();
    }

    static QByteArray customStateRequest(const QString &path)
    {
        // The version is written as text, because the number 2.0 is refused, as testVersionCheck
        // shows. toVariantMap keeps that difference.
        return QJsonDocument(QJsonObject { { QStringLiteral("version"), QStringLiteral("2.0") },
                                 { QStringLiteral("customStateProviderRequest"), QJsonObject { { QStringLiteral("filePath"), path } } } })
            .toJson(QJsonDocument::Compact);
    }

    // The size is passed on unchecked, which lets testRefusals ask for a width of 0.
    static QByteArray thumbnailRequest(const QString &path, int width, int height)
    {
        return QJsonDocument(QJsonObject { { QStringLiteral("version"), QStringLiteral("2.0") },
                                 { QStringLiteral("thumbnailProviderRequest"),
                                     QJsonObject { { QStringLiteral("filePath"), path },
                                         { QStringLiteral("fileSize"), QJsonObject { { QStringLiteral("width"), width }, { QStringLiteral("height"), height } } } } } })
            .toJson(QJsonDocument::Compact);
    }

    // Files have to be on the test server before this call, since the one sync it runs brings them
    // into the folder and its journal. Null stands for a failed account, folder or sync, so
    // callers check the result first.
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
        return FolderFixture::waitForRun(folder) == SyncResult::Success ? folder : nullptr;
    }

    // Changes the properties of one of alice's nodes, chosen by the "path" entry in changes.
    // Properties left out keep their value: testCustomStates sets a lock and then share types on
    // the same file, and both are reported.
    bool setNode(const QJsonObject &changes)
    {
        // Starts at 0 so that a request without an HTTP answer counts as failed.
        int status = 0;
        auto body = changes;
        body.insert(QStringLiteral("user"), alice());
        _fixture.server().control("POST", QStringLiteral("node"), body, &status);
        return status == 200;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(_fixture.start(), qPrintable(_fixture.errorString()));
        _server = std::make_unique<ShellExtensionsServer>();
        QVERIFY(!_server->serverPath().isEmpty());
    }

    // The folders go before the server is reset, so none of them is left to sync against the
    // changed server. Clearing the faults keeps a preview fault of testThumbnail away from the
    // next test.
    void init()
    {
        _fixture.clear();
        QVERIFY(_fixture.server().reset());
        _fixture.server().clearFaults();
    }

    void cleanupTestCase()
    {
        _server.reset();
        _fixture.clear();
    }

    void testMessages_data()
    {
        QTest::addColumn<QVariantMap>("message");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty reply") << QVariantMap() << QByteArray("{\"version\":\"2.0\"}");
        // toJsonMessage sets the version itself: "1.0" in the map comes out as "2.0".
        QTest::newRow("version replaced") << QVariantMap { { QStringLiteral("version"), QStringLiteral("1.0") } } << QByteArray("{\"version\":\"2.0\"}");
        // QJsonObject keeps its keys sorted, so customStateData and thumbnailData come before
        // version and the bytes can be compared directly.
        QTest::newRow("states first")
            << QVariantMap { { QStringLiteral("customStateData"), QVariantMap { { QStringLiteral("states"), QVariantList { 0, 1 } } } } }
            << QByteArray("{\"customStateData\":{\"states\":[0,1]},\"version\":\"2.0\"}");
        // The bytes appear unchanged as a JSON string, so a caller has to encode them as base64
        // beforehand.
        QTest::newRow("thumbnail bytes as text") << QVariantMap { { QStringLiteral("thumbnailData"), QByteArray("aGVsbG8=") } }
                                                 << QByteArray("{\"thumbnailData\":\"aGVsbG8=\",\"version\":\"2.0\"}");
    }

    void testMessages()
    {
        QFETCH(QVariantMap, message);
        QFETCH(QByteArray, json);
        QCOMPARE(VfsShellExtensions::Protocol::toJsonMessage(message), json);
    }

    void testVersionCheck_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("valid");
        QTest::newRow("text 2.0") << QByteArray("{\"version\":\"2.0\"}") << true;
        QTest::newRow("number 2.0") << QByteArray("{\"version\":2.0}") << false;
        QTest::newRow("missing") << QByteArray("{\"other\":\"2.0\"}") << false;
        QTest::newRow("older") << QByteArray("{\"version\":\"1.0\"}") << false;
        // object() of an array document is an empty object, so this ends up like a missing
        // version.
        QTest::newRow("no object") << QByteArray("[\"2.0\"]") << false;
    }

    void testVersionCheck()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, valid);
        const auto document = QJsonDocument::fromJson(request);
        QCOMPARE(VfsShellExtensions::Protocol::validateProtocolVersion(document.object().toVariantMap()), valid);
    }

    void testServerName()
    {
        QCOMPARE(VfsShellExtensions::defaultServerName(), QStringLiteral("Quillmoor:VfsShellExtensionsServer"));
        // An empty application name still leaves the colon and the fixed suffix.
        QCOMPARE(VfsShellExtensions::serverNameForAppName(QString()), QStringLiteral(":VfsShellExtensionsServer"));
    }

    // Requests that cannot be served get the empty reply.
    void testRefusals()
    {
        auto folder = syncedFolder(QStringLiteral("refusals"));
        QVERIFY(folder);
        const QByteArray empty("{\"version\":\"2.0\"}");
        // Lies in a synced folder but was never created, so the journal has no record of it.
        const auto inFolder = folder->path() + QStringLiteral("missing.txt");
        {
            // Never complete: it ends with the time-out, here a short one.
            const auto previous = ShellExtensionsServer::setConnectionTimeoutForTest(300);
            // QCOMPARE returns from the function when it fails; the guard puts the time-out back
            // on that way out too.
            const auto restore = qScopeGuard([previous] { ShellExtensionsServer::setConnectionTimeoutForTest(previous); });
            QCOMPARE(exchange("not json"), empty);
        }
        QCOMPARE(exchange("{\"version\":\"1.0\",\"customStateProviderRequest\":{\"filePath\":\"/x\"}}"), empty);
        QCOMPARE(exchange("{\"version\":\"2.0\",\"other\":{}}"), empty);
        QCOMPARE(exchange(customStateRequest(QStringLiteral("/nowhere/a.txt"))), empty);
        QCOMPARE(exchange(customStateRequest(inFolder)), empty);
        QCOMPARE(exchange(thumbnailRequest(inFolder, 0, 64)), empty);
        // A sibling whose name merely begins with the folder's is outside it.
        QCOMPARE(exchange(customStateRequest(folder->cleanPath() + QStringLiteral("-other/a.txt"))), empty);
    }

    // Lock from the journal, share state from a listing of the parent.
    void testCustomStates()
    {
        QVERIFY(_fixture.mkdirRemote(alice(), QStringLiteral("Docs")));
        for (const auto name : { "plain.txt", "shared.txt", "both.txt", "withme.txt" }) {
            QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("Docs/") + QLatin1String(name), "x"));
        }
        const QJsonObject lock { { QStringLiteral("owner"), _fixture.server().user(1).name }, { QStringLiteral("owner_type"), 0 } };
        // A lock of another user counts as much as one's own: both.txt must report state 0 for it.
        QVERIFY(setNode({ { QStringLiteral("path"), QStringLiteral("Docs/both.txt") }, { QStringLiteral("lock"), lock } }));
        QVERIFY(setNode({ { QStringLiteral("path"), QStringLiteral("Docs/both.txt") }, { QStringLiteral("share_types"), QJsonArray { 0 } } }));
        QVERIFY(setNode({ { QStringLiteral("path"), QStringLiteral("Docs/shared.txt") }, { QStringLiteral("share_types"), QJsonArray { 3 } } }));
        QVERIFY(setNode({ { QStringLiteral("path"), QStringLiteral("Docs/withme.txt") }, { QStringLiteral("permissions"), QStringLiteral("RGDNVWS") } }));
        // Synced after the nodes are prepared, since the lock state is read from the journal that
        // this sync fills.
        auto folder = syncedFolder(QStringLiteral("states"));
        QVERIFY(folder);
        const auto docs = folder->path() + QStringLiteral("Docs/");

        QCOMPARE(exchange(customStateRequest(docs + QStringLiteral("plain.txt"))), QByteArray("{\"customStateData\":{\"states\":[]},\"version\":\"2.0\"}"));
        // In the replies 0 stands for locked and 1 for shared: both.txt has a lock and a share
        // type and gives [0,1], shared.txt has just the share type and gives [1].
        QCOMPARE(exchange(customStateRequest(docs + QStringLiteral("both.txt"))), QByteArray("{\"customStateData\":{\"states\":[0,1]},\"version\":\"2.0\"}"));
        QCOMPARE(exchange(customStateRequest(docs + QStringLiteral("shared.txt"))), QByteArray("{\"customStateData\":{\"states\":[1]},\"version\":\"2.0\"}"));
        // No share type was set here; the S in its permissions RGDNVWS is enough to make it
        // shared.
        QCOMPARE(exchange(customStateRequest(docs + QStringLiteral("withme.txt"))), QByteArray("{\"customStateData\":{\"states\":[1]},\"version\":\"2.0\"}"));

        SyncJournalFileRecord record;
        // The request above also stored its finding: shared, but not by this user, together with
        // the time from which its age is counted.
        QVERIFY(folder->journalDb()->getFileRecord(QStringLiteral("Docs/withme.txt"), &record));
        QVERIFY(record._isShared);
        QVERIFY(!record._sharedByMe);
        QVERIFY(record._lastShareStateFetchedTimestamp > 0);

        // While fresh, the journal answers, also after the server changed.
        QVERIFY(setNode({ { QStringLiteral("path"), QStringLiteral("Docs/shared.txt") }, { QStringLiteral("share_types"), QJsonArray() } }));
        QCOMPARE(exchange(customStateRequest(docs + QStringLiteral("shared.txt"))), QByteArray("{\"customStateData\":{\"states\":[1]},\"version\":\"2.0\"}"));
        // With a maximum age of 0 the stored state is stale at once, so the next request asks the
        // server again and finds the share gone.
        _server->setShareStateMaxAgeForTest(0);
        QCOMPARE(exchange(customStateRequest(docs + QStringLiteral("shared.txt"))), QByteArray("{\"customStateData\":{\"states\":[]},\"version\":\"2.0\"}"));
        // Later tests use the same server object, so the age must not stay at 0.
        _server->setShareStateMaxAgeForTest(120000);
    }

    // The preview is passed on only when the server sends an image.
    void testThumbnail()
    {
        QVERIFY(_fixture.server().writeFile(alice(), QStringLiteral("picture.png"), "x"));
        auto folder = syncedFolder(QStringLiteral("thumbs"));
        QVERIFY(folder);
        const auto path = folder->path() + QStringLiteral("picture.png");

        // The fault answers requests to core/preview in place of the test server, so the file's
        // content "x" need not be a picture. A negative return means that the fault was not
        // accepted.
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("core/preview") }, { QStringLiteral("status"), 200 },
                    { QStringLiteral("body"), QStringLiteral("fake image") }, { QStringLiteral("content_type"), QStringLiteral("image/png") } })
            >= 0);
        // The image body travels as base64 text, because JSON cannot carry raw bytes.
        QCOMPARE(exchange(thumbnailRequest(path, 64, 48)),
            QByteArray("{\"thumbnailData\":\"") + QByteArray("fake image").toBase64() + "\",\"version\":\"2.0\"}");
        const auto log = _fixture.server().requestLog();
        const auto preview = std::find_if(log.begin(), log.end(), [](const QJsonValue &entry) {
            return entry.toObject().value(QStringLiteral("path")).toString().contains(QStringLiteral("core/preview"));
        });
        QVERIFY(preview != log.end());

        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("core/preview") }, { QStringLiteral("status"), 200 },
                    { QStringLiteral("body"), QStringLiteral("<html/>") }, { QStringLiteral("content_type"), QStringLiteral("text/html") } })
            >= 0);
        // Status 200 is not enough: with the content type text/html the body is held back.
        QCOMPARE(exchange(thumbnailRequest(path, 64, 48)), QByteArray("{\"version\":\"2.0\"}"));

        // A preview without end is read up to the cap of an image; the
        // extension gets the empty reply long before its time-out.
        const auto previous = ShellExtensionsServer::setConnectionTimeoutForTest(60000);
        // The time-out is 60 seconds but exchange gives up after 30, so a reply that came only
        // through the time-out would be too late and the comparison would fail.
        const auto restore = qScopeGuard([previous] { ShellExtensionsServer::setConnectionTimeoutForTest(previous); });
        QVERIFY(_fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("core/preview") }, { QStringLiteral("status"), 200 },
                    { QStringLiteral("body"), QStringLiteral("PNG") }, { QStringLiteral("content_type"), QStringLiteral("image/png") },
                    { QStringLiteral("endless"), true } })
            >= 0);
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(exchange(thumbnailRequest(path, 64, 48)), QByteArray("{\"version\":\"2.0\"}"));
        QVERIFY2(elapsed.elapsed() < 30000, qPrintable(QString::number(elapsed.elapsed())));
    }

    // A request is a path and a size: one that grows past any such is
    // answered empty at once instead of being collected.
    void testOversizedRequest()
    {
        const auto previous = ShellExtensionsServer::setConnectionTimeoutForTest(60000);
        const auto restore = qScopeGuard([previous] { ShellExtensionsServer::setConnectionTimeoutForTest(previous); });
        QElapsedTimer elapsed;
        elapsed.start();
        // The string is left open, so the JSON never becomes complete, and with the 22 bytes in
        // front the request exceeds maxRequestSize by 22. Only the size limit can produce a reply
        // in time.
        QCOMPARE(exchange("{\"version\":\"2.0\",\"x\":\"" + QByteArray(ShellExtensionsServer::maxRequestSize, 'x')), QByteArray("{\"version\":\"2.0\"}"));
        QVERIFY2(elapsed.elapsed() < 30000, qPrintable(QString::number(elapsed.elapsed())));
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestShellExtensions)
#include "tst_shellextensions.moc"
