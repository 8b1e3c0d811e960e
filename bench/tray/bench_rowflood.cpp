// One run that reports 20,000 rows at once (another client removed a folder
// while the user put 20,000 new files into it: each goes to the trash with
// its row), through the folder's engine signals as a run reports them, into
// the account's activity list under the tray's sort proxy and, unless
// --no-window, its open activities window. Measures the longest stall of the
// GUI thread (the largest gap between ticks of a 1 ms timer) until the rows
// are listed and the stall of the next run's stages over the rows that stay,
// beside the same items reported with the tray not listening (the folder's
// and the engine's own receivers, no rows). Prints both sides and the ratio.
// With --before PROGRAM (this benchmark built from the code before a
// change) it runs itself and PROGRAM in turn, --repeat times, each in a
// process of its own, and prints the medians of both and their ratio.
// Run with QT_QPA_PLATFORM=offscreen (and QT_QUICK_BACKEND=software) when
// there is no display.
//
//   tray_bench_rowflood [--rows N] [--no-window] [--before PROGRAM [--repeat N]]

#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "bestof.h"
#include "folderfixture.h"
#include "harrowfieldgui.h"
#include "progressdispatcher.h"
#include "progressinfo.h"
#include "stallwatch.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace VRN;

namespace {

SyncFileItemPtr trashedItem(const QString &folder, int i)
{
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("%1/new%2.txt").arg(folder).arg(i);
    item->_originalFile = item->_file;
    item->_type = DorvEnums::ItemTypeFile;
    item->_direction = SyncFileItem::Down;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    item->_status = SyncFileItem::SoftError;
    item->_errorString = QStringLiteral("Moved to the trash: it exists only on this computer, and it was removed on the server");
    item->_rowStaysUntilSettled = true;
    return item;
}

// As the engine reports a run's items that need no request: one after the
// other in one turn of the event loop, each with its progress.
void reportAtOnce(Folder *folder, int count, const QString &removedFolder)
{
    auto &engine = folder->syncEngine();
    ProgressInfo progress;
    progress._runStatus = ProgressInfo::Propagating;
    for (int i = 0; i < count; ++i) {
        const auto item = trashedItem(removedFolder, i);
        progress.setProgressComplete(*item);
        emit engine.transmissionProgress(progress);
        emit engine.itemCompleted(item, ErrorCategory::None);
    }
}

void stage(Folder *folder, ProgressInfo::Status status)
{
    ProgressInfo progress;
    progress._runStatus = status;
    emit folder->syncEngine().transmissionProgress(progress);
}

// Starts `work` from the event loop and runs the loop until `finished`
// holds; what ran since the last tick counts too.
Bench::StallFigures stallUntil(const std::function<void()> &work, const std::function<bool()> &finished, double *workMs = nullptr)
{
    Bench::StallWatch watch;
    bool started = false;
    watch.start();
    QTimer::singleShot(0, [&] {
        QElapsedTimer clock;
        clock.start();
        work();
        if (workMs) {
            *workMs = double(clock.nsecsElapsed()) / 1e6;
        }
        started = true;
    });
    Bench::StallFigures figures;
    figures.success = QTest::qWaitFor([&] { return started && finished(); }, 120000);
    figures.longestStallMs = watch.stop();
    figures.totalMs = watch.elapsedMs();
    return figures;
}

// The figures one run of `program` printed: the longest stall with the
// rows, without them, and of the next run's stages; empty when it failed.
QList<double> runOnce(const QString &program, const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    if (!child.waitForFinished(600000) || child.exitCode() != 0) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    const auto output = QString::fromUtf8(child.readAllStandardOutput());
    QList<double> figures;
    static const QRegularExpression stall(QStringLiteral("longest GUI stall[^:\\n]*: +([0-9.]+) ms"));
    for (auto match = stall.globalMatch(output); match.hasNext();) {
        figures.append(match.next().captured(1).toDouble());
    }
    return figures.size() == 3 ? figures : QList<double>();
}

int compare(const QString &before, const QStringList &arguments, int repeat)
{
    const auto self = QCoreApplication::applicationFilePath();
    std::vector<double> now, earlier, withoutNow, withoutEarlier, nextNow, nextEarlier;
    for (int i = 0; i < repeat; ++i) {
        const auto ours = runOnce(self, arguments);
        const auto theirs = runOnce(before, arguments);
        if (ours.isEmpty() || theirs.isEmpty()) {
            std::fprintf(stderr, "a run failed\n");
            return 1;
        }
        now.push_back(ours.at(0));
        withoutNow.push_back(ours.at(1));
        nextNow.push_back(ours.at(2));
        earlier.push_back(theirs.at(0));
        withoutEarlier.push_back(theirs.at(1));
        nextEarlier.push_back(theirs.at(2));
    }
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("medians of %d runs each, in turn (%s)\n", repeat, qPrintable(arguments.join(QLatin1Char(' '))));
    std::printf("  longest GUI stall with the rows:    before %.1f ms, now %.1f ms, before / now %.1fx\n", Bench::median(earlier),
        Bench::median(now), ratio(Bench::median(earlier), Bench::median(now)));
    std::printf("  longest GUI stall without the rows: before %.1f ms, now %.1f ms\n", Bench::median(withoutEarlier), Bench::median(withoutNow));
    std::printf("  the next run's stages:              before %.1f ms, now %.1f ms\n", Bench::median(nextEarlier), Bench::median(nextNow));
    return 0;
}

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const auto arguments = app.arguments();
    const int rows = Bench::intArgument(arguments, QStringLiteral("--rows"), 20000);
    const bool window = !arguments.contains(QStringLiteral("--no-window"));
    if (const auto before = arguments.indexOf(QStringLiteral("--before")); before > 0 && before + 1 < arguments.size()) {
        const auto program = arguments.at(before + 1);
        const int repeat = std::max(1, Bench::intArgument(arguments, QStringLiteral("--repeat"), 3));
        QStringList passed { QStringLiteral("--rows"), QString::number(rows) };
        if (!window) {
            passed.append(QStringLiteral("--no-window"));
        }
        return compare(program, passed, repeat);
    }

    QTemporaryDir config;
    QTemporaryDir local;
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);
    auto state = Test::offlineAccount();
    harrowfieldGui gui;
    emit AccountManager::instance()->accountListInitialized();
    auto folder = Test::addFolder(state, local.path());
    auto user = UserModel::instance()->findUserForAccount(state);
    if (!folder || !user) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    auto model = user->getActivityModel();
    SortedActivityListModel sorted;
    sorted.setSourceModel(model);
    if (window) {
        Systray::instance()->showActivitiesWindow(0);
        if (!Systray::instance()->activitiesWindow(0)) {
            std::fprintf(stderr, "the activities window did not open\n");
            return 1;
        }
        QCoreApplication::processEvents();
    }

    // The window shows the rows of earlier runs, as a window in use does,
    // and has settled (its first layout, its icons, its delegates).
    for (int i = 0; i < 50; ++i) {
        Activity synced;
        synced._type = Activity::SyncFileItemType;
        synced._id = i + 1;
        synced._accountDisplayName = state->account()->displayName();
        synced._folderAlias = folder->alias();
        synced._syncFileItemStatus = SyncFileItem::Success;
        synced._filePath = QStringLiteral("Earlier/file%1.txt").arg(i);
        synced._message = QStringLiteral("Synced file%1.txt").arg(i);
        synced._dateTime = QDateTime::currentDateTimeUtc().addSecs(-3600 - i);
        model->addSyncFileItemToActivityList(synced);
    }
    QTest::qWait(300);

    // The run without rows first, with the tray not listening: what the
    // items cost the folder and the engine's other receivers. Once before,
    // unmeasured, so that both sides meet warm caches.
    QObject::disconnect(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted, user, nullptr);
    double baselineReportMs = 0;
    Bench::StallFigures baseline;
    for (const auto &name : { QStringLiteral("W"), QStringLiteral("Y") }) {
        stage(folder, ProgressInfo::Reconciling);
        baseline = stallUntil([&] { reportAtOnce(folder, rows, name); }, [] { return true; }, &baselineReportMs);
        stage(folder, ProgressInfo::Finished);
    }
    // The tray listens again, as it does to every folder.
    QObject::connect(ProgressDispatcher::instance(), &ProgressDispatcher::itemCompleted, user,
        [user](const QString &alias, const SyncFileItemPtr &item, ErrorCategory) { user->slotItemCompleted(alias, item); });

    const auto listed = [&] { return sorted.rowCount() >= rows + 50; };
    stage(folder, ProgressInfo::Reconciling);
    double reportMs = 0;
    const auto flood = stallUntil([&] { reportAtOnce(folder, rows, QStringLiteral("Z")); }, listed, &reportMs);
    if (!flood.success) {
        std::fprintf(stderr, "the rows were not listed: %d of %d\n", sorted.rowCount(), rows);
        return 1;
    }
    stage(folder, ProgressInfo::Finished);
    const auto listedRows = sorted.rowCount();

    // The next run, with nothing to report: its stages pass over the rows.
    const auto nextRun = stallUntil(
        [&] {
            stage(folder, ProgressInfo::Reconciling);
            stage(folder, ProgressInfo::Finished);
        },
        [] { return true; });
    const auto rowsAfterNextRun = sorted.rowCount();

    std::printf("%d rows in one run%s, beside 50 of earlier runs: %d listed, %d after the next run\n", rows,
        window ? ", activities window open" : "", listedRows, rowsAfterNextRun);
    std::printf("  longest GUI stall with the rows:    %.1f ms (the run's report took %.1f ms, the rows were listed after %.1f ms)\n",
        flood.longestStallMs, reportMs, flood.totalMs);
    std::printf("  longest GUI stall without the rows: %.1f ms (the run's report took %.1f ms)\n", baseline.longestStallMs, baselineReportMs);
    std::printf("  ratio %.1fx\n", baseline.longestStallMs > 0 ? flood.longestStallMs / baseline.longestStallMs : 0.0);
    std::printf("  longest GUI stall of the next run's stages over the rows: %.1f ms\n", nextRun.longestStallMs);
    if (auto shown = Systray::instance()->activitiesWindow(0)) {
        shown->close();
    }
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return 0;
}
