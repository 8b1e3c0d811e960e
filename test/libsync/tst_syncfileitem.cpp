/*
 * Checks SyncFileItem, which describes one path in a sync run, and the conversions around it.
 * Items are built from server properties with fromProperties or from the journal with
 * fromSyncJournalFileRecord, and go back to the journal through toSyncJournalFileRecordWithInode;
 * the tests follow the values along these ways and pin down what missing or malformed text
 * becomes. Others fix the sort order by destination path, the rules that put an item in the issues
 * or protocol list, and the mapping between item, journal and API encryption states.
 */
#include "encryptionstatusmapping.h"
#include "syncfileitem.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QtTest>

#include <algorithm>

#include <sys/stat.h>

using namespace VRN;
using ItemStatus = EncryptionStatusEnums::ItemEncryptionStatus;
using DbStatus = EncryptionStatusEnums::JournalDbEncryptionStatus;
using Properties = QMap<QString, QString>;

namespace {

// An empty renameTarget means no move, and destination() then falls back to _file.
SyncFileItemPtr itemAt(const QString &file, const QString &renameTarget = {})
{
    auto item = SyncFileItemPtr::create();
    item->_file = file;
    item->_renameTarget = renameTarget;
    return item;
}

// Path and mount mode are fixed here so that the property tests vary the properties alone;
// testPropertiesMountAlgorithmIsPassedOn calls fromProperties itself because it needs the other
// mode too.
SyncFileItemPtr fromProps(const Properties &properties)
{
    return SyncFileItem::fromProperties(QStringLiteral("dir/name"), properties, RemotePermissions::MountedAsReported);
}

// An item with every field the journal keeps set to a value other than its default.
SyncFileItemPtr fullyPopulatedItem()
{
    // testRecordRoundTrip compares these fields one by one after a trip through a record. A field
    // left at its default would pass even if the conversion dropped it, so a new journal field
    // needs a distinct value here and a comparison there.
    auto item = itemAt(QStringLiteral("dir/file.txt"));
    item->_type = DorvEnums::ItemTypeVirtualFile;
    item->_modtime = 1700000000;
    item->_etag = "etag-1";
    item->_fileId = "00000042ocid";
    // Above 2^32 (4,294,967,296), so a conversion through a 32-bit integer would change it.
    item->_size = 5'000'000'000LL;
    item->_inode = 77;
    item->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("WDNVS"), RemotePermissions::MountedAsReported, Properties{});
    item->_ignoredChildrenRemote = true;
    item->_checksumHeader = "SHA1:abcdef";
    item->_encryptedFileName = QStringLiteral("mängled");
    item->_encryptionStatus = ItemStatus::EncryptedMigratedV1_2;
    item->_lockStatus = SyncFileItemEnums::LockStatus::LockedItem;
    item->_lockOwnerDisplayName = QStringLiteral("Ann");
    item->_lockOwnerId = QStringLiteral("ann");
    item->_lockOwnerType = SyncFileItemEnums::LockOwnerType::TokenLock;
    item->_lockOwnerEditor = QStringLiteral("editor");
    item->_lockTime = 1700000100;
    item->_lockTimeout = 1800;
    item->_lockToken = QStringLiteral("token");
    item->_isShared = true;
    item->_sharedByMe = true;
    item->_lastShareStateFetchedTimestamp = 1700000000123;
    item->_isLivePhoto = true;
    item->_livePhotoFile = QStringLiteral("dir/file.mov");
    item->_folderQuota = {10, 20};
    return item;
}

// Asks the file system directly, without the code under test, for the inode the record should
// hold. A failed stat() gives 0, which would not match the inode of an existing file.
quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<quint64>(st.st_ino) : 0;
}

} // namespace

class TestSyncFileItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testDefaults()
    {
        const SyncFileItem item;
        QCOMPARE(item._type, DorvEnums::ItemTypeSkip);
        QCOMPARE(item._direction, SyncFileItem::None);
        QCOMPARE(item._status, SyncFileItem::NoStatus);
        QCOMPARE(item._instruction, DorvEnums::DORV_INSTRUCTION_NONE);
        QCOMPARE(item._affectedItems, 1u);
        QVERIFY(item._remotePerm.isNull());
        // -1 means unknown; 0 cannot, because it is a legitimate quota value.
        QCOMPARE(item._folderQuota.bytesUsed, -1);
        QCOMPARE(item._folderQuota.bytesAvailable, -1);
        QVERIFY(!item._ignoredChildrenRemote && !item._hasBlacklistEntry && !item._errorMayBeBlacklisted);
        QVERIFY(!item._isRestoration && !item._fromSelectiveSync);
        QCOMPARE(item._synchronizationOptions, SyncFileItem::SynchronizationOptions(SyncFileItem::NormalSynchronization));
        QVERIFY(item.isEmpty());
    }

    void testPackedFieldsHoldTheirLargestValues()
    {
        SyncFileItem item;
        // The values go through a copy and are read back. A member stored with too few bits, or
        // with a sign bit where none is expected, would return a different enumerator.
        item._type = DorvEnums::ItemTypeVirtualDirectory;
        item._status = SyncFileItem::Success;
        item._direction = SyncFileItem::Down;
        item._fromSelectiveSync = true;
        const SyncFileItem copy = item;
        QCOMPARE(copy._type, DorvEnums::ItemTypeVirtualDirectory);
        QCOMPARE(copy._status, SyncFileItem::Success);
        QCOMPARE(copy._direction, SyncFileItem::Down);
        QVERIFY(copy._fromSelectiveSync);
        QVERIFY(copy.isDirectory());
    }

    void testDestination()
    {
        QCOMPARE(itemAt(QStringLiteral("a"))->destination(), QStringLiteral("a"));
        QCOMPARE(itemAt(QStringLiteral("a"), QStringLiteral("b/c"))->destination(), QStringLiteral("b/c"));
    }

    // The order puts '/' below characters such as '-' and the space and otherwise compares code
    // units. A plain comparison would put "a-b" (0x2d) and "a b" (0x20) before "a/b" (0x2f), and
    // so between a directory "a" and its contents; this order keeps a directory directly in front
    // of what lies below it.
    void testOrder_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("less");
        QTest::newRow("equal") << "a/b" << "a/b" << false;
        QTest::newRow("prefix first") << "a" << "a/b" << true;
        QTest::newRow("prefix second") << "a/b" << "a" << false;
        QTest::newRow("slash before dash") << "a/b" << "a-b" << true;
        QTest::newRow("dash after slash") << "a-b" << "a/b" << false;
        QTest::newRow("slash before space") << "a/b" << "a b" << true;
        QTest::newRow("upper before lower") << "A" << "a" << true;
        QTest::newRow("by code unit, not locale") << "Z" << "a" << true;
        QTest::newRow("root first") << "" << "a" << true;
        // U+00E9 is above 'z' at U+007A, so an accented letter does not sort next to its base
        // letter.
        QTest::newRow("non-ascii after ascii") << "é" << "z" << false;
    }

    void testOrder()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, less);
        QCOMPARE(*itemAt(first) < *itemAt(second), less);
        // The shared pointers need their own operator<, since comparing the addresses they hold
        // would give an arbitrary order.
        QCOMPARE(itemAt(first) < itemAt(second), less);
    }

    void testOrderUsesDestination()
    {
        // A move to "b" sorts with "b", not with its source.
        QVERIFY(itemAt(QStringLiteral("c")) < itemAt(QStringLiteral("a"), QStringLiteral("d")));
        // By its source "z" the item would come after "c"; its target "b" puts it before.
        QVERIFY(!(itemAt(QStringLiteral("c")) < itemAt(QStringLiteral("z"), QStringLiteral("b"))));
    }

    void testSortAndLowerBoundInsertion()
    {
        const QStringList paths = {QStringLiteral("a-b"), QStringLiteral("a/b"), QStringLiteral("a"), QStringLiteral("a/b/c"), QStringLiteral("A")};
        SyncFileItemVector items;
        for (const auto &path : paths) {
            const auto item = itemAt(path);
            // lower_bound needs a vector already sorted by the same order. Inserting at the place
            // it returns keeps the vector sorted, so this holds again for the next path.
            items.insert(std::lower_bound(items.begin(), items.end(), item), item);
        }
        QStringList sorted;
        for (const auto &item : std::as_const(items)) {
            sorted << item->_file;
        }
        QCOMPARE(sorted, QStringList({"A", "a", "a/b", "a/b/c", "a-b"}));
    }

    // hasError is true for the fatal, normal and soft errors and for the rows with an error text.
    // The issues list adds the Conflict status to these. The protocol list is not simply the
    // opposite: a restoration with text is in both lists, and a resolved conflict, status Success
    // with the conflict instruction, is in neither.
    void testErrorAndListVisibility_data()
    {
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("errorString");
        QTest::addColumn<int>("instruction");
        QTest::addColumn<bool>("hasError");
        QTest::addColumn<bool>("issues");
        QTest::addColumn<bool>("protocol");
        const int none = DorvEnums::DORV_INSTRUCTION_NONE;
        const int conflict = DorvEnums::DORV_INSTRUCTION_CONFLICT;
        QTest::newRow("success") << SyncFileItem::Success << "" << none << false << false << true;
        QTest::newRow("fatal") << SyncFileItem::FatalError << "" << none << true << true << false;
        QTest::newRow("normal") << SyncFileItem::NormalError << "" << none << true << true << false;
        QTest::newRow("soft without text") << SyncFileItem::SoftError << "" << none << true << true << false;
        QTest::newRow("success with text") << SyncFileItem::Success << "oops" << none << true << true << false;
        QTest::newRow("conflict") << SyncFileItem::Conflict << "" << conflict << false << true << false;
        QTest::newRow("restoration with text") << SyncFileItem::Restoration << "restored" << none << true << true << true;
        QTest::newRow("resolved conflict") << SyncFileItem::Success << "" << conflict << false << false << false;
        QTest::newRow("ignored") << SyncFileItem::FileIgnored << "" << none << false << false << true;
        // Despite its name this status is not counted as an error, and it is listed in the
        // protocol.
        QTest::newRow("blacklisted") << SyncFileItem::BlacklistedError << "" << none << false << false << true;
    }

    void testErrorAndListVisibility()
    {
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, errorString);
        QFETCH(int, instruction);
        SyncFileItem item;
        item._status = status;
        item._errorString = errorString;
        item._instruction = static_cast<DorvEnums::SyncInstructions>(instruction);
        QTEST(item.hasErrorStatus(), "hasError");
        QTEST(item.showInIssuesTab(), "issues");
        QTEST(item.showInProtocolTab(), "protocol");
    }

    void testMetaTypes()
    {
        // A lookup by name succeeds only for a type that was registered under exactly this
        // spelling, namespace included.
        QVERIFY(QMetaType::fromName("VRN::SyncFileItemPtr").isValid());
        QCOMPARE(QMetaType::fromName("VRN::SyncFileItemPtr"), QMetaType::fromType<SyncFileItemPtr>());
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Status>().valueToKey(SyncFileItem::BlacklistedError), "BlacklistedError");
        QCOMPARE(QMetaEnum::fromType<SyncFileItem::Direction>().keyCount(), 3);
    }

    // --- server properties

    void testPropertiesTypeAndSize_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<DorvEnums::ItemType>("type");
        QTest::addColumn<qint64>("size");
        QTest::newRow("directory ignores size")
            << Properties{{"resourcetype", "<d:collection/>"}, {"size", "123"}} << DorvEnums::ItemTypeDirectory << qint64(0);
        QTest::newRow("file above 2 GiB")
            << Properties{{"resourcetype", ""}, {"size", "5368709120"}} << DorvEnums::ItemTypeFile << qint64(5368709120);
        QTest::newRow("no resourcetype") << Properties{{"size", "7"}} << DorvEnums::ItemTypeFile << qint64(7);
        // Text that is no number is read as 0, the same as a missing size.
        QTest::newRow("size not a number") << Properties{{"size", "big"}} << DorvEnums::ItemTypeFile << qint64(0);
        QTest::newRow("collection is case-sensitive")
            << Properties{{"resourcetype", "Collection"}} << DorvEnums::ItemTypeFile << qint64(0);
    }

    void testPropertiesTypeAndSize()
    {
        QFETCH(Properties, properties);
        const auto item = fromProps(properties);
        QTEST(item->_type, "type");
        QTEST(item->_size, "size");
        QCOMPARE(item->_file, QStringLiteral("dir/name"));
        QCOMPARE(item->_originalFile, QStringLiteral("dir/name"));
        QCOMPARE(item->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
        QCOMPARE(item->_direction, SyncFileItem::None);
    }

    // Dates become seconds since the epoch in UTC: 23:13:20 at +0100 is 22:13:20 GMT, hence the
    // same 1700000000. The result 0 covers several cases: an empty or unreadable date, the epoch
    // itself, and an earlier day such as 31 December 1969, which would be -86400. Code that reads
    // _modtime cannot tell them apart.
    void testPropertiesModificationTime_data()
    {
        QTest::addColumn<QString>("lastModified");
        QTest::addColumn<qint64>("modtime");
        QTest::newRow("GMT") << "Tue, 14 Nov 2023 22:13:20 GMT" << qint64(1700000000);
        QTest::newRow("offset") << "Tue, 14 Nov 2023 23:13:20 +0100" << qint64(1700000000);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("garbage") << "yesterday" << qint64(0);
        QTest::newRow("epoch") << "Thu, 01 Jan 1970 00:00:00 GMT" << qint64(0);
        QTest::newRow("before epoch") << "Wed, 31 Dec 1969 00:00:00 GMT" << qint64(0);
    }

    void testPropertiesModificationTime()
    {
        QFETCH(QString, lastModified);
        QTEST(fromProps({{"getlastmodified", lastModified}})->_modtime, "modtime");
    }

    void testPropertiesSharing()
    {
        // Taken before the item is built, so the timestamp it sets should not be smaller; >=
        // allows both to fall in the same millisecond.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // The text "0" counts as a share type and not as a false value, so it marks the item as
        // shared. No permissions came along, so the permission set becomes non-null through
        // SharedItem and grants no writing.
        auto item = fromProps({{"share-types", "0"}});
        QVERIFY(!item->_remotePerm.isNull());
        QVERIFY(item->_remotePerm.hasPermission(RemotePermissions::SharedItem));
        QVERIFY(!item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed));
        QVERIFY(item->_isShared);
        QVERIFY(item->_lastShareStateFetchedTimestamp >= before);

        item = fromProps({{"permissions", "WDS"}});
        QVERIFY(item->_isShared);
        QVERIFY(item->_remotePerm.hasPermission(RemotePermissions::WriteAllowed));

        // An empty share-types adds nothing, and without S in the permissions the item is not
        // shared. The permission set is still not null, which sets this case apart from the empty
        // property map below, where nothing was reported.
        item = fromProps({{"permissions", "WD"}, {"share-types", ""}});
        QVERIFY(!item->_isShared);
        QVERIFY(!item->_remotePerm.isNull());

        item = fromProps({});
        QVERIFY(item->_remotePerm.isNull());
        QVERIFY(!item->_isShared);
    }

    // The same letter M ends up as MountedChildItem or MountedItem depending on the mode, so
    // fromProperties has to hand its last argument on to the parsing of the permissions.
    void testPropertiesMountAlgorithmIsPassedOn()
    {
        const Properties properties{{"permissions", "M"}};
        const auto child = SyncFileItem::fromProperties(QStringLiteral("m"), properties, RemotePermissions::MountedChildFromMountRoot);
        QVERIFY(child->_remotePerm.hasPermission(RemotePermissions::MountedChildItem));
        const auto asReported = SyncFileItem::fromProperties(QStringLiteral("m"), properties, RemotePermissions::MountedAsReported);
        QVERIFY(asReported->_remotePerm.hasPermission(RemotePermissions::MountedItem));
    }

    void testPropertiesEncryption_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<ItemStatus>("status");
        // Of these values "1" alone means encrypted. It maps straight to the 2.0 state, since the
        // property carries no version.
        QTest::newRow("1") << "1" << ItemStatus::EncryptedMigratedV2_0;
        QTest::newRow("0") << "0" << ItemStatus::NotEncrypted;
        QTest::newRow("true") << "true" << ItemStatus::NotEncrypted;
        QTest::newRow("empty") << "" << ItemStatus::NotEncrypted;
    }

    void testPropertiesEncryption()
    {
        QFETCH(QString, value);
        QFETCH(ItemStatus, status);
        const auto item = fromProps({{"is-encrypted", value}});
        QCOMPARE(item->_encryptionStatus, status);
        QCOMPARE(item->_serverEncryptionCapability, status);
        // The property fills the status and the server capability but leaves
        // _remoteEncryptionStatus at NotEncrypted, even for "1".
        QCOMPARE(item->_remoteEncryptionStatus, ItemStatus::NotEncrypted);
    }

    void testPropertiesLock()
    {
        auto item = fromProps({{"lock", "1"},
            {"lock-owner-displayname", "Ann Example"},
            {"lock-owner", "ann"},
            {"lock-owner-editor", "office"},
            {"lock-token", "tok"},
            {"lock-owner-type", "1"},
            {"lock-time", "1700000000"},
            {"lock-timeout", "1800"}});
        QCOMPARE(item->_lockStatus, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerDisplayName, QStringLiteral("Ann Example"));
        QCOMPARE(item->_lockOwnerId, QStringLiteral("ann"));
        QCOMPARE(item->_lockOwnerEditor, QStringLiteral("office"));
        QCOMPARE(item->_lockToken, QStringLiteral("tok"));
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::AppLock);
        QCOMPARE(item->_lockTime, 1700000000);
        QCOMPARE(item->_lockTimeout, 1800);

        // Malformed lock data falls back quietly: "x" is no owner type and becomes UserLock, the
        // negative time is raised to 0, and an empty timeout is 0.
        item = fromProps({{"lock", "0"}, {"lock-owner-type", "x"}, {"lock-time", "-5"}, {"lock-timeout", ""}});
        QCOMPARE(item->_lockStatus, SyncFileItemEnums::LockStatus::UnlockedItem);
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::UserLock);
        QCOMPARE(item->_lockTime, 0);
        QCOMPARE(item->_lockTimeout, 0);
    }

    void testPropertiesEtagChecksumLivePhoto()
    {
        // The quotes and the "-gzip" suffix are removed from the etag, and SHA1 is chosen out of
        // three checksums although MD5 stands first. _isLivePhoto is not sent as such; it follows
        // from the presence of the live photo file.
        auto item = fromProps({{"getetag", "\"5f3a-gzip\""},
            {"checksums", "MD5:aa SHA1:bb ADLER32:cc"},
            {"metadata-files-live-photo", "dir/name.mov"},
            {"id", "00000042ocid"}});
        QCOMPARE(item->_etag, QByteArray("5f3a"));
        QCOMPARE(item->_checksumHeader, QByteArray("SHA1:bb"));
        QVERIFY(item->_isLivePhoto);
        QCOMPARE(item->_livePhotoFile, QStringLiteral("dir/name.mov"));
        QCOMPARE(item->_fileId, QByteArray("00000042ocid"));

        item = fromProps({});
        QVERIFY(item->_etag.isEmpty());
        QVERIFY(item->_checksumHeader.isEmpty());
        QVERIFY(!item->_isLivePhoto);
    }

    void testPropertiesEtag_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QByteArray>("etag");
        // All four forms reduce to "abc". A server may change the form when it compresses a
        // response or marks the tag as weak, and without this step an unchanged file would look
        // changed.
        QTest::newRow("quoted") << "\"abc\"" << QByteArray("abc");
        QTest::newRow("weak") << "W/\"abc\"" << QByteArray("abc");
        QTest::newRow("gzip inside quotes") << "\"abc-gzip\"" << QByteArray("abc");
        QTest::newRow("bare") << "abc" << QByteArray("abc");
    }

    void testPropertiesEtag()
    {
        QFETCH(QString, header);
        QTEST(fromProps({{"getetag", header}})->_etag, "etag");
    }

    void testPropertiesQuota_data()
    {
        QTest::addColumn<Properties>("properties");
        QTest::addColumn<qint64>("used");
        QTest::addColumn<qint64>("available");
        const QString dir = QStringLiteral("<d:collection/>");
        QTest::newRow("directory with both") << Properties{{"resourcetype", dir}, {"quota-used-bytes", "100"}, {"quota-available-bytes", "-3"}}
                                             << qint64(100) << qint64(-3);
        // The quota is set when both values are present; one alone leaves both at -1, so the pair
        // is not half filled.
        QTest::newRow("directory with one") << Properties{{"resourcetype", dir}, {"quota-used-bytes", "100"}} << qint64(-1) << qint64(-1);
        QTest::newRow("file with both") << Properties{{"quota-used-bytes", "100"}, {"quota-available-bytes", "5"}} << qint64(-1) << qint64(-1);
        // Present but unreadable values count as present, so the result is 0 and not -1.
        QTest::newRow("directory, not numbers")
            << Properties{{"resourcetype", dir}, {"quota-used-bytes", "x"}, {"quota-available-bytes", ""}} << qint64(0) << qint64(0);
    }

    void testPropertiesQuota()
    {
        QFETCH(Properties, properties);
        const auto item = fromProps(properties);
        QTEST(item->_folderQuota.bytesUsed, "used");
        QTEST(item->_folderQuota.bytesAvailable, "available");
    }

    // --- journal records

    void testRecordRoundTrip()
    {
        QTemporaryDir dir;
        const QString localFile = dir.filePath(QStringLiteral("file.txt"));
        QVERIFY(Test::writeFile(localFile, "x"));

        const auto item = fullyPopulatedItem();
        // The record takes the inode of the file on disk and not the item's 77, which is why back
        // is later compared with rec._inode.
        const SyncJournalFileRecord rec = item->toSyncJournalFileRecordWithInode(localFile);
        QCOMPARE(rec._path, QByteArray("dir/file.txt"));
        QCOMPARE(rec._inode, inodeOf(localFile));
        QCOMPARE(rec._e2eMangledName, QStringLiteral("mängled").toUtf8());
        QCOMPARE(rec._e2eEncryptionStatus, DbStatus::EncryptedMigratedV1_2);
        QVERIFY(rec._lockstate._locked);
        // The journal holds the owner type as a plain number, and TokenLock has to be 2 there. A
        // renumbered enumerator would change the meaning of journals already written.
        QCOMPARE(rec._lockstate._lockOwnerType, qint64(2));

        const auto back = SyncFileItem::fromSyncJournalFileRecord(rec);
        QCOMPARE(back->_file, item->_file);
        QCOMPARE(back->_inode, rec._inode);
        QCOMPARE(back->_modtime, item->_modtime);
        QCOMPARE(back->_type, item->_type);
        QCOMPARE(back->_etag, item->_etag);
        QCOMPARE(back->_fileId, item->_fileId);
        QCOMPARE(back->_size, item->_size);
        QCOMPARE(back->_remotePerm, item->_remotePerm);
        QCOMPARE(back->_ignoredChildrenRemote, item->_ignoredChildrenRemote);
        QCOMPARE(back->_checksumHeader, item->_checksumHeader);
        QCOMPARE(back->_encryptedFileName, item->_encryptedFileName);
        QCOMPARE(back->_encryptionStatus, item->_encryptionStatus);
        // The item built above does not set the capability; it is derived from the stored
        // encryption status when the record is read.
        QCOMPARE(back->_serverEncryptionCapability, item->_encryptionStatus);
        QCOMPARE(back->_lockStatus, item->_lockStatus);
        QCOMPARE(back->_lockOwnerDisplayName, item->_lockOwnerDisplayName);
        QCOMPARE(back->_lockOwnerId, item->_lockOwnerId);
        QCOMPARE(back->_lockOwnerType, item->_lockOwnerType);
        QCOMPARE(back->_lockOwnerEditor, item->_lockOwnerEditor);
        QCOMPARE(back->_lockTime, item->_lockTime);
        QCOMPARE(back->_lockTimeout, item->_lockTimeout);
        QCOMPARE(back->_lockToken, item->_lockToken);
        QCOMPARE(back->_isShared, item->_isShared);
        QCOMPARE(back->_sharedByMe, item->_sharedByMe);
        QCOMPARE(back->_lastShareStateFetchedTimestamp, item->_lastShareStateFetchedTimestamp);
        QCOMPARE(back->_isLivePhoto, item->_isLivePhoto);
        QCOMPARE(back->_livePhotoFile, item->_livePhotoFile);
        QCOMPARE(back->_folderQuota.bytesUsed, item->_folderQuota.bytesUsed);
        QCOMPARE(back->_folderQuota.bytesAvailable, item->_folderQuota.bytesAvailable);

        // What a run decides is never read back from the journal.
        QCOMPARE(back->_status, SyncFileItem::NoStatus);
        QCOMPARE(back->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
        QCOMPARE(back->_direction, SyncFileItem::None);
        QVERIFY(back->_originalFile.isEmpty());
        QVERIFY(back->_errorString.isEmpty());
    }

    void testRecordUsesRenameTargetAndKeepsInodeWhenUnreadable()
    {
        auto item = fullyPopulatedItem();
        item->_renameTarget = QStringLiteral("moved/here.txt");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Failed to query the 'inode' for file")));
        // The path passed in is where the inode is looked up; the record's _path comes from the
        // item instead, here its rename target.
        const auto rec = item->toSyncJournalFileRecordWithInode(QStringLiteral("/nonexistent/quillmoor/here.txt"));
        QCOMPARE(rec._path, QByteArray("moved/here.txt"));
        // The failed query leaves the item's 77 in place instead of writing 0, so the journal does
        // not lose an inode that was already known.
        QCOMPARE(rec._inode, quint64(77));
    }

    void testRecordItemType_data()
    {
        QTest::addColumn<DorvEnums::ItemType>("itemType");
        QTest::addColumn<DorvEnums::ItemType>("recordType");
        QTest::newRow("file") << DorvEnums::ItemTypeFile << DorvEnums::ItemTypeFile;
        QTest::newRow("directory") << DorvEnums::ItemTypeDirectory << DorvEnums::ItemTypeDirectory;
        QTest::newRow("virtual file") << DorvEnums::ItemTypeVirtualFile << DorvEnums::ItemTypeVirtualFile;
        QTest::newRow("virtual directory") << DorvEnums::ItemTypeVirtualDirectory << DorvEnums::ItemTypeVirtualDirectory;
        // The two transitional types describe work in this run. The journal gets the type the item
        // has once that work is done, a plain file after a download and a virtual file after
        // dehydration.
        QTest::newRow("download becomes file") << DorvEnums::ItemTypeVirtualFileDownload << DorvEnums::ItemTypeFile;
        QTest::newRow("dehydration becomes virtual") << DorvEnums::ItemTypeVirtualFileDehydration << DorvEnums::ItemTypeVirtualFile;
    }

    void testRecordItemType()
    {
        QFETCH(DorvEnums::ItemType, itemType);
        QTemporaryDir dir;
        auto item = itemAt(QStringLiteral("f"));
        item->_type = itemType;
        if (itemType == DorvEnums::ItemTypeVirtualFileDownload) {
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^Changing item type from ItemTypeVirtualFileDownload to normal file")));
        }
        // The temporary directory serves as the local path for every row: it exists, so the inode
        // query succeeds without its warning, and the record's type comes from the item and not
        // from the disk.
        QTEST(item->toSyncJournalFileRecordWithInode(dir.path())._type, "recordType");
    }

    void testUpdateLockStateFromRecordTouchesOnlyLockData()
    {
        SyncJournalFileRecord rec;
        // Path and etag differ from the item's, so copying more than the lock data would show in
        // the checks of _file and _etag below.
        rec._path = "other";
        rec._etag = "other-etag";
        rec._lockstate._locked = true;
        rec._lockstate._lockOwnerId = QStringLiteral("bob");
        rec._lockstate._lockOwnerDisplayName = QStringLiteral("Bob");
        rec._lockstate._lockOwnerType = 1;
        rec._lockstate._lockEditorApp = QStringLiteral("app");
        rec._lockstate._lockTime = 5;
        rec._lockstate._lockTimeout = 6;
        rec._lockstate._lockToken = QStringLiteral("t");

        auto item = itemAt(QStringLiteral("mine"));
        item->_etag = "mine";
        item->updateLockStateFromDbRecord(rec);
        QCOMPARE(item->_lockStatus, SyncFileItemEnums::LockStatus::LockedItem);
        QCOMPARE(item->_lockOwnerId, QStringLiteral("bob"));
        QCOMPARE(item->_lockOwnerDisplayName, QStringLiteral("Bob"));
        QCOMPARE(item->_lockOwnerType, SyncFileItemEnums::LockOwnerType::AppLock);
        QCOMPARE(item->_lockOwnerEditor, QStringLiteral("app"));
        QCOMPARE(item->_lockTime, 5);
        QCOMPARE(item->_lockTimeout, 6);
        QCOMPARE(item->_lockToken, QStringLiteral("t"));
        QCOMPARE(item->_file, QStringLiteral("mine"));
        QCOMPARE(item->_etag, QByteArray("mine"));

        // The owner and token are still filled in, so the status must follow _locked and not the
        // presence of lock details.
        rec._lockstate._locked = false;
        item->updateLockStateFromDbRecord(rec);
        QCOMPARE(item->_lockStatus, SyncFileItemEnums::LockStatus::UnlockedItem);
    }

    // --- encryption states

    void testFromDbEncryptionStatus_data()
    {
        QTest::addColumn<DbStatus>("db");
        QTest::addColumn<ItemStatus>("item");
        QTest::newRow("not") << DbStatus::NotEncrypted << ItemStatus::NotEncrypted;
        QTest::newRow("encrypted") << DbStatus::Encrypted << ItemStatus::Encrypted;
        // This mapping loses information: toDbEncryptionStatus turns Encrypted back into plain
        // Encrypted, so an item that is read from such a record and written again drops the
        // invalid mark.
        QTest::newRow("invalid 1.2") << DbStatus::EncryptedMigratedV1_2Invalid << ItemStatus::Encrypted;
        QTest::newRow("1.2") << DbStatus::EncryptedMigratedV1_2 << ItemStatus::EncryptedMigratedV1_2;
        QTest::newRow("2.0") << DbStatus::EncryptedMigratedV2_0 << ItemStatus::EncryptedMigratedV2_0;
        // A number from the journal that matches no known state is read as not encrypted instead
        // of being passed on.
        QTest::newRow("unknown value") << static_cast<DbStatus>(9) << ItemStatus::NotEncrypted;
    }

    void testFromDbEncryptionStatus()
    {
        QFETCH(DbStatus, db);
        QTEST(EncryptionStatusEnums::fromDbEncryptionStatus(db), "item");
    }

    void testToDbEncryptionStatus_data()
    {
        QTest::addColumn<ItemStatus>("item");
        QTest::addColumn<DbStatus>("db");
        QTest::newRow("not") << ItemStatus::NotEncrypted << DbStatus::NotEncrypted;
        QTest::newRow("encrypted") << ItemStatus::Encrypted << DbStatus::Encrypted;
        QTest::newRow("1.2") << ItemStatus::EncryptedMigratedV1_2 << DbStatus::EncryptedMigratedV1_2;
        QTest::newRow("2.0") << ItemStatus::EncryptedMigratedV2_0 << DbStatus::EncryptedMigratedV2_0;
        QTest::newRow("unknown value") << static_cast<ItemStatus>(9) << DbStatus::NotEncrypted;
    }

    void testToDbEncryptionStatus()
    {
        QFETCH(ItemStatus, item);
        QTEST(EncryptionStatusEnums::toDbEncryptionStatus(item), "db");
    }

    // Each state covers a range that starts at its version: below 1.0 nothing is encrypted, from
    // 1.0 up to but excluding 1.2 it is Encrypted, from 1.2 up to but excluding 2.0 the 1.2 state,
    // and from 2.0 on the 2.0 state. So 1.9 still belongs to 1.2, and 2.1 needs no state of its
    // own.
    void testFromApiVersion_data()
    {
        QTest::addColumn<double>("version");
        QTest::addColumn<ItemStatus>("status");
        QTest::newRow("0.9") << 0.9 << ItemStatus::NotEncrypted;
        QTest::newRow("1.0") << 1.0 << ItemStatus::Encrypted;
        QTest::newRow("1.1") << 1.1 << ItemStatus::Encrypted;
        QTest::newRow("1.2") << 1.2 << ItemStatus::EncryptedMigratedV1_2;
        QTest::newRow("1.9") << 1.9 << ItemStatus::EncryptedMigratedV1_2;
        QTest::newRow("2.0") << 2.0 << ItemStatus::EncryptedMigratedV2_0;
        QTest::newRow("2.1") << 2.1 << ItemStatus::EncryptedMigratedV2_0;
    }

    void testFromApiVersion()
    {
        QFETCH(double, version);
        QTEST(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(version), "status");
    }
};

QUILLMOOR_TEST_MAIN(TestSyncFileItem)
#include "tst_syncfileitem.moc"
