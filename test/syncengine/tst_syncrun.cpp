#include "enginefixture.h"
#include "faultyvfs.h"
#include "syncenginetestaccess.h"
#include "testutils.h"

#include "configfile.h"
#include "harrowfieldpropagator.h"
#include "journalbatch.h"
#include "progressinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QDateTime>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace VRN;

namespace {

// The file records a process killed now would leave: a copy of the
// journal's files opened as a journal of its own.
QHash<QString, SyncJournalFileRecord> recordsOnDisk(const QString &journalPath)
{
    static QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("snapshot.db"));
    QHash<QString, SyncJournalFileRecord> records;
    for (const char *suffix : {"", "-wal"}) {
        QFile::remove(copy + QLatin1String(suffix));
        if (QFileInfo::exists(journalPath + QLatin1String(suffix)) && !QFile::copy(journalPath + QLatin1String(suffix), copy + QLatin1String(suffix))) {
            return records;
        }
    }
    SyncJournalDb snapshot(copy);
    snapshot.getFilesBelowPath(QByteArray(), [&](const SyncJournalFileRecord &record) { records.insert(record.path(), record); });
    snapshot.close();
    return records;
}

// A local copy identical to the server's files: the same sizes and times.
void writeIdenticalCopy(Test::EngineFixture &f, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        f.server.insert(name, 10 + i % 50, 'c');
        f.harness.writeLocalFile(name, 10 + i % 50, 'c');
    }
}

// A record discovery wrote whole for the server's file.
bool isWholeRecord(const Test::FakeServer &server, const SyncJournalFileRecord &record)
{
    const auto *item = server.find(record.path());
    return item && record._etag == item->etag && record._fileSize == item->size && record._modtime == item->modtime
        && record._inode != 0;
}

// A virtual-file mode that works with a suffix but has none.
class SuffixWithoutSuffix : public VfsOff
{
public:
    Mode mode() const override { return Vfs::WithSuffix; }
};

}

// A sync run from its start to its end on the in-process server: the start
// checks, discovered items, the safety checks and propagation.
class TestSyncRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Batches are committed by their count of changes only, however
        // long a run takes on a loaded machine.
        JournalBatch::defaultMaxCommitDelayMs = 3600 * 1000;
    }

    void init()
    {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
    }

    void runBringsServerFilesDown()
    {
        Test::EngineFixture f;
        for (int i = 0; i < 5; ++i) {
            f.server.insert(QStringLiteral("f%1.txt").arg(i), 100 + i, char('a' + i));
        }
        QSignalSpy started(f.engine.get(), &SyncEngine::started);
        QSignalSpy completed(f.engine.get(), &SyncEngine::itemCompleted);
        QSignalSpy rootEtag(f.engine.get(), &SyncEngine::rootEtag);
        QSignalSpy rootFileId(f.engine.get(), &SyncEngine::rootFileIdReceived);
        QList<int> statuses;
        connect(f.engine.get(), &SyncEngine::transmissionProgress, this,
            [&](const ProgressInfo &progress) { statuses.append(progress._runStatus); });

        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(f.run(), std::optional<bool>(true));
        QCOMPARE(started.count(), 1);
        QCOMPARE(completed.count(), 5);
        QCOMPARE(rootEtag.count(), 1);
        QVERIFY(!f.engine->isSyncRunning());
        QVERIFY(!f.engine->getPropagator());
        QCOMPARE(f.engine->isAnotherSyncNeeded(), NoFollowUp);
        QVERIFY(f.harness.journal().keyValueStoreGetInt(QStringLiteral("last_sync"), 0) >= before);
        QVERIFY(statuses.contains(ProgressInfo::Discovering));
        QVERIFY(statuses.contains(ProgressInfo::Propagating));
        QCOMPARE(statuses.last(), int(ProgressInfo::Finished));
        for (int i = 0; i < 5; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            QCOMPARE(Test::readFile(f.harness.localPath() + name), f.server.find(name)->content());
        }

        // Nothing left: no propagation start, and the root's ETag and file id
        // are announced once in the engine's life.
        f.server.touchEtag(QString());
        QCOMPARE(f.run(), std::optional<bool>(true));
        QCOMPARE(started.count(), 1);
        QCOMPARE(rootEtag.count(), 1);
        QVERIFY(rootFileId.count() <= 1);
        QCOMPARE(statuses.last(), int(ProgressInfo::Finished));
    }

    void oneRunInTheProcess()
    {
        Test::EngineFixture first;
        Test::EngineFixture second;
        first.server.insert(QStringLiteral("a.txt"));
        QSignalSpy firstFinished(first.engine.get(), &SyncEngine::finished);
        QSignalSpy secondFinished(second.engine.get(), &SyncEngine::finished);
        QSignalSpy secondError(second.engine.get(), &SyncEngine::syncError);

        first.engine->startSync();
        QVERIFY(first.engine->isSyncRunning());
        second.engine->startSync();
        QVERIFY(!second.engine->isSyncRunning());
        QVERIFY(firstFinished.wait());
        QCOMPARE(secondFinished.count(), 0);
        QCOMPARE(secondError.count(), 0);

        QCOMPARE(second.run(), std::optional<bool>(true));
    }

    void startFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("followUp");
        QTest::newRow("missing local folder") << "localFolder" << "Unable to find local sync folder." << int(FollowUpLater);
        QTest::newRow("suffix mode without suffix") << "suffix" << "Using virtual files with suffix, but suffix is not set"
                                                    << int(NoFollowUp);
        QTest::newRow("journal cannot be created")
            << "journal" << "Unable to open or create the local sync database. Make sure you have write access in the sync folder."
            << int(NoFollowUp);
    }

    void startFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        QFETCH(int, followUp);

        Test::EngineFixture f;
        QTemporaryDir gone;
        std::unique_ptr<SyncJournalDb> brokenJournal;
        if (failure == QLatin1String("localFolder")) {
            const QString path = gone.path() + QStringLiteral("/missing/");
            f.engine = std::make_unique<SyncEngine>(f.harness.account(), path, f.harness.options, QStringLiteral("/"), &f.harness.journal());
        } else if (failure == QLatin1String("suffix")) {
            f.harness.options._vfs = QSharedPointer<SuffixWithoutSuffix>::create();
            f.recreateEngine();
        } else {
            // A journal below a plain file can never be created.
            QVERIFY(Test::writeFile(gone.filePath(QStringLiteral("file")), "x"));
            brokenJournal = std::make_unique<SyncJournalDb>(gone.filePath(QStringLiteral("file/.sync_x.db")));
            f.engine = std::make_unique<SyncEngine>(f.harness.account(), f.harness.localPath(), f.harness.options, QStringLiteral("/"),
                brokenJournal.get());
        }
        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        QCOMPARE(f.run(), std::optional<bool>(false));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toString(), message);
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::General);
        QCOMPARE(int(f.engine->isAnotherSyncNeeded()), followUp);
        QVERIFY(!f.engine->isSyncRunning());
        QVERIFY(!SyncEngineTestAccess::anySyncRunning());
        f.engine.reset();
    }

    void undecryptableLockTokenIsReported()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        // The journal exists and remembers a lock this client could not lift.
        f.harness.journal().open();
        f.harness.journal().setE2EeLockedFolder("4711", "not a token anybody can decrypt");
        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);

        // The run goes on and says why the folder stays locked.
        QCOMPARE(f.run(), std::optional<bool>(true));
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.first().first().toString().contains(QStringLiteral("4711")), qPrintable(errors.first().first().toString()));
        QVERIFY(QFileInfo::exists(f.harness.localPath() + QStringLiteral("a.txt")));
    }

    void pendingUploadPolls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("pollKept");
        // A file's body is no poll answer: the poll stays pending and the run
        // goes on after one try. An unreachable server ends the request.
        QTest::newRow("unreadable answer") << QStringLiteral("/remote.php/dav/files/alice/a.txt") << true << true;
        QTest::newRow("unreachable") << QStringLiteral("/remote.php/dav/files/alice/b.txt") << false << true;
    }

    void pendingUploadPolls()
    {
        QFETCH(QString, url);
        QFETCH(bool, success);
        QFETCH(bool, pollKept);

        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        f.server.insert(QStringLiteral("b.txt"));
        if (!success) {
            f.server.setErrorHook([](const QByteArray &verb, const QString &path) -> std::optional<Test::FakeResponse> {
                if (verb == "GET" && path == QLatin1String("b.txt")) {
                    Test::FakeResponse response(0);
                    response.error = QNetworkReply::ConnectionRefusedError;
                    return response;
                }
                return std::nullopt;
            });
            // Another folder's run goes on meanwhile and is left alone.
            SyncEngineTestAccess::setAnySyncRunning(true);
        }
        auto &journal = f.harness.journal();
        journal.open();
        SyncJournalDb::PollInfo poll;
        poll._file = QStringLiteral("uploaded.txt");
        poll._url = url;
        poll._modtime = 1700000000;
        poll._fileSize = 3;
        journal.setPollInfo(poll);

        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        const auto result = f.run();
        const bool otherRunLeftAlone = SyncEngineTestAccess::anySyncRunning() == !success;
        SyncEngineTestAccess::setAnySyncRunning(false);
        QCOMPARE(result, std::optional<bool>(success));
        QCOMPARE(journal.getPollInfos().size(), pollKept ? 1 : 0);
        QCOMPARE(errors.count(), success ? 0 : 1);
        QVERIFY(otherRunLeftAlone);
        if (success) {
            // The clean-up ran once, then the run went on.
            int aGets = 0;
            for (const auto &request : f.server.requests()) {
                aGets += request.verb == "GET" && request.path == QLatin1String("a.txt");
            }
            QCOMPARE(aGets, pollKept ? 2 : 1);
            QVERIFY(QFileInfo::exists(f.harness.localPath() + QStringLiteral("b.txt")));
        }
    }

    void fatalDiscoveryErrorEndsTheRun()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        f.server.addError("PROPFIND", QString(), 500);
        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        QSignalSpy started(f.engine.get(), &SyncEngine::started);
        QCOMPARE(f.run(), std::optional<bool>(false));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(started.count(), 0);
        QVERIFY(!QFileInfo::exists(f.harness.localPath() + QStringLiteral("a.txt")));

        f.server.clearErrors();
        QCOMPARE(f.run(), std::optional<bool>(true));
        QVERIFY(QFileInfo::exists(f.harness.localPath() + QStringLiteral("a.txt")));
    }

    void abortDuringDiscovery()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        QSignalSpy finished(f.engine.get(), &SyncEngine::finished);
        f.engine->startSync();
        QVERIFY(f.engine->isSyncRunning());
        f.engine->abort();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!f.engine->isSyncRunning());
        f.engine->abort();
        QCOMPARE(finished.count(), 1);

        // The aborted discovery reports nothing into the next run.
        QCOMPARE(f.run(), std::optional<bool>(true));
        QCOMPARE(finished.count(), 2);
        QCOMPARE(Test::readFile(f.harness.localPath() + QStringLiteral("a.txt")), f.server.find(QStringLiteral("a.txt"))->content());
    }

    void massDeletion_data()
    {
        QTest::addColumn<bool>("prompt");
        QTest::addColumn<int>("removedFiles");
        QTest::addColumn<bool>("removeFolder");
        QTest::addColumn<bool>("keepOne");
        QTest::addColumn<bool>("asked");
        // The threshold is 3 files.
        QTest::newRow("question off") << false << 6 << false << true << false;
        QTest::newRow("at the threshold") << true << 3 << false << true << false;
        QTest::newRow("above the threshold") << true << 4 << false << true << true;
        QTest::newRow("everything gone") << true << 1 << false << false << true;
        QTest::newRow("folder counts its recorded files") << true << 0 << true << true << true;
        QTest::newRow("folder of few files") << true << 1 << true << true << false;
    }

    void massDeletion()
    {
        QFETCH(bool, prompt);
        QFETCH(int, removedFiles);
        QFETCH(bool, removeFolder);
        QFETCH(bool, keepOne);
        QFETCH(bool, asked);

        ConfigFile config;
        config.setPromptDeleteFiles(prompt);
        config.setDeleteFilesThreshold(3);

        Test::EngineFixture f;
        for (int i = 0; i < removedFiles; ++i) {
            f.server.insert(QStringLiteral("gone%1.txt").arg(i));
        }
        // The folder holds 4 files, or 2 besides one removed file.
        if (removeFolder) {
            f.server.mkdir(QStringLiteral("dir"));
            for (int i = 0; i < 4 - 2 * removedFiles; ++i) {
                f.server.insert(QStringLiteral("dir/f%1.txt").arg(i));
            }
        }
        if (keepOne) {
            f.server.insert(QStringLiteral("kept.txt"));
        }
        f.harness.mirrorFakeServer(f.server);
        for (int i = 0; i < removedFiles; ++i) {
            f.server.remove(QStringLiteral("gone%1.txt").arg(i));
        }
        if (removeFolder) {
            f.server.remove(QStringLiteral("dir"));
        }

        QList<SyncFileItem::Direction> directions;
        connect(f.engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
            [&](SyncFileItem::Direction direction, const std::function<void(bool)> &callback) {
                directions.append(direction);
                callback(true);
            });
        QSignalSpy started(f.engine.get(), &SyncEngine::started);
        const auto result = f.run();
        QVERIFY(result.has_value());
        QCOMPARE(!directions.isEmpty(), asked);
        if (asked) {
            QCOMPARE(directions, QList<SyncFileItem::Direction>{SyncFileItem::Down});
            // Cancelled: nothing was propagated.
            QCOMPARE(*result, false);
            QCOMPARE(started.count(), 0);
            QVERIFY(QFileInfo::exists(f.harness.localPath() + (removeFolder ? QStringLiteral("dir/f0.txt") : QStringLiteral("gone0.txt"))));
        } else {
            QCOMPARE(started.count(), 1);
        }
    }

    void lateAnswerStartsNothing()
    {
        ConfigFile().setPromptDeleteFiles(true);
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        f.harness.mirrorFakeServer(f.server);
        f.server.remove(QStringLiteral("a.txt"));

        std::function<void(bool)> answer;
        connect(f.engine.get(), &SyncEngine::aboutToRemoveAllFiles, this,
            [&](SyncFileItem::Direction, const std::function<void(bool)> &callback) { answer = callback; });
        QSignalSpy finished(f.engine.get(), &SyncEngine::finished);
        QSignalSpy started(f.engine.get(), &SyncEngine::started);
        f.engine->startSync();
        QTRY_VERIFY(answer);
        QVERIFY(f.engine->isSyncRunning());

        f.engine->abort();
        QCOMPARE(finished.count(), 1);
        answer(false);
        answer(true);
        QCoreApplication::processEvents();
        QCOMPARE(started.count(), 0);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!f.engine->getPropagator());
        QVERIFY(!f.engine->isSyncRunning());

        // Nor does it reach the question of a later run, and answering that
        // one twice continues once.
        std::function<void(bool)> oldAnswer = answer;
        answer = nullptr;
        f.engine->startSync();
        QTRY_VERIFY(answer);
        oldAnswer(true);
        QVERIFY(f.engine->isSyncRunning());
        answer(false);
        answer(false);
        QTRY_COMPARE(finished.count(), 2);
        QCOMPARE(started.count(), 1);
    }

    void metadataOnlyChanges()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        f.server.insert(QStringLiteral("b.txt"));
        f.harness.mirrorFakeServer(f.server);
        // Only the permissions change on the server: the files stay, their
        // metadata is written at once and nothing is propagated.
        f.server.setPermissions(QStringLiteral("a.txt"), QStringLiteral("RGDNV"));
        f.server.setPermissions(QStringLiteral("b.txt"), QStringLiteral("RGDNV"));
        connect(f.engine.get(), &SyncEngine::itemDiscovered, this, [&](const SyncFileItemPtr &item) {
            if (item->_instruction != DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) {
                return;
            }
            item->_modtime = 1600000000;
            if (item->_file == QLatin1String("b.txt")) {
                // The time cannot be set on a file that is gone.
                QFile::remove(f.harness.localPath() + item->_file);
            }
        });
        QHash<QString, SyncFileItemPtr> completed;
        QHash<QString, ErrorCategory> categories;
        connect(f.engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item, ErrorCategory category) {
            completed.insert(item->_file, item);
            categories.insert(item->_file, category);
        });
        QSignalSpy started(f.engine.get(), &SyncEngine::started);
        QVERIFY(f.run().has_value());
        QCOMPARE(started.count(), 0);

        const auto a = completed.value(QStringLiteral("a.txt"));
        QVERIFY(a);
        QCOMPARE(a->_instruction, DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA);
        QCOMPARE(categories.value(QStringLiteral("a.txt")), ErrorCategory::None);
        QCOMPARE(QFileInfo(f.harness.localPath() + QStringLiteral("a.txt")).lastModified().toSecsSinceEpoch(), 1600000000);
        QVERIFY(!(QFileInfo(f.harness.localPath() + QStringLiteral("a.txt")).permissions() & QFileDevice::WriteOwner));
        SyncJournalFileRecord record;
        QVERIFY(f.harness.journal().getFileRecord(QStringLiteral("a.txt"), &record));
        QCOMPARE(record._modtime, 1600000000);
        QVERIFY(!record._remotePerm.hasPermission(RemotePermissions::WriteAllowed));

        const auto b = completed.value(QStringLiteral("b.txt"));
        QVERIFY(b);
        QCOMPARE(b->_instruction, DorvEnums::DORV_INSTRUCTION_ERROR);
        QCOMPARE(b->_status, SyncFileItem::NormalError);
        QVERIFY(b->_errorString.startsWith(QStringLiteral("Could not update file metadata: ")));
        QCOMPARE(categories.value(QStringLiteral("b.txt")), ErrorCategory::General);
    }

    // A first run over a local copy identical to the server's files: each
    // file gets its journal record in discovery, nothing is propagated, and
    // the records are committed in batches rather than one by one. The
    // files themselves are left alone: their times are right already.
    void identicalCopyIsRecordedInBatches()
    {
        Test::EngineFixture f;
        const int files = 1200;
        QHash<QString, struct stat> before;
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            f.server.insert(name, 10 + i % 50, 'c');
            f.harness.writeLocalFile(name, 10 + i % 50, 'c');
            QVERIFY(::stat(QFile::encodeName(f.harness.localPath() + name).constData(), &before[name]) == 0);
        }
        auto &journal = f.harness.journal();
        QVERIFY(journal.open());
        const qint64 commitsBefore = journal.commitCount();
        QSignalSpy started(f.engine.get(), &SyncEngine::started);
        QCOMPARE(f.run(), std::optional<bool>(true));
        const qint64 commits = journal.commitCount() - commitsBefore;
        QCOMPARE(started.count(), 0);

        // Reopened, the journal holds every record whole.
        journal.close();
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i);
            SyncJournalFileRecord record;
            QVERIFY(journal.getFileRecord(name, &record));
            QVERIFY2(record.isValid(), qPrintable(name));
            QCOMPARE(record._etag, f.server.find(name)->etag);
            QCOMPARE(record._fileSize, qint64(10 + i % 50));
            QCOMPARE(record._modtime, qint64(1700000000));
            struct stat after {};
            QVERIFY(::stat(QFile::encodeName(f.harness.localPath() + name).constData(), &after) == 0);
            QCOMPARE(record._inode, quint64(after.st_ino));
            // Not even the same time set again (that changes the status time).
            QCOMPARE(after.st_ctim.tv_sec, before[name].st_ctim.tv_sec);
            QCOMPARE(after.st_ctim.tv_nsec, before[name].st_ctim.tv_nsec);
        }
        QVERIFY2(commits < files / 10, qPrintable(QStringLiteral("%1 commits for %2 files").arg(commits).arg(files)));
    }

    // Discovery's records reach the journal's files batch by batch, each
    // record whole; a run ended early leaves none of them uncommitted.
    void discoveryRecordsOnDisk()
    {
        Test::EngineFixture f;
        // Discovery commits every 2000 writes.
        const int files = 2300;
        writeIdenticalCopy(f, files);
        // A folder whose listing comes after the files: the run is still in
        // discovery when they have all been recorded.
        f.server.mkdir(QStringLiteral("sub"));
        f.server.insert(QStringLiteral("sub/x.txt"));
        const QString journalPath = f.harness.journal().databaseFilePath();

        QStringList recorded;
        QHash<QString, SyncJournalFileRecord> midRun;
        QStringList recordedBeforeSnapshot;
        connect(f.engine.get(), &SyncEngine::itemDiscovered, this, [&](const SyncFileItemPtr &item) {
            if (item->_instruction != DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) {
                return;
            }
            if (recorded.size() == 2200) {
                // A kill now, past discovery's first batch of writes.
                recordedBeforeSnapshot = recorded;
                midRun = recordsOnDisk(journalPath);
            }
            recorded.append(item->_file);
            if (recorded.size() == files) {
                QMetaObject::invokeMethod(f.engine.get(), "abort", Qt::QueuedConnection);
            }
        });
        QCOMPARE(f.run(), std::optional<bool>(false));
        const auto afterRun = recordsOnDisk(journalPath);

        // The run ended in discovery.
        QCOMPARE(recorded.size(), files);
        QVERIFY(!QFileInfo::exists(f.harness.localPath() + QStringLiteral("sub")));
        const auto whole = [&](const SyncJournalFileRecord &record) { return isWholeRecord(f.server, record); };
        // A kill loses the writes since discovery's last commit, no more:
        // the records on disk are the first ones written.
        QVERIFY(!midRun.isEmpty());
        for (const auto &name : recordedBeforeSnapshot.mid(0, midRun.size())) {
            QVERIFY2(midRun.contains(name), qPrintable(name));
        }
        for (const auto &record : std::as_const(midRun)) {
            QVERIFY2(whole(record), qPrintable(record.path()));
        }
        for (const auto &name : std::as_const(recorded)) {
            QVERIFY2(afterRun.contains(name) && whole(afterRun.value(name)), qPrintable(name));
        }
    }

    // Past 20,000 writes a discovery batch is a tenth of what the run has
    // written: commits after 2,000, 4,000 ... 22,000 writes, then 24,200. A
    // kill inside the grown batch loses that batch and nothing before it.
    void discoveryBatchGrowsWithTheRun()
    {
        Test::EngineFixture f;
        const int files = 24500;
        writeIdenticalCopy(f, files);
        auto &journal = f.harness.journal();
        const QString journalPath = journal.databaseFilePath();
        QVERIFY(journal.open());

        // Each item is announced before its record is written: a commit seen
        // at an announcement came after the writes counted so far.
        QStringList recorded;
        QList<int> commitsAfter;
        qint64 commits = -1;
        const int snapshotAt = 24000;
        QHash<QString, SyncJournalFileRecord> midRun;
        connect(f.engine.get(), &SyncEngine::itemDiscovered, this, [&](const SyncFileItemPtr &item) {
            if (item->_instruction != DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) {
                return;
            }
            const qint64 now = journal.commitCount();
            if (commits >= 0 && now != commits) {
                commitsAfter.append(int(recorded.size()));
            }
            commits = now;
            if (recorded.size() == snapshotAt) {
                midRun = recordsOnDisk(journalPath);
            }
            recorded.append(item->_file);
        });
        QCOMPARE(f.run(120000), std::optional<bool>(true));
        QCOMPARE(recorded.size(), files);

        QList<int> expected;
        for (int written = 2000; written <= 22000; written += 2000) {
            expected.append(written);
        }
        expected.append(24200);
        QCOMPARE(commitsAfter, expected);

        const auto whole = [&](const SyncJournalFileRecord &record) { return isWholeRecord(f.server, record); };
        // The kill loses the 2,000 writes of the open batch, not one more.
        QCOMPARE(midRun.size(), 22000);
        for (const auto &name : recorded.mid(0, 22000)) {
            QVERIFY2(midRun.contains(name) && whole(midRun.value(name)), qPrintable(name));
        }
        const auto afterRun = recordsOnDisk(journalPath);
        QCOMPARE(afterRun.size(), files);
        for (const auto &record : afterRun) {
            QVERIFY2(whole(record), qPrintable(record.path()));
        }
    }

    void propagatedRecordsReachDiskInBatches_data()
    {
        QTest::addColumn<bool>("upload");
        QTest::newRow("uploads") << true;
        QTest::newRow("downloads") << false;
    }

    // Propagated files get their records in batches, not with a commit or
    // two each. Whenever a kill comes, it loses the open batch only, and
    // every record on disk describes its file on both sides.
    void propagatedRecordsReachDiskInBatches()
    {
        QFETCH(bool, upload);
        Test::EngineFixture f;
        const int files = 1200;
        for (int i = 0; i < files; ++i) {
            const QString name = QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
            if (upload) {
                f.harness.writeLocalFile(name, 10 + i % 50, 'u');
            } else {
                f.server.insert(name, 10 + i % 50, 'd');
            }
        }
        auto &journal = f.harness.journal();
        const QString journalPath = journal.databaseFilePath();
        QVERIFY(journal.open());
        const qint64 commitsBefore = journal.commitCount();

        const int snapshotAt = 900;
        int completed = 0;
        QHash<QString, SyncJournalFileRecord> midRun;
        connect(f.engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            if (item->_status == SyncFileItem::Success && ++completed == snapshotAt) {
                midRun = recordsOnDisk(journalPath);
            }
        });
        QCOMPARE(f.run(), std::optional<bool>(true));
        const qint64 commits = journal.commitCount() - commitsBefore;
        const auto afterRun = recordsOnDisk(journalPath);

        const auto whole = [&](const SyncJournalFileRecord &record) {
            const auto *server = f.server.find(record.path());
            const QFileInfo local(f.harness.localPath() + record.path());
            return server && record._etag == server->etag && record._fileSize == server->size && record._modtime == server->modtime
                && record._inode != 0 && local.size() == record._fileSize && local.lastModified().toSecsSinceEpoch() == record._modtime;
        };
        QCOMPARE(completed, files);
        QVERIFY2(midRun.size() > snapshotAt - JournalBatch::changesPerCommit, qPrintable(QString::number(midRun.size())));
        for (const auto &record : std::as_const(midRun)) {
            QVERIFY2(whole(record), qPrintable(record.path()));
        }
        QCOMPARE(afterRun.size(), files);
        for (const auto &record : afterRun) {
            QVERIFY2(whole(record), qPrintable(record.path()));
        }
        QVERIFY2(commits < files / 10, qPrintable(QStringLiteral("%1 commits for %2 files").arg(commits).arg(files)));
    }

    void movesRecordInOrderAndBatches_data()
    {
        QTest::addColumn<bool>("oneByOne");
        QTest::newRow("folder moved") << false;
        QTest::newRow("files moved one by one") << true;
    }

    // A folder moved locally: one MOVE, and the records of everything in it
    // move with it, with no request. Or files moved one by one up into
    // their folder: one MOVE each. The items finish in the order the run
    // sorted them, and their records reach the disk in batches: whenever a
    // kill comes, the disk holds the new records of a prefix of that order
    // and the old records of the rest.
    void movesRecordInOrderAndBatches()
    {
        QFETCH(bool, oneByOne);
        Test::EngineFixture f;
        const int files = 1200;
        // The files moved one by one go up from a sub-folder: discovery
        // meets them before their old paths and checks each of those on
        // the server.
        const QString from = oneByOne ? QStringLiteral("a/d/") : QStringLiteral("a/");
        f.server.mkdir(QStringLiteral("a"));
        f.server.mkdir(oneByOne ? QStringLiteral("a/d") : QStringLiteral("c"));
        for (int i = 0; i < files; ++i) {
            f.server.insert(from + QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0')), 10 + i % 50);
        }
        f.harness.mirrorFakeServer(f.server);
        if (oneByOne) {
            for (int i = 0; i < files; ++i) {
                const QString name = QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
                f.harness.renameLocal(from + name, QStringLiteral("a/") + name);
            }
        } else {
            f.harness.renameLocal(QStringLiteral("a"), QStringLiteral("b"));
        }
        const auto oldPath = [&](const QString &name) { return from + name.mid(name.lastIndexOf(QLatin1Char('/')) + 1); };
        // The moved folder's own item comes first.
        const int firstFile = oneByOne ? 0 : 1;
        auto &journal = f.harness.journal();
        const QString journalPath = journal.databaseFilePath();
        QVERIFY(journal.open());
        const qint64 commitsBefore = journal.commitCount();

        QStringList sorted;
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
            for (const auto &item : std::as_const(items)) {
                if (item->_instruction == DorvEnums::DORV_INSTRUCTION_RENAME) {
                    sorted.append(item->destination());
                }
            }
        });
        const int snapshotAt = 900;
        QStringList completed;
        QHash<QString, SyncJournalFileRecord> midRun;
        connect(f.engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            QCOMPARE(item->_status, SyncFileItem::Success);
            completed.append(item->destination());
            if (completed.size() == snapshotAt) {
                midRun = recordsOnDisk(journalPath);
            }
        });
        f.server.clearRequests();
        QCOMPARE(f.run(), std::optional<bool>(true));
        const int moves = oneByOne ? files : 1;
        QCOMPARE(f.server.countRequests("MOVE"), moves);
        QCOMPARE(f.server.requests().size(), f.server.countRequests("PROPFIND") + moves);
        if (oneByOne) {
            const auto &requests = f.server.requests();
            QCOMPARE(std::count_if(requests.begin(), requests.end(), [](const auto &request) { return request.depth == "0"; }), files);
        }
        QCOMPARE(sorted.size(), files + firstFile);
        QCOMPARE(completed, sorted);

        // A prefix of the files is on disk under the new names, the other
        // files under the old ones. Until all have moved, a moved folder's
        // new record names no ETag a run could trust, and its old record
        // stays: a run after a kill lists the folder again and drops the
        // old records.
        int moved = 0;
        while (moved < files && midRun.contains(completed.at(moved + firstFile))) {
            ++moved;
        }
        if (!oneByOne) {
            QCOMPARE(midRun.value(QStringLiteral("b"))._etag, QByteArray("_invalid_"));
            QVERIFY(midRun.contains(QStringLiteral("a")));
        }
        QVERIFY2(moved >= JournalBatch::changesPerCommit - 1 && moved < snapshotAt - 1, qPrintable(QString::number(moved)));
        for (int i = firstFile; i < files + firstFile; ++i) {
            const QString name = completed.at(i);
            const QString old = oldPath(name);
            QVERIFY2(midRun.contains(name) == (i - firstFile < moved), qPrintable(name));
            QVERIFY2(midRun.contains(old) == (i - firstFile >= moved), qPrintable(old));
        }
        const auto afterRun = recordsOnDisk(journalPath);
        QCOMPARE(afterRun.size(), files + 2);
        for (const auto &name : std::as_const(completed)) {
            QVERIFY2(afterRun.contains(name), qPrintable(name));
        }
        if (!oneByOne) {
            QCOMPARE(afterRun.value(QStringLiteral("b"))._etag, f.server.find(QStringLiteral("b"))->etag);
        }
        const qint64 commits = journal.commitCount() - commitsBefore;
        QVERIFY2(commits < files / 10, qPrintable(QStringLiteral("%1 commits for %2 files").arg(commits).arg(files)));
    }

    void restoreFromBackupKeepsLocalData()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("deleted.txt"));
        f.server.insert(QStringLiteral("changed.txt"), 10, 'a');
        f.harness.mirrorFakeServer(f.server);
        f.harness.journal().setDataFingerprint("before");
        f.server.dataFingerprint = "after";
        f.server.remove(QStringLiteral("deleted.txt"));
        f.server.setContents(QStringLiteral("changed.txt"), 12, 'b');

        QHash<QString, QPair<int, int>> decided;
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
            for (const auto &item : items) {
                decided.insert(item->_file, qMakePair(int(item->_instruction), int(item->_direction)));
            }
        });
        QVERIFY(f.run().has_value());
        QCOMPARE(decided.value(QStringLiteral("deleted.txt")), qMakePair(int(DorvEnums::DORV_INSTRUCTION_NEW), int(SyncFileItem::Up)));
        QCOMPARE(decided.value(QStringLiteral("changed.txt")).first, int(DorvEnums::DORV_INSTRUCTION_CONFLICT));
    }

    void sortedRunItems()
    {
        Test::EngineFixture f;
        for (const auto &name : {QStringLiteral("a-b"), QStringLiteral("a b"), QStringLiteral("a"), QStringLiteral("a.txt")}) {
            f.server.insert(name);
        }
        f.server.mkdir(QStringLiteral("c"));
        f.server.insert(QStringLiteral("c/x"));
        f.server.insert(QStringLiteral("c-b"));
        QDir().mkpath(f.harness.localPath() + QStringLiteral("c"));
        QStringList order;
        connect(f.engine.get(), &SyncEngine::aboutToPropagate, this, [&](SyncFileItemVector &items) {
            for (const auto &item : items) {
                order.append(item->_file);
            }
        });
        QVERIFY(f.run().has_value());
        QCOMPARE(order, (QStringList{QStringLiteral("a"), QStringLiteral("a b"), QStringLiteral("a-b"), QStringLiteral("a.txt"),
                            QStringLiteral("c"), QStringLiteral("c/x"), QStringLiteral("c-b")}));
    }

    void journalWriteFailureFailsTheRun_data()
    {
        QTest::addColumn<bool>("identicalCopy");
        // A downloaded file: its record waits for the run's final commit.
        QTest::newRow("propagated item") << false;
        // A local copy identical to the server's file: its record is
        // written in discovery and waits for a commit of discovery's batch.
        QTest::newRow("item recorded in discovery") << true;
    }

    // What the journal fails to record in a run is lost from the next one:
    // the run does not end as a success, and the next run, with a working
    // journal, records everything again.
    void journalWriteFailureFailsTheRun()
    {
        QFETCH(bool, identicalCopy);
        Test::FaultyVfs::install();
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"), 10, 'a');
        if (identicalCopy) {
            f.harness.writeLocalFile(QStringLiteral("a.txt"), 10, 'a');
        }
        auto &journal = f.harness.journal();
        // Once the item is known, no commit can write (in write-ahead-log
        // mode a commit writes to the log only).
        const auto failCommits = [&] {
            QVERIFY(QFileInfo::exists(journal.databaseFilePath() + QStringLiteral("-wal")));
            Test::FaultyVfs::pathSuffix = QFileInfo(journal.databaseFilePath()).fileName().toUtf8() + "-wal";
            Test::FaultyVfs::failWrites = true;
        };
        const auto connection = identicalCopy ? connect(f.engine.get(), &SyncEngine::itemDiscovered, this, failCommits)
                                              : connect(f.engine.get(), &SyncEngine::itemCompleted, this, failCommits);
        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        const auto result = f.run();
        Test::FaultyVfs::reset();
        disconnect(connection);
        QCOMPARE(result, std::optional<bool>(false));
        QCOMPARE(errors.count(), 1);
        QVERIFY2(errors.first().first().toString().startsWith(QStringLiteral("The local sync database could not record all changes")),
            qPrintable(errors.first().first().toString()));

        QCOMPARE(f.run(), std::optional<bool>(true));
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QStringLiteral("a.txt"), &record));
        QVERIFY(record.isValid());
        QVERIFY(journal.lastError().isEmpty());
    }

    void limitsAndSummaryErrors()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        f.engine->setNetworkLimits(3000, 4000);
        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        SyncEngineTestAccess access(*f.engine);
        connect(f.engine.get(), &SyncEngine::started, this, [&] {
            const auto propagator = f.engine->getPropagator();
            QVERIFY(propagator);
            QCOMPARE(propagator->_uploadLimit, 3000);
            QCOMPARE(propagator->_downloadLimit, 4000);
            f.engine->setNetworkLimits(0, 0);
            QCOMPARE(propagator->_downloadLimit, 0);
            access.insufficientRemoteStorage();
            access.insufficientRemoteStorage();
        });
        QCOMPARE(f.run(), std::optional<bool>(true));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::InsufficientRemoteStorage);

        // Each run reports it once again.
        access.insufficientRemoteStorage();
        QCOMPARE(errors.count(), 2);
    }
};

QUILLMOOR_TEST_MAIN(TestSyncRun)
#include "tst_syncrun.moc"
