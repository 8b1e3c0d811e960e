// The folder metadata update job of a sync run against the test server:
// file-drop entries moved into the folder's file list, and the ways it ends
// without a change or with a refused request.

#include "e2eserverfixture.h"

#include "harrowfieldpropagator.h"
#include "testutils.h"
#include "updatee2eefoldermetadatajob.h"

using namespace VRN;
using namespace VRN::Test;

namespace {

// A file-drop entry for `recipient`, as another user's client leaves it.
QJsonObject fileDropEntry(const AccountPtr &recipient, const QString &fileName)
{
    // Two layers: the description is sealed with a key made for this entry alone, and that key is
    // then encrypted to the recipient's certificate. Reading goes the other way round, key first
    // and description second.
    const auto fileDropKey = EncryptionHelper::generateRandom(16);
    // The key, nonce and tag in here describe the dropped file's content. No content is uploaded,
    // so random bytes will do; the test reads back only the file name.
    const QJsonObject description{{QStringLiteral("filename"), fileName},
        {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
        {QStringLiteral("key"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
        {QStringLiteral("nonce"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
        {QStringLiteral("authenticationTag"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())}};
    // This nonce belongs to the sealed description, not to the dropped file. It goes into the
    // entry beside the ciphertext and the tag that the next call fills in, since the description
    // cannot be opened without the same values.
    const auto nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    const auto sealed = EncryptionHelper::gzipThenEncryptData(fileDropKey,
        QJsonDocument(description).toJson(QJsonDocument::Compact), nonce, tag);
    // A failed encryption is not reported here: value_or() below turns it into an empty key in the
    // entry.
    const auto wrappedKey = EncryptionHelper::encryptStringAsymmetric(recipient->e2e()->getCertificateInformation(),
        recipient->e2e()->paddingMode(), *recipient->e2e(), fileDropKey);
    return QJsonObject{{QStringLiteral("ciphertext"), QString::fromLatin1(sealed.toBase64())},
        {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
        {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
        {QStringLiteral("users"), QJsonArray{QJsonObject{{QStringLiteral("userId"), recipient->davUser()},
                                      {QStringLiteral("encryptedFiledropKey"), QString::fromLatin1(wrappedKey.value_or(QByteArray()))}}}}};
}

// Sorted, so a comparison does not depend on the order in which entries were moved into the list.
QStringList fileNames(const QSharedPointer<FolderMetadata> &metadata)
{
    QStringList names;
    for (const auto &file : metadata->files()) {
        names.append(file.originalFilename);
    }
    names.sort();
    return names;
}

}

// Each data row runs one job on a folder of its own, then compares four views of the outcome: the
// job's signals, the requests the server logged, the sync item and journal, and the document left
// on the server. The server and journal are shared by the rows, so a row must not reuse another's
// folder.
class TestUpdateE2eeFolderMetadataJob : public QObject
{
    Q_OBJECT

    E2eServerFixture _fixture;
    QSet<QString> _bulkUploadBlackList;
    // Incremented before use, so the rows get Drop1, Drop2 and so on, and none finds a document or
    // journal record of an earlier one.
    int _folderCount = 0;

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(_fixture.start(&error), qPrintable(error));
    }

    // QtTest calls this after each data row, a failed one included, so the 500 or 423 of one row
    // cannot reach the next.
    void cleanup()
    {
        _fixture.server().clearFaults();
    }

    // "requests" is the exact, ordered log expected, with ID standing for a file id that is known
    // only once the folder exists. "anotherSync" covers both the propagator's flag and the
    // folder's etag in the journal.
    void testOutcomes_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("anotherSync");

        const QStringList fullUpdate{QStringLiteral("GET v2/meta-data/ID"), QStringLiteral("POST v2/lock/ID"),
            QStringLiteral("PUT v2/meta-data/ID"), QStringLiteral("DELETE v2/lock/ID")};
        QTest::newRow("file drop moved") << QStringLiteral("filedrop") << int(SyncFileItem::Success) << QString() << fullUpdate << true;
        // The sync item announces a file drop here too, but the document holds none. The job finds
        // that out from the GET and gives up before it takes a lock.
        QTest::newRow("nothing to change") << QStringLiteral("plain") << int(SyncFileItem::FatalError)
                                           << QStringLiteral("Failed to update folder metadata.")
                                           << QStringList{QStringLiteral("GET v2/meta-data/ID")} << false;
        QTest::newRow("fetch fails") << QStringLiteral("fetch500") << int(SyncFileItem::FatalError)
                                     << QStringLiteral("Error fetching metadata.")
                                     << QStringList{QStringLiteral("GET v2/meta-data/ID")} << false;
        // Without a journal record the job fails before it sends anything, hence the empty request
        // list.
        QTest::newRow("no top-level record") << QStringLiteral("norecord") << int(SyncFileItem::FatalError)
                                             << QStringLiteral("Failed to update folder metadata.") << QStringList() << false;
        QTest::newRow("lock refused") << QStringLiteral("locked") << int(SyncFileItem::FatalError)
                                      << QStringLiteral("Error locking folder.")
                                      << QStringList{QStringLiteral("GET v2/meta-data/ID"), QStringLiteral("POST v2/lock/ID")} << true;
    }

    void testOutcomes()
    {
        QFETCH(QString, situation);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QStringList, requests);
        QFETCH(bool, anotherSync);

        const auto alice = _fixture.alice();
        const auto name = QStringLiteral("Drop%1").arg(++_folderCount);
        const auto fileId = _fixture.makeFolder(name);
        QVERIFY(_fixture.storeFirstDocument(alice, name, name));
        // Leaving out this one step is the whole "norecord" situation; the folder and its document
        // still exist on the server.
        if (situation != QLatin1String("norecord")) {
            QVERIFY(_fixture.recordFolder(name, fileId));
        }
        // "locked" needs the entries as well: without them the job would stop after the GET, as in
        // the "plain" row, and never ask for the lock.
        if (situation == QLatin1String("filedrop") || situation == QLatin1String("locked")) {
            auto document = _fixture.storedDocument(fileId);
            document.insert(QStringLiteral("filedrop"),
                QJsonObject{{QStringLiteral("0f1e2d"), fileDropEntry(alice, QStringLiteral("dropped-a.txt"))},
                    {QStringLiteral("3c4b5a"), fileDropEntry(alice, QStringLiteral("dropped-b.txt"))}});
            _fixture.replaceDocument(fileId, document);
        }
        if (situation == QLatin1String("fetch500")) {
            _fixture.server().addFault({{QStringLiteral("method"), QStringLiteral("GET")},
                {QStringLiteral("path"), QStringLiteral("meta-data")}, {QStringLiteral("status"), 500}});
        }
        if (situation == QLatin1String("locked")) {
            _fixture.server().addFault({{QStringLiteral("method"), QStringLiteral("POST")},
                {QStringLiteral("path"), QStringLiteral("/lock/")}, {QStringLiteral("status"), 423}});
        }

        HarrowfieldPropagator propagator(alice, _fixture.localPath(), QStringLiteral("/"), _fixture.journal(), _bulkUploadBlackList);
        auto item = SyncFileItemPtr::create();
        item->_file = name;
        item->_type = DorvEnums::ItemTypeDirectory;
        // Set in every row, so the differing outcomes come from the document, the journal and the
        // server's answers, not from the item.
        item->_isFileDropDetected = true;
        item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
        auto *job = new UpdateE2eeFolderMetadataJob(&propagator, item, name);
        QCOMPARE(job->parallelism(), PropagatorJob::WaitForFinished);
        // Both spies must exist before the job is scheduled, because a job that fails early can
        // emit finished() from inside that call.
        QSignalSpy finished(job, &PropagatorJob::finished);
        QSignalSpy adjusted(job, &UpdateE2eeFolderMetadataJob::fileDropMetadataParsedAndAdjusted);

        // Requests made while preparing the folder are numbered up to here and stay out of the
        // comparison.
        const auto since = _fixture.lastSeq();
        QVERIFY(job->scheduleSelfOrChild());
        // While it runs it is not started again; a job that ended at once is done.
        QCOMPARE(job->scheduleSelfOrChild(), finished.isEmpty());
        QVERIFY(waitFor(finished));
        // finished() alone does not show that the network is quiet. Waiting for the remaining
        // requests lets a late one enter the log and a second finished() be counted.
        QVERIFY(settle(alice->networkAccessManager()));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(0).value<SyncFileItem::Status>(), SyncFileItem::Status(status));
        QVERIFY(!job->scheduleSelfOrChild());

        // For a file id of 42, "PUT v2/meta-data/ID" becomes "PUT v2/meta-data/42".
        auto expected = requests;
        expected.replaceInStrings(QStringLiteral("ID"), QString::fromLatin1(fileId));
        QCOMPARE(_fixture.e2eRequests(since), expected);
        QCOMPARE(item->_errorString, error);
        // The flag and the etag go together: a row that asks for another sync also has the
        // folder's journal etag set to "_invalid_", and the other rows have neither. The refused
        // lock belongs to the first kind although it fails.
        QCOMPARE(propagator._anotherSyncNeeded, anotherSync);
        QCOMPARE(_fixture.record(name)._etag == "_invalid_", anotherSync);
        QVERIFY(!_fixture.serverFolder(fileId).value(QStringLiteral("locked")).toBool());
        // The "plain" and "norecord" rows report their error through finished() and the error
        // string only; the item's status stays untouched.
        if (situation == QLatin1String("fetch500") || status == int(SyncFileItem::Success)
            || situation == QLatin1String("locked")) {
            QCOMPARE(int(item->_status), status);
        } else {
            QCOMPARE(item->_status, SyncFileItem::NoStatus);
        }

        const auto stored = _fixture.fetch(alice, name, name);
        QVERIFY(stored);
        if (situation == QLatin1String("filedrop")) {
            QCOMPARE(adjusted.size(), 1);
            QCOMPARE(fileNames(stored), QStringList({QStringLiteral("dropped-a.txt"), QStringLiteral("dropped-b.txt")}));
            QVERIFY(!stored->isFileDropPresent());
            QVERIFY(!_fixture.storedDocument(fileId).contains(QStringLiteral("filedrop")));
        } else {
            // A refused lock leaves the document as it was.
            QCOMPARE(adjusted.size(), situation == QLatin1String("locked") ? 1 : 0);
            // The signal counted above fires once even when the lock is refused, so the entries
            // are moved in memory before the lock is requested. The stored document must show none
            // of that: no files, and the drop still present.
            QVERIFY(fileNames(stored).isEmpty());
            QCOMPARE(stored->isFileDropPresent(), situation == QLatin1String("locked"));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestUpdateE2eeFolderMetadataJob)
#include "tst_updatee2eefoldermetadatajob.moc"
