/*
 * Runs the cloud-files plug-in against a local test server and plays the part of other programs
 * that open placeholders. Each test writes files into the server's folder, has the server rescan,
 * and syncs, which leaves placeholders locally; requests for data or listings then go through the
 * plug-in's callbacks. The outcome is checked on disk, in the sync journal and on the server,
 * because the three must agree after success, failure, cancellation or restart. Callbacks are
 * served by the test's own thread, so waiting has to keep the event loop running. The server lives
 * for the whole run, while the local folder, journal and plug-in object are new for each test.
 */
#include "discoveryharness.h"
#include "logcapture.h"
#include "testserver.h"
#include "testutils.h"

#include "account.h"
#include "filesystem.h"
#include "platform/cloudfiles.h"
#include "platform/cloudfilesrequests.h"
#include "platform/registry.h"
#include "registryutility.h"
#include "syncengine.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QtTest>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

using namespace VRN;
namespace CloudFiles = Platform::CloudFiles;
using Test::LogCapture;

namespace {
// Content that is quick to make and never repeats at page distance.
QByteArray patternBytes(qint64 size, quint32 seed)
{
    // The loop below writes each byte, so filling the array first would be wasted work.
    QByteArray bytes(size, Qt::Uninitialized);
    // The shifts and xors turn zero into zero for ever, so the lowest bit is set. An even seed
    // therefore gives the same bytes as the odd one after it, 32 the same as 33: contents that
    // must differ need seeds that differ in more than that bit.
    quint32 x = seed | 1;
    auto *data = reinterpret_cast<uchar *>(bytes.data());
    for (qint64 i = 0; i < size; ++i) {
        // One xorshift step. From x = 1 the first shift gives 0x2001, the second changes nothing,
        // the third gives 0x42021, and the byte stored is 0x21.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = uchar(x);
    }
    return bytes;
}

// The hash reads from the open file itself, so the large file of the hydration test is not held in
// memory whole. A file that cannot be opened gives an empty array.
QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QFile::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result();
}

// The requester used by nearly all tests. testRefusedRequests() changes copies of it into the
// kinds that the callback turns down.
CloudFiles::Requester fileManager()
{
    CloudFiles::Requester requester;
    // Another program: the client's own requests are refused.
    requester.processId = quint32(::getpid()) + 1;
    requester.applicationId = QStringLiteral("org.example.FileManager");
    return requester;
}

// Every execute and progress report of the service.
class ExecuteLog
{
public:
    ExecuteLog()
    {
        // The observer keeps a pointer to this object. That is why the destructor takes it out
        // again and why copying and moving are disabled: a moved log would leave the service
        // calling the old address.
        CloudFiles::Testing::setExecuteObserver([this](const CloudFiles::Testing::ExecuteRecord &record) {
            // Records may come in from another thread while the test reads them, so both sides
            // take the lock.
            std::lock_guard lock(_mutex);
            _records.append(record);
        });
    }
    ~ExecuteLog() { CloudFiles::Testing::setExecuteObserver({}); }
    Q_DISABLE_COPY_MOVE(ExecuteLog)

    QList<CloudFiles::Testing::ExecuteRecord> records(CloudFiles::TransferKey key) const
    {
        std::lock_guard lock(_mutex);
        QList<CloudFiles::Testing::ExecuteRecord> result;
        for (const auto &record : _records) {
            if (record.transferKey == key) {
                result.append(record);
            }
        }
        return result;
    }

private:
    mutable std::mutex _mutex;
    QList<CloudFiles::Testing::ExecuteRecord> _records;
};
}

// The cloud-files plug-in as the loader makes it, in a sync folder on the
// test server: the sync creates placeholders, the service's requests
// hydrate and populate them through the plug-in's callbacks.
class TestCfApiVfs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _registry;
    Test::TestServer _server;
    std::unique_ptr<Test::DiscoveryHarness> _harness;
    // Shared with the options of the harness, which hand it to the sync engine. The object is
    // destroyed only when both references are gone.
    QSharedPointer<Vfs> _vfs;

    QString user() const { return _server.user(0).name; }
    // The three views of one file: a.txt is sync/a.txt in the user's folder on the server and
    // a.txt in the local folder, because init() sets the remote path to /sync.
    QString serverPath(const QString &path) const { return _server.filesPath(user(), QStringLiteral("sync/") + path); }
    QString localPath(const QString &path) const { return _harness->localPath() + path; }

    // Writes to the server's disk behind its back. The server has to rescan before a sync or a
    // request can count on the change.
    void writeServer(const QString &path, const QByteArray &content)
    {
        QDir().mkpath(QFileInfo(serverPath(path)).absolutePath());
        QVERIFY(Test::writeFile(serverPath(path), content));
    }

    // The two fixed strings are the same at every start, so an object started after stopVfs()
    // comes up for the same folder under the same identity.
    VfsSetupParams setupParams() { return _harness->vfsSetupParams(QStringLiteral("cfapitest"), QStringLiteral("{0d2e6b53-9b4c-4a8e-b1d0-3f0d8b62b0a1}")); }

    void startVfs()
    {
        // The plug-in loader hands over sole ownership; release() passes it on to the shared
        // pointer.
        _vfs.reset(createVfsFromPlugin(Vfs::WindowsCfApi).release());
        QVERIFY(_vfs);
        QCOMPARE(_vfs->mode(), Vfs::WindowsCfApi);
        _vfs->start(setupParams());
        _harness->options._vfs = _vfs;
    }

    // Stops the object before letting go of it, and clears the reference in the options too, which
    // would otherwise keep it alive. Both checks for null are needed because cleanup() also runs
    // after an init() that failed early.
    void stopVfs()
    {
        if (_vfs) {
            _vfs->stop();
            _vfs.reset();
        }
        if (_harness) {
            _harness->options._vfs.reset();
        }
    }

    // One sync run of the folder.
    bool sync()
    {
        // Each run has its own engine, as after a fresh start; what one run knows of the last
        // comes from the journal alone.
        SyncEngine engine(_harness->account(), _harness->localPath(), _harness->options, QStringLiteral("/sync"), &_harness->journal());
        QSignalSpy finished(&engine, &SyncEngine::finished);
        // Queued, so the run starts only when the wait below turns the event loop, with the spy
        // already in place. False means a failed run or none finished within two minutes.
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        if (!finished.wait(120000)) {
            return false;
        }
        return finished.first().first().toBool();
    }

    // Waits for a request while the GUI thread serves the callbacks.
    static bool finish(const CloudFiles::RequestPtr &request, int timeoutMs = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!request->isDone() && !timer.hasExpired(timeoutMs)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // Let the finalization's queued work run out.
        QCoreApplication::processEvents();
        return request->isDone();
    }

    // ItemTypeSkip stands for a path without a valid record. The tests use it to tell a lost
    // record from one of another type.
    DorvEnums::ItemType recordType(const QString &path)
    {
        SyncJournalFileRecord record;
        if (!_harness->journal().getFileRecord(path, &record) || !record.isValid()) {
            return DorvEnums::ItemTypeSkip;
        }
        return record._type;
    }

    // Asks the plug-in about the file itself. Tests pair it with recordType(), as the file and its
    // journal record could disagree.
    bool isPlaceholder(const QString &path) const { return _vfs->isDehydratedPlaceholder(localPath(path)); }

private slots:
    void initTestCase()
    {
        // Keeps the standard locations of the test apart from the user's real ones.
        QStandardPaths::setTestModeEnabled(true);
        qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "30");
        // Both registry hives are put into files of a temporary folder before the first plug-in
        // object starts, so that registrations made by the tests end there.
        Platform::Registry::setHiveFile(Platform::Registry::LocalMachine, _registry.filePath(QStringLiteral("machine.ini")));
        Platform::Registry::setHiveFile(Platform::Registry::CurrentUser, _registry.filePath(QStringLiteral("user.ini")));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void init()
    {
        // A test that stopped halfway may have left files, faults or injected errors behind, so
        // all three are cleared before the next one starts.
        QVERIFY(_server.reset());
        QVERIFY(_server.clearFaults());
        CloudFiles::Testing::clearInjectedErrors();
        // The empty path names the sync folder itself, which has to exist on the server before the
        // first sync.
        QVERIFY(QDir().mkpath(serverPath(QString())));
        _harness = std::make_unique<Test::DiscoveryHarness>();
        _harness->useServer(_server.url(), user(), _server.user(0).password);
        _harness->remotePath = QStringLiteral("/sync");
        // Comes last because setupParams() takes the folder, account and journal from the harness.
        startVfs();
    }

    void cleanup()
    {
        // The registration is removed while the object still exists. The harness goes after
        // stopVfs(), which still has to clear the reference in its options.
        if (_vfs) {
            _vfs->unregisterFolder();
        }
        stopVfs();
        _harness.reset();
    }

    void testSyncCreatesPlaceholdersAndFoldersPopulateOnDemand()
    {
        writeServer(QStringLiteral("a.txt"), patternBytes(5000, 1));
        for (int i = 0; i < 10000; ++i) {
            // The number is padded to five digits: 7 gives f00007.txt, and the last file is
            // f09999.txt.
            writeServer(QStringLiteral("big/f%1.txt").arg(i, 5, 10, QLatin1Char('0')), QByteArray::number(i));
        }
        QVERIFY(_server.rescan() >= 0);

        QVERIFY(sync());
        QVERIFY(isPlaceholder(QStringLiteral("a.txt")));
        // A placeholder shows the size of the server's file although its content is not there.
        QCOMPARE(QFileInfo(localPath(QStringLiteral("a.txt"))).size(), qint64(5000));
        QCOMPARE(recordType(QStringLiteral("a.txt")), DorvEnums::ItemTypeVirtualFile);
        // A new folder is a placeholder whose entries come when asked for.
        QCOMPARE(recordType(QStringLiteral("big")), DorvEnums::ItemTypeVirtualDirectory);
        QCOMPARE(QDir(localPath(QStringLiteral("big"))).entryList(QDir::Files).size(), 0);

        const auto request = CloudFiles::requestPlaceholders(localPath(QStringLiteral("big")), fileManager());
        QVERIFY(finish(request, 120000));
        QCOMPARE(request->result(), CloudFiles::Success);
        QCOMPARE(QDir(localPath(QStringLiteral("big"))).entryList(QDir::Files).size(), 10000);
        QVERIFY(isPlaceholder(QStringLiteral("big/f09999.txt")));
        QCOMPARE(recordType(QStringLiteral("big/f09999.txt")), DorvEnums::ItemTypeVirtualFile);
        // The change from virtual to plain directory in the journal is what marks the folder as
        // populated.
        QCOMPARE(recordType(QStringLiteral("big")), DorvEnums::ItemTypeDirectory);

        // Once populated, the folder is not listed again.
        const auto again = CloudFiles::requestPlaceholders(localPath(QStringLiteral("big")), fileManager());
        // Checked without finish(): the request is complete on return, before the event loop has
        // had a turn to serve any callback.
        QVERIFY(again->isDone());
        QCOMPARE(again->result(), CloudFiles::Success);

        // And the next sync finds everything in order.
        QVERIFY(sync());
        QVERIFY(isPlaceholder(QStringLiteral("big/f00000.txt")));
        QVERIFY(isPlaceholder(QStringLiteral("a.txt")));
    }

    // A batch made of files of several folders puts each placeholder into
    // its own folder.
    void testBatchOfSeveralFolders()
    {
        QVERIFY(QDir().mkpath(localPath(QStringLiteral("x/y"))));
        QList<SyncFileItemPtr> items;
        // Folder x/y comes first and last, with the root and x between, so code that put an item
        // into the folder of the one before it would be caught.
        for (const auto &path : { QStringLiteral("x/y/a.txt"), QStringLiteral("b.txt"), QStringLiteral("x/c.txt"), QStringLiteral("x/y/d.txt") }) {
            auto item = SyncFileItemPtr::create();
            item->_file = path;
            item->_type = DorvEnums::ItemTypeVirtualFile;
            item->_modtime = 1700000000;
            item->_size = 100;
            item->_fileId = path.toUtf8();
            items.append(item);
        }
        QVERIFY(_vfs->createPlaceholders(items));
        for (const auto &item : std::as_const(items)) {
            QVERIFY2(isPlaceholder(item->_file), qPrintable(item->_file));
        }
        // entryList() sorts by name, so the comparison does not depend on the order of creation.
        QCOMPARE(QDir(localPath(QStringLiteral("x/y"))).entryList(QDir::Files), (QStringList { "a.txt", "d.txt" }));
        QCOMPARE(QDir(localPath(QStringLiteral("x"))).entryList(QDir::Files), QStringList { "c.txt" });
    }

    void testHydrationInPiecesWithProgress()
    {
        // 104858834 bytes, which is 25600 pages of 4096 and 1234 bytes more, so the last piece
        // ends off a page boundary.
        const qint64 size = 100 * 1024 * 1024 + 1234;
        writeServer(QStringLiteral("large.bin"), patternBytes(size, 7));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(isPlaceholder(QStringLiteral("large.bin")));

        // The log and both spies are set up after the sync and before the request, so they see
        // this hydration from its beginning.
        ExecuteLog log;
        QSignalSpy begin(_vfs.data(), &Vfs::beginHydrating);
        QSignalSpy done(_vfs.data(), &Vfs::doneHydrating);
        const auto request = CloudFiles::requestData(localPath(QStringLiteral("large.bin")), fileManager());
        QVERIFY(finish(request, 120000));
        QCOMPARE(request->result(), CloudFiles::Success);
        QCOMPARE(request->bytesTransferred(), size);
        QCOMPARE(sha1Of(localPath(QStringLiteral("large.bin"))), sha1Of(serverPath(QStringLiteral("large.bin"))));
        QVERIFY(!isPlaceholder(QStringLiteral("large.bin")));
        QCOMPARE(recordType(QStringLiteral("large.bin")), DorvEnums::ItemTypeFile);
        QCOMPARE(begin.size(), 1);
        QCOMPARE(done.size(), 1);
        QVERIFY(!_vfs->isHydrating());

        // Whole pages from the start to the end, progress after each but the
        // last piece.
        qint64 next = 0;
        // Starts below zero so that a first report at offset 0 would pass; after it each report
        // must lie further on than the last.
        qint64 lastProgress = -1;
        int pieces = 0;
        for (const auto &record : log.records(request->transferKey())) {
            if (record.kind == CloudFiles::Testing::ExecuteRecord::ReportProgress) {
                QCOMPARE(record.length, size);
                QVERIFY(record.offset > lastProgress);
                lastProgress = record.offset;
                continue;
            }
            QCOMPARE(record.result, CloudFiles::Success);
            // Each piece has to begin where the one before ended, which rules out gaps, overlaps
            // and a wrong order. Only the piece that reaches the end of the file may have a length
            // that is not a multiple of 4096.
            QCOMPARE(record.offset, next);
            QVERIFY(record.length % 4096 == 0 || record.offset + record.length == size);
            next += record.length;
            ++pieces;
        }
        QCOMPARE(next, size);
        // More than ten pieces show that the content was passed on as it came and not in one go at
        // the end.
        QVERIFY2(pieces > 10, qPrintable(QString::number(pieces)));
        QVERIFY(lastProgress > 0);
    }

    void testCancellation_data()
    {
        QTest::addColumn<bool>("fileVanishes");
        QTest::newRow("file kept") << false;
        QTest::newRow("file gone, placeholder cannot be made") << true;
    }
    void testCancellation()
    {
        QFETCH(bool, fileVanishes);
        const auto content = patternBytes(3 * 1024 * 1024, 3);
        writeServer(QStringLiteral("slow.bin"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());

        // The server takes its time: the request is cancelled meanwhile.
        // Making placeholders fails throughout: the file must survive anyway.
        QVERIFY(_server.addFault(QJsonObject { { "method", "GET" }, { "path", "slow\\.bin$" }, { "delay_ms", 3000 } }) >= 0);
        const auto request = CloudFiles::requestData(localPath(QStringLiteral("slow.bin")), fileManager());
        // The cancel must meet a hydration that is under way, so the test waits for it to begin;
        // the delayed answer leaves time for that.
        QTRY_VERIFY_WITH_TIMEOUT(_vfs->isHydrating(), 10000);
        // Injected only now, since the sync above had to make placeholders itself.
        CloudFiles::Testing::injectError(CloudFiles::Testing::Operation::CreatePlaceholders, CloudFiles::Failure, 100);
        if (fileVanishes) {
            QVERIFY(QFile::remove(localPath(QStringLiteral("slow.bin"))));
        }
        CloudFiles::cancelRequest(request->transferKey(), fileManager());
        QVERIFY(finish(request));
        QVERIFY(request->result() != CloudFiles::Success);
        // The request can end before the plug-in has finished cleaning up, so the file and its
        // record are looked at only after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 10000);
        CloudFiles::Testing::clearInjectedErrors();
        if (fileVanishes) {
            // No record claims the file: the next run fetches it again
            // instead of deleting it on the server.
            QCOMPARE(recordType(QStringLiteral("slow.bin")), DorvEnums::ItemTypeSkip);
            QVERIFY(_server.clearFaults());
            QVERIFY(sync());
            QCOMPARE(Test::readFile(serverPath(QStringLiteral("slow.bin"))), content);
            QVERIFY(QFileInfo::exists(localPath(QStringLiteral("slow.bin"))));
            QVERIFY(recordType(QStringLiteral("slow.bin")) != DorvEnums::ItemTypeSkip);
            return;
        }
        // The file is still a placeholder although making new ones fails, so the cancel must not
        // depend on creating it again.
        QVERIFY(isPlaceholder(QStringLiteral("slow.bin")));
        QCOMPARE(recordType(QStringLiteral("slow.bin")), DorvEnums::ItemTypeVirtualFile);

        // The path can be asked for again.
        const auto retry = CloudFiles::requestData(localPath(QStringLiteral("slow.bin")), fileManager());
        QVERIFY(finish(retry));
        QCOMPARE(retry->result(), CloudFiles::Success);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("slow.bin"))), content);
    }

    // A cancel that comes after the content arrived changes nothing.
    void testCancelAfterFinishedHydration()
    {
        const auto content = patternBytes(50000, 13);
        writeServer(QStringLiteral("done.bin"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        const auto request = CloudFiles::requestData(localPath(QStringLiteral("done.bin")), fileManager());
        QVERIFY(finish(request));
        QCOMPARE(request->result(), CloudFiles::Success);
        // The key belongs to a request that has already ended. Processing events afterwards gives
        // anything the cancel may have queued the chance to act.
        CloudFiles::cancelRequest(request->transferKey(), fileManager());
        QCoreApplication::processEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 10000);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("done.bin"))), content);
        QVERIFY(!isPlaceholder(QStringLiteral("done.bin")));
        QCOMPARE(recordType(QStringLiteral("done.bin")), DorvEnums::ItemTypeFile);
        // A further run shows that the late cancel has not led to a changed file being uploaded.
        QVERIFY(sync());
        QCOMPARE(Test::readFile(serverPath(QStringLiteral("done.bin"))), content);
    }

    // A server slower than the time-out: the request fails in bounded time
    // and leaves nothing half done.
    void testTimeouts_data()
    {
        QTest::addColumn<bool>("listing");
        QTest::newRow("hydration") << false;
        QTest::newRow("listing") << true;
    }
    void testTimeouts()
    {
        QFETCH(bool, listing);
        const auto content = patternBytes(10000, 17);
        writeServer(QStringLiteral("dir/inner.bin"), content);
        writeServer(QStringLiteral("top.bin"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());

        // Lowered only after the sync, so that the sync still runs with the usual value.
        qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "1");
        // A failed check returns from the test at once; the guard restores the value for the tests
        // that follow in that case too.
        const auto restore = qScopeGuard([] { qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "30"); });
        // Only the kind of request under test is slowed down. The listing pattern matches the
        // folder with or without a final slash, but not the files in it.
        const QJsonObject fault = listing ? QJsonObject { { "method", "PROPFIND" }, { "path", "sync/dir/?$" }, { "delay_ms", 4000 } }
                                          : QJsonObject { { "method", "GET" }, { "path", "top\\.bin$" }, { "delay_ms", 4000 } };
        QVERIFY(_server.addFault(fault) >= 0);
        QElapsedTimer elapsed;
        elapsed.start();
        const auto request = listing ? CloudFiles::requestPlaceholders(localPath(QStringLiteral("dir")), fileManager())
                                     : CloudFiles::requestData(localPath(QStringLiteral("top.bin")), fileManager());
        QVERIFY(finish(request, 30000));
        QVERIFY(request->result() != CloudFiles::Success);
        // Stricter than the limit given to finish() above, so a request that ends only just in
        // time for that wait still fails here.
        QVERIFY2(elapsed.elapsed() < 20000, qPrintable(QString::number(elapsed.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 10000);
        if (listing) {
            // A listing that timed out must leave the folder empty and still virtual, or a later
            // request would take it for populated and the files would not appear.
            QCOMPARE(QDir(localPath(QStringLiteral("dir"))).entryList(QDir::Files), QStringList());
            QCOMPARE(recordType(QStringLiteral("dir")), DorvEnums::ItemTypeVirtualDirectory);
        } else {
            QVERIFY(isPlaceholder(QStringLiteral("top.bin")));
            QCOMPARE(recordType(QStringLiteral("top.bin")), DorvEnums::ItemTypeVirtualFile);
        }

        // Once the server answers in time, the same request succeeds.
        QVERIFY(_server.clearFaults());
        // Raised again here since the guard acts only at the end of the test, and the retry
        // belongs to the same test.
        qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "30");
        const auto retry = listing ? CloudFiles::requestPlaceholders(localPath(QStringLiteral("dir")), fileManager())
                                   : CloudFiles::requestData(localPath(QStringLiteral("top.bin")), fileManager());
        QVERIFY(finish(retry));
        QCOMPARE(retry->result(), CloudFiles::Success);
        if (listing) {
            QCOMPARE(QDir(localPath(QStringLiteral("dir"))).entryList(QDir::Files), QStringList { QStringLiteral("inner.bin") });
        } else {
            QCOMPARE(Test::readFile(localPath(QStringLiteral("top.bin"))), content);
        }
    }

    // The plug-in goes while a hydration runs and another was just asked
    // for: both fail, none starts after the destruction began.
    void testDestructionDuringHydration()
    {
        const auto content = patternBytes(200000, 19);
        writeServer(QStringLiteral("slow.bin"), content);
        writeServer(QStringLiteral("late.bin"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(_server.addFault(QJsonObject { { "method", "GET" }, { "path", "slow\\.bin$" }, { "delay_ms", 3000 } }) >= 0);

        const auto running = CloudFiles::requestData(localPath(QStringLiteral("slow.bin")), fileManager());
        QTRY_VERIFY_WITH_TIMEOUT(_vfs->isHydrating(), 10000);
        // No event is processed between this request and the destruction, so whatever it queues
        // for this thread is still waiting when the object goes.
        const auto late = CloudFiles::requestData(localPath(QStringLiteral("late.bin")), fileManager());
        // Its callback asks for the hydration while the object is going.
        QThread::msleep(200);
        // The first reset only drops the reference of the options; the second drops the last one
        // and destroys the object while slow.bin is being fetched.
        _harness->options._vfs.reset();
        _vfs.reset();

        QVERIFY(finish(running));
        QVERIFY(finish(late));
        QVERIFY(running->result() != CloudFiles::Success);
        QVERIFY(late->result() != CloudFiles::Success);
        // A placeholder has its full size and reads as zeros, so 200000 zero bytes show that not
        // even a part of the content was written.
        QCOMPARE(Test::readFile(localPath(QStringLiteral("late.bin"))), QByteArray(content.size(), '\0'));
        // A new object is needed to ask about the placeholders, and it also gives cleanup()
        // something to unregister.
        startVfs();
        QVERIFY(isPlaceholder(QStringLiteral("slow.bin")));
        QVERIFY(isPlaceholder(QStringLiteral("late.bin")));
    }

    void testFailures_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("injectExecuteError");
        // The status that the failure signal must carry. -1 marks the rows where no status is
        // checked, because the server's answer itself was no error or the transfer was refused
        // locally.
        QTest::addColumn<int>("expectedStatus");
        QTest::newRow("server error") << QJsonObject { { "method", "GET" }, { "path", "f\\.bin$" }, { "status", 500 } } << false << 500;
        // A success code other than the expected one must not be taken for the file, or the error
        // page would become its content.
        QTest::newRow("not the file") << QJsonObject { { "method", "GET" }, { "path", "f\\.bin$" }, { "status", 203 },
            { "body", "an error page" } } << false << 203;
        QTest::newRow("short body") << QJsonObject { { "method", "GET" }, { "path", "f\\.bin$" }, { "truncate", 5000 } } << false << -1;
        QTest::newRow("refused transfer") << QJsonObject() << true << -1;
    }
    void testFailures()
    {
        QFETCH(QJsonObject, fault);
        QFETCH(bool, injectExecuteError);
        QFETCH(int, expectedStatus);

        const auto content = patternBytes(20000, 11);
        writeServer(QStringLiteral("f.bin"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());

        if (!fault.isEmpty()) {
            QVERIFY(_server.addFault(fault) >= 0);
        }
        // Set after the sync and before the request, so that the request under test is what meets
        // it.
        if (injectExecuteError) {
            CloudFiles::Testing::injectError(CloudFiles::Testing::Operation::Execute, CloudFiles::Failure);
        }
        QSignalSpy failures(_vfs.data(), &Vfs::failureHydrating);
        const auto request = CloudFiles::requestData(localPath(QStringLiteral("f.bin")), fileManager());
        QVERIFY(finish(request));
        QVERIFY(request->result() != CloudFiles::Success);
        QVERIFY(isPlaceholder(QStringLiteral("f.bin")));
        QCOMPARE(recordType(QStringLiteral("f.bin")), DorvEnums::ItemTypeVirtualFile);
        if (expectedStatus > 0) {
            // Exactly one signal for one failed request; its second argument is the status.
            QCOMPARE(failures.size(), 1);
            QCOMPARE(failures.first().at(1).toInt(), expectedStatus);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 10000);

        // Nothing is left blocking the file.
        QVERIFY(_server.clearFaults());
        const auto retry = CloudFiles::requestData(localPath(QStringLiteral("f.bin")), fileManager());
        QVERIFY(finish(retry));
        QCOMPARE(retry->result(), CloudFiles::Success);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("f.bin"))), content);
        QCOMPARE(recordType(QStringLiteral("f.bin")), DorvEnums::ItemTypeFile);
    }

    // Two placeholders that swapped names before a sync: each one's inode
    // names the file it stands for, and a failed fetch leaves both records
    // as they were.
    void testSwappedPlaceholdersHydrateByInode()
    {
        const auto first = patternBytes(5000, 21);
        const auto second = patternBytes(9000, 22);
        writeServer(QStringLiteral("a.bin"), first);
        writeServer(QStringLiteral("b.bin"), second);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        // Swaps the two names by way of t. Afterwards the local a.bin is the placeholder made for
        // the server's b.bin with 9000 bytes, and the other way round, while the journal still has
        // the old order.
        QVERIFY(QFile::rename(localPath(QStringLiteral("a.bin")), localPath(QStringLiteral("t"))));
        QVERIFY(QFile::rename(localPath(QStringLiteral("b.bin")), localPath(QStringLiteral("a.bin"))));
        QVERIFY(QFile::rename(localPath(QStringLiteral("t")), localPath(QStringLiteral("b.bin"))));
        // Gives -1 for a missing record, which no real size can match.
        const auto recordSize = [this](const QString &path) {
            SyncJournalFileRecord record;
            return _harness->journal().getFileRecord(path, &record) && record.isValid() ? record._fileSize : -1;
        };

        // The fault is on the server's b.bin, yet the request is for the local a.bin. It can only
        // fail if the inode and not the name decides what is fetched.
        QVERIFY(_server.addFault({ { "method", "GET" }, { "path", "/b\\.bin$" }, { "status", 500 } }) >= 0);
        const auto failed = CloudFiles::requestData(localPath(QStringLiteral("a.bin")), fileManager());
        QVERIFY(finish(failed));
        QVERIFY(failed->result() != CloudFiles::Success);
        QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 10000);
        QVERIFY(isPlaceholder(QStringLiteral("a.bin")));
        // The records still belong to the names, 5000 for a.bin and 9000 for b.bin: it is left to
        // the next sync to work out the renames.
        QCOMPARE(recordSize(QStringLiteral("a.bin")), qint64(5000));
        QCOMPARE(recordSize(QStringLiteral("b.bin")), qint64(9000));

        QVERIFY(_server.clearFaults());
        // Each name now yields the content of the other, without a sync in between.
        for (const auto &[path, content] : { std::pair { QStringLiteral("a.bin"), second }, std::pair { QStringLiteral("b.bin"), first } }) {
            const auto request = CloudFiles::requestData(localPath(path), fileManager());
            QVERIFY(finish(request));
            QCOMPARE(request->result(), CloudFiles::Success);
            QCOMPARE(Test::readFile(localPath(path)), content);
        }
    }

    // A file the other client changed since the last sync: opening it gives
    // what the server has now, and the placeholder and the journal follow,
    // so the next run has nothing to do. A file the server no longer has
    // under its id stays a placeholder with its record as it was.
    void testHydrationFollowsTheServersFile()
    {
        writeServer(QStringLiteral("edited.bin"), patternBytes(5000, 31));
        writeServer(QStringLiteral("gone.bin"), patternBytes(6000, 32));
        writeServer(QStringLiteral("replaced.bin"), patternBytes(7000, 33));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        const auto record = [this](const QString &path) {
            SyncJournalFileRecord found;
            _harness->journal().getFileRecord(path, &found);
            return found;
        };
        // Kept for comparison: the failed request further down must leave size and etag as they
        // are here.
        const auto before = record(QStringLiteral("replaced.bin"));

        const auto edited = patternBytes(9000, 34);
        writeServer(QStringLiteral("edited.bin"), edited);
        QVERIFY(QFile::remove(serverPath(QStringLiteral("gone.bin"))));
        QVERIFY(QFile::remove(serverPath(QStringLiteral("replaced.bin"))));
        // This rescan between removal and new file lets the server see the old one as gone, so the
        // new one counts as another file. With a single rescan at the end it could pass for an
        // edit.
        QVERIFY(_server.rescan() >= 0);
        // The same size as before with other content, so the size alone cannot give the exchange
        // away.
        writeServer(QStringLiteral("replaced.bin"), patternBytes(7000, 35));
        QVERIFY(_server.rescan() >= 0);

        const auto request = CloudFiles::requestData(localPath(QStringLiteral("edited.bin")), fileManager());
        QVERIFY(finish(request));
        QCOMPARE(request->result(), CloudFiles::Success);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("edited.bin"))), edited);
        const auto hydrated = record(QStringLiteral("edited.bin"));
        QCOMPARE(hydrated._type, DorvEnums::ItemTypeFile);
        QCOMPARE(hydrated._fileSize, qint64(9000));
        // The journal must hold the time that the file on disk really has, or the next run would
        // see a local change.
        QCOMPARE(hydrated._modtime, FileSystem::getModTime(localPath(QStringLiteral("edited.bin"))));

        for (const auto &path : { QStringLiteral("gone.bin"), QStringLiteral("replaced.bin") }) {
            const auto failed = CloudFiles::requestData(localPath(path), fileManager());
            QVERIFY(finish(failed));
            QVERIFY2(failed->result() != CloudFiles::Success, qPrintable(path));
            QTRY_VERIFY_WITH_TIMEOUT(!_vfs->isHydrating(), 10000);
            QVERIFY2(isPlaceholder(path), qPrintable(path));
        }
        QCOMPARE(record(QStringLiteral("replaced.bin"))._fileSize, before._fileSize);
        QCOMPARE(record(QStringLiteral("replaced.bin"))._etag, before._etag);

        // The hydrated file is the server's: the run brings down the other
        // file that took a name, removes the removed one, and leaves it.
        QVERIFY(sync());
        QCOMPARE(Test::readFile(localPath(QStringLiteral("edited.bin"))), edited);
        // The etag taken at hydration is still there after the run, so the file was already up to
        // date for it.
        QCOMPARE(record(QStringLiteral("edited.bin"))._etag, hydrated._etag);
        QVERIFY(!QFileInfo::exists(localPath(QStringLiteral("gone.bin"))));
        // After the sync the name stands for the new file, and the request that failed before now
        // brings its content.
        const auto again = CloudFiles::requestData(localPath(QStringLiteral("replaced.bin")), fileManager());
        QVERIFY(finish(again));
        QCOMPARE(again->result(), CloudFiles::Success);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("replaced.bin"))), patternBytes(7000, 35));
    }

    // A placeholder in another record's place, its own record lost: it
    // reads as the server's file of that place, whatever size it had.
    void testPlaceholderTakesThePlacesSize()
    {
        writeServer(QStringLiteral("a.bin"), patternBytes(5000, 41));
        writeServer(QStringLiteral("b.bin"), patternBytes(9000, 42));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        QVERIFY(QFile::rename(localPath(QStringLiteral("a.bin")), localPath(QStringLiteral("t"))));
        QVERIFY(QFile::rename(localPath(QStringLiteral("b.bin")), localPath(QStringLiteral("a.bin"))));
        QVERIFY(QFile::rename(localPath(QStringLiteral("t")), localPath(QStringLiteral("b.bin"))));
        SyncJournalFileRecord record;
        QVERIFY(_harness->journal().getFileRecord(QStringLiteral("a.bin"), &record) && record.isValid());
        // Without its inode the record of a.bin can no longer be matched to the file now called
        // b.bin. The lookup falls back to the record of that name, so a placeholder made for 5000
        // bytes must deliver the 9000 of the server's b.bin.
        record._inode = 0;
        QVERIFY(_harness->journal().setFileRecord(record));

        const auto request = CloudFiles::requestData(localPath(QStringLiteral("b.bin")), fileManager());
        QVERIFY(finish(request));
        QCOMPARE(request->result(), CloudFiles::Success);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("b.bin"))), patternBytes(9000, 42));
    }

    // Synced files are placeholders of their server file, read or not,
    // downloaded or uploaded; a file a program made is not, whatever inode
    // it got.
    void testPlaceholderIdentity()
    {
        writeServer(QStringLiteral("a.bin"), patternBytes(5000, 43));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        // Made locally like made.txt further down, but synced afterwards: the upload is what gives
        // it an id and turns it into a placeholder of its server file.
        QVERIFY(Test::writeFile(localPath(QStringLiteral("up.txt")), "uploaded"));
        QVERIFY(FileSystem::setModTime(localPath(QStringLiteral("up.txt")), QDateTime::currentSecsSinceEpoch() - 60));
        QVERIFY(sync());
        SyncJournalFileRecord a;
        SyncJournalFileRecord up;
        QVERIFY(_harness->journal().getFileRecord(QStringLiteral("a.bin"), &a) && a.isValid());
        QVERIFY(_harness->journal().getFileRecord(QStringLiteral("up.txt"), &up) && up.isValid() && !up._fileId.isEmpty());

        QVERIFY(_vfs->isPlaceholderOf(localPath(QStringLiteral("a.bin")), a._fileId));
        // Being a placeholder is not enough; the id has to be that of this very file.
        QVERIFY(!_vfs->isPlaceholderOf(localPath(QStringLiteral("a.bin")), up._fileId));
        QVERIFY(_vfs->isPlaceholderOf(localPath(QStringLiteral("up.txt")), up._fileId));
        const auto request = CloudFiles::requestData(localPath(QStringLiteral("a.bin")), fileManager());
        QVERIFY(finish(request));
        QCOMPARE(request->result(), CloudFiles::Success);
        // Hydration changes the content but not the identity, so the answer stays the same.
        QVERIFY(_vfs->isPlaceholderOf(localPath(QStringLiteral("a.bin")), a._fileId));

        QVERIFY(Test::writeFile(localPath(QStringLiteral("made.txt")), "made"));
        QVERIFY(!_vfs->isPlaceholderOf(localPath(QStringLiteral("made.txt")), a._fileId));
    }

    void testRefusedRequests()
    {
        writeServer(QStringLiteral("f.bin"), patternBytes(9000, 5));
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        ExecuteLog log;

        // Explicit requests of the client itself and requests without process
        // information reach the callback, which refuses them.
        auto own = fileManager();
        // The two refused kinds: the client's own process id with an explicit request, and a
        // requester that gives no process information.
        own.processId = quint32(::getpid());
        own.implicit = false;
        auto anonymous = fileManager();
        anonymous.withoutProcessInfo = true;
        for (const auto &requester : { own, anonymous }) {
            LogCapture capture;
            const auto request = CloudFiles::requestData(localPath(QStringLiteral("f.bin")), requester);
            QVERIFY(finish(request));
            QCOMPARE(request->result(), CloudFiles::Unsuccessful);
            const auto records = log.records(request->transferKey());
            // A refusal is a single execute with a failure status that spans all 9000 bytes, which
            // ends the request at once and does not leave it to time out.
            QCOMPARE(records.size(), 1);
            QCOMPARE(records.first().completionStatus, CloudFiles::StatusUnsuccessful);
            QCOMPARE(records.first().length, qint64(9000));
        }
        QVERIFY(isPlaceholder(QStringLiteral("f.bin")));

        // Notifications are only logged.
        for (const auto type : { CloudFiles::CallbackNotifyFileOpenCompletion, CloudFiles::CallbackNotifyFileCloseCompletion,
                 CloudFiles::CallbackValidateData, CloudFiles::CallbackCancelFetchPlaceholders }) {
            const auto request = CloudFiles::notify(type, localPath(QStringLiteral("f.bin")), fileManager());
            QVERIFY(finish(request));
            // An execute here would mean that a notification had been answered like a request for
            // data.
            QVERIFY(log.records(request->transferKey()).isEmpty());
        }
    }

    void testRestartFindsPlaceholders()
    {
        const auto content = patternBytes(70000, 9);
        writeServer(QStringLiteral("dir/kept.bin"), content);
        writeServer(QStringLiteral("top.bin"), content);
        QVERIFY(_server.rescan() >= 0);
        QVERIFY(sync());
        // Set before the restart so that it can be read back from the new object, which has only
        // the disk to learn it from.
        QVERIFY(_vfs->setPinState(QStringLiteral("top.bin"), PinState::OnlineOnly));

        // A new object (as after a restart) finds the placeholders and their
        // states on disk and serves them.
        stopVfs();
        startVfs();
        QVERIFY(isPlaceholder(QStringLiteral("top.bin")));
        QCOMPARE(*_vfs->pinState(QStringLiteral("top.bin")), PinState::OnlineOnly);
        // The empty path is the sync folder itself, so this takes in dir/kept.bin as well as
        // top.bin.
        QCOMPARE(*_vfs->availability(QString(), Vfs::AvailabilityRecursivity::RecursiveAvailability), VfsItemAvailability::AllDehydrated);
        // Read before the request, because writing the content would normally change the time.
        const auto modified = QFileInfo(localPath(QStringLiteral("top.bin"))).lastModified();
        const auto request = CloudFiles::requestData(localPath(QStringLiteral("top.bin")), fileManager());
        QVERIFY(finish(request));
        QCOMPARE(request->result(), CloudFiles::Success);
        QCOMPARE(Test::readFile(localPath(QStringLiteral("top.bin"))), content);
        // The content arrives; the file's time stays the server's.
        QCOMPARE(QFileInfo(localPath(QStringLiteral("top.bin"))).lastModified(), modified);
        QCOMPARE(*_vfs->availability(QStringLiteral("top.bin"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
            VfsItemAvailability::AllHydrated);
        QVERIFY(sync());
    }

    void testShellExtensionStaysForOtherAccounts()
    {
        const QString library = QCoreApplication::applicationDirPath() + QStringLiteral("/libLanternshell.so");
        QVERIFY(Test::writeFile(library, "stand-in"));
        const QString appIdKey = QStringLiteral("Software\\Classes\\AppID\\{E314A650-DCA4-416E-974E-18EA37C213EA}");

        // Another account's folder in cloud-files mode.
        Test::DiscoveryHarness other;
        other.useServer(_server.url(), _server.user(1).name, _server.user(1).password);
        auto otherVfs = createVfsFromPlugin(Vfs::WindowsCfApi);
        // Starts from the parameters of the first folder and replaces what is particular to the
        // second: path, account, journal and alias.
        auto params = setupParams();
        params.localPath = other.localPath();
        params.account = other.account();
        params.journal = &other.journal();
        params.alias = QStringLiteral("other");
        otherVfs->start(params);
        // init() started the object before the library file was there, so it is stopped and
        // started once more with the file in place.
        _vfs->stop();
        _vfs->start(setupParams());
        QVERIFY(Utility::registryKeyExists(Utility::HKEY_CURRENT_USER, appIdKey));

        // The key is shared by both folders: it stays while the other one is registered and goes
        // with the last. cleanup() calls this a second time for the same folder.
        _vfs->unregisterFolder();
        QVERIFY(Utility::registryKeyExists(Utility::HKEY_CURRENT_USER, appIdKey));
        otherVfs->stop();
        otherVfs->unregisterFolder();
        QVERIFY(!Utility::registryKeyExists(Utility::HKEY_CURRENT_USER, appIdKey));
        QFile::remove(library);
    }
};

QUILLMOOR_TEST_MAIN(TestCfApiVfs)
#include "tst_cfapivfs.moc"
