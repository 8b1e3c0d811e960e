/*
 * Runs single item jobs that end with a chosen status and checks what completion leaves behind:
 * the item's final status and error text, and the error blacklist in the folder's journal. A test
 * prepares an item with an HTTP code, flags or an earlier error text, gives it to a job whose
 * start() ends it at once, and then reads the item or the journal. The journal belongs to the
 * folder and outlasts a single run, so failures of the same path add up across several
 * propagators.
 */
#include "propagationfixture.h"
#include "testutils.h"

#include "errorblacklist.h"
#include "propagateitemjob.h"

using namespace VRN;

namespace {

// Ends with the given outcome as soon as it is started.
class OutcomeJob : public PropagateItemJob
{
    Q_OBJECT
public:
    OutcomeJob(HarrowfieldPropagator *p, const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error)
        : PropagateItemJob(p, item)
        , _status(status)
        , _error(error)
    {
    }

public slots:
    // Calls done() straight from start(), so the item has its final status by the time the
    // scheduling call returns; runOnce() relies on that.
    void start() override { done(_status, _error); }

private:
    SyncFileItem::Status _status;
    QString _error;
};

struct Failure
{
    int status;
    int httpCode;
};

}

class TestItemCompletion : public QObject
{
    Q_OBJECT

    // One run of one item: the item's final status.
    static SyncFileItem::Status runOnce(Test::PropagationFolder &folder, const SyncFileItemPtr &item, SyncFileItem::Status status,
        const QString &error = QStringLiteral("failed"))
    {
        // A new propagator for each run, as in separate syncs: what a run knows of earlier
        // failures comes from the journal and the flags on the item.
        auto *p = folder.newPropagator();
        auto *job = new OutcomeJob(p, item, status, error);
        job->scheduleSelfOrChild();
        return item->_status;
    }

private slots:
    // The wait grows fivefold with each failure, from 25 up to a limit: 78125 * 5 = 390625 is cut
    // to 86400, and for code 403 3125 * 5 = 15625 is cut to 3600. Code 413 begins at 86400. Soft
    // errors are counted, but their wait stays 0.
    void blacklistGrowsPerFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("httpCode");
        QTest::addColumn<QList<qint64>>("durations");
        // Covers the first runs only: runs past the end of this list have their status left
        // unchecked, and an empty list checks none.
        QTest::addColumn<QList<int>>("finalStatuses");
        QTest::newRow("server error") << int(SyncFileItem::NormalError) << 500 << QList<qint64>{25, 125, 625, 3125, 15625, 78125, 86400}
                                      << QList<int>{SyncFileItem::NormalError, SyncFileItem::BlacklistedError};
        QTest::newRow("firewall") << int(SyncFileItem::NormalError) << 403 << QList<qint64>{25, 125, 625, 3125, 3600, 3600}
                                  << QList<int>{SyncFileItem::NormalError, SyncFileItem::BlacklistedError};
        QTest::newRow("too large") << int(SyncFileItem::NormalError) << 413 << QList<qint64>{86400, 86400} << QList<int>{};
        QTest::newRow("soft error counted, escalated") << int(SyncFileItem::SoftError) << 500 << QList<qint64>{0, 0, 0}
                                                       << QList<int>{SyncFileItem::SoftError, SyncFileItem::NormalError};
    }

    void blacklistGrowsPerFailure()
    {
        QFETCH(int, status);
        QFETCH(int, httpCode);
        QFETCH(QList<qint64>, durations);
        QFETCH(QList<int>, finalStatuses);
        Test::PropagationFolder folder;
        for (int run = 0; run < durations.size(); ++run) {
            auto item = Test::makeItem(QStringLiteral("f.txt"), DorvEnums::DORV_INSTRUCTION_SYNC);
            item->_etag = "e1";
            item->_httpErrorCode = httpCode;
            // Read from the journal before the run: false for run 0 and true from run 1 on, which
            // is when NormalError turns into BlacklistedError and SoftError into NormalError.
            item->_hasBlacklistEntry = folder.journal()->errorBlacklistEntry(item->_file).isValid();
            const auto result = runOnce(folder, item, SyncFileItem::Status(status));
            if (run < finalStatuses.size()) {
                QCOMPARE(int(result), finalStatuses.at(run));
            }
            const auto entry = folder.journal()->errorBlacklistEntry(item->_file);
            QVERIFY(entry.isValid());
            QCOMPARE(entry._retryCount, run + 1);
            QCOMPARE(entry._ignoreDuration, durations.at(run));
            QCOMPARE(entry._errorString, QStringLiteral("failed"));
        }
    }

    void blacklistEntryKindsAndWipes()
    {
        Test::PropagationFolder folder;
        auto quota = Test::makeItem(QStringLiteral("q"), DorvEnums::DORV_INSTRUCTION_NEW);
        // 507 is the HTTP code for insufficient storage, and the journal entry must carry that
        // category.
        quota->_httpErrorCode = 507;
        runOnce(folder, quota, SyncFileItem::NormalError);
        QCOMPARE(folder.journal()->errorBlacklistEntry(QStringLiteral("q"))._errorCategory,
            SyncJournalErrorBlacklistRecord::InsufficientRemoteStorage);

        // A failure without a server answer is not blacklisted and clears
        // what was recorded.
        auto local = Test::makeItem(QStringLiteral("q"), DorvEnums::DORV_INSTRUCTION_NEW);
        runOnce(folder, local, SyncFileItem::NormalError);
        QVERIFY(!folder.journal()->errorBlacklistEntry(QStringLiteral("q")).isValid());

        // Name clashes and conflicts never touch the blacklist.
        auto clash = Test::makeItem(QStringLiteral("c"), DorvEnums::DORV_INSTRUCTION_NEW);
        clash->_httpErrorCode = 500;
        QCOMPARE(runOnce(folder, clash, SyncFileItem::FileNameClash), SyncFileItem::FileNameClash);
        QVERIFY(!folder.journal()->errorBlacklistEntry(QStringLiteral("c")).isValid());

        // A successful move wipes the entries of both paths.
        for (const auto &path : {QStringLiteral("old"), QStringLiteral("new")}) {
            auto failing = Test::makeItem(path, DorvEnums::DORV_INSTRUCTION_NEW);
            failing->_httpErrorCode = 500;
            runOnce(folder, failing, SyncFileItem::NormalError);
            QVERIFY(folder.journal()->errorBlacklistEntry(path).isValid());
        }
        auto moved = Test::makeItem(QStringLiteral("new"), DorvEnums::DORV_INSTRUCTION_RENAME);
        // The item's own path is the new one; the old path is known only from here, and completion
        // needs both to find the two entries.
        moved->_originalFile = QStringLiteral("old");
        moved->_hasBlacklistEntry = true;
        QCOMPARE(runOnce(folder, moved, SyncFileItem::Success, QString()), SyncFileItem::Success);
        QVERIFY(!folder.journal()->errorBlacklistEntry(QStringLiteral("old")).isValid());
        QVERIFY(!folder.journal()->errorBlacklistEntry(QStringLiteral("new")).isValid());
    }

    void errorTexts()
    {
        Test::PropagationFolder folder;
        auto restored = Test::makeItem(QStringLiteral("r"), DorvEnums::DORV_INSTRUCTION_NEW);
        restored->_isRestoration = true;
        // A success on an item marked as a restoration ends as Restoration, so a test for Success
        // alone would miss it.
        QCOMPARE(runOnce(folder, restored, SyncFileItem::Success, QString()), SyncFileItem::Restoration);

        auto failedRestore = Test::makeItem(QStringLiteral("r2"), DorvEnums::DORV_INSTRUCTION_NEW);
        failedRestore->_isRestoration = true;
        // The text already on the item is kept and the new failure is joined to it, so the user
        // sees both reasons.
        failedRestore->_errorString = QStringLiteral("Not allowed");
        runOnce(folder, failedRestore, SyncFileItem::NormalError, QStringLiteral("disk full"));
        QCOMPARE(failedRestore->_errorString, QStringLiteral("Not allowed. Restoration failed: disk full"));

        auto first = Test::makeItem(QStringLiteral("e"), DorvEnums::DORV_INSTRUCTION_NEW);
        // Without the restoration flag the text already on the item wins, and the one passed to
        // done() is dropped.
        first->_errorString = QStringLiteral("first");
        runOnce(folder, first, SyncFileItem::NormalError, QStringLiteral("second"));
        QCOMPARE(first->_errorString, QStringLiteral("first"));
    }

    void abortSoftensErrors()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        // The flag is set directly instead of calling abort(), so the job still starts and its
        // FatalError meets a propagator that is already stopping.
        p->_abortRequested = true;
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        auto item = Test::makeItem(QStringLiteral("a"), DorvEnums::DORV_INSTRUCTION_NEW);
        item->_httpErrorCode = 500;
        auto *job = new OutcomeJob(p, item, SyncFileItem::FatalError, QStringLiteral("gone"));
        job->scheduleSelfOrChild();
        QCOMPARE(item->_status, SyncFileItem::SoftError);
        QCOMPARE(folder.journal()->errorBlacklistEntry(QStringLiteral("a"))._ignoreDuration, qint64(0));
        // What the job's end posted has been delivered: the run goes on.
        QCoreApplication::processEvents();
        QVERIFY(!p->_finishedEmitted);
        QVERIFY(finished.isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestItemCompletion)
#include "tst_itemcompletion.moc"
