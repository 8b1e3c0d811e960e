/*
 * Runs a SyncFileStatusTracker against a journal in a temporary folder and checks both what it
 * answers when asked and which changes it announces, in what order. The fixture turns each emitted
 * signal into a readable string in one shared list. A test seeds the journal, feeds paths and
 * items through the slots, then compares single answers or the collected list. Taking the list
 * also empties it, so a comparison covers just the emissions since the previous take.
 */
#include "excludedfiles.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testutils.h"

#include <QtTest>

#include <memory>

using namespace VRN;
using Tag = SyncFileStatus::SyncFileStatusTag;

namespace {

// One emitted change as "path:TAG", with "+S" for shared; the root is "/".
QString describe(const QString &relativePath, const SyncFileStatus &status)
{
    // The tag's numeric value is the index, so this order must follow the enum, and a value above
    // 5 would read past the end. For "a", tag 3 and shared give "a:OK+S".
    static const char *const names[] = {"NOTHING", "SYNC", "PROBLEM", "OK", "FAILED", "IGNORED"};
    return (relativePath.isEmpty() ? QStringLiteral("/") : relativePath) + QLatin1Char(':')
        + QLatin1String(names[status.tag()]) + (status.shared() ? QStringLiteral("+S") : QString());
}

SyncFileItemPtr item(const QString &file, DorvEnums::SyncInstructions instruction = DorvEnums::DORV_INSTRUCTION_NEW,
    SyncFileItem::Status status = SyncFileItem::NoStatus)
{
    auto i = SyncFileItemPtr::create();
    i->_file = file;
    i->_instruction = instruction;
    i->_status = status;
    i->_type = DorvEnums::ItemTypeFile;
    return i;
}

// Writes into the caller's own item, since copies of the shared pointer lead to one object; an
// item already handed to propagate() is updated in place.
SyncFileItemPtr completed(SyncFileItemPtr i, SyncFileItem::Status status)
{
    i->_status = status;
    return i;
}

}

class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    QString _root;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<ExcludedFiles> _excludes;
    std::unique_ptr<SyncFileStatusTracker> _tracker;
    QStringList _changes;

    // Stores the path as a file even where a test uses it as a folder, as with "a" above "a/b".
    // The etag, id and time are the same for each record.
    void addRecord(const QString &path, bool shared = false)
    {
        SyncJournalFileRecord rec;
        rec._path = path.toUtf8();
        rec._type = DorvEnums::ItemTypeFile;
        rec._etag = "e";
        rec._fileId = "1";
        rec._modtime = 1;
        rec._remotePerm = RemotePermissions::fromServerString(shared ? QStringLiteral("WS") : QStringLiteral("W"),
            RemotePermissions::MountedAsReported, QMap<QString, QString>{});
        QVERIFY(_journal->setFileRecord(rec));
    }

    QString status(const QString &relativePath) { return describe(relativePath, _tracker->fileStatus(relativePath)); }

    QStringList takeChanges() { return std::exchange(_changes, {}); }

    // The slot works on a local vector, so callers can pass a braced list. The items stay shared,
    // which is how testItemsThatAreNotPropagated() can see a trace emptied.
    void propagate(const SyncFileItemVector &items)
    {
        SyncFileItemVector copy = items;
        _tracker->slotAboutToPropagate(copy);
    }

private Q_SLOTS:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _root = _dir->path() + QLatin1Char('/');
        _journal = std::make_unique<SyncJournalDb>(_dir->filePath(QStringLiteral(".sync_journal.db")));
        _excludes = std::make_unique<ExcludedFiles>(_root);
        _excludes->addManualExclude(QStringLiteral("*.tmp"));
        _tracker = std::make_unique<SyncFileStatusTracker>(
            SyncFileStatusTracker::EngineAccess{_root, _journal.get(), _excludes.get(), [] { return false; }});
        // One test object serves all the test functions, so strings left over from the previous
        // one have to go.
        _changes.clear();
        connect(_tracker.get(), &SyncFileStatusTracker::fileStatusChanged, this, [this](const QString &systemFileName, SyncFileStatus fileStatus) {
            QString relative;
            if (systemFileName + QLatin1Char('/') == _root) {
                relative.clear(); // the root, without its "/"
            } else if (systemFileName.startsWith(_root)) {
                relative = systemFileName.mid(_root.size());
            } else {
                relative = QStringLiteral("outside:") + systemFileName;
            }
            _changes << describe(relative, fileStatus);
        });
    }

    void cleanup()
    {
        // The tracker holds plain pointers to the journal and the excludes, so it goes before
        // them. The folder goes last because the database lies in it.
        _tracker.reset();
        _journal.reset();
        _excludes.reset();
        _dir.reset();
    }

    // The root answers OK without a record of its own, while another path without a record answers
    // NOTHING.
    void testStatusFromJournal()
    {
        addRecord(QStringLiteral("known"));
        addRecord(QStringLiteral("shared"), true);
        QCOMPARE(status(QStringLiteral("known")), QStringLiteral("known:OK"));
        QCOMPARE(status(QStringLiteral("shared")), QStringLiteral("shared:OK+S"));
        QCOMPARE(status(QStringLiteral("unknown")), QStringLiteral("unknown:NOTHING"));
        QCOMPARE(status(QString()), QStringLiteral("/:OK"));
    }

    // slotPathTouched() takes an absolute path, whereas fileStatus() takes a relative one. The
    // touch is announced at once, before a run starts, and the journal record is what makes the
    // final answer OK.
    void testTouchedPathIsSyncingUntilPropagation()
    {
        addRecord(QStringLiteral("a/b"));
        _tracker->slotPathTouched(_root + QStringLiteral("a/b"));
        QCOMPARE(takeChanges(), QStringList({"a/b:SYNC"}));
        QCOMPARE(status(QStringLiteral("a/b")), QStringLiteral("a/b:SYNC"));

        // Nothing to propagate: the dirty path falls back to its resolved status.
        propagate({});
        QCOMPARE(takeChanges(), QStringList({"a/b:OK"}));
        QCOMPARE(status(QStringLiteral("a/b")), QStringLiteral("a/b:OK"));
    }

    // The name matches the "*.tmp" pattern from init(). It is asked about once while marked as
    // touched and once while its item is being propagated.
    void testExcludedWinsOverDirtyAndSyncing()
    {
        _tracker->slotPathTouched(_root + QStringLiteral("x.tmp"));
        QCOMPARE(status(QStringLiteral("x.tmp")), QStringLiteral("x.tmp:IGNORED"));
        propagate({item(QStringLiteral("x.tmp"))});
        QCOMPARE(status(QStringLiteral("x.tmp")), QStringLiteral("x.tmp:IGNORED"));
    }

    // Emissions climb from the item to the root, nearest folder first, both at the start and on
    // completion. The "+S" comes from the item's own permissions and does not spread to the
    // folders, whose records lack "S".
    void testSyncingRunsUpToTheRootAndBack()
    {
        addRecord(QStringLiteral("a"));
        addRecord(QStringLiteral("a/b"));
        const auto abc = item(QStringLiteral("a/b/c"));
        abc->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("S"), RemotePermissions::MountedAsReported, QMap<QString, QString>{});
        propagate({abc});
        QCOMPARE(takeChanges(), QStringList({"a/b/c:SYNC+S", "a/b:SYNC", "a:SYNC", "/:SYNC"}));
        QCOMPARE(status(QStringLiteral("a")), QStringLiteral("a:SYNC"));

        _tracker->slotItemCompleted(completed(abc, SyncFileItem::Success));
        QCOMPARE(takeChanges(), QStringList({"a/b/c:OK+S", "a/b:OK", "a:OK", "/:OK"}));
    }

    // A folder is announced when its number of running items leaves or reaches zero. Item x takes
    // a and the root from 0 to 1; y takes them from 1 to 2, so just a/y appears. Completing x
    // leaves 1 and stays quiet; completing y reaches 0 and announces both.
    void testDirectoryStaysSyncingUntilLastChildCompletes()
    {
        addRecord(QStringLiteral("a"));
        const auto x = item(QStringLiteral("a/x"));
        const auto y = item(QStringLiteral("a/y"));
        propagate({x, y});
        QCOMPARE(takeChanges(), QStringList({"a/x:SYNC", "a:SYNC", "/:SYNC", "a/y:SYNC"}));

        _tracker->slotItemCompleted(completed(x, SyncFileItem::Success));
        QCOMPARE(takeChanges(), QStringList({"a/x:OK"}));
        QCOMPARE(status(QStringLiteral("a")), QStringLiteral("a:SYNC"));

        _tracker->slotItemCompleted(completed(y, SyncFileItem::Success));
        QCOMPARE(takeChanges(), QStringList({"a/y:OK", "a:OK", "/:OK"}));
    }

    // The error marks the folders above it up to the root, while the ignored item leaves e at OK.
    // Both items arrive with their final status, so no completion call is needed.
    void testFailuresMarkAncestorsAndIgnoredDoNot()
    {
        addRecord(QStringLiteral("a"));
        addRecord(QStringLiteral("a/b"));
        addRecord(QStringLiteral("e"));
        propagate({item(QStringLiteral("a/b/c"), DorvEnums::DORV_INSTRUCTION_ERROR, SyncFileItem::NormalError),
            item(QStringLiteral("e/d"), DorvEnums::DORV_INSTRUCTION_IGNORE, SyncFileItem::FileIgnored)});
        QCOMPARE(status(QStringLiteral("a/b/c")), QStringLiteral("a/b/c:FAILED"));
        QCOMPARE(status(QStringLiteral("a/b")), QStringLiteral("a/b:PROBLEM"));
        QCOMPARE(status(QStringLiteral("a")), QStringLiteral("a:PROBLEM"));
        QCOMPARE(status(QString()), QStringLiteral("/:PROBLEM"));
        QCOMPARE(status(QStringLiteral("e/d")), QStringLiteral("e/d:IGNORED"));
        QCOMPARE(status(QStringLiteral("e")), QStringLiteral("e:OK"));
    }

    // Each row fails one path and asks about a path. Letter case must not matter, and a folder is
    // affected when the failed path continues with "/" after its name: A/B affects a, but a-b and
    // ab/c do not.
    void testProblemLookup_data()
    {
        QTest::addColumn<QString>("failed");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expected");
        QTest::newRow("other case below") << "A/B" << "a" << "a:PROBLEM";
        QTest::newRow("other case itself") << "A/B" << "a/b" << "a/b:FAILED";
        QTest::newRow("sibling with dash") << "a-b" << "a" << "a:OK";
        QTest::newRow("sibling then child") << "a-b" << "a-b" << "a-b:FAILED";
        QTest::newRow("longer name") << "ab/c" << "a" << "a:OK";
        QTest::newRow("root") << "z/y" << "" << "/:PROBLEM";
    }

    void testProblemLookup()
    {
        QFETCH(QString, failed);
        QFETCH(QString, asked);
        addRecord(QStringLiteral("a"));
        addRecord(QStringLiteral("a/b"));
        addRecord(QStringLiteral("a-b"));
        // The ignored a-b/x is there in each row. Since "-" (0x2D) sorts before "/" (0x2F), it
        // falls between a and a/b in a sorted list, so a lookup for a that stopped at the first
        // neighbour would miss A/B.
        propagate({item(QStringLiteral("a-b/x"), DorvEnums::DORV_INSTRUCTION_IGNORE, SyncFileItem::FileIgnored),
            item(failed, DorvEnums::DORV_INSTRUCTION_ERROR, SyncFileItem::FatalError)});
        QTEST(status(asked), "expected");
    }

    // A soft error leaves no mark: a/s falls back to the journal, where it has no record, and its
    // folder stays OK.
    void testSoftErrorIsNeitherFailedNorIgnored()
    {
        addRecord(QStringLiteral("a"));
        const auto soft = item(QStringLiteral("a/s"));
        propagate({soft});
        _tracker->slotItemCompleted(completed(soft, SyncFileItem::SoftError));
        QCOMPARE(status(QStringLiteral("a/s")), QStringLiteral("a/s:NOTHING"));
        QCOMPARE(status(QStringLiteral("a")), QStringLiteral("a:OK"));
    }

    // The problem outlives slotSyncFinished(); it is the next run, which no longer reports it,
    // that refreshes the paths. They are announced from the root down, the reverse of the order
    // for syncing items.
    void testFixedProblemIsRefreshedNextRun()
    {
        addRecord(QStringLiteral("a"));
        addRecord(QStringLiteral("a/b"));
        addRecord(QStringLiteral("a/b/c"));
        propagate({item(QStringLiteral("a/b/c"), DorvEnums::DORV_INSTRUCTION_ERROR, SyncFileItem::NormalError)});
        _tracker->slotSyncFinished();
        takeChanges();

        propagate({});
        QCOMPARE(takeChanges(), QStringList({"/:OK", "a:OK", "a/b:OK", "a/b/c:OK"}));
    }

    void testCompletedItemStatusReplacesProblem()
    {
        addRecord(QStringLiteral("a"));
        const auto f = item(QStringLiteral("a/f"));
        propagate({f});
        takeChanges();
        // The new problem is announced from the root down while the counts still stand, so the
        // folders read SYNC. Then the counts reach zero from a upwards and the folders read
        // PROBLEM.
        _tracker->slotItemCompleted(completed(f, SyncFileItem::NormalError));
        // The ancestors are still syncing while the item's count goes.
        QCOMPARE(takeChanges(), QStringList({"/:SYNC", "a:SYNC", "a/f:FAILED", "a:PROBLEM", "/:PROBLEM"}));

        // The next run syncs it; completion clears the problem.
        const auto again = item(QStringLiteral("a/f"));
        propagate({again});
        takeChanges();
        _tracker->slotItemCompleted(completed(again, SyncFileItem::Success));
        QCOMPARE(status(QStringLiteral("a")), QStringLiteral("a:OK"));
        QCOMPARE(status(QStringLiteral("a/f")), QStringLiteral("a/f:NOTHING"));
    }

    // A metadata update is settled on the spot: m is announced as OK and its trace is emptied,
    // with no emission for the root. The removal counts as running, so r and the root turn to SYNC
    // and its trace is kept.
    void testItemsThatAreNotPropagated()
    {
        addRecord(QStringLiteral("m"), true);
        const auto metadata = item(QStringLiteral("m"), DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA);
        metadata->_remotePerm = RemotePermissions::fromServerString(QStringLiteral("S"), RemotePermissions::MountedAsReported, QMap<QString, QString>{});
        metadata->_discoveryTrace = QStringLiteral("trace");
        const auto removal = item(QStringLiteral("r"), DorvEnums::DORV_INSTRUCTION_REMOVE);
        removal->_discoveryTrace = QStringLiteral("trace");
        propagate({metadata, removal});
        QCOMPARE(takeChanges(), QStringList({"m:OK+S", "r:SYNC", "/:SYNC"}));
        QVERIFY(metadata->_discoveryTrace.isEmpty());
        QCOMPARE(removal->_discoveryTrace, QStringLiteral("trace"));
    }

    // Removing a path that was not added announces nothing. The match ignores case: "SKIP" removes
    // "skip", and the signal carries the spelling given in the call.
    void testSilentlyExcluded()
    {
        _tracker->slotCheckAndRemoveSilentlyExcluded(QStringLiteral("never"));
        QVERIFY(takeChanges().isEmpty());

        _tracker->slotAddSilentlyExcluded(QStringLiteral("skip"));
        QCOMPARE(takeChanges(), QStringList({"skip:IGNORED"}));
        _tracker->slotCheckAndRemoveSilentlyExcluded(QStringLiteral("SKIP"));
        QCOMPARE(takeChanges(), QStringList({"SKIP:OK"}));
        _tracker->slotCheckAndRemoveSilentlyExcluded(QStringLiteral("skip"));
        QVERIFY(takeChanges().isEmpty());
    }

    void testUncompletedItemIsClearedWhenTheRunFinishes()
    {
        addRecord(QStringLiteral("a"));
        propagate({item(QStringLiteral("a/never"))});
        takeChanges();
        _tracker->slotSyncFinished();
        QStringList changes = takeChanges();
        // Sorting keeps the emission order out of this check. "a/never" then precedes "a:OK"
        // because "/" is below ":" in character order.
        changes.sort();
        QCOMPARE(changes, QStringList({"/:OK", "a/never:NOTHING", "a:OK"}));

        // A late completion changes no count.
        _tracker->slotItemCompleted(completed(item(QStringLiteral("a/never")), SyncFileItem::Success));
        QCOMPARE(takeChanges(), QStringList());
        QCOMPARE(status(QStringLiteral("a")), QStringLiteral("a:OK"));
        // The next run counts from zero again.
        propagate({item(QStringLiteral("a/never"))});
        // A count still at 1 would keep a and the root silent here, as happens for a/y in
        // testDirectoryStaysSyncingUntilLastChildCompletes().
        QCOMPARE(takeChanges(), QStringList({"a/never:SYNC", "a:SYNC", "/:SYNC"}));
    }

    void testRunningChangedRefreshesRoot()
    {
        _tracker->slotSyncEngineRunningChanged();
        QCOMPARE(takeChanges(), QStringList({"/:OK"}));
    }

    // Each message has to be registered before the call that triggers it, and Qt Test fails the
    // function if it does not arrive. A queried path must not end in "/", and a touched path must
    // lie under the root.
    void testPreconditionsAreReported()
    {
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"!relativePath.endsWith\\(QLatin1Char\\('/'\\)\\)\"")));
        _tracker->fileStatus(QStringLiteral("a/"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("ASSERT: \"fileName.startsWith\\(folderPath\\)\"")));
        _tracker->slotPathTouched(QStringLiteral("/elsewhere/file"));
    }

    // invokeMethod() finds the slot by name at run time, so this notices when the meta-object no
    // longer offers it although direct C++ calls still compile.
    void testStatusSlotsThroughTheMetaObject()
    {
        addRecord(QStringLiteral("k"));
        SyncFileStatus result;
        QVERIFY(QMetaObject::invokeMethod(_tracker.get(), "fileStatus", Q_RETURN_ARG(VRN::SyncFileStatus, result),
            Q_ARG(QString, QStringLiteral("k"))));
        QCOMPARE(result.tag(), Tag::StatusInSync);
    }
};

QUILLMOOR_TEST_MAIN(TestSyncFileStatusTracker)
#include "tst_syncfilestatustracker.moc"
