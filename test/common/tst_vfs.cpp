/*
 * Checks the virtual file layer at three levels: the mode names and location checks of Vfs, the
 * fixed answers of VfsOff, and the pin and availability lookups that read a sync journal. For the
 * last, a test prepares a journal, hands its address to a JournalVfs through VfsSetupParams and
 * calls start before the lookups. Journals lie in one temporary folder shared by the test
 * functions, each under its own file name.
 */
#include "journaltestutils.h"
#include "placeholdercreateinfo.h"
#include "platform/volumeinfo.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"
#include "vfsoff.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;

namespace {

// Reaches the journal-backed helpers of the base class.
class JournalVfs : public VfsOff
{
    Q_OBJECT
public:
    using VfsOff::VfsOff;
    using Vfs::availabilityInDb;
    using Vfs::pinStateInDb;
    using Vfs::setPinStateInDb;

    int starts = 0;

protected:
    // start must have stored the parameters in _params before it calls this. A mismatch leaves
    // only this function early, yet still marks the running test as failed.
    void startImpl(const VfsSetupParams &params) override
    {
        ++starts;
        QCOMPARE(params.localPath, _params.localPath);
    }
};

SyncJournalFileRecord record(const QByteArray &path, DorvEnums::ItemType type)
{
    SyncJournalFileRecord rec;
    rec._path = path;
    rec._type = type;
    rec._modtime = 1;
    return rec;
}

}

class TestVfs : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }
    // Runs after each test function, also after one that a failed check left early, so a faked
    // file system name cannot leak into the next.
    void cleanup() { Platform::VolumeInfo::setFileSystemNameOverride({}); }

    void testModeTexts()
    {
        QCOMPARE(Vfs::modeToString(Vfs::Off), QStringLiteral("off"));
        QCOMPARE(Vfs::modeToString(Vfs::WithSuffix), QStringLiteral("suffix"));
        QCOMPARE(Vfs::modeToString(Vfs::WindowsCfApi), QStringLiteral("wincfapi"));
        QCOMPARE(Vfs::modeToString(Vfs::XAttr), QStringLiteral("xattr"));

        QCOMPARE(*Vfs::modeFromString(QStringLiteral("off")), Vfs::Off);
        QCOMPARE(*Vfs::modeFromString(QStringLiteral("suffix")), Vfs::WithSuffix);
        QCOMPARE(*Vfs::modeFromString(QStringLiteral("wincfapi")), Vfs::WindowsCfApi);
        // The two conversions are not symmetric: XAttr has a text, but that text gives no mode
        // back. Matching is case-sensitive, so Suffix is refused where suffix is accepted.
        for (const char *text : { "xattr", "Suffix", "" }) {
            QVERIFY(!Vfs::modeFromString(QString::fromLatin1(text)));
        }
    }

    void testCheckAvailability()
    {
        for (const auto mode : { Vfs::Off, Vfs::WithSuffix, Vfs::XAttr }) {
            QVERIFY(Vfs::checkAvailability(QStringLiteral("/"), mode));
            QVERIFY(Vfs::checkAvailability(QStringLiteral("/does/not/exist"), mode));
        }

        const auto root = Vfs::checkAvailability(QStringLiteral("/"), Vfs::WindowsCfApi);
        QVERIFY(!root);
        QCOMPARE(root.error(), QStringLiteral("Please choose a different location. / is a drive. It doesn't support virtual files."));

        // The temporary folder lies on an ordinary local file system.
        QVERIFY(Vfs::checkAvailability(_dir.path(), Vfs::WindowsCfApi));

        // The folder stays the same, so the refusal comes from the overridden name alone. The
        // message names the folder, not the file system: %1 is its path.
        for (const char *fileSystem : { "FAT32", "exFAT", "nfs", "cifs" }) {
            Platform::VolumeInfo::setFileSystemNameOverride(QString::fromLatin1(fileSystem));
            const auto result = Vfs::checkAvailability(_dir.path(), Vfs::WindowsCfApi);
            QVERIFY(!result);
            QCOMPARE(result.error(),
                QStringLiteral("Please choose a different location. %1 isn't a NTFS file system. It doesn't support virtual files.")
                    .arg(QDir::toNativeSeparators(_dir.path())));
        }
        Platform::VolumeInfo::setFileSystemNameOverride(QStringLiteral("NTFS"));
        QVERIFY(Vfs::checkAvailability(_dir.path(), Vfs::WindowsCfApi));
    }

    void testRecordDefaults()
    {
        const RemoteInfo info;
        QVERIFY(!info.isValid());
        QVERIFY(info.remotePerm.isNull());
        QCOMPARE(info.lockState, SyncFileItemEnums::LockStatus::UnlockedItem);
        QCOMPARE(info.lockOwnerType, SyncFileItemEnums::LockOwnerType::UserLock);
        QCOMPARE(info.folderQuota.bytesUsed, -1);
        QCOMPARE(info.folderQuota.bytesAvailable, -1);
        PlaceholderCreateInfo placeholder;
        QCOMPARE(placeholder.creationState, 0);
        placeholder.remoteInfo.name = QStringLiteral("a");
        const PlaceholderCreateInfo copy = placeholder;
        QVERIFY(copy.remoteInfo.isValid());

        const VfsSetupParams params;
        QVERIFY(!params.journal);
        QVERIFY(!params.account);
        QVERIFY(!params.multipleAccounts);

        // These lines tie the number 2 to a name in four enums, so inserting or reordering values
        // before it shows up here.
        QCOMPARE(QMetaEnum::fromType<SyncFileItemEnums::LockOwnerType>().valueToKey(2), "TokenLock");
        QCOMPARE(QMetaEnum::fromType<PinState>().valueToKey(2), "OnlineOnly");
        QCOMPARE(QMetaEnum::fromType<VfsItemAvailability>().valueToKey(2), "Mixed");
        QCOMPARE(QMetaEnum::fromType<Vfs::Mode>().valueToKey(2), "WindowsCfApi");
    }

    void testVfsOff()
    {
        VfsOff vfs;
        // The sync item type lives in the sync library; VfsOff never looks
        // at it, so any storage stands in for one.
        alignas(16) static char storage[64] = {};
        const auto *item = reinterpret_cast<const SyncFileItem *>(storage);
        QCOMPARE(vfs.mode(), Vfs::Off);
        QVERIFY(vfs.fileSuffix().isEmpty());
        QVERIFY(!vfs.socketApiPinStateActionsShown());
        QVERIFY(!vfs.isHydrating());
        QCOMPARE(*vfs.updateMetadata(*item, QString(), QString()), Vfs::ConvertToPlaceholderResult::Ok);
        // Unlike updateMetadata, which answers Ok, this call yields no value, and its error text
        // is empty: a failure without a reason.
        const auto mark = vfs.updatePlaceholderMarkInSync(QString(), *item);
        QVERIFY(!mark);
        QVERIFY(mark.error().isEmpty());
        QVERIFY(vfs.isPlaceHolderInSync(QString()));
        QVERIFY(vfs.createPlaceholder(*item));
        QVERIFY(vfs.createPlaceholders({}));
        QVERIFY(vfs.dehydratePlaceholder(*item));
        QVERIFY(!vfs.needsMetadataUpdate(*item));
        QCOMPARE(*vfs.convertToPlaceholder(QString(), *item), Vfs::ConvertToPlaceholderResult::Ok);
        QVERIFY(!vfs.isDehydratedPlaceholder(QString()));
        QVERIFY(!vfs.statTypeVirtualFile(nullptr, nullptr));
        // The call succeeds but the state is not kept: after asking for OnlineOnly, pinState still
        // answers AlwaysLocal, and so does availability.
        QVERIFY(vfs.setPinState(QStringLiteral("a"), PinState::OnlineOnly));
        QCOMPARE(*vfs.pinState(QStringLiteral("a")), PinState::AlwaysLocal);
        QCOMPARE(*vfs.availability(QStringLiteral("a"), Vfs::AvailabilityRecursivity::RecursiveAvailability), VfsItemAvailability::AlwaysLocal);
        vfs.stop();
        vfs.unregisterFolder();
        // The method is looked up by name at run time, so a rename or a changed parameter list
        // makes this return false instead of breaking the build.
        QVERIFY(QMetaObject::invokeMethod(&vfs, "fileStatusChanged", Q_ARG(QString, QStringLiteral("x")),
            Q_ARG(VRN::SyncFileStatus, SyncFileStatus(SyncFileStatus::StatusIgnored))));
    }

    void testStartAndSignals()
    {
        JournalVfs vfs;
        QSignalSpy begin(&vfs, &Vfs::beginHydrating);
        QSignalSpy failure(&vfs, &Vfs::failureHydrating);
        VfsSetupParams params;
        params.localPath = QStringLiteral("/sync/");
        params.multipleAccounts = true;
        vfs.start(params);
        QCOMPARE(vfs.starts, 1);
        QCOMPARE(vfs.params().localPath, QStringLiteral("/sync/"));
        QVERIFY(vfs.params().multipleAccounts);
        emit vfs.beginHydrating();
        emit vfs.failureHydrating(1, 404, QStringLiteral("gone"), QStringLiteral("f"));
        QCOMPARE(begin.size(), 1);
        QCOMPARE(failure.first().at(1).toInt(), 404);
    }

    void testAvailabilityFromJournal()
    {
        SyncJournalDb journal(_dir.filePath(QStringLiteral("vfs.db")));
        // Each top folder stands for one case. Below online are a virtual file and one marked for
        // download, both counted as dehydrated; below local are a plain file and one marked for
        // dehydration, both still counted as hydrated. mixed has one of each kind, and folders
        // holds no file at all.
        for (const auto &rec : { record("online", DorvEnums::ItemTypeDirectory), record("online/a", DorvEnums::ItemTypeVirtualFile),
                 record("online/b", DorvEnums::ItemTypeVirtualFileDownload), record("local", DorvEnums::ItemTypeDirectory),
                 record("local/a", DorvEnums::ItemTypeFile), record("local/b", DorvEnums::ItemTypeVirtualFileDehydration),
                 record("mixed", DorvEnums::ItemTypeDirectory), record("mixed/a", DorvEnums::ItemTypeFile),
                 record("mixed/b", DorvEnums::ItemTypeVirtualFile), record("folders", DorvEnums::ItemTypeDirectory),
                 record("folders/sub", DorvEnums::ItemTypeDirectory) }) {
            QVERIFY(journal.setFileRecord(rec));
        }
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);

        auto availability = [&](const char *path) { return vfs.availabilityInDb(QString::fromLatin1(path)); };

        // Nothing stored: AlwaysLocal applies.
        QCOMPARE(*availability("online"), VfsItemAvailability::AllDehydrated);
        QCOMPARE(*availability("local"), VfsItemAvailability::AlwaysLocal);
        QCOMPARE(*availability("mixed"), VfsItemAvailability::Mixed);
        // Folders do not count as items: a path without records and a folder that holds just
        // another folder give the same NoSuchItem.
        QCOMPARE(availability("nothing").error(), Vfs::AvailabilityError::NoSuchItem);
        QCOMPARE(availability("folders").error(), Vfs::AvailabilityError::NoSuchItem);

        QVERIFY(vfs.setPinStateInDb(QStringLiteral("online"), PinState::OnlineOnly));
        QCOMPARE(*availability("online"), VfsItemAvailability::OnlineOnly);
        // A differing state on one child means the folder no longer has one pin state throughout,
        // so the answer falls back to what the files show: AllDehydrated.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("online/a"), PinState::AlwaysLocal));
        QCOMPARE(*availability("online"), VfsItemAvailability::AllDehydrated);
        // A folder's new state replaces those below it.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("online"), PinState::OnlineOnly));
        QCOMPARE(*journal.internalPinStates().rawForPath("online/a"), PinState::Inherited);
        QCOMPARE(*availability("online"), VfsItemAvailability::OnlineOnly);

        // local/a has no state of its own and now takes OnlineOnly from above. Its folder is
        // hydrated but no longer AlwaysLocal, so the result is AllHydrated; mixed stays Mixed,
        // because its files differ whatever the pin state.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral(""), PinState::OnlineOnly));
        QCOMPARE(*availability("local"), VfsItemAvailability::AllHydrated);
        QCOMPARE(*availability("mixed"), VfsItemAvailability::Mixed);
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("local/a")), PinState::OnlineOnly);

        // Setting Inherited removes a state instead of storing one, and the states further down
        // are gone as well, so the list ends empty and local/a is back at the default.
        QVERIFY(vfs.setPinStateInDb(QStringLiteral(""), PinState::Inherited));
        QVERIFY(journal.internalPinStates().rawList()->isEmpty());
        QCOMPARE(*vfs.pinStateInDb(QStringLiteral("local/a")), PinState::AlwaysLocal);
    }

    void testJournalFailures()
    {
        const QString file = _dir.filePath(QStringLiteral("refusing.db"));
        {
            // open creates the tables, among them flags, which the trigger needs. The end of the
            // scope closes the journal before runSql changes the file.
            SyncJournalDb journal(file);
            QVERIFY(journal.open());
        }
        // RAISE(ABORT) makes each insert into flags fail, while reads and deletes still work.
        // Setting Inherited below inserts no row, so it succeeds in spite of the trigger.
        QVERIFY(Test::runSql(file, { "CREATE TRIGGER refuse BEFORE INSERT ON flags BEGIN SELECT RAISE(ABORT, 'refused'); END;" }));
        SyncJournalDb journal(file);
        JournalVfs vfs;
        VfsSetupParams params;
        params.journal = &journal;
        vfs.start(params);
        // The journal refused the state: the caller learns it.
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
        QVERIFY(vfs.setPinStateInDb(QStringLiteral("a"), PinState::Inherited));

        // SQLite does not create missing parent folders, so this journal cannot be opened.
        // Starting the same vfs again switches it over, and lookups answer DbError, kept apart
        // from NoSuchItem.
        SyncJournalDb missing(_dir.filePath(QStringLiteral("no/such/folder/j.db")));
        params.journal = &missing;
        vfs.start(params);
        QCOMPARE(vfs.availabilityInDb(QStringLiteral("a")).error(), Vfs::AvailabilityError::DbError);
        QVERIFY(!vfs.pinStateInDb(QStringLiteral("a")));
        QVERIFY(!vfs.setPinStateInDb(QStringLiteral("a"), PinState::OnlineOnly));
    }
};

QUILLMOOR_TEST_MAIN(TestVfs)
#include "tst_vfs.moc"
