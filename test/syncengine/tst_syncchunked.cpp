#include "driverfixture.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace VRN;
using Test::DriverFolder;

namespace {

constexpr int chunk = 64 * 1024;

}

// Large files through quillmoor-syncdriver runs against the test server:
// the chunking scheme the server offers, and uploads that resume after the
// client was killed in the middle.
class TestSyncChunked : public QObject
{
    Q_OBJECT

private:
    Test::TestServer _server;
    DriverFolder _folder;

    int lastLogSeq()
    {
        const auto log = _server.requestLog(0);
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }

    // "METHOD path" of the requests since `since` that changed something.
    QStringList writes(int since)
    {
        QStringList result;
        for (const auto &entry : _server.requestLog(since)) {
            const auto request = entry.toObject();
            const auto method = request.value(QStringLiteral("method")).toString();
            if (method == QLatin1String("PUT") || method == QLatin1String("MKCOL") || method == QLatin1String("MOVE")
                || method == QLatin1String("POST")) {
                result.append(method + QLatin1Char(' ') + request.value(QStringLiteral("path")).toString());
            }
        }
        return result;
    }

    bool setChunkingNg(bool on)
    {
        return _server.setConfig({{QStringLiteral("features"), QJsonObject{{QStringLiteral("chunking_ng"), on}}}});
    }

    // The name pattern of chunk `index` (0-based) of `file` in a scheme.
    static QString chunkPattern(bool newerScheme, const QString &file, int count, int index)
    {
        if (newerScheme) {
            return QStringLiteral("/uploads/[^/]+/\\d+/%1$").arg(index + 1, 5, 10, QLatin1Char('0'));
        }
        return QStringLiteral("/%1-chunking-\\d+-%2-%3$").arg(QRegularExpression::escape(file)).arg(count).arg(index);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(DriverFolder::driverPath()), qPrintable(DriverFolder::driverPath()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init()
    {
        QVERIFY(_folder.reset(_server));
        _folder.environment.insert(QStringLiteral("HARROWFIELD_CHUNK_SIZE"), QString::number(chunk));
        _folder.environment.insert(QStringLiteral("HARROWFIELD_TARGET_CHUNK_UPLOAD_DURATION"), QStringLiteral("0"));
        _folder.environment.insert(QStringLiteral("HARROWFIELD_PARALLEL_CHUNK"), QStringLiteral("0"));
    }

    void cleanup() { QVERIFY(setChunkingNg(true)); }

    // Files above the initial chunk size go up in the newer scheme when the
    // server offers it, else in numbered chunks; smaller ones in one PUT.
    void largeFilesUseTheOfferedScheme_data()
    {
        QTest::addColumn<bool>("newerScheme");
        QTest::newRow("newer scheme") << true;
        QTest::newRow("older scheme") << false;
    }

    void largeFilesUseTheOfferedScheme()
    {
        QFETCH(bool, newerScheme);
        QVERIFY(setChunkingNg(newerScheme));
        _folder.writeLocal(QStringLiteral("big.bin"), DriverFolder::randomBytes(4 * chunk + 37856));
        _folder.writeLocal(QStringLiteral("dir/other.bin"), DriverFolder::randomBytes(2 * chunk + 1));
        _folder.writeLocal(QStringLiteral("exact.bin"), DriverFolder::randomBytes(chunk));
        _folder.writeLocal(QStringLiteral("small.txt"), "small");
        _folder.writeServer(QStringLiteral("down.bin"), DriverFolder::randomBytes(3 * chunk));
        QVERIFY(_folder.serverChanged());

        const int since = lastLogSeq();
        const auto run = _folder.run();
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        QCOMPARE(run.count(QStringLiteral("up")), 5);
        QVERIFY2(_folder.treeDifferences().isEmpty(), qPrintable(_folder.treeDifferences()));

        const auto requests = writes(since);
        const auto matching = [&requests](const QString &pattern) { return requests.filter(QRegularExpression(pattern)).size(); };
        if (newerScheme) {
            // One upload folder per file, its chunks numbered from 1.
            QMap<QString, QStringList> chunksByFolder;
            for (const auto &request : requests.filter(QRegularExpression(QStringLiteral("^PUT .*/uploads/")))) {
                chunksByFolder[request.section(QLatin1Char('/'), 0, -2)].append(request.section(QLatin1Char('/'), -1));
            }
            auto counts = chunksByFolder.values();
            std::sort(counts.begin(), counts.end(), [](const QStringList &a, const QStringList &b) { return a.size() < b.size(); });
            QCOMPARE(counts, (QList<QStringList>{{"00001", "00002", "00003"}, {"00001", "00002", "00003", "00004", "00005"}}));
        } else {
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(matching(chunkPattern(false, QStringLiteral("big.bin"), 5, i)), 1);
            }
            for (int i = 0; i < 3; ++i) {
                QCOMPARE(matching(chunkPattern(false, QStringLiteral("other.bin"), 3, i)), 1);
            }
        }
        QCOMPARE(matching(QStringLiteral("^MKCOL .*/uploads/")), newerScheme ? 2 : 0);
        QCOMPARE(matching(QStringLiteral("^MOVE .*/\\.file$")), newerScheme ? 2 : 0);
        QCOMPARE(matching(QStringLiteral("-chunking-")), newerScheme ? 0 : 8);
        QCOMPARE(matching(QStringLiteral("^PUT .*/sync/exact\\.bin$")), 1);
        QCOMPARE(matching(QStringLiteral("^PUT .*/sync/small\\.txt$")), 1);

        const auto again = _folder.run();
        QVERIFY2(again.succeeded() && again.nothingToDo(), qPrintable(again.describe()));
    }

    // The client is killed while a chunk is on its way; the next run sends
    // only what the server does not have yet and completes the file.
    void killedUploadResumes_data()
    {
        QTest::addColumn<bool>("newerScheme");
        QTest::newRow("newer scheme") << true;
        QTest::newRow("older scheme") << false;
    }

    void killedUploadResumes()
    {
        QFETCH(bool, newerScheme);
        QVERIFY(setChunkingNg(newerScheme));
        const QString file = QStringLiteral("big.bin");
        _folder.writeLocal(file, DriverFolder::randomBytes(6 * chunk - 1000));
        // The third chunk takes a while on the server.
        const int slowChunk = _server.addFault({{QStringLiteral("method"), QStringLiteral("PUT")},
            {QStringLiteral("path"), chunkPattern(newerScheme, file, 6, 2)}, {QStringLiteral("delay_ms"), 1500}});
        QVERIFY(slowChunk >= 0);

        int since = lastLogSeq();
        QProcess driver;
        _folder.startDriver(driver);
        QVERIFY(driver.waitForStarted());
        // Until the third chunk is on its way: the client has recorded the
        // first two, as it records each chunk before it sends the next.
        bool sending = false;
        for (int i = 0; i < 600 && !sending && driver.state() == QProcess::Running; ++i) {
            sending = _server.faultHits(slowChunk) > 0;
            if (!sending) {
                driver.waitForFinished(50);
            }
        }
        QVERIFY2(sending, qPrintable(QString::fromUtf8(driver.readAllStandardOutput())));
        driver.kill();
        QVERIFY(driver.waitForFinished());
        // The delayed chunk is handled (or refused) before the next run.
        (void)QTest::qWaitFor(
            [&] { return !writes(since).filter(QRegularExpression(chunkPattern(newerScheme, file, 6, 2))).isEmpty(); }, 10000);
        const auto firstRun = writes(since);
        QVERIFY(_server.clearFaults());

        since = lastLogSeq();
        const auto run = _folder.run();
        QVERIFY2(run.succeeded(), qPrintable(run.describe()));
        QVERIFY2(_folder.treeDifferences().isEmpty(), qPrintable(_folder.treeDifferences()));
        const auto secondRun = writes(since);
        const auto sent = [&secondRun](const QString &pattern) { return !secondRun.filter(QRegularExpression(pattern)).isEmpty(); };
        QVERIFY2(!sent(chunkPattern(newerScheme, file, 6, 0)) && !sent(chunkPattern(newerScheme, file, 6, 1)),
            qPrintable(secondRun.join(QLatin1Char('\n'))));
        QVERIFY2(sent(chunkPattern(newerScheme, file, 6, 5)), qPrintable(secondRun.join(QLatin1Char('\n'))));
        if (newerScheme) {
            // Into the same upload folder.
            QVERIFY(secondRun.filter(QStringLiteral("MKCOL")).isEmpty());
            const auto folderOf = [](const QString &request) { return request.section(QLatin1Char('/'), 0, -2); };
            QCOMPARE(folderOf(secondRun.filter(QRegularExpression(chunkPattern(true, file, 6, 5))).first()),
                folderOf(firstRun.filter(QRegularExpression(chunkPattern(true, file, 6, 0))).first()));
        } else {
            // With the same transfer id.
            const auto idOf = [](const QString &request) { return request.section(QLatin1Char('-'), -3, -3); };
            QCOMPARE(idOf(secondRun.filter(QRegularExpression(chunkPattern(false, file, 6, 5))).first()),
                idOf(firstRun.filter(QRegularExpression(chunkPattern(false, file, 6, 0))).first()));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestSyncChunked)
#include "tst_syncchunked.moc"
