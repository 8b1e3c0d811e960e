/*
 * Tests virtual files kept under a name suffix, at two levels. The functions named test... call
 * the plug-in directly through SuffixFolder, which gives each of them its own temporary folder and
 * journal, with no server involved. The functions named sync... start the sync driver as a whole
 * program, change files on either side between runs and compare the two trees afterwards. They
 * share one test server and one folder, which init() resets before each of them. Both levels
 * expect the same thing of a placeholder: a file with the suffix in its name and a single space as
 * its content.
 */
#include "../syncengine/driverfixture.h"
#include "logcapture.h"
#include "testutils.h"

#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfsoff.h"
#include "vfspluginfactory.h"
#include "vfspluginloader.h"
#include "vio/dorvfilestat.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

using namespace VRN;
using Test::DriverFolder;
using Test::DriverRun;
using Test::LogCapture;

namespace {
// Names are built with this constant throughout, and testLoadedPlugin checks that the plug-in
// reports the same suffix.
const QString suffix = QStringLiteral(".Quillmoor_virtual");

qint64 modtimeOf(const QString &path)
{
    // Whole seconds, the unit in which SyncFileItem::_modtime is given here, so fractions kept by
    // the file system cannot make a comparison fail.
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

// Call this after the content is written, because a later write would set the time to the present
// again. A failed check ends only this helper: the failure is recorded, but the calling test goes
// on.
void setModtime(const QString &path, qint64 modtime)
{
    QFile file(path);
    // ReadWrite keeps the existing content, where WriteOnly alone would truncate it. setFileTime()
    // needs an open file.
    QVERIFY(file.open(QFile::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(modtime), QFileDevice::FileModificationTime));
}

// The default time and size matter to testCreatePlaceholder: its "over the same item" row puts a
// file of exactly 100 bytes and time 1700000000 on disk so that it matches this item.
SyncFileItem fileItem(const QString &file, qint64 modtime = 1700000000, qint64 size = 100)
{
    SyncFileItem item;
    item._file = file;
    item._modtime = modtime;
    item._size = size;
    item._type = DorvEnums::ItemTypeVirtualFile;
    return item;
}

// A folder in suffix mode without a server: the plug-in as the loader
// makes it, a journal and a temporary folder.
struct SuffixFolder
{
    // The order of these members is their lifetime. They are destroyed in reverse: first the
    // plug-in, which was handed a raw pointer to the journal, then the journal, and last the
    // folder that holds the database file.
    QTemporaryDir dir;
    std::unique_ptr<SyncJournalDb> journal;
    std::unique_ptr<Vfs> vfs;

    bool start()
    {
        // The fixed database name lets a test fill a journal before start():
        // testStartWipesRecordsOfPlaceholderNames writes to the same file, and the journal made
        // here finds those records.
        journal = std::make_unique<SyncJournalDb>(dir.filePath(QStringLiteral(".sync_test.db")));
        vfs = createVfsFromPlugin(Vfs::WithSuffix);
        // No plug-in is reported as false instead of being dereferenced, so callers wrap start()
        // in QVERIFY.
        if (!vfs) {
            return false;
        }
        VfsSetupParams params;
        // QTemporaryDir::path() has no slash at its end, so one is added for the local path.
        params.localPath = dir.path() + QLatin1Char('/');
        // Ownership stays with this struct; the plug-in only gets the pointer.
        params.journal = journal.get();
        vfs->start(params);
        return true;
    }
    QString path(const QString &relative) const { return dir.filePath(relative); }
    // Stores a record in the journal alone. No file is created, so a test can describe items that
    // do not exist on disk.
    void addRecord(const QString &path, DorvEnums::ItemType type)
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._modtime = 1700000000;
        // The id is derived from the path, so records of different paths never share one: "plain"
        // gets "id-plain".
        record._fileId = "id-" + path.toUtf8();
        record._etag = "etag";
        QVERIFY(journal->setFileRecord(record));
    }
    bool hasRecord(const QString &path)
    {
        SyncJournalFileRecord record;
        // A successful query is not enough to count as a hit; the record it filled in must be
        // valid too.
        return journal->getFileRecord(path, &record) && record.isValid();
    }
};

// GET requests for files of the user since `since`.
QStringList fileDownloads(Test::TestServer &server, int since)
{
    QStringList paths;
    const auto log = server.requestLog(since);
    for (const auto &entry : log) {
        const auto object = entry.toObject();
        const auto path = object.value(QStringLiteral("path")).toString();
        // Both conditions are needed: the method leaves out other requests for the same paths,
        // such as PATCH, and the path leaves out GET requests to other parts of the server.
        if (object.value(QStringLiteral("method")).toString() == QLatin1String("GET") && path.contains(QLatin1String("/remote.php/dav/files/"))) {
            paths.append(path);
        }
    }
    return paths;
}
}

// The suffix plug-in on its own, and whole sync runs of quillmoor-syncdriver
// in suffix mode against the test server.
class TestSuffixVfs : public QObject
{
    Q_OBJECT

private:
    Test::TestServer _server;
    DriverFolder _folder;

    // Every run through here is in suffix mode. A failed run is described in the log but still
    // returned, so the test itself decides whether that is an error.
    DriverRun run(const QStringList &extra = {})
    {
        const auto result = _folder.run(QStringList{ QStringLiteral("--vfs"), QStringLiteral("suffix") } + extra);
        if (!result.succeeded()) {
            qWarning().noquote() << result.describe();
        }
        return result;
    }
    // The number of the server's last request.
    int logSize()
    {
        const auto log = _server.requestLog();
        // The value comes from the last entry's own number and not from the length of the list; an
        // empty log gives 0. Tests take it just before a run and pass it to fileDownloads().
        return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
    }
    // Takes the name without the suffix. For "a.txt" the suffixed file must hold exactly one space
    // and "a.txt" itself must be absent, so a full file left beside its placeholder counts as a
    // failure.
    bool isPlaceholder(const QString &path) const
    {
        return Test::readFile(_folder.localPath(path + suffix)) == " " && !QFileInfo::exists(_folder.localPath(path));
    }

private slots:
    // Qt Test runs this once before the other functions and skips them if it fails, so a driver
    // that was not built shows up as one message with its expected path.
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(DriverFolder::driverPath()), qPrintable(DriverFolder::driverPath()));
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    // --- The plug-in ---------------------------------------------------------

    void testLoadedPlugin()
    {
        SuffixFolder folder;
        QVERIFY(folder.start());
        QCOMPARE(folder.vfs->mode(), Vfs::WithSuffix);
        QCOMPARE(folder.vfs->fileSuffix(), suffix);
        QVERIFY(folder.vfs->socketApiPinStateActionsShown());
        QVERIFY(!folder.vfs->isHydrating());
        // The plug-in is held by a unique_ptr, so it must not have a QObject parent that would
        // delete it as well.
        QVERIFY(!folder.vfs->parent());
    }

    void testPluginOfOtherHeadersMakesNothing()
    {
        // As if compiled before the library's item got another field: it
        // would read an item's file id from where the library keeps its size.
        VfsPluginFactory<VfsOff, vfsPluginLayout() - sizeof(QByteArray)> stale;
        // The capture has to exist before create() is called, since the message is logged during
        // that call.
        LogCapture log;
        QVERIFY(!stale.create(nullptr));
        QVERIFY(log.contains(QtCriticalMsg, "built against other headers than the sync library"));
    }

    void testCreatePlaceholder_data()
    {
        QTest::addColumn<QByteArray>("existing"); // null: no file
        QTest::addColumn<qint64>("existingModtime");
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<QString>("error");

        // The same time as fileItem()'s default. Rows with t - 5 therefore describe a file whose
        // time differs from the item's.
        const qint64 t = 1700000000;
        QTest::newRow("new") << QByteArray() << t << "a.txt" + suffix << t << QString();
        // One second is the lowest time that must be accepted; the next row shows that zero is
        // refused.
        QTest::newRow("time 1") << QByteArray() << t << "a.txt" + suffix << qint64(1) << QString();
        QTest::newRow("time 0") << QByteArray() << t << "a.txt" + suffix << qint64(0)
                                << "Error updating metadata due to invalid modification time";
        QTest::newRow("no suffix") << QByteArray() << t << "a.txt" << t << "vfs file isn't ending with suffix";
        // An empty array is not a null one, so this row does create a file, of zero bytes. Such a
        // file may be replaced even though its time differs from the item's.
        QTest::newRow("over empty file") << QByteArray("") << t - 5 << "a.txt" + suffix << t << QString();
        QTest::newRow("over old placeholder") << QByteArray(" ") << t - 5 << "a.txt" + suffix << t << QString();
        // Size 100 and time t both match the item, so the file counts as the item's own content
        // and gives way to the placeholder.
        QTest::newRow("over the same item") << QByteArray(100, 'x') << t << "a.txt" + suffix << t << QString();
        // Nine bytes and a time five seconds off match neither the item nor a placeholder, so
        // creation must be refused and the file kept.
        QTest::newRow("over a changed file") << QByteArray("user data") << t - 5 << "a.txt" + suffix << t
                                             << "Cannot create a placeholder because a file with the placeholder name already exist";
    }
    void testCreatePlaceholder()
    {
        QFETCH(QByteArray, existing);
        QFETCH(qint64, existingModtime);
        QFETCH(QString, file);
        QFETCH(qint64, modtime);
        QFETCH(QString, error);

        SuffixFolder folder;
        QVERIFY(folder.start());
        // isNull() and not isEmpty(): the "over empty file" row has to write its file.
        if (!existing.isNull()) {
            QVERIFY(Test::writeFile(folder.path(file), existing));
            setModtime(folder.path(file), existingModtime);
        }

        LogCapture log;
        const auto result = folder.vfs->createPlaceholder(fileItem(file, modtime));
        if (!error.isEmpty()) {
            QVERIFY(!result);
            QCOMPARE(result.error(), error);
            // Nothing of the user's is touched.
            QCOMPARE(Test::readFile(folder.path(file)), existing.isNull() ? QByteArray() : existing);
            // Comparing content cannot tell a missing file from an empty one, so existence is
            // compared separately.
            QCOMPARE(QFileInfo::exists(folder.path(file)), !existing.isNull());
            // Only the "no suffix" row uses the bare name, and only there is the error expected in
            // the log as well as in the result.
            if (file == QLatin1String("a.txt")) {
                QVERIFY(log.contains(QtCriticalMsg, "vfs file isn't ending with suffix"));
            }
            return;
        }
        // The condition inside the message makes sure error() is read only from a failed result,
        // even if the macro builds the message on success.
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QCOMPARE(Test::readFile(folder.path(file)), QByteArray(" "));
        QCOMPARE(modtimeOf(folder.path(file)), modtime);
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.path(file)));
    }

    // A dehydrated placeholder needs both the suffix and the one-byte content: "two" fails on its
    // second space, "plain" on its name, although its content is right.
    void testRecognisesPlaceholders()
    {
        SuffixFolder folder;
        QVERIFY(folder.start());
        QVERIFY(Test::writeFile(folder.path("one" + suffix), " "));
        QVERIFY(Test::writeFile(folder.path("two" + suffix), "  "));
        QVERIFY(Test::writeFile(folder.path("plain"), " "));
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.path("one" + suffix)));
        QVERIFY(!folder.vfs->isDehydratedPlaceholder(folder.path("two" + suffix)));
        QVERIFY(!folder.vfs->isDehydratedPlaceholder(folder.path("plain")));
        QVERIFY(!folder.vfs->isDehydratedPlaceholder(folder.path("missing" + suffix)));

        // The directory reader types by name alone.
        dorv_file_stat_s entry;
        // On disk this file is no dehydrated placeholder, as checked above, yet it is typed as a
        // virtual file here.
        entry.path = QStringLiteral("two%1").arg(suffix).toUtf8();
        entry.type = DorvEnums::ItemTypeFile;
        QVERIFY(folder.vfs->statTypeVirtualFile(&entry, nullptr));
        QCOMPARE(entry.type, DorvEnums::ItemTypeVirtualFile);
        entry.path = "plain";
        // The call before changed the type in place, so it is set back; otherwise the last
        // comparison would see the old result.
        entry.type = DorvEnums::ItemTypeFile;
        QVERIFY(!folder.vfs->statTypeVirtualFile(&entry, nullptr));
        QCOMPARE(entry.type, DorvEnums::ItemTypeFile);
    }

    void testCreatePlaceholdersStopsAtFirstError()
    {
        SuffixFolder folder;
        QVERIFY(folder.start());
        // The second item has both a zero time and no suffix. The error expected below is the one
        // about the time, so that check has to come before the one for the suffix.
        const QList<SyncFileItemPtr> items { SyncFileItemPtr::create(fileItem("a" + suffix)), SyncFileItemPtr::create(fileItem("b", 0)),
            SyncFileItemPtr::create(fileItem("c" + suffix)) };
        const auto result = folder.vfs->createPlaceholders(items);
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("Error updating metadata due to invalid modification time"));
        // What was created before the error stays: there is no rollback, and the third item is not
        // attempted.
        QVERIFY(QFileInfo::exists(folder.path("a" + suffix)));
        QVERIFY(!QFileInfo::exists(folder.path("c" + suffix)));
    }

    void testDehydrateMovesPinState_data()
    {
        QTest::addColumn<PinState>("stored");
        QTest::addColumn<PinState>("expected");
        QTest::newRow("online only") << PinState::OnlineOnly << PinState::OnlineOnly;
        // Always-local must not move along to the placeholder, as a file pinned that way is
        // downloaded again by the next sync. Online-only agrees with being dehydrated and is kept.
        QTest::newRow("always local") << PinState::AlwaysLocal << PinState::Unspecified;
    }
    void testDehydrateMovesPinState()
    {
        QFETCH(PinState, stored);
        QFETCH(PinState, expected);
        SuffixFolder folder;
        QVERIFY(folder.start());
        QVERIFY(Test::writeFile(folder.path("a.txt"), "content"));
        QVERIFY(folder.vfs->setPinState(QStringLiteral("a.txt"), stored));

        auto item = fileItem(QStringLiteral("a.txt"));
        // The item names the full file, and its rename target names the placeholder that replaces
        // it.
        item._renameTarget = "a.txt" + suffix;
        const auto result = folder.vfs->dehydratePlaceholder(item);
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QVERIFY(!QFileInfo::exists(folder.path("a.txt")));
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.path("a.txt" + suffix)));
        QCOMPARE(*folder.journal->internalPinStates().rawForPath(("a.txt" + suffix).toUtf8()), expected);
        // The old name must be left without a state of its own, or a later file called a.txt would
        // pick up the earlier pin.
        QCOMPARE(*folder.journal->internalPinStates().rawForPath("a.txt"), PinState::Inherited);
    }

    void testDehydrateInPlaceDeletesNothing()
    {
        SuffixFolder folder;
        QVERIFY(folder.start());
        QVERIFY(Test::writeFile(folder.path("a.txt" + suffix), " "));
        auto item = fileItem("a.txt" + suffix);
        // Source and target are the same path here. Removing the source after creating the target,
        // as in the ordinary case, would delete the placeholder itself.
        item._renameTarget = item._file;
        QVERIFY(folder.vfs->dehydratePlaceholder(item));
        QVERIFY(folder.vfs->isDehydratedPlaceholder(folder.path("a.txt" + suffix)));
    }

    void testStartWipesRecordsOfPlaceholderNames()
    {
        SuffixFolder folder;
        {
            // This journal lives only in the inner block, so it is closed before start() opens the
            // same database file.
            SyncJournalDb journal(folder.dir.filePath(QStringLiteral(".sync_test.db")));
            folder.journal.reset(&journal);
            folder.addRecord("x" + suffix, DorvEnums::ItemTypeFile);
            folder.addRecord("d" + suffix, DorvEnums::ItemTypeDirectory);
            folder.addRecord("v" + suffix, DorvEnums::ItemTypeVirtualFile);
            folder.addRecord("w" + suffix, DorvEnums::ItemTypeVirtualFileDownload);
            folder.addRecord("x" + suffix + "/y", DorvEnums::ItemTypeFile);
            folder.addRecord(QStringLiteral("plain"), DorvEnums::ItemTypeFile);
            // The unique_ptr was lent the address of a local object. It has to let go before the
            // block ends, since it would otherwise call delete on something that was never
            // allocated with new.
            folder.journal.release();
        }
        QVERIFY(folder.start());
        // A record is wiped when its own name ends with the suffix but its type is not a virtual
        // one, which applies to the file x and the directory d. The record below x stays, because
        // its path ends in "/y": wiping is not recursive.
        QVERIFY(!folder.hasRecord("x" + suffix));
        QVERIFY(!folder.hasRecord("d" + suffix));
        QVERIFY(folder.hasRecord("v" + suffix));
        QVERIFY(folder.hasRecord("w" + suffix));
        QVERIFY(folder.hasRecord("x" + suffix + "/y"));
        QVERIFY(folder.hasRecord(QStringLiteral("plain")));
    }

    void testOtherOperations()
    {
        SuffixFolder folder;
        QVERIFY(folder.start());
        QVERIFY(Test::writeFile(folder.path("a.txt"), "content"));
        auto item = fileItem(QStringLiteral("a.txt"), 1600000000);
        QCOMPARE(*folder.vfs->updateMetadata(item, folder.path("a.txt"), {}), Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(modtimeOf(folder.path("a.txt")), qint64(1600000000));
        // A negative time is refused just as zero is when creating placeholders. The item keeps
        // this time for the calls below, and convertToPlaceholder() still answers Ok and leaves
        // the content alone.
        item._modtime = -1;
        QVERIFY(!folder.vfs->updateMetadata(item, folder.path("a.txt"), {}));
        QVERIFY(!folder.vfs->updatePlaceholderMarkInSync(folder.path("a.txt"), item));
        QCOMPARE(*folder.vfs->convertToPlaceholder(folder.path("a.txt"), item, {}, Vfs::AllMetadata), Vfs::ConvertToPlaceholderResult::Ok);
        QCOMPARE(Test::readFile(folder.path("a.txt")), QByteArray("content"));

        // Pin states and availability come from the journal alone.
        folder.addRecord(QStringLiteral("dir/f") + suffix, DorvEnums::ItemTypeVirtualFile);
        QVERIFY(folder.vfs->setPinState(QStringLiteral("dir"), PinState::OnlineOnly));
        // Nothing was pinned for the file itself, so the state comes from its parent folder.
        // Neither of them exists on disk.
        QCOMPARE(*folder.vfs->pinState(QStringLiteral("dir/f") + suffix), PinState::OnlineOnly);
        QCOMPARE(*folder.vfs->availability(QStringLiteral("dir"), Vfs::AvailabilityRecursivity::RecursiveAvailability),
            VfsItemAvailability::OnlineOnly);
        // No record lies at or below this path, which is an error of its own and not some default
        // availability.
        QCOMPARE(folder.vfs->availability(QStringLiteral("nothing"), Vfs::AvailabilityRecursivity::RecursiveAvailability).error(),
            Vfs::AvailabilityError::NoSuchItem);
    }

    // --- Whole sync runs ------------------------------------------------------

    void init()
    {
        // The prefix of the function name decides this. A new whole-run test must start with
        // "sync", or it would work on whatever folder the previous one left behind.
        if (QByteArray(QTest::currentTestFunction()).startsWith("sync")) {
            QVERIFY(_folder.reset(_server));
        }
    }

    void syncFirstRunCreatesPlaceholders()
    {
        _folder.writeServer(QStringLiteral("a.txt"), DriverFolder::randomBytes(100));
        _folder.writeServer(QStringLiteral("dir/b.bin"), DriverFolder::randomBytes(5000));
        _folder.writeServer(QStringLiteral("dir/sub/c"), DriverFolder::randomBytes(10));
        QVERIFY(_folder.serverChanged());

        const int since = logSize();
        QVERIFY(run().succeeded());
        for (const auto &file : { QStringLiteral("a.txt"), QStringLiteral("dir/b.bin"), QStringLiteral("dir/sub/c") }) {
            QVERIFY2(isPlaceholder(file), qPrintable(file));
            // The placeholder carries the server file's time, although its content says nothing
            // about the file.
            QCOMPARE(modtimeOf(_folder.localPath(file + suffix)), modtimeOf(_folder.serverPath(file)));
        }
        // Creating placeholders must work from the listing alone, without fetching any content.
        QCOMPARE(fileDownloads(_server, since), QStringList());

        // Nothing is left to do, and the server is untouched.
        const auto again = run();
        QVERIFY(again.succeeded());
        QVERIFY2(again.nothingToDo(), qPrintable(again.describe()));
        // Had the placeholder been taken for a local change and uploaded, the server's file would
        // now be one byte long.
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("a.txt"))).size(), 100);
    }

    void syncPinningHydrates()
    {
        const auto a = DriverFolder::randomBytes(3000);
        const auto b = DriverFolder::randomBytes(7000);
        _folder.writeServer(QStringLiteral("a.txt"), a);
        _folder.writeServer(QStringLiteral("dir/b.bin"), b);
        _folder.writeServer(QStringLiteral("dir/c.bin"), b);
        QVERIFY(_folder.serverChanged());
        QVERIFY(run().succeeded());

        // A file pinned always-local is downloaded in place of its placeholder.
        QVERIFY(run({ QStringLiteral("--pin"), "a.txt" + suffix + "=alwayslocal" }).succeeded());
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("a.txt"))), a);
        QVERIFY(!QFileInfo::exists(_folder.localPath("a.txt" + suffix)));

        // A download whose checksum does not match stays a placeholder.
        // (The client asks the server to compute the checksum again before it
        // gives up: that answer is wrong too.)
        _server.addFault(QJsonObject { { "method", "GET" }, { "path", "dir/b\\.bin$" }, { "wrong_checksum", true }, { "times", 0 } });
        _server.addFault(QJsonObject { { "method", "PATCH" }, { "path", "dir/b\\.bin$" }, { "wrong_checksum", true }, { "times", 0 } });
        // Called on the folder directly, because run() would log a warning for a failure that is
        // expected here.
        const auto corrupted = _folder.run({ QStringLiteral("--vfs"), QStringLiteral("suffix"), QStringLiteral("--pin"),
            QStringLiteral("dir=alwayslocal") });
        QVERIFY2(!corrupted.succeeded() && corrupted.count(QStringLiteral("errors")) >= 1, qPrintable(corrupted.describe()));
        QVERIFY(isPlaceholder(QStringLiteral("dir/b.bin")));
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("dir/c.bin"))), b);

        // Once the server sends the right bytes the pinned folder is complete.
        QVERIFY(_server.clearFaults());
        // No pin is passed this time: the one set on dir in the failed run must have been kept for
        // the download to be tried again.
        QVERIFY(run().succeeded());
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("dir/b.bin"))), b);
        QVERIFY(!QFileInfo::exists(_folder.localPath("dir/b.bin" + suffix)));
        QCOMPARE(_folder.treeDifferences(), QString());
    }

    void syncOnlineOnlyDehydrates()
    {
        const auto a = DriverFolder::randomBytes(3000);
        _folder.writeServer(QStringLiteral("a.txt"), a);
        _folder.writeServer(QStringLiteral("dir/b.bin"), a);
        QVERIFY(_folder.serverChanged());
        // This pin names no path and applies to the whole folder, so the first run already
        // downloads full files and leaves no placeholders.
        QVERIFY(run({ QStringLiteral("--pin"), QStringLiteral("=alwayslocal") }).succeeded());
        QCOMPARE(_folder.treeDifferences(), QString());

        // Taken after the first run, whose downloads are expected and must not be counted.
        const int since = logSize();
        const auto dehydrating = run({ QStringLiteral("--pin"), QStringLiteral("a.txt=onlineonly"), QStringLiteral("--pin"),
            QStringLiteral("dir=onlineonly") });
        QVERIFY(dehydrating.succeeded());
        QVERIFY(isPlaceholder(QStringLiteral("a.txt")));
        QVERIFY(isPlaceholder(QStringLiteral("dir/b.bin")));
        // Replacing local content with one space must not look like an edit: both files keep their
        // 3000 bytes on the server.
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("a.txt"))), a);
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("dir/b.bin"))), a);
        QCOMPARE(fileDownloads(_server, since), QStringList());
        const auto settled = run();
        QVERIFY2(settled.nothingToDo(), qPrintable(settled.describe()));
    }

    void syncServerChangeUpdatesPlaceholder()
    {
        _folder.writeServer(QStringLiteral("a.txt"), DriverFolder::randomBytes(100));
        QVERIFY(_folder.serverChanged());
        QVERIFY(run().succeeded());

        _folder.writeServer(QStringLiteral("a.txt"), DriverFolder::randomBytes(200));
        QVERIFY(_folder.serverChanged());
        const int since = logSize();
        QVERIFY(run().succeeded());
        QVERIFY(isPlaceholder(QStringLiteral("a.txt")));
        // With a content of one space before and after, the time is what shows that the
        // placeholder followed the server's new version.
        QCOMPARE(modtimeOf(_folder.localPath("a.txt" + suffix)), modtimeOf(_folder.serverPath(QStringLiteral("a.txt"))));
        QCOMPARE(fileDownloads(_server, since), QStringList());
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("a.txt"))).size(), 200);
    }

    void syncLocalRenameAndDeleteOfPlaceholders()
    {
        const auto a = DriverFolder::randomBytes(3000);
        _folder.writeServer(QStringLiteral("a.txt"), a);
        _folder.writeServer(QStringLiteral("gone.txt"), a);
        QVERIFY(_folder.serverChanged());
        QVERIFY(run().succeeded());

        // Renaming a placeholder moves the file on the server with its content;
        // deleting one deletes the file there.
        QVERIFY(DriverFolder::move(_folder.localPath("a.txt" + suffix), _folder.localPath("moved/b.txt" + suffix)));
        QVERIFY(QFile::remove(_folder.localPath("gone.txt" + suffix)));
        QVERIFY(run().succeeded());
        // The local side holds only one byte, so the 3000 bytes can be there only if the server
        // moved its own file.
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("moved/b.txt"))), a);
        QVERIFY(!QFileInfo::exists(_folder.serverPath(QStringLiteral("a.txt"))));
        QVERIFY(!QFileInfo::exists(_folder.serverPath(QStringLiteral("gone.txt"))));
        QVERIFY(isPlaceholder(QStringLiteral("moved/b.txt")));
        QVERIFY(run().nothingToDo());
    }

    void syncSwitchingModesKeepsData()
    {
        // Files on both sides, synced without virtual files.
        const auto serverOnly = DriverFolder::randomBytes(4000);
        _folder.writeServer(QStringLiteral("shared.txt"), DriverFolder::randomBytes(1000));
        _folder.writeServer(QStringLiteral("dir/deep.bin"), DriverFolder::randomBytes(2000));
        _folder.writeLocal(QStringLiteral("local.txt"), DriverFolder::randomBytes(500));
        QVERIFY(_folder.serverChanged());
        QVERIFY(_folder.run().succeeded());
        QCOMPARE(_folder.treeDifferences(), QString());
        // A snapshot of paths and contents from before the switch, against which every full file
        // is compared afterwards.
        const auto before = DriverFolder::tree(_folder.localPath());

        // To suffix mode: every full file stays as it is, new server files
        // arrive as placeholders, new local files are uploaded.
        _folder.writeServer(QStringLiteral("later.bin"), serverOnly);
        _folder.writeLocal(QStringLiteral("dir/new.txt"), "new local file");
        QVERIFY(_folder.serverChanged());
        QVERIFY(run().succeeded());
        // Files are looked up by their plain names, so one that had been turned into a placeholder
        // would fail here too.
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            QCOMPARE(Test::readFile(_folder.localPath(it.key())), it.value());
        }
        QVERIFY(isPlaceholder(QStringLiteral("later.bin")));
        QCOMPARE(Test::readFile(_folder.serverPath(QStringLiteral("dir/new.txt"))), QByteArray("new local file"));
        QVERIFY(run().nothingToDo());

        // Back to off: the placeholders give way to the files, nothing else
        // changes, and both trees end byte for byte equal.
        const auto off = _folder.run({ QStringLiteral("--vfs"), QStringLiteral("off") });
        QVERIFY2(off.succeeded(), qPrintable(off.describe()));
        QCOMPARE(Test::readFile(_folder.localPath(QStringLiteral("later.bin"))), serverOnly);
        QVERIFY(!QFileInfo::exists(_folder.localPath("later.bin" + suffix)));
        // Equal trees also mean that no suffixed name is left locally and that none was uploaded
        // as an ordinary file.
        QCOMPARE(_folder.treeDifferences(), QString());
        QVERIFY(_folder.run({ QStringLiteral("--vfs"), QStringLiteral("off") }).nothingToDo());

        // And to suffix mode again: still nothing to do, every byte in place.
        QVERIFY(run().nothingToDo());
        QCOMPARE(_folder.treeDifferences(), QString());
    }
};

// The Q_OBJECT class is defined in this source file and not in a header, so its moc output has to
// be included after it.
QUILLMOOR_TEST_MAIN(TestSuffixVfs)
#include "tst_suffixvfs.moc"
