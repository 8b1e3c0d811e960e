/*
 * Drives the progress counters by hand and checks what they yield: totals, completed amounts,
 * smoothed rates, ETAs and the texts for an item. An item is announced with adjustTotalsForFile,
 * advanced with setProgressItem and closed with setProgressComplete, in that order, while tick
 * takes the place of the running timer, one call counting as one second. The last test sends
 * through the shared dispatcher and looks at what reaches its signal. The ProgressInfo objects are
 * local to their tests, so no figures carry over from one to the next.
 */
#include "testutils.h"

#include "progressdispatcher.h"
#include "progressinfo.h"

#include <limits>

using namespace VRN;

namespace VRN {
// Reaches the dispatcher's setter for the tests. It sits in VRN and not in the unnamed namespace
// below, whose names cannot be referred to from other files, for instance by a friend declaration.
class ProgressDispatcherTestAccess
{
public:
    static void set(const QString &folder, const ProgressInfo &info) { ProgressDispatcher::instance()->setProgressInfo(folder, info); }
};
}

namespace {
// Fields not set here keep the defaults of SyncFileItem. The direction is a download unless the
// caller says otherwise, and texts() relies on that when it expects "Downloading" for a conflict.
SyncFileItem makeItem(const QString &file, DorvEnums::SyncInstructions instruction, DorvEnums::ItemType type, qint64 size,
    SyncFileItem::Direction direction = SyncFileItem::Down)
{
    SyncFileItem item;
    item._file = file;
    item._instruction = instruction;
    item._type = type;
    item._size = size;
    item._direction = direction;
    return item;
}

void tick(ProgressInfo &info)
{
    // Called by name through the meta-object, which works for a slot whatever its access. Within
    // one thread the call is direct, so the new rates can be read as soon as it returns. A renamed
    // slot still compiles here and shows only at run time.
    QMetaObject::invokeMethod(&info, "updateEstimates");
}
}

class TestProgressInfo : public QObject
{
    Q_OBJECT

private slots:
    // The items have 500 bytes in all rows, so 0 in the bytes column means that the kind of item
    // keeps its size out of the sum. ERROR counts as no work at all, but STAT_ERROR still counts
    // as one file.
    void totals_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("type");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("none") << int(DorvEnums::DORV_INSTRUCTION_NONE) << int(DorvEnums::ItemTypeFile) << 0LL << 0LL;
        QTest::newRow("ignore") << int(DorvEnums::DORV_INSTRUCTION_IGNORE) << int(DorvEnums::ItemTypeFile) << 0LL << 0LL;
        QTest::newRow("metadata") << int(DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA) << int(DorvEnums::ItemTypeFile) << 0LL << 0LL;
        QTest::newRow("error") << int(DorvEnums::DORV_INSTRUCTION_ERROR) << int(DorvEnums::ItemTypeFile) << 0LL << 0LL;
        QTest::newRow("stat error") << int(DorvEnums::DORV_INSTRUCTION_STAT_ERROR) << int(DorvEnums::ItemTypeFile) << 1LL << 0LL;
        QTest::newRow("new file") << int(DorvEnums::DORV_INSTRUCTION_NEW) << int(DorvEnums::ItemTypeFile) << 1LL << 500LL;
        QTest::newRow("changed file") << int(DorvEnums::DORV_INSTRUCTION_SYNC) << int(DorvEnums::ItemTypeFile) << 1LL << 500LL;
        QTest::newRow("new folder") << int(DorvEnums::DORV_INSTRUCTION_NEW) << int(DorvEnums::ItemTypeDirectory) << 1LL << 0LL;
        QTest::newRow("rename") << int(DorvEnums::DORV_INSTRUCTION_RENAME) << int(DorvEnums::ItemTypeFile) << 1LL << 0LL;
        QTest::newRow("placeholder") << int(DorvEnums::DORV_INSTRUCTION_NEW) << int(DorvEnums::ItemTypeVirtualFile) << 1LL << 0LL;
        QTest::newRow("case clash") << int(DorvEnums::DORV_INSTRUCTION_CASE_CLASH_CONFLICT) << int(DorvEnums::ItemTypeFile) << 1LL << 0LL;
    }

    void totals()
    {
        QFETCH(int, instruction);
        QFETCH(int, type);
        QFETCH(qint64, files);
        QFETCH(qint64, bytes);
        ProgressInfo info;
        const auto item = makeItem(QStringLiteral("x"), DorvEnums::SyncInstructions(instruction), DorvEnums::ItemType(type), 500);
        info.adjustTotalsForFile(item);
        QCOMPARE(info.totalFiles(), files);
        QCOMPARE(info.totalSize(), bytes);
        // An item outside the totals must not become active either. For a counted file the 200
        // bytes are a partial report, and completion has to credit the full 500, not 200 or 700.
        info.setProgressItem(item, 200);
        QCOMPARE(info._activeItems.size(), files > 0 ? 1 : 0);
        info.setProgressComplete(item);
        QCOMPARE(info.completedFiles(), files);
        QCOMPARE(info.completedSize(), bytes);
    }

    // A server may announce sizes up to the 64-bit limit: the sums stop there.
    void hugeSizesSaturate()
    {
        ProgressInfo info;
        constexpr auto max = std::numeric_limits<qint64>::max();
        // The two sizes add up to 90 more than the type can hold. The partial reports below, max -
        // 20 and 50, pass the limit by 30, so the completed sum is tried separately from the
        // total.
        const auto a = makeItem(QStringLiteral("a"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, max - 10);
        const auto b = makeItem(QStringLiteral("b"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, 100);
        info.adjustTotalsForFile(a);
        info.adjustTotalsForFile(b);
        QCOMPARE(info.totalSize(), max);
        info.setProgressItem(a, max - 20);
        info.setProgressItem(b, 50);
        QCOMPARE(info.completedSize(), max);
        info.setProgressComplete(a);
        info.setProgressComplete(b);
        QCOMPARE(info.completedSize(), max);
        tick(info);
        // The rate comes from completed amounts, so a sum that had wrapped round would show here
        // as a negative speed.
        QVERIFY(info.totalProgress().perSecond >= 0);
    }

    void ratesSmoothAndDecay()
    {
        ProgressInfo info;
        const auto item = makeItem(QStringLiteral("big"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, 10000);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 1000);
        tick(info);
        // The first tick takes the measured 1000 bytes as they are, with no slow climb from zero.
        QCOMPARE(info.fileProgress(item).perSecond, 1000);
        info.setProgressItem(item, 2000);
        tick(info);
        QCOMPARE(info.fileProgress(item).perSecond, 1000);
        tick(info);
        // Nothing arrived since the last tick, yet the rate keeps 459 of its 1000. The 8000 bytes
        // left would take 17.4 seconds at that rate, expected as 17 whole seconds.
        QCOMPARE(info.fileProgress(item).perSecond, 459);
        QCOMPARE(info.fileProgress(item).etaMsecs, quint64(17000));
        tick(info);
        // The second idle tick takes away about 41 percent, where the first took 54: the longer
        // the history, the more it weighs.
        QCOMPARE(info.fileProgress(item).perSecond, 271);

        // Reports above the size are clamped; lower ones lower the amount.
        info.setProgressItem(item, 20000);
        QCOMPARE(info.completedSize(), 10000);
        info.setProgressItem(item, 500);
        QCOMPARE(info.completedSize(), 500);

        const auto idle = makeItem(QStringLiteral("idle"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, 10);
        // Asking about an item that was never reported gives zeros.
        QCOMPARE(info.fileProgress(idle).perSecond, 0);
        QCOMPARE(info.fileProgress(idle).etaMsecs, quint64(0));
    }

    void optimisticEtaBeforeFirstTick()
    {
        ProgressInfo info;
        for (int i = 0; i < 100; ++i) {
            info.adjustTotalsForFile(makeItem(QString::number(i), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, 1000000));
        }
        // The guess covers 100 files and 100,000,000 bytes and needs no measured rate. The
        // measured ETA stays 0 until there is one, so 0 there does not mean finished.
        QCOMPARE(info.optimisticEta(), quint64(60000));
        QCOMPARE(info.totalProgress().etaMsecs, quint64(0));
    }

    void completionKeepsCurrentFile()
    {
        ProgressInfo info;
        const auto item = makeItem(QStringLiteral("a"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, 100);
        info.adjustTotalsForFile(item);
        info.setProgressItem(item, 50);
        // The number counts the file being worked on, so it is 1 while the first is under way and
        // must not go to 2 when that file completes.
        QCOMPARE(info.currentFile(), 1);
        QVERIFY(info._lastFinishedItem.isEmpty());
        info.setProgressComplete(item);
        QCOMPARE(info.currentFile(), 1);
        QCOMPARE(info._lastFinishedItem._file, QStringLiteral("a"));
        // Progress on another item clears the last finished one, so it is set only between a
        // completion and the next report.
        info.setProgressItem(makeItem(QStringLiteral("b"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, 100), 1);
        QVERIFY(info._lastFinishedItem.isEmpty());

        info.startEstimateUpdates();
        QVERIFY(info.isUpdatingEstimates());
        // Besides clearing the counters, reset has to stop the updates started above.
        info.reset();
        QVERIFY(!info.isUpdatingEstimates());
        QCOMPARE(info.totalFiles(), 0);
        QCOMPARE(info.status(), ProgressInfo::Preparing);
    }

    void texts()
    {
        const auto none = makeItem(QStringLiteral("n"), DorvEnums::DORV_INSTRUCTION_NONE, DorvEnums::ItemTypeFile, 0);
        QCOMPARE(Progress::asActionString(none), QString());
        QCOMPARE(Progress::asResultString(none), QStringLiteral("Unknown"));
        const auto conflict = makeItem(QStringLiteral("c"), DorvEnums::DORV_INSTRUCTION_CONFLICT, DorvEnums::ItemTypeFile, 0);
        QCOMPARE(Progress::asActionString(conflict), QStringLiteral("Downloading"));
        QCOMPARE(Progress::asResultString(conflict),
            QStringLiteral("Server version downloaded, copied changed local file into conflict file"));
        auto moved = makeItem(QStringLiteral("m"), DorvEnums::DORV_INSTRUCTION_RENAME, DorvEnums::ItemTypeFile, 0);
        moved._renameTarget = QStringLiteral("t");
        QCOMPARE(Progress::asResultString(moved), QStringLiteral("Moved to t"));
        QCOMPARE(Progress::asActionString(makeItem(QStringLiteral("u"), DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, 0,
                     SyncFileItem::Up)),
            QStringLiteral("Uploading"));
        QVERIFY(Progress::isWarningKind(SyncFileItem::FatalError));
        QVERIFY(Progress::isWarningKind(SyncFileItem::BlacklistedError));
        QVERIFY(!Progress::isWarningKind(SyncFileItem::Success));
        QVERIFY(!Progress::isWarningKind(SyncFileItem::NoStatus));
        QVERIFY(Progress::isIgnoredKind(SyncFileItem::FileIgnored));
    }

    void dispatcherForwardsNamedFolders()
    {
        ProgressInfo info;
        QStringList seen;
        // The lambda holds references to locals of this method while its context, the test object,
        // lives longer. It must therefore be disconnected before the method returns.
        const auto connection = connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo, this,
            [&](const QString &folder, const ProgressInfo &progress) {
                // Addresses are compared: the signal must hand on the very object it was given. A
                // failed check returns from the lambda alone, and the missing folder then fails
                // the final comparison too.
                QCOMPARE(&progress, &info);
                seen.append(folder);
            });
        ProgressDispatcherTestAccess::set(QString(), info);
        ProgressDispatcherTestAccess::set(QStringLiteral("alias"), info);
        disconnect(connection);
        QCOMPARE(seen, QStringList{QStringLiteral("alias")});
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its generated meta-object code has to be
// included below, after the class.
QUILLMOOR_TEST_MAIN(TestProgressInfo)
#include "tst_progressinfo.moc"
