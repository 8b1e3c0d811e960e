// Bulk uploads: the multi-file request on the wire, batches of small files
// through the propagator against the test server, and how the server's
// per-file answers end each item, once.

#include "propagationfixture.h"
#include "testserver.h"
#include "testutils.h"

#include "bulkpropagatorjob.h"
#include "filesystem.h"
#include "putmultifilejob.h"
#include "syncjournalfilerecord.h"
#include "uploaddevice.h"
#include "vfsoff.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

using namespace VRN;

namespace {

// Answers every request with "200 {}" and keeps the last one as it came.
class CaptureServer : public QTcpServer
{
public:
    // Holds the request line and headers without the blank line that ends them. It is set before
    // the body has fully arrived, so the test checks `complete` before it trusts either field.
    QByteArray head;
    QByteArray body;
    bool complete = false;

    // Listens on the loopback address without naming a port, so the system picks a free one and
    // the test reads it back through serverPort(). The socket is the context object of its own
    // readyRead connection, so the handler disappears together with the socket.
    CaptureServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            auto *socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        });
        listen(QHostAddress::LocalHost);
    }

    // Ignores case, as HTTP does for header names, and returns the first match. Lines are cut at
    // '\n' alone, so trimmed() also drops the '\r' left at the end. An absent header gives an
    // empty array, which read() then converts to a length of 0.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &line : head.split('\n')) {
            if (line.toLower().startsWith(name.toLower() + ':')) {
                return line.mid(name.size() + 1).trimmed();
            }
        }
        return {};
    }

private:
    // Bytes of the request still arriving. The buffer belongs to the server and not to a
    // connection, so requests must come one after another.
    QByteArray _buffer;

    // Runs for every readyRead and parses the buffer from its start again, because a body of more
    // than 70000 bytes can arrive in several pieces. Until the request is whole it returns without
    // answering, and the next piece continues from the same buffer.
    void read(QTcpSocket *socket)
    {
        _buffer += socket->readAll();
        const auto end = _buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        head = _buffer.left(end);
        const auto length = header("Content-Length").toLongLong();
        // The 4 skips the "\r\n\r\n" found at `end`. With the headers ending at offset 200 and a
        // Content-Length of 70, the request is whole once 274 bytes are buffered.
        if (_buffer.size() - end - 4 < length) {
            return;
        }
        body = _buffer.mid(end + 4, length);
        complete = true;
        // Emptied so that a following request would be parsed from its own first byte.
        _buffer.clear();
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
        // Carries out the "Connection: close" of the answer. disconnectFromHost() still sends
        // pending bytes before it closes, so the reply is not cut short.
        socket->disconnectFromHost();
    }
};

// No virtual files; the placeholder update fails or reports the file in
// use for one chosen file.
class TroubledVfs : public VfsOff
{
    Q_OBJECT
public:
    // Matched against the item's `_file`, the same path a test gives to localFile(), and not
    // against the filename argument.
    QString troubledFile;
    // Selects the kind of trouble: true yields the Locked result, false the error text.
    bool locked = false;

    // Locked is a regular value of the Result, while the string fills its error side.
    // metadataFailure() relies on this difference: the first ends the item as SoftError, the
    // second as FatalError.
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &filename, const SyncFileItem &item, const QString &,
        UpdateMetadataTypes) override
    {
        Q_UNUSED(filename)
        if (item._file != troubledFile) {
            return ConvertToPlaceholderResult::Ok;
        }
        if (locked) {
            return ConvertToPlaceholderResult::Locked;
        }
        return QStringLiteral("disk on fire");
    }
};

}

// One test server lives as long as the class and is reset before each test. Apart from the wire
// test, which talks to CaptureServer, the tests either start a whole propagator run or drive a
// single BulkPropagatorJob through runJob(). They then compare the item's status, the journal and
// the server's log or files.
class TestBulkUpload : public QObject
{
    Q_OBJECT
    Test::TestServer _server;

    QString user() const { return _server.user().name; }

    // Builds a new account for the server's current user. Tests that need other options set them
    // on the returned folder before they call newPropagator().
    Test::PropagationFolder newFolder()
    {
        const auto user = _server.user();
        return Test::PropagationFolder(Test::makeAccount(_server.url(), user.name, user.password));
    }

    // Creates the file on disk and the item discovery would have produced for it, with matching
    // size and modification time. Tests that need a mismatch change the item afterwards, as
    // batchTotalsAre64Bit() does with the size.
    static SyncFileItemPtr localFile(Test::PropagationFolder &folder, const QString &path, const QByteArray &contents)
    {
        QDir().mkpath(QFileInfo(folder.path(path)).path());
        Test::writeFile(folder.path(path), contents);
        // Has to follow the write, which would otherwise leave the current time on the file. The
        // constant value lets the tests compare the server's mtime exactly.
        FileSystem::setModTime(folder.path(path), 1600000000);
        auto item = Test::makeItem(path, DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        item->_size = contents.size();
        item->_modtime = 1600000000;
        return item;
    }

    // Marks a point in the server's log. Taken just before a run, it lets countRequests() leave
    // out what the setup sent; an empty log gives 0.
    int lastLogSeq()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    int countRequests(const QString &method, int since)
    {
        int count = 0;
        for (const auto &entry : _server.requestLog(since)) {
            count += entry.toObject().value(QStringLiteral("method")).toString() == method ? 1 : 0;
        }
        return count;
    }

    // Compares shared pointers, so it counts reports of this very item object and not of another
    // item with the same path. A result of 1 proves that the item was neither forgotten nor
    // reported twice.
    static int reports(const Test::PropagationFolder &folder, const SyncFileItemPtr &item)
    {
        return int(std::count(folder.completed().cbegin(), folder.completed().cend(), item));
    }

    // Runs a bulk upload job of `items` on its own; the statuses it
    // finished with.
    static QList<SyncFileItem::Status> runJob(HarrowfieldPropagator *p, const std::deque<SyncFileItemPtr> &items,
        std::unique_ptr<BulkPropagatorJob> *keep = nullptr)
    {
        auto job = std::make_unique<BulkPropagatorJob>(p, items);
        // Set up before the job is scheduled, because the job may finish while
        // scheduleSelfOrChild() is still running.
        QSignalSpy finished(job.get(), &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        // QSignalSpy::wait() reacts to signals that arrive during the wait, so an end that has
        // already come must be checked first. After 30 seconds without an end the list stays
        // empty, which fails the callers' comparisons.
        if (finished.isEmpty() && !finished.wait(30000)) {
            return {};
        }
        // A second end would come from the event loop.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        // Collects all recorded ends instead of the last one, so that a job that finished twice
        // gives a list of two and fails the callers' checks.
        QList<SyncFileItem::Status> statuses;
        for (const auto &args : finished) {
            statuses.append(args.first().value<SyncFileItem::Status>());
        }
        // Without `keep` the job is destroyed on return. batchSizeRule() passes it to read the
        // job's batch size after the end.
        if (keep) {
            *keep = std::move(job);
        }
        return statuses;
    }

private slots:
    void initTestCase() { QVERIFY2(_server.start(), qPrintable(_server.errorString())); }

    // Qt Test calls this before every test function and every data row, so neither an unused fault
    // nor an uploaded file reaches the next row.
    void init()
    {
        QVERIFY(_server.clearFaults());
        QVERIFY(_server.reset());
    }

    // One POST, one body part per file in the given order; each part's
    // headers in byte order of their names, its body the file's bytes.
    void multiFileRequest()
    {
        CaptureServer capture;
        QTemporaryDir dir;
        // The sizes cover a small file, an empty one that must still get its own part, and one
        // large enough to need several reads.
        const QList<QByteArray> contents{"first file", QByteArray(), QByteArray(70000, 'z')};
        // QMap sorts by key, so the order written here does not matter: the first map is sent as
        // Content-Length, Content-Type, HF-Checksum, X-File-Path.
        const QList<QMap<QByteArray, QByteArray>> headers{
            {{"X-File-Path", "/b"}, {"Content-Length", "10"}, {"HF-Checksum", "SHA1:1"}, {"Content-Type", "application/octet-stream"}},
            {{"X-File-Path", "/a"}, {"Content-Length", "0"}},
            {{"X-File-Mtime", "5"}, {"X-File-Path", "/c"}, {"Content-Length", "70000"}},
        };
        std::vector<SingleUploadFileData> files;
        QList<QPointer<QObject>> devices;
        for (int i = 0; i < contents.size(); ++i) {
            const auto path = dir.filePath(QString::number(i));
            QVERIFY(Test::writeFile(path, contents[i]));
            auto device = std::make_unique<UploadDevice>(path, 0, contents[i].size(), nullptr);
            QVERIFY(device->open(QIODevice::ReadOnly));
            // The weak pointer is taken before the device moves into `files`, as the local
            // unique_ptr is null afterwards. It shows at the end whether the job released the
            // device.
            devices.append(device.get());
            files.push_back(SingleUploadFileData{std::move(device), headers[i]});
        }

        auto account = Test::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(capture.serverPort())), QStringLiteral("u"),
            QStringLiteral("p"));
        // The job deletes itself after it has finished, so the test keeps a QPointer and does not
        // delete it.
        QPointer<PutMultiFileJob> job = new PutMultiFileJob(account,
            QUrl(QStringLiteral("http://127.0.0.1:%1/remote.php/dav/bulk").arg(capture.serverPort())), std::move(files));
        QSignalSpy finished(job.data(), &PutMultiFileJob::finishedSignal);
        QSignalSpy progress(job.data(), &PutMultiFileJob::uploadProgress);
        job->start();
        QVERIFY(finished.wait());
        QCOMPARE(finished.size(), 1);
        QVERIFY(capture.complete);

        QVERIFY(capture.head.startsWith("POST /remote.php/dav/bulk "));
        // Accepts the boundary with or without quotes. If the header has another form, captured(1)
        // is empty and the check below fails.
        const auto boundary = QRegularExpression(QStringLiteral("^multipart/related; boundary=\"?([^\";]+)\"?$"))
                                  .match(QString::fromLatin1(capture.header("Content-Type")))
                                  .captured(1)
                                  .toLatin1();
        QVERIFY(!boundary.isEmpty());
        // The progress counts the whole request (the network layer ends
        // with a report of zeros).
        qint64 total = 0;
        // Argument 1 of the signal is the total. Taking the largest value makes the closing report
        // of zeros harmless.
        for (const auto &report : progress) {
            total = std::max(total, report.at(1).toLongLong());
        }
        QCOMPARE(total, qint64(capture.body.size()));

        const QByteArray delimiter = "--" + boundary;
        QList<QByteArray> chunks;
        qsizetype at = capture.body.indexOf(delimiter);
        while (at >= 0) {
            const auto from = at + delimiter.size();
            // The final delimiter is the boundary followed by two more dashes, and it ends the
            // list of parts.
            if (capture.body.mid(from, 2) == "--") {
                break;
            }
            // The part lies between this delimiter and the next. With `from` at 40 and `next` at
            // 100 it is the 56 bytes starting at 42, without the line break at either end.
            const auto next = capture.body.indexOf(delimiter, from);
            QVERIFY(next > 0);
            // Between "\r\n" after the delimiter and the "\r\n" before the next.
            chunks.append(capture.body.mid(from + 2, next - from - 4));
            at = next;
        }
        QCOMPARE(chunks.size(), 3);
        for (int i = 0; i < 3; ++i) {
            // The first blank line separates the headers from the content. For the empty file
            // nothing follows it, and the part still has to contain it.
            const auto split = chunks[i].indexOf("\r\n\r\n");
            QVERIFY(split >= 0);
            QList<QByteArray> names;
            for (const auto &line : chunks[i].left(split).split('\n')) {
                names.append(line.left(line.indexOf(':')));
                QCOMPARE(line.mid(line.indexOf(':') + 1).trimmed(), headers[i].value(names.last()));
            }
            // keys() comes sorted, so this one comparison covers the order of the headers as well
            // as missing or additional ones.
            QCOMPARE(names, headers[i].keys());
            QCOMPARE(chunks[i].mid(split + 4), contents[i]);
        }

        // The job goes by itself, and its files with it.
        QTRY_VERIFY(job.isNull());
        // The devices were handed over with the files, so they have to be gone once the job is.
        for (const auto &device : devices) {
            QVERIFY(device.isNull());
        }
    }

    // Held-back uploads go up in bulk at the end of the run, in batches cut
    // by the maximum chunk size; every file arrives and is recorded.
    void bulkUploadAtTheEndOfTheRun_data()
    {
        QTest::addColumn<qint64>("maxChunkSize");
        // A batch closes once its total reaches the limit. With 2500 and files of 1000 bytes, 2000
        // still admits a third file and 3000 does not, so 21 files make 7 requests.
        QTest::addColumn<int>("requests");
        QTest::newRow("one batch") << qint64(5000000000) << 1;
        QTest::newRow("batches of three") << qint64(2500) << 7;
    }

    void bulkUploadAtTheEndOfTheRun()
    {
        QFETCH(qint64, maxChunkSize);
        QFETCH(int, requests);
        // The items contain no directory, so the parent of the "sub/" files has to exist on the
        // server beforehand.
        _server.control("POST", QStringLiteral("fs"), {{"op", "mkdir"}, {"user", user()}, {"path", "sub"}});
        auto folder = newFolder();
        folder.options()._maxChunkSize = maxChunkSize;
        QList<SyncFileItemPtr> items;
        // Six files (0, 4, 8, 12, 16 and 20) go to "sub", the rest to the root. Their letters
        // differ, so swapped contents would show, and file 20 is empty.
        for (int i = 0; i < 21; ++i) {
            const QString path = (i % 4 == 0 ? QStringLiteral("sub/f%1.bin") : QStringLiteral("f%1.bin")).arg(i);
            items.append(localFile(folder, path, i == 20 ? QByteArray() : QByteArray(1000, char('a' + i))));
        }

        auto *p = folder.newPropagator();
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        const int since = lastLogSeq();
        // The run starts without items; the uploads are queued before control returns to the event
        // loop.
        p->start({});
        for (const auto &item : std::as_const(items)) {
            p->pushDelayedUploadTask(item);
        }
        // Waits for an end still to come, so the run must not finish inside start() or the loop
        // above.
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);

        QCOMPARE(countRequests(QStringLiteral("POST"), since), requests);
        QCOMPARE(countRequests(QStringLiteral("PUT"), since), 0);
        const auto serverTree = _server.tree(user());
        for (const auto &item : std::as_const(items)) {
            QCOMPARE(reports(folder, item), 1);
            QCOMPARE(item->_status, SyncFileItem::Success);
            QCOMPARE(Test::readFile(_server.filesPath(user(), item->_file)), Test::readFile(folder.path(item->_file)));
            const auto node = serverTree.value(item->_file).toObject();
            // The time has to come from the item, as the time of the upload would differ from the
            // constant.
            QCOMPARE(node.value(QStringLiteral("mtime")).toInteger(), 1600000000);
            SyncJournalFileRecord rec;
            QVERIFY(folder.journal()->getFileRecord(item->_file, &rec));
            QCOMPARE(rec._etag, node.value(QStringLiteral("etag")).toString().toUtf8());
            QCOMPARE(rec._fileId, node.value(QStringLiteral("id")).toString().toUtf8());
            // A finished upload must leave no resume information behind, and the file must not be
            // barred from later bulk uploads.
            QVERIFY(!folder.journal()->getUploadInfo(item->_file)._valid);
            QVERIFY(!p->isInBulkUploadBlackList(item->_file));
        }
    }

    // The server's answer for each file decides how the file ends; every
    // file is reported once and the job ends once.
    void replyHandling_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // Builds a fault that replaces the server's answer with one result object, keyed by the
        // file's path with a leading slash.
        const auto reply = [](const QJsonObject &entry) {
            const QJsonObject body{{QStringLiteral("/f.bin"), entry}};
            return QJsonObject{{"status", 200}, {"body", QString::fromUtf8(QJsonDocument(body).toJson())}, {"content_type", "application/json"}};
        };
        // The etag is quoted here, and replyHandling() expects it without quotes. The same answer
        // has to yield the write permission and the shared flag.
        const QJsonObject stored{{"error", false}, {"etag", "\"e-1\""}, {"fileid", "00000042x"}, {"HF-FileID", "00000042x"},
            {"permissions", "RGDNVWS"}, {"X-HF-MTime", "accepted"}};
        // Changes one of the two id members. The upload still succeeds, and the item is expected
        // to keep the id it had before.
        auto otherId = stored;
        otherId.insert(QStringLiteral("HF-FileID"), QStringLiteral("00000099x"));
        QTest::newRow("stored") << reply(stored) << int(SyncFileItem::Success) << QString();
        QTest::newRow("file id changed") << reply(otherId) << int(SyncFileItem::Success) << QString();
        QTest::newRow("refused") << reply({{"error", true}, {"message", "Nope"}}) << int(SyncFileItem::NormalError) << "Nope";
        // An answer without the "error" member counts as a failure, even though it carries an
        // etag.
        QTest::newRow("no error member") << reply({{"etag", "\"e-2\""}}) << int(SyncFileItem::NormalError) << QString();
        QTest::newRow("not answered") << QJsonObject{{"status", 200}, {"body", "{}"}} << int(SyncFileItem::NormalError)
                                      << "The server did not report the result of the upload";
        QTest::newRow("request failed") << QJsonObject{{"status", 500}, {"body", "oops"}} << int(SyncFileItem::NormalError)
                                        << "Network error: ";
    }

    void replyHandling()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        fault.insert(QStringLiteral("method"), QStringLiteral("POST"));
        QVERIFY(_server.addFault(fault) >= 0);
        auto folder = newFolder();
        auto item = localFile(folder, QStringLiteral("f.bin"), "hello");
        // Gives the item a known id, so that the row with another id has something to keep.
        item->_fileId = "00000042x";
        auto *p = folder.newPropagator();

        const auto ends = runJob(p, {item});
        QCOMPARE(ends.size(), 1);
        QCOMPARE(reports(folder, item), 1);
        QCOMPARE(int(item->_status), status);
        // `error` is a prefix, which lets the network row leave the rest of the text open. Every
        // string starts with an empty one, so the second half demands that an empty expectation
        // meets an empty message.
        QVERIFY2(item->_errorString.startsWith(error) && (error.isEmpty() == item->_errorString.isEmpty()), qPrintable(item->_errorString));
        // The job's own end is not the item's status: without failures it ends with NoStatus.
        QCOMPARE(ends.first(), status == SyncFileItem::Success ? SyncFileItem::NoStatus : SyncFileItem::NormalError);
        QCOMPARE(p->isInBulkUploadBlackList(QStringLiteral("f.bin")), status != SyncFileItem::Success);

        SyncJournalFileRecord rec;
        // The lookup also succeeds when there is no record; isValid() tells the two cases apart.
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("f.bin"), &rec));
        if (status == SyncFileItem::Success) {
            QCOMPARE(item->_etag, QByteArray("e-1"));
            QCOMPARE(item->_fileId, QByteArray("00000042x"));
            QVERIFY(item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed));
            QVERIFY(item->_isShared);
            QCOMPARE(rec._etag, QByteArray("e-1"));
            QVERIFY(!folder.journal()->getUploadInfo(QStringLiteral("f.bin"))._valid);
        } else {
            QVERIFY(!rec.isValid());
            const auto info = folder.journal()->getUploadInfo(QStringLiteral("f.bin"));
            QVERIFY(info._valid);
            // A file the server refused counts toward a reset of the upload.
            const bool refused = fault.value(QStringLiteral("body")).toString().contains(QLatin1String("/f.bin"));
            // The two rows that answer for the file itself get 412 on the item, although the HTTP
            // status was 200. A missing answer or a failed request leaves the error count at 0.
            if (refused) {
                QCOMPARE(item->_httpErrorCode, 412);
            }
            QCOMPARE(info._errorCount, refused ? 1 : 0);
        }
    }

    // A new file where the server got a file discovery never saw is
    // refused; the server's file stays.
    void newFileLeavesAnUnseenServerFile()
    {
        // Written directly on the server, so neither the item nor the journal knows about it.
        QVERIFY(_server.writeFile(user(), QStringLiteral("f.bin"), "the other client's"));
        auto folder = newFolder();
        auto item = localFile(folder, QStringLiteral("f.bin"), "mine");
        auto *p = folder.newPropagator();
        QCOMPARE(runJob(p, {item}), QList<SyncFileItem::Status>{SyncFileItem::NormalError});
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QCOMPARE(Test::readFile(_server.filesPath(user(), QStringLiteral("f.bin"))), QByteArray("the other client's"));
    }

    // A stored file whose record cannot be written is not a success.
    void metadataFailure_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("update failed") << false << int(SyncFileItem::FatalError) << "Error updating metadata: disk on fire";
        QTest::newRow("file in use") << true << int(SyncFileItem::SoftError) << "The file bad.bin is currently in use";
    }

    void metadataFailure()
    {
        QFETCH(bool, locked);
        QFETCH(int, status);
        QFETCH(QString, error);
        auto folder = newFolder();
        auto vfs = QSharedPointer<TroubledVfs>::create();
        vfs->troubledFile = QStringLiteral("bad.bin");
        vfs->locked = locked;
        // Set before newPropagator(), so that the run works with this object.
        folder.options()._vfs = vfs;
        auto good = localFile(folder, QStringLiteral("good.bin"), "good");
        auto bad = localFile(folder, QStringLiteral("bad.bin"), "bad");
        auto *p = folder.newPropagator();

        // Both files go through one job, which shows that the trouble with one does not spoil the
        // other.
        const auto ends = runJob(p, {good, bad});
        // The job reports NormalError in both rows, whether the item ended as FatalError or
        // SoftError.
        QCOMPARE(ends, QList<SyncFileItem::Status>{SyncFileItem::NormalError});
        QCOMPARE(reports(folder, good), 1);
        QCOMPARE(reports(folder, bad), 1);
        QCOMPARE(good->_status, SyncFileItem::Success);
        QCOMPARE(int(bad->_status), status);
        QCOMPARE(bad->_errorString, error);
        QVERIFY(p->isInBulkUploadBlackList(QStringLiteral("bad.bin")));
    }

    // Sizes add up in 64 bits: three files that discovery saw at 3 GB each
    // do not fit into one batch of at most 5 GB.
    void batchTotalsAre64Bit()
    {
        auto folder = newFolder();
        std::deque<SyncFileItemPtr> items;
        for (int i = 1; i <= 3; ++i) {
            items.push_back(localFile(folder, QStringLiteral("g%1.bin").arg(i), "small now"));
            // In 32 bits the sum of 9000000000 would wrap to 410065408, below the limit, and one
            // request would carry all three. In 64 bits the second file brings the total to
            // 6000000000, which closes the batch and leaves the third for another request.
            items.back()->_size = 3000000000;
        }
        auto *p = folder.newPropagator();
        const int since = lastLogSeq();
        QCOMPARE(runJob(p, items), QList<SyncFileItem::Status>{SyncFileItem::NoStatus});
        QCOMPARE(countRequests(QStringLiteral("POST"), since), 2);
        for (const auto &item : items) {
            QCOMPARE(item->_status, SyncFileItem::Success);
        }
    }

    // After a failed batch the batch size halves; when a later batch finds
    // the same half, the job stops and what it never took is reported as
    // not uploaded.
    void batchSizeRule()
    {
        // The prepared answer refuses b1 and applies to the first POST; the second request reaches
        // the server's normal handling.
        const QJsonObject body{{QStringLiteral("/b1.bin"), QJsonObject{{"error", true}, {"message", "no"}}}};
        QVERIFY(_server.addFault({{"method", "POST"}, {"status", 200}, {"body", QString::fromUtf8(QJsonDocument(body).toJson())}}) >= 0);
        auto folder = newFolder();
        // A file of 600 bytes exceeds this limit alone, so a batch holds one file: b1 fails, b2
        // succeeds, and the job stops before b3.
        folder.options()._maxChunkSize = 500;
        QList<SyncFileItemPtr> items;
        for (int i = 1; i <= 4; ++i) {
            items.append(localFile(folder, QStringLiteral("b%1.bin").arg(i), QByteArray(600, 'x')));
        }
        auto *p = folder.newPropagator();
        const int since = lastLogSeq();
        std::unique_ptr<BulkPropagatorJob> job;
        const auto ends = runJob(p, {items.begin(), items.end()}, &job);
        QCOMPARE(ends, QList<SyncFileItem::Status>{SyncFileItem::NormalError});
        QCOMPARE(countRequests(QStringLiteral("POST"), since), 2);
        QCOMPARE(job->batchSize(), 1);
        QCOMPARE(items[0]->_status, SyncFileItem::NormalError);
        QCOMPARE(items[0]->_errorString, QStringLiteral("no"));
        QCOMPARE(items[1]->_status, SyncFileItem::Success);
        // The files that were not sent end as SoftError with a message, and the run asks for
        // another sync to pick them up.
        for (int i = 2; i < 4; ++i) {
            QCOMPARE(items[i]->_status, SyncFileItem::SoftError);
            QVERIFY(!items[i]->_errorString.isEmpty());
        }
        for (const auto &item : std::as_const(items)) {
            QCOMPARE(reports(folder, item), 1);
        }
        QVERIFY(p->_anotherSyncNeeded);
    }
};

// TroubledVfs and TestBulkUpload declare Q_OBJECT inside a .cpp file, so the moc output has to be
// included below, after both classes are complete.
QUILLMOOR_TEST_MAIN(TestBulkUpload)
#include "tst_bulkupload.moc"
