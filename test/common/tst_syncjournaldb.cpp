/*
 * Exercises the SQLite journal of a sync folder through its whole life: naming, creation, schema
 * upgrades, transactions, write failures, damaged or vanished files and migration from a legacy
 * name. Tests build a database with SyncJournalDb or raw SQL, let the journal open it, and look at
 * the outcome through a separate connection, the log or the file's bytes. The journal locks its
 * file exclusively, so it is closed or destroyed before such a connection reads the same file.
 * FaultyVfs makes reads or writes fail for files with a chosen suffix and is reset after every
 * test.
 */
#include "faultyvfs.h"
#include "journaltestutils.h"
#include "logcapture.h"
#include "platform/volumeinfo.h"
#include "quillmoorversion.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <functional>

using namespace VRN;
using VRN::Test::FaultyVfs;
using VRN::Test::LogCapture;

namespace {

// Compared as an ordered list, so both order and spelling count, odd spellings included. A journal
// upgraded from an old schema must end up with the same order as a new one.
const QStringList currentMetadataColumns = {
    "phash", "pathlen", "path", "inode", "uid", "gid", "mode", "modtime", "type", "md5", "fileid", "remotePerm", "filesize",
    "ignoredChildrenRemote", "contentChecksum", "contentChecksumTypeId", "e2eMangledName", "isE2eEncrypted",
    "e2eCertificateFingerprint", "isShared", "lastShareStateFetchedTimestmap", "sharedByMe", "lock", "lockType",
    "lockOwnerDisplayName", "lockOwnerId", "lockOwnerEditor", "lockTime", "lockTimeout", "lockToken", "isLivePhoto",
    "livePhotoFile", "quotaBytesUsed", "quotaBytesAvailable"
};

const QStringList currentBlacklistColumns = { "path", "lastTryEtag", "lastTryModtime", "retrycount", "errorstring", "lastTryTime",
    "ignoreDuration", "renameTarget", "errorCategory", "requestId" };

// Builds a metadata row the way older journals would hold it, for use before SyncJournalDb opens
// the file. Extra columns and values must each begin with a comma and match in number. The path
// goes into the SQL unescaped, so it must not contain an apostrophe.
QByteArray insertRow(const QByteArray &path, int type, const QByteArray &etag, const QByteArray &extraColumns = {},
    const QByteArray &extraValues = {})
{
    return "INSERT INTO metadata (phash, pathlen, path, inode, uid, gid, mode, modtime, type, md5" + extraColumns + ") VALUES ("
        + QByteArray::number(SyncJournalDb::getPHash(path)) + ", " + QByteArray::number(path.size()) + ", '" + path + "', 1, 0, 0, 0, 1000, "
        + QByteArray::number(type) + ", '" + etag + "'" + extraValues + ");";
}

QString ownVersionRow()
{
    return QStringLiteral("%1.%2.%3 %4").arg(QUILLMOOR_VERSION_MAJOR).arg(QUILLMOOR_VERSION_MINOR).arg(QUILLMOOR_VERSION_PATCH).arg(QUILLMOOR_VERSION_BUILD);
}

// Joins the version columns into the same form as ownVersionRow(), so major 3, minor 17, patch 0
// and custom text "kept" read "3.17.0 kept".
QStringList versionRow(const QString &file)
{
    return Test::querySql(file, "SELECT major || '.' || minor || '.' || patch || ' ' || custom FROM version");
}

}

class TestSyncJournalDb : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _counter = 0;

    // The base path is derived from the path, so "c" gets "c.base" and records for different paths
    // differ in both columns.
    static ConflictRecord conflict(const QByteArray &path)
    {
        ConflictRecord record;
        record._path = path;
        record._baseFileId = "id";
        record._initialBasePath = path + ".base";
        return record;
    }

    // A row in every table the journal's writes change, so that each of
    // them has something to write.
    static void seedEveryTable(SyncJournalDb &journal)
    {
        SyncJournalFileRecord dir;
        dir._path = "d";
        dir._type = DorvEnums::ItemTypeDirectory;
        dir._etag = "e";
        dir._fileId = "1";
        dir._inode = 1;
        // A QVERIFY that fails in a helper returns from the helper alone, and the calling test
        // goes on. That is why the caller looks at lastError() after seeding.
        QVERIFY(journal.setFileRecord(dir));
        // The copy takes over the etag. Path, type, file id and inode are then replaced, so the
        // two rows do not share an identity.
        SyncJournalFileRecord file = dir;
        file._path = "d/v";
        // A virtual file below "d" gives the recursive download marking something to change.
        file._type = DorvEnums::ItemTypeVirtualFile;
        file._fileId = "2";
        file._inode = 2;
        QVERIFY(journal.setFileRecord(file));
        // No metadata row exists for "gone", which gives the removal of stale flags an entry to
        // work on.
        QVERIFY(journal.internalPinStates().setForPath("gone", PinState::AlwaysLocal));
        SyncJournalErrorBlacklistRecord entry;
        entry._file = QStringLiteral("b");
        entry._retryCount = 1;
        journal.setErrorBlacklistEntry(entry);
        journal.setConflictRecord(conflict("c"));
        journal.setCaseConflictRecord(conflict("cc"));
        journal.setDataFingerprint("fp");
        journal.keyValueStoreSet(QStringLiteral("k"), 1);
        journal.setE2EeLockedFolder("f", "token");
        SyncJournalDb::DownloadInfo download;
        download._tmpfile = QStringLiteral(".dl.~tmp");
        download._valid = true;
        journal.setDownloadInfo(QStringLiteral("dl"), download);
        SyncJournalDb::UploadInfo upload;
        upload._size = 1;
        upload._valid = true;
        journal.setUploadInfo(QStringLiteral("ul"), upload);
        journal.setPollInfo({ QStringLiteral("p"), QStringLiteral("poll/1"), 1, 1 });
    }

    // The counter goes up before use, so the first file is journal-1.db and no two calls share a
    // name. Tests therefore do not see each other's journals.
    QString freshPath() { return _dir.filePath(QStringLiteral("journal-%1.db").arg(++_counter)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_dir.isValid());
        // Installed once, before the first journal is opened, as the faults act through SQLite's
        // file layer.
        FaultyVfs::install();
    }
    // Also runs after a check has failed halfway through a test, so armed faults do not spread to
    // the next one.
    void cleanup() { FaultyVfs::reset(); }

    void testPathHash()
    {
        // The hashes are stored in the database as keys. If the function gave other numbers, rows
        // in existing journals would no longer be found, so the expected values are fixed here.
        QCOMPARE(SyncJournalDb::getPHash(QByteArray()), Q_INT64_C(-8235331962034358849));
        QCOMPARE(SyncJournalDb::getPHash("abc"), Q_INT64_C(-7155887566424083901));
        QByteArray bytes;
        // The bytes run from 0 to 29. As the first one is zero, a hash that stopped at a
        // terminator would see no input at all.
        for (char c = 0; c < 30; ++c) {
            bytes.append(c);
        }
        QCOMPARE(SyncJournalDb::getPHash(bytes), Q_INT64_C(5139788390196730428));
    }

    void testMakeDbName()
    {
        const QString local = _dir.path() + QStringLiteral("/");
        const QUrl url(QStringLiteral("https://files.example.org/sub"));
        const QString name = SyncJournalDb::makeDbName(local, url, QStringLiteral("/remote"), QStringLiteral("alice"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\.sync_[0-9a-f]{12}\\.db$")).match(name).hasMatch());
        // Six characters for ".sync_", twelve hex digits and three for ".db" make 21.
        QCOMPARE(name.size(), 21);
        // Another local folder gives the same name: the name depends on the URL, the remote path
        // and the user, as the next three checks show one by one.
        QCOMPARE(SyncJournalDb::makeDbName(_dir.path() + "/other/", url, QStringLiteral("/remote"), QStringLiteral("alice")), name);
        QVERIFY(SyncJournalDb::makeDbName(local, url, QStringLiteral("/remote"), QStringLiteral("bob")) != name);
        QVERIFY(SyncJournalDb::makeDbName(local, QUrl("https://files.example.org/x"), QStringLiteral("/remote"), QStringLiteral("alice")) != name);
        QVERIFY(SyncJournalDb::makeDbName(local, url, QStringLiteral("/remote2"), QStringLiteral("alice")) != name);
        // "%" in an argument is not expanded.
        QVERIFY(SyncJournalDb::makeDbName(local, url, QStringLiteral("%1"), QStringLiteral("%2"))
            != SyncJournalDb::makeDbName(local, url, QStringLiteral("%2"), QStringLiteral("%1")));
        // The probe leaves nothing behind.
        QVERIFY(!QFile::exists(local + name));
    }

    void testNewJournalSchema()
    {
        const QString file = freshPath();
        {
            SyncJournalDb journal(file);
            // Constructing the object must not create the file. That is left to open().
            QVERIFY(!journal.exists());
            LogCapture log;
            QVERIFY(journal.open());
            QVERIFY(journal.exists());
            QVERIFY(journal.isOpen());
            QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 journal_mode=", "wal" }));
            QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 synchronous=", "NORMAL" }));
            QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 locking_mode=", "exclusive" }));
            // A new journal forces remote discovery.
            QVERIFY(log.contains(QtInfoMsg, "Forcing remote re-discovery by deleting folder Etags"));
        }
        QCOMPARE(Test::tableColumns(file, "metadata"), currentMetadataColumns);
        QCOMPARE(Test::tableColumns(file, "blacklist"), currentBlacklistColumns);
        // Just the last column is checked, being the one that the original schema lacks.
        QCOMPARE(Test::tableColumns(file, "uploadinfo").last(), QStringLiteral("contentChecksum"));
        QCOMPARE(Test::tableColumns(file, "conflicts").last(), QStringLiteral("basePath"));
        QCOMPARE(versionRow(file), QStringList { ownVersionRow() });
        // A column without a text type could store a build number as an integer, which would look
        // the same in versionRow().
        QCOMPARE(Test::querySql(file, "SELECT typeof(custom) FROM version"), QStringList { "text" });
        // Leaves out the indexes SQLite makes by itself for keys, whose names begin with
        // "sqlite_".
        const QStringList indexes = Test::querySql(file, "SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE 'sqlite_%' ORDER BY name");
        QCOMPARE(indexes,
            QStringList({ "blacklist_index", "caseconflicts_basePath", "metadata_e2e_id", "metadata_e2e_status", "metadata_fileid",
                "metadata_fileid_number", "metadata_inode", "metadata_parent", "metadata_path" }));
        QCOMPARE(Test::querySql(file, "SELECT dflt_value FROM pragma_table_info('metadata') WHERE name='quotaBytesUsed'"), QStringList { "-1" });
        // Write-ahead logging leaves its mark in the file header.
        QCOMPARE(Test::readFile(file).at(18), char(2));
    }

    void testFatVolumeUsesDeleteMode_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<bool>("deleteMode");
        QTest::newRow("FAT32") << "FAT32" << true;
        QTest::newRow("exFAT") << "exFAT" << true;
        QTest::newRow("NTFS") << "NTFS" << false;
        // An empty cell stands for an unknown file system. The test replaces it with "none", so
        // that an override is in force in this row as well.
        QTest::newRow("unknown") << "" << false;
    }
    void testFatVolumeUsesDeleteMode()
    {
        QFETCH(QString, fileSystem);
        QFETCH(bool, deleteMode);
        const QString file = freshPath();
        Platform::VolumeInfo::setFileSystemNameOverride(fileSystem.isEmpty() ? QStringLiteral("none") : fileSystem);
        // Capturing starts before the journal is constructed, as the choice of mode may already be
        // logged there.
        LogCapture log;
        {
            SyncJournalDb journal(file);
            // The override is gone before open() runs, so the journal must have looked at the file
            // system in its constructor.
            Platform::VolumeInfo::setFileSystemNameOverride({});
            QVERIFY(journal.open());
        }
        QCOMPARE(log.contains(QtInfoMsg, "Filesystem contains FAT - using DELETE journal mode"), deleteMode);
        QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 journal_mode=", deleteMode ? "delete" : "wal" }));
        // The two settings go together: DELETE mode runs with FULL and write-ahead logging with
        // NORMAL.
        QVERIFY(log.contains(QtInfoMsg, QStringList { "sqlite3 synchronous=", deleteMode ? "FULL" : "NORMAL" }));
        // Byte 18 of an SQLite header is the write version: 1 for a rollback journal, 2 for
        // write-ahead logging.
        QCOMPARE(Test::readFile(file).at(18), char(deleteMode ? 1 : 2));
    }

    void testUpgradeIsIdempotent()
    {
        const QString file = freshPath();
        {
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
        }
        // The stored CREATE statements show added columns and defaults as well, so a second open
        // that altered any table would change this list.
        const QStringList schema = Test::querySql(file, "SELECT sql FROM sqlite_master ORDER BY name");
        {
            SyncJournalDb journal(file);
            LogCapture log;
            QVERIFY(journal.open());
            // The version row now matches the program, so folder etags must be left alone.
            QVERIFY(!log.contains(QtInfoMsg, "Forcing remote re-discovery"));
        }
        QCOMPARE(Test::querySql(file, "SELECT sql FROM sqlite_master ORDER BY name"), schema);
        QCOMPARE(versionRow(file), QStringList { ownVersionRow() });
    }

    void testUpgradeFromOriginalSchema()
    {
        const QString file = freshPath();
        // The rows are written by position against the old tables: five values for blacklist and
        // six for uploadinfo, where 77 is the transfer id read back below.
        QVERIFY(Test::runSql(file, Test::originalSchema() + QByteArrayList { insertRow("dir", 2, "etag-dir"), insertRow("dir/file", 0, "etag-file"),
                                         "INSERT INTO blacklist VALUES ('bad', 'e', 5, 2, 'failed');",
                                         "INSERT INTO uploadinfo VALUES ('up', 3, 77, 0, 10, 20);" }));
        {
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
            auto upload = journal.getUploadInfo(QStringLiteral("up"));
            QVERIFY(upload._valid);
            QCOMPARE(upload._transferid, 77u);
            // The checksum column did not exist when the row was written, so an old upload must
            // read as valid with an empty checksum.
            QVERIFY(upload._contentChecksum.isEmpty());
            QCOMPARE(journal.errorBlackListEntryCount(), 1);
        }
        QCOMPARE(Test::tableColumns(file, "metadata"), currentMetadataColumns);
        QCOMPARE(Test::tableColumns(file, "blacklist"), currentBlacklistColumns);
        QCOMPARE(versionRow(file), QStringList { ownVersionRow() });
        // Without a version row the journal counts as new: directories are
        // listed on the server again; files keep their etag.
        QCOMPARE(Test::querySql(file, "SELECT path || '=' || md5 FROM metadata ORDER BY path"),
            QStringList({ "dir=_invalid_", "dir/file=etag-file" }));
        // Rows that were there before the quota columns get their default, -1, and not 0 or NULL.
        QCOMPARE(Test::querySql(file, "SELECT quotaBytesUsed || ' ' || quotaBytesAvailable FROM metadata WHERE path='dir'"),
            QStringList { "-1 -1" });
    }

    void testVersionStep_data()
    {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("encryptionCorrected");

        // The rows sit on both sides of each limit. 1.8.1 still forces remote discovery and 1.8.2
        // does not. The same change lies between 2.2.5 and 2.3.0, and the encryption status is
        // corrected up to 3.16.4 but not from 3.17.0.
        QTest::newRow("1.8.0") << 1 << 8 << 0 << true << true;
        QTest::newRow("1.8.1") << 1 << 8 << 1 << true << true;
        QTest::newRow("1.8.2") << 1 << 8 << 2 << false << true;
        QTest::newRow("2.2.5") << 2 << 2 << 5 << true << true;
        QTest::newRow("2.3.0") << 2 << 3 << 0 << false << true;
        QTest::newRow("3.16.4") << 3 << 16 << 4 << false << true;
        QTest::newRow("3.17.0") << 3 << 17 << 0 << false << false;
        QTest::newRow("own") << QUILLMOOR_VERSION_MAJOR << QUILLMOOR_VERSION_MINOR << QUILLMOOR_VERSION_PATCH << false << false;
    }
    void testVersionStep()
    {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        QFETCH(bool, forced);
        QFETCH(bool, encryptionCorrected);

        const QString file = freshPath();
        const QByteArray e2eColumns = ", isE2eEncrypted, e2eMangledName";
        // The rows differ in the three things the correction depends on: type, status and mangled
        // name. "enc" already has a status, "enc/link" is neither file nor directory, and the
        // "plain" rows have no mangled name, so these must keep their values.
        QVERIFY(Test::runSql(file, Test::versionedSchema(major, minor, patch) + QByteArrayList {
                                       insertRow("enc", 2, "etag-enc", e2eColumns, ", 3, ''"),
                                       insertRow("enc/file", 0, "etag-f", e2eColumns, ", 0, 'm1'"),
                                       insertRow("enc/sub", 2, "etag-sub", e2eColumns, ", 0, 'm2'"),
                                       insertRow("enc/link", 1, "etag-l", e2eColumns, ", 0, 'm3'"),
                                       insertRow("plain", 2, "etag-plain", e2eColumns, ", 0, ''"),
                                       insertRow("plain/file", 0, "etag-pf", e2eColumns, ", 0, ''"),
                                   }));
        // Patch is left out of the condition, so a row with the same major and minor but another
        // patch is also expected to stay. The custom text is changed first because a rewritten row
        // would otherwise look the same.
        if (major == QUILLMOOR_VERSION_MAJOR && minor == QUILLMOOR_VERSION_MINOR) {
            // The row of the program's own version stays as it was.
            QVERIFY(Test::runSql(file, { "UPDATE version SET custom='kept';" }));
        }
        {
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
        }
        // Looks at directories alone, since discovery is forced by making their etags invalid.
        const QStringList etags = Test::querySql(file, "SELECT path || '=' || md5 FROM metadata WHERE type=2 ORDER BY path");
        if (forced) {
            QCOMPARE(etags, QStringList({ "enc=_invalid_", "enc/sub=_invalid_", "plain=_invalid_" }));
        } else {
            QCOMPARE(etags, QStringList({ "enc=etag-enc", "enc/sub=etag-sub", "plain=etag-plain" }));
        }
        const QStringList status = Test::querySql(file, "SELECT path || '=' || isE2eEncrypted FROM metadata ORDER BY path");
        if (encryptionCorrected) {
            // The file and the folder with a mangled name go from 0 to 4, while "enc" keeps its 3.
            QCOMPARE(status, QStringList({ "enc=3", "enc/file=4", "enc/link=0", "enc/sub=4", "plain=0", "plain/file=0" }));
        } else {
            QCOMPARE(status, QStringList({ "enc=3", "enc/file=0", "enc/link=0", "enc/sub=0", "plain=0", "plain/file=0" }));
        }
        if (major == QUILLMOOR_VERSION_MAJOR && minor == QUILLMOOR_VERSION_MINOR) {
            QCOMPARE(versionRow(file), QStringList { QStringLiteral("%1.%2.%3 kept").arg(major).arg(minor).arg(patch) });
        } else {
            QCOMPARE(versionRow(file), QStringList { ownVersionRow() });
        }
        QCOMPARE(Test::tableColumns(file, "metadata"), currentMetadataColumns);
    }

    void testQuotaColumnsWithoutDefaultAreRecreated()
    {
        const QString file = freshPath();
        // The values 5 and 6 are there to be lost: reading -1 afterwards proves that the columns
        // were dropped and added again, not just kept.
        QVERIFY(Test::runSql(file, Test::versionedSchema(3, 17, 0, true) + QByteArrayList {
                                       insertRow("dir", 2, "etag", ", quotaBytesUsed, quotaBytesAvailable", ", 5, 6"),
                                   }));
        {
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
        }
        QCOMPARE(Test::tableColumns(file, "metadata"), currentMetadataColumns);
        QCOMPARE(Test::querySql(file, "SELECT quotaBytesUsed || ' ' || quotaBytesAvailable FROM metadata"), QStringList { "-1 -1" });
        QCOMPARE(Test::querySql(file, "SELECT dflt_value FROM pragma_table_info('metadata') WHERE name LIKE 'quota%'"),
            QStringList({ "-1", "-1" }));
    }

    void testFailedUpgradeKeepsJournalClosed()
    {
        const QString file = freshPath();
        // A view where a table is expected makes the column step fail.
        QVERIFY(Test::runSql(file, Test::versionedSchema(3, 17, 0) + QByteArrayList {
                                       "DROP TABLE conflicts;",
                                       "CREATE VIEW conflicts AS SELECT 1 AS path, 2 AS baseFileId;",
                                   }));
        SyncJournalDb journal(file);
        LogCapture log;
        // The failed upgrade must make open() itself fail, not merely log, as callers rely on its
        // result.
        QVERIFY(!journal.open());
        QVERIFY(log.contains(QtWarningMsg, "Failed to update the database structure!"));
        QVERIFY(!journal.isOpen());
        // Every later operation tries again and fails the same way, without
        // running statements on a half-upgraded schema.
        QCOMPARE(journal.getDownloadInfo(QStringLiteral("x"))._valid, false);
        QVERIFY(!journal.isOpen());
    }

    void testVanishedFileIsRecreated_data()
    {
        QTest::addColumn<bool>("replaced");
        QTest::newRow("removed") << false;
        QTest::newRow("another file renamed over it") << true;
    }

    // The journal keeps its database handle after the file has lost its name, so writes would go
    // to a file nobody can find again. It has to notice this and start over.
    void testVanishedFileIsRecreated()
    {
        QFETCH(bool, replaced);
        const QString file = freshPath();
        SyncJournalDb journal(file);
        QVERIFY(journal.open());
        journal.keyValueStoreSet(QStringLiteral("k"), 5);
        if (replaced) {
            const QString other = file + QStringLiteral(".other");
            // The path exists again after the rename but leads to another file, so a plain test
            // for existence would miss the swap.
            QVERIFY(Test::writeFile(other, QByteArray()));
            // QFile::rename() refuses to replace an existing file, so the C function is used.
            QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()) == 0);
        } else {
            QVERIFY(QFile::remove(file));
        }

        LogCapture log;
        // The first access notices the loss, closes the journal and returns the default. It does
        // not reopen within the same call.
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("k"), -1), Q_INT64_C(-1));
        QVERIFY(log.contains(QtWarningMsg, QStringList { "Database open, but file", "does not exist" }));
        QVERIFY(!journal.isOpen());
        // The second access opens a new journal. The default comes back again, this time because
        // the stored 5 went with the old file.
        QCOMPARE(journal.keyValueStoreGetInt(QStringLiteral("k"), -1), Q_INT64_C(-1));
        QVERIFY(journal.isOpen());
        QVERIFY(QFile::exists(file));
    }

    void testEmptyFileName()
    {
        SyncJournalDb journal(QString {});
        LogCapture log;
        QVERIFY(!journal.open());
        QVERIFY(!journal.exists());
        QVERIFY(log.contains(QtWarningMsg, QStringList { "Database filename", "is empty" }));
    }

    void testCorruptJournalIsReplaced()
    {
        const QString file = freshPath();
        {
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
        }
        // Overwrites the whole content, header included, so SQLite no longer takes the file for a
        // database.
        QVERIFY(Test::writeFile(file, QByteArray(8192, '\x5a')));
        SyncJournalDb journal(file);
        LogCapture log;
        // open() must succeed within the one call: the broken file is removed and a new journal
        // made in its place.
        QVERIFY(journal.open());
        QVERIFY(log.contains(QtCriticalMsg, "Consistency check failed, removing broken db"));
        // Gives up the exclusive lock so that the schema can be read from outside.
        journal.close();
        QCOMPARE(Test::tableColumns(file, "metadata"), currentMetadataColumns);
    }

    void testTransactions()
    {
        const QString file = freshPath();
        SyncJournalDb journal(file);
        QVERIFY(journal.open());
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
        journal.keyValueStoreSet(QStringLiteral("a"), 1);
        // Commits the transaction that holds "a" and starts another for "b", so both keys must be
        // found at the end.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("again"));
        journal.keyValueStoreSet(QStringLiteral("b"), 2);
        journal.commit(QStringLiteral("All Finished."), false);
        LogCapture log;
        // The commit before this one did not start a new transaction, so there is nothing to
        // commit, and that must not count as an error.
        journal.commit(QStringLiteral("nothing running"), false);
        QVERIFY(!log.contains(QtWarningMsg, "ERROR"));

        // After a checkpoint the main file holds everything on its own.
        journal.walCheckpoint();
        const QString copy = file + QStringLiteral("-copy");
        // Copies the main file alone while the journal is open. Rows still waiting in the
        // write-ahead log would be missing from the copy.
        QVERIFY(QFile::copy(file, copy));
        // Key and value are joined, so key "a" with value 1 reads "a1".
        QCOMPARE(Test::querySql(copy, "SELECT key || value FROM key_value_store ORDER BY key"), QStringList({ "a1", "b2" }));

        journal.close();
        QCOMPARE(Test::querySql(file, "SELECT key || value FROM key_value_store ORDER BY key"), QStringList({ "a1", "b2" }));
    }

    void testFailedCommitDoesNotBlockLaterTransactions()
    {
        const QString file = freshPath();
        SyncJournalDb journal(file);
        QVERIFY(journal.open());
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
        journal.keyValueStoreSet(QStringLiteral("lost"), 1);

        // The suffix contains the unique file name, so the fault hits this journal's write-ahead
        // log and no other database.
        FaultyVfs::pathSuffix = QFileInfo(file).fileName().toUtf8() + "-wal";
        FaultyVfs::failWrites = true;
        {
            LogCapture log;
            journal.commit(QStringLiteral("fails"), false);
            QVERIFY(log.contains(QtWarningMsg, "ERROR committing to the database:"));
            // Closes while writes still fail, so the journal cannot finish the transaction on its
            // way out and must forget it.
            journal.close();
        }
        FaultyVfs::reset();

        LogCapture log;
        QVERIFY(journal.open());
        // If the journal still believed that a transaction was running, this call would try to
        // commit the old one instead of simply starting anew.
        journal.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
        journal.keyValueStoreSet(QStringLiteral("kept"), 2);
        journal.commit(QStringLiteral("All Finished."), false);
        QVERIFY(!log.contains(QtWarningMsg, "ERROR committing to the database:"));
        QVERIFY(!log.contains(QtWarningMsg, "ERROR starting transaction:"));
        journal.close();
        // "lost" belonged to the failed commit and must not turn up later together with "kept".
        QCOMPARE(Test::querySql(file, "SELECT key FROM key_value_store"), QStringList { "kept" });
    }

    // Writes that return nothing keep their failure for lastError(), which a
    // sync run checks at its end; so does a failed commit.
    void testFailedWritesReachLastError()
    {
        using Write = std::function<void(SyncJournalDb &)>;
        // Pairs a name for the failure message with a write. A write must really change something
        // in the seeded journal: one that matches no row would touch no page and so report no
        // error. It also runs twice, first with faults and then without.
        const QList<QPair<QString, Write>> writes = {
            { "setErrorBlacklistEntry", [](SyncJournalDb &j) {
                 SyncJournalErrorBlacklistRecord entry;
                 entry._file = QStringLiteral("b2");
                 entry._retryCount = 1;
                 j.setErrorBlacklistEntry(entry);
             } },
            { "wipeErrorBlacklistEntry", [](SyncJournalDb &j) { j.wipeErrorBlacklistEntry(QStringLiteral("b")); } },
            { "wipeErrorBlacklistCategory",
                [](SyncJournalDb &j) { j.wipeErrorBlacklistCategory(SyncJournalErrorBlacklistRecord::Normal); } },
            { "setConflictRecord", [](SyncJournalDb &j) { j.setConflictRecord(conflict("c2")); } },
            { "deleteConflictRecord", [](SyncJournalDb &j) { j.deleteConflictRecord("c"); } },
            { "setCaseConflictRecord", [](SyncJournalDb &j) { j.setCaseConflictRecord(conflict("cc2")); } },
            { "deleteCaseClashConflictByPathRecord", [](SyncJournalDb &j) { j.deleteCaseClashConflictByPathRecord(QStringLiteral("cc")); } },
            { "schedulePathForRemoteDiscovery", [](SyncJournalDb &j) { j.schedulePathForRemoteDiscovery(QStringLiteral("d")); } },
            { "avoidRenamesOnNextSync", [](SyncJournalDb &j) { j.avoidRenamesOnNextSync(QStringLiteral("d")); } },
            { "forceRemoteDiscoveryNextSync", [](SyncJournalDb &j) { j.forceRemoteDiscoveryNextSync(); } },
            { "clearFileTable", [](SyncJournalDb &j) { j.clearFileTable(); } },
            { "setDataFingerprint", [](SyncJournalDb &j) { j.setDataFingerprint("fp2"); } },
            { "markVirtualFileForDownloadRecursively", [](SyncJournalDb &j) { j.markVirtualFileForDownloadRecursively("d"); } },
            { "keyValueStoreSet", [](SyncJournalDb &j) { j.keyValueStoreSet(QStringLiteral("k2"), 2); } },
            { "keyValueStoreDelete", [](SyncJournalDb &j) { j.keyValueStoreDelete(QStringLiteral("k")); } },
            { "setE2EeLockedFolder", [](SyncJournalDb &j) { j.setE2EeLockedFolder("f2", "token"); } },
            { "deleteE2EeLockedFolder", [](SyncJournalDb &j) { j.deleteE2EeLockedFolder("f"); } },
            { "setDownloadInfo", [](SyncJournalDb &j) { j.setDownloadInfo(QStringLiteral("dl"), {}); } },
            { "setUploadInfo", [](SyncJournalDb &j) { j.setUploadInfo(QStringLiteral("ul"), {}); } },
            { "setPollInfo", [](SyncJournalDb &j) { j.setPollInfo({ QStringLiteral("p"), QString(), 0, 0 }); } },
            { "deleteStaleFlagsEntries", [](SyncJournalDb &j) { j.deleteStaleFlagsEntries(); } },
            { "commit", [](SyncJournalDb &j) {
                 // This entry opens its own transaction, so the write stays pending and the
                 // failure shows up in commit(). The other writes run outside an explicit
                 // transaction.
                 j.commitIfNeededAndStartNewTransaction(QStringLiteral("Post discovery"));
                 j.keyValueStoreSet(QStringLiteral("k3"), 3);
                 j.commit(QStringLiteral("All Finished."), false);
             } },
        };
        for (const auto &[name, write] : writes) {
            const QString file = freshPath();
            // Every write gets its own new journal, so the damage or the changes of one entry
            // cannot affect the next.
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
            seedEveryTable(journal);
            // An error left over from seeding would make the check after the faulty write pass for
            // the wrong reason.
            QVERIFY2(journal.lastError().isEmpty(), qPrintable(journal.lastError()));

            // Every page write to the journal's files fails from here on.
            FaultyVfs::pathSuffix = QFileInfo(file).fileName().toUtf8() + "-wal";
            FaultyVfs::failWrites = true;
            {
                LogCapture log;
                write(journal);
            }
            // Faults end before the result is read, so that the second run of the write finds
            // working files.
            FaultyVfs::reset();
            QVERIFY2(!journal.lastError().isEmpty(), qPrintable(name));

            // The error stays until it is cleared, so without this call the final check would
            // still see the first failure.
            journal.clearLastError();
            QVERIFY(journal.lastError().isEmpty());
            // The journal goes on working afterwards.
            write(journal);
            QVERIFY2(journal.lastError().isEmpty(), qPrintable(name + QStringLiteral(": ") + journal.lastError()));
            journal.close();
        }
    }

    void testRunTimeFailureDuringConnectDoesNotAbort()
    {
        const QString file = freshPath();
        {
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
        }
        // Without "-wal" the suffix matches the main file, whose reads now fail although its
        // content is intact.
        FaultyVfs::pathSuffix = QFileInfo(file).fileName().toUtf8();
        FaultyVfs::failReads = true;
        SyncJournalDb journal(file);
        QVERIFY(!journal.open());
        // Reading calls open() again by itself, and must return an invalid record when that fails.
        QCOMPARE(journal.getDownloadInfo(QStringLiteral("x"))._valid, false);
        QVERIFY(!journal.isOpen());
        FaultyVfs::reset();
        // Unlike a corrupt journal, one that cannot be read for the moment must not be deleted, or
        // the sync state would be lost to a passing fault.
        QVERIFY(QFile::exists(file));
        // The same object must be able to open the file once reads work again.
        QVERIFY(journal.open());
    }

    void testMigration()
    {
        QTemporaryDir folder;
        const QString local = folder.path() + QStringLiteral("/");
        const QString current = local + QStringLiteral(".sync_0123456789ab.db");

        // Nothing to migrate.
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, current));
        QVERIFY(!QFile::exists(current));

        // A legacy journal without companions moves; a stale companion of
        // the new name is not applied to it.
        QVERIFY(Test::runSql(local + ".dorv_journal.db", { "PRAGMA journal_mode=DELETE;", "CREATE TABLE legacy(x INTEGER);" }));
        // SQLite looks for a log by the name of the database. A leftover one under the new name
        // would be taken as belonging to the file that is moved there.
        QVERIFY(Test::writeFile(current + "-wal", "stale"));
        QVERIFY(Test::writeFile(current + "-shm", "stale"));
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, current));
        QVERIFY(!QFile::exists(local + ".dorv_journal.db"));
        QVERIFY(!QFile::exists(current + "-wal"));
        QVERIFY(!QFile::exists(current + "-shm"));
        QCOMPARE(Test::tableColumns(current, "legacy"), QStringList { "x" });
        // Clears the target, since the next case needs the new name to be free again.
        QVERIFY(QFile::remove(current));

        // Companions that exist move with it.
        QVERIFY(Test::runSql(local + ".dorv_journal.db", { "PRAGMA journal_mode=DELETE;", "CREATE TABLE legacy(x INTEGER);" }));
        // The content is a marker and not a real log. It shows that the file was moved, and is
        // compared before anything opens the database.
        QVERIFY(Test::writeFile(local + ".dorv_journal.db-wal", "legacy wal"));
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, current));
        QCOMPARE(Test::readFile(current + "-wal"), QByteArray("legacy wal"));
        QVERIFY(!QFile::exists(local + ".dorv_journal.db-wal"));
        QVERIFY(!QFile::exists(current + "-shm"));
        // Removes the marker before the database is opened again further down. The migrated
        // journal itself stays for the next case.
        QVERIFY(QFile::remove(current + "-wal"));

        // An existing journal is never replaced by a legacy one.
        QVERIFY(Test::runSql(local + ".dorv_journal.db", { "PRAGMA journal_mode=DELETE;", "CREATE TABLE other(y INTEGER);" }));
        QVERIFY(Test::writeFile(local + ".dorv_journal.db-wal", "legacy wal"));
        // Succeeds without moving anything: the existing journal keeps its table, and the legacy
        // file stays where it was.
        QVERIFY(SyncJournalDb::maybeMigrateDb(local, current));
        QCOMPARE(Test::tableColumns(current, "legacy"), QStringList { "x" });
        QVERIFY(QFile::exists(local + ".dorv_journal.db"));
    }
};

QUILLMOOR_TEST_MAIN(TestSyncJournalDb)
#include "tst_syncjournaldb.moc"
