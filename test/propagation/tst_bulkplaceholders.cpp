// Placeholders of new server files in cloud-files mode: one call per
// folder, one journal record and one report per file, local permissions
// from the server's and the lock's, and failures that leave every file
// reported once.

#include "propagationfixture.h"
#include "testutils.h"

#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vfsoff.h"

#include <QFileInfo>

using namespace VRN;

namespace {

// Records the placeholder calls and makes empty files for them.
class RecordingVfs : public VfsOff
{
    Q_OBJECT
public:
    // Cloud-files mode is the default here, and the suffix row of onePlaceholderCallPerFolder
    // switches it before the run.
    Mode _mode = WindowsCfApi;
    // Must end in a slash, because file names are appended to it directly.
    QString root;
    // One entry per call, holding the files of that call in the order given.
    QList<QStringList> bulkCalls;
    QStringList singleCalls;
    // When set, the bulk call returns this text as its error and makes no file at all.
    QString failCreation;
    QString failUpdateOf;
    // Has an effect only on the file named by failUpdateOf: true reports it as locked, false as
    // failed with an error.
    bool updateLocked = false;
    // A file whose placeholder the system reports made, but which is not there.
    QString notMade;

    Mode mode() const override { return _mode; }

    Result<void, QString> createPlaceholders(const QList<SyncFileItemPtr> &items) override
    {
        QStringList files;
        for (const auto &item : items) {
            files.append(item->_file);
        }
        // Recorded before the failure check, so a call that fails is counted as well.
        bulkCalls.append(files);
        if (!failCreation.isEmpty()) {
            return failCreation;
        }
        for (const auto &item : items) {
            // The file left out is not mentioned in the result: the call still reports success,
            // and the caller has to notice the gap itself.
            if (item->_file != notMade) {
                Test::writeFile(root + item->_file, QByteArray());
            }
        }
        return {};
    }

    Result<void, QString> createPlaceholder(const SyncFileItem &item) override
    {
        singleCalls.append(item._file);
        Test::writeFile(root + item._file, QByteArray());
        return {};
    }

    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(const QString &, const SyncFileItem &item, const QString &,
        UpdateMetadataTypes) override
    {
        // With failUpdateOf empty, as it is by default, every file passes. Otherwise the named one
        // is answered with Locked or an error while the rest go on.
        if (item._file != failUpdateOf) {
            return ConvertToPlaceholderResult::Ok;
        }
        if (updateLocked) {
            return ConvertToPlaceholderResult::Locked;
        }
        return QStringLiteral("no space");
    }
};

}

// Each test builds a fresh Run, which joins a temporary sync folder, a recording VFS and a list of
// new items. After the run it compares three things: the calls the VFS saw, the status on the
// items and the records in the journal.
class TestBulkPlaceholders : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Port 1 on the local host stands in for a server, as these runs need no answer from one.
        // The user "me" is the name that the lock owners in localPermissions are compared with.
        Test::PropagationFolder folder{Test::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/")), QStringLiteral("me"))};
        QSharedPointer<RecordingVfs> vfs = QSharedPointer<RecordingVfs>::create();
        SyncFileItemVector items;

        Run()
        {
            vfs->root = folder.localPath();
            // Has to happen before run(), because the folder copies its options into the
            // propagator when it creates one.
            folder.options()._vfs = vfs;
        }

        SyncFileItemPtr add(const QString &path, DorvEnums::ItemType type = DorvEnums::ItemTypeVirtualFile)
        {
            auto item = Test::makeItem(path, DorvEnums::DORV_INSTRUCTION_NEW, type);
            // Derived from the path so that recorded() can rebuild it: the item "a" carries
            // "etag-a".
            item->_etag = "etag-" + path.toUtf8();
            item->_fileId = "id-" + path.toUtf8();
            item->_size = 123;
            items.append(item);
            return item;
        }

        // The vector is copied but its shared pointers lead to the same items, so a test can read
        // their status and error afterwards.
        SyncFileItem::Status run() { return folder.run(items); }

        int reports(const SyncFileItemPtr &item) const
        {
            // Compares pointers, so it counts reports of this very item and not of another with
            // the same path.
            return int(std::count(folder.completed().cbegin(), folder.completed().cend(), item));
        }
        bool recorded(const QString &path)
        {
            SyncJournalFileRecord rec;
            // A lookup also succeeds when there is no record, hence isValid(). The etag then shows
            // that the record came from this item.
            return folder.journal()->getFileRecord(path, &rec) && rec.isValid() && rec._etag == "etag-" + path.toUtf8();
        }
        // Looks at the owner's write permission on the file itself and not at whether the test
        // process could write.
        bool writable(const QString &path) const { return QFileInfo(folder.path(path)).permissions() & QFile::WriteOwner; }
    };

private slots:
    // The new virtual files of each folder get their placeholders in one
    // call, in that folder also when the folder has no item of its own in
    // the run; in any other mode every file goes its own way.
    void onePlaceholderCallPerFolder_data()
    {
        QTest::addColumn<bool>("cloudFiles");
        QTest::newRow("cloud files") << true;
        QTest::newRow("suffix") << false;
    }

    void onePlaceholderCallPerFolder()
    {
        QFETCH(bool, cloudFiles);
        Run run;
        run.vfs->_mode = cloudFiles ? Vfs::WindowsCfApi : Vfs::WithSuffix;
        // Covers the top level, a folder with its own item (d) and two without one (x and x/y),
        // the last nested in the other.
        const QStringList files{"a", "b", "c", "d/e", "d/f", "x/g", "x/y/h", "x/y/i"};
        for (const auto &file : files) {
            // Puts the item of folder d just before its first file, so the parent precedes its
            // children.
            if (file == QLatin1String("d/e")) {
                run.add(QStringLiteral("d"), DorvEnums::ItemTypeDirectory);
            }
            run.add(file);
        }
        QCOMPARE(run.run(), SyncFileItem::Success);

        if (cloudFiles) {
            auto calls = run.vfs->bulkCalls;
            // The order in which folders are handled is left open and sorted away. The order of
            // files within a call is not sorted, so it is checked.
            std::sort(calls.begin(), calls.end());
            QCOMPARE(calls, (QList<QStringList>{{"a", "b", "c"}, {"d/e", "d/f"}, {"x/g"}, {"x/y/h", "x/y/i"}}));
            QVERIFY(run.vfs->singleCalls.isEmpty());
        } else {
            QVERIFY(run.vfs->bulkCalls.isEmpty());
        }
        // Includes the directory item d, which also has to be reported once and recorded.
        for (const auto &item : std::as_const(run.items)) {
            QCOMPARE(run.reports(item), 1);
            QCOMPARE(item->_status, SyncFileItem::Success);
            if (cloudFiles) {
                QVERIFY(run.recorded(item->_file));
            }
        }
    }

    // Read-only where the server forbids writing or somebody else holds
    // the lock.
    void localPermissions_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QString>("lockOwner");
        QTest::addColumn<int>("lockType");
        QTest::addColumn<bool>("writable");
        QTest::newRow("writable") << "RGDNVW" << QString() << 0 << true;
        // The missing W is the only difference from the row above and takes away the right to
        // write.
        QTest::newRow("no write permission") << "RGDNV" << QString() << 0 << false;
        QTest::newRow("locked by another user") << "RGDNVW" << "other" << 0 << false;
        QTest::newRow("locked by me") << "RGDNVW" << "me" << 0 << true;
        QTest::newRow("locked by my token") << "RGDNVW" << "me" << 2 << true;
        // The lock type matters even for the same user: types 0 and 2 leave the file writable for
        // "me", type 1 does not.
        QTest::newRow("locked by my app") << "RGDNVW" << "me" << 1 << false;
    }

    void localPermissions()
    {
        QFETCH(QString, permissions);
        QFETCH(QString, lockOwner);
        QFETCH(int, lockType);
        QFETCH(bool, writable);
        Run run;
        auto item = run.add(QStringLiteral("file"));
        item->_remotePerm = RemotePermissions::fromServerString(permissions, RemotePermissions::MountedAsReported, QMap<QString, QString>());
        // Without an owner the item stays unlocked and the lock type of the row is not used.
        if (!lockOwner.isEmpty()) {
            item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
            item->_lockOwnerId = lockOwner;
            item->_lockOwnerType = SyncFileItemEnums::LockOwnerType(lockType);
        }
        QCOMPARE(run.run(), SyncFileItem::Success);
        QCOMPARE(run.writable(QStringLiteral("file")), writable);
    }

    // Every file is reported once whatever fails; a clash leaves only its
    // own file without a placeholder.
    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("runStatus");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("error");
        const int ok = SyncFileItem::Success;
        // The statuses stand for a, b and c in that order. All three share one bulk call, so its
        // failure hits every one of them.
        QTest::newRow("creation failed") << "creation" << int(SyncFileItem::NormalError)
                                         << QList<int>{SyncFileItem::NormalError, SyncFileItem::NormalError, SyncFileItem::NormalError}
                                         << "cannot create";
        // The error concerns b alone: c comes after it and still succeeds, although the run as a
        // whole ends as fatal.
        QTest::newRow("record failed") << "record" << int(SyncFileItem::FatalError) << QList<int>{ok, SyncFileItem::FatalError, ok}
                                       << "Error updating metadata: no space";
        QTest::newRow("placeholder not made") << "not made" << int(SyncFileItem::FatalError)
                                              << QList<int>{ok, SyncFileItem::FatalError, ok} << "Error updating metadata: no space";
        QTest::newRow("file in use") << "in use" << int(SyncFileItem::SoftError) << QList<int>{ok, SyncFileItem::SoftError, ok}
                                     << "The file b is currently in use";
        // A clash is noted on the item but does not spoil the run, which still ends in success.
        QTest::newRow("name clash") << "clash" << int(SyncFileItem::Success) << QList<int>{ok, SyncFileItem::FileNameClash, ok}
                                    << "File b can not be downloaded because of a local file name clash!";
    }

    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(int, runStatus);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, error);
        if (failure == QLatin1String("clash") && !Utility::fsCasePreserving()) {
            QSKIP("B and b clash on case-preserving file systems only (the second CTest run)");
        }
        Run run;
        // Braced initialisers are evaluated left to right, so a, b and c get the indexes 0 to 2
        // that the expected statuses use.
        const QList<SyncFileItemPtr> items{run.add(QStringLiteral("a")), run.add(QStringLiteral("b")), run.add(QStringLiteral("c"))};
        if (failure == QLatin1String("creation")) {
            run.vfs->failCreation = QStringLiteral("cannot create");
        } else if (failure == QLatin1String("clash")) {
            // The local file has to exist before the run so that the new b meets it.
            QVERIFY(Test::writeFile(run.folder.path(QStringLiteral("B")), "local"));
        } else {
            // Three rows share this branch. All fail the update of b; "in use" turns the error
            // into a lock, and "not made" also withholds the file.
            run.vfs->failUpdateOf = QStringLiteral("b");
            run.vfs->updateLocked = failure == QLatin1String("in use");
            if (failure == QLatin1String("not made")) {
                run.vfs->notMade = QStringLiteral("b");
            }
        }
        QCOMPARE(int(run.run()), runStatus);
        // A record of a file that is not there would read as its removal
        // here, and remove it on the server.
        SyncJournalFileRecord record;
        // Shows only that the lookup worked; whether a record was found is checked next.
        QVERIFY(run.folder.journal()->getFileRecord(QStringLiteral("b"), &record));
        // In the rows "record" and "in use" the placeholder of b does exist, so its record is kept
        // although the item reports an error.
        QCOMPARE(record.isValid(), failure != QLatin1String("not made") && failure != QLatin1String("creation")
                && failure != QLatin1String("clash"));

        for (int i = 0; i < 3; ++i) {
            QCOMPARE(run.reports(items[i]), 1);
            QCOMPARE(int(items[i]->_status), statuses[i]);
            if (statuses[i] == SyncFileItem::Success) {
                QVERIFY(items[i]->_errorString.isEmpty());
                QVERIFY(run.recorded(items[i]->_file));
            } else {
                QCOMPARE(items[i]->_errorString, error);
            }
        }
        if (failure == QLatin1String("clash")) {
            // The clashing b is left out of the bulk call while its neighbours still share one,
            // and the local B keeps its content.
            QCOMPARE(run.vfs->bulkCalls, (QList<QStringList>{{"a", "c"}}));
            QCOMPARE(Test::readFile(run.folder.path(QStringLiteral("B"))), QByteArray("local"));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestBulkPlaceholders)
#include "tst_bulkplaceholders.moc"
