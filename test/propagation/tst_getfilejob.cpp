/*
 * Runs download jobs against a scripted server and checks what lands in the target device, which
 * error is reported and which headers were sent. A test fills in a `FakeServer`, and `makeAccount`
 * ties it to an account whose network manager records requests and answers with that one response.
 * The job then runs from the event loop, through `runJob` or, where the test must act while data
 * flows, through a spy and a loop of its own. The server and the device are locals that the job
 * reaches by pointer, so they have to outlive its run. Decryption of split pieces is tested
 * without any network, by calling the job's writer directly.
 */
#include "../libsync/testcredentials.h"
#include "fakenetwork.h"
#include "testutils.h"

#include "account.h"
#include "encryptionhelper.h"
#include "getencryptedfilejob.h"
#include "getfilejob.h"
#include "httplogger.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSignalSpy>

using namespace VRN;
using Test::FakeAccessManager;
using Test::FakeResponse;

namespace {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// Shared by pointer between a test and the handler set in `makeAccount`: the test writes
// `response` before starting the job and reads `requests` afterwards.
struct FakeServer
{
    FakeResponse response;
    QList<FakeAccessManager::Request> requests;
};

// The account keeps the pointer inside nested lambdas, so `server` must live as long as requests
// can still be made through the account.
AccountPtr makeAccount(FakeServer *server)
{
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
    account->setCredentials(new Test::TestCredentials(QStringLiteral("u"), QStringLiteral("p"), [server] {
        auto qnam = new FakeAccessManager;
        qnam->setHandler([server](const FakeAccessManager::Request &request) {
            server->requests.append(request);
            // Read when the request arrives, not when the account is made, so a test may still
            // change the response in between. A repeated request would get the same answer again.
            return server->response;
        });
        return qnam;
    }));
    return account;
}

// Returns false on a timeout of 5 seconds, and also if the job has signalled its end more than
// once by the time the wait is over.
bool runJob(GETFileJob *job)
{
    // The spy has to exist before `start()`, or an early signal would go uncounted.
    QSignalSpy finished(job, &GETFileJob::finishedSignal);
    job->start();
    return finished.wait(5000) && finished.size() == 1;
}

// Feeds body pieces straight into the decrypting writer.
class FeedableEncryptedJob : public GETEncryptedFileJob
{
public:
    using GETEncryptedFileJob::GETEncryptedFileJob;
    // Returns what the writer reports as consumed. `total` is the length of the whole encrypted
    // body including the tag, not of this piece.
    qint64 feed(const QByteArray &piece, qint64 total)
    {
        // The job is never started here, so no reply supplies the length; it is set by hand before
        // the writer runs.
        _contentLength = total;
        return writeToDevice(piece);
    }
};

// A device that passes what it is given on, like a socket, only when told
// to: what it holds waits in its own buffer meanwhile.
class SlowPipe : public QIODevice
{
public:
    QByteArray passed;
    QByteArray held;

    // A sequential device has no position to seek to, so the job can judge the backlog only by
    // `bytesToWrite()`.
    bool isSequential() const override { return true; }
    qint64 bytesToWrite() const override { return held.size(); }
    // Passes on up to `bytes` of what it holds.
    void pass(qint64 bytes)
    {
        // `left()` stops at the end of the buffer, so asking for more than is held simply empties
        // it.
        const QByteArray piece = held.left(bytes);
        held.remove(0, piece.size());
        passed += piece;
        // The signal goes out only when bytes really moved, as with a socket; an empty pass stays
        // silent.
        if (!piece.isEmpty()) {
            emit bytesWritten(piece.size());
        }
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Takes everything offered and never writes short, so any limit on the backlog must come from
    // the job and not from this device.
    qint64 writeData(const char *data, qint64 size) override
    {
        held.append(data, size);
        return size;
    }
};

}

class TestGetFileJob : public QObject
{
    Q_OBJECT

private slots:
    // `resumeStart` is the offset asked for, `resumeAfter` the offset the job reports at the end.
    // The two differ when the server ignores the range and sends the file from its beginning.
    void responseChecks_data()
    {
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<QByteArray>("expectedEtag");
        QTest::addColumn<int>("status");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<qint64>("resumeAfter");
        QTest::addColumn<QString>("error");

        // Stands for the part already on disk; it must match the filler that `responseChecks` puts
        // in the buffer.
        const QByteArray old(1000, 'a');
        QTest::newRow("whole file") << 0LL << QByteArray() << 200 << Headers{{"ETag", "\"abc\""}} << QByteArray("body") << 0LL << QString();
        // Bytes 1000 to 1003 of 1004 are the four bytes of "body", so the result is the 1000 old
        // bytes followed by them.
        QTest::newRow("resumed") << 1000LL << QByteArray("abc") << 206
                                 << Headers{{"ETag", "\"abc\""}, {"Content-Range", "bytes 1000-1003/1004"}} << (old + "body") << 1000LL
                                 << QString();
        // A 200 answer carries the whole file, so the old 1000 bytes must be dropped; appending
        // would leave 1004 bytes of mixed content.
        QTest::newRow("range ignored by server") << 1000LL << QByteArray("abc") << 200 << Headers{{"ETag", "\"abc\""}}
                                                 << QByteArray("body") << 0LL << QString();
        // The range begins at 0 instead of 1000. The body is refused and the old part stays
        // untouched for a later attempt.
        QTest::newRow("wrong range") << 1000LL << QByteArray("abc") << 206
                                     << Headers{{"ETag", "\"abc\""}, {"Content-Range", "bytes 0-3/4"}} << old << 1000LL
                                     << QStringLiteral("Server returned wrong content-range");
        QTest::newRow("no etag") << 0LL << QByteArray() << 200 << Headers{} << QByteArray() << 0LL
                                 << QStringLiteral("No E-Tag received from server, check Proxy/Gateway");
        QTest::newRow("other version") << 1000LL << QByteArray("abc") << 206
                                       << Headers{{"ETag", "\"xyz\""}, {"Content-Range", "bytes 1000-1003/1004"}} << old << 1000LL
                                       << QStringLiteral("We received a different E-Tag for resuming. Retrying next time.");
        // The error body must not reach the file. The error text is empty because the job leaves
        // `errorStatus()` unset for an HTTP error.
        QTest::newRow("not found") << 0LL << QByteArray() << 404 << Headers{{"ETag", "\"abc\""}} << QByteArray() << 0LL << QString();
        // A reply that ends without an error before its announced length
        // (as Qt reports some connections closed early) is no whole file.
        QTest::newRow("shorter than announced") << 0LL << QByteArray() << 200 << Headers{{"ETag", "\"abc\""}, {"Content-Length", "10"}}
                                                << QByteArray("body") << 0LL << QStringLiteral("The download was interrupted.");
        QTest::newRow("announced length") << 0LL << QByteArray() << 200 << Headers{{"ETag", "\"abc\""}, {"Content-Length", "4"}}
                                          << QByteArray("body") << 0LL << QString();
    }

    void responseChecks()
    {
        QFETCH(qint64, resumeStart);
        QFETCH(QByteArray, expectedEtag);
        QFETCH(int, status);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, written);
        QFETCH(qint64, resumeAfter);
        QFETCH(QString, error);

        FakeServer server;
        server.response = FakeResponse(status, headers, "body");
        // The buffer is opened for appending, so a resumed body lands behind this filler.
        QByteArray data(resumeStart, 'a');
        QBuffer device(&data);
        QVERIFY(device.open(QIODevice::Append));
        auto *job = new GETFileJob(makeAccount(&server), QStringLiteral("dir/f.txt"), &device, {}, expectedEtag, resumeStart);
        QVERIFY(runJob(job));
        device.close();

        QCOMPARE(data, written);
        QCOMPARE(job->resumeStart(), resumeAfter);
        // Compares two booleans: the status must be unset exactly when the row expects no error
        // text.
        QCOMPARE(job->errorStatus() == SyncFileItem::NoStatus, error.isEmpty());
        if (!error.isEmpty()) {
            QCOMPARE(job->errorString(), error);
        } else if (status == 200 || status == 206) {
            QCOMPARE(job->etag(), QByteArray("abc"));
        }
        QCOMPARE(server.requests.size(), 1);
        const auto request = server.requests.first().request;
        QVERIFY(request.url().path().endsWith(QStringLiteral("dir/f.txt")));
        if (resumeStart > 0) {
            // The literal fits because 1000 is the only offset above zero in the rows.
            QCOMPARE(request.rawHeader("Range"), QByteArray("bytes=1000-"));
            QCOMPARE(request.rawHeader("Accept-Ranges"), QByteArray("bytes"));
        } else {
            QVERIFY(!request.hasRawHeader("Range"));
        }
    }

    // A device that passes the body on slowly holds a bounded part of it;
    // the download goes on as it takes more, and ends with every byte.
    void slowDeviceBoundsTheBacklog()
    {
        FakeServer server;
        QByteArray body(5 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < body.size(); ++i) {
            // The second term shifts the pattern every 4096 bytes. Without it those blocks would
            // be identical and a swapped or repeated one would go unnoticed: byte 4096 gives 28672
            // + 1, which is 1 as a char, while byte 0 is 0.
            body[i] = char(i * 7 + i / 4096);
        }
        server.response = FakeResponse(200, Headers{{"ETag", "\"abc\""}}, body);
        SlowPipe device;
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(makeAccount(&server), QStringLiteral("f.bin"), &device, {}, QByteArray(), 0);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->start();
        qint64 mostHeld = 0;
        while (finished.isEmpty()) {
            QCoreApplication::processEvents();
            // Measured before the device passes anything on, so the peak of this round is seen.
            mostHeld = std::max(mostHeld, device.bytesToWrite());
            QVERIFY(device.passed.size() + device.held.size() <= body.size());
            // At 64 KiB a round, the 5 MiB body needs at least 80 rounds, which gives the backlog
            // time to grow if nothing bounds it.
            device.pass(64 * 1024);
        }
        // The job may finish while the device still holds the last bytes, so they are drained
        // before the comparison.
        device.pass(body.size());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(job->errorStatus(), SyncFileItem::NoStatus);
        QCOMPARE(device.passed, body);
        // The limit is 1056768 bytes, about a fifth of the body; a job that wrote all it received
        // at once would exceed it.
        QVERIFY2(mostHeld <= 1024 * 1024 + 8 * 1024, QByteArray::number(mostHeld).constData());
    }

    void directDownload_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::newRow("without etag") << Headers{};
        QTest::newRow("with etag") << Headers{{"ETag", "\"other-server\""}};
    }

    // With a full URL instead of a path, a missing ETag is no error, and one that is sent is not
    // adopted.
    void directDownload()
    {
        QFETCH(Headers, headers);
        FakeServer server;
        server.response = FakeResponse(200, headers, "direct");
        QByteArray data;
        QBuffer device(&data);
        QVERIFY(device.open(QIODevice::WriteOnly));
        const QUrl url(QStringLiteral("https://cloud.example/s/token123/download"));
        auto *job = new GETFileJob(makeAccount(&server), url, &device, {}, QByteArray(), 0);
        QVERIFY(runJob(job));
        QCOMPARE(data, QByteArray("direct"));
        QCOMPARE(job->errorStatus(), SyncFileItem::NoStatus);
        QVERIFY(job->etag().isEmpty());
        // The token in the URL gives access to the file, so it must not show in the job's path.
        QVERIFY(!job->path().contains(QStringLiteral("token123")));
        const auto request = server.requests.first().request;
        QCOMPARE(request.url(), url);
        QVERIFY(request.attribute(QNetworkRequest::User).toBool());
        QVERIFY(request.attribute(HttpLogger::HideUrlAttribute).toBool());
    }

    void bandwidthQuotaAndChoke()
    {
        FakeServer server;
        const QByteArray body(50000, 'x');
        server.response = FakeResponse(200, {{"ETag", "\"e\""}}, body);
        QByteArray data;
        QBuffer device(&data);
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(makeAccount(&server), QStringLiteral("f"), &device, {}, QByteArray(), 0);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        // Set before the start, so that no data can be taken before the first quota is given.
        job->setBandwidthLimited(true);
        job->start();
        // The whole body has arrived, and none of it was taken without quota.
        QTRY_VERIFY(job->reply() && job->reply()->isFinished());
        QCoreApplication::processEvents();
        QCOMPARE(data.size(), 0);

        // Each quota is used up at once, and no further.
        job->giveBandwidthQuota(20000);
        QTRY_COMPARE(data.size(), 20000);
        // One more round of events would reveal a job that reads past its quota.
        QCoreApplication::processEvents();
        QCOMPARE(data.size(), 20000);

        job->setChoked(true);
        // Quota given while choked must not be used: the size stays at 20000 rather than reaching
        // 40000.
        job->giveBandwidthQuota(20000);
        QCoreApplication::processEvents();
        QCOMPARE(data.size(), 20000);
        QVERIFY(finished.isEmpty());

        // With both limits lifted, the remaining 30000 bytes follow and the job can finish.
        job->setChoked(false);
        job->setBandwidthLimited(false);
        QVERIFY(finished.wait(5000));
        QCOMPARE(data, body);
    }

    // The body is 84 encrypted bytes plus a 16 byte tag, and the rows cut it at different places.
    // In 90+10 the first piece already holds 6 tag bytes; in 95+3+2 the tag is spread 11, 3 and 2.
    void encryptedPiecesDecryptWhole_data()
    {
        QTest::addColumn<QList<int>>("pieces");
        QTest::newRow("80+20") << QList<int>{80, 20};
        QTest::newRow("90+10") << QList<int>{90, 10};
        QTest::newRow("95+3+2") << QList<int>{95, 3, 2};
        QTest::newRow("tag alone") << QList<int>{84, 16};
    }

    void encryptedPiecesDecryptWhole()
    {
        QFETCH(QList<int>, pieces);
        const QByteArray key(16, 'k');
        const QByteArray iv(16, 'i');
        const QByteArray plain(84, 'p');
        QByteArray cipher;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, plain, cipher, tag));
        // The tag is part of `cipher`, at its end: 84 + 16.
        QCOMPARE(cipher.size(), 100);

        FakeServer server;
        QByteArray data;
        QBuffer device(&data);
        QVERIFY(device.open(QIODevice::WriteOnly));
        FeedableEncryptedJob job(makeAccount(&server), QStringLiteral("f"), &device, {}, QByteArray(), 0, key, iv);
        int offset = 0;
        for (int piece : pieces) {
            // A piece counts as taken in full even when some of it is tag and yields no plain
            // text.
            QCOMPARE(job.feed(cipher.mid(offset, piece), cipher.size()), qint64(piece));
            offset += piece;
        }
        QCOMPARE(data, plain);
    }

    void encryptedDownloadNeedsLength()
    {
        const QByteArray key(16, 'k');
        const QByteArray iv(16, 'i');
        QByteArray cipher;
        QByteArray tag;
        QVERIFY(EncryptionHelper::dataEncryption(key, iv, QByteArray(50, 'p'), cipher, tag));

        // Without Content-Length; and with a body cut short.
        for (const bool withLength : {false, true}) {
            FakeServer server;
            Headers headers{{"ETag", "\"e\""}};
            if (withLength) {
                // The cipher is 66 bytes long, so 76 are announced and the last 10 never come.
                headers.append({"Content-Length", QByteArray::number(cipher.size() + 10)});
            }
            server.response = FakeResponse(200, headers, cipher);
            QByteArray data;
            QBuffer device(&data);
            QVERIFY(device.open(QIODevice::WriteOnly));
            auto *job = new GETEncryptedFileJob(makeAccount(&server), QStringLiteral("f"), &device, {}, QByteArray(), 0, key, iv);
            QVERIFY(runJob(job));
            QCOMPARE(job->errorStatus(), SyncFileItem::NormalError);
            QVERIFY(!job->errorString().isEmpty());
        }
    }

    void timeoutIsFatal()
    {
        FakeServer server;
        server.response.hang = true;
        QByteArray data;
        QBuffer device(&data);
        QVERIFY(device.open(QIODevice::WriteOnly));
        auto *job = new GETFileJob(makeAccount(&server), QStringLiteral("f"), &device, {}, QByteArray(), 0);
        QSignalSpy finished(job, &GETFileJob::finishedSignal);
        job->start();
        job->setTimeout(50);
        QVERIFY(finished.wait(5000));
        // A timeout is reported as fatal, unlike the cut-off body above, which is a normal error.
        QCOMPARE(job->errorStatus(), SyncFileItem::FatalError);
        QCOMPARE(job->errorString(), QStringLiteral("Connection Timeout"));
    }

    // The body is hashed while it is written: in the announced type, else
    // in the fallback type; never for a resumed body or an error.
    void checksumWhileSaving_data()
    {
        // An empty `type` means that the job must offer no checksum at all. The announced values
        // are dummies that do not match the body; only their types matter here.
        QTest::addColumn<qint64>("resumeStart");
        QTest::addColumn<int>("status");
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QByteArray>("type");

        const Headers etag{{"ETag", "\"abc\""}};
        // Of two announced types SHA1 is taken, although MD5 comes first in the header.
        QTest::newRow("announced") << 0LL << 200 << (etag + Headers{{"HF-Checksum", "MD5:00 SHA1:00"}}) << QByteArray("SHA1");
        QTest::newRow("Content-MD5") << 0LL << 200 << (etag + Headers{{"Content-MD5", "00"}}) << QByteArray("MD5");
        QTest::newRow("none announced") << 0LL << 200 << etag << QByteArray("SHA256");
        QTest::newRow("unknown type only") << 0LL << 200 << (etag + Headers{{"HF-Checksum", "CRC9:00"}}) << QByteArray("SHA256");
        // Left to the validation of the file, which tells what is wrong with it.
        QTest::newRow("type in lower case") << 0LL << 200 << (etag + Headers{{"HF-Checksum", "sha1:00"}}) << QByteArray();
        QTest::newRow("resumed") << 1000LL << 206 << (etag + Headers{{"Content-Range", "bytes 1000-300999/301000"}}) << QByteArray();
        // The server sent the file from its start, so the hash covers all of it and is valid
        // despite the resume request.
        QTest::newRow("range ignored") << 1000LL << 200 << etag << QByteArray("SHA256");
        QTest::newRow("error") << 0LL << 404 << etag << QByteArray();
    }

    void checksumWhileSaving()
    {
        QFETCH(qint64, resumeStart);
        QFETCH(int, status);
        QFETCH(Headers, headers);
        QFETCH(QByteArray, type);

        // Larger than one read piece.
        QByteArray body(300000, Qt::Uninitialized);
        for (int i = 0; i < body.size(); ++i) {
            // Varies the pattern along the body, so that a piece hashed twice or out of order
            // changes the result.
            body[i] = char(i * 7 + i / 251);
        }
        FakeServer server;
        server.response = FakeResponse(status, headers, body);
        QByteArray data(resumeStart, 'a');
        QBuffer device(&data);
        QVERIFY(device.open(QIODevice::Append));
        auto *job = new GETFileJob(makeAccount(&server), QStringLiteral("f"), &device, {}, QByteArray("abc"), resumeStart);
        // The fallback type, used when the reply announces none that is known.
        job->setComputeChecksum("SHA256");
        QVERIFY(runJob(job));

        QCOMPARE(job->computedChecksumType(), type);
        if (type.isEmpty()) {
            QVERIFY(job->computedChecksum().isEmpty());
            return;
        }
        QCOMPARE(data, body);
        const auto algorithm = type == "SHA1" ? QCryptographicHash::Sha1 : type == "MD5" ? QCryptographicHash::Md5 : QCryptographicHash::Sha256;
        QCOMPARE(job->computedChecksum(), QCryptographicHash::hash(body, algorithm).toHex());
    }

    // HF-ETag wins over ETag when both are present; the quotes and the "-gzip" suffix are removed,
    // so "def-gzip" becomes def.
    void etagFromReply()
    {
        Test::FakeReply reply(QNetworkAccessManager::GetOperation, QNetworkRequest(),
            FakeResponse(200, {{"ETag", "\"abc\""}, {"HF-ETag", "\"def-gzip\""}}));
        QSignalSpy finished(&reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(1000));
        QCOMPARE(getEtagFromReply(&reply), QByteArray("def"));
    }
};

QUILLMOOR_TEST_MAIN(TestGetFileJob)
#include "tst_getfilejob.moc"
