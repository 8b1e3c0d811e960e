// The migration of an encrypted folder tree of the 1.x metadata format to
// version 2 during a sync run, against the test server, and its failures.

#include "e2eserverfixture.h"

#include "harrowfieldpropagator.h"
#include "testutils.h"
#include "updatemigratede2eemetadatajob.h"

using namespace VRN;
using namespace VRN::Test;

// Each data row builds its own two-level encrypted tree in the 1.2 format on the test server, runs
// one migration job over it and compares what the job left in the items, the journal and the
// stored documents. The failing rows leave out a journal record or plant a server fault before the
// job starts. The server fixture serves all rows, so folder names are numbered and faults are
// cleared after each row. The key test at the end uses only a static function and needs no server.
class TestUpdateMigratedE2eeMetadataJob : public QObject
{
    Q_OBJECT

    E2eServerFixture _fixture;
    // Set up for format 1.2 and used only to store the first documents; the migration itself runs
    // as the fixture's own alice.
    AccountPtr _legacyAlice;
    // Handed to each row's propagator. As a member it outlives that local object.
    QSet<QString> _bulkUploadBlackList;
    // Incremented before use, so a full run works in Legacy1 to Legacy4 and no row meets the
    // folders of another.
    int _treeCount = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        // The server must be up before the next line, which builds an account from its URL.
        QVERIFY2(_fixture.start(&error), qPrintable(error));
        _legacyAlice = e2eAccount(_fixture.server().url(), QStringLiteral("alice"), QStringLiteral("1.2"));
    }

    // Qt Test calls this after every data row, so a planted fault cannot reach the next one. The
    // lock check covers the failing rows too: a job that stops halfway must still have released
    // its lock.
    void cleanup()
    {
        _fixture.server().clearFaults();
        QVERIFY(!_fixture.anyFolderLocked());
    }

    // The test puts the top folder's name in place of %1, so the third row of a full run expects
    // "Error updating metadata for a folder Legacy3:Error locking folder." For the successful row
    // the expected text stays empty.
    void testMigration_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("migrated") << QStringLiteral("ok") << int(SyncFileItem::Success) << QString();
        QTest::newRow("top-level folder not in the journal") << QStringLiteral("nojournal") << int(SyncFileItem::NormalError)
                                                             << QStringLiteral("Error updating metadata for a folder %1");
        QTest::newRow("lock refused") << QStringLiteral("lock") << int(SyncFileItem::NormalError)
                                      << QStringLiteral("Error updating metadata for a folder %1:Error locking folder.");
        // The message names the nested folder by its encrypted server path, as in Legacy4/4c2d,
        // and not by its local name Sub.
        QTest::newRow("nested folder refused") << QStringLiteral("nested") << int(SyncFileItem::NormalError)
                                               << QStringLiteral("Error updating metadata for a folder %1/4c2d");
    }

    void testMigration()
    {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QFETCH(QString, error);

        // A 1.2 tree: Top (plain name) / Sub (encrypted name, own key).
        const auto top = QStringLiteral("Legacy%1").arg(++_treeCount);
        const auto subServer = top + QStringLiteral("/4c2d");
        const auto topId = _fixture.makeFolder(top);
        const auto subId = _fixture.makeFolder(subServer);
        QVERIFY(_fixture.storeFirstDocument(_legacyAlice, top, top));
        // The nested document is stored with Top as its top-level folder, the same pairing that
        // the fetch after the migration uses.
        QVERIFY(_fixture.storeFirstDocument(_legacyAlice, subServer, top));
        // In the old format the version sits inside "metadata"; version 2 documents are checked
        // further down by a "version" at the top level. Going through QVariant accepts the value
        // both as a JSON number and as a string.
        QCOMPARE(_fixture.storedDocument(topId).value(QStringLiteral("metadata")).toObject().value(QStringLiteral("version")).toVariant().toString(),
            QStringLiteral("1.2"));
        const auto legacy = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV1_2;
        // Only Top's record is left out. Sub is recorded in every row, so its journal status can
        // be compared after a failure as well.
        if (situation != QLatin1String("nojournal")) {
            QVERIFY(_fixture.recordFolder(top, topId, QString(), legacy));
        }
        QVERIFY(_fixture.recordFolder(top + QStringLiteral("/Sub"), subId, subServer, legacy));
        if (situation == QLatin1String("lock")) {
            _fixture.server().addFault({{QStringLiteral("method"), QStringLiteral("POST")},
                {QStringLiteral("path"), QStringLiteral("/lock/")}, {QStringLiteral("status"), 423}});
        } else if (situation == QLatin1String("nested")) {
            // This refuses the PUT for Sub's id only. Top can still be locked, which makes the
            // failure happen inside the tree and not at its start.
            _fixture.server().addFault({{QStringLiteral("method"), QStringLiteral("PUT")},
                {QStringLiteral("path"), QStringLiteral("meta-data/%1$").arg(QString::fromLatin1(subId))},
                {QStringLiteral("status"), 403}});
        }

        const auto alice = _fixture.alice();
        HarrowfieldPropagator propagator(alice, _fixture.localPath(), QStringLiteral("/"), _fixture.journal(), _bulkUploadBlackList);
        // Both items start as 1.2 and marked for a metadata update, so any later status of 2.0
        // must come from the job. The encrypted name is empty for Top, whose server name is plain.
        const auto folderItem = [&](const QString &path, const QString &encrypted, const QByteArray &fileId) {
            auto item = SyncFileItemPtr::create();
            item->_file = path;
            item->_encryptedFileName = encrypted;
            item->_type = DorvEnums::ItemTypeDirectory;
            item->_fileId = fileId;
            item->_etag = "etag";
            item->_modtime = 1700000000;
            item->_instruction = DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
            item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2;
            item->_encryptedMetadataNeedsUpdate = true;
            return item;
        };
        const auto topItem = folderItem(top, QString(), topId);
        const auto subItem = folderItem(top + QStringLiteral("/Sub"), subServer, subId);

        auto *job = new UpdateMigratedE2eeMetadataJob(&propagator, topItem, propagator.fullRemotePath(top), propagator.remotePath());
        QCOMPARE(job->fullRemotePath(), QStringLiteral("/") + top);
        QCOMPARE(job->parallelism(), PropagatorJob::WaitForFinished);
        // Sub's item goes in before the job is scheduled; the checks below read the job's result
        // from this same shared item.
        job->addSubJobItem(subItem);
        // The spy is connected before scheduling, so even an early finish is recorded.
        QSignalSpy finished(job, &PropagatorJob::finished);
        QVERIFY(job->scheduleSelfOrChild());
        QVERIFY(waitFor(finished));
        QVERIFY(settle(alice->networkAccessManager()));
        // Counted after the network has settled, so that a second finished signal arriving late
        // would be noticed.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).value<SyncFileItem::Status>(), SyncFileItem::Status(status));
        // Once finished, the job has nothing more to schedule and must say so.
        QVERIFY(!job->scheduleSelfOrChild());
        QCOMPARE(topItem->_errorString, error.arg(top));

        const auto v2 = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        const auto topVersion = _fixture.storedDocument(topId).value(QStringLiteral("version")).toString();
        const auto subVersion = _fixture.storedDocument(subId).value(QStringLiteral("version")).toString();
        // After a failure Sub must still count as 1.2 in the item and in the journal. Its document
        // is only checked for not being 2.0, because a 1.2 document has its version elsewhere and
        // subVersion may be empty. Top's version is not checked here.
        if (status != int(SyncFileItem::Success)) {
            QCOMPARE(subItem->_encryptionStatus, EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
            QCOMPARE(_fixture.record(top + QStringLiteral("/Sub"))._e2eEncryptionStatus, legacy);
            QVERIFY(subVersion != QLatin1String("2.0"));
            return;
        }

        // Both folders are version 2 now, readable with the top-level keys.
        QCOMPARE(topVersion, QStringLiteral("2.0"));
        QCOMPARE(subVersion, QStringLiteral("2.0"));
        const auto topMetadata = _fixture.fetch(alice, top, top);
        QVERIFY(topMetadata);
        // The migrated top-level document must list alice as its one user.
        QCOMPARE(topMetadata->folderUserIds(), QStringList{QStringLiteral("alice")});
        const auto subMetadata = _fixture.fetch(alice, subServer, top);
        QVERIFY(subMetadata);
        QVERIFY(subMetadata->isVersion2AndUp());

        for (const auto &item : {topItem, subItem}) {
            QCOMPARE(item->_encryptionStatus, v2);
            QCOMPARE(item->_remoteEncryptionStatus, v2);
        }
        QCOMPARE(subItem->_serverEncryptionCapability, v2);
        // The job reports its result through the finished signal and leaves the item's own status
        // untouched.
        QCOMPARE(topItem->_status, SyncFileItem::NoStatus);
        QCOMPARE(_fixture.record(top)._e2eEncryptionStatus, EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0);
    }

    // The key is the remote path plus the item's server name, without the leading slash. With no
    // encrypted name the local one is used, giving Top/Sub; with one, "/Docs/" and "Top/8a7b" give
    // Docs/Top/8a7b.
    void testSubJobItemKey()
    {
        SyncFileItem item;
        item._file = QStringLiteral("Top/Sub");
        QCOMPARE(UpdateMigratedE2eeMetadataJob::subJobItemKey(QStringLiteral("/"), item), QStringLiteral("Top/Sub"));
        item._encryptedFileName = QStringLiteral("Top/8a7b");
        QCOMPARE(UpdateMigratedE2eeMetadataJob::subJobItemKey(QStringLiteral("/Docs/"), item), QStringLiteral("Docs/Top/8a7b"));
    }
};

QUILLMOOR_TEST_MAIN(TestUpdateMigratedE2eeMetadataJob)
#include "tst_updatemigratede2eemetadatajob.moc"
