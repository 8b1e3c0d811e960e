// Uploads through the propagator against the test server, and the upload
// device, poll job and helpers they are made of.

#include "propagationfixture.h"
#include "fakenetwork.h"
#include "testserver.h"
#include "testutils.h"

#include "bandwidthmanager.h"
#include "cleanuppollsjob.h"
#include "deletejob.h"
#include "filesystem.h"
#include "propagateuploadfilev1.h"
#include "putfilejob.h"
#include "syncjournalfilerecord.h"
#include "uploaddevice.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace VRN;

// Runs uploads end to end against one local test server, and checks separately the parts an upload
// is built from: request headers, the last request's timeout, the device that feeds the body, the
// poll job and the parsing of error replies. An end-to-end test prepares the server, writes a
// local file with a matching sync item, and lets the propagator run it. It then compares the
// item's result, the client's journal, the file on the server and the server's request log. The
// log is read from a mark taken beforehand, so earlier requests don't count. The server is started
// once and wiped before each test, so tests share the process but no server content.
class TestUpload : public QObject
{
    Q_OBJECT
    Test::TestServer _server;

    // Gives the client side its own folder, with an account that logs in to the running server.
    // Tests that never talk to the server build a PropagationFolder without arguments instead.
    Test::PropagationFolder newFolder()
    {
        const auto user = _server.user();
        return Test::PropagationFolder(Test::makeAccount(_server.url(), user.name, user.password));
    }

    QString user() const { return _server.user().name; }
    // Looks the path up as a key in the server's current tree, written as in "up/file.bin". A path
    // that isn't there gives an empty object whose fields read as empty strings or 0. Each call
    // asks again, so a value needed after a run has to be fetched before it.
    QJsonObject node(const QString &path) { return _server.tree(user()).value(path).toObject(); }

    // The size is also the seed, so the bytes are the same on each run and a failure can be
    // repeated. Two calls with the same size return equal contents; tests that must tell an old
    // file from a new one use different sizes, such as 300000 and 600000.
    static QByteArray randomBytes(int size)
    {
        QByteArray data(size, Qt::Uninitialized);
        QRandomGenerator gen(size);
        for (auto &c : data) {
            c = char(gen.generate());
        }
        return data;
    }

    // A local file as discovery saw it, and its upload item.
    static SyncFileItemPtr localFile(Test::PropagationFolder &folder, const QString &path, const QByteArray &contents,
        DorvEnums::SyncInstructions instruction = DorvEnums::DORV_INSTRUCTION_NEW)
    {
        QDir().mkpath(QFileInfo(folder.path(path)).path());
        Test::writeFile(folder.path(path), contents);
        // Set after the write, because writing stamps the file with the current time. The item
        // below gets the same time and the real size, so the upload finds the file just as the
        // item describes it.
        FileSystem::setModTime(folder.path(path), 1600000000);
        auto item = Test::makeItem(path, instruction, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_size = contents.size();
        item->_modtime = 1600000000;
        return item;
    }

    // Returns the number of the newest log entry, to be passed as the starting point to
    // requestsOf() after the action under test. An empty log gives 0, which asks for the log from
    // its beginning.
    int lastLogSeq()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // Filters the log by HTTP method and keeps its order, which cleanupPolls() relies on to see
    // which poll came first.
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

private slots:
    // If this check fails, Qt Test skips the test functions, so none of them has to handle a
    // server that isn't running.
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Qt Test calls this before each data row too, not just before each function. Faults a row
    // left unused, or that never wear out, are gone before the next row starts, and so are the
    // files it put on the server.
    void init()
    {
        QVERIFY(_server.clearFaults());
        QVERIFY(_server.reset());
    }

    void uploadsAndRecords_data()
    {
        QTest::addColumn<int>("size");
        // A file without content still has to be sent: the row expects one PUT, a total length of
        // 0 and the SHA1 of empty input.
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 1000;
        QTest::newRow("larger") << 700000;
    }

    void uploadsAndRecords()
    {
        QFETCH(int, size);
        const auto contents = randomBytes(size);
        auto folder = newFolder();
        auto item = localFile(folder, QStringLiteral("up/file.bin"), contents);
        int status = 0;
        // The run below is given the file's item alone and no item for its folder, so the parent
        // folder must be on the server beforehand.
        const auto folderNode = _server.control("POST", QStringLiteral("fs"), {{"op", "mkdir"}, {"user", user()}, {"path", "up"}}, &status);
        QCOMPARE(status, 200);
        QVERIFY(!folderNode.isEmpty());
        const int since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QVERIFY(item->_errorString.isEmpty());

        QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("up/file.bin"))), contents);
        const auto serverNode = node(QStringLiteral("up/file.bin"));
        QCOMPARE(serverNode.value(QStringLiteral("mtime")).toInteger(), 1600000000);

        const auto puts = requestsOf(QStringLiteral("PUT"), since);
        QCOMPARE(puts.size(), 1);
        const auto headers = headersOf(puts.first());
        QCOMPARE(headers.value(QStringLiteral("X-HF-Mtime")).toString(), QStringLiteral("1600000000"));
        QCOMPARE(headers.value(QStringLiteral("HF-Total-Length")).toString(), QString::number(size));
        QCOMPARE(headers.value(QStringLiteral("Content-Type")).toString(), QStringLiteral("application/octet-stream"));
        const auto checksum = headers.value(QStringLiteral("HF-Checksum")).toString();
        // The header has the form type, colon, hex digest. The digest is computed here from the
        // original bytes, so it doesn't depend on the client's own checksum code. The same text
        // must later be found in the journal record.
        QCOMPARE(checksum, QStringLiteral("SHA1:") + QString::fromLatin1(QCryptographicHash::hash(contents, QCryptographicHash::Sha1).toHex()));
        // A new file replaces no known version, so there is no etag to name.
        QVERIFY(!headers.contains(QStringLiteral("If-Match")));

        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("up/file.bin"), &rec));
        QVERIFY(rec.isValid());
        // The etag and file id are compared with what the server itself holds, since the next sync
        // uses the record to decide whether either side changed.
        QCOMPARE(rec._etag, serverNode.value(QStringLiteral("etag")).toString().toUtf8());
        QCOMPARE(rec._fileId, serverNode.value(QStringLiteral("id")).toString().toUtf8());
        QCOMPARE(rec._checksumHeader, checksum.toUtf8());
        QCOMPARE(rec._fileSize, qint64(size));
        // Upload info describes an unfinished transfer. Once the file is recorded, none may be
        // left that a later upload could try to continue.
        QVERIFY(!folder.journal()->getUploadInfo(QStringLiteral("up/file.bin"))._valid);
    }

    // An update names the version it replaces; a stale one is refused and
    // asks for another sync.
    void updateReplacesKnownVersionOnly_data()
    {
        QTest::addColumn<bool>("stale");
        QTest::newRow("current") << false;
        QTest::newRow("stale") << true;
    }

    void updateReplacesKnownVersionOnly()
    {
        QFETCH(bool, stale);
        QVERIFY(_server.writeFile(user(), QStringLiteral("doc.txt"), "server version"));
        // Read before the run, because a successful upload gives the file a new etag on the
        // server.
        const auto etag = node(QStringLiteral("doc.txt")).value(QStringLiteral("etag")).toString().toUtf8();
        auto folder = newFolder();
        auto item = localFile(folder, QStringLiteral("doc.txt"), "local edit", DorvEnums::DORV_INSTRUCTION_SYNC);
        // "stale" is an etag the server never gave this file, which stands for a file that was
        // changed remotely after the client last looked.
        item->_etag = stale ? QByteArray("stale") : etag;
        const int since = lastLogSeq();
        folder.run({item});
        // The item holds the bare etag and the header carries it in double quotes, so stale goes
        // out as "stale" with the quotes included. value(0) gives an empty object if no PUT was
        // sent, so the comparison then fails instead of reading past the end of the list.
        QCOMPARE(headersOf(requestsOf(QStringLiteral("PUT"), since).value(0)).value(QStringLiteral("If-Match")).toString(),
            QStringLiteral("\"%1\"").arg(QString::fromUtf8(item->_etag.isEmpty() ? etag : (stale ? QByteArray("stale") : etag))));
        if (stale) {
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QCOMPARE(item->_httpErrorCode, 412);
            QVERIFY(folder.propagator()->_anotherSyncNeeded);
            // A refused upload must leave the remote edit in place; the local edit is still on
            // disk for the next sync to deal with.
            QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("doc.txt"))), QByteArray("server version"));
        } else {
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("doc.txt"))), QByteArray("local edit"));
        }
    }

    // The connection breaks while the body is sent, also on every retry:
    // the server keeps the good file and the journal its
    // record.
    void uploadKilledMidwayKeepsGoodFile()
    {
        const auto good = randomBytes(300000);
        QVERIFY(_server.writeFile(user(), QStringLiteral("keep.bin"), good));
        const auto goodNode = node(QStringLiteral("keep.bin"));
        auto folder = newFolder();
        // Stands for the last successful sync. Its size of 300000 differs from the 600000 bytes
        // now being uploaded, so a record wrongly written for the broken upload would show up in
        // the checks at the end.
        SyncJournalFileRecord old;
        old._path = "keep.bin";
        old._etag = goodNode.value(QStringLiteral("etag")).toString().toUtf8();
        old._fileSize = good.size();
        old._modtime = 1500000000;
        old._type = DorvEnums::ItemTypeFile;
        QVERIFY(folder.journal()->setFileRecord(old));

        auto item = localFile(folder, QStringLiteral("keep.bin"), randomBytes(600000), DorvEnums::DORV_INSTRUCTION_SYNC);
        item->_etag = old._etag;
        // The cut at 200000 bytes falls inside the 600000-byte body, so the server has received
        // part of the new file when the connection goes. With times at 0 the fault isn't used up
        // by the first request and hits the retries as well.
        QVERIFY(_server.addFault({{"method", "PUT"}, {"path", "keep\\.bin$"}, {"cut_request_body", 200000}, {"times", 0}}) >= 0);
        folder.run({item});
        // A closed connection fails the file, a reset one the run.
        QVERIFY2(item->_status == SyncFileItem::NormalError || item->_status == SyncFileItem::FatalError, qPrintable(item->_errorString));

        QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("keep.bin"))), good);
        // Equal contents alone wouldn't show that the file was left untouched; an unchanged etag
        // shows that the server made no new version of it.
        QCOMPARE(node(QStringLiteral("keep.bin")).value(QStringLiteral("etag")), goodNode.value(QStringLiteral("etag")));
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("keep.bin"), &rec));
        QCOMPARE(rec._etag, old._etag);
        QCOMPARE(rec._fileSize, qint64(good.size()));
    }

    // After the server reported a folder full for a file of N bytes, files
    // of N bytes or more in that folder fail without a request; smaller
    // ones are still tried.
    void quotaExceeded()
    {
        auto folder = newFolder();
        auto first = localFile(folder, QStringLiteral("q/a.bin"), randomBytes(5000));
        auto same = localFile(folder, QStringLiteral("q/b.bin"), randomBytes(5000));
        // One byte decides here. The refusal of 5000 bytes leaves folder q with a bound of 4999,
        // so b.bin with 5000 bytes is over it while these 4999 bytes just fit. After this upload
        // the bound is 4999 - 4999 = 0. The last file has 5000 bytes again but lies outside q, so
        // the bound doesn't apply to it.
        auto smaller = localFile(folder, QStringLiteral("q/c.bin"), randomBytes(4999));
        auto elsewhere = localFile(folder, QStringLiteral("d.bin"), randomBytes(5000));
        _server.control("POST", QStringLiteral("fs"), {{"op", "mkdir"}, {"user", user()}, {"path", "q"}});
        // The pattern matches a.bin alone. The 507 that b.bin ends with is therefore set by the
        // client, not answered by the server.
        QVERIFY(_server.addFault({{"method", "PUT"}, {"path", "q/a\\.bin$"}, {"status", 507}}) >= 0);
        // With one job at a time, the answer for a.bin is known before b.bin is started. In
        // parallel, b.bin could be sent before the folder's bound exists.
        folder.options()._parallelNetworkJobs = 1;
        auto *p = folder.newPropagator();
        QSignalSpy insufficient(p, &HarrowfieldPropagator::insufficientRemoteStorage);
        const int since = lastLogSeq();
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        p->start({first, same, smaller, elsewhere});
        QVERIFY(finished.wait());

        QCOMPARE(first->_status, SyncFileItem::DetailError);
        QCOMPARE(first->_httpErrorCode, 507);
        QVERIFY(first->_errorString.startsWith(QLatin1String("Upload of ")));
        QCOMPARE(same->_status, SyncFileItem::DetailError);
        QCOMPARE(same->_httpErrorCode, 507);
        QCOMPARE(smaller->_status, SyncFileItem::Success);
        QCOMPARE(elsewhere->_status, SyncFileItem::Success);
        // One signal comes from the server's 507 for a.bin and one from the local refusal of
        // b.bin, so the user is told in both cases.
        QCOMPARE(insufficient.size(), 2);
        QStringList sent;
        for (const auto &request : requestsOf(QStringLiteral("PUT"), since)) {
            sent.append(request.value(QStringLiteral("path")).toString().section(QLatin1Char('/'), -1));
        }
        QVERIFY(!sent.contains(QStringLiteral("b.bin")));
        // The successful upload lowered the folder's bound by its size.
        QCOMPARE(p->_folderQuota.value(QStringLiteral("q")), qint64(4999 - 4999));
    }

    // Each row is a server answer with the item status it must lead to. An empty error text means
    // that the text isn't checked for that row.
    void refusedUploads_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // This row and the next both answer 400. The exception name makes the difference: with
        // InvalidPath the client sets its own text and a status for bad names, and the server's
        // "bad" isn't shown; without an exception the server's message is passed on.
        QTest::newRow("invalid name") << QJsonObject{{"status", 400}, {"exception", "Sabre\\DAV\\Exception\\InvalidPath"}, {"message", "bad"}}
                                      << int(SyncFileItem::FileNameInvalidOnServer) << "Unable to upload an item with invalid characters";
        QTest::newRow("other bad request") << QJsonObject{{"status", 400}, {"message", "Server says no"}} << int(SyncFileItem::NormalError)
                                           << "Server says no";
        QTest::newRow("locked") << QJsonObject{{"status", 423}} << int(SyncFileItem::FileLocked) << QString();
        QTest::newRow("virus") << QJsonObject{{"status", 415}, {"exception", "Sabre\\DAV\\Exception\\UnsupportedMediaType"}, {"message", "virus found"}}
                               << int(SyncFileItem::NormalError) << "virus found";
    }

    void refusedUploads()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        // No path is given, so the fault applies to whichever PUT comes, here the one for x.txt.
        fault.insert(QStringLiteral("method"), QStringLiteral("PUT"));
        QVERIFY(_server.addFault(fault) >= 0);
        auto folder = newFolder();
        // The journal starts with a locked record and an old lock token in each row, so the check
        // at the end can show that the token goes with a 423 and stays with the other answers.
        SyncJournalFileRecord rec;
        rec._path = "x.txt";
        rec._type = DorvEnums::ItemTypeFile;
        rec._lockstate._locked = true;
        rec._lockstate._lockToken = QStringLiteral("stale-token");
        QVERIFY(folder.journal()->setFileRecord(rec));
        auto item = localFile(folder, QStringLiteral("x.txt"), "content", DorvEnums::DORV_INSTRUCTION_SYNC);
        folder.run({item});
        QCOMPARE(int(item->_status), status);
        if (!error.isEmpty()) {
            QCOMPARE(item->_errorString, error);
        }
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("x.txt"), &rec));
        // A lock answer drops the journal's stale lock token.
        QCOMPARE(rec._lockstate._lockToken.isEmpty(), status == SyncFileItem::FileLocked);
        // The exception's name and message are also kept apart from the error text, for callers
        // that need to tell one refusal from another of the same status.
        if (fault.value(QStringLiteral("status")).toInt() == 415) {
            QCOMPARE(item->_serverExceptionName, QStringLiteral("Sabre\\DAV\\Exception\\UnsupportedMediaType"));
            QCOMPARE(item->_serverExceptionMessage, QStringLiteral("virus found"));
        }
    }

    void notUploaded_data()
    {
        QTest::addColumn<qint64>("modtimeOffset");
        QTest::addColumn<qint64>("chunkSize");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // An offset of 0 means the file was modified at this moment. The chunk size of 100 << 20
        // is 104857600 bytes, far above the 5000-byte file, so chunking plays no part.
        QTest::newRow("still being written") << qint64(0) << qint64(100 << 20) << int(SyncFileItem::SoftError)
                                             << "Local file changed during sync.";
    }

    void notUploaded()
    {
        QFETCH(qint64, modtimeOffset);
        QFETCH(qint64, chunkSize);
        QFETCH(int, status);
        QFETCH(QString, error);
        auto folder = newFolder();
        folder.options()._initialChunkSize = chunkSize;
        auto item = localFile(folder, QStringLiteral("young.bin"), randomBytes(5000));
        // Item and file get the same time, replacing the old one that localFile() set. They agree,
        // so the refusal comes from how recent the change is and not from a mismatch between the
        // two.
        item->_modtime = QDateTime::currentSecsSinceEpoch() + modtimeOffset;
        FileSystem::setModTime(folder.path(QStringLiteral("young.bin")), item->_modtime);
        const int since = lastLogSeq();
        folder.run({item});
        QCOMPARE(int(item->_status), status);
        QCOMPARE(item->_errorString, error);
        QVERIFY(requestsOf(QStringLiteral("PUT"), since).isEmpty());
        // The file is skipped just for now: a soft error has to ask for another sync, or the
        // change would wait for some later trigger.
        QCOMPARE(folder.propagator()->_anotherSyncNeeded, status == SyncFileItem::SoftError);
    }

    // A file on the server stands where the new file goes: removed first.
    // With the checksum known (discovery's, of a type the server takes) the
    // upload goes on as soon as the removal finished.
    void typeChangeDeletesFirst_data()
    {
        QTest::addColumn<bool>("checksumKnown");
        QTest::newRow("checksum computed") << false;
        QTest::newRow("checksum known") << true;
    }

    void typeChangeDeletesFirst()
    {
        QFETCH(bool, checksumKnown);
        // The server holds a folder with a child under the name that is a plain file locally. A
        // PUT can't turn a folder into a file, hence the removal before it.
        _server.control("POST", QStringLiteral("fs"), {{"op", "mkdir"}, {"user", user()}, {"path", "was-dir"}});
        QVERIFY(_server.writeFile(user(), QStringLiteral("was-dir/inner"), "x"));
        auto folder = newFolder();
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("other")), ""));
        auto item = localFile(folder, QStringLiteral("was-dir"), "now a file", DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE);
        if (checksumKnown) {
            // Reusing the item's checksum depends on the server listing its type, so SHA1 is made
            // both supported and preferred. It has to be in place before the run, and the checksum
            // below must be the true one for the contents.
            folder.account()->setCapabilities({{QStringLiteral("checksums"),
                QVariantMap{{QStringLiteral("supportedTypes"), QStringList{QStringLiteral("SHA1")}},
                    {QStringLiteral("preferredUploadType"), QStringLiteral("SHA1")}}}});
            item->_checksumHeader = "SHA1:" + QCryptographicHash::hash("now a file", QCryptographicHash::Sha1).toHex();
        }
        const int since = lastLogSeq();
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        // One DELETE on the folder takes its child along; there is no separate request for
        // was-dir/inner.
        QCOMPARE(requestsOf(QStringLiteral("DELETE"), since).size(), 1);
        QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("was-dir"))), QByteArray("now a file"));
    }

    // The server takes the upload and finishes it later: the client polls
    // the status URL it names, and records the outcome.
    void completedByPolling_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        // The ETag comes with escaped quotes inside the JSON string, while the record must hold
        // polled-etag without them, in the form other etags have in the journal.
        QTest::newRow("finished") << QByteArray("{\"status\":\"finished\",\"fileId\":\"00000077\",\"ETag\":\"\\\"polled-etag\\\"\"}")
                                  << int(SyncFileItem::Success);
        // The poll request itself is answered with 200. The item's 507 has to come from errorCode
        // in the body, so the HTTP status of the poll says nothing about the upload's outcome.
        QTest::newRow("failed") << QByteArray("{\"status\":\"error\",\"errorCode\":507,\"errorMessage\":\"Storage full\"}")
                                << int(SyncFileItem::NormalError);
        QTest::newRow("not json") << QByteArray("<html>") << int(SyncFileItem::NormalError);
    }

    void completedByPolling()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        // A 202 with this header means accepted but not done. The client must not record the file
        // yet and has to ask at the named path, which the second fault answers.
        QVERIFY(_server.addFault({{"method", "PUT"}, {"status", 202}, {"body", ""}, {"set_headers", QJsonObject{{"HF-JobStatus-Location", "/poll/job-1"}}}}) >= 0);
        QVERIFY(_server.addFault({{"method", "GET"}, {"path", "^/poll/job-1$"}, {"status", 200}, {"body", QString::fromUtf8(answer)},
                    {"content_type", "application/json"}}) >= 0);
        auto folder = newFolder();
        auto item = localFile(folder, QStringLiteral("async.bin"), "payload");
        folder.run({item});
        QCOMPARE(int(item->_status), status);
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("async.bin"), &rec));
        const auto polls = folder.journal()->getPollInfos();
        if (status == SyncFileItem::Success) {
            QCOMPARE(rec._etag, QByteArray("polled-etag"));
            QCOMPARE(rec._fileId, QByteArray("00000077"));
            QVERIFY(polls.isEmpty());
        } else {
            // Without a confirmed end there is no valid record, so the file isn't taken for
            // synced.
            QVERIFY(!rec.isValid());
            // Tells the two failing rows apart. A readable error is final, and its poll entry is
            // removed; an unreadable reply leaves the outcome open.
            if (answer.startsWith('{')) {
                QCOMPARE(item->_errorString, QStringLiteral("Storage full"));
                QCOMPARE(item->_httpErrorCode, 507);
                QVERIFY(polls.isEmpty());
            } else {
                // Kept: the next sync asks again.
                QCOMPARE(item->_errorString, QStringLiteral("Invalid JSON reply from the poll URL"));
                QCOMPARE(polls.size(), 1);
                QCOMPARE(polls.first()._url, QStringLiteral("/poll/job-1"));
            }
        }
    }

    // Polls left by an earlier run are finished one after another, in the
    // journal's order.
    void cleanupPolls()
    {
        auto folder = newFolder();
        // Each round leaves what an interrupted sync would: a one-byte local file, a journal entry
        // with that size, and a poll URL whose answer is prepared. The numbers tie them together,
        // so p2.bin must end up with etag e2, and an answer given to the wrong file would be
        // noticed.
        for (int i = 1; i <= 3; ++i) {
            const auto name = QStringLiteral("p%1.bin").arg(i);
            QVERIFY(Test::writeFile(folder.path(name), "x"));
            SyncJournalDb::PollInfo info;
            info._file = name;
            // Stored without a leading slash, while the log below shows the request at
            // /poll/left-1. The URL from a live upload above has the slash, so both forms get
            // used.
            info._url = QStringLiteral("poll/left-%1").arg(i);
            info._modtime = 1600000000;
            info._fileSize = 1;
            folder.journal()->setPollInfo(info);
            const auto body = QStringLiteral("{\"status\":\"finished\",\"fileId\":\"id%1\",\"ETag\":\"e%1\"}").arg(i);
            QVERIFY(_server.addFault({{"method", "GET"}, {"path", QStringLiteral("^/poll/left-%1$").arg(i)}, {"status", 200}, {"body", body}}) >= 0);
        }
        auto *job = new CleanupPollsJob(folder.account(), folder.journal(), folder.localPath(), folder.options()._vfs);
        // Connected before start(), because the job can finish inside that call, as the next test
        // shows when there is nothing to poll.
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        const int since = lastLogSeq();
        job->start();
        QVERIFY(finished.wait());
        QVERIFY(folder.journal()->getPollInfos().isEmpty());
        QStringList order;
        for (const auto &request : requestsOf(QStringLiteral("GET"), since)) {
            order.append(request.value(QStringLiteral("path")).toString());
        }
        // The extra parentheses keep the macro from splitting the list at its commas.
        QCOMPARE(order, (QStringList{"/poll/left-1", "/poll/left-2", "/poll/left-3"}));
        for (int i = 1; i <= 3; ++i) {
            SyncJournalFileRecord rec;
            QVERIFY(folder.journal()->getFileRecord(QStringLiteral("p%1.bin").arg(i), &rec));
            QCOMPARE(rec._etag, QStringLiteral("e%1").arg(i).toUtf8());
        }
    }

    // With an empty journal the job finishes within start() itself: the count is checked right
    // away, without an event loop. Callers must have connected to finished by then.
    void cleanupPollsWithoutPolls()
    {
        Test::PropagationFolder folder;
        auto *job = new CleanupPollsJob(folder.account(), folder.journal(), folder.localPath(), folder.options()._vfs);
        QSignalSpy finished(job, &CleanupPollsJob::finished);
        job->start();
        QCOMPARE(finished.size(), 1);
    }

    // The expected column lists header names. If-Match needs a usable etag, an update, and no
    // removal beforehand. A new file gets If-None-Match even though its row has an etag, unless
    // the old item is deleted first. A type change or a removal leaves nothing to compare with, so
    // neither header is sent.
    void uploadHeaders_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QByteArray>("etag");
        QTest::addColumn<bool>("deleteExisting");
        QTest::addColumn<bool>("conflict");
        QTest::addColumn<QByteArray>("lazyOps");
        QTest::addColumn<QStringList>("expected");

        // Kept as an int because Qt Test requires the value's type to match the column's, and the
        // column is declared as int.
        const int sync = DorvEnums::DORV_INSTRUCTION_SYNC;
        const QStringList base{"Content-Type", "X-HF-Mtime"};
        QTest::newRow("update") << sync << QByteArray("e1") << false << false << QByteArray() << (base + QStringList{"If-Match"});
        QTest::newRow("new file") << int(DorvEnums::DORV_INSTRUCTION_NEW) << QByteArray("e1") << false << false << QByteArray()
                                  << (base + QStringList{"If-None-Match"});
        QTest::newRow("new file, delete first") << int(DorvEnums::DORV_INSTRUCTION_NEW) << QByteArray() << true << false << QByteArray() << base;
        QTest::newRow("type change") << int(DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) << QByteArray("e1") << false << false << QByteArray()
                                     << base;
        QTest::newRow("delete first") << sync << QByteArray("e1") << true << false << QByteArray() << base;
        // The text empty_etag is a marker and not a version; sent as If-Match it would match no
        // file on the server.
        QTest::newRow("empty_etag") << sync << QByteArray("empty_etag") << false << false << QByteArray() << base;
        // The feature is switched on by 1; the next two rows show that 0 and yes leave it off.
        QTest::newRow("lazy ops") << sync << QByteArray() << false << false << QByteArray("1") << (base + QStringList{"HF-LazyOps"});
        QTest::newRow("lazy ops off") << sync << QByteArray() << false << false << QByteArray("0") << base;
        QTest::newRow("lazy ops text") << sync << QByteArray() << false << false << QByteArray("yes") << base;
        QTest::newRow("conflict file") << sync << QByteArray() << false << true << QByteArray()
                                       << (base + QStringList{"HF-Conflict", "HF-ConflictBaseFileId", "HF-ConflictInitialBasePath"});
    }

    void uploadHeaders()
    {
        QFETCH(int, instruction);
        QFETCH(QByteArray, etag);
        QFETCH(bool, deleteExisting);
        QFETCH(bool, conflict);
        QFETCH(QByteArray, lazyOps);
        QFETCH(QStringList, expected);

        Test::PropagationFolder folder;
        // The conflict headers don't come from the item but from the journal's conflict record for
        // the same path, so it must exist before headers() is called.
        if (conflict) {
            ConflictRecord record;
            record._path = "c.txt";
            record._baseFileId = "base-id";
            record._initialBasePath = "orig.txt";
            folder.journal()->setConflictRecord(record);
        }
        // The variable belongs to the whole process. It is removed right after headers() and
        // before the checks, since a failed check returns from the function and would otherwise
        // leave it set for later rows.
        qputenv("HARROWFIELD_LAZYOPS", lazyOps);
        auto item = Test::makeItem(QStringLiteral("c.txt"), DorvEnums::SyncInstructions(instruction), DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_etag = etag;
        PropagateUploadFileV1 job(folder.newPropagator(), item);
        job.setDeleteExisting(deleteExisting);
        const auto headers = job.headers();
        qunsetenv("HARROWFIELD_LAZYOPS");

        QStringList names;
        for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
            names.append(QString::fromLatin1(it.key()));
        }
        // The map's key order is of no interest, so both lists are sorted and compared as sets of
        // names.
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
        QCOMPARE(headers.value("X-HF-Mtime"), QByteArray("1700000000"));
        if (headers.contains("If-Match")) {
            QCOMPARE(headers.value("If-Match"), QByteArray("\"e1\""));
        }
        if (headers.contains("If-None-Match")) {
            QCOMPARE(headers.value("If-None-Match"), QByteArray("*"));
        }
    }

    // The size grants three minutes, or 180000 ms, per 10^9 bytes: 2 GB gives 360000, which
    // replaces the current 300000. 20 GB would give 3600000 and ends one millisecond below half an
    // hour. 1000 bytes give less than a millisecond, so the current value stays. A current value
    // of 4000000 comes out as 1800000, half an hour.
    void lastJobTimeout_data()
    {
        QTest::addColumn<qint64>("current");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("2 GB") << qint64(300000) << qint64(2000000000) << qint64(360000);
        QTest::newRow("20 GB") << qint64(300000) << qint64(20000000000) << qint64(1799999);
        QTest::newRow("small") << qint64(300000) << qint64(1000) << qint64(300000);
        QTest::newRow("long current") << qint64(4000000) << qint64(1000) << qint64(1800000);
    }

    void lastJobTimeout()
    {
        QFETCH(qint64, current);
        QFETCH(qint64, size);
        QFETCH(qint64, expected);
        Test::PropagationFolder folder;
        DeleteJob job(folder.account(), QStringLiteral("x"), {});
        job.setTimeout(current);
        PropagateUploadFileCommon::adjustLastJobTimeout(&job, size);
        QCOMPARE(job.timeoutMsec(), expected);
    }

    // The last request of a large upload may take the time the size gives
    // it, beyond the reply's deadline (here a short one standing in for the
    // usual minutes); a small one is still cut at the deadline.
    void lastJobTimeoutHoldsForTheReply_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("answered");
        // Three minutes per 10^9 bytes: 1000 ms.
        QTest::newRow("large") << qint64(5555556) << true;
        // Its size grants a fraction of a millisecond, so the 200 ms set in the test stand and run
        // out before the answer comes.
        QTest::newRow("small") << qint64(1000) << false;
    }

    void lastJobTimeoutHoldsForTheReply()
    {
        QFETCH(qint64, size);
        QFETCH(bool, answered);
        auto folder = newFolder();
        // The delay of 500 ms lies between the two limits: past the 200 ms deadline, but well
        // within the 1000 ms the large row is granted.
        QVERIFY(_server.addFault({ { "method", "PUT" }, { "path", "last\\.bin$" }, { "delay_ms", 500 } }) >= 0);
        const auto clearFaults = qScopeGuard([this] { _server.clearFaults(); });
        auto body = std::make_unique<QBuffer>();
        body->setData("the end");
        auto job = new PUTFileJob(folder.account(), QStringLiteral("last.bin"), std::move(body), {}, 0);
        // The reply's deadline and the job's timeout are separate limits, both 200 ms here.
        // Raising just one of them would still cut the large row off. The adjustment comes last
        // because it starts from the timeout already set.
        job->setReplyLimits({ 1024 * 1024, 200 });
        job->setTimeout(200);
        PropagateUploadFileCommon::adjustLastJobTimeout(job, size);
        QSignalSpy finished(job, &PUTFileJob::finishedSignal);
        // Starts with a value neither row expects, so the test can't pass if the handler never
        // ran. The handler reads the error during the signal, while the job's reply is at hand.
        auto error = QNetworkReply::UnknownNetworkError;
        connect(job, &PUTFileJob::finishedSignal, this, [job, &error] { error = job->reply()->error(); });
        job->start();
        QVERIFY(finished.wait(20000));
        if (answered) {
            QCOMPARE(error, QNetworkReply::NoError);
            QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("last.bin"))), QByteArray("the end"));
        } else {
            QCOMPARE(error, QNetworkReply::OperationCanceledError);
        }
    }

    // The window asks for 100 bytes from offset 50 of a 120-byte file, so its size is cut to the
    // 70 bytes that exist. Positions count from the window's start: seeking to 10 reads the file
    // from byte 60. Seeking to 70, the end, is allowed; 71 is not.
    void uploadDeviceWindow()
    {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("f"));
        QByteArray contents(120, Qt::Uninitialized);
        // Each byte holds its own offset, so a read from the wrong place gives wrong values and
        // not just a wrong length.
        for (int i = 0; i < contents.size(); ++i) {
            contents[i] = char(i);
        }
        QVERIFY(Test::writeFile(path, contents));

        UploadDevice device(path, 50, 100, nullptr);
        QVERIFY(!device.open(QIODevice::ReadWrite));
        QVERIFY(device.open(QIODevice::ReadOnly));
        QCOMPARE(device.size(), qint64(70));
        QCOMPARE(device.readAll(), contents.mid(50));
        QVERIFY(device.atEnd());
        QVERIFY(!device.seek(71));
        QVERIFY(!device.seek(-1));
        QVERIFY(device.seek(10));
        QCOMPARE(device.read(5), contents.mid(60, 5));
        QVERIFY(device.seek(70));
        QVERIFY(device.atEnd());
        QCOMPARE(device.write("x", 1), qint64(-1));

        // A window that begins behind the end of the file is no error: it opens and is empty, as
        // needed for a file of zero bytes too.
        UploadDevice beyond(path, 200, 10, nullptr);
        QVERIFY(beyond.open(QIODevice::ReadOnly));
        QCOMPARE(beyond.size(), qint64(0));
        QVERIFY(beyond.atEnd());

        // A missing file is noticed on open() and not on construction, so the caller must check
        // the result of open() before sending.
        UploadDevice missing(dir.filePath(QStringLiteral("nope")), 0, 10, nullptr);
        QVERIFY(!missing.open(QIODevice::ReadOnly));
        QVERIFY(!missing.errorString().isEmpty());
    }

    // The file is read ahead in blocks larger than the network layer's
    // pieces: every byte of the window comes out once and in order, also
    // across blocks, after a seek back (a request sent again) and when the
    // file shrank after it was opened.
    void uploadDeviceReadAhead()
    {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("f"));
        QByteArray contents(3 * 1024 * 1024 + 123, Qt::Uninitialized);
        for (int i = 0; i < contents.size(); ++i) {
            // The first term alone repeats after 256 bytes, so a block of 1 MiB in the wrong place
            // would look right. The second term shifts the pattern every 1000 bytes, which makes
            // such a swap visible.
            contents[i] = char(i * 31 + i / 1000);
        }
        QVERIFY(Test::writeFile(path, contents));
        // The window starts off any block boundary and covers two blocks of 1 MiB plus 5000 bytes.
        // It ends at 2103152, well before the file's end, so reading ahead must also stop at the
        // window and not run on into the file.
        const qint64 start = 1000;
        const qint64 size = 2 * 1024 * 1024 + 5000;

        UploadDevice device(path, start, size, nullptr);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QByteArray sent;
        char piece[16 * 1024];
        qint64 read = 0;
        while ((read = device.read(piece, sizeof piece)) > 0) {
            sent.append(piece, read);
        }
        QCOMPARE(sent, contents.mid(start, size));
        QVERIFY(device.atEnd());

        // Ten bytes on each side of the 1 MiB mark: a single read has to join what it needs from
        // two blocks. The seek to 0 then goes back to data that is no longer the current block.
        QVERIFY(device.seek(1024 * 1024 - 10));
        QCOMPARE(device.read(20), contents.mid(start + 1024 * 1024 - 10, 20));
        QVERIFY(device.seek(0));
        QCOMPARE(device.read(7), contents.mid(start, 7));

        // Cut behind the device's back after the first block was read:
        // that block and what is left of the next come out, then nothing.
        UploadDevice shrunk(path, start, size, nullptr);
        QVERIFY(shrunk.open(QIODevice::ReadOnly));
        // This small read loads the whole first block, which therefore survives the cut on the
        // next line. The file then ends 50 bytes into the second block, so 1048576 + 50 bytes can
        // come out in total; minus the 100 read here, 1048526 remain.
        QCOMPARE(shrunk.read(piece, 100), qint64(100));
        QVERIFY(QFile::resize(path, start + 1024 * 1024 + 50));
        QByteArray rest;
        while ((read = shrunk.read(piece, sizeof piece)) > 0) {
            rest.append(piece, read);
        }
        // The reads end with 0 and not -1, and the device isn't at its end: its size was fixed on
        // opening, and the missing bytes are still owed. This lets the sender tell a shrunken file
        // from a finished one.
        QCOMPARE(read, qint64(0));
        QVERIFY(!shrunk.atEnd());
        QCOMPARE(rest, contents.mid(start + 100, 1024 * 1024 - 50));
    }

    void uploadDevicePacing()
    {
        QTemporaryDir dir;
        const auto path = dir.filePath(QStringLiteral("f"));
        QVERIFY(Test::writeFile(path, QByteArray(10000, 'x')));
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        UploadDevice device(path, 0, 10000, &p->_bandwidthManager);
        // The device registers itself with the manager on construction, before it is opened.
        QCOMPARE(p->_bandwidthManager.uploadDeviceCount(), 1);
        QVERIFY(device.open(QIODevice::ReadOnly));
        QSignalSpy readyRead(&device, &QIODevice::readyRead);
        char buffer[4096];

        device.setChoked(true);
        // 0 means nothing for now, while -1 means the end. A choked device must return 0, or the
        // request would take the body as complete. After the release, readyRead comes through the
        // event loop to make the sender read again.
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
        device.setChoked(false);
        QVERIFY(readyRead.wait());

        device.setBandwidthLimited(true);
        // The quota is used up by reading: 1000 bytes come out although 4096 were asked for, then
        // nothing until more is given or the limit is lifted.
        device.giveBandwidthQuota(1000);
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(1000));
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(0));
        device.setBandwidthLimited(false);
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(4096));
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(4096));
        // The last piece is the remainder: 10000 - 1000 - 4096 - 4096 = 808.
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(808));
        // At the end: a quota changes nothing, and the manager lets go.
        QCOMPARE(device.read(buffer, sizeof buffer), qint64(-1));
        QCOMPARE(p->_bandwidthManager.uploadDeviceCount(), 0);
        // Delivers signals still queued from the steps above before the spy is cleared; one
        // arriving later would be mistaken for an answer to the quota.
        QCoreApplication::processEvents();
        readyRead.clear();
        device.giveBandwidthQuota(1000);
        QVERIFY(!readyRead.wait(50));
    }

    // The 404 row has the same full body as the 400 row but expects nothing, so the status decides
    // whether the body is looked at. A reply without a message still yields its exception name,
    // and one without an exception yields two empty values.
    void exceptionFromReply_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("message");
        const QByteArray full = "<d:error><s:exception>Sabre\\Bad</s:exception><s:message>Go away</s:message></d:error>";
        QTest::newRow("400") << 400 << full << QByteArray("Sabre\\Bad") << QByteArray("Go away");
        QTest::newRow("415 without message") << 415 << QByteArray("<d:error><s:exception>X</s:exception></d:error>") << QByteArray("X")
                                             << QByteArray();
        QTest::newRow("404") << 404 << full << QByteArray() << QByteArray();
        QTest::newRow("no exception") << 403 << QByteArray("<d:error/>") << QByteArray() << QByteArray();
    }

    void exceptionFromReply()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, message);
        Test::FakeReply reply(QNetworkAccessManager::PutOperation, QNetworkRequest(QUrl(QStringLiteral("http://x/"))),
            Test::FakeResponse(status, {}, body));
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        // The fake reply finishes through the event loop, and its status and body have to be in
        // place before they are examined.
        QVERIFY(finished.wait());
        const auto exception = getExceptionFromReply(&reply);
        QCOMPARE(exception.first, name);
        QCOMPARE(exception.second, message);
        // Peeked only: the body is still there.
        QCOMPARE(reply.readAll(), body);
    }
};

// Supplies main() and runs the class above. Because a class with Q_OBJECT is defined in this
// source file and not in a header, its generated moc code is included after it.
QUILLMOOR_TEST_MAIN(TestUpload)
#include "tst_upload.moc"
