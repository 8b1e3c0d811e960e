// Chunked uploads of both schemes through the propagator against the test
// server: the requests each scheme sends, resuming from what the server or
// the journal kept, the replies that end the newer scheme's assembly, and
// the adaptive chunk size.

#include "propagationfixture.h"
#include "testserver.h"
#include "testutils.h"

#include "filesystem.h"
#include "propagateuploadfileng.h"
#include "syncjournalfilerecord.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QScopeGuard>

using namespace VRN;

namespace {

// The test file has 204801 bytes, so its chunks start at 0, 65536, 131072 and 196608, and the last
// one holds 8193 bytes.
constexpr qint64 chunk = 64 * 1024;
// Four chunks: three full ones and a short last one.
constexpr int fileSize = 3 * chunk + 8193;

}

// The tests prepare a server and a journal, run one item through the propagator and then read the
// server's request log to see which requests were sent and with what headers. useSmallChunks()
// keeps the files small enough for quick runs, and init() resets the server, which all tests
// share.
class TestChunkedUpload : public QObject
{
    Q_OBJECT
    Test::TestServer _server;
    // Serves send() alone. The requests that imitate an earlier upload go through it and not
    // through the propagator.
    QNetworkAccessManager _nam;

    QString user() const { return _server.user().name; }

    // The "chunking" capability decides the scheme: "1.0" selects the newer one, an empty value
    // the older. It is set before the folder is built from the account.
    AccountPtr account(bool newerScheme)
    {
        const auto user = _server.user();
        auto account = Test::makeAccount(_server.url(), user.name, user.password);
        QVariantMap dav{{QStringLiteral("chunking"), newerScheme ? QStringLiteral("1.0") : QString()}};
        account->setCapabilities({{QStringLiteral("dav"), dav}});
        return account;
    }

    // Chunks of 64 KiB that keep their size.
    static void useSmallChunks(Test::PropagationFolder &folder)
    {
        // Files above this size are split. The target duration of 0 switches the adaption off, so
        // the tests can predict offsets and the number of chunks; chunkSizeAdapts() sets a
        // duration again after this call.
        folder.options()._initialChunkSize = chunk;
        folder.options()._minChunkSize = 1024;
        folder.options()._targetChunkUploadDuration = std::chrono::milliseconds(0);
    }

    // Random content makes a chunk that is lost, repeated or put in the wrong place show up when
    // the assembled file is compared.
    static QByteArray randomBytes(int size)
    {
        // The memory is left uninitialized because the loop overwrites each byte.
        QByteArray data(size, Qt::Uninitialized);
        auto *gen = QRandomGenerator::global();
        for (auto &c : data) {
            c = char(gen->generate());
        }
        return data;
    }

    // Writes into the root of the sync folder and creates no parent directories. The instruction
    // separates a new file from an update; for an update the caller also sets the etag.
    static SyncFileItemPtr localFile(Test::PropagationFolder &folder, const QString &path, const QByteArray &contents,
        DorvEnums::SyncInstructions instruction = DorvEnums::DORV_INSTRUCTION_NEW)
    {
        Test::writeFile(folder.path(path), contents);
        // Comes after the write, which would set the current time. As the time is constant, a
        // second call with the same contents describes the same file, which olderSchemeResumes()
        // needs.
        FileSystem::setModTime(folder.path(path), 1600000000);
        auto item = Test::makeItem(path, instruction, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_size = contents.size();
        item->_modtime = 1600000000;
        return item;
    }

    // Read right before a run, so that the requests of the setup, such as those of leaveUpload(),
    // are not counted.
    int lastLogSeq()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // "METHOD last-path-segment" of every request since `since`.
    QStringList requests(int since)
    {
        QStringList result;
        for (const auto &entry : _server.requestLog(since)) {
            // Keeps the method and the part after the last slash: a PUT to
            // ".../uploads/u/4711/00003" becomes "PUT 00003", and a request for the folder itself
            // becomes "PROPFIND 4711".
            const auto obj = entry.toObject();
            result.append(obj.value(QStringLiteral("method")).toString() + QLatin1Char(' ')
                + obj.value(QStringLiteral("path")).toString().section(QLatin1Char('/'), -1));
        }
        return result;
    }

    // Unlike requests(), returns the complete log entries in log order, so that a test can look at
    // paths and headers.
    QList<QJsonObject> requestsOf(const QString &method, int since)
    {
        QList<QJsonObject> result;
        for (const auto &entry : _server.requestLog(since)) {
            const auto obj = entry.toObject();
            if (obj.value(QStringLiteral("method")).toString() == method) {
                result.append(obj);
            }
        }
        return result;
    }

    static QJsonObject headersOf(const QJsonObject &request) { return request.value(QStringLiteral("request_headers")).toObject(); }

    // Without a name this is the upload folder, with one a chunk inside it. Transfer 4711 and name
    // "00003" give a path ending in "/4711/00003".
    QUrl uploadUrl(uint transferId, const QString &name = QString())
    {
        auto url = _server.url();
        url.setPath(QStringLiteral("/remote.php/dav/uploads/%1/%2%3").arg(user()).arg(transferId).arg(name.isEmpty() ? name : QLatin1Char('/') + name));
        return url;
    }

    // One request of the test itself, straight to the server.
    int send(const QByteArray &verb, const QUrl &url, const QByteArray &body = QByteArray())
    {
        QNetworkRequest request(url);
        const auto credentials = (user() + QLatin1Char(':') + _server.user().password).toUtf8().toBase64();
        // The credentials go out with the first request, so there is no 401 round that would add
        // an entry to the server's log.
        request.setRawHeader("Authorization", "Basic " + credentials);
        auto *reply = _nam.sendCustomRequest(request, verb, body);
        // Makes the call synchronous: the local loop runs until the reply has finished. Without an
        // HTTP answer the status is 0, which the callers' comparisons reject.
        QEventLoop loop;
        connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // The deletion waits for an event loop, so the reply can still be read in the next line.
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // What an interrupted upload left: the journal's record and the chunks
    // `chunks` (1-based) of `contents` in the server's upload folder.
    void leaveUpload(Test::PropagationFolder &folder, const SyncFileItemPtr &item, uint transferId, const QByteArray &contents,
        const QList<int> &chunks)
    {
        // Size and modification time are copied from the item, because the next run resumes only
        // if the record still describes the file.
        SyncJournalDb::UploadInfo info;
        info._valid = true;
        info._transferid = transferId;
        info._size = item->_size;
        info._modtime = item->_modtime;
        folder.journal()->setUploadInfo(item->_file, info);
        QCOMPARE(send("MKCOL", uploadUrl(transferId)), 201);
        for (int n : chunks) {
            // Chunk names are padded to five digits: 3 becomes "00003".
            const auto name = QStringLiteral("%1").arg(n, 5, 10, QLatin1Char('0'));
            // Chunk n starts at (n - 1) * chunk. For n = 4 that is 196608, and mid() stops at the
            // end of the data, so 8193 bytes are sent.
            QCOMPARE(send("PUT", uploadUrl(transferId, name), contents.mid(int((n - 1) * chunk), int(chunk))), 201);
        }
    }

    QByteArray serverFile(const QString &path) { return Test::readFile(_server.filesPath(user(), path)); }

private slots:
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Runs before each data row too, so upload folders and faults of one row do not affect the
    // next.
    void init()
    {
        QVERIFY(_server.clearFaults());
        QVERIFY(_server.reset());
    }

    // A file above the initial chunk size goes up in the newer scheme when
    // the capabilities offer it, else in numbered chunks beside the target.
    void chunkedUpload_data()
    {
        QTest::addColumn<bool>("newerScheme");
        QTest::addColumn<bool>("update");
        QTest::newRow("newer, new file") << true << false;
        QTest::newRow("newer, update") << true << true;
        QTest::newRow("older, new file") << false << false;
        QTest::newRow("older, update") << false << true;
    }

    void chunkedUpload()
    {
        QFETCH(bool, newerScheme);
        QFETCH(bool, update);
        Test::PropagationFolder folder(account(newerScheme));
        useSmallChunks(folder);
        QByteArray etag;
        if (update) {
            QVERIFY(_server.writeFile(user(), QStringLiteral("big.bin"), "old"));
            // The etag of the version being replaced. The item carries it as the synced version,
            // and the upload has to name it in its condition.
            etag = _server.tree(user()).value(QStringLiteral("big.bin")).toObject().value(QStringLiteral("etag")).toString().toUtf8();
        }
        const auto contents = randomBytes(fileSize);
        auto item = localFile(folder, QStringLiteral("big.bin"), contents, update ? DorvEnums::DORV_INSTRUCTION_SYNC : DorvEnums::DORV_INSTRUCTION_NEW);
        item->_etag = etag;
        const int since = lastLogSeq();
        // run() takes the item through a whole propagation and returns its final status.
        QCOMPARE(folder.run({item}), SyncFileItem::Success);

        QCOMPARE(serverFile(QStringLiteral("big.bin")), contents);
        const auto serverNode = _server.tree(user()).value(QStringLiteral("big.bin")).toObject();
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("big.bin"), &rec));
        // The journal must hold the etag and id the server gave the assembled file, not those of
        // the version before it.
        QCOMPARE(rec._etag, serverNode.value(QStringLiteral("etag")).toString().toUtf8());
        QCOMPARE(rec._fileId, serverNode.value(QStringLiteral("id")).toString().toUtf8());
        QCOMPARE(serverNode.value(QStringLiteral("mtime")).toInteger(), 1600000000);
        QVERIFY(!folder.journal()->getUploadInfo(QStringLiteral("big.bin"))._valid);

        // Computed over the whole file, since neither scheme sends a checksum for single chunks.
        const QString checksum = QStringLiteral("SHA1:") + QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha1).toHex());
        const auto puts = requestsOf(QStringLiteral("PUT"), since);
        QCOMPARE(puts.size(), 4);
        if (newerScheme) {
            const auto mkcol = requestsOf(QStringLiteral("MKCOL"), since);
            QCOMPARE(mkcol.size(), 1);
            // The transfer id in the folder name is chosen by the run, so the test takes the path
            // from the MKCOL and expects the chunks and the MOVE below the same one.
            const QString folderPath = mkcol.first().value(QStringLiteral("path")).toString();
            QVERIFY2(folderPath.startsWith(QStringLiteral("/remote.php/dav/uploads/%1/").arg(user())), qPrintable(folderPath));
            const auto destination = headersOf(mkcol.first()).value(QStringLiteral("Destination")).toString();
            QCOMPARE(destination, _server.davUrl(user()).toString() + QStringLiteral("big.bin"));
            QCOMPARE(headersOf(mkcol.first()).value(QStringLiteral("HF-Total-Length")).toString(), QString::number(fileSize));
            for (int n = 0; n < 4; ++n) {
                // Chunk names count from 1 while the offsets count from 0: "00002" goes with
                // offset 65536.
                QCOMPARE(puts[n].value(QStringLiteral("path")).toString(), folderPath + QStringLiteral("/0000%1").arg(n + 1));
                const auto headers = headersOf(puts[n]);
                QCOMPARE(headers.value(QStringLiteral("HF-Chunk-Offset")).toString(), QString::number(n * chunk));
                QCOMPARE(headers.value(QStringLiteral("Destination")).toString(), destination);
                // The checksum describes the complete file and belongs to the MOVE that assembles
                // it.
                QVERIFY(!headers.contains(QStringLiteral("HF-Checksum")));
            }
            const auto moves = requestsOf(QStringLiteral("MOVE"), since);
            QCOMPARE(moves.size(), 1);
            QCOMPARE(moves.first().value(QStringLiteral("path")).toString(), folderPath + QStringLiteral("/.file"));
            const auto headers = headersOf(moves.first());
            QCOMPARE(headers.value(QStringLiteral("HF-Checksum")).toString(), checksum);
            QCOMPARE(headers.value(QStringLiteral("X-HF-Mtime")).toString(), QStringLiteral("1600000000"));
            QCOMPARE(headers.value(QStringLiteral("HF-Total-Length")).toString(), QString::number(fileSize));
            // The MOVE is addressed to ".file" in the upload folder, so an If-Match would test
            // that resource. The If header names the target file and ties the etag to it; a new
            // file has no etag and sends no such header.
            QVERIFY(!headers.contains(QStringLiteral("If-Match")));
            QCOMPARE(headers.value(QStringLiteral("If")).toString(),
                update ? QStringLiteral("</remote.php/dav/files/%1/big.bin> ([\"%2\"])").arg(user(), QString::fromUtf8(etag)) : QString());
        } else {
            QVERIFY(requestsOf(QStringLiteral("MKCOL"), since).isEmpty());
            QVERIFY(requestsOf(QStringLiteral("MOVE"), since).isEmpty());
            // Chunks may run in parallel, so their order in the log is not checked here. Four
            // requests with four different indices mean that none was repeated.
            QSet<QString> indices;
            QString transferId;
            for (const auto &put : puts) {
                const auto name = put.value(QStringLiteral("path")).toString().section(QLatin1Char('/'), -1);
                // The name holds the transfer id, the number of chunks and an index counted from
                // 0, as in "big.bin-chunking-123-4-0".
                const auto match = QRegularExpression(QStringLiteral("^big\\.bin-chunking-(\\d+)-4-(\\d)$")).match(name);
                QVERIFY2(match.hasMatch(), qPrintable(name));
                // All chunks must share one transfer id, which the first match sets.
                QVERIFY(transferId.isEmpty() || transferId == match.captured(1));
                transferId = match.captured(1);
                indices.insert(match.captured(2));
                const auto headers = headersOf(put);
                QCOMPARE(headers.value(QStringLiteral("HF-Chunked")).toString(), QStringLiteral("1"));
                QCOMPARE(headers.value(QStringLiteral("HF-Chunk-Size")).toString(), QString::number(chunk));
                QCOMPARE(headers.value(QStringLiteral("HF-Total-Length")).toString(), QString::number(fileSize));
                // Index 3 is the last chunk, the one that completes the file, and it alone carries
                // the checksum.
                QCOMPARE(headers.value(QStringLiteral("HF-Checksum")).toString(), match.captured(2) == QLatin1String("3") ? checksum : QString());
                // Here the chunks are addressed beside the target and each of them repeats the
                // condition, with the etag in quotes.
                QCOMPARE(headers.value(QStringLiteral("If-Match")).toString(),
                    update ? QStringLiteral("\"%1\"").arg(QString::fromUtf8(etag)) : QString());
            }
            QCOMPARE(indices, (QSet<QString>{"0", "1", "2", "3"}));
            // The last chunk goes out alone, after all the others.
            QVERIFY(puts.last().value(QStringLiteral("path")).toString().endsWith(QLatin1String("-4-3")));
        }
    }

    // A file locked by a token goes up over the version this client synced
    // only: the final MOVE names the lock's token and that version in one
    // condition, and a version another client saved since stays.
    void lockedUpdateNamesTokenAndVersion_data()
    {
        QTest::addColumn<bool>("changedThere");
        QTest::newRow("as synced") << false;
        QTest::newRow("changed on the server since") << true;
    }
    void lockedUpdateNamesTokenAndVersion()
    {
        QFETCH(bool, changedThere);
        Test::PropagationFolder folder(account(true));
        useSmallChunks(folder);
        QVERIFY(_server.writeFile(user(), QStringLiteral("big.bin"), "old"));
        // Puts the lock on the server's file. The item gets the same token further down, as if
        // discovery had read it.
        _server.control("POST", QStringLiteral("node"),
            {{"user", user()}, {"path", "big.bin"}, {"lock", QJsonObject{{"owner_type", 2}, {"token", "tok-1"}}}});
        // Read after the lock is set and before the other edit, so it stands for the version this
        // client synced. In the second row it is out of date by the time of the run.
        const auto etag = _server.tree(user()).value(QStringLiteral("big.bin")).toObject().value(QStringLiteral("etag")).toString().toUtf8();
        if (changedThere) {
            QVERIFY(_server.writeFile(user(), QStringLiteral("big.bin"), "their edit"));
        }
        const auto contents = randomBytes(fileSize);
        auto item = localFile(folder, QStringLiteral("big.bin"), contents, DorvEnums::DORV_INSTRUCTION_SYNC);
        item->_etag = etag;
        // The upload takes the token from these fields. The status and the owner type mark the
        // item as locked by a token.
        item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
        item->_lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
        item->_lockToken = QStringLiteral("tok-1");
        const int since = lastLogSeq();
        // The returned status is not used, because the two rows end differently; the item's status
        // is compared below.
        folder.run({item});

        const auto moves = requestsOf(QStringLiteral("MOVE"), since);
        // The chunks go to the upload folder in both rows. The condition is tested at the MOVE, so
        // even the refused upload gets that far.
        QCOMPARE(moves.size(), 1);
        QUrl url = _server.davUrl(user());
        url.setPath(url.path() + QStringLiteral("big.bin"));
        // Conditions inside one pair of parentheses must all hold, while separate lists would be
        // alternatives. With two lists the valid token alone would let the MOVE overwrite the
        // other client's version.
        QCOMPARE(headersOf(moves.first()).value(QStringLiteral("If")).toString(),
            QStringLiteral("<%1> (<opaquelocktoken:tok-1> [\"%2\"])").arg(QString::fromLatin1(url.toEncoded()), QString::fromUtf8(etag)));
        // A changed file ends as SoftError, and the content of the other client is still there.
        QCOMPARE(item->_status, changedThere ? SyncFileItem::SoftError : SyncFileItem::Success);
        QCOMPARE(serverFile(QStringLiteral("big.bin")), changedThere ? QByteArray("their edit") : contents);
    }

    // A new file where the server got a file discovery never saw: the
    // upload is refused, not taken as done, and the server's file stays.
    void newFileLeavesAnUnseenServerFile_data()
    {
        QTest::addColumn<bool>("newerScheme");
        QTest::addColumn<int>("size");
        // 1000 bytes stay below the chunk size, so this row covers the path without chunks.
        QTest::newRow("one PUT") << true << 1000;
        QTest::newRow("newer scheme") << true << fileSize;
        QTest::newRow("older scheme") << false << fileSize;
    }

    void newFileLeavesAnUnseenServerFile()
    {
        QFETCH(bool, newerScheme);
        QFETCH(int, size);
        Test::PropagationFolder folder(account(newerScheme));
        useSmallChunks(folder);
        QVERIFY(_server.writeFile(user(), QStringLiteral("big.bin"), "the other client's"));
        // The item is a new file without an etag, so the upload has no server version it could
        // claim to replace.
        auto item = localFile(folder, QStringLiteral("big.bin"), randomBytes(size));
        QVERIFY(folder.run({item}) != SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        // The refusal has to reach the item as 412. Together with the request for another sync,
        // this leaves it to a later discovery to see the server's file.
        QCOMPARE(item->_httpErrorCode, 412);
        QVERIFY(folder.propagator()->_anotherSyncNeeded);
        QCOMPARE(serverFile(QStringLiteral("big.bin")), QByteArray("the other client's"));
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("big.bin"), &rec));
        // The lookup works but finds nothing: a record would make the refused file look synced.
        QVERIFY(!rec.isValid());
    }

    // A file of exactly the initial chunk size is one plain PUT.
    void exactlyOneChunk()
    {
        Test::PropagationFolder folder(account(true));
        useSmallChunks(folder);
        // 65536 bytes equal the limit, and splitting starts above it. The complete request list
        // shows that neither an MKCOL nor a MOVE was sent.
        const auto contents = randomBytes(int(chunk));
        auto item = localFile(folder, QStringLiteral("one.bin"), contents);
        const int since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(requests(since), QStringList{QStringLiteral("PUT one.bin")});
        QCOMPARE(serverFile(QStringLiteral("one.bin")), contents);
    }

    // A later run goes on from the unbroken run of chunks the upload
    // folder holds; chunks after a gap go, and so does a folder of an
    // upload whose file has changed since.
    void newerSchemeResumes_data()
    {
        QTest::addColumn<QList<int>>("onServer");
        QTest::addColumn<bool>("fileChanged");
        QTest::addColumn<QStringList>("expected");
        // Chunks 1 and 2 are found by the PROPFIND, so the upload goes on at 3.
        QTest::newRow("two chunks there") << QList<int>{1, 2} << false
                                          << QStringList{"PROPFIND 4711", "PUT 00003", "PUT 00004", "MOVE .file"};
        // The unbroken run ends at 2. Chunk 4 is deleted although its bytes are right, and is sent
        // again after 3.
        QTest::newRow("gap") << QList<int>{1, 2, 4} << false
                             << QStringList{"PROPFIND 4711", "DELETE 00004", "PUT 00003", "PUT 00004", "MOVE .file"};
        // Without chunk 1 there is no run to continue, so both leftovers go and the file is sent
        // from the start.
        QTest::newRow("first missing") << QList<int>{2, 3} << false
                                       << QStringList{"PROPFIND 4711", "DELETE 00002", "DELETE 00003", "PUT 00001", "PUT 00002",
                                              "PUT 00003", "PUT 00004", "MOVE .file"};
        // Nothing is left to send, and the existing chunks are just assembled.
        QTest::newRow("all there") << QList<int>{1, 2, 3, 4} << false << QStringList{"PROPFIND 4711", "MOVE .file"};
        // The journal knows the transfer but the server has no folder for it, so the PROPFIND is
        // followed by a new folder.
        QTest::newRow("folder gone") << QList<int>{} << false
                                     << QStringList{"PROPFIND 4711", "MKCOL *", "PUT 00001", "PUT 00002", "PUT 00003", "PUT 00004", "MOVE .file"};
        // The journal's record no longer fits the file, so the old folder is removed without being
        // listed first.
        QTest::newRow("file changed") << QList<int>{1, 2} << true
                                      << QStringList{"DELETE 4711", "MKCOL *", "PUT 00001", "PUT 00002", "PUT 00003", "PUT 00004", "MOVE .file"};
    }

    void newerSchemeResumes()
    {
        QFETCH(QList<int>, onServer);
        QFETCH(bool, fileChanged);
        QFETCH(QStringList, expected);
        Test::PropagationFolder folder(account(true));
        useSmallChunks(folder);
        const auto contents = randomBytes(fileSize);
        auto item = localFile(folder, QStringLiteral("big.bin"), contents);
        // An empty list leaves a journal record without a folder on the server, so leaveUpload(),
        // which creates one, is not used there.
        if (!onServer.isEmpty()) {
            leaveUpload(folder, item, 4711, contents, onServer);
        } else {
            SyncJournalDb::UploadInfo info;
            info._valid = true;
            info._transferid = 4711;
            info._size = item->_size;
            info._modtime = item->_modtime;
            folder.journal()->setUploadInfo(item->_file, info);
        }
        if (fileChanged) {
            auto info = folder.journal()->getUploadInfo(item->_file);
            // Changing the record instead of the file has the same effect: it now says 1599999990
            // while the file has 1600000000.
            info._modtime -= 10;
            folder.journal()->setUploadInfo(item->_file, info);
        }

        // Taken after the setup, whose own MKCOL and PUT requests would otherwise appear in the
        // list.
        const int since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(serverFile(QStringLiteral("big.bin")), contents);

        auto seen = requests(since);
        // New upload folders have a new name; the deletions of the stale
        // folder and of leftover chunks run at the same time as the rest.
        for (auto &entry : seen) {
            // The new name must differ from the stale one. It is replaced by a star because its
            // value is not known beforehand.
            if (entry.startsWith(QLatin1String("MKCOL"))) {
                QVERIFY(entry != QLatin1String("MKCOL 4711"));
                entry = QStringLiteral("MKCOL *");
            }
        }
        // Sorted copies compare which requests were sent and how often. The order is checked
        // separately below, for the requests where it is certain.
        auto sortedSeen = seen;
        auto sortedExpected = expected;
        std::sort(sortedSeen.begin(), sortedSeen.end());
        std::sort(sortedExpected.begin(), sortedExpected.end());
        QCOMPARE(sortedSeen, sortedExpected);
        // The assembly needs the complete set of chunks and the leftovers gone, so the MOVE comes
        // after everything else.
        QCOMPARE(seen.last(), QStringLiteral("MOVE .file"));
        // The chunks are sent in order.
        QStringList puts = seen.filter(QStringLiteral("PUT "));
        QCOMPARE(puts, expected.filter(QStringLiteral("PUT ")));
    }

    // The older scheme resumes at the chunk index the journal recorded,
    // with the same transfer id; earlier chunks are not sent again.
    void olderSchemeResumes()
    {
        // Sends one chunk at a time. With parallel chunks, index 3 or an unfinished earlier one
        // could be under way when index 2 fails, and the number of requests would vary.
        qputenv("HARROWFIELD_PARALLEL_CHUNK", "0");
        // A failing QCOMPARE returns from the function early, and the guard still removes the
        // variable so that later tests run with parallel chunks.
        const auto restore = qScopeGuard([] { qunsetenv("HARROWFIELD_PARALLEL_CHUNK"); });
        Test::PropagationFolder folder(account(false));
        useSmallChunks(folder);
        const auto contents = randomBytes(fileSize);
        auto item = localFile(folder, QStringLiteral("big.bin"), contents);
        // The path is a regular expression that matches the chunk with index 2. The fault answers
        // one request, so the second run can send the same chunk successfully.
        QVERIFY(_server.addFault({{"method", "PUT"}, {"path", "big\\.bin-chunking-\\d+-4-2$"}, {"status", 500}}) >= 0);
        int since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::NormalError);
        const auto firstRun = requests(since);
        // The log holds indices 0, 1 and the failed 2; index 3 was not tried.
        QCOMPARE(firstRun.size(), 3);
        const auto info = folder.journal()->getUploadInfo(QStringLiteral("big.bin"));
        QVERIFY(info._valid);
        // The next index to send: 0 and 1 are stored, 2 is not.
        QCOMPARE(info._chunk, 2);

        // The first run left its failure in the old item, so the file is described again, with the
        // same size and time, and the journal's record still fits.
        item = localFile(folder, QStringLiteral("big.bin"), contents);
        since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        // Split at dashes, "PUT big.bin-chunking-123-4-0" has the id 123 as its third field, index
        // 2.
        const auto transferId = firstRun.first().section(QLatin1Char('-'), 2, 2);
        QCOMPARE(requests(since), (QStringList{QStringLiteral("PUT big.bin-chunking-%1-4-2").arg(transferId),
                                      QStringLiteral("PUT big.bin-chunking-%1-4-3").arg(transferId)}));
        QCOMPARE(serverFile(QStringLiteral("big.bin")), contents);
        QVERIFY(!folder.journal()->getUploadInfo(QStringLiteral("big.bin"))._valid);
    }

    // Answers to the assembly that do not complete the upload.
    void assemblyReplies_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // A 202 announces that the assembly goes on in the background. Without a location there is
        // nothing to poll, so the upload fails.
        QTest::newRow("poll without location") << QJsonObject{{"status", 202}, {"body", ""}} << int(SyncFileItem::NormalError)
                                               << "Poll URL missing";
        // A success code other than the expected ones does not count as an assembled file.
        QTest::newRow("unexpected code") << QJsonObject{{"status", 200}, {"body", ""}} << int(SyncFileItem::NormalError)
                                         << "Unexpected return code from server (200)";
        // These rows strip headers from the reply instead of replacing it. Without the id or the
        // etag the client could not write a complete record.
        QTest::newRow("no file id") << QJsonObject{{"remove_headers", QJsonArray{"HF-FileID", "HF-FileId"}}} << int(SyncFileItem::NormalError)
                                    << "Missing File ID from server";
        QTest::newRow("no etag") << QJsonObject{{"remove_headers", QJsonArray{"ETag", "HF-ETag"}}} << int(SyncFileItem::NormalError)
                                 << "File is not accessible on the server.";
        // The empty text in this row and the next means that the message is not compared, just the
        // status.
        QTest::newRow("precondition") << QJsonObject{{"status", 412}} << int(SyncFileItem::SoftError) << QString();
        QTest::newRow("quota") << QJsonObject{{"status", 507}} << int(SyncFileItem::DetailError) << QString();
    }

    void assemblyReplies()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Limits the fault to the MOVE, so that the folder and the chunks are accepted first.
        fault.insert(QStringLiteral("method"), QStringLiteral("MOVE"));
        QVERIFY(_server.addFault(fault) >= 0);
        Test::PropagationFolder folder(account(true));
        useSmallChunks(folder);
        auto item = localFile(folder, QStringLiteral("big.bin"), randomBytes(fileSize));
        folder.run({item});
        QCOMPARE(int(item->_status), status);
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("big.bin"), &rec));
        // No record may exist after these replies, or the file would count as synced without a
        // confirmed version.
        QVERIFY(!rec.isValid());
        // The upload stays resumable.
        QVERIFY(folder.journal()->getUploadInfo(QStringLiteral("big.bin"))._valid);
    }

    // A failed upload folder creation ends the upload with the server's
    // classification.
    void uploadFolderRefused()
    {
        // The code 423 means locked, and the item has to end as FileLocked and not as a general
        // error.
        QVERIFY(_server.addFault({{"method", "MKCOL"}, {"status", 423}}) >= 0);
        Test::PropagationFolder folder(account(true));
        useSmallChunks(folder);
        auto item = localFile(folder, QStringLiteral("big.bin"), randomBytes(fileSize));
        const int since = lastLogSeq();
        folder.run({item});
        QCOMPARE(item->_status, SyncFileItem::FileLocked);
        QVERIFY(folder.propagator()->_anotherSyncNeeded);
        // The chunks have no place to go without the folder, so the upload must stop before the
        // first PUT.
        QVERIFY(requestsOf(QStringLiteral("PUT"), since).isEmpty());
    }

    // The next chunk size is the mean of the current one and the size that
    // would have taken the target time, within the bounds.
    void nudgedChunkSize_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("uploadMs");
        QTest::addColumn<qint64>("predicted");
        QTest::addColumn<qint64>("next");
        const qint64 initial = 104857600;
        // 100 MiB took half of the 60 seconds, so twice as much would fit: 209715200. The mean of
        // that and 104857600 is 157286400.
        QTest::newRow("fast") << initial << initial << qint64(30000) << qint64(209715200) << qint64(157286400);
        // At twice the target time the fitting size is half, 52428800, and the mean is 78643200.
        QTest::newRow("slow") << initial << initial << qint64(120000) << qint64(52428800) << qint64(78643200);
        // The prediction is 500000 and the mean 2750000, which is raised to the minimum of
        // 5000000. The predicted size itself is returned without the bounds.
        QTest::newRow("at the minimum") << qint64(5000000) << qint64(5000000) << qint64(600000) << qint64(500000) << qint64(5000000);
        // One millisecond gives 5000000000 * 60000 = 300000000000000, a product that needs 64
        // bits; the mean is cut to the maximum.
        QTest::newRow("at the maximum") << qint64(5000000000) << qint64(5000000000) << qint64(1) << qint64(300000000000000)
                                        << qint64(5000000000);
    }

    void nudgedChunkSize()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, sent);
        QFETCH(qint64, uploadMs);
        QFETCH(qint64, predicted);
        QFETCH(qint64, next);
        qint64 predictedGoodSize = 0;
        // The arguments after the time are the target of 60000 ms, the minimum and the maximum.
        QCOMPARE(PropagateUploadFileNG::nudgedChunkSize(current, sent, uploadMs, 60000, 5000000, 5000000000, &predictedGoodSize), next);
        QCOMPARE(predictedGoodSize, predicted);
    }

    // Sizes of 0 (from an unreadable environment variable, say) would send
    // nothing forever; the defaults stand in.
    void invalidChunkSizesFallBack()
    {
        Test::PropagationFolder folder;
        folder.options()._initialChunkSize = 0;
        folder.options()._minChunkSize = 0;
        folder.options()._maxChunkSize = 0;
        // The replacement happens while the propagator is made, so no run is needed to see it.
        auto *p = folder.newPropagator();
        // Compared with a default-constructed SyncOptions, so the test keeps holding if the
        // defaults change.
        const SyncOptions defaults;
        QCOMPARE(p->syncOptions()._initialChunkSize, defaults._initialChunkSize);
        // The propagator keeps the current chunk size in a field of its own, which has to start
        // from the corrected value and not from 0.
        QCOMPARE(p->_chunkSize, defaults._initialChunkSize);
        QCOMPARE(p->syncOptions().minChunkSize(), defaults.minChunkSize());
        QCOMPARE(p->syncOptions().maxChunkSize(), defaults.maxChunkSize());
    }

    // The chunk size adapts between the chunks of a file; with a target
    // duration of 0 it stays.
    void chunkSizeAdapts()
    {
        Test::PropagationFolder folder(account(true));
        useSmallChunks(folder);
        // Overrides the 0 from useSmallChunks() and so switches the adaption on.
        folder.options()._targetChunkUploadDuration = std::chrono::milliseconds(60000);
        // The first chunk reaches this bound if it takes at most 20 seconds: 65536 * 60000 / 20000
        // is 196608, and the mean with 65536 is 131072. A faster upload is cut to the same value.
        folder.options()._maxChunkSize = 2 * chunk;
        auto item = localFile(folder, QStringLiteral("big.bin"), randomBytes(fileSize));
        const int since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        // Fast chunks grow toward the maximum: 64 KiB, then 128 KiB.
        const auto puts = requestsOf(QStringLiteral("PUT"), since);
        // The parts have 65536, 131072 and 8193 bytes, so three requests are enough where the
        // constant size needs four.
        QCOMPARE(puts.size(), 3);
        QCOMPARE(headersOf(puts[1]).value(QStringLiteral("HF-Chunk-Offset")).toString(), QString::number(chunk));
        // The offset is the sum of the sizes sent, 65536 + 131072 = 196608, and not the chunk's
        // number times the current size.
        QCOMPARE(headersOf(puts[2]).value(QStringLiteral("HF-Chunk-Offset")).toString(), QString::number(3 * chunk));
        // The adapted size stays on the propagator after the file is done.
        QCOMPARE(folder.propagator()->_chunkSize, 2 * chunk);
    }
};

// The class declares Q_OBJECT in a .cpp file, so the moc output is included after it; without that
// the test slots would not be found.
QUILLMOOR_TEST_MAIN(TestChunkedUpload)
#include "tst_chunkedupload.moc"
