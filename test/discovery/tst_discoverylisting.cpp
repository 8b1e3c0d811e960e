// The two listings of a directory: on disk (thread pool) and on the server.

#include "account.h"
#include "discoveryharness.h"
#include "discoverysingledirectoryjob.h"
#include "discoverysinglelocaldirectoryjob.h"
#include "fakeserver.h"
#include "processdirectoryjob.h"
#include "syncjournaldb.h"
#include "testutils.h"
#include "unprivileged.h"
#include "vfsoff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using namespace VRN;
using namespace VRN::Test;

namespace {

// Each field is filled by one signal of the job. The fields start out empty, so entries only mean
// something when finished is true: an empty directory and a failed listing both leave the list
// empty.
struct LocalOutcome
{
    QList<LocalInfo> entries;
    QString fatal;
    QString nonFatal;
    QList<SyncFileItemPtr> items;
    bool finished = false;
};

// Runs a local listing in the calling thread.
LocalOutcome listLocally(const QString &path)
{
    LocalOutcome outcome;
    DiscoverySingleLocalDirectoryJob job(path, nullptr, false);
    // These connections name no receiver object, so the lambdas run directly in the emitting
    // thread. As run() is called in this thread, outcome is complete when run() returns and no
    // event loop is needed.
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finished, [&](const QList<LocalInfo> &entries) {
        outcome.entries = entries;
        outcome.finished = true;
    });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finishedFatalError, [&](const QString &m) { outcome.fatal = m; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::finishedNonFatalError, [&](const QString &m) { outcome.nonFatal = m; });
    QObject::connect(&job, &DiscoverySingleLocalDirectoryJob::itemDiscovered, [&](const SyncFileItemPtr &item) { outcome.items.append(item); });
    // The job lives on the stack, so nothing may delete it after run().
    job.setAutoDelete(false);
    job.run();
    return outcome;
}

// Counts the entries it is asked to type, from whatever thread.
class CountingVfs : public VfsOff
{
public:
    // Atomic because the listing counts on a pool thread while the test reads the value on its
    // own.
    std::atomic<int> asked { 0 };
    bool statTypeVirtualFile(dorv_file_stat_s *, void *) override
    {
        ++asked;
        return false;
    }
};

// Returns a pointer into the given list, or nullptr when no entry has the name. The pointer is
// good only while that list lives unchanged, so callers keep the outcome in a variable.
const LocalInfo *entryNamed(const QList<LocalInfo> &entries, const QString &name)
{
    for (const auto &entry : entries) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// The defaults tell "never reported" from a reported value: fileId stays -1 without its signal,
// and quotaSignals counts calls so that a repeated signal shows up too.
struct RemoteOutcome
{
    bool ok = false;
    QList<RemoteInfo> entries;
    HttpError error;
    QByteArray etag;
    int quotaSignals = 0;
    FolderQuota quota;
    qint64 fileId = -1;
    QByteArray fingerprint;
    bool metadataFailed = false;
};

// Runs a server listing to its end by spinning the event loop here, so tests can read the result
// like a return value. After 10 seconds without an answer it gives up, and the outcome has ok
// false and a default error.
RemoteOutcome listRemotely(DiscoveryHarness &harness, const QString &path, bool root,
    EncryptionStatusEnums::ItemEncryptionStatus status = EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted)
{
    RemoteOutcome outcome;
    auto job = new DiscoverySingleDirectoryJob(harness.account(), path, QStringLiteral("/"), {}, status);
    if (root)
        job->setRootListing();
    bool done = false;
    QObject::connect(job, &DiscoverySingleDirectoryJob::etag, [&](const QByteArray &etag) { outcome.etag = etag; });
    QObject::connect(job, &DiscoverySingleDirectoryJob::setfolderQuota, [&](const FolderQuota &quota) {
        ++outcome.quotaSignals;
        outcome.quota = quota;
    });
    QObject::connect(job, &DiscoverySingleDirectoryJob::firstDirectoryFileId, [&](qint64 id) { outcome.fileId = id; });
    // The fingerprint and the metadata flag are read from the job itself, inside the handler,
    // because the job is certain to exist while it emits. The pointer is captured by value, the
    // rest by reference.
    QObject::connect(job, &DiscoverySingleDirectoryJob::finished, [&, job](const HttpResult<QList<RemoteInfo>> &result) {
        outcome.ok = bool(result);
        if (result)
            outcome.entries = *result;
        else
            outcome.error = result.error();
        outcome.fingerprint = job->_folderDataFingerprint;
        outcome.metadataFailed = job->encryptedMetadataFailed();
        done = true;
    });
    job->start();
    // The 50 ms limit one pass of event handling, so the deadline is checked again even when
    // events keep arriving.
    QDeadlineTimer deadline(10000);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return outcome;
}

}

// Qt Test runs each private slot as a test of its own, except that a slot ending in _data supplies
// the rows for the slot of the same name. Every test builds its own directory or fake server, so
// none depends on another having run.
class TestDiscoveryListing : public QObject
{
    Q_OBJECT

private slots:
    void localListing()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a.txt"), "a");
        writeFile(dir.filePath("b.txt"), "bb");
        QDir(dir.path()).mkdir("sub");
        writeFile(dir.filePath(QString::fromUtf8("\xc3\xa9t\xc3\xa9")), "e");
        QFile::link(dir.filePath("a.txt"), dir.filePath("link"));
        // A name that is not UTF-8.
        const QByteArray badName = QFile::encodeName(dir.path()) + "/bad\xff\xfe";
        {
            // Written with fopen on the raw bytes: a QString cannot carry 0xff 0xfe through
            // decoding and back, so going through QFile with a QString name would create a
            // different file.
            FILE *f = fopen(badName.constData(), "w");
            QVERIFY(f);
            fclose(f);
        }

        // With and without a trailing "/": the same outcome.
        for (const QString &path : {dir.path(), dir.path() + QLatin1Char('/')}) {
            const auto outcome = listLocally(path);
            QVERIFY(outcome.finished);
            // Six names are on disk: a.txt, b.txt, sub, the accented file, link and the badly
            // encoded one. The last is no entry but arrives through itemDiscovered, which leaves
            // five here and one item below.
            QCOMPARE(outcome.entries.size(), 5);
            const auto sub = entryNamed(outcome.entries, "sub");
            QVERIFY(sub && sub->isDirectory && !sub->isLocked);
            const auto b = entryNamed(outcome.entries, "b.txt");
            QVERIFY(b && b->size == 2 && b->type == DorvEnums::ItemTypeFile && b->inode != 0);
            // The link points to a regular file, so this also shows that the listing describes the
            // link and not its target.
            QVERIFY(entryNamed(outcome.entries, "link")->isSymLink);
            QVERIFY(entryNamed(outcome.entries, QString::fromUtf8("\xc3\xa9t\xc3\xa9")));
            QCOMPARE(outcome.items.size(), 1);
            QCOMPARE(outcome.items.first()->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
            QCOMPARE(outcome.items.first()->_status, SyncFileItem::NormalError);
            QCOMPARE(outcome.items.first()->_errorString, QStringLiteral("Filename encoding is not valid"));
        }
    }

    // The listing runs on a pool thread and shares the virtual-file object,
    // so the run that made it may let go of it first.
    void poolListingKeepsTheVirtualFileObject()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath("a.txt"), "a"));
        auto vfs = QSharedPointer<CountingVfs>::create();
        const QWeakPointer<CountingVfs> weak = vfs;
        auto *job = new DiscoverySingleLocalDirectoryJob(dir.path(), vfs, false);
        // The job has to outlive its run: it is then the last holder of the object, which lets the
        // test read the counter afterwards and see the object end with the job.
        job->setAutoDelete(false);
        bool finished = false;
        connect(job, &DiscoverySingleLocalDirectoryJob::finished, this, [&] { finished = true; });
        // Dropped before the job starts, so from here on only the job's own share keeps the object
        // alive.
        vfs.reset();
        QVERIFY(!weak.isNull());

        QThreadPool::globalInstance()->start(job);
        // The handler has this test object as its receiver, so the signal from the pool thread is
        // queued and needs the event loop that QTRY_VERIFY runs. It can arrive before run() has
        // returned, hence the wait for the pool before the job is deleted.
        QTRY_VERIFY(finished);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        // The directory holds one file, so the object was asked once. The strong reference is a
        // temporary and is gone before the job is deleted.
        QCOMPARE(weak.toStrongRef()->asked.load(), 1);
        delete job;
        QVERIFY(weak.isNull());
    }

    // The pool deletes a job on its own thread; the virtual-file object it
    // shared (and the account that object holds) ends on the thread that
    // made the job, not there.
    void poolListingLeavesTheVirtualFileObjectToItsThread()
    {
        QTemporaryDir dir;
        auto vfs = QSharedPointer<CountingVfs>::create();
        const QWeakPointer<CountingVfs> weak = vfs;
        QThread *endedOn = nullptr;
        // Connected without a receiver, so the lambda runs in whichever thread destroys the
        // object. With a receiver in this thread the call could be queued and would record the
        // wrong thread.
        connect(vfs.data(), &QObject::destroyed, [&endedOn] { endedOn = QThread::currentThread(); });
        // Auto-delete stays at its default of true here, unlike in the test above, so the pool
        // destroys the job.
        auto *job = new DiscoverySingleLocalDirectoryJob(dir.path(), vfs, false);
        bool finished = false;
        connect(job, &DiscoverySingleLocalDirectoryJob::finished, this, [&] { finished = true; });
        vfs.reset();

        QThreadPool::globalInstance()->start(job);
        // Blocks without handling events, so the pool is through with the job before this thread
        // gets to do any work for it. The QTRY checks then run the event loop, which a release
        // handed over to this thread needs.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QTRY_VERIFY(finished);
        QTRY_VERIFY(weak.isNull());
        QCOMPARE(endedOn, QThread::currentThread());
    }

    // The two failures come through different signals: a missing directory is fatal, while a path
    // that exists but is no directory is non-fatal and must also leave finished unsent.
    void localListingFailures()
    {
        QTemporaryDir dir;
        auto outcome = listLocally(dir.filePath("missing"));
        QCOMPARE(outcome.fatal, QStringLiteral("Directory not found: %1").arg(dir.filePath("missing")));

        // A file where a directory was expected must not read as an empty
        // directory: that would delete everything below it on the server.
        writeFile(dir.filePath("file"), "x");
        outcome = listLocally(dir.filePath("file") + QLatin1Char('/'));
        QVERIFY(!outcome.finished);
        QVERIFY(outcome.fatal.isEmpty());
        QVERIFY(!outcome.nonFatal.isEmpty());
        QVERIFY(outcome.nonFatal.contains(dir.filePath("file")));
    }

    void lockedFile()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("locked.txt"), "x");
        writeFile(dir.filePath("free.txt"), "x");
        // The lock lasts as long as this open file, so holder must stay in scope until the listing
        // is done. flock locks belong to the open file and not to the process, so a second open
        // from this same process still meets the lock.
        QFile holder(dir.filePath("locked.txt"));
        QVERIFY(holder.open(QIODevice::ReadWrite));
        // A whole-file lock stands for a sharing mode that refuses readers.
        QVERIFY(flock(holder.handle(), LOCK_EX | LOCK_NB) == 0);
        const auto outcome = listLocally(dir.path());
        QVERIFY(outcome.finished);
        QVERIFY(entryNamed(outcome.entries, "locked.txt")->isLocked);
        QVERIFY(!entryNamed(outcome.entries, "free.txt")->isLocked);
    }

    // A folder of many files, some held in ways that do or do not keep a
    // reader out: each gets the answer of the probe on that file alone.
    void lockedFilesAmongMany()
    {
        QTemporaryDir dir;
        for (int i = 0; i < 12; ++i)
            QVERIFY(writeFile(dir.filePath(QStringLiteral("free%1.txt").arg(i)), "x"));
        // One way of holding a file and the answer expected for it. A fileLock other than 0
        // selects flock and rangeLock is then ignored; with 0 the range lock is taken.
        struct Held
        {
            const char *name;
            int fileLock; // flock(2) operation, or 0
            short rangeLock; // open-file-description lock type, or F_UNLCK
            bool locked;
        };
        // Exclusive and write locks keep a reader out, shared and read locks let it in. Each kind
        // appears once for flock and once for byte ranges.
        const Held held[] = {
            {"flock-exclusive.txt", LOCK_EX, F_UNLCK, true},
            {"flock-shared.txt", LOCK_SH, F_UNLCK, false},
            {"range-write.txt", 0, F_WRLCK, true},
            {"range-read.txt", 0, F_RDLCK, false},
        };
        // Keeps all the files open, and so locked, until the listing has been checked. QFile can
        // be neither copied nor moved, hence the pointers.
        std::vector<std::unique_ptr<QFile>> holders;
        for (const auto &h : held) {
            QVERIFY(writeFile(dir.filePath(QLatin1String(h.name)), "0123456789"));
            auto &holder = holders.emplace_back(std::make_unique<QFile>(dir.filePath(QLatin1String(h.name))));
            QVERIFY(holder->open(QIODevice::ReadWrite));
            if (h.fileLock) {
                QVERIFY(flock(holder->handle(), h.fileLock | LOCK_NB) == 0);
            } else {
                // The word struct is needed because flock is also the name of the function. The
                // braces zero the rest of the structure, and l_pid must be 0 for
                // open-file-description locks.
                struct flock lock {};
                lock.l_type = h.rangeLock;
                lock.l_whence = SEEK_SET;
                // Start 2 and length 3 cover bytes 2 to 4 of the ten written, so a lock on part of
                // a file has to be noticed as well.
                lock.l_start = 2;
                lock.l_len = 3;
                // An ordinary F_SETLK lock belongs to the process and would not conflict with a
                // probe made from this same process. A lock on the open file description does.
                QVERIFY(fcntl(holder->handle(), F_OFD_SETLK, &lock) == 0);
            }
        }
        const auto outcome = listLocally(dir.path());
        QVERIFY(outcome.finished);
        // 12 free files and 4 held ones: a locked file is still listed and only marked.
        QCOMPARE(outcome.entries.size(), 16);
        for (const auto &h : held) {
            const auto *entry = entryNamed(outcome.entries, QLatin1String(h.name));
            QVERIFY2(entry && entry->isLocked == h.locked, h.name);
        }
        for (int i = 0; i < 12; ++i) {
            const auto *entry = entryNamed(outcome.entries, QStringLiteral("free%1.txt").arg(i));
            QVERIFY(entry && !entry->isLocked);
        }
    }

    // Entries that cannot be examined keep their names, and a run never
    // reads them as deleted.
    void unreadableEntriesAreKept()
    {
        FakeServer server;
        DiscoveryHarness harness;
        harness.useFakeServer(&server);
        server.mkdir("A");
        server.insert("A/f1");
        server.insert("A/f2");
        server.insert("top.txt");
        harness.mirrorFakeServer(server);
        harness.journal().close();
        // Root passes permission checks whatever the mode says, so the tree and the journal folder
        // go to another user and the listing runs as that user.
        QVERIFY(giveToUnprivilegedUser(harness.localPath()));
        QVERIFY(giveToUnprivilegedUser(harness.journalFolder()));
        // Names can be read, details cannot.
        QVERIFY(::chmod(QFile::encodeName(harness.localPath() + "A").constData(), 0444) == 0);

        // The check macros return without a value and cannot be used in a lambda that returns int.
        // Each failed step therefore has its own code, 10 to 14, and 0 means that all of them
        // held.
        const int rc = runUnprivileged([&] {
            const auto listing = listLocally(harness.localPath() + "A");
            if (!listing.finished || listing.entries.size() != 2)
                return 10;
            for (const auto &entry : listing.entries) {
                if (!entry.isUnreadable)
                    return 11;
            }
            // The full run goes over the same folder: no item may be a removal, and "A/f1" has to
            // be ignored with an error.
            const auto result = harness.run();
            if (!result.finished)
                return 12;
            for (const auto &item : result.items) {
                if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE)
                    return 13;
            }
            const auto f1 = result.item(QStringLiteral("A/f1"));
            if (!f1 || f1->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE || f1->_status != SyncFileItem::NormalError)
                return 14;
            return 0;
        });
        ::chmod(QFile::encodeName(harness.localPath() + "A").constData(), 0755);
        // Compared only after the mode is restored, because a failing QCOMPARE leaves the function
        // at once.
        QCOMPARE(rc, 0);
    }

    void remoteListing()
    {
        FakeServer server;
        DiscoveryHarness harness;
        harness.useFakeServer(&server);
        server.dataFingerprint = "";
        // A negative quota has to reach the signal as it is, neither clamped nor dropped.
        server.quotaAvailable = -3;
        server.mkdir("A");
        server.insert("A/f1", 10);
        server.mkdir("A/d");
        server.insert("A/nosize");
        // A size the server does not send is expected as -1 below, which keeps it apart from a
        // real size of 0 such as the one of folder "d".
        server.setOmitSize("A/nosize", true);

        auto root = listRemotely(harness, QString(), true);
        QVERIFY(root.ok);
        QCOMPARE(root.fingerprint, QByteArray("[empty]"));
        QCOMPARE(root.etag, server.root().etag);
        QCOMPARE(root.fileId, server.root().fileId.toLongLong());

        auto a = listRemotely(harness, QStringLiteral("A"), false);
        QVERIFY(a.ok);
        QVERIFY(a.fingerprint.isEmpty());
        QCOMPARE(a.etag, server.find("A")->etag);
        // f1, d and nosize: the listed folder's own response supplies etag and quota but is not an
        // entry.
        QCOMPARE(a.entries.size(), 3);
        QCOMPARE(a.quotaSignals, 1);
        QCOMPARE(a.quota.bytesAvailable, -3);
        for (const auto &entry : a.entries) {
            if (entry.name == "f1")
                QCOMPARE(entry.size, 10);
            else if (entry.name == "d")
                QVERIFY(entry.isDirectory && entry.size == 0);
            else
                QCOMPARE(entry.size, -1);
        }
    }

    void remoteListingErrors()
    {
        FakeServer server;
        DiscoveryHarness harness;
        harness.useFakeServer(&server);
        server.mkdir("A");
        server.addError("PROPFIND", "A", 404);
        auto a = listRemotely(harness, QStringLiteral("A"), false);
        QVERIFY(!a.ok);
        QCOMPARE(a.error.code, 404);

        // Takes the 404 away so that the second listing fails only because of the hook's answer.
        server.clearErrors();
        // The status 207 is the normal one for a listing, but the content type is not XML. The
        // listing has to fail on the type, and the error still carries 207, so the code alone does
        // not tell success from failure.
        server.setErrorHook([](const QByteArray &verb, const QString &path) -> std::optional<FakeResponse> {
            if (verb == "PROPFIND" && path == "A")
                return FakeResponse(207, {{"Content-Type", "text/html"}}, "<html/>");
            return std::nullopt;
        });
        a = listRemotely(harness, QStringLiteral("A"), false);
        QVERIFY(!a.ok);
        QCOMPARE(a.error.code, 207);
        QVERIFY(a.error.message.startsWith(QStringLiteral("The server returned an unexpected response")));
    }

    // Only direct children of the listed folder become entries: the folder
    // listed again (also as "A/.") or an entry further down would otherwise
    // turn into a child "A" or be flattened into the folder.
    void listedEntriesOutsideTheFolderAreRefused()
    {
        FakeServer server;
        DiscoveryHarness harness;
        harness.useFakeServer(&server);
        server.mkdir("A");
        server.insert("A/f", 3);
        const QByteArray dav = server.davPath().toUtf8();
        // Builds one response of a listing. The etag contains the href, while the id, the
        // permissions and the file size of 3 are the same for all of them.
        const auto entry = [&](const QByteArray &href, bool folder) {
            return "<d:response><d:href>" + dav + href + "</d:href><d:propstat><d:prop>"
                + (folder ? "<d:resourcetype><d:collection/></d:resourcetype>" : "<d:resourcetype/><d:getcontentlength>3</d:getcontentlength>")
                + "<d:getetag>\"e-" + href + "\"</d:getetag><hf:id>00000009ocfake</hf:id><hf:permissions>RGDNVW</hf:permissions>"
                  "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>\n";
        };
        server.setErrorHook([&](const QByteArray &verb, const QString &path) -> std::optional<FakeResponse> {
            if (verb != "PROPFIND" || path != QLatin1String("A"))
                return std::nullopt;
            // The first "A/" is the listed folder itself. After "A/f" come three repeats of the
            // folder in different spellings, then an entry two levels down, and last a path that
            // leads back into the folder.
            const QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:hf=\"http://harrowfield.org/ns\">"
                + entry("A/", true) + entry("A/f", false) + entry("A/", true) + entry("A", true) + entry("A/.", true)
                + entry("A/sub/deep.txt", false) + entry("A/x/../g", false) + "</d:multistatus>";
            return FakeResponse(207, {{"Content-Type", "application/xml; charset=utf-8"}}, body);
        });

        const auto a = listRemotely(harness, QStringLiteral("A"), false);
        QVERIFY(a.ok);
        QStringList names;
        for (const auto &e : a.entries)
            names << e.name;
        // "A/x/../g" is "A/g": a direct child.
        QCOMPARE(names, QStringList({QStringLiteral("f"), QStringLiteral("g")}));

        // The hook is still set, so the whole discovery gets the same odd listing. The refused
        // entries must not show up there either, under a nested or a flattened path.
        const auto result = harness.run();
        QVERIFY(result.finished);
        QVERIFY2(result.item(QStringLiteral("A/f")), qPrintable(result.describe()));
        for (const auto &outside : {"A/A", "A/deep.txt", "A/.", "A/sub"})
            QVERIFY2(!result.item(QString::fromLatin1(outside)), outside);
    }

    // A server tree without end stops at a depth or a path length no real
    // file system has, with an error on the first folder past it; everything
    // above is synchronized as usual.
    void deepTreesStopWithAnErrorOnTheFolder_data()
    {
        // Each row sets one limit low and leaves the other out of reach, so only one can stop the
        // run. Both let "d1/d2/d3" through (depth 3, 8 characters) and refuse "d1/d2/d3/d4" (depth
        // 4, 11 characters).
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<int>("maxLength");
        QTest::newRow("depth") << 3 << 32767;
        QTest::newRow("path length") << 2048 << 10;
    }

    void deepTreesStopWithAnErrorOnTheFolder()
    {
        QFETCH(int, maxDepth);
        QFETCH(int, maxLength);
        const auto savedDepth = ProcessDirectoryJob::maxFolderDepth;
        const auto savedLength = ProcessDirectoryJob::maxPathLength;
        // The limits are static and shared with the other tests. The guard puts them back on every
        // way out, including a check that fails and returns early.
        const auto restore = qScopeGuard([&] {
            ProcessDirectoryJob::maxFolderDepth = savedDepth;
            ProcessDirectoryJob::maxPathLength = savedLength;
        });
        ProcessDirectoryJob::maxFolderDepth = maxDepth;
        ProcessDirectoryJob::maxPathLength = maxLength;

        FakeServer server;
        DiscoveryHarness harness;
        harness.useFakeServer(&server);
        // "d1/d2/d3" has depth 3 and 8 characters, "d1/d2/d3/d4" depth 4 and 11.
        QString path;
        // Builds "d1", "d1/d2" and so on down to six levels with a file "f" in each, so there is
        // content on both sides of the limit.
        for (int level = 1; level <= 6; ++level) {
            path += (path.isEmpty() ? QString() : QStringLiteral("/")) + QStringLiteral("d%1").arg(level);
            server.mkdir(path);
            server.insert(path + QStringLiteral("/f"));
        }

        const auto result = harness.run();
        QVERIFY(result.finished);
        // Reaching the limit is an error of one folder and must not end the run as a whole.
        QVERIFY(result.fatalError.isEmpty());
        for (const auto &synced : {"d1/d2/d3", "d1/d2/d3/f"}) {
            const auto item = result.item(QString::fromLatin1(synced));
            QVERIFY2(item && item->_instruction == DorvEnums::DORV_INSTRUCTION_NEW, synced);
        }
        const auto tooDeep = result.item(QStringLiteral("d1/d2/d3/d4"));
        QVERIFY(tooDeep);
        QCOMPARE(tooDeep->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
        QCOMPARE(tooDeep->_status, SyncFileItem::NormalError);
        QVERIFY2(tooDeep->_errorString.contains(QStringLiteral("too deeply")), qPrintable(tooDeep->_errorString));
        // The refused folder is the only item for its branch; nothing below it gets one of its
        // own.
        QVERIFY(!result.item(QStringLiteral("d1/d2/d3/d4/f")));
        QVERIFY(!result.item(QStringLiteral("d1/d2/d3/d4/d5")));
        // Without this check the loop below would also pass if no request had been recorded at
        // all. The loop shows that the folder is refused before it is listed, not filtered out
        // afterwards.
        QVERIFY(!server.requests().isEmpty());
        for (const auto &request : server.requests())
            QVERIFY2(!request.path.startsWith(QLatin1String("d1/d2/d3/d4")), qPrintable(request.path));
    }

    // Without readable metadata an encrypted folder is not delivered with
    // its server-side names.
    void encryptedFolderWithoutMetadata()
    {
        FakeServer server;
        DiscoveryHarness harness;
        harness.useFakeServer(&server);
        harness.account()->setCapabilities({{QStringLiteral("end-to-end-encryption"),
            QVariantMap {{QStringLiteral("enabled"), true}, {QStringLiteral("api-version"), QStringLiteral("2.0")}}}});
        server.mkdir("E");
        server.setEncrypted("E", true);
        // Stands for a file stored under its server-side name. The folder is marked as encrypted
        // but the test gives it no metadata, so nothing could translate this name.
        server.insert("E/0f1e2d3c4b5a6978");
        const auto e = listRemotely(harness, QStringLiteral("E"), false, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QVERIFY(!e.ok);
        QVERIFY(e.metadataFailed);
        // The etag is reported even though the listing as a whole fails.
        QVERIFY(!e.etag.isEmpty());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so the generated .moc has to be included
// here for its meta-object code to be built.
QUILLMOOR_TEST_MAIN(TestDiscoveryListing)
#include "tst_discoverylisting.moc"
