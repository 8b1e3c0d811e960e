/*
 * Checks what the sync journal stores about files and what its lookups, listings, deletions and
 * discovery controls do with those records. The tests work on new database files in one shared
 * temporary directory, so no test sees rows of another. Records come from makeRecord with usable
 * defaults, are written with setFileRecord and read back through the lookup under test; collect
 * turns the callback-style lookups into a list of paths. Several tests close the journal, change
 * the database through a second connection and then go on using the same journal object, which
 * connects again on its next call.
 */
#include "journaltestutils.h"
#include "logcapture.h"
#include "sqldatabase.h"
#include "sqlquery.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace VRN;
using VRN::Test::LogCapture;
using Status = EncryptionStatusEnums::JournalDbEncryptionStatus;

namespace {

// Fills the fields with values that count as present: a modification time other than 0, a file id
// and an inode. The file id is "id-" plus the path, which lets a test look a record up by an id it
// can work out, such as "id-a/x". Fields not set here, like the mangled name and the checksum,
// keep their defaults.
SyncJournalFileRecord makeRecord(const QByteArray &path, DorvEnums::ItemType type = DorvEnums::ItemTypeFile, const QByteArray &etag = "etag")
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._etag = etag;
    rec._modtime = 1700000000;
    // Lookups treat inode 0 as no inode, so one is added to keep a path that hashes to 0 from
    // getting it.
    rec._inode = static_cast<quint64>(qHash(path)) + 1;
    rec._fileId = "id-" + path;
    rec._fileSize = 42;
    return rec;
}

// Runs a lookup that reports through a callback and returns the paths in the order they were
// reported, so comparisons with the result also check the sorting. The lookup's own success goes
// to ok; without ok, a failed lookup looks the same as one that stopped early or found nothing.
QByteArrayList collect(const std::function<bool(const std::function<void(const SyncJournalFileRecord &)> &)> &lookup, bool *ok = nullptr)
{
    QByteArrayList paths;
    const bool result = lookup([&paths](const SyncJournalFileRecord &rec) { paths.append(rec._path); });
    if (ok) {
        *ok = result;
    }
    return paths;
}

}

// File records and the discovery controls built on them.
class TestJournalFileRecords : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _counter = 0;

    // QtTest runs all test functions on one object, and testPermissionBelowPath once per data row,
    // so the counter gives each call a name not used before: files-1.db, files-2.db and so on. The
    // file does not exist yet; the journal creates it.
    QString freshPath() { return _dir.filePath(QStringLiteral("files-%1.db").arg(++_counter)); }

private Q_SLOTS:
    // A failure here makes QtTest skip the remaining tests, which all need the directory.
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void testRecordBasics()
    {
        SyncJournalFileRecord rec;
        QVERIFY(!rec.isValid());
        QCOMPARE(rec._type, DorvEnums::ItemTypeSkip);
        QCOMPARE(rec._folderQuota.bytesUsed, -1);
        QCOMPARE(rec._folderQuota.bytesAvailable, -1);

        // The numeric id is the run of digits at the start, with its leading zeros kept. It ends
        // at the first other character, so the last 7 of "00012345abc7" does not count, and an id
        // that starts with a letter gives an empty result.
        for (const auto &[id, numeric] : { std::pair<QByteArray, QByteArray> { "123", "123" }, { "00000042abc", "00000042" },
                 { "00012345abc7", "00012345" }, { "abc", "" }, { "", "" } }) {
            rec._fileId = id;
            QCOMPARE(rec.numericFileId(), numeric);
        }

        // 86400 seconds is exactly one day after the epoch; comparing seconds rather than a date
        // keeps the local time zone out of the check.
        rec._modtime = 86400;
        QCOMPARE(rec.modDateTime().toSecsSinceEpoch(), 86400);

        // Only the sync-relevant fields count for equality.
        auto a = makeRecord("a");
        auto b = a;
        b._lockstate._locked = true;
        b._isShared = true;
        b._isLivePhoto = true;
        b._e2eEncryptionStatus = Status::Encrypted;
        b._folderQuota.bytesUsed = 5;
        QVERIFY(a == b);
        // The checksum does count: this one difference ends the equality that survived all the
        // changes above.
        b._checksumHeader = "SHA1:x";
        QVERIFY(!(a == b));
    }

    // Gives the record values that differ from the defaults, so that a column which is not
    // written, not read or mixed up with its neighbour shows up in the comparison.
    void testWriteAndReadBack()
    {
        SyncJournalDb journal(freshPath());
        auto rec = makeRecord("dir/file.txt");
        rec._remotePerm = RemotePermissions::fromDbValue("WDNVCK");
        rec._ignoredChildrenRemote = true;
        rec._checksumHeader = "SHA1:abcdef";
        rec._e2eMangledName = "mangled/name";
        rec._e2eEncryptionStatus = Status::EncryptedMigratedV2_0;
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerDisplayName = QStringLiteral("Ann");
        rec._lockstate._lockOwnerId = QStringLiteral("ann");
        rec._lockstate._lockOwnerType = 2;
        rec._lockstate._lockEditorApp = QStringLiteral("editor");
        rec._lockstate._lockTime = 100;
        rec._lockstate._lockTimeout = 200;
        rec._lockstate._lockToken = QStringLiteral("token");
        rec._isShared = true;
        rec._lastShareStateFetchedTimestamp = 300;
        rec._sharedByMe = true;
        rec._isLivePhoto = true;
        rec._livePhotoFile = QStringLiteral("file.mov");
        rec._folderQuota = { 10, 20 };
        // SQLite integers are signed and 64 bits wide, so an inode this large has the bit pattern
        // of -16. The lookup by inode below finds the row only if writing and searching convert
        // the number in the same way.
        rec._inode = Q_UINT64_C(0xFFFFFFFFFFFFFFF0);
        QVERIFY(journal.setFileRecord(rec));

        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(QByteArray("dir/file.txt"), &read));
        QVERIFY(read.isValid());
        QVERIFY(read == rec);
        // The equality above ignores the lock, sharing, live photo, encryption and quota fields,
        // so losing one of them would go unnoticed without these separate comparisons.
        QCOMPARE(read._remotePerm, rec._remotePerm);
        QCOMPARE(read._checksumHeader, rec._checksumHeader);
        QCOMPARE(read._e2eMangledName, rec._e2eMangledName);
        QCOMPARE(read._e2eEncryptionStatus, rec._e2eEncryptionStatus);
        QCOMPARE(read._lockstate._locked, true);
        QCOMPARE(read._lockstate._lockOwnerDisplayName, rec._lockstate._lockOwnerDisplayName);
        QCOMPARE(read._lockstate._lockOwnerId, rec._lockstate._lockOwnerId);
        QCOMPARE(read._lockstate._lockOwnerType, rec._lockstate._lockOwnerType);
        QCOMPARE(read._lockstate._lockEditorApp, rec._lockstate._lockEditorApp);
        QCOMPARE(read._lockstate._lockTime, rec._lockstate._lockTime);
        QCOMPARE(read._lockstate._lockTimeout, rec._lockstate._lockTimeout);
        QCOMPARE(read._lockstate._lockToken, rec._lockstate._lockToken);
        QCOMPARE(read._isShared, true);
        QCOMPARE(read._lastShareStateFetchedTimestamp, 300);
        QCOMPARE(read._sharedByMe, true);
        QCOMPARE(read._isLivePhoto, true);
        QCOMPARE(read._livePhotoFile, rec._livePhotoFile);
        QCOMPARE(read._folderQuota.bytesUsed, 10);
        QCOMPARE(read._folderQuota.bytesAvailable, 20);

        SyncJournalFileRecord byInode;
        QVERIFY(journal.getFileRecordByInode(rec._inode, &byInode));
        QCOMPARE(byInode._path, rec._path);
        SyncJournalFileRecord byName;
        QVERIFY(journal.getFileRecordByE2eMangledName(QStringLiteral("mangled/name"), &byName));
        QCOMPARE(byName._path, rec._path);

        // A second write replaces the row as a whole.
        rec._etag = "second";
        // An empty value has to replace the stored "file.mov" too. The variable read still holds
        // that name from the first lookup, so the check below also needs the lookup to overwrite
        // it.
        rec._livePhotoFile.clear();
        QVERIFY(journal.setFileRecord(rec));
        QVERIFY(journal.getFileRecord(QByteArray("dir/file.txt"), &read));
        QCOMPARE(read._etag, QByteArray("second"));
        QVERIFY(read._livePhotoFile.isEmpty());
    }

    // The return value of a lookup says whether the question could be answered, not whether a row
    // was found. A missing record is a success, and the caller has to ask isValid() to tell the
    // two apart.
    void testMissingRecords()
    {
        SyncJournalDb journal(freshPath());
        QVERIFY(journal.setFileRecord(makeRecord("present")));

        // Starts with a valid record, so the isValid() check after the call proves that the lookup
        // itself cleared the path.
        SyncJournalFileRecord rec = makeRecord("caller", DorvEnums::ItemTypeDirectory, "callers-etag");
        QVERIFY(journal.getFileRecord(QByteArray("absent"), &rec));
        QVERIFY(!rec.isValid());
        // Only the path is cleared.
        QCOMPARE(rec._etag, QByteArray("callers-etag"));
        QVERIFY(journal.getFileRecord(QByteArray(), &rec));
        QVERIFY(!rec.isValid());
        // Inode 0, an empty mangled name and an empty file id mean "no value" and match nothing.
        // The stored record has no mangled name, so a plain comparison with the empty string would
        // wrongly return it.
        QVERIFY(journal.getFileRecordByInode(0, &rec));
        QVERIFY(!rec.isValid());
        QVERIFY(journal.getFileRecordByE2eMangledName(QString(), &rec));
        QVERIFY(!rec.isValid());
        bool ok = false;
        QVERIFY(collect([&](auto cb) { return journal.getFileRecordsByFileId(QByteArray(), cb); }, &ok).isEmpty());
        QVERIFY(ok);
    }

    void testEmptyTableShortcut()
    {
        const QString file = freshPath();
        SyncJournalDb journal(file);
        // Connects explicitly, because the journal has to learn that the table is empty while the
        // file still exists.
        QVERIFY(journal.open());
        // The table was empty when the journal connected: lookups answer
        // "not found" without asking the database, which is gone by now.
        QVERIFY(QFile::remove(file));
        // Captures the log from here on, to show that the lookups do not even notice the missing
        // file.
        LogCapture log;
        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(journal.getFileRecordByInode(5, &rec));
        QVERIFY(journal.getFilesBelowPath("", [](const SyncJournalFileRecord &) { QFAIL("no rows expected"); }));
        QVERIFY(!rec.isValid());
        QVERIFY(!log.contains(QtWarningMsg, "does not exist"));

        // The first write connects anew and ends the shortcut.
        QVERIFY(!journal.setFileRecord(makeRecord("x")));
        // The call that found the file gone reported failure; repeating it succeeds on the new
        // connection. The record can then be read, so the answer "not found" no longer comes from
        // the earlier empty state.
        QVERIFY(journal.setFileRecord(makeRecord("x")));
        QVERIFY(journal.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(rec.isValid());

        // A record written with a modification time of 0 is still written.
        auto zero = makeRecord("zero");
        zero._modtime = 0;
        QVERIFY(journal.setFileRecord(zero));
        QVERIFY(log.contains(QtCriticalMsg, "invalid modification time"));
        QVERIFY(journal.getFileRecord(QByteArray("zero"), &rec));
        QVERIFY(rec.isValid());
    }

    // A checksum header has the form type:checksum. The type names are kept in a table of their
    // own and file rows refer to them by id, so the tests look at both the ids and the headers put
    // together from them.
    void testChecksumTypes()
    {
        SyncJournalDb journal(freshPath());
        auto a = makeRecord("a");
        a._checksumHeader = "SHA1:aaa";
        auto b = makeRecord("b");
        b._checksumHeader = "MD5:bbb";
        auto c = makeRecord("c");
        c._checksumHeader = "SHA1:ccc";
        auto noColon = makeRecord("d");
        noColon._checksumHeader = "nocolon";
        for (const auto &rec : { a, b, c, noColon }) {
            QVERIFY(journal.setFileRecord(rec));
        }
        // Ids are handed out at first use: SHA1 gets 1 with record a, MD5 gets 2 with b, and c
        // uses 1 again. The header without a colon names no type and creates no row, which leaves
        // id 3 free.
        QCOMPARE(journal.getChecksumType(1), QByteArray("SHA1"));
        QCOMPARE(journal.getChecksumType(2), QByteArray("MD5"));
        QVERIFY(journal.getChecksumType(3).isEmpty());

        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("d"), &rec));
        QVERIFY(rec._checksumHeader.isEmpty());

        // The checksum comes before its type in the arguments, the reverse of their order in the
        // header. SHA256 is new here and takes id 3.
        QVERIFY(journal.updateFileRecordChecksum(QStringLiteral("a"), "new", "SHA256"));
        QVERIFY(journal.getFileRecord(QByteArray("a"), &rec));
        QCOMPARE(rec._checksumHeader, QByteArray("SHA256:new"));
        QCOMPARE(journal.getChecksumType(3), QByteArray("SHA256"));
        // An update that matches no row is still a success.
        QVERIFY(journal.updateFileRecordChecksum(QStringLiteral("absent"), "x", "SHA1"));

        // A type id without a row reads back as no checksum.
        const QString file = journal.databaseFilePath();
        // Closes the connection before the table is changed from outside; the next lookup opens it
        // again.
        journal.close();
        QVERIFY(Test::runSql(file, { "DELETE FROM checksumtype WHERE name='MD5';" }));
        QVERIFY(journal.getFileRecord(QByteArray("b"), &rec));
        QVERIFY(rec._checksumHeader.isEmpty());
        // The cache does not outlive the connection: MD5 gets a fresh id.
        auto again = makeRecord("e");
        // MD5 had id 2 before its row was deleted. If the journal still remembered that id, this
        // record would point to a missing row and its header would read back empty, as it does for
        // b.
        again._checksumHeader = "MD5:eee";
        QVERIFY(journal.setFileRecord(again));
        QVERIFY(journal.getFileRecord(QByteArray("e"), &rec));
        QCOMPARE(rec._checksumHeader, QByteArray("MD5:eee"));
    }

    void testLocalMetadataUpdate()
    {
        SyncJournalDb journal(freshPath());
        auto rec = makeRecord("f");
        QVERIFY(journal.setFileRecord(rec));
        SyncJournalFileLockInfo lock;
        lock._locked = true;
        lock._lockOwnerId = QStringLiteral("bob");
        lock._lockTime = 7;
        // The numbers are modification time, size and inode in that order, all different so that
        // swapped columns would show. The etag and the file id must stay as they were.
        QVERIFY(journal.updateLocalMetadata(QStringLiteral("f"), 123, 456, 789, lock));
        SyncJournalFileRecord read;
        QVERIFY(journal.getFileRecord(QByteArray("f"), &read));
        QCOMPARE(read._modtime, 123);
        QCOMPARE(read._fileSize, 456);
        QCOMPARE(read._inode, 789u);
        QCOMPARE(read._lockstate._locked, true);
        QCOMPARE(read._lockstate._lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(read._etag, rec._etag);
        QCOMPARE(read._fileId, rec._fileId);
        QVERIFY(journal.updateLocalMetadata(QStringLiteral("absent"), 1, 1, 1, lock));
    }

    // The paths are chosen for their sort order and shared prefixes. The journal sorts as if each
    // path ended in a slash: "a/b-c/" comes before "a/b/" because '-' is lower than '/'. This puts
    // a folder directly before its contents, with no sibling like "a/b-c" in between.
    void testListings()
    {
        SyncJournalDb journal(freshPath());
        for (const QByteArray path : { "a", "a/b", "a/b-c", "a/b/c", "a/x", "a/x/y", "ab", "b" }) {
            // Makes "a/x/y" and "b" files and the other paths directories, "a/x" included.
            QVERIFY(journal.setFileRecord(makeRecord(path, path.contains("x/") || path == "b" ? DorvEnums::ItemTypeFile : DorvEnums::ItemTypeDirectory)));
        }
        auto mangled = makeRecord("plain/name");
        mangled._e2eMangledName = "a/zzz";
        QVERIFY(journal.setFileRecord(mangled));

        bool ok = false;
        // "plain/name" belongs to the result because its mangled name "a/zzz" lies below "a". The
        // folder "a" itself and "ab", which merely shares its first letter, do not.
        QCOMPARE(collect([&](auto cb) { return journal.getFilesBelowPath("a", cb); }, &ok),
            QByteArrayList({ "a/b-c", "a/b", "a/b/c", "a/x", "a/x/y", "plain/name" }));
        QVERIFY(ok);
        QCOMPARE(collect([&](auto cb) { return journal.getFilesBelowPath("", cb); }).size(), 9);
        // Lists direct children, judged by the plain path alone: "plain/name" is missing here
        // because its parent is "plain", and missing under "a" because its mangled name does not
        // count.
        QCOMPARE(collect([&](auto cb) { return journal.listFilesInPath("", cb); }), QByteArrayList({ "a", "ab", "b" }));
        QCOMPARE(collect([&](auto cb) { return journal.listFilesInPath("a", cb); }), QByteArrayList({ "a/b-c", "a/b", "a/x" }));
        // Without a promised order the result has to be sorted before comparing. This sort is
        // bytewise on the bare paths, so "a/b" comes before "a/b-c", the opposite of the journal's
        // own order.
        const auto anyOrder = [&](const QByteArray &path) {
            auto paths = collect([&](auto cb) { return journal.listFilesInPath(path, cb, SyncJournalDb::ListOrder::Any); });
            std::sort(paths.begin(), paths.end());
            return paths;
        };
        QCOMPARE(anyOrder(""), QByteArrayList({ "a", "ab", "b" }));
        QCOMPARE(anyOrder("a"), QByteArrayList({ "a/b", "a/b-c", "a/x" }));
        QCOMPARE(collect([&](auto cb) { return journal.getFileRecordsByFileId("id-a/x", cb); }), QByteArrayList { "a/x" });

        // A row that the parent index files under "a" although its path
        // lies elsewhere (as a hash collision would) is skipped.
        const QString file = journal.databaseFilePath();
        journal.close();
        {
            SqlDatabase raw;
            QVERIFY(raw.openOrCreateReadWrite(file));
            // Replaces parent_hash on this connection with a function that returns the hash of "a"
            // for whatever path it gets. The index keeps the value computed at insertion, so the
            // row stays filed under "a" when the journal later reads it with its own function.
            // SQLite accepts just deterministic functions in an index, hence the flag.
            auto forged = [](sqlite3_context *ctx, int, sqlite3_value **) { sqlite3_result_int64(ctx, SyncJournalDb::getPHash("a")); };
            sqlite3_create_function(raw.sqliteDb(), "parent_hash", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, forged, nullptr, nullptr);
            SqlQuery insert("INSERT INTO metadata (phash, pathlen, path, inode, modtime, type, md5) VALUES (1, 9, 'zz/forged', 0, 1, 0, 'e')", raw);
            QVERIFY(insert.exec());
        }
        LogCapture log;
        QCOMPARE(collect([&](auto cb) { return journal.listFilesInPath("a", cb); }), QByteArrayList({ "a/b-c", "a/b", "a/x" }));
        QVERIFY(log.contains(QtWarningMsg, QStringList { "hash collision", "zz/forged" }));
        // The unordered listing has to drop the forged row as well.
        QCOMPARE(anyOrder("a"), QByteArrayList({ "a/b", "a/b-c", "a/x" }));
    }

    // Only what lies below the folder counts, its mangled names too, and
    // a record whose permissions are unknown lets it go.
    void testPermissionBelowPath_data()
    {
        QTest::addColumn<QByteArrayList>("records"); // path:permissions, "-" for unknown
        QTest::addColumn<bool>("expected");
        QTest::newRow("every one may go") << QByteArrayList{"a:RGDNV", "a/b:RGDNV", "a/b/c:GWDNV"} << false;
        QTest::newRow("unknown permissions") << QByteArrayList{"a:RGDNV", "a/b:-", "a/b/c:-"} << false;
        QTest::newRow("deep inside") << QByteArrayList{"a:RGDNV", "a/b:RGDNV", "a/b/c:RGNV"} << true;
        // The single space stands for permissions that are known but grant nothing, so deletion is
        // not allowed. This differs from "-", where nothing is known and the record does not
        // count.
        QTest::newRow("none at all") << QByteArrayList{"a:RGDNV", "a/b: "} << true;
        QTest::newRow("the folder itself") << QByteArrayList{"a:RGNV", "a/b:RGDNV"} << false;
        // Both "a-b" and "ab/c" begin with "a" and lack the permission, but neither lies below
        // "a/". A comparison that leaves out the slash would give true here.
        QTest::newRow("a sibling sharing the prefix") << QByteArrayList{"a:RGDNV", "a-b:RGNV", "ab/c:RGNV", "a/b:RGDNV"} << false;
        QTest::newRow("a mangled name below") << QByteArrayList{"a:RGDNV", "plain/x:RGNV@a/zzz"} << true;
    }

    void testPermissionBelowPath()
    {
        QFETCH(QByteArrayList, records);
        QFETCH(bool, expected);
        SyncJournalDb journal(freshPath());
        for (const auto &entry : std::as_const(records)) {
            const auto path = entry.left(entry.indexOf(':'));
            auto permissions = entry.mid(entry.indexOf(':') + 1);
            auto record = makeRecord(path, path.contains('/') ? DorvEnums::ItemTypeFile : DorvEnums::ItemTypeDirectory);
            // An optional "@" part carries the mangled name: "plain/x:RGNV@a/zzz" becomes path
            // "plain/x", permissions "RGNV" and mangled name "a/zzz". It has to be cut off before
            // the permissions are parsed.
            if (const auto at = permissions.indexOf('@'); at >= 0) {
                record._e2eMangledName = permissions.mid(at + 1);
                permissions = permissions.left(at);
            }
            record._remotePerm = permissions == "-" ? RemotePermissions() : RemotePermissions::fromDbValue(permissions);
            QVERIFY(journal.setFileRecord(record));
        }
        // The result holds either an answer or an error. Testing found itself asks whether the
        // lookup worked; *found is the answer, true if a record below the folder is known to lack
        // the permission.
        const auto found = journal.hasFileBelowPathWithout("a", RemotePermissions::DeleteAllowed);
        QVERIFY2(found, qPrintable(found.error()));
        QCOMPARE(*found, expected);
        // The root names no folder to look below.
        QVERIFY(!journal.hasFileBelowPathWithout("", RemotePermissions::DeleteAllowed));
    }

    void testDeleteFileRecord()
    {
        SyncJournalDb journal(freshPath());
        for (const QByteArray path : { "a", "a/b", "a/b/c", "ab" }) {
            QVERIFY(journal.setFileRecord(makeRecord(path)));
        }
        // Without recursion just the one row goes, and "a/b/c" stays behind without a parent. The
        // recursive call below still removes it, since it goes by the path prefix and not from
        // parent to child, and it leaves "ab" alone.
        QVERIFY(journal.deleteFileRecord(QStringLiteral("a/b"), false));
        QCOMPARE(collect([&](auto cb) { return journal.getFilesBelowPath("", cb); }), QByteArrayList({ "a", "a/b/c", "ab" }));
        QVERIFY(journal.deleteFileRecord(QStringLiteral("a"), true));
        QCOMPARE(collect([&](auto cb) { return journal.getFilesBelowPath("", cb); }), QByteArrayList { "ab" });
        QVERIFY(journal.deleteFileRecord(QStringLiteral("nothing"), true));
    }

    void testHasFileIds()
    {
        SyncJournalDb journal(freshPath());
        QVERIFY(!journal.hasFileIds({}));
        auto rec = makeRecord("f");
        // Ids are compared as numbers, so the leading digits 00000123 match 123. One match in the
        // list is enough, and 1234 does not match although it begins with the same digits.
        rec._fileId = "00000123ocabc";
        QVERIFY(journal.setFileRecord(rec));
        QVERIFY(journal.hasFileIds({ 5, 123 }));
        QVERIFY(!journal.hasFileIds({ 5, 1234 }));

        // A journal of an older version, without an index for ids compared
        // as numbers, gains one when opened: the look-up of a push message's
        // ids never reads the whole table.
        const QString file = journal.databaseFilePath();
        journal.close();
        // Asks SQLite how it would run a lookup by numeric id. In the query plan, column 3 holds
        // the description of a step: "SCAN metadata" means that the whole table is read, while a
        // step that uses an index starts with "SEARCH". Failing to open or prepare counts as a
        // scan, so an error cannot pass for a working index.
        const auto scansMetadata = [&file] {
            SqlDatabase raw;
            if (!raw.openOrCreateReadWrite(file)) {
                return true;
            }
            sqlite3_stmt *plan = nullptr;
            if (sqlite3_prepare_v2(raw.sqliteDb(),
                    "EXPLAIN QUERY PLAN SELECT 1 FROM metadata, json_each('[\"123\"]') ids "
                    "WHERE CAST(metadata.fileid AS INTEGER) = CAST(ids.value AS INTEGER);",
                    -1, &plan, nullptr)
                != SQLITE_OK) {
                return true;
            }
            bool scan = false;
            while (sqlite3_step(plan) == SQLITE_ROW) {
                const auto detail = QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(plan, 3)));
                scan = scan || detail.startsWith("SCAN metadata");
            }
            sqlite3_finalize(plan);
            return scan;
        };
        {
            SqlDatabase raw;
            QVERIFY(raw.openOrCreateReadWrite(file));
            QByteArrayList names;
            {
                // Finds the indexes by the expression they contain, whatever they are called. The
                // names are gathered first and the query ends with its scope, because SQLite
                // refuses to drop an index while a statement on the same connection is still
                // reading.
                SqlQuery indexes("SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE '%CAST(fileid AS INTEGER)%';", raw);
                QVERIFY(indexes.exec());
                while (indexes.next().hasData) {
                    names.append(indexes.baValue(0));
                }
            }
            for (const auto &name : std::as_const(names)) {
                SqlQuery drop("DROP INDEX " + name + ";", raw);
                QVERIFY(drop.exec());
            }
        }
        // Confirms that the index is really gone, without which the check after reopening would
        // prove nothing.
        QVERIFY(scansMetadata());
        SyncJournalDb reopened(file);
        QVERIFY(reopened.hasFileIds({ 123 }));
        reopened.close();
        QVERIFY(!scansMetadata());
    }

    // Scheduling a path has two effects: it invalidates the stored etags of the directory and
    // those above it, and it sets a filter that invalidates etags written for these directories
    // later on. The test checks the first effect, then the second, then that clearing the filter
    // ends it.
    void testEtagStorageFilter()
    {
        SyncJournalDb journal(freshPath());
        for (const QByteArray path : { "a", "a/b", "a/b/c", "a/b/c/d", "a/x", "b" }) {
            QVERIFY(journal.setFileRecord(makeRecord(path, DorvEnums::ItemTypeDirectory, "etag-" + path)));
        }
        QVERIFY(journal.setFileRecord(makeRecord("a/b/file", DorvEnums::ItemTypeFile, "etag-file")));

        // The trailing slash is accepted. The directories "a", "a/b" and "a/b/c" are marked; what
        // lies below "a/b/c", the sibling "a/x" and the file in "a/b" are not.
        journal.schedulePathForRemoteDiscovery(QStringLiteral("a/b/c/"));
        // Reads into a new record each time, so an etag left over from an earlier path cannot be
        // mistaken for the result.
        auto etagOf = [&](const QByteArray &path) {
            SyncJournalFileRecord rec;
            journal.getFileRecord(path, &rec);
            return rec._etag;
        };
        QCOMPARE(etagOf("a"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b/c"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b/c/d"), QByteArray("etag-a/b/c/d"));
        QCOMPARE(etagOf("a/x"), QByteArray("etag-a/x"));
        QCOMPARE(etagOf("a/b/file"), QByteArray("etag-file"));

        // For the rest of the run the directory and those above it keep the
        // invalid etag.
        for (const QByteArray path : { "a", "a/b", "a/bc", "a/b/c/d", "b" }) {
            QVERIFY(journal.setFileRecord(makeRecord(path, DorvEnums::ItemTypeDirectory, "new")));
        }
        QCOMPARE(etagOf("a"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/b"), QByteArray("_invalid_"));
        QCOMPARE(etagOf("a/bc"), QByteArray("new"));
        QCOMPARE(etagOf("a/b/c/d"), QByteArray("new"));
        QCOMPARE(etagOf("b"), QByteArray("new"));
        // A file that took such a folder's name is no listing: it keeps the
        // version it was written with.
        QVERIFY(journal.setFileRecord(makeRecord("a/b", DorvEnums::ItemTypeFile, "file-version")));
        QCOMPARE(etagOf("a/b"), QByteArray("file-version"));

        // Clearing the filter affects later writes; the invalid etag already stored for "a" goes
        // away through the write that follows.
        journal.clearEtagStorageFilter();
        QVERIFY(journal.setFileRecord(makeRecord("a", DorvEnums::ItemTypeDirectory, "new")));
        QCOMPARE(etagOf("a"), QByteArray("new"));

        // The root marks nothing and its filter entry catches nothing.
        journal.schedulePathForRemoteDiscovery(QString());
        QCOMPARE(etagOf("a"), QByteArray("new"));
        QVERIFY(journal.setFileRecord(makeRecord("b", DorvEnums::ItemTypeDirectory, "newer")));
        QCOMPARE(etagOf("b"), QByteArray("newer"));
    }

    void testAvoidRenamesAndForcedDiscovery()
    {
        SyncJournalDb journal(freshPath());
        for (const QByteArray path : { "a", "a/b", "a/b/c", "a/bc" }) {
            QVERIFY(journal.setFileRecord(makeRecord(path, DorvEnums::ItemTypeDirectory)));
        }
        QVERIFY(journal.setFileRecord(makeRecord("f", DorvEnums::ItemTypeFile)));
        QVERIFY(journal.setFileRecord(makeRecord("vdir", DorvEnums::ItemTypeVirtualDirectory)));

        // Records at and below the path lose their file id and inode, which leaves nothing for a
        // lookup by either to find. The etag of "a/b/c" stays, while the directory above the path
        // is marked for discovery. "a/bc" shares just the prefix and keeps its id.
        journal.avoidRenamesOnNextSync(QStringLiteral("a/b"));
        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("a/b/c"), &rec));
        QVERIFY(rec._fileId.isEmpty());
        QCOMPARE(rec._inode, 0u);
        QCOMPARE(rec._etag, QByteArray("etag"));
        QVERIFY(journal.getFileRecord(QByteArray("a/bc"), &rec));
        QVERIFY(!rec._fileId.isEmpty());
        QVERIFY(journal.getFileRecord(QByteArray("a"), &rec));
        QCOMPARE(rec._etag, QByteArray("_invalid_"));
        // The call above also left "a" in the etag filter. Unless it is cleared here, the write at
        // the end would be stored as "_invalid_" and would seem to come from the forced discovery.
        journal.clearEtagStorageFilter();

        journal.forceRemoteDiscoveryNextSync();
        QByteArrayList invalid;
        journal.getFilesBelowPath("", [&](const SyncJournalFileRecord &r) {
            if (r._etag == "_invalid_") {
                invalid.append(r._path);
            }
        });
        // Plain directories are marked at every depth; the file "f" and the virtual directory
        // "vdir" keep their etags.
        QCOMPARE(invalid, QByteArrayList({ "a", "a/b", "a/b/c", "a/bc" }));
        // The filter is unchanged by it.
        QVERIFY(journal.setFileRecord(makeRecord("a", DorvEnums::ItemTypeDirectory, "fresh")));
        QVERIFY(journal.getFileRecord(QByteArray("a"), &rec));
        QCOMPARE(rec._etag, QByteArray("fresh"));
    }

    void testClearFileTableAndFingerprint()
    {
        SyncJournalDb journal(freshPath());
        QVERIFY(journal.dataFingerprint().isEmpty());
        journal.setDataFingerprint("fp1");
        journal.setDataFingerprint("fp2");
        QCOMPARE(journal.dataFingerprint(), QByteArray("fp2"));

        QVERIFY(journal.setFileRecord(makeRecord("x")));
        journal.close();
        // Not connected: it connects first.
        journal.clearFileTable();
        SyncJournalFileRecord rec;
        QVERIFY(journal.getFileRecord(QByteArray("x"), &rec));
        QVERIFY(!rec.isValid());
        // Clearing the file table leaves the fingerprint alone, and the second fingerprint has
        // replaced the first.
        QCOMPARE(journal.dataFingerprint(), QByteArray("fp2"));
    }

    void testMarkVirtualFilesForDownload()
    {
        SyncJournalDb journal(freshPath());
        QVERIFY(journal.setFileRecord(makeRecord("top", DorvEnums::ItemTypeDirectory)));
        QVERIFY(journal.setFileRecord(makeRecord("top/a", DorvEnums::ItemTypeVirtualFile)));
        QVERIFY(journal.setFileRecord(makeRecord("top/a/f", DorvEnums::ItemTypeVirtualFile)));
        QVERIFY(journal.setFileRecord(makeRecord("top/a/b", DorvEnums::ItemTypeDirectory)));
        QVERIFY(journal.setFileRecord(makeRecord("top/a/b/g", DorvEnums::ItemTypeVirtualFile)));
        QVERIFY(journal.setFileRecord(makeRecord("other", DorvEnums::ItemTypeDirectory)));
        QVERIFY(journal.setFileRecord(makeRecord("other/v", DorvEnums::ItemTypeVirtualFile)));

        // Changes the virtual files below the path but not the entry at the path itself, which is
        // why "top/a" is a virtual file here. The directories that lead to the changed files,
        // "top" above and "top/a/b" below, get invalid etags so that they are looked at again;
        // "other" is not touched.
        journal.markVirtualFileForDownloadRecursively("top/a");
        auto rec = [&](const QByteArray &path) {
            SyncJournalFileRecord r;
            journal.getFileRecord(path, &r);
            return r;
        };
        QCOMPARE(rec("top/a")._type, DorvEnums::ItemTypeVirtualFile);
        QCOMPARE(rec("top/a/f")._type, DorvEnums::ItemTypeVirtualFileDownload);
        QCOMPARE(rec("top/a/b/g")._type, DorvEnums::ItemTypeVirtualFileDownload);
        QCOMPARE(rec("other/v")._type, DorvEnums::ItemTypeVirtualFile);
        QCOMPARE(rec("top")._etag, QByteArray("_invalid_"));
        QCOMPARE(rec("top/a/b")._etag, QByteArray("_invalid_"));
        QCOMPARE(rec("other")._etag, QByteArray("etag"));

        // An empty path stands for the whole tree.
        journal.markVirtualFileForDownloadRecursively("");
        QCOMPARE(rec("other/v")._type, DorvEnums::ItemTypeVirtualFileDownload);
        QCOMPARE(rec("other")._etag, QByteArray("_invalid_"));
    }

    // Two searches go in opposite directions: getRootE2eFolderRecord returns the topmost encrypted
    // folder on the way to a path, findEncryptedAncestorForRecord the nearest one above it. In
    // this tree "a/b" and "a/b/c" are encrypted, so the two give different answers.
    void testEncryptedFolderWalks()
    {
        SyncJournalDb journal(freshPath());
        auto dir = [&](const QByteArray &path, Status status, const QByteArray &mangled) {
            auto r = makeRecord(path, DorvEnums::ItemTypeDirectory);
            r._e2eEncryptionStatus = status;
            r._e2eMangledName = mangled;
            QVERIFY(journal.setFileRecord(r));
        };
        dir("a", Status::NotEncrypted, "");
        dir("a/b", Status::EncryptedMigratedV2_0, "");
        dir("a/b/c", Status::EncryptedMigratedV2_0, "a/b/m1");
        dir("x", Status::NotEncrypted, "");
        dir("x/y", Status::NotEncrypted, "");

        SyncJournalFileRecord rec;
        LogCapture log;
        // Paths without a folder name, whether empty or made of slashes alone, are refused with a
        // warning.
        QVERIFY(!journal.getRootE2eFolderRecord(QStringLiteral("/"), &rec));
        QVERIFY(!journal.getRootE2eFolderRecord(QString(), &rec));
        QVERIFY(!journal.getRootE2eFolderRecord(QStringLiteral("//"), &rec));
        QCOMPARE(log.count(QtWarningMsg, "Invalid folder path!"), 3);

        QVERIFY(journal.getRootE2eFolderRecord(QStringLiteral("/a/b/c/"), &rec));
        QCOMPARE(rec._path, QByteArray("a/b"));
        // With no encrypted folder on the way, the call still succeeds and returns the top-level
        // folder "x". Callers have to check isE2eEncrypted() before they treat the result as an
        // encrypted root.
        QVERIFY(journal.getRootE2eFolderRecord(QStringLiteral("x/y"), &rec));
        QCOMPARE(rec._path, QByteArray("x"));
        QVERIFY(!rec.isE2eEncrypted());

        QVERIFY(journal.findEncryptedAncestorForRecord(QStringLiteral("a/b/c/file"), &rec));
        QCOMPARE(rec._path, QByteArray("a/b/c"));
        QVERIFY(journal.findEncryptedAncestorForRecord(QStringLiteral("a/b/file"), &rec));
        QCOMPARE(rec._path, QByteArray("a/b"));
        // Here too, finding nothing is a success, and the record that comes back is not encrypted.
        QVERIFY(journal.findEncryptedAncestorForRecord(QStringLiteral("x/y/file"), &rec));
        QVERIFY(!rec.isE2eEncrypted());

        // Older encryption states, in path order.
        dir("m", Status::Encrypted, "");
        dir("m b", Status::EncryptedMigratedV1_2, "");
        dir("m/b", Status::Encrypted, "m/q");
        auto file = makeRecord("m/file", DorvEnums::ItemTypeFile);
        file._e2eEncryptionStatus = Status::Encrypted;
        QVERIFY(journal.setFileRecord(file));
        QByteArrayList found;
        QVERIFY(journal.listAllE2eeFoldersWithEncryptionStatusLessThan(int(Status::EncryptedMigratedV2_0),
            [&](const SyncJournalFileRecord &r) { found.append(r._path); }));
        // Folders already at the limit, "a/b" and "a/b/c", are left out, as are unencrypted
        // folders and the encrypted file "m/file". "m b" comes first because a space sorts before
        // the slash that is added to "m".
        QCOMPARE(found, QByteArrayList({ "m b", "m", "m/b" }));
        found.clear();
        QVERIFY(journal.listAllE2eeFoldersWithEncryptionStatusLessThan(1, [&](const SyncJournalFileRecord &r) { found.append(r._path); }));
        QVERIFY(found.isEmpty());
    }

    void testConflictBaseName()
    {
        SyncJournalDb journal(freshPath());
        // For an unknown file, the part in brackets with the space before it is cut out of the
        // name, which gives "docs/plan.txt". A name without such a part yields an empty result.
        const QByteArray copy = "docs/plan (conflicted copy Ann 2024-05-05 130501).txt";
        // Unknown to the journal: the name decides.
        QCOMPARE(journal.conflictFileBaseName(copy), QByteArray("docs/plan.txt"));
        QVERIFY(journal.conflictFileBaseName("nothing.txt").isEmpty());

        // The base was renamed since: its file id still finds it.
        auto base = makeRecord("docs/renamed.txt");
        base._fileId = "base-id";
        QVERIFY(journal.setFileRecord(base));
        ConflictRecord record;
        record._path = copy;
        record._baseFileId = "base-id";
        // Differs from the current path of the base file, so the next check shows that the file id
        // is preferred to the stored path.
        record._initialBasePath = "docs/plan.txt";
        journal.setConflictRecord(record);
        QCOMPARE(journal.conflictFileBaseName(copy), QByteArray("docs/renamed.txt"));

        // Without a file id the stored initial path is the answer. This is a normal case, so it
        // must not log a failed lookup.
        record._baseFileId.clear();
        journal.setConflictRecord(record);
        LogCapture log;
        QCOMPARE(journal.conflictFileBaseName(copy), QByteArray("docs/plan.txt"));
        QVERIFY(!log.contains(QtWarningMsg, "conflictFileBaseName failed"));
    }
};

// The class is declared in a source file, so the output of moc has to be included after it;
// without that include the meta-object code that Q_OBJECT asks for would be missing.
QUILLMOOR_TEST_MAIN(TestJournalFileRecords)
#include "tst_journalfilerecords.moc"
