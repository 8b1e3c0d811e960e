/*
 * Checks the propagator's job tree: how composite and folder jobs start their children, sum up
 * results, abort and write folder records, and how an item list becomes a tree. Some tests build a
 * PropagatorCompositeJob by hand and step it with scheduleSelfOrChild(), directly or through
 * drive(); others run a whole HarrowfieldPropagator. TestJob notes its start in a log shared by
 * the jobs of a test, and a held one runs until finishNow(), so a test controls when it ends. Jobs
 * may finish within their start or later from the event loop, so it matters whether a check comes
 * before or after the loop turns.
 */
#include "propagationfixture.h"
#include "testutils.h"

#include "propagatedirectory.h"
#include "propagaterootdirectory.h"
#include "propagateitemjob.h"
#include "updatee2eefoldermetadatajob.h"
#include "updatemigratede2eemetadatajob.h"
#include "syncjournalfilerecord.h"
#include "filesystem.h"

#include <limits>

using namespace VRN;

namespace {

// An item job that records its start and ends when told (or at once).
class TestJob : public PropagateItemJob
{
    Q_OBJECT
public:
    TestJob(HarrowfieldPropagator *p, const QString &name, QStringList *log, SyncFileItem::Status result = SyncFileItem::Success,
        bool holds = false, JobParallelism parallelism = FullParallelism)
        : PropagateItemJob(p, Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_NEW))
        , _log(log)
        , _result(result)
        , _holds(holds)
    {
        // Set in the body because a member of a base class cannot be named in this constructor's
        // initializer list.
        _parallelism = parallelism;
    }

    // Ends the job with the result chosen at construction. start() calls it for jobs that do not
    // hold; for a held job the test calls it, once the job is running.
    void finishNow() { done(_result, QString()); }
    // Called as the job starts, before it finishes.
    void setOnStart(std::function<void()> onStart) { _onStart = std::move(onStart); }

public slots:
    void start() override
    {
        // The name is logged before anything can end the job, so the log gives the order of starts
        // and not of ends.
        _log->append(_item->_file);
        if (_onStart) {
            _onStart();
        }
        if (!_holds) {
            finishNow();
        }
    }

private:
    // Not owned. The jobs of a test write to the same list, which must still exist whenever one of
    // them starts.
    QStringList *_log;
    SyncFileItem::Status _result;
    bool _holds;
    std::function<void()> _onStart;
};

// Holds a fixed amount of disk space while it runs.
class CommittingJob : public TestJob
{
    Q_OBJECT
public:
    CommittingJob(HarrowfieldPropagator *p, const QString &name, QStringList *log, qint64 bytes)
        : TestJob(p, name, log, SyncFileItem::Success, true)
        , _bytes(bytes)
    {
    }
    // Counts only while the job runs: a job still queued or already finished adds 0 to its
    // parent's sum.
    qint64 committedDiskSpace() const override { return _state == Running ? _bytes : 0; }

private:
    qint64 _bytes;
};

// Runs scheduling steps like the propagator does until the job finished.
SyncFileItem::Status drive(HarrowfieldPropagator *p, PropagatorJob *job, int timeoutMs = 5000)
{
    QSignalSpy finished(job, &PropagatorJob::finished);
    QObject::connect(job, &PropagatorJob::finished, p, [] {});
    QElapsedTimer timer;
    timer.start();
    while (finished.isEmpty() && timer.elapsed() < timeoutMs) {
        job->scheduleSelfOrChild();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return finished.isEmpty() ? SyncFileItem::NoStatus : finished.first().first().value<SyncFileItem::Status>();
}

}

class TestJobTree : public QObject
{
    Q_OBJECT

private slots:
    void emptyCompositeFinishesOnNextTurn()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        PropagatorCompositeJob composite(p);
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        // With no children there is nothing to start, hence false. The end is still reported, but
        // from the event loop, so a caller is not told of it in the middle of its own scheduling
        // call.
        QVERIFY(!composite.scheduleSelfOrChild());
        QVERIFY(finished.isEmpty());
        QVERIFY(finished.wait(1000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        // A second finalize does not report again.
        QMetaObject::invokeMethod(&composite, "finalize");
        QCOMPARE(finished.size(), 1);
    }

    void uselessTasksAreSkipped()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        PropagatorCompositeJob composite(p);
        // Appending only queues the item. The warnings announced below are expected while drive()
        // schedules the composite, which is why they can be set up after these two calls.
        composite.appendTask(Test::makeItem(QStringLiteral("a"), DorvEnums::DORV_INSTRUCTION_NONE));
        composite.appendTask(Test::makeItem(QStringLiteral("b"), DorvEnums::DORV_INSTRUCTION_EVAL));
        // QtTest also fails the test if an announced message never arrives, so these lines check
        // that each item is reported, not just that the noise is hidden.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Useless task found for file \"a\"")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Useless task found for file \"b\"")));
        QCOMPARE(drive(p, &composite), SyncFileItem::Success);
    }

    // The composite remembers the last failing status it heard. For NormalError followed by
    // SoftError the result is SoftError; for SoftError followed by Success it stays SoftError,
    // because a success does not clear it. Conflict, FileIgnored and Restoration do not count as
    // failures, so the first two together give Success.
    void summaryStatus_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("expected");
        QTest::newRow("all fine") << QList<int>{SyncFileItem::Success, SyncFileItem::Success} << int(SyncFileItem::Success);
        QTest::newRow("soft then success") << QList<int>{SyncFileItem::SoftError, SyncFileItem::Success} << int(SyncFileItem::SoftError);
        QTest::newRow("later error wins") << QList<int>{SyncFileItem::NormalError, SyncFileItem::SoftError} << int(SyncFileItem::SoftError);
        QTest::newRow("conflict is no failure") << QList<int>{SyncFileItem::Conflict, SyncFileItem::FileIgnored} << int(SyncFileItem::Success);
        QTest::newRow("blacklisted") << QList<int>{SyncFileItem::BlacklistedError, SyncFileItem::Restoration}
                                     << int(SyncFileItem::BlacklistedError);
    }

    void summaryStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, expected);
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QStringList log;
        PropagatorCompositeJob composite(p);
        int i = 0;
        for (int status : statuses) {
            // Success, the default result, is replaced by the row's status; the jobs do not hold,
            // so each ends within its start and the statuses arrive in the order of the list.
            composite.appendJob(new TestJob(p, QString::number(i++), &log, SyncFileItem::Status(status)));
        }
        QCOMPARE(int(drive(p, &composite)), expected);
        // Every child has to start, also those queued after one that failed.
        QCOMPARE(log.size(), statuses.size());
    }

    void waitForFinishedBlocksLaterSiblings()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QStringList log;
        PropagatorCompositeJob composite(p);
        auto *a = new TestJob(p, QStringLiteral("A"), &log, SyncFileItem::Success, true);
        auto *b = new TestJob(p, QStringLiteral("B"), &log, SyncFileItem::Success, true, PropagatorJob::WaitForFinished);
        auto *c = new TestJob(p, QStringLiteral("C"), &log, SyncFileItem::Success, true);
        composite.appendJob(a);
        composite.appendJob(b);
        composite.appendJob(c);
        // Two steps are enough to start A and B. The other three show that C stays queued however
        // often the composite is asked while B runs.
        for (int i = 0; i < 5; ++i) {
            composite.scheduleSelfOrChild();
        }
        QCOMPARE(log, (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        // A composite passes on the limit of its running child, so a parent of this composite
        // would hold back its own later children too.
        QCOMPARE(composite.parallelism(), PropagatorJob::WaitForFinished);
        // A is still running at this point: it is the end of B alone that lets the next step start
        // C.
        b->finishNow();
        composite.scheduleSelfOrChild();
        QCOMPARE(log.last(), QStringLiteral("C"));
        a->finishNow();
        c->finishNow();
        // Checked without turning the event loop: the end of the last running child finishes the
        // composite within the same call.
        QCOMPARE(composite._state, PropagatorJob::Finished);
    }

    // What hears of a finished item may turn the event loop, and a step of
    // the scheduler may come then: each job the composite counts as running
    // runs until it says it finished.
    void aJobCountsAsRunningUntilItSaysItFinished()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QStringList log;
        PropagatorCompositeJob composite(p);
        auto *a = new TestJob(p, QStringLiteral("A"), &log, SyncFileItem::Success, true);
        auto *b = new TestJob(p, QStringLiteral("B"), &log, SyncFileItem::Success, true);
        composite.appendJob(a);
        composite.appendJob(b);
        composite.scheduleSelfOrChild();
        composite.scheduleSelfOrChild();
        QCOMPARE(log, (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
        QStringList notRunning;
        // Runs inside finishNow(), while the item is being reported as completed. It notes each
        // job that is in the running list but no longer in the Running state, and then takes a
        // scheduling step from within the signal, as a nested event loop could. That step must not
        // upset the list or finish the composite early.
        connect(p, &HarrowfieldPropagator::itemCompleted, this, [&composite, &notRunning] {
            for (auto *job : std::as_const(composite._runningJobs)) {
                if (job->_state != PropagatorJob::Running) {
                    // The cast is sound because the children appended to this composite are
                    // TestJobs, which are PropagateItemJobs.
                    notRunning.append(static_cast<PropagateItemJob *>(job)->_item->_file);
                }
            }
            composite.scheduleSelfOrChild();
        });
        a->finishNow();
        QCOMPARE(notRunning, QStringList());
        QCOMPARE(a->_state, PropagatorJob::Finished);
        // A leaves the list once its end has been handled, and B must still be there: losing it
        // would let the composite finish too soon.
        QCOMPARE(composite._runningJobs, (QList<PropagatorJob *> { b }));
        b->finishNow();
        QCOMPARE(notRunning, QStringList());
        QCOMPARE(composite._state, PropagatorJob::Finished);
    }

    // Folders whose items were all settled before propagation start nothing:
    // they do not hold up their siblings for a scheduling step each. Their
    // records still reach the journal in order: a folder's after those of
    // the folders inside it, siblings as they were queued.
    void settledFoldersDoNotUseUpTheStep()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QStringList log;
        PropagatorCompositeJob composite(p);
        // The order in which the folders are expected to finish: a/x comes before a because a
        // folder waits for what is inside it.
        const QStringList names{QStringLiteral("a/x"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
        QHash<QString, PropagateDirectory *> jobs;
        // The folders with a record, as each folder finished.
        QStringList recordsAtFinish;
        for (const auto &name : names) {
            QDir().mkpath(folder.path(name));
            auto item = Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
            // An etag built from the name lets the finished handler tell that a record found for a
            // folder is really that folder's own.
            item->_etag = name.toUtf8() + "-etag";
            auto *job = new PropagateDirectory(p, item);
            jobs.insert(name, job);
            // Looks up all four folders each time one finishes and stores a line such as "b:a/x a
            // b", which shows who finished and whose records existed by then. A wrong etag makes
            // QCOMPARE leave the handler early, so that line would be missing from the list as
            // well.
            connect(job, &PropagatorJob::finished, this, [&, name] {
                QStringList recorded;
                for (const auto &other : names) {
                    SyncJournalFileRecord rec;
                    if (folder.journal()->getFileRecord(other, &rec) && rec.isValid()) {
                        QCOMPARE(rec._etag, other.toUtf8() + "-etag");
                        recorded.append(other);
                    }
                }
                recordsAtFinish.append(name + QLatin1Char(':') + recorded.join(QLatin1Char(' ')));
            });
        }
        // Puts a/x inside a, so the composite itself gets three folder jobs and then the item job
        // j.
        jobs.value(QStringLiteral("a"))->appendJob(jobs.value(QStringLiteral("a/x")));
        for (const auto &name : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
            composite.appendJob(jobs.value(name));
        }
        auto *job = new TestJob(p, QStringLiteral("j"), &log, SyncFileItem::Success, true);
        composite.appendJob(job);

        // One step passes through a, b and c and still reaches j, the first job with something
        // left to do. If a settled folder used up the step, the log would be empty here.
        QVERIFY(composite.scheduleSelfOrChild());
        QCOMPARE(log, QStringList{QStringLiteral("j")});
        // They finish from the event loop, not within the step.
        QVERIFY(recordsAtFinish.isEmpty());
        // Once the loop has delivered the folders' ends, j is the only job still running.
        QTRY_COMPARE(composite._runningJobs.size(), 1);
        // Each line adds exactly one record to the line before it: a/x, then a, then b, then c. A
        // record written early or late would change one of the lines.
        QCOMPARE(recordsAtFinish,
            (QStringList{QStringLiteral("a/x:a/x"), QStringLiteral("a:a/x a"), QStringLiteral("b:a/x a b"), QStringLiteral("c:a/x a b c")}));
        // Created after the folders are done, so the signal it catches must come from the end of
        // j, and within that call.
        QSignalSpy finished(&composite, &PropagatorJob::finished);
        job->finishNow();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
    }

    // Jobs that finish within their start send no request: the step that
    // started one starts the next, up to the step's bound; a job that holds
    // on ends the step. The jobs start in the order they were queued.
    void jobsWithoutRequestsShareTheStep()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        // Started without items so that the root job exists; the test jobs are added to it before
        // the event loop can take the first scheduling step.
        p->start({});
        QStringList log;
        QStringList expectedOrder;
        // The jobs that start before the event loop runs again were started
        // by one scheduling step: the first of them leaves a call for the
        // loop, which closes the group.
        QList<QStringList> steps;
        bool stepOpen = false;
        const auto noteStart = [&](const QString &name) {
            if (!stepOpen) {
                stepOpen = true;
                steps.append(QStringList());
                // A queued call runs only when control is back in the event loop, so starts made
                // in one uninterrupted step land in the same group. It refers to a local variable,
                // and the waits below let it run before the test returns.
                QMetaObject::invokeMethod(this, [&stepOpen] { stepOpen = false; }, Qt::QueuedConnection);
            }
            steps.last().append(name);
        };
        const auto add = [&](const QString &name, bool holds) {
            // Start order is taken from the log, grouping from noteStart, and expectedOrder grows
            // along with the queue, so the three can be compared at the end.
            auto *job = new TestJob(p, name, &log, SyncFileItem::Success, holds);
            job->setOnStart([&noteStart, name] { noteStart(name); });
            connect(job, &PropagatorJob::finished, this, [] {});
            p->rootJob()->appendJob(job);
            expectedOrder.append(name);
            return job;
        };
        const int bound = HarrowfieldPropagator::maxJobsFinishedAtOncePerStep;
        // More jobs than one step may start, so the bound has to cut in at least once.
        for (int i = 0; i < bound + 50; ++i) {
            // The number is padded with zeros to three digits, giving a000, a001 and so on.
            add(QStringLiteral("a%1").arg(i, 3, 10, QLatin1Char('0')), false);
        }
        auto *holding = add(QStringLiteral("h"), true);
        for (int i = 0; i < 10; ++i) {
            add(QStringLiteral("b%1").arg(i), false);
        }
        // The jobs queued after h must start although h is still held: it ends its step but does
        // not block its siblings.
        QTRY_COMPARE(log.size(), expectedOrder.size());
        holding->finishNow();
        QVERIFY(finished.wait(5000));
        // In the order they were given, each once.
        QCOMPARE(log, expectedOrder);

        // Jobs that finish within their start do not each wait for a step:
        // a step starts many of them, up to the bound.
        QVERIFY2(steps.size() * 10 <= expectedOrder.size(),
            qPrintable(QStringLiteral("%1 steps for %2 jobs").arg(steps.size()).arg(expectedOrder.size())));
        for (const auto &step : std::as_const(steps)) {
            QVERIFY2(step.size() <= bound, qPrintable(QStringLiteral("%1 jobs in the step from %2").arg(step.size()).arg(step.first())));
        }
        // A job still running (one sending a request) ends its step: what
        // follows it starts with a later one.
        const auto withHolding = std::find_if(steps.cbegin(), steps.cend(), [](const QStringList &step) { return step.contains(QLatin1String("h")); });
        // Checked first, because the next line reads through the iterator.
        QVERIFY(withHolding != steps.cend());
        QCOMPARE(withHolding->last(), QStringLiteral("h"));
    }

    // Sizes from a server can be anything: the sum stops at the 64-bit limit.
    void committedDiskSpaceSaturates()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QStringList log;
        PropagatorCompositeJob composite(p);
        constexpr auto max = std::numeric_limits<qint64>::max();
        for (int i = 0; i < 3; ++i) {
            // max is 2^63 - 1, so max / 2 + 1 is 2^62. One job fits, two already make 2^63, one
            // more than a qint64 can hold, and a plain signed sum would overflow.
            composite.appendJob(new CommittingJob(p, QString::number(i), &log, max / 2 + 1));
            composite.scheduleSelfOrChild();
        }
        QCOMPARE(composite._runningJobs.size(), 3);
        QCOMPARE(composite.committedDiskSpace(), max);
        // The jobs hold and would never end by themselves, so the composite is aborted while all
        // three are running.
        composite.abort(PropagatorJob::Synchronous);
    }

    void asynchronousAbortWaitsForEveryChild()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QStringList log;
        PropagatorCompositeJob composite(p);
        for (int i = 0; i < 3; ++i) {
            composite.appendJob(new TestJob(p, QString::number(i), &log, SyncFileItem::Success, true));
            composite.scheduleSelfOrChild();
        }
        QCOMPARE(composite._runningJobs.size(), 3);
        QSignalSpy aborted(&composite, &PropagatorJob::abortFinished);
        // A synchronous abort sends no abortFinished signal; code that waits for the signal must
        // ask for an asynchronous one.
        composite.abort(PropagatorJob::Synchronous);
        QCOMPARE(aborted.size(), 0);
        composite.abort(PropagatorJob::Asynchronous);
        // The item jobs report at once; the composite once, after the third.
        QCOMPARE(aborted.size(), 1);

        // With no child to wait for, the composite has to report by itself and at once, or whoever
        // waits for the signal would wait forever.
        PropagatorCompositeJob idle(p);
        QSignalSpy idleAborted(&idle, &PropagatorJob::abortFinished);
        idle.abort(PropagatorJob::Asynchronous);
        QCOMPARE(idleAborted.size(), 1);
    }

    // The soft limit is half of parallel, rounded up, and kept between 1 and 3: 5 gives 3, 10
    // would give 5 but stays at 3, and 0 gives 1. A download limit other than 0, negative
    // included, brings it down to 1. The hard limit is parallel itself, but at least 1, and the
    // download limit leaves it alone.
    void schedulingLimits_data()
    {
        QTest::addColumn<int>("parallel");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<int>("soft");
        QTest::addColumn<int>("hard");
        QTest::newRow("1") << 1 << 0 << 1 << 1;
        QTest::newRow("2") << 2 << 0 << 1 << 2;
        QTest::newRow("3") << 3 << 0 << 2 << 3;
        QTest::newRow("4") << 4 << 0 << 2 << 4;
        QTest::newRow("5") << 5 << 0 << 3 << 5;
        QTest::newRow("6") << 6 << 0 << 3 << 6;
        QTest::newRow("10") << 10 << 0 << 3 << 10;
        QTest::newRow("0") << 0 << 0 << 1 << 1;
        QTest::newRow("limited") << 6 << 1000 << 1 << 6;
        QTest::newRow("negative limit") << 6 << -1 << 1 << 6;
    }

    void schedulingLimits()
    {
        QFETCH(int, parallel);
        QFETCH(int, downloadLimit);
        QFETCH(int, soft);
        QFETCH(int, hard);
        Test::PropagationFolder folder;
        folder.options()._parallelNetworkJobs = parallel;
        auto *p = folder.newPropagator();
        p->_downloadLimit = downloadLimit;
        QCOMPARE(p->maximumActiveTransferJob(), soft);
        QCOMPARE(p->hardMaximumActiveJob(), hard);
    }

    void propagatorRunsTreeAndReportsFirstError()
    {
        Test::PropagationFolder folder;
        QDir().mkpath(folder.path(QStringLiteral("d")));
        auto dir = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
        auto ignored = Test::makeItem(QStringLiteral("d/i"), DorvEnums::DORV_INSTRUCTION_IGNORE);
        auto failed = Test::makeItem(QStringLiteral("d/x"), DorvEnums::DORV_INSTRUCTION_ERROR);
        // The item comes with its error text already set, and the run must keep that text.
        failed->_errorString = QStringLiteral("discovery said no");
        auto vfs = Test::makeItem(QStringLiteral("v"), DorvEnums::DORV_INSTRUCTION_UPDATE_VFS_METADATA);
        // One failed child decides the result of the whole run, although the item v, outside the
        // folder, still runs and succeeds.
        QCOMPARE(folder.run({dir, ignored, failed, vfs}), SyncFileItem::NormalError);
        QCOMPARE(ignored->_status, SyncFileItem::FileIgnored);
        QCOMPARE(failed->_status, SyncFileItem::NormalError);
        QCOMPARE(failed->_errorString, QStringLiteral("discovery said no"));
        QCOMPARE(vfs->_status, SyncFileItem::Success);
        // A folder whose children failed gets no journal record.
        SyncJournalFileRecord rec;
        // The lookup returns true even when no record exists, so the return value only says that
        // the journal could be read; isValid() tells whether there is a record.
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("d"), &rec));
        QVERIFY(!rec.isValid());
    }

    void folderMetadataWrittenAfterChildren()
    {
        Test::PropagationFolder folder;
        QDir().mkpath(folder.path(QStringLiteral("d")));
        auto dir = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
        dir->_etag = "dir-etag";
        auto clash = Test::makeItem(QStringLiteral("c"), DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
        QDir().mkpath(folder.path(QStringLiteral("c")));
        auto clashing = Test::makeItem(QStringLiteral("c/x"), DorvEnums::DORV_INSTRUCTION_IGNORE);
        // Set before the run, and the ignored item must carry it through to its folder.
        clashing->_status = SyncFileItem::FileNameClash;
        // A name clash is no failure of the run.
        QCOMPARE(folder.run({clash, clashing, dir, Test::makeItem(QStringLiteral("d/i"), DorvEnums::DORV_INSTRUCTION_IGNORE)}),
            SyncFileItem::Success);
        SyncJournalFileRecord rec;
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("d"), &rec));
        QVERIFY(rec.isValid());
        QCOMPARE(rec._etag, QByteArray("dir-etag"));
        // The clash climbs into the folder, whose record is left alone.
        QVERIFY(clash->_hasCaseClashChild);
        // rec still holds the valid record of d from the check above, so the lookup has to reset
        // it for the last check to pass.
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("c"), &rec));
        QVERIFY(!rec.isValid());
    }

    void folderBookkeeping()
    {
        Test::PropagationFolder folder;
        QDir().mkpath(folder.path(QStringLiteral("ro")));
        QDir().mkpath(folder.path(QStringLiteral("rw")));
        QDir().mkpath(folder.path(QStringLiteral("new")));
        auto readOnly = Test::makeItem(QStringLiteral("ro"), DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
        // With only G among its remote permissions the folder is made read-only on disk, while rw,
        // which is given none here, stays writable.
        readOnly->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("G"), RemotePermissions::MountedAsReported, QVariantMap());
        auto readWrite = Test::makeItem(QStringLiteral("rw"), DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
        // A folder created locally without a valid time.
        auto created = Test::makeItem(QStringLiteral("new"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory);
        // A time of 0 counts as invalid. The folder item fails because of it, and that failure
        // makes the whole run end with NormalError.
        created->_modtime = 0;

        auto *p = folder.newPropagator();
        QSignalSpy touched(p, &HarrowfieldPropagator::touchedFile);
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        p->start({created, readOnly, readWrite});
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);

        // Builds a new QFileInfo for each call, so the permissions are read after the run and not
        // taken from an older object.
        const auto mode = [&](const QString &name) { return QFileInfo(folder.path(name)).permissions(); };
        QVERIFY(!(mode(QStringLiteral("ro")) & QFileDevice::WriteOwner));
        QVERIFY(mode(QStringLiteral("rw")) & QFileDevice::WriteOwner);
        // Changing the mode of a folder must be announced through touchedFile; other paths may be
        // announced too, so it is enough that one signal names ro.
        bool touchedReadOnly = false;
        for (const auto &args : touched) {
            touchedReadOnly = touchedReadOnly || args.first().toString() == folder.path(QStringLiteral("ro"));
        }
        QVERIFY(touchedReadOnly);

        QCOMPARE(created->_status, SyncFileItem::NormalError);
        QCOMPARE(created->_errorString, QStringLiteral("Error updating metadata due to invalid modification time"));
        SyncJournalFileRecord rec;
        // Unlike a folder whose children failed, this one still gets its record although the item
        // itself ends in an error.
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("new"), &rec));
        QVERIFY(rec.isValid());
        QVERIFY(folder.journal()->getFileRecord(QStringLiteral("ro"), &rec));
        QVERIFY(rec.isValid());
        // Gives back the write permission that the run took away, so that ro does not stay
        // read-only after the checks.
        FileSystem::setFolderPermissions(folder.path(QStringLiteral("ro")), FileSystem::FolderPermissions::ReadWrite);
    }

    void treeBuilderRepairsItemList()
    {
        auto a = Test::makeItem(QStringLiteral("a"), DorvEnums::DORV_INSTRUCTION_REMOVE, DorvEnums::ItemTypeDirectory);
        auto ab = Test::makeItem(QStringLiteral("a/b"), DorvEnums::DORV_INSTRUCTION_REMOVE);
        // This new folder to upload lies inside a, which is marked for removal. Removing a would
        // take the new content with it, so a must turn into a folder to upload as well.
        auto ac = Test::makeItem(QStringLiteral("a/c"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        auto d = Test::makeItem(QStringLiteral("d"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, SyncFileItem::Up);
        SyncFileItemVector items{a, ab, ac, d};
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("New directory to upload")));
        // The list holds shared pointers, so the changes show up in a and ab directly.
        HarrowfieldPropagator::adjustDeletedFoldersWithNewChildren(items);
        QCOMPARE(a->_instruction, DorvEnums::DORV_INSTRUCTION_NEW);
        QCOMPARE(a->_direction, SyncFileItem::Up);
        // Only the parent is turned round: a sibling that was really deleted is still removed.
        QCOMPARE(ab->_instruction, DorvEnums::DORV_INSTRUCTION_REMOVE);
    }

    void itemsInsideConflictOrTypeChangeGetNoJob()
    {
        Test::PropagationFolder folder;
        auto p = Test::makeItem(QStringLiteral("p"), DorvEnums::DORV_INSTRUCTION_CONFLICT);
        p->_direction = SyncFileItem::None;
        auto pq = Test::makeItem(QStringLiteral("p/q"), DorvEnums::DORV_INSTRUCTION_IGNORE);
        // Lies outside both folders and shows that an ignored item normally keeps its instruction.
        auto r = Test::makeItem(QStringLiteral("r"), DorvEnums::DORV_INSTRUCTION_IGNORE);
        auto n = Test::makeItem(QStringLiteral("n"), DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE, DorvEnums::ItemTypeDirectory, SyncFileItem::Up);
        auto nf = Test::makeItem(QStringLiteral("n/f"), DorvEnums::DORV_INSTRUCTION_IGNORE);
        auto *prop = folder.newPropagator();
        QSignalSpy finished(prop, &HarrowfieldPropagator::finished);
        prop->start({p, pq, r, n, nf});
        QVERIFY(finished.wait(10000));
        // What lies below a conflict or a change of type is dropped from this run by setting its
        // instruction to NONE, and _anotherSyncNeeded asks for a further sync to deal with it.
        QCOMPARE(pq->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
        QCOMPARE(r->_instruction, DorvEnums::DORV_INSTRUCTION_IGNORE);
        QCOMPARE(nf->_instruction, DorvEnums::DORV_INSTRUCTION_NONE);
        QVERIFY(prop->_anotherSyncNeeded);
    }

    // Encrypted folders whose metadata must be written again get the job for
    // it inside their own folder job, one per top-level folder for the newer
    // format.
    void encryptedMetadataJobsInTree_data()
    {
        QTest::addColumn<bool>("fileDrop");
        QTest::addColumn<int>("serverCapability");
        QTest::addColumn<QByteArray>("jobClass");
        QTest::addColumn<int>("jobsInTree");
        const auto v1 = int(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
        const auto v2 = int(EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);
        QTest::newRow("file drop") << true << v2 << QByteArray("VRN::UpdateE2eeFolderMetadataJob") << 2;
        QTest::newRow("older server") << false << v1 << QByteArray("VRN::UpdateE2eeFolderMetadataJob") << 2;
        QTest::newRow("migration") << false << v2 << QByteArray("VRN::UpdateMigratedE2eeMetadataJob") << 1;
    }

    void encryptedMetadataJobsInTree()
    {
        QFETCH(bool, fileDrop);
        QFETCH(int, serverCapability);
        QFETCH(QByteArray, jobClass);
        QFETCH(int, jobsInTree);
        Test::PropagationFolder folder;
        SyncFileItemVector items;
        for (const auto &name : {QStringLiteral("top"), QStringLiteral("top/sub")}) {
            auto item = Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_NONE, DorvEnums::ItemTypeDirectory);
            item->_direction = SyncFileItem::None;
            // Exactly one of the two flags is set, so a metadata job in the tree can be traced to
            // one cause.
            item->_isFileDropDetected = fileDrop;
            item->_encryptedMetadataNeedsUpdate = !fileDrop;
            item->_serverEncryptionCapability = EncryptionStatusEnums::ItemEncryptionStatus(serverCapability);
            items.append(item);
        }
        // Copied out before the list is moved into start(), after which items must not be read.
        const auto topItem = items.first();
        const auto subItem = items.last();
        auto *prop = folder.newPropagator();
        prop->start(std::move(items));

        // The tree stands before the first scheduling step.
        QCOMPARE(prop->rootJob()->_subJobs._queuedJobs.size(), 1);
        auto *top = qobject_cast<PropagateDirectory *>(prop->rootJob()->_subJobs._queuedJobs.first());
        QVERIFY(top);
        int metadataJobs = 0;
        PropagateDirectory *sub = nullptr;
        for (auto *job : std::as_const(top->_subJobs._queuedJobs)) {
            // The job class is test data, so it is compared by its name in the meta-object, which
            // includes the namespace.
            if (QByteArray(job->metaObject()->className()) == jobClass) {
                ++metadataJobs;
            } else if (auto *dir = qobject_cast<PropagateDirectory *>(job)) {
                sub = dir;
            }
        }
        QVERIFY(sub);
        int metadataJobsInSub = 0;
        for (auto *job : std::as_const(sub->_subJobs._queuedJobs)) {
            metadataJobsInSub += QByteArray(job->metaObject()->className()) == jobClass ? 1 : 0;
        }
        // The migration job of the top-level folder also carries the
        // nested folder; the others are made per folder.
        QCOMPARE(metadataJobs + metadataJobsInSub, jobsInTree);
        QCOMPARE(metadataJobs, 1);
        QCOMPARE(topItem->_instruction, DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA);
        QCOMPARE(subItem->_instruction, DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA);
        // Only the file drop asks for a further sync.
        QCOMPARE(prop->_anotherSyncNeeded, fileDrop);
        // The event loop has not run since start(), so the queued metadata jobs are dropped before
        // a scheduling step can start them.
        prop->abort();
    }

    void filePatternKeepsMatchesAndAncestors()
    {
        Test::PropagationFolder folder;
        // Matches a/b/c.txt but not a/z.txt. The folders a and a/b do not match either, yet they
        // must stay, or the matching file would have no place in the tree.
        folder.options()._fileRegex = QRegularExpression(QStringLiteral("c\\.txt$"));
        auto abc = Test::makeItem(QStringLiteral("a/b/c.txt"), DorvEnums::DORV_INSTRUCTION_IGNORE);
        auto other = Test::makeItem(QStringLiteral("a/z.txt"), DorvEnums::DORV_INSTRUCTION_IGNORE);
        QCOMPARE(folder.run({Test::makeItem(QStringLiteral("a"), DorvEnums::DORV_INSTRUCTION_NONE, DorvEnums::ItemTypeDirectory),
                     Test::makeItem(QStringLiteral("a/b"), DorvEnums::DORV_INSTRUCTION_NONE, DorvEnums::ItemTypeDirectory), abc, other}),
            SyncFileItem::Success);
        QCOMPARE(abc->_status, SyncFileItem::FileIgnored);
        // NoStatus shows that the item was left out altogether; had it run, it would be
        // FileIgnored like the other one.
        QCOMPARE(other->_status, SyncFileItem::NoStatus);
    }

    void abortBeforeStartFinishesAtOnce()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        // The signal comes within the call, without the event loop. A second abort must stay
        // silent, so whoever listens hears of the end once.
        p->abort();
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        p->abort();
        QCOMPARE(finished.size(), 1);
    }

    void scheduleRequestsMerge()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        QSignalSpy finished(p, &HarrowfieldPropagator::finished);
        p->start({});
        // Many requests made before the event loop turns must not disturb an empty run, which
        // still ends with Success.
        for (int i = 0; i < 10; ++i) {
            p->scheduleNextJob();
        }
        QVERIFY(finished.wait(1000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
    }

    void fullPaths()
    {
        Test::PropagationFolder root(Test::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/"))), QStringLiteral("/"));
        // The remote folder is cut from the front along with the slash after it: below "/" the
        // path becomes A/b, below "/A" it becomes b.
        QCOMPARE(root.newPropagator()->fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/A/b")), QStringLiteral("A/b"));
        Test::PropagationFolder sub(Test::makeAccount(QUrl(QStringLiteral("http://127.0.0.1:1/"))), QStringLiteral("/A"));
        auto *p = sub.newPropagator();
        QCOMPARE(p->fulllRemotePathToPathInSyncJournalDb(QStringLiteral("/A/b")), QStringLiteral("b"));
        QCOMPARE(p->fullRemotePath(QStringLiteral("x/y")), QStringLiteral("/A/x/y"));
        QCOMPARE(p->fullLocalPath(QStringLiteral("x/y")), sub.localPath() + QStringLiteral("x/y"));
        // A renamed folder changes the paths below it at any depth: old/deep/f becomes new/deep/f,
        // while a path outside it comes back unchanged.
        p->_renamedFolders.insert(QStringLiteral("old"), QStringLiteral("new"));
        QCOMPARE(p->adjustRenamedPath(QStringLiteral("old/deep/f")), QStringLiteral("new/deep/f"));
        QCOMPARE(p->adjustRenamedPath(QStringLiteral("other/f")), QStringLiteral("other/f"));
    }
};

// The classes with Q_OBJECT are declared in a .cpp, so the moc output has to be included after
// them for their signals and slots to be defined.
QUILLMOOR_TEST_MAIN(TestJobTree)
#include "tst_jobtree.moc"
