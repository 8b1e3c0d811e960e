// Local removal, folder creation and rename through the propagator, with
// their journal updates and read-only folders.

#include "propagationfixture.h"
#include "testutils.h"
#include "unprivileged.h"

#include "excludedfiles.h"
#include "filesystem.h"
#include "propagateitemjob.h"
#include "propagatelocalmoveaside.h"
#include "recoverlocalmovedaside.h"
#include "syncjournalfilerecord.h"
#include "vfsoff.h"

#include <QDirIterator>
#include <QProcess>

#include <sys/stat.h>

using namespace VRN;

namespace {

// Writes a made-up record whose ETag and file id are built from the path, such as "id-a.txt".
// After a rename or a put-back a test can therefore tell whose record it finds at a place. Inode
// and size keep their defaults until recordAsOnDisk fills them in.
void record(SyncJournalDb *journal, const QString &path, DorvEnums::ItemType type = DorvEnums::ItemTypeFile,
    const QByteArray &checksum = QByteArray())
{
    SyncJournalFileRecord rec;
    rec._path = path.toUtf8();
    rec._type = type;
    rec._modtime = 1700000000;
    rec._etag = "etag-" + path.toUtf8();
    rec._fileId = "id-" + path.toUtf8();
    rec._checksumHeader = checksum;
    QVERIFY(journal->setFileRecord(rec));
}

// The record of what is at `absolutePath`, as a run that synced it leaves it.
void recordAsOnDisk(SyncJournalDb *journal, const QString &path, const QString &absolutePath)
{
    // A record must be there already: it is read, gets the inode, size and time of the entry on
    // disk, and is written back with its file id, ETag and checksum unchanged.
    SyncJournalFileRecord rec;
    QVERIFY(journal->getFileRecord(path, &rec) && rec.isValid());
    const QFileInfo info(absolutePath);
    QVERIFY(FileSystem::getInode(absolutePath, &rec._inode));
    // A folder is recorded with size 0, because the size reported for a directory depends on the
    // file system.
    rec._fileSize = info.isDir() ? 0 : info.size();
    rec._modtime = FileSystem::getModTime(absolutePath);
    QVERIFY(journal->setFileRecord(rec));
}

bool hasRecord(SyncJournalDb *journal, const QString &path)
{
    // The lookup also succeeds when the journal has nothing for the path, and then leaves the
    // record invalid. Both parts are needed to say that a record exists.
    SyncJournalFileRecord rec;
    return journal->getFileRecord(path, &rec) && rec.isValid();
}

// Files and folders below `root`, relative, sorted.
QStringList tree(const QString &root)
{
    QStringList result;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const auto path = QDir(root).relativeFilePath(it.next());
        // The test looks at the path relative to the root, so it leaves out names beginning with
        // ".sync_" at the top level. The same name inside a subfolder would be listed.
        if (!path.startsWith(QLatin1String(".sync_"))) {
            result.append(path);
        }
    }
    // The iterator gives no fixed order, so the lists compared with this one have to be sorted in
    // the same way. As "/" sorts before letters, "d/x.txt" comes before "dz.txt".
    result.sort();
    return result;
}

bool isReadOnly(const QString &path)
{
    return FileSystem::isFolderReadOnly(path.toStdString());
}

quint64 inodeOf(const QString &absolutePath)
{
    quint64 inode = 0;
    FileSystem::getInode(absolutePath, &inode);
    return inode;
}

// "from>to" as a pair.
QPair<QString, QString> movePair(const QString &move)
{
    // "a.txt>t" gives the pair "a.txt" and "t". A part that is missing becomes an empty string
    // instead of an access past the end of the list.
    const auto parts = move.split(QLatin1Char('>'));
    return {parts.value(0), parts.value(1)};
}

// Puts back what is at `from` to its recorded place `to`, as a refused move
// goes back: the record waits at `to`, the entry is at `from`.
SyncFileItemPtr putBack(Test::PropagationFolder &folder, const QString &from, const QString &to)
{
    // The user's rename has not touched the journal, so the record of the moved entry is still at
    // `to`. The item built from it brings along the entry's type, file id and ETag; what follows
    // changes its path and describes the rename.
    SyncJournalFileRecord rec;
    folder.journal()->getFileRecord(to, &rec);
    auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
    item->_file = from;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    // Original file and target both name the recorded place, while the path names where the entry
    // is now. In serverMove the path and the original file are the same and the target differs.
    item->_originalFile = to;
    item->_renameTarget = to;
    // The inode is read from disk at this moment, so this must be called after the user's renames.
    // A test that replaces the entry later thereby gets an item that no longer matches what is on
    // disk.
    item->_inode = inodeOf(folder.path(from));
    return item;
}

// The server moved the entry at `from` to `to`: the record is at `from`.
SyncFileItemPtr serverMove(Test::PropagationFolder &folder, const QString &from, const QString &to)
{
    // The record is still at the old name, since neither the disk nor the journal has followed the
    // server yet. The path taken from the record therefore stays as it is, and the target is what
    // is new.
    SyncJournalFileRecord rec;
    folder.journal()->getFileRecord(from, &rec);
    auto item = SyncFileItem::fromSyncJournalFileRecord(rec);
    item->_instruction = DorvEnums::DORV_INSTRUCTION_RENAME;
    item->_direction = SyncFileItem::Down;
    item->_originalFile = from;
    item->_renameTarget = to;
    item->_inode = inodeOf(folder.path(from));
    return item;
}

// The items of `moves` ("from>to"), each made by `make`.
SyncFileItemVector itemsOf(Test::PropagationFolder &folder, const QStringList &moves,
    SyncFileItemPtr (*make)(Test::PropagationFolder &, const QString &, const QString &))
{
    // The items come out in the order of the list. Since `make` reads inodes and records, the disk
    // and the journal must already be in the state the run is meant to see.
    SyncFileItemVector items;
    for (const auto &move : moves) {
        const auto [from, to] = movePair(move);
        items.append(make(folder, from, to));
    }
    return items;
}

// Makes the user's `moves` ("from>to") here.
bool renameAll(Test::PropagationFolder &folder, const QStringList &moves)
{
    // The order counts, because each rename needs a free target. For a swap, "a.txt>t",
    // "b.txt>a.txt", "t>b.txt" parks the first file at "t". The first rename that fails ends the
    // loop and leaves the earlier ones made.
    for (const auto &move : moves) {
        const auto [from, to] = movePair(move);
        if (!QFile::rename(folder.path(from), folder.path(to))) {
            return false;
        }
    }
    return true;
}

}

// Each test has a temporary folder of its own. Most fill it with populate, so that disk and
// journal agree, and some then change the disk as a user would. Items are handed to the propagator
// in a whole run or to a single job, and the tests compare the tree, the records and often the
// item's status. Inodes and file ids serve to tell a renamed entry from one that was made anew.
class TestLocalOperations : public QObject
{
    Q_OBJECT

    // Makes `paths` (folders end with "/") on disk and in the journal.
    static void populate(Test::PropagationFolder &folder, const QStringList &paths)
    {
        // Missing parent folders are made on disk, but the journal learns only of the paths
        // listed. A folder that should have a record needs its own entry with a "/" at the end.
        for (const auto &path : paths) {
            if (path.endsWith(QLatin1Char('/'))) {
                const auto name = path.chopped(1);
                QVERIFY(QDir().mkpath(folder.path(name)));
                record(folder.journal(), name, DorvEnums::ItemTypeDirectory);
                recordAsOnDisk(folder.journal(), name, folder.path(name));
            } else {
                QVERIFY(QDir().mkpath(QFileInfo(folder.path(path)).path()));
                // The content of a file is its own path, so a test can read where a moved file
                // came from. recordAsOnDisk has to follow the write, as it takes inode, size and
                // time from the finished file.
                QVERIFY(Test::writeFile(folder.path(path), path.toUtf8()));
                record(folder.journal(), path);
                recordAsOnDisk(folder.journal(), path, folder.path(path));
            }
        }
    }

private slots:
    void localRemove_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QStringList>("after");

        QTest::newRow("file") << QStringList{"a.txt", "b.txt"} << "a.txt" << false << QStringList{"b.txt"};
        // Something that is already gone counts as removed: the run succeeds and the record goes
        // too.
        QTest::newRow("file already gone") << QStringList{"b.txt"} << "gone.txt" << false << QStringList{"b.txt"};
        // "dz.txt" begins with the same letter as the folder "d" but is not below it. Its file and
        // its record must stay, which a plain comparison of prefixes would get wrong.
        QTest::newRow("folder tree") << QStringList{"d/", "d/x.txt", "d/e/", "d/e/y.txt", "dz.txt"} << "d" << true
                                     << QStringList{"dz.txt"};
        QTest::newRow("folder already gone") << QStringList{"keep/"} << "old" << true << QStringList{"keep"};
    }

    void localRemove()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, removed);
        QFETCH(bool, isFolder);
        QFETCH(QStringList, after);

        Test::PropagationFolder folder;
        populate(folder, before);
        // populate gives records to what exists on disk. The rows whose entry is already gone get
        // theirs here, as there would otherwise be no record to remove.
        if (!hasRecord(folder.journal(), removed)) {
            record(folder.journal(), removed, isFolder ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile);
        }
        // This record has no file on disk in any row. With "d" removed, "d/below.txt" has to go
        // along; with the file "a.txt" removed, "a.txt/below.txt" has to stay, so a file's removal
        // must touch its own record alone.
        record(folder.journal(), removed + QStringLiteral("/below.txt"));

        auto item = Test::makeItem(removed, DorvEnums::DORV_INSTRUCTION_REMOVE,
            isFolder ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile);
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(item->_status, SyncFileItem::Success);
        QVERIFY(item->_errorString.isEmpty());
        QCOMPARE(tree(folder.localPath()), after);
        QVERIFY(!hasRecord(folder.journal(), removed));
        // Only a folder takes the records below it along.
        QCOMPARE(hasRecord(folder.journal(), removed + QStringLiteral("/below.txt")), !isFolder);
        for (const auto &path : after) {
            QVERIFY2(hasRecord(folder.journal(), path), qPrintable(path));
        }
    }

    // A folder tree goes entry by entry, each only while it is what the
    // journal recorded: what changed since stays, with the folders above it
    // and its record, and the item says so; what the rules let go goes.
    void localRemoveKeepsWhatChanged_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("after");

        // The same size and time: only its inode tells the file apart.
        QTest::newRow("another file in a file's place")
            << "cp -p d/e/y.txt t && rm d/e/y.txt && mv t d/e/y.txt" << QStringList { "d", "d/e", "d/e/y.txt" };
        QTest::newRow("a file edited") << "echo more >> d/x.txt" << QStringList { "d", "d/x.txt" };
        // The new file has no record, so it stays and keeps "d/e" and "d" with it. "d/x.txt" and
        // "d/e/y.txt" are as recorded and go, although their folders remain.
        QTest::newRow("a new file below") << "echo new > d/e/new.txt" << QStringList { "d", "d/e", "d/e/new.txt" };
        // An empty folder holds no data, but the journal does not know it. It is kept like a new
        // file, and "d" with it.
        QTest::newRow("a new empty folder") << "mkdir d/empty" << QStringList { "d", "d/empty" };
        // This file is unknown to the journal as well, yet it does not hold the folder back. The
        // difference comes from the exclude rules that the test loads, so the row depends on them.
        QTest::newRow("clutter the rules let go") << "touch d/e/.DS_Store" << QStringList {};
    }

    void localRemoveKeepsWhatChanged()
    {
        QFETCH(QString, change);
        QFETCH(QStringList, after);

        Test::PropagationFolder folder;
        populate(folder, {"d/", "d/x.txt", "d/e/", "d/e/y.txt"});
        QProcess shell;
        shell.setWorkingDirectory(folder.localPath());
        // The command runs in the local folder, so the rows can name paths as the journal does.
        // The exit code is checked before the run, because a change that was not made would leave
        // the whole tree removable.
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("set -e; ") + change});
        QVERIFY(shell.waitForFinished(30000) && shell.exitCode() == 0);
        ExcludedFiles excludes;
        excludes.addExcludeFilePath(Test::sourceDir() + QStringLiteral("/src/gui/sync-exclude.lst"));
        excludes.reloadExcludeFiles();
        // The propagator is made and started by hand instead of through folder.run, because the
        // exclude rules have to be set on it before it starts.
        auto *p = folder.newPropagator();
        p->setExcludedFiles(&excludes);
        auto item = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeDirectory);
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        p->start({item});
        // The spy waits for a signal that arrives while its own event loop runs. The run therefore
        // has to finish after start() has returned.
        QVERIFY(finished.wait(30000));

        QCOMPARE(tree(folder.localPath()), after);
        // Keeping something is a soft error and asks for another run. A folder that went
        // completely is a plain success and asks for none.
        QCOMPARE(item->_status, after.isEmpty() ? SyncFileItem::Success : SyncFileItem::SoftError);
        QCOMPARE(p->_anotherSyncNeeded, !after.isEmpty());
        if (!after.isEmpty()) {
            QVERIFY2(item->_errorString.contains(QLatin1String("it is kept")), qPrintable(item->_errorString));
        }
        // What went lost its record; what stayed, and was known, kept it.
        for (const auto &path : {QStringLiteral("d"), QStringLiteral("d/x.txt"), QStringLiteral("d/e"), QStringLiteral("d/e/y.txt")}) {
            QVERIFY2(hasRecord(folder.journal(), path) == after.contains(path), qPrintable(path));
        }
    }

    // A folder that cannot be removed completely: what was removed loses
    // its records, the rest keeps them.
    void localRemovePartialFailure()
    {
        Test::PropagationFolder folder;
        populate(folder, {"d/", "d/gone/", "d/gone/a.txt", "d/stuck/", "d/stuck/b.txt", "d/c.txt"});
        folder.journal()->close();
        QVERIFY(Test::giveToUnprivilegedUser(folder.localPath()));
        // The unprivileged user may not change "stuck": its entries stay.
        QVERIFY(::chown(QFile::encodeName(folder.path(QStringLiteral("d/stuck"))).constData(), 0, 0) == 0 || !Test::runsAsRoot());
        // Deleting a file takes write permission on the folder that holds it, not on the file.
        // With 0555 on "stuck" the user can list it but cannot remove "b.txt", even though the
        // file itself was handed over.
        QVERIFY(::chmod(QFile::encodeName(folder.path(QStringLiteral("d/stuck"))).constData(), 0555) == 0);

        // The checks inside report through the return code, which names the step that failed: 10
        // for the status of the run, 11 for the error text, 0 when both are as expected. The disk
        // and the journal are looked at afterwards.
        const int rc = Test::runUnprivileged([&] {
            auto item = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeDirectory);
            if (folder.run({item}) != SyncFileItem::NormalError) {
                return 10;
            }
            if (!item->_errorString.startsWith(QLatin1String("Could not remove \"d/stuck/"))) {
                return 11;
            }
            return 0;
        });
        ::chmod(QFile::encodeName(folder.path(QStringLiteral("d/stuck"))).constData(), 0755);
        // The code is compared after the permissions are back, because a failed comparison leaves
        // the function at once and a folder still at 0555 could not be emptied by an ordinary
        // user.
        QCOMPARE(rc, 0);

        // One failure does not end the removal: "d/gone" and "d/c.txt" are gone too. What remains
        // is the file that could not be deleted and the folders leading to it, and the records
        // below must show the same split.
        QCOMPARE(tree(folder.localPath()), (QStringList{"d", "d/stuck", "d/stuck/b.txt"}));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("d")));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("d/stuck")));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("d/stuck/b.txt")));
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("d/gone")));
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("d/gone/a.txt")));
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("d/c.txt")));
    }

    // Removing, creating and renaming inside a read-only folder, as a user
    // the permission bits bind: the folder is writable for the operation
    // only.
    void operationsInReadOnlyFolder()
    {
        Test::PropagationFolder folder;
        populate(folder, {"ro/", "ro/old.txt", "ro/gone.txt", "ro2/"});
        // The folders become read-only after populate has written into them. From here on, an
        // operation inside them works for the unprivileged user only if the propagator lifts the
        // protection for it.
        QVERIFY(FileSystem::setFolderPermissions(folder.path(QStringLiteral("ro")), FileSystem::FolderPermissions::ReadOnly));
        QVERIFY(FileSystem::setFolderPermissions(folder.path(QStringLiteral("ro2")), FileSystem::FolderPermissions::ReadOnly));
        folder.journal()->close();
        QVERIFY(Test::giveToUnprivilegedUser(folder.localPath()));

        const int rc = Test::runUnprivileged([&] {
            auto remove = Test::makeItem(QStringLiteral("ro/gone.txt"), DorvEnums::DORV_INSTRUCTION_REMOVE);
            auto mkdir = Test::makeItem(QStringLiteral("ro/new"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory);
            auto rename = Test::makeItem(QStringLiteral("ro/old.txt"), DorvEnums::DORV_INSTRUCTION_RENAME);
            // Moving a file from one folder to another changes both, so "ro" and "ro2" have to be
            // writable for this single rename.
            rename->_renameTarget = QStringLiteral("ro2/moved.txt");
            if (folder.run({remove, rename, mkdir}) != SyncFileItem::Success) {
                // The code tells which step failed. 10 means that neither the removal nor the
                // rename succeeded, 11 that only the removal did, 12 only the rename, and 13 that
                // both did, which points to the new folder.
                return 10 + int(remove->_status == SyncFileItem::Success) + 2 * int(rename->_status == SyncFileItem::Success);
            }
            return 0;
        });
        QCOMPARE(rc, 0);
        QCOMPARE(tree(folder.localPath()), (QStringList{"ro", "ro/new", "ro2", "ro2/moved.txt"}));
        QVERIFY(isReadOnly(folder.path(QStringLiteral("ro"))));
        QVERIFY(isReadOnly(folder.path(QStringLiteral("ro2"))));
        // The permission bit on disk is read as well, so the result does not rest on FileSystem's
        // own answer alone.
        QCOMPARE(QFileInfo(folder.path(QStringLiteral("ro"))).permissions() & QFile::WriteOwner, QFile::Permissions());
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("ro2/moved.txt")));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("ro/new")));
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("ro/old.txt")));
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("ro/gone.txt")));
        // Both folders are made writable again so that the temporary folder can be deleted with
        // its content.
        FileSystem::setFolderPermissions(folder.path(QStringLiteral("ro")), FileSystem::FolderPermissions::ReadWrite);
        FileSystem::setFolderPermissions(folder.path(QStringLiteral("ro2")), FileSystem::FolderPermissions::ReadWrite);
    }

    void abortedRunTouchesNothing()
    {
        Test::PropagationFolder folder;
        populate(folder, {"a.txt", "d/"});
        auto *p = folder.newPropagator();
        // The flag is set before a job exists. The jobs are then made and started directly, so it
        // is their own start() that has to notice it.
        p->_abortRequested = true;
        for (auto item : {Test::makeItem(QStringLiteral("a.txt"), DorvEnums::DORV_INSTRUCTION_REMOVE),
                 Test::makeItem(QStringLiteral("n"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory)}) {
            // The job is not added to a folder job, so it is owned here and goes at the end of
            // each round.
            std::unique_ptr<PropagateItemJob> job(p->createJob(item));
            QSignalSpy finished(job.get(), &PropagatorJob::finished);
            job->start();
            // An aborted job does not report that it finished. A caller waiting for that signal
            // would not get it from here.
            QVERIFY(finished.isEmpty());
        }
        QCOMPARE(tree(folder.localPath()), (QStringList{"a.txt", "d"}));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("a.txt")));
    }

    void localMkdir_data()
    {
        // Instruction and status travel through the table as plain integers, and the test turns
        // the instruction back into its enum when it makes the item.
        QTest::addColumn<int>("instruction");
        QTest::addColumn<QByteArray>("fileInTheWay");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("readOnly");

        const int newDir = DorvEnums::DORV_INSTRUCTION_NEW;
        QTest::newRow("plain") << newDir << QByteArray() << QString() << int(SyncFileItem::Success) << false;
        QTest::newRow("server grants writing") << newDir << QByteArray() << QStringLiteral("RGDNVCK") << int(SyncFileItem::Success) << false;
        // This row and the one above differ in the permission string alone. The shorter one has to
        // leave the new folder read-only on disk, while a row without permissions gets a writable
        // folder.
        QTest::newRow("read-only share") << newDir << QByteArray() << QStringLiteral("RG") << int(SyncFileItem::Success) << true;
        QTest::newRow("file in the way") << newDir << QByteArray("file") << QString() << int(SyncFileItem::NormalError) << false;
        // The instruction decides what happens to a file in the way: a new folder fails and leaves
        // it untouched, a type change deletes it, and a conflict keeps it under another name.
        QTest::newRow("type change deletes file") << int(DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) << QByteArray("file") << QString()
                                                  << int(SyncFileItem::Success) << false;
        QTest::newRow("conflict keeps file as copy") << int(DorvEnums::DORV_INSTRUCTION_CONFLICT) << QByteArray("mine") << QString()
                                                     << int(SyncFileItem::Conflict) << false;
    }

    void localMkdir()
    {
        QFETCH(int, instruction);
        QFETCH(QByteArray, fileInTheWay);
        QFETCH(QString, permissions);
        QFETCH(int, status);
        QFETCH(bool, readOnly);

        Test::PropagationFolder folder;
        const auto dir = folder.path(QStringLiteral("p/n"));
        QVERIFY(QDir().mkpath(folder.path(QStringLiteral("p"))));
        if (!fileInTheWay.isEmpty()) {
            QVERIFY(Test::writeFile(dir, fileInTheWay));
            FileSystem::setModTime(dir, 1600000000);
        }
        if (instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE) {
            // The file the journal knows there gives way to the folder.
            record(folder.journal(), QStringLiteral("p/n"));
            // This follows the write and the change of its time, so the record agrees with the
            // file on disk. The file is meant to be the one that the journal knows, not one
            // changed since.
            recordAsOnDisk(folder.journal(), QStringLiteral("p/n"), dir);
        }
        auto item = Test::makeItem(QStringLiteral("p/n"), DorvEnums::SyncInstructions(instruction), DorvEnums::ItemTypeDirectory);
        item->_etag = "server-etag";
        if (!permissions.isEmpty()) {
            item->_remotePerm = RemotePermissions::fromServerString(permissions, RemotePermissions::MountedAsReported, QVariantMap());
        }
        // The folder's own job; the folder job around it would record the
        // folder again once its content is done.
        auto *p = folder.newPropagator();
        std::unique_ptr<PropagateItemJob> job(p->createJob(item));
        job->start();
        QCOMPARE(int(item->_status), status);
        SyncJournalFileRecord rec;
        // The lookup itself succeeds in all rows. Whether there is a record is decided by its
        // validity, which is checked separately for failure and success.
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("p/n"), &rec));
        if (status == SyncFileItem::NormalError) {
            QCOMPARE(item->_errorString, QStringLiteral("Could not create folder %1").arg(dir));
            QVERIFY(!rec.isValid());
            // The failed row ends after this check, since what follows expects a folder. The file
            // must still have its content: a folder that cannot be made must not cost the user the
            // file.
            QCOMPARE(Test::readFile(dir), fileInTheWay);
            return;
        }
        QVERIFY(item->_errorString.isEmpty());
        QVERIFY(QFileInfo(dir).isDir());
        QVERIFY(rec.isValid());
        QCOMPARE(rec._type, DorvEnums::ItemTypeDirectory);
        // The folder job records the real ETag once the content is done.
        QCOMPARE(rec._etag, QByteArray("_invalid_"));
        QCOMPARE(isReadOnly(dir), readOnly);
        if (instruction == DorvEnums::DORV_INSTRUCTION_CONFLICT) {
            // The full name of the copy carries a time, so it is searched for by its beginning.
            // The filter for files leaves out the new folder "n" itself.
            const auto copies = QDir(folder.path(QStringLiteral("p"))).entryList({QStringLiteral("n (conflicted copy *")}, QDir::Files);
            QCOMPARE(copies.size(), 1);
            QCOMPARE(Test::readFile(folder.path(QStringLiteral("p/") + copies.first())), fileInTheWay);
        }
        FileSystem::setFolderPermissions(dir, FileSystem::FolderPermissions::ReadWrite);
    }

    void localRenameFile()
    {
        Test::PropagationFolder folder;
        populate(folder, {"a.txt", "sub/"});
        // Replaces the record that populate wrote, because the rename needs a checksum to carry
        // over.
        record(folder.journal(), QStringLiteral("a.txt"), DorvEnums::ItemTypeFile, "SHA1:abc");
        auto item = Test::makeItem(QStringLiteral("a.txt"), DorvEnums::DORV_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("sub/b.txt");
        item->_etag = "etag-b";
        QCOMPARE(folder.run({item}), SyncFileItem::Success);
        QCOMPARE(tree(folder.localPath()), (QStringList{"sub", "sub/b.txt"}));
        // The content is still the old path "a.txt", which shows that the file itself was moved to
        // "sub/b.txt".
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("sub/b.txt"))), QByteArray("a.txt"));
        QVERIFY(!hasRecord(folder.journal(), QStringLiteral("a.txt")));
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("sub/b.txt"), &rec));
        // The new record is made from two sources: the checksum comes from the old record, as the
        // item has none, and the ETag comes from the item.
        QCOMPARE(rec._checksumHeader, QByteArray("SHA1:abc"));
        QCOMPARE(rec._etag, QByteArray("etag-b"));
    }

    // A folder rename moves every record below it, the renamed-folder map
    // and the selective-sync exclusions; a later item inside the folder is
    // found under the new name.
    void localRenameFolder()
    {
        Test::PropagationFolder folder;
        populate(folder, {"d/", "d/x.txt", "d/e/", "d/e/y.txt", "dz.txt"});
        QVERIFY(folder.journal()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList,
            {QStringLiteral("d/e/"), QStringLiteral("dz/"), QStringLiteral("other/")}));

        auto dirItem = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeDirectory);
        dirItem->_renameTarget = QStringLiteral("f");
        // The item still carries the path "d/x.txt", but by the time it runs the file is at
        // "f/x.txt". The propagator has to translate the path through the renamed folder before it
        // can rename the file to "f/z.txt".
        auto inner = Test::makeItem(QStringLiteral("d/x.txt"), DorvEnums::DORV_INSTRUCTION_RENAME);
        inner->_renameTarget = QStringLiteral("f/z.txt");
        QCOMPARE(folder.run({dirItem, inner}), SyncFileItem::Success);

        QCOMPARE(tree(folder.localPath()), (QStringList{"dz.txt", "f", "f/e", "f/e/y.txt", "f/z.txt"}));
        for (const auto &path : {"d", "d/x.txt", "d/e", "d/e/y.txt", "f/x.txt"}) {
            QVERIFY2(!hasRecord(folder.journal(), QString::fromLatin1(path)), path);
        }
        // Records below the folder follow it: "d/e/y.txt" becomes "f/e/y.txt". "f/x.txt" was a
        // stage on the way at most and is checked above to have none left.
        for (const auto &path : {"f", "f/e", "f/e/y.txt", "f/z.txt", "dz.txt"}) {
            QVERIFY2(hasRecord(folder.journal(), QString::fromLatin1(path)), path);
        }
        QCOMPARE(folder.propagator()->_renamedFolders.value(QStringLiteral("d")), QStringLiteral("f"));
        bool ok = false;
        auto list = folder.journal()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, &ok);
        list.sort();
        // "d/e/" has become "f/e/". "dz/" shares the first letter with "d" but is another folder,
        // so it stays, and so does "other/".
        QCOMPARE(list, (QStringList{"dz/", "f/e/", "other/"}));
    }

    void localRenameOutcomes_data()
    {
        QTest::addColumn<bool>("sourceExists");
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<int>("status");

        QTest::newRow("source missing") << false << false << int(SyncFileItem::NormalError);
        QTest::newRow("target taken") << true << true << int(SyncFileItem::NormalError);
    }

    void localRenameOutcomes()
    {
        QFETCH(bool, sourceExists);
        QFETCH(bool, targetExists);
        QFETCH(int, status);

        Test::PropagationFolder folder;
        record(folder.journal(), QStringLiteral("old.txt"));
        if (sourceExists) {
            QVERIFY(Test::writeFile(folder.path(QStringLiteral("old.txt")), "source"));
        }
        if (targetExists) {
            QVERIFY(Test::writeFile(folder.path(QStringLiteral("new.txt")), "target"));
        }
        auto item = Test::makeItem(QStringLiteral("old.txt"), DorvEnums::DORV_INSTRUCTION_RENAME);
        item->_renameTarget = QStringLiteral("new.txt");
        folder.run({item});
        QCOMPARE(int(item->_status), status);
        // A rename that fails leaves the journal as it was: the record stays at the old name and
        // none appears at the new one. This holds even where the source file is missing.
        QCOMPARE(hasRecord(folder.journal(), QStringLiteral("old.txt")), status != SyncFileItem::Success);
        QCOMPARE(hasRecord(folder.journal(), QStringLiteral("new.txt")), status == SyncFileItem::Success);
        if (targetExists) {
            // Never overwritten.
            QCOMPARE(Test::readFile(folder.path(QStringLiteral("new.txt"))), QByteArray("target"));
        }
    }

    // Renames that go back to places other renames of the run leave: each
    // entry is back where its record is, with its own record, whatever the
    // order the jobs run in; nothing is left under a temporary name.
    void putBacksThatDependOnEachOther_data()
    {
        QTest::addColumn<QStringList>("synced");
        // What the user did, in order; each is put back.
        QTest::addColumn<QStringList>("userMoves");
        QTest::addColumn<QStringList>("putBacks");

        // After the user's three steps each file is at the other's name, and "t" is free again.
        // Neither put-back can go first, because the target of each is held by the other, so one
        // has to step aside under a temporary name.
        QTest::newRow("swap of two files") << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt>t", "b.txt>a.txt", "t>b.txt"}
                                           << QStringList{"b.txt>a.txt", "a.txt>b.txt"};
        // The user's moves leave a at "b.txt", b at "c.txt" and c at "a.txt". Each put-back waits
        // for the next one, and the last waits for the first, so no order of plain renames would
        // work.
        QTest::newRow("ring of three") << QStringList{"a.txt", "b.txt", "c.txt"}
                                       << QStringList{"a.txt>t", "c.txt>a.txt", "b.txt>c.txt", "t>b.txt"}
                                       << QStringList{"b.txt>a.txt", "c.txt>b.txt", "a.txt>c.txt"};
        // The same ring, but its places are in "x", in "y" and at the top, so the waiting cannot
        // be settled within one folder.
        QTest::newRow("ring across folders") << QStringList{"x/", "x/a.txt", "y/", "y/b.txt", "c.txt"}
                                             << QStringList{"x/a.txt>t", "c.txt>x/a.txt", "y/b.txt>c.txt", "t>y/b.txt"}
                                             << QStringList{"y/b.txt>x/a.txt", "c.txt>y/b.txt", "x/a.txt>c.txt"};
        // The folder ends up at "f.txt" and the file at "d". "d/in.txt" has no item of its own and
        // has to come back with its folder.
        QTest::newRow("folder and file swap") << QStringList{"d/", "d/in.txt", "f.txt"} << QStringList{"d>t", "f.txt>d", "t>f.txt"}
                                              << QStringList{"f.txt>d", "d>f.txt"};
    }

    void putBacksThatDependOnEachOther()
    {
        QFETCH(QStringList, synced);
        QFETCH(QStringList, userMoves);
        QFETCH(QStringList, putBacks);

        Test::PropagationFolder folder;
        populate(folder, synced);
        const auto before = tree(folder.localPath());
        // Taken before the user's moves, so this maps each recorded place to the entry that
        // belongs there.
        QHash<QString, quint64> inodes;
        for (const auto &path : before) {
            inodes.insert(path, inodeOf(folder.path(path)));
        }
        QVERIFY(renameAll(folder, userMoves));
        // Must come after the user's moves, as putBack reads the inode of what is at the source
        // now.
        auto items = itemsOf(folder, putBacks, putBack);
        // The items get their own sort order, so success does not depend on the order in which a
        // row lists them.
        std::sort(items.begin(), items.end());

        QCOMPARE(folder.run(items), SyncFileItem::Success);
        for (const auto &item : std::as_const(items)) {
            QVERIFY2(item->_status == SyncFileItem::Success, qPrintable(item->_file + item->_errorString));
        }
        QCOMPARE(tree(folder.localPath()), before);
        // Nothing is left for a next run to put back.
        QCOMPARE(folder.journal()->localMovedAsidePaths(), QStringList());
        for (const auto &path : before) {
            // The same inode at the same path means that the entry itself was renamed back. A copy
            // or a new download would have the right content but another inode.
            QCOMPARE(inodeOf(folder.path(path)), inodes.value(path));
            SyncJournalFileRecord rec;
            QVERIFY2(folder.journal()->getFileRecord(path, &rec) && rec.isValid(), qPrintable(path));
            QCOMPARE(rec._inode, inodes.value(path));
            // The file id is built from the path, so a record that had wandered with the wrong
            // entry would show up here.
            QCOMPARE(rec._fileId, "id-" + path.toUtf8());
            if (QFileInfo(folder.path(path)).isFile()) {
                QCOMPARE(Test::readFile(folder.path(path)), path.toUtf8());
            }
        }
    }

    // A folder put back is one rename whatever it holds, also where a file
    // took its place and leaves it first: nothing below it is written,
    // downloaded or recorded again.
    void folderPutBackIsOneRename()
    {
        Test::PropagationFolder folder;
        QStringList synced{"d/", "f.txt"};
        // With this many files, work done for each of them instead of for the folder would show up
        // in the list of completed items.
        for (int i = 0; i < 300; ++i) {
            synced.append(QStringLiteral("d/%1.txt").arg(i));
        }
        synced.append(QStringLiteral("d/sub/"));
        synced.append(QStringLiteral("d/sub/deep.txt"));
        populate(folder, synced);
        const auto before = tree(folder.localPath());
        QHash<QString, QPair<quint64, qint64>> seen;
        for (const auto &path : before) {
            // Inode and modification time together show whether a file was replaced or written
            // again in place.
            seen.insert(path, {inodeOf(folder.path(path)), FileSystem::getModTime(folder.path(path))});
        }
        QVERIFY(QFile::rename(folder.path(QStringLiteral("d")), folder.path(QStringLiteral("e"))));
        // The file can take the name "d" only once the folder has left it. Going back needs the
        // reverse: "d" must return to "f.txt" before "e" can become "d". This is a chain with a
        // free end, not a ring.
        QVERIFY(QFile::rename(folder.path(QStringLiteral("f.txt")), folder.path(QStringLiteral("d"))));

        SyncFileItemVector items{putBack(folder, QStringLiteral("d"), QStringLiteral("f.txt")),
            putBack(folder, QStringLiteral("e"), QStringLiteral("d"))};
        QCOMPARE(folder.run(items), SyncFileItem::Success);

        // The two renames and nothing else: no job for what the folder holds.
        auto completed = folder.completed();
        auto expected = items;
        // Jobs may complete in another order than the items were given, so both lists are sorted
        // by address. The comparison is then about the same item objects, and an additional item
        // for a file in the folder would make it fail.
        std::sort(completed.begin(), completed.end(), [](const auto &a, const auto &b) { return a.data() < b.data(); });
        std::sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) { return a.data() < b.data(); });
        QCOMPARE(completed, expected);
        QCOMPARE(tree(folder.localPath()), before);
        for (const auto &path : before) {
            QCOMPARE((QPair<quint64, qint64>{inodeOf(folder.path(path)), FileSystem::getModTime(folder.path(path))}), seen.value(path));
            SyncJournalFileRecord rec;
            QVERIFY2(folder.journal()->getFileRecord(path, &rec) && rec._inode == seen.value(path).first, qPrintable(path));
        }
    }

    // What took a put-back's place steps out of its way first, by a rename
    // that leaves the journal as it is: the put-back's record is the place's,
    // and what stepped aside has none, so that the next run sends it up as new.
    void putBackIntoAPlaceAnotherEntryLeaves()
    {
        Test::PropagationFolder folder;
        populate(folder, {"d/", "d/x.txt", "d/e/", "d/e/y.txt"});
        const auto before = tree(folder.localPath());
        const quint64 inode = inodeOf(folder.path(QStringLiteral("d/e/y.txt")));
        QVERIFY(QFile::rename(folder.path(QStringLiteral("d")), folder.path(QStringLiteral("moved"))));
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("d")), "new file"));

        const QString aside = QStringLiteral("d (conflicted copy)");
        // The direction None marks a rename that belongs to neither side of the sync, unlike the
        // put-back, which goes down. The inode set below names the file the user wrote at "d", not
        // the folder recorded there.
        auto stepAside = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::None);
        stepAside->_renameTarget = aside;
        stepAside->_inode = inodeOf(folder.path(QStringLiteral("d")));
        SyncFileItemVector items{stepAside, putBack(folder, QStringLiteral("moved"), QStringLiteral("d"))};
        std::sort(items.begin(), items.end());
        QCOMPARE(folder.run(items), SyncFileItem::Success);

        auto expected = before;
        expected.append(aside);
        expected.sort();
        QCOMPARE(tree(folder.localPath()), expected);
        QCOMPARE(Test::readFile(folder.path(aside)), QByteArray("new file"));
        QCOMPARE(inodeOf(folder.path(QStringLiteral("d/e/y.txt"))), inode);
        // The record at "d" belongs to the folder. Had it moved along with the file, the new file
        // would look as if it had been synced and the folder would have lost its record.
        QVERIFY(!hasRecord(folder.journal(), aside));
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("d"), &rec) && rec.isDirectory());
        // The folder came back as itself, so the record's inode, unchanged since populate, matches
        // the entry at "d" again.
        QCOMPARE(rec._inode, inodeOf(folder.path(QStringLiteral("d"))));
        QVERIFY(hasRecord(folder.journal(), QStringLiteral("d/e/y.txt")));
    }

    // A file in the place of a folder that comes back steps out of its way
    // before the folder is made there, whatever the order of the items.
    void aFolderMadeWhereAFileStepsAside()
    {
        Test::PropagationFolder folder;
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("d")), "new file"));
        const QString aside = QStringLiteral("d (conflicted copy)");
        auto stepAside = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, SyncFileItem::None);
        stepAside->_renameTarget = aside;
        stepAside->_inode = inodeOf(folder.path(QStringLiteral("d")));
        auto made = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory);
        made->_etag = "server-etag";
        // Both items have the path "d", so the path alone does not say which goes first. The
        // rename has to, since a new folder cannot be made over a file, as the row "file in the
        // way" of localMkdir shows.
        SyncFileItemVector items{stepAside, made};
        std::sort(items.begin(), items.end());
        QCOMPARE(folder.run(items), SyncFileItem::Success);

        QVERIFY2(made->_status == SyncFileItem::Success, qPrintable(made->_errorString));
        QVERIFY(QFileInfo(folder.path(QStringLiteral("d"))).isDir());
        QCOMPARE(Test::readFile(folder.path(aside)), QByteArray("new file"));
        QCOMPARE(folder.journal()->localMovedAsidePaths(), QStringList());
    }

    // A swap whose other half the user changed meanwhile: that half stays,
    // and the half that went aside for it comes back to its own name, as no
    // entry is left under a temporary one.
    void aSwapWhoseOtherHalfChangedLeavesNoTemporaryName()
    {
        Test::PropagationFolder folder;
        populate(folder, {"a.txt", "b.txt"});
        for (const auto &move : {"a.txt>t", "b.txt>a.txt", "t>b.txt"}) {
            const auto [from, to] = movePair(QString::fromLatin1(move));
            QVERIFY(QFile::rename(folder.path(from), folder.path(to)));
        }
        // The items are made between the swap and the user's further change. They hold the inodes
        // of the swapped files, so what is written at "a.txt" below is not the entry that the
        // second item means.
        SyncFileItemVector items{putBack(folder, QStringLiteral("b.txt"), QStringLiteral("a.txt")),
            putBack(folder, QStringLiteral("a.txt"), QStringLiteral("b.txt"))};
        // The old file is renamed away and not deleted. Its inode stays in use, so the new "a.txt"
        // is certain to have another one.
        QVERIFY(QFile::rename(folder.path(QStringLiteral("a.txt")), folder.path(QStringLiteral("kept.txt"))));
        QVERIFY(Test::writeFile(folder.path(QStringLiteral("a.txt")), "written at a"));
        std::sort(items.begin(), items.end());

        folder.run(items);
        for (const auto &item : std::as_const(items)) {
            // Neither item may succeed: the entry at "a.txt" is not the one seen, and as it stays,
            // it also blocks the way for "b.txt".
            QVERIFY(item->_status != SyncFileItem::Success);
        }
        QCOMPARE(tree(folder.localPath()), (QStringList{"a.txt", "b.txt", "kept.txt"}));
        QCOMPARE(folder.journal()->localMovedAsidePaths(), QStringList());
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("a.txt"))), QByteArray("written at a"));
        // This file started as "a.txt" and was moved to "b.txt" by the user. It may have gone
        // aside during the run, but it has to end where the user had put it, not at its recorded
        // place.
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("b.txt"))), QByteArray("a.txt"));
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("kept.txt"))), QByteArray("b.txt"));
        for (const auto &path : {"a.txt", "b.txt"}) {
            SyncJournalFileRecord rec;
            QVERIFY(folder.journal()->getFileRecord(QString::fromLatin1(path), &rec) && rec.isValid());
            QCOMPARE(rec._fileId, "id-" + QByteArray(path));
        }
    }

    // A run cut off once it moved entries aside for renames that depend on
    // each other: the next run's start puts each back to its name, the same
    // entry with the records it had, and forgets the moves; one whose name
    // another entry took meanwhile stays, and waits where it took no records
    // along. A temporary name the journal never noted stays an ordinary one.
    void cutAfterMovingAsideEntriesGoBack_data()
    {
        QTest::addColumn<QStringList>("synced");
        QTest::addColumn<QStringList>("userMoves");
        // "from>to"; put-backs leave the records where they are, the
        // server's moves take them along.
        QTest::addColumn<QStringList>("putBacks");
        QTest::addColumn<QStringList>("serverMoves");
        // Written by the user after the cut, or empty.
        QTest::addColumn<QString>("taken");

        // The moves of the user and the put-backs undo each other, so these rows start with
        // swapped files. The rows with the server's swap start with the files in their recorded
        // places and leave the user's moves empty.
        const QStringList swap{"a.txt>t", "b.txt>a.txt", "t>b.txt"};
        const QStringList putBacks{"b.txt>a.txt", "a.txt>b.txt"};
        const QStringList serverSwap{"a.txt>b.txt", "b.txt>a.txt"};
        QTest::newRow("put-backs of a swap") << QStringList{"a.txt", "b.txt"} << swap << putBacks << QStringList() << QString();
        QTest::newRow("a swap from the server") << QStringList{"a.txt", "b.txt"} << QStringList() << QStringList() << serverSwap << QString();
        // The folder "A" and the file "a.txt" trade names, and inside the folder "S" and "s.txt"
        // do the same. The inner targets are written below the folder's new name, so "A/S" is to
        // become "a.txt/s.txt". Entries are thus moved aside inside a folder that is itself moved
        // aside.
        QTest::newRow("nested swaps from the server")
            << QStringList{"A/", "A/S/", "A/S/z.txt", "A/s.txt", "a.txt"} << QStringList() << QStringList()
            << QStringList{"A>a.txt", "a.txt>A", "A/S>a.txt/s.txt", "A/s.txt>a.txt/S"} << QString();
        QTest::newRow("put-backs of a swap, a name taken") << QStringList{"a.txt", "b.txt"} << swap << putBacks << QStringList()
                                                           << QStringLiteral("a.txt");
        QTest::newRow("a swap from the server, a name taken")
            << QStringList{"a.txt", "b.txt"} << QStringList() << QStringList() << serverSwap << QStringLiteral("a.txt");
    }

    void cutAfterMovingAsideEntriesGoBack()
    {
        QFETCH(QStringList, synced);
        QFETCH(QStringList, userMoves);
        QFETCH(QStringList, putBacks);
        QFETCH(QStringList, serverMoves);
        QFETCH(QString, taken);

        Test::PropagationFolder folder;
        populate(folder, synced);
        QVERIFY(renameAll(folder, userMoves));
        // In each row one of the two lists is empty. The items are made after the user's moves, so
        // their inodes are those of the entries now on disk.
        const auto items = itemsOf(folder, putBacks, putBack) + itemsOf(folder, serverMoves, serverMove);
        const auto before = tree(folder.localPath());
        QHash<QString, QPair<quint64, QByteArray>> seen;
        for (const auto &path : before) {
            SyncJournalFileRecord rec;
            folder.journal()->getFileRecord(path, &rec);
            // Inode and file id are kept by place. After a swap by the user they belong to
            // different entries: at "a.txt" the inode is that of the old "b.txt", while the record
            // is still "id-a.txt". Recovery has to bring back just this state, not the synced one.
            seen.insert(path, {inodeOf(folder.path(path)), rec._fileId});
        }

        // The step before the renames, and nothing after it.
        PropagateLocalMoveAside moveAside(folder.newPropagator(), items);
        QVERIFY(moveAside.scheduleSelfOrChild());
        const auto notes = folder.journal()->localMovedAsidePaths();
        // Each item depends on another one of its row, so all of them go aside, and the journal
        // holds one note for each.
        QCOMPARE(notes.size(), items.size());
        for (const auto &note : notes) {
            QVERIFY2(QFileInfo::exists(folder.path(note)), qPrintable(note));
        }
        const QString unknown = QStringLiteral("c.txt.moving-0badf00d");
        // Recovery has to go by the journal's notes and not by how a name looks, so this file must
        // still be there at the end with its content.
        QVERIFY(Test::writeFile(folder.path(unknown), "not moved by a run"));
        QString takenAside;
        if (!taken.isEmpty()) {
            QVERIFY(Test::writeFile(folder.path(taken), "written after the cut"));
            // Finds the temporary name of the entry that was at the taken place. The search counts
            // on a match, so a row may only name a place that one of its items starts from.
            takenAside = *std::find_if(notes.cbegin(), notes.cend(),
                [&taken](const QString &note) { return RecoverLocalMovedAside::ownName(note) == taken; });
        }

        RecoverLocalMovedAside recovery(folder.journal(), folder.localPath());
        // A name taken meanwhile is no failure of the recovery: it succeeds in these rows too and
        // leaves the entry where it is.
        QVERIFY2(recovery.run(), qPrintable(recovery.errorString()));

        auto expected = before;
        expected.append(unknown);
        if (!taken.isEmpty()) {
            expected.append(takenAside);
        }
        expected.sort();
        QCOMPARE(tree(folder.localPath()), expected);
        QCOMPARE(Test::readFile(folder.path(unknown)), QByteArray("not moved by a run"));
        for (const auto &path : before) {
            const bool stayed = path == taken;
            // The entry whose name was taken is expected under its temporary name, with the inode
            // it had before. The others have to be back at their own.
            const QString place = stayed ? takenAside : path;
            QCOMPARE(inodeOf(folder.path(place)), seen.value(path).first);
            SyncJournalFileRecord rec;
            // Where the record is depends on the kind of move. For the server's swap with "a.txt"
            // taken, it went along and is at the temporary name. For put-backs it did not move, so
            // it is still found at "a.txt", next to the user's new file.
            QVERIFY(folder.journal()->getFileRecord(stayed && !serverMoves.isEmpty() ? place : path, &rec));
            QCOMPARE(rec._fileId, seen.value(path).second);
        }
        // Only one without records of its own under the temporary name waits.
        const QStringList waiting = !taken.isEmpty() && serverMoves.isEmpty() ? QStringList{takenAside} : QStringList();
        QCOMPARE(folder.journal()->localMovedAsidePaths(), waiting);
        if (!taken.isEmpty()) {
            QCOMPARE(Test::readFile(folder.path(taken)), QByteArray("written after the cut"));
        }
    }

    // A program reading a file that goes back: the file stays where the
    // program opened it, with what the other half of its swap made way
    // for, until a later run.
    void aPutBackWaitsForAProgramReadingIt_data()
    {
        QTest::addColumn<bool>("swap");
        QTest::newRow("alone") << false;
        QTest::newRow("in a swap") << true;
    }

    void aPutBackWaitsForAProgramReadingIt()
    {
        QFETCH(bool, swap);

        // What a program has open and is still reading.
        class ReadingVfs : public VfsOff
        {
        public:
            // Reports "b.txt" as being read throughout the run. The other names count as free, so
            // in the swap the file at "a.txt" could be moved on its own account and stays because
            // of its partner.
            bool isHydratingFile(const QString &relativePath) const override { return relativePath == QLatin1String("b.txt"); }
        };
        Test::PropagationFolder folder;
        // The options must have this before the run, as the propagator is to see the file as open
        // from its first step.
        folder.options()._vfs = QSharedPointer<ReadingVfs>::create();
        populate(folder, {"a.txt", "b.txt"});
        // Either way the original "a.txt" ends at "b.txt", the name being read. In the swap its
        // old place is taken by the other file; without it, "b.txt" first goes to "gone.txt" and
        // "a.txt" is free, so only the reading program stands in the way.
        const QStringList moves = swap ? QStringList{"a.txt>t", "b.txt>a.txt", "t>b.txt"} : QStringList{"b.txt>gone.txt", "a.txt>b.txt"};
        for (const auto &move : moves) {
            const auto [from, to] = movePair(move);
            QVERIFY(QFile::rename(folder.path(from), folder.path(to)));
        }
        // Taken after the user's moves, because this is what has to remain: a run that may not
        // move the file leaves the disk as the user arranged it.
        const auto before = tree(folder.localPath());
        SyncFileItemVector items{putBack(folder, QStringLiteral("b.txt"), QStringLiteral("a.txt"))};
        if (swap) {
            items.append(putBack(folder, QStringLiteral("a.txt"), QStringLiteral("b.txt")));
        }
        std::sort(items.begin(), items.end());

        folder.run(items);
        for (const auto &item : std::as_const(items)) {
            QVERIFY(item->_status != SyncFileItem::Success);
        }
        // Nothing on disk changes when the program closes the file, so the run itself has to ask
        // for another one.
        QVERIFY(folder.propagator()->_anotherSyncNeeded);
        QCOMPARE(tree(folder.localPath()), before);
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("b.txt"))), QByteArray("a.txt"));
        SyncJournalFileRecord rec;
        // The record also keeps its place, so the next run can still tell that the file belongs at
        // "a.txt".
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("a.txt"), &rec) && rec._fileId == "id-a.txt");
    }

    // A put-back moves only the entry the run saw, and never onto a name
    // something took meanwhile: both stay as they are, with a row.
    void putBackChangedMeanwhileDestroysNothing_data()
    {
        QTest::addColumn<bool>("targetTaken");
        QTest::addColumn<bool>("sourceReplaced");

        QTest::newRow("target taken") << true << false;
        QTest::newRow("source replaced") << false << true;
        QTest::newRow("both") << true << true;
    }

    void putBackChangedMeanwhileDestroysNothing()
    {
        QFETCH(bool, targetTaken);
        QFETCH(bool, sourceReplaced);

        Test::PropagationFolder folder;
        populate(folder, {"a.txt"});
        QVERIFY(QFile::rename(folder.path(QStringLiteral("a.txt")), folder.path(QStringLiteral("b.txt"))));
        // Made before the changes below, so it holds the inode of the original file. That is how
        // the run can tell that "b.txt" was replaced.
        auto item = putBack(folder, QStringLiteral("b.txt"), QStringLiteral("a.txt"));
        QByteArray atSource = "a.txt";
        if (sourceReplaced) {
            // The original is moved out of the way, which keeps its inode in use. The file written
            // next at "b.txt" therefore cannot get the same one.
            QVERIFY(QFile::rename(folder.path(QStringLiteral("b.txt")), folder.path(QStringLiteral("kept.txt"))));
            atSource = "written at b";
            QVERIFY(Test::writeFile(folder.path(QStringLiteral("b.txt")), atSource));
        }
        if (targetTaken) {
            QVERIFY(Test::writeFile(folder.path(QStringLiteral("a.txt")), "written at a"));
        }

        folder.run({item});
        // The exact status is left open. What counts is that the put-back is not reported as done
        // and that the item says why.
        QVERIFY(item->_status != SyncFileItem::Success);
        QVERIFY(!item->_errorString.isEmpty());
        QCOMPARE(Test::readFile(folder.path(QStringLiteral("b.txt"))), atSource);
        // "a.txt" exists at the end only if the test wrote it. In the row "source replaced" the
        // target is free, and still the new file at "b.txt" must not be moved there.
        QCOMPARE(QFileInfo::exists(folder.path(QStringLiteral("a.txt"))), targetTaken);
        if (targetTaken) {
            QCOMPARE(Test::readFile(folder.path(QStringLiteral("a.txt"))), QByteArray("written at a"));
        }
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("a.txt"), &rec) && rec.isValid());
        // The refused put-back leaves the record at "a.txt" with its own file id, so it is neither
        // dropped nor given to the file that took the name.
        QCOMPARE(rec._fileId, QByteArray("id-a.txt"));
    }
};

QUILLMOOR_TEST_MAIN(TestLocalOperations)
#include "tst_localoperations.moc"
