// A long sync run in the tray: N completed items, E of them errors, reach the
// account's activity list through the progress signals, one per event-loop
// turn, while the tray's sort proxy watches the list; the next run's
// reconcile stage then clears the errors. Measures the longest stall of the
// GUI thread (the largest gap between ticks of a 1 ms timer) while the items
// arrive and the stall of the clearing, beside the same rows removed one
// record at a time from a copy of the list. Prints both sides and the ratio.
//
//   activity_bench_errorclear [--runs N:E[,N:E...]] [--no-comparison]

#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "folderfixture.h"
#include "progressdispatcher.h"
#include "stallwatch.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace VRN;

namespace {

SyncFileItemPtr completedItem(int i, bool error)
{
    auto item = SyncFileItemPtr::create();
    item->_file = QStringLiteral("folder%1/file%2.txt").arg(i % 97).arg(i);
    item->_originalFile = item->_file;
    item->_type = DorvEnums::ItemTypeFile;
    item->_direction = SyncFileItem::Down;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
    item->_status = error ? SyncFileItem::NormalError : SyncFileItem::Success;
    if (error) {
        item->_errorString = QStringLiteral("Server replied \"507 Insufficient Storage\" for file%1.txt").arg(i);
    }
    return item;
}

// The longest gap between event-loop turns while `items` steps run, one per turn.
double longestStallMs(int items, const std::function<void(int)> &step)
{
    int done = 0;
    return Bench::measureStepStall([&] {
        if (done == items) {
            return false;
        }
        step(done++);
        return true;
    }).longestStallMs;
}

void run(int items, int errors, const QString &localRoot, bool comparison)
{
    static int runNumber = 0;
    const auto path = localRoot + QStringLiteral("/run%1").arg(++runNumber);
    QDir().mkpath(path);
    auto state = Test::offlineAccount(QStringLiteral("user%1").arg(runNumber));
    auto folder = Test::addFolder(state, path);
    auto user = UserModel::instance()->findUserForAccount(state);
    if (!folder || !user) {
        std::printf("set-up failed\n");
        return;
    }
    auto model = user->getActivityModel();
    SortedActivityListModel sorted;
    sorted.setSourceModel(model);

    // Errors spread evenly through the run.
    const auto isError = [items, errors](int i) { return qint64(i) * errors / items != qint64(i + 1) * errors / items; };
    const auto addingStall = longestStallMs(items, [&](int i) {
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), completedItem(i, isError(i)), ErrorCategory::None);
    });
    const auto rows = model->rowCount();
    const auto errorRows = model->errorsList();

    // The same rows in a list of their own, cleared one record at a time.
    ActivityListModel copy;
    SortedActivityListModel copySorted;
    copySorted.setSourceModel(&copy);
    for (const auto &activity : model->activityList()) {
        if (activity.isError()) {
            copy.addErrorToActivityList(activity, ActivityListModel::SyncError);
        } else {
            copy.addSyncFileItemToActivityList(activity);
        }
    }

    QElapsedTimer clock;
    clock.start();
    ProgressInfo reconcile;
    reconcile._runStatus = ProgressInfo::Reconciling;
    emit ProgressDispatcher::instance()->progressInfo(folder->alias(), reconcile);
    const auto clearMs = clock.nsecsElapsed() / 1e6;
    const auto rowsAfter = model->rowCount();

    clock.restart();
    for (const auto &activity : errorRows) {
        if (!comparison) {
            break;
        }
        copy.removeActivityFromActivityList(activity);
    }
    const auto oneByOneMs = clock.nsecsElapsed() / 1e6;

    std::printf("%d items, %d errors: %d rows listed (synced files capped), adding longest stall %.2f ms; clearing %lld errors at the "
                "reconcile stage %.2f ms (one stall, %d rows left); the same one record at a time %.1f ms (%d rows left); ratio %.1fx\n",
        items, errors, rows, addingStall, static_cast<long long>(errorRows.size()), clearMs, rowsAfter, oneByOneMs, copy.rowCount(),
        clearMs > 0 ? oneByOneMs / clearMs : 0.0);
}

}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<QPair<int, int>> runs { { 10000, 1000 }, { 10000, 5000 }, { 10000, 10000 } };
    const auto arguments = app.arguments();
    const auto index = arguments.indexOf(QStringLiteral("--runs"));
    if (index > 0 && index + 1 < arguments.size()) {
        runs.clear();
        for (const auto &part : arguments.at(index + 1).split(QLatin1Char(','))) {
            runs.append({ part.section(QLatin1Char(':'), 0, 0).toInt(), part.section(QLatin1Char(':'), 1, 1).toInt() });
        }
    }

    QTemporaryDir config;
    QTemporaryDir local;
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);
    FolderMan::instance();
    UserModel::instance();
    emit AccountManager::instance()->accountListInitialized();
    const auto comparison = !arguments.contains(QStringLiteral("--no-comparison"));
    for (const auto &[items, errors] : runs) {
        run(items, errors, local.path(), comparison);
    }
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return 0;
}
