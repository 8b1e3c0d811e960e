/*
 * Checks the bookkeeping a sync engine does besides moving files, with a fixture that joins a fake
 * server, a local folder and a journal. A test plants state first, such as journal rows, local
 * files, a discovery phase or a propagator. It then does a whole run with f.run(), or calls a
 * single internal step through SyncEngineTestAccess, and reads the outcome from the journal, the
 * disk, signals or the captured log. Slots ending in _data only fill tables; the slot of the same
 * name runs once per row. Tests that make a discovery phase drop it again, and the static "any
 * sync running" switch has to be set back, because it outlives the fixture.
 */
#include "enginefixture.h"
#include "logcapture.h"
#include "syncenginetestaccess.h"
#include "testutils.h"

#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using namespace VRN;

namespace {

// Placeholders are files whose name ends in ".placeholder"; only empty ones
// are dehydrated.
class TestVfs : public VfsOff
{
public:
    Mode mode() const override { return Vfs::WithSuffix; }
    // The record names in wipeVirtualFiles() end in this same text, so the two have to change
    // together.
    QString fileSuffix() const override { return QStringLiteral(".placeholder"); }
    bool isDehydratedPlaceholder(const QString &path) override
    {
        // Both halves matter: in wipeVirtualFiles() the two placeholders have the suffix, but the
        // one holding 7 bytes counts as hydrated. QFileInfo::size() is 0 for a missing file too,
        // so a path with the suffix and no file also counts as dehydrated.
        return path.endsWith(fileSuffix()) && QFileInfo(path).size() == 0;
    }
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &path, const SyncFileItem &, const QString &,
        UpdateMetadataTypes) override
    {
        // Refusing by name gives switchToVirtualFiles() a file that fails in the middle of the
        // others. The text becomes the error of the Result, and the path is not added to
        // converted.
        if (path.endsWith(QStringLiteral("stubborn.txt"))) {
            return QStringLiteral("cannot convert");
        }
        converted.append(path);
        return ConvertToPlaceholderResult::Ok;
    }
    // Full paths of the conversions that went through, in the order of the calls. Tests sort a
    // copy before they compare.
    QStringList converted;
};

// Fills in a complete journal row without any sync. The file id is derived from the path, so two
// rows never share one, and the etag is a plain "etag", so a test can tell when the engine has
// replaced it with "_invalid_".
SyncJournalFileRecord makeRecord(const QString &path, DorvEnums::ItemType type)
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    record._etag = "etag";
    record._fileId = "id" + path.toUtf8();
    record._modtime = 1700000000;
    record._remotePerm = RemotePermissions::fromServerString(QStringLiteral("RGDNVW"), RemotePermissions::MountedAsReported, QMap<QString, QString>());
    return record;
}

}

// The engine's upkeep around its runs: the error blacklist, the journal's
// side tables, touched files, local discovery options, lock files, virtual
// files and delayed runs.
class TestEngineUpkeep : public QObject
{
    Q_OBJECT

private slots:
    // Each row sets an item against a blacklist entry for the same file. The direction travels as
    // an int and is cast back in blacklist(), secondsLeft is how long the entry still holds, and
    // an empty message means that no log line is checked.
    void blacklist_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<qint64>("itemModtime");
        QTest::addColumn<qint64>("rowModtime");
        QTest::addColumn<QByteArray>("itemEtag");
        QTest::addColumn<QByteArray>("rowEtag");
        QTest::addColumn<QString>("renameTarget");
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<bool>("skipped");
        QTest::addColumn<QString>("message");

        const int up = SyncFileItem::Up;
        const int down = SyncFileItem::Down;
        QTest::newRow("upload unchanged") << up << qint64(100) << qint64(100) << QByteArray() << QByteArray("e") << QString() << qint64(600)
                                          << true << QString();
        // One second of difference, 101 against 100, is enough to try the upload again, although
        // the entry would hold for another 600 seconds.
        QTest::newRow("upload changed") << up << qint64(101) << qint64(100) << QByteArray() << QByteArray("e") << QString() << qint64(600)
                                        << false << QStringLiteral("has changed mtime");
        // An item time of 0 means the time is not known, so the upload is tried. No reason is
        // expected in the log, hence the empty message.
        QTest::newRow("upload without time") << up << qint64(0) << qint64(100) << QByteArray() << QByteArray("e") << QString()
                                             << qint64(600) << false << QString();
        // The times match, so only the new target lets this one through: the entry was made for
        // a.txt, and an upload to other.txt may well succeed.
        QTest::newRow("upload renamed elsewhere") << up << qint64(100) << qint64(100) << QByteArray() << QByteArray("e")
                                                  << QStringLiteral("other.txt") << qint64(600) << false
                                                  << QStringLiteral("rename target changed from");
        // Downloads are compared by etag instead of by time, so equal etags keep the item blocked.
        QTest::newRow("download unchanged") << down << qint64(0) << qint64(0) << QByteArray("e") << QByteArray("e") << QString()
                                            << qint64(600) << true << QString();
        QTest::newRow("download changed") << down << qint64(0) << qint64(0) << QByteArray("f") << QByteArray("e") << QString()
                                          << qint64(600) << false << QStringLiteral("has changed etag");
        // The two etags are equal, but both are empty, which does not show that the file is
        // unchanged. The item is therefore tried again.
        QTest::newRow("download without etag") << down << qint64(0) << qint64(5) << QByteArray() << QByteArray() << QString()
                                               << qint64(600) << false << QStringLiteral("one ETag is empty");
        // Time (7 and 8) and etag (x and y) both differ, yet the item stays blocked: without a
        // direction neither comparison applies and only the remaining time counts.
        QTest::newRow("no direction") << int(SyncFileItem::None) << qint64(7) << qint64(8) << QByteArray("x") << QByteArray("y")
                                      << QString() << qint64(600) << true << QString();
        // The boundary case: the last try was at now - 100 and the duration is 100, so the entry
        // ends exactly at now. An entry is over in the second in which it ends, not one second
        // later.
        QTest::newRow("expired this second") << up << qint64(100) << qint64(100) << QByteArray() << QByteArray("e") << QString()
                                             << qint64(0) << false << QStringLiteral("has expired");
    }

    void blacklist()
    {
        QFETCH(int, direction);
        QFETCH(qint64, itemModtime);
        QFETCH(qint64, rowModtime);
        QFETCH(QByteArray, itemEtag);
        QFETCH(QByteArray, rowEtag);
        QFETCH(QString, renameTarget);
        QFETCH(qint64, secondsLeft);
        QFETCH(bool, skipped);
        QFETCH(QString, message);

        Test::EngineFixture f;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        SyncJournalErrorBlacklistRecord row;
        row._file = QStringLiteral("a.txt");
        row._errorString = QStringLiteral("Server said no");
        row._lastTryModtime = rowModtime;
        row._lastTryEtag = rowEtag;
        // The last try is put 100 seconds back and the duration made 100 longer, so the entry ends
        // at now + secondsLeft. With 600 seconds left the duration is 700, and now - 100 + 700 is
        // now + 600.
        row._lastTryTime = now - 100;
        row._ignoreDuration = 100 + secondsLeft;
        row._retryCount = 2;
        f.harness.journal().setErrorBlacklistEntry(row);

        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("a.txt");
        item->_direction = SyncFileItem::Direction(direction);
        item->_modtime = itemModtime;
        item->_etag = itemEtag;
        item->_renameTarget = renameTarget;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_SYNC;

        // Has to exist before the check, because the reason for letting an item through is only
        // logged and not returned.
        Test::LogCapture log;
        SyncEngineTestAccess access(*f.engine);
        QCOMPARE(access.checkErrorBlacklisting(*item), skipped);
        // The flag tells that there is a row, not that the row blocks, so it is expected for both
        // outcomes.
        QVERIFY(item->_hasBlacklistEntry);
        if (skipped) {
            QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
            QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
            // Only the beginning is compared, since the waiting time that follows depends on the
            // clock.
            QVERIFY2(item->_errorString.startsWith(QStringLiteral("Server said no (skipped due to earlier error, trying again in ")),
                qPrintable(item->_errorString));
        } else {
            // An item that is let through must keep its instruction, or the run would not carry it
            // out.
            QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_SYNC);
        }
        if (!message.isEmpty()) {
            QVERIFY(log.contains(QtInfoMsg, {message}));
        }
    }

    // The flag starts as true on purpose: without a row the check has to clear it, and a check
    // that merely left it alone would pass if it started as false.
    void blacklistWithoutRow()
    {
        Test::EngineFixture f;
        SyncFileItem item;
        item._file = QStringLiteral("a.txt");
        item._hasBlacklistEntry = true;
        SyncEngineTestAccess access(*f.engine);
        QVERIFY(!access.checkErrorBlacklisting(item));
        QVERIFY(!item._hasBlacklistEntry);
    }

    // Runs the engine with three blacklist rows: two for files that changed on the server and
    // would be downloaded, and one for a name that exists on neither side.
    void blacklistedRunAndStaleRows()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("kept.txt"), 10, 'a');
        f.server.insert(QStringLiteral("full.txt"), 10, 'a');
        // Mirroring comes first, so that both sides agree on ten bytes of 'a'. The changes made
        // after it are then the only work for the run.
        f.harness.mirrorFakeServer(f.server);
        f.server.setContents(QStringLiteral("kept.txt"), 11, 'b');
        f.server.setContents(QStringLiteral("full.txt"), 11, 'b');

        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const auto &name : {QStringLiteral("kept.txt"), QStringLiteral("full.txt"), QStringLiteral("vanished.txt")}) {
            SyncJournalErrorBlacklistRecord row;
            row._file = name;
            row._errorString = QStringLiteral("failed");
            // Takes the etag the server has now, after setContents(). A download is held back only
            // while the etags match, so the etag from before the change would let both files
            // through.
            row._lastTryEtag = name == QLatin1String("vanished.txt") ? QByteArray("old") : f.server.find(name)->etag;
            row._lastTryTime = now;
            row._ignoreDuration = 3600;
            if (name == QLatin1String("full.txt")) {
                // Sets full.txt apart from the plain failure of kept.txt: both are skipped, but
                // only this category is reported through syncError.
                row._errorCategory = SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage;
            }
            f.harness.journal().setErrorBlacklistEntry(row);
        }

        QSignalSpy errors(f.engine.get(), &SyncEngine::syncError);
        QList<SyncFileItemPtr> completed;
        connect(f.engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) { completed.append(item); });
        QVERIFY(f.run().has_value());
        QCOMPARE(completed.size(), 2);
        for (const auto &item : completed) {
            QCOMPARE(item->_status, SyncFileItem::BlacklistedError);
        }
        // The local file still has the old ten bytes and not the new eleven, so the skipped
        // download did not touch it.
        QCOMPARE(Test::readFile(f.harness.localPath() + QStringLiteral("kept.txt")), QByteArray(10, 'a'));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(1).value<ErrorCategory>(), ErrorCategory::InsufficientRemoteStorage);

        // A row stays as long as the run still meets its file. The row for vanished.txt would
        // otherwise stay in the journal for good, since no item will ever ask for it.
        QVERIFY(f.harness.journal().errorBlacklistEntry(QStringLiteral("kept.txt")).isValid());
        QVERIFY(!f.harness.journal().errorBlacklistEntry(QStringLiteral("vanished.txt")).isValid());
    }

    // Paths below another listed path are dropped: A/B goes because of A, and C/D because of C/.
    // A.txt goes as well, although it lies beside A, while AB stays. Nothing is missed by that,
    // because shouldDiscoverLocally() also accepts such a name for the shorter path, as its row
    // "dot sorts below slash" shows.
    void localDiscoveryPathsDropCoveredOnes()
    {
        Test::EngineFixture f;
        f.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem,
            {QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A.txt"), QStringLiteral("AB"), QStringLiteral("C/"),
                QStringLiteral("C/D")});
        SyncEngineTestAccess access(*f.engine);
        QCOMPARE(access.localDiscoveryPaths(), (std::set<QString>{QStringLiteral("A"), QStringLiteral("AB"), QStringLiteral("C/")}));
    }

    // In the partial style a folder is read when it leads to a listed path, is one, or lies below
    // one. Parents have to be included, or the walk from the root would never reach A/X.
    void shouldDiscoverLocally_data()
    {
        QTest::addColumn<int>("style");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("discover");

        const int partial = LocalDiscoveryEnums::DatabaseAndFilesystem;
        const QStringList ax{QStringLiteral("A/X")};
        // B has nothing to do with the listed A/X: in the full style the set is not consulted.
        QTest::newRow("full discovery") << int(LocalDiscoveryEnums::FilesystemOnly) << ax << QStringLiteral("B") << true;
        QTest::newRow("root above") << partial << ax << QString() << true;
        QTest::newRow("parent") << partial << ax << QStringLiteral("A") << true;
        QTest::newRow("the path") << partial << ax << QStringLiteral("A/X") << true;
        QTest::newRow("below") << partial << ax << QStringLiteral("A/X/Y") << true;
        // A/X.txt is no child of A/X, but '.' comes just before '/' in character order, and names
        // continuing that way are accepted with the path. The price is one extra look, not a
        // missed change.
        QTest::newRow("dot sorts below slash") << partial << ax << QStringLiteral("A/X.txt") << true;
        QTest::newRow("sibling") << partial << ax << QStringLiteral("A/Y") << false;
        QTest::newRow("other") << partial << ax << QStringLiteral("B") << false;
        // AB starts with the letter of the parent A but is a different folder; a comparison by
        // prefix alone would get this wrong.
        QTest::newRow("name extends a parent") << partial << ax << QStringLiteral("AB") << false;
        // The root is read only because something below it is listed. With nothing listed, even
        // the root is left out.
        QTest::newRow("empty set, root") << partial << QStringList() << QString() << false;
        QTest::newRow("empty set") << partial << QStringList() << QStringLiteral("A") << false;
    }

    void shouldDiscoverLocally()
    {
        QFETCH(int, style);
        QFETCH(QStringList, paths);
        QFETCH(QString, path);
        QFETCH(bool, discover);

        Test::EngineFixture f;
        f.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::LocalDiscoveryStyle(style), std::set<QString>(paths.begin(), paths.end()));
        QCOMPARE(f.engine->shouldDiscoverLocally(path), discover);
    }

    // Paths are cleaned when they are added but not when they are looked up. "/tmp/x/./a/" is
    // stored as "/tmp/x/a", so asking with the first spelling finds nothing, and callers have to
    // ask with a clean path.
    void touchedFiles()
    {
        Test::EngineFixture f;
        SyncEngineTestAccess access(*f.engine);
        access.addTouchedFile(QStringLiteral("/tmp/x/./a/"));
        access.addTouchedFile(QStringLiteral("/tmp/x/b"));
        QVERIFY(f.engine->wasFileTouched(QStringLiteral("/tmp/x/a")));
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("/tmp/x/./a/")));
        QVERIFY(f.engine->wasFileTouched(QStringLiteral("/tmp/x/b")));
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("/tmp/x/c")));
        access.clearTouchedFiles();
        QVERIFY(!f.engine->wasFileTouched(QStringLiteral("/tmp/x/a")));
    }

    void singleItemOptions_data()
    {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("itemPath"); // null: no item
        QTest::addColumn<bool>("valid");
        // The root is the one folder that needs no item; each other directory has to bring its
        // own, as the next two rows show.
        QTest::newRow("root without item") << QStringLiteral("/") << QStringLiteral("a.txt") << QString() << true;
        QTest::newRow("folder without item") << QStringLiteral("A") << QStringLiteral("A/a.txt") << QString() << false;
        QTest::newRow("folder with item") << QStringLiteral("A") << QStringLiteral("A/a.txt") << QStringLiteral("A") << true;
        // An empty string is not a null one: singleItemOptions() tests isNull(), so this row does
        // create an item, but one whose path is empty, and that is not enough.
        QTest::newRow("item without path") << QStringLiteral("A") << QStringLiteral("A/a.txt") << QStringLiteral("") << false;
        QTest::newRow("no file") << QStringLiteral("/") << QString() << QString() << false;
    }

    void singleItemOptions()
    {
        QFETCH(QString, directory);
        QFETCH(QString, file);
        QFETCH(QString, itemPath);
        QFETCH(bool, valid);
        SyncEngine::SingleItemDiscoveryOptions options;
        options.directoryPath = directory;
        options.filePath = file;
        if (!itemPath.isNull()) {
            options.directoryItem = SyncFileItemPtr::create();
            options.directoryItem->_file = itemPath;
        }
        QCOMPARE(options.isValid(), valid);
    }

    // Shows that options set before a run hold for that run alone: the first run fetches one file,
    // and the second, with nothing set again, fetches the rest.
    void singleItemRunAndOptionsServeOneRun()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("one.txt"));
        f.server.insert(QStringLiteral("two.txt"));
        SyncEngine::SingleItemDiscoveryOptions options;
        options.directoryPath = QStringLiteral("/");
        options.filePath = QStringLiteral("one.txt");
        f.engine->setSingleItemDiscoveryOptions(options);
        // Picks the partial style so that the two runs can be told apart afterwards:
        // lastLocalDiscoveryStyle() gives DatabaseAndFilesystem for the first and the default
        // FilesystemOnly for the second.
        f.engine->setLocalDiscoveryOptions(LocalDiscoveryEnums::DatabaseAndFilesystem, {QString()});
        f.engine->addAcceptedInvalidFileName(QStringLiteral("x"));
        QVERIFY(f.run().has_value());
        QVERIFY(QFileInfo::exists(f.harness.localPath() + QStringLiteral("one.txt")));
        QVERIFY(!QFileInfo::exists(f.harness.localPath() + QStringLiteral("two.txt")));
        QCOMPARE(f.engine->lastLocalDiscoveryStyle(), LocalDiscoveryEnums::DatabaseAndFilesystem);
        // The options are already reset when the run ends, while the style it used is still
        // remembered in lastLocalDiscoveryStyle().
        QVERIFY(!f.engine->singleItemDiscoveryOptions().isValid());
        // The next run is a full one again.
        QVERIFY(f.engine->shouldDiscoverLocally(QStringLiteral("anything")));
        // Fetching two.txt needs the limit to one.txt to be really gone; had it stayed, this run
        // would succeed too but leave the file out.
        QVERIFY(f.run().has_value());
        QVERIFY(QFileInfo::exists(f.harness.localPath() + QStringLiteral("two.txt")));
        QCOMPARE(f.engine->lastLocalDiscoveryStyle(), LocalDiscoveryEnums::FilesystemOnly);
    }

    // Plants a leftover in each of four journal tables (downloads, uploads, conflicts, case
    // clashes) and expects one ordinary run to clear them all.
    void journalSideTables()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        f.server.mkdir(QStringLiteral("sub"));
        f.server.insert(QStringLiteral("sub/b.txt"));
        // With a.txt in sync on both sides the run has no reason to download it, which is what
        // makes the download row below a leftover.
        f.harness.mirrorFakeServer(f.server);
        auto &journal = f.harness.journal();

        // A download that nothing in this run continues: its partial file
        // goes.
        const QString tmpName = QStringLiteral(".a.txt.~12ab");
        QVERIFY(Test::writeFile(f.harness.localPath() + tmpName, "partial"));
        SyncJournalDb::DownloadInfo download;
        download._tmpfile = tmpName;
        download._etag = "x";
        download._valid = true;
        journal.setDownloadInfo(QStringLiteral("a.txt"), download);
        // Belongs to gone.txt, which exists neither locally nor on the server, so no upload can
        // take up this transfer again.
        SyncJournalDb::UploadInfo upload;
        upload._transferid = 42;
        upload._valid = true;
        upload._size = 5;
        journal.setUploadInfo(QStringLiteral("gone.txt"), upload);

        // A conflict record whose copy is gone, and a case clash left over.
        ConflictRecord stale;
        stale._path = "old (conflicted copy 2024-01-01 101010).txt";
        journal.setConflictRecord(stale);
        ConflictRecord caseClash;
        caseClash._path = "sub/B (case clash from alice).txt";
        caseClash._initialBasePath = "sub/b.txt";
        journal.setCaseConflictRecord(caseClash);
        // Makes sure the record was stored; otherwise the check for an empty list at the end would
        // pass without the run having done anything.
        QCOMPARE(journal.caseClashConflictRecordPaths().size(), 1);

        f.server.touchEtag(QStringLiteral("sub"));
        QVERIFY(f.run().has_value());

        // The partial file and its row have to go together: a file left without its row would have
        // nothing pointing to it any more.
        QVERIFY(!QFileInfo::exists(f.harness.localPath() + tmpName));
        QVERIFY(!journal.getDownloadInfo(QStringLiteral("a.txt"))._valid);
        QVERIFY(!journal.getUploadInfo(QStringLiteral("gone.txt"))._valid);
        QVERIFY(!journal.conflictRecord(stale._path).isValid());
        QVERIFY(journal.caseClashConflictRecordPaths().isEmpty());
    }

    // Before discovery, each case clash marks the folders above its base file with the etag
    // "_invalid_", so that they no longer match the server and are read again. The folder z has no
    // clash and serves as the control.
    void caseClashesRefreshTheirFolders()
    {
        Test::EngineFixture f;
        f.server.mkdir(QStringLiteral("a"));
        f.server.mkdir(QStringLiteral("a/b"));
        f.server.insert(QStringLiteral("a/b/c.txt"));
        f.server.mkdir(QStringLiteral("z"));
        f.harness.mirrorFakeServer(f.server);
        auto &journal = f.harness.journal();
        ConflictRecord caseClash;
        caseClash._path = "a/b/C (case clash).txt";
        caseClash._initialBasePath = "a/b/c.txt";
        journal.setCaseConflictRecord(caseClash);
        // A second clash, right in the top folder. Its base path has no parent folder with a row
        // to mark, and it must not cause other folders to be marked.
        caseClash._path = "root (case clash).txt";
        caseClash._initialBasePath = "Root.txt";
        journal.setCaseConflictRecord(caseClash);
        QCOMPARE(journal.caseClashConflictRecordPaths().size(), 2);

        // The run is aborted right after the start: only the steps before
        // discovery happened.
        f.engine->startSync();
        f.engine->abort();
        // The aborted discovery is deleted later: let that happen before the fixture goes.
        QTest::qWait(0);
        SyncJournalFileRecord record;
        QVERIFY(journal.getFileRecord(QStringLiteral("a/b"), &record));
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(journal.getFileRecord(QStringLiteral("a"), &record));
        // The parent has to be marked as well as a/b: if a still matched the server, discovery
        // would not go down to a/b at all.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
        QVERIFY(journal.getFileRecord(QStringLiteral("z"), &record));
        QVERIFY(record._etag != "_invalid_");
    }

    // The copy appears locally without any record, so the engine has to work one out from the
    // name: taking " (conflicted copy 2024-05-01 120000)" out leaves doc.txt as the base.
    void newConflictCopyGetsRecord()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("doc.txt"));
        f.harness.mirrorFakeServer(f.server);
        const QString copy = QStringLiteral("doc (conflicted copy 2024-05-01 120000).txt");
        QVERIFY(Test::writeFile(f.harness.localPath() + copy, "mine"));
        QVERIFY(f.run().has_value());
        const auto record = f.harness.journal().conflictRecord(copy.toUtf8());
        QVERIFY(record.isValid());
        QCOMPARE(record._initialBasePath, QByteArray("doc.txt"));
        SyncJournalFileRecord base;
        QVERIFY(f.harness.journal().getFileRecord(QStringLiteral("doc.txt"), &base));
        // The id comes from the journal row of doc.txt, which is why the file is mirrored before
        // the copy is written.
        QCOMPARE(record._baseFileId, base._fileId);
    }

    // Items of moves the server refused go back to their old place when it
    // is free, through read-only folders; otherwise, or when their old place
    // is not known, they stay. Nothing is removed.
    void refusedMovesGoBackNeverAway()
    {
        Test::EngineFixture f;
        const QString root = f.harness.localPath();
        QVERIFY(Test::writeFile(root + QStringLiteral("ro/left/inner/a.txt"), "x"));
        QVERIFY(Test::writeFile(root + QStringLiteral("ro/stray.txt"), "y"));
        QVERIFY(Test::writeFile(root + QStringLiteral("ro/taken.txt"), "z"));
        // Occupies the old place of ro/taken.txt. Moving that file back would overwrite this one,
        // so it has to stay where it is.
        QVERIFY(Test::writeFile(root + QStringLiteral("taken.txt"), "someone else's"));
        QVERIFY(Test::writeFile(root + QStringLiteral("ro/unknown.txt"), "w"));
        // The parent is read-only; it is made writable for the move only.
        QVERIFY(QFile::setPermissions(root + QStringLiteral("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        SyncEngineTestAccess access(*f.engine);
        auto &phase = access.makeDiscoveryPhase();
        // Makes an item the way a refused move looks: ignored, with the reason in its error text.
        // An empty origin leaves the path out of _refusedMoves, which is how an unknown old place
        // is expressed. The engine works on the same shared item, so the caller can read the new
        // status and text from what is returned.
        const auto refused = [&](const QString &path, DorvEnums::ItemType type, const QString &origin) {
            auto item = SyncFileItemPtr::create();
            item->_file = path;
            item->_type = type;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
            item->_errorString = QStringLiteral("Not allowed because you don't have permission to add files in that folder");
            if (!origin.isEmpty()) {
                phase._refusedMoves.insert(path, origin);
            }
            access.addRemnantReadOnlyFolder(item);
            return item;
        };
        // A folder goes back as a whole, so inner/a.txt should arrive with it. Its old parent
        // "gone" does not exist and has to be made first.
        const auto folder = refused(QStringLiteral("ro/left"), DorvEnums::ItemTypeDirectory, QStringLiteral("gone/left"));
        const auto file = refused(QStringLiteral("ro/stray.txt"), DorvEnums::ItemTypeFile, QStringLiteral("stray.txt"));
        const auto taken = refused(QStringLiteral("ro/taken.txt"), DorvEnums::ItemTypeFile, QStringLiteral("taken.txt"));
        const auto unknown = refused(QStringLiteral("ro/unknown.txt"), DorvEnums::ItemTypeFile, QString());
        access.keepContent();

        // A folder of the old place that is gone comes back with it.
        QCOMPARE(Test::readFile(root + QStringLiteral("gone/left/inner/a.txt")), QByteArray("x"));
        QCOMPARE(Test::readFile(root + QStringLiteral("stray.txt")), QByteArray("y"));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("ro/left")));
        QCOMPARE(Test::readFile(root + QStringLiteral("ro/taken.txt")), QByteArray("z"));
        QCOMPARE(Test::readFile(root + QStringLiteral("taken.txt")), QByteArray("someone else's"));
        QCOMPARE(Test::readFile(root + QStringLiteral("ro/unknown.txt")), QByteArray("w"));
        // Write permission is taken away again after the moves. Without this the folder would stay
        // open to local changes that the server would refuse.
        QVERIFY(!(QFileInfo(root + QStringLiteral("ro")).permissions() & QFileDevice::WriteOwner));
        // Each one is shown with why, as a problem, never as synced.
        for (const auto &item : { folder, file, taken, unknown }) {
            QCOMPARE(item->_status, SyncFileItem::SoftError);
            QVERIFY2(item->_errorString.contains(QLatin1String("permission to add files")), qPrintable(item->_errorString));
        }
        QVERIFY(file->_errorString.startsWith(QLatin1String("Moved back to \"stray.txt\"")));
        // The engine's own changes do not count as the user's.
        QVERIFY(f.engine->wasFileTouched(root + QStringLiteral("ro/stray.txt")));
        QVERIFY(f.engine->wasFileTouched(root + QStringLiteral("stray.txt")));
        QVERIFY(f.engine->wasFileTouched(root + QStringLiteral("gone")));
        // Gives back the write permission, since entries of a read-only folder cannot be deleted
        // when the local folder is cleared away.
        QFile::setPermissions(root + QStringLiteral("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        access.dropDiscoveryPhase();
    }

    // The first row meets every condition for reporting a lock file; each later row breaks one of
    // them: server support, a new document, the kind of document, a lock name that fits, or a row
    // in the journal.
    void lockFileOfNewDocument_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("locking");
        QTest::addColumn<bool>("record");
        QTest::addColumn<QString>("lockFile");
        QTest::addColumn<bool>("detected");
        const int newFile = DorvEnums::DORV_INSTRUCTION_NEW;
        QTest::newRow("new document") << QStringLiteral("report.docx") << newFile << true << true << QStringLiteral("~$report.docx") << true;
        QTest::newRow("server without locking") << QStringLiteral("report.docx") << newFile << false << true << QStringLiteral("~$report.docx")
                                                << false;
        QTest::newRow("updated document") << QStringLiteral("report.docx") << int(DorvEnums::DORV_INSTRUCTION_SYNC) << true << true
                                          << QStringLiteral("~$report.docx") << false;
        // This lock name does belong to notes.txt, so it is the kind of document that rules it
        // out, not a wrong name.
        QTest::newRow("plain text") << QStringLiteral("notes.txt") << newFile << true << true << QStringLiteral(".~lock.notes.txt#")
                                    << false;
        QTest::newRow("lock of another document") << QStringLiteral("report.docx") << newFile << true << true
                                                  << QStringLiteral("~$other.docx") << false;
        QTest::newRow("not in the journal") << QStringLiteral("report.docx") << newFile << true << false
                                            << QStringLiteral("~$report.docx") << false;
    }

    void lockFileOfNewDocument()
    {
        QFETCH(QString, file);
        QFETCH(int, instruction);
        QFETCH(bool, locking);
        QFETCH(bool, record);
        QFETCH(QString, lockFile);
        QFETCH(bool, detected);

        Test::EngineFixture f;
        if (locking) {
            // Locking is announced as a version under "files". In the row without locking nothing
            // is set, so the account does not offer it.
            f.harness.account()->setCapabilities(
                {{QStringLiteral("files"), QVariantMap{{QStringLiteral("locking"), QStringLiteral("1.0")}}}});
        }
        QVERIFY(Test::writeFile(f.harness.localPath() + file, "document"));
        QVERIFY(Test::writeFile(f.harness.localPath() + lockFile, "lock"));
        if (record) {
            QVERIFY(f.harness.journal().setFileRecord(makeRecord(file, DorvEnums::ItemTypeFile)));
        }
        // Poses as an upload that has just succeeded, the point at which the engine looks for a
        // lock file beside the document.
        auto item = SyncFileItemPtr::create();
        item->_file = file;
        item->_type = DorvEnums::ItemTypeFile;
        item->_instruction = DorvEnums::SyncInstructions(instruction);
        item->_direction = SyncFileItem::Up;
        item->_status = SyncFileItem::Success;

        SyncEngineTestAccess access(*f.engine);
        access.makePropagator();
        QSignalSpy lockFiles(f.engine.get(), &SyncEngine::lockFileDetected);
        access.detectFileLock(item);
        // No event loop runs between the call and this count, so the signal has to be sent from
        // within detectFileLock() itself.
        QCOMPARE(lockFiles.count(), detected ? 1 : 0);
        if (detected) {
            QCOMPARE(lockFiles.first().first().toString(), f.harness.localPath() + lockFile);
        }
    }

    // Holders of a run's propagator may keep it after its engine is gone:
    // the bulk-upload black list it carries is its own, and the engine takes
    // the list over for its next run when propagation ends.
    void bulkUploadBlackListOutlivesTheEngine()
    {
        Test::EngineFixture f;
        // Declared outside the block so that it outlives both the access object and the engine.
        // The block ends the access object first, because that was made from the engine destroyed
        // below.
        QSharedPointer<HarrowfieldPropagator> propagator;
        {
            SyncEngineTestAccess access(*f.engine);
            access.makePropagator();
            propagator = f.engine->getPropagator();
            propagator->addToBulkUploadBlackList(QStringLiteral("a.bin"));
            QSignalSpy finished(f.engine.get(), &SyncEngine::finished);
            // Ends the propagation by hand, without any jobs; the engine reacts as it would after
            // a real run and sends its own finished signal.
            emit propagator->finished(SyncFileItem::Success);
            QVERIFY(finished.wait());
            QVERIFY(!f.engine->getPropagator());
            access.makePropagator();
            // This is a new propagator that was never told about a.bin. It can know the name only
            // because the engine took the list from the first one and passed it on.
            QVERIFY(f.engine->getPropagator()->isInBulkUploadBlackList(QStringLiteral("a.bin")));
        }
        f.engine.reset();
        // Writes to the list when the engine no longer exists. If the propagator only referred to
        // a list inside the engine, this would access freed memory.
        propagator->addToBulkUploadBlackList(QStringLiteral("b.bin"));
        QVERIFY(propagator->isInBulkUploadBlackList(QStringLiteral("a.bin")));
        QVERIFY(propagator->isInBulkUploadBlackList(QStringLiteral("b.bin")));
    }

    // Journal rows of virtual files and folders are removed, and on disk only empty placeholders
    // are deleted. The type in each row decides about the row, and TestVfs decides about the file.
    void wipeVirtualFiles()
    {
        Test::EngineFixture f;
        auto &journal = f.harness.journal();
        const QString root = f.harness.localPath();
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("dehydrated.txt.placeholder"), DorvEnums::ItemTypeVirtualFile)));
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("hydrated.txt.placeholder"), DorvEnums::ItemTypeVirtualFileDownload)));
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("vdir"), DorvEnums::ItemTypeVirtualDirectory)));
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("dehydrating.txt"), DorvEnums::ItemTypeVirtualFileDehydration)));
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("dir"), DorvEnums::ItemTypeDirectory)));
        QVERIFY(Test::writeFile(root + QStringLiteral("dehydrated.txt.placeholder"), QByteArray()));
        QVERIFY(Test::writeFile(root + QStringLiteral("hydrated.txt.placeholder"), "content"));

        TestVfs vfs;
        SyncEngine::wipeVirtualFiles(root, journal, vfs);

        SyncJournalFileRecord record;
        for (const auto &gone : {QStringLiteral("dehydrated.txt.placeholder"), QStringLiteral("hydrated.txt.placeholder"),
                 QStringLiteral("vdir")}) {
            QVERIFY(journal.getFileRecord(gone, &record));
            // getFileRecord() also returns true when there is no such row, because the query
            // itself worked. Whether a row was found shows only in isValid().
            QVERIFY2(!record.isValid(), qPrintable(gone));
        }
        // A file that is only waiting to be dehydrated keeps its row: its type is not among those
        // wiped.
        QVERIFY(journal.getFileRecord(QStringLiteral("dehydrating.txt"), &record));
        QVERIFY(record.isValid());
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("dehydrated.txt.placeholder")));
        // The row is gone but the file stays, because it holds 7 bytes and is therefore no
        // dehydrated placeholder. Deleting it would lose content.
        QVERIFY(QFileInfo::exists(root + QStringLiteral("hydrated.txt.placeholder")));
        QVERIFY(journal.getFileRecord(QStringLiteral("dir"), &record));
        // Rows below the folders are now missing, so the etags of the remaining folders are made
        // invalid. The next run then reads them from the server again instead of taking them as
        // unchanged.
        QCOMPARE(record._etag, QByteArray("_invalid_"));
    }

    // None of these files is created on disk: the journal rows alone tell the engine what to
    // convert.
    void switchToVirtualFiles()
    {
        Test::EngineFixture f;
        auto &journal = f.harness.journal();
        const QString root = f.harness.localPath();
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("a.txt"), DorvEnums::ItemTypeFile)));
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("dir"), DorvEnums::ItemTypeDirectory)));
        // The exclude list has to remain an ordinary file; it is missing from the expected
        // conversions although it has a row like the others.
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral(".sync-exclude.lst"), DorvEnums::ItemTypeFile)));
        QVERIFY(journal.setFileRecord(makeRecord(QStringLiteral("stubborn.txt"), DorvEnums::ItemTypeFile)));

        TestVfs vfs;
        Test::LogCapture log;
        SyncEngine::switchToVirtualFiles(root, journal, vfs);
        QStringList converted = vfs.converted;
        converted.sort();
        QCOMPARE(converted, (QStringList{root + QStringLiteral("a.txt"), root + QStringLiteral("dir")}));
        // One failure is logged with its reason and does not stop the rest: a.txt and dir are
        // converted all the same.
        QVERIFY(log.contains(QtWarningMsg, {QStringLiteral("Could not convert file to placeholder"), QStringLiteral("cannot convert")}));
    }

    void delayedSyncGrouping()
    {
        Test::EngineFixture f;
        SyncEngineTestAccess access(*f.engine);
        auto &phase = access.makeDiscoveryPhase();
        phase._delayedSyncPaths = {{QStringLiteral("a"), 10}, {QStringLiteral("b"), 59}, {QStringLiteral("c"), 61},
            {QStringLiteral("d"), 185}};
        // The key is the delay divided by the interval, rounded down: 10 and 59 give 0, 61 gives 1
        // and 185 gives 3. Key 2 gets no entry, hence three buckets. Each bucket carries its
        // longest delay, so 59 for the first, and none of its paths is synced too early.
        const auto buckets = access.groupNeededScheduledSyncRuns(60);
        QCOMPARE(buckets.size(), 3);
        QCOMPARE(buckets.value(0).first, 59);
        QStringList zero = buckets.value(0).second;
        zero.sort();
        QCOMPARE(zero, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(buckets.value(1), qMakePair(qint64(61), QStringList{QStringLiteral("c")}));
        QCOMPARE(buckets.value(3), qMakePair(qint64(185), QStringList{QStringLiteral("d")}));
        access.dropDiscoveryPhase();
    }

    void delayedSyncTimersAreShared()
    {
        Test::EngineFixture f;
        SyncEngineTestAccess access(*f.engine);
        auto &phase = access.makeDiscoveryPhase();
        // At an interval of 60, 59 and 61 would fall into different buckets, yet they are only two
        // seconds apart. This pair checks that such neighbours still end up on one timer.
        phase._delayedSyncPaths = {{QStringLiteral("a"), 59}, {QStringLiteral("b"), 61}, {QStringLiteral("c"), 300}};
        access.scheduleFilesDelayedSync();
        // 59 and 61 s share a timer that fires at the later time.
        QCOMPARE(access.timerCount(), 2);
        QVERIFY(access.timerForFile(QStringLiteral("a")) == access.timerForFile(QStringLiteral("b")));
        // More than 59000 ms left shows that a, which asked for 59 seconds, now waits for the 61
        // second timer and not for one of its own.
        QVERIFY(access.timerForFile(QStringLiteral("a"))->remainingTime() > 59000);
        QVERIFY(access.timerForFile(QStringLiteral("c")) != access.timerForFile(QStringLiteral("a")));

        // A path on a timer that fires soon enough is not scheduled again; a
        // 100 s request does not move the 300 s timer nor join it. (Long
        // timers round to whole seconds.)
        phase._delayedSyncPaths = {{QStringLiteral("c"), 120}, {QStringLiteral("e"), 100}};
        access.scheduleFilesDelayedSync();
        // The three are the shared timer of a and b, the 300 second one that still holds c, and a
        // new one for e.
        QCOMPARE(access.timerCount(), 3);
        QVERIFY(access.timerForFile(QStringLiteral("c"))->remainingTime() > 200000);
        // 100 seconds plus one for the rounding of long timers.
        QVERIFY(access.timerForFile(QStringLiteral("e"))->remainingTime() <= 101000);
        access.dropDiscoveryPhase();
    }

    void unschedulingForgetsThePath()
    {
        Test::EngineFixture f;
        SyncEngineTestAccess access(*f.engine);
        auto &phase = access.makeDiscoveryPhase();
        phase._delayedSyncPaths = {{QStringLiteral("locked.txt"), 300}};
        access.scheduleFilesDelayedSync();
        QCOMPARE(access.timerCount(), 1);

        phase._unlockedPaths = {QStringLiteral("locked.txt")};
        access.unscheduleFilesDelayedSync();
        QCOMPARE(access.timerCount(), 0);
        // The entry of the path has to go along with the timer. If it stayed, the path would still
        // look scheduled, and the request below might not get a timer.
        QVERIFY(!access.hasTimerEntry(QStringLiteral("locked.txt")));

        // A later, shorter request gets a timer of its own.
        phase._unlockedPaths.clear();
        phase._delayedSyncPaths = {{QStringLiteral("locked.txt"), 30}};
        access.scheduleFilesDelayedSync();
        QCOMPARE(access.timerCount(), 1);
        // 30 seconds plus one for rounding; a leftover of the 300 second timer would be far above
        // this.
        QVERIFY(access.timerForFile(QStringLiteral("locked.txt"))->remainingTime() <= 31000);
        access.dropDiscoveryPhase();
    }

    void delayedRunWaitsForTheRunningOne()
    {
        Test::EngineFixture f;
        f.server.insert(QStringLiteral("a.txt"));
        SyncEngineTestAccess access(*f.engine);
        auto &phase = access.makeDiscoveryPhase();
        phase._delayedSyncPaths = {{QStringLiteral("a.txt"), 60}};
        access.scheduleFilesDelayedSync();
        // The timers belong to the engine and outlive the phase that asked for them. The real run
        // further down makes a phase of its own.
        access.dropDiscoveryPhase();

        // Another folder's run is going on: the timer re-arms instead of
        // being dropped.
        SyncEngineTestAccess::setAnySyncRunning(true);
        QSignalSpy finished(f.engine.get(), &SyncEngine::finished);
        // Fires the timer directly, so the test does not have to wait the 60 seconds. The switch
        // around it is static, so it is set back at once; otherwise the second firing would be put
        // off as well.
        access.fireTimer(0);
        SyncEngineTestAccess::setAnySyncRunning(false);
        QCOMPARE(access.timerCount(), 1);
        QVERIFY(access.timer(0)->isActive());
        // The new delay is a short one of a few seconds and not the original 60, so the sync
        // follows soon after the other run ends.
        QVERIFY(access.timer(0)->remainingTime() <= 6000);
        QVERIFY(access.hasTimerEntry(QStringLiteral("a.txt")));
        QCOMPARE(finished.count(), 0);

        // When it falls due with nothing running, the engine runs by itself.
        access.timer(0)->stop();
        access.fireTimer(0);
        // The run starts within the firing itself, so it is already going on before the event loop
        // is entered.
        QVERIFY(f.engine->isSyncRunning());
        QVERIFY(finished.wait(20000));
        QCOMPARE(access.timerCount(), 0);
        QVERIFY(!access.hasTimerEntry(QStringLiteral("a.txt")));
        // The file was only on the server before, so its presence shows that the timer led to a
        // real sync and not just to a finished signal.
        QVERIFY(QFileInfo::exists(f.harness.localPath() + QStringLiteral("a.txt")));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included here, after the class.
QUILLMOOR_TEST_MAIN(TestEngineUpkeep)
#include "tst_engineupkeep.moc"
