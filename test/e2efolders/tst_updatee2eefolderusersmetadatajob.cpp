// The folder users job against the test server: a user added to and removed
// from an encrypted folder with nested encrypted folders, what the user can
// read afterwards, the nested folders' sync items, and the failures that
// must not pass for success (refused lock, failed uploads).

#include "e2eserverfixture.h"

#include "testutils.h"
#include "updatee2eefolderusersmetadatajob.h"

using namespace VRN;
using namespace VRN::Test;

using Job = UpdateE2eeFolderUsersMetadataJob;

namespace {

// One folder tree as the server and the tests address it. The ids lead to the stored documents and
// the request log, the server paths to the nested folders' sync items. The top folder's name is
// not encrypted, so its one path serves for both journal and server.
struct Tree
{
    QString top;
    QByteArray topId;
    QByteArray subId;
    QByteArray deepId;
    QString subServerPath;
    QString deepServerPath;
};

// What `reader` can read of a folder's stored document.
std::unique_ptr<FolderMetadata> readAs(const AccountPtr &reader, const QJsonObject &stored,
    const RootEncryptedFolderInfo &root, FolderMetadata::FolderType type)
{
    // Built straight from the server's JSON with the reader's own account, so the result depends
    // on the reader's keys and on `root`, not on anything the job holds in memory. For a nested
    // folder, `root` has to carry the keys of the top-level one.
    auto metadata = std::make_unique<FolderMetadata>(reader, QStringLiteral("/"),
        envelope(stored.value(QStringLiteral("metadata")).toString().toUtf8()), root,
        stored.value(QStringLiteral("signature")).toString().toLatin1(), type);
    // isValid() means something only once setup is over, so the object is not handed out earlier.
    waitForSetup(metadata.get());
    return metadata;
}

}

// The job acts as alice, while bob is a second account on the same server, used to check from
// outside what the stored documents really allow. Each test builds its own folders, runs a job and
// then reads the server's state again instead of relying on the job's report.
class TestUpdateE2eeFolderUsersMetadataJob : public QObject
{
    Q_OBJECT

    E2eServerFixture _fixture;
    AccountPtr _bob;
    int _treeCount = 0;

    // Top (plain name) / Sub (encrypted name) / Deep (encrypted name, a
    // virtual folder), a file between them; all recorded in the journal.
    bool makeTree(Tree *tree)
    {
        const auto alice = _fixture.alice();
        tree->top = QStringLiteral("Shared%1").arg(++_treeCount);
        // For the first tree the server knows Shared1/5f3a9c/b71e04 where the journal has
        // Shared1/Sub/Deep. Requests, sync item keys and error messages go by the server's form.
        tree->subServerPath = tree->top + QStringLiteral("/5f3a9c");
        tree->deepServerPath = tree->subServerPath + QStringLiteral("/b71e04");
        tree->topId = _fixture.makeFolder(tree->top);
        tree->subId = _fixture.makeFolder(tree->subServerPath);
        tree->deepId = _fixture.makeFolder(tree->deepServerPath);
        // The chain stops at the first step that fails. Each document names tree->top as its
        // top-level folder, because nested documents use that folder's keys. The journal gets a
        // plain file beside the folders, which the walk has to pass over, and a virtual directory,
        // which it must not miss.
        return _fixture.storeFirstDocument(alice, tree->top, tree->top)
            && _fixture.storeFirstDocument(alice, tree->subServerPath, tree->top)
            && _fixture.storeFirstDocument(alice, tree->deepServerPath, tree->top)
            && _fixture.recordFolder(tree->top, tree->topId)
            && _fixture.recordFolder(tree->top + QStringLiteral("/Sub"), tree->subId, tree->subServerPath)
            && _fixture.recordFolder(tree->top + QStringLiteral("/Sub/notes.txt"), "99", tree->subServerPath + QStringLiteral("/aa11"),
                EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0, DorvEnums::ItemTypeFile)
            && _fixture.recordFolder(tree->top + QStringLiteral("/Sub/Deep"), tree->deepId, tree->deepServerPath,
                EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0, DorvEnums::ItemTypeVirtualDirectory);
    }

    // The certificate is filled in only when bob is added and none was passed. Removing needs
    // none, and for another user it stays null, which leaves the job to look for the key itself.
    Job *makeJob(const Tree &tree, Job::Operation operation, const QString &userId = QStringLiteral("bob"),
        const QSslCertificate &certificate = QSslCertificate())
    {
        auto certificateToUse = certificate;
        if (operation == Job::AddUser && certificate.isNull() && userId == QLatin1String("bob")) {
            certificateToUse = _bob->e2e()->getCertificate();
        }
        // A leading slash is dropped from the path.
        return new Job(_fixture.alice(), _fixture.journal(), QStringLiteral("/"), operation, QLatin1Char('/') + tree.top,
            userId, QStringLiteral("Bob B."), certificateToUse);
    }

    // Runs the job; the code and message of its one finished().
    QPair<int, QString> run(Job *job)
    {
        // The spy comes before start() so that an immediate failure is caught. After start() the
        // job pointer is not used again, since the job may delete itself once it has reported; the
        // spy keeps the arguments it recorded.
        QSignalSpy finished(job, &Job::finished);
        job->start();
        if (!waitFor(finished)) {
            // The codes from -100 downwards are this helper's own and differ from the HTTP
            // statuses and the -1 that the tests expect of a job, so a timeout cannot pass for an
            // expected failure.
            return {-100, QStringLiteral("no answer")};
        }
        if (!settle(_fixture.alice()->networkAccessManager())) {
            return {-102, QStringLiteral("requests still running")};
        }
        // Checked only after the network is quiet, so a second report from a late reply is counted
        // too.
        if (finished.size() != 1) {
            return {-101, QStringLiteral("%1 reports").arg(finished.size())};
        }
        return {finished.first().at(0).toInt(), finished.first().at(1).toString()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        // Needs the server's address, so it can only follow a successful start.
        _bob = e2eAccount(_fixture.server().url(), QStringLiteral("bob"));
    }

    // Runs after each test and data row. No test may leave a folder locked, whichever way its job
    // ended; testKeepLock has to release its lock itself.
    void cleanup()
    {
        _fixture.server().clearFaults();
        QVERIFY(!_fixture.anyFolderLocked());
    }

    void testAddThenRemoveUser()
    {
        Tree tree;
        QVERIFY(makeTree(&tree));
        // The starting point: without this check, bob's access further down would not prove that
        // the job gave it to him.
        const auto bobCannotRead = readAs(_bob, _fixture.serverFolder(tree.topId), RootEncryptedFolderInfo::makeDefault(),
            FolderMetadata::FolderType::Root);
        QVERIFY(!bobCannotRead->isValid());

        // The sync items of the nested folders, under the key the walk uses.
        auto subItem = SyncFileItemPtr::create();
        auto deepItem = SyncFileItemPtr::create();
        const auto subKey = Job::nestedFolderPath(QStringLiteral("/"), tree.subServerPath);
        // With "/" as remote root the server path is its own key. With "/Docs/" and "/Top/x" the
        // slashes at the joint become one and the leading one goes, giving Docs/Top/x. An item
        // filed under any other spelling would not be found.
        QCOMPARE(subKey, tree.subServerPath);
        QCOMPARE(Job::nestedFolderPath(QStringLiteral("/Docs/"), QStringLiteral("/Top/x")), QStringLiteral("Docs/Top/x"));

        auto *add = makeJob(tree, Job::AddUser);
        QCOMPARE(add->path(), tree.top);
        // The third entry has a null item and a key that matches no folder in the tree; the job
        // must cope with such an entry in the map.
        add->setSubJobSyncItems({{subKey, subItem}, {Job::nestedFolderPath(QStringLiteral("/"), tree.deepServerPath), deepItem},
            {QStringLiteral("elsewhere"), SyncFileItemPtr()}});
        QPointer<Job> addGuard(add);
        QSignalSpy addUnlocked(add, &Job::folderUnlocked);
        const auto since = _fixture.lastSeq();
        QCOMPARE(run(add), qMakePair(200, QString()));
        // One signal for three folders: the nested ones are written under the top folder's lock
        // and have none of their own to release.
        QCOMPARE(addUnlocked.size(), 1);
        QVERIFY(!addGuard); // deleted after its report

        // One lock over the whole tree, nested folders written under its
        // token, parents first.
        const auto id = [](const QByteArray &fileId) { return QString::fromLatin1(fileId); };
        // The top document is written before a nested one is read, and the lock is released only
        // after the last PUT. The file with id 99 does not appear, so the walk took up folders
        // only.
        QCOMPARE(_fixture.e2eRequests(since),
            QStringList({QStringLiteral("GET v2/meta-data/") + id(tree.topId), QStringLiteral("POST v2/lock/") + id(tree.topId),
                QStringLiteral("PUT v2/meta-data/") + id(tree.topId), QStringLiteral("GET v2/meta-data/") + id(tree.subId),
                QStringLiteral("PUT v2/meta-data/") + id(tree.subId), QStringLiteral("GET v2/meta-data/") + id(tree.deepId),
                QStringLiteral("PUT v2/meta-data/") + id(tree.deepId), QStringLiteral("DELETE v2/lock/") + id(tree.topId)}));
        // Both items began without an encryption status, so these values come from the job. Deep
        // is included although the journal lists it as a virtual directory.
        for (const auto &item : {subItem, deepItem}) {
            QCOMPARE(item->_encryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
            QCOMPARE(item->_remoteEncryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
            QCOMPARE(item->_serverEncryptionCapability, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        }

        // Bob reads the top-level folder and, with its keys, the nested ones.
        const auto bobTop = readAs(_bob, _fixture.serverFolder(tree.topId), RootEncryptedFolderInfo::makeDefault(),
            FolderMetadata::FolderType::Root);
        QVERIFY(bobTop->isValid());
        auto users = bobTop->folderUserIds();
        users.sort();
        QCOMPARE(users, QStringList({QStringLiteral("alice"), QStringLiteral("bob")}));
        // Taken from bob's own view of the top folder, so opening the nested documents shows that
        // he needs nothing from alice's account. The object is kept for use after his removal.
        const RootEncryptedFolderInfo bobKeys(tree.top, bobTop->binaryMetadataKeyForEncryption(),
            bobTop->binaryMetadataKeyForDecryption(), bobTop->keyChecksums());
        for (const auto &nested : {tree.subId, tree.deepId}) {
            QVERIFY(readAs(_bob, _fixture.serverFolder(nested), bobKeys, FolderMetadata::FolderType::Nested)->isValid());
        }

        // Removed again: bob's old keys open nothing, alice reads it all.
        auto *remove = makeJob(tree, Job::RemoveUser, QStringLiteral("bob"));
        // No sync items are set this time; the walk works without them.
        QCOMPARE(run(remove), qMakePair(200, QString()));
        QVERIFY(!readAs(_bob, _fixture.serverFolder(tree.topId), RootEncryptedFolderInfo::makeDefault(),
            FolderMetadata::FolderType::Root)->isValid());
        // These are the keys that opened the same folders before. That they fail now shows that
        // the nested documents were encrypted anew under other keys, and that bob was not merely
        // dropped from the user list.
        for (const auto &nested : {tree.subId, tree.deepId}) {
            QVERIFY(!readAs(_bob, _fixture.serverFolder(nested), bobKeys, FolderMetadata::FolderType::Nested)->isValid());
        }
        // Removing a user must not lock out the one who stays: alice has to get through all three
        // folders with the new keys.
        const auto aliceTop = _fixture.fetch(_fixture.alice(), tree.top, tree.top);
        QVERIFY(aliceTop);
        QCOMPARE(aliceTop->folderUserIds(), QStringList{QStringLiteral("alice")});
        QVERIFY(_fixture.fetch(_fixture.alice(), tree.subServerPath, tree.top));
        QVERIFY(_fixture.fetch(_fixture.alice(), tree.deepServerPath, tree.top));
    }

    // "message" may hold a %1 for the folder, which is known only when the row runs. "bobInTop"
    // tells whether the top document already lets bob in when the job gives up.
    void testFailures_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("bobInTop");

        const auto updateError = QStringLiteral("Error updating metadata for a folder %1");
        QTest::newRow("lock refused") << QStringLiteral("lock") << 423 << updateError + QStringLiteral(":Error locking folder.") << false;
        QTest::newRow("top upload fails") << QStringLiteral("top") << 500 << updateError << false;
        // The top folder is written before the walk reaches Sub, and its change is not taken back,
        // so bob can read it although the job reports 403. This is the only row where that holds.
        QTest::newRow("nested upload fails") << QStringLiteral("nested") << 403 << updateError << true;
        QTest::newRow("no public key") << QStringLiteral("nokey") << 404 << QStringLiteral("Could not fetch public key for user Bob B.") << false;
        // Here the code is -1 and not an HTTP status.
        QTest::newRow("not in the journal") << QStringLiteral("nojournal") << -1 << updateError << false;
    }

    void testFailures()
    {
        QFETCH(QString, situation);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(bool, bobInTop);

        Tree tree;
        QVERIFY(makeTree(&tree));
        auto folderInMessage = tree.top;
        if (situation == QLatin1String("lock")) {
            _fixture.server().addFault({{QStringLiteral("method"), QStringLiteral("POST")},
                {QStringLiteral("path"), QStringLiteral("/lock/")}, {QStringLiteral("status"), 423}});
        } else if (situation == QLatin1String("top")) {
            // The $ ties the pattern to the end of the path, so a fault for id 4 would not hit id
            // 41 as well. Only PUT is refused, which lets the job read the document and take the
            // lock first.
            _fixture.server().addFault({{QStringLiteral("method"), QStringLiteral("PUT")},
                {QStringLiteral("path"), QStringLiteral("meta-data/%1$").arg(QString::fromLatin1(tree.topId))},
                {QStringLiteral("status"), 500}});
        } else if (situation == QLatin1String("nested")) {
            _fixture.server().addFault({{QStringLiteral("method"), QStringLiteral("PUT")},
                {QStringLiteral("path"), QStringLiteral("meta-data/%1$").arg(QString::fromLatin1(tree.subId))},
                {QStringLiteral("status"), 403}});
            // The message names the folder whose upload failed, by its server path and not by its
            // journal name Sub.
            folderInMessage = tree.subServerPath;
        }

        Job *job = nullptr;
        if (situation == QLatin1String("nokey")) {
            // Neither the keychain nor the server knows the user.
            job = makeJob(tree, Job::AddUser, QStringLiteral("nobody"));
        } else if (situation == QLatin1String("nojournal")) {
            // Bob's certificate is supplied, so the missing journal record is left as the cause of
            // the failure and not a missing key.
            job = new Job(_fixture.alice(), _fixture.journal(), QStringLiteral("/"), Job::AddUser, QStringLiteral("Unknown"),
                QStringLiteral("bob"), QStringLiteral("Bob B."), _bob->e2e()->getCertificate());
            folderInMessage = QStringLiteral("Unknown");
        } else {
            job = makeJob(tree, Job::AddUser);
        }
        // Gives the job a parent that deletes it at the end of the test if it still exists. A job
        // that has deleted itself by then has also left its parent's list of children, so it is
        // not deleted twice.
        std::unique_ptr<QObject> owner(new QObject);
        job->setParent(owner.get());
        QPointer<Job> guard(job);
        // Deep is last in the walk. In the "nested" row the upload for Sub fails before Deep's
        // turn, so even there the item must keep its initial status.
        auto deepItem = SyncFileItemPtr::create();
        job->setSubJobSyncItems({{Job::nestedFolderPath(QStringLiteral("/"), tree.deepServerPath), deepItem}});

        const auto result = run(job);
        QCOMPARE(result.first, code);
        QCOMPARE(result.second, message.arg(folderInMessage));
        QVERIFY(!_fixture.anyFolderLocked());
        // A failed walk leaves the folders not yet reached as they were.
        QCOMPARE(deepItem->_encryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::NotEncrypted);
        // Read from the server again, since the job's error code does not tell how far the change
        // got.
        const auto bobTop = readAs(_bob, _fixture.serverFolder(tree.topId), RootEncryptedFolderInfo::makeDefault(),
            FolderMetadata::FolderType::Root);
        QCOMPARE(bobTop->isValid(), bobInTop);
    }

    void testKeepLock()
    {
        // A folder without nested folders stays locked for the caller.
        const auto name = QStringLiteral("Kept");
        const auto fileId = _fixture.makeFolder(name);
        QVERIFY(_fixture.storeFirstDocument(_fixture.alice(), name, name));
        QVERIFY(_fixture.recordFolder(name, fileId));
        // Built directly because makeJob() works on a whole tree, and started below without run(),
        // which always calls start() with its default and so cannot ask for the lock to be kept.
        auto *job = new Job(_fixture.alice(), _fixture.journal(), QStringLiteral("/"), Job::AddUser, name,
            QStringLiteral("bob"), QStringLiteral("Bob B."), _bob->e2e()->getCertificate());
        QPointer<Job> guard(job);
        QSignalSpy finished(job, &Job::finished);
        QSignalSpy unlocked(job, &Job::folderUnlocked);
        // With true the job reports success but leaves the folder locked, and it stays alive so
        // that the caller can use its token and unlock later.
        job->start(true);
        QVERIFY(waitFor(finished));
        QCOMPARE(finished.first().at(0).toInt(), 200);
        QVERIFY(_fixture.serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        QVERIFY(!job->folderToken().isEmpty());

        // Releasing the lock is now up to the caller. Without this call the folder would stay
        // locked and the check in cleanup() would fail.
        job->unlockFolder(EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success);
        QVERIFY(waitFor(unlocked));
        QVERIFY(settle(_fixture.alice()->networkAccessManager()));
        // Unlocking is announced by folderUnlocked() alone; finished() must not come a second
        // time. The job deletes itself only after this step, not after its report as in the
        // default case.
        QCOMPARE(finished.size(), 1);
        QVERIFY(!_fixture.serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        QVERIFY(!guard);
    }
};

QUILLMOOR_TEST_MAIN(TestUpdateE2eeFolderUsersMetadataJob)
#include "tst_updatee2eefolderusersmetadatajob.moc"
