// Sync items arriving as rows of the activity list, one per event-loop turn
// as a running sync reports them, with the preview lists kept up to date:
// the total time and the longest stall of the GUI thread (the largest gap
// between ticks of a 1 ms timer), beside a plain list model that only
// inserts the rows. Then the tray's sort proxy over many rows, beside
// std::sort of the same records by date. Prints both sides and the ratios.
//
//   activity_bench_activitymodel [--items N[,N...]] [--sort N]

#include "activity/activitylistmodel.h"
#include "activity/sortedactivitylistmodel.h"
#include "stallwatch.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <functional>

using namespace VRN;

namespace {

// Rows only: what any list model pays to grow.
class PlainListModel : public QAbstractListModel
{
public:
    int rowCount(const QModelIndex &parent = QModelIndex()) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int) const override { return _rows.at(index.row())._subject; }
    void add(const Activity &activity)
    {
        beginInsertRows({}, int(_rows.size()), int(_rows.size()));
        _rows.append(activity);
        endInsertRows();
    }

private:
    ActivityList _rows;
};

Activity syncItem(int i)
{
    Activity activity;
    activity._type = Activity::SyncFileItemType;
    activity._id = i;
    activity._accountDisplayName = QStringLiteral("alice@cloud.example");
    activity._syncFileItemStatus = SyncFileItem::Success;
    activity._eventType = QStringLiteral("file_changed");
    activity._filePath = QStringLiteral("folder%1/file%2.txt").arg(i % 97).arg(i);
    activity._subject = QStringLiteral("Synced file%1.txt").arg(i);
    activity._dateTime = QDateTime::currentDateTime().addSecs(i % 3600);
    return activity;
}

Bench::StallFigures deliver(int items, const std::function<void(const Activity &)> &add)
{
    int sent = 0;
    return Bench::measureStepStall([&] {
        if (sent == items) {
            return false;
        }
        add(syncItem(sent++));
        return true;
    });
}

void sortBenchmark(int rows)
{
    ActivityListModel model;
    for (int i = 0; i < rows; ++i) {
        auto activity = syncItem(i);
        activity._type = Activity::Type(1 + i % 5);
        activity._syncFileItemStatus = SyncFileItem::Status(i % 14);
        model.addSyncFileItemToActivityList(activity);
    }
    QElapsedTimer clock;
    clock.start();
    SortedActivityListModel sorted;
    sorted.setSourceModel(&model);
    const auto first = sorted.index(0, 0).data(ActivityListModel::ActivityRole).value<Activity>()._id;
    const auto proxyMs = clock.nsecsElapsed() / 1e6;

    ActivityList records;
    for (int i = 0; i < rows; ++i) {
        records.append(model.activityAt(i));
    }
    clock.restart();
    std::sort(records.begin(), records.end());
    const auto plainMs = clock.nsecsElapsed() / 1e6;
    std::printf("sort %d rows: sort proxy %.2f ms (first id %lld), std::sort by date %.2f ms, ratio %.1fx\n", rows, proxyMs,
        static_cast<long long>(first), plainMs, plainMs > 0 ? proxyMs / plainMs : 0.0);
}

}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QList<int> sizes { 10000, 50000 };
    int sortRows = 5000;
    const auto arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QStringLiteral("--items")) {
            sizes.clear();
            for (const auto &part : arguments.at(i + 1).split(QLatin1Char(','))) {
                sizes.append(part.toInt());
            }
        } else if (arguments.at(i) == QStringLiteral("--sort")) {
            sortRows = arguments.at(i + 1).toInt();
        }
    }

    for (const auto items : sizes) {
        PlainListModel plain;
        const auto base = deliver(items, [&plain](const Activity &activity) { plain.add(activity); });
        ActivityListModel model;
        const auto ours = deliver(items, [&model](const Activity &activity) { model.addSyncFileItemToActivityList(activity); });
        std::printf("%d sync items: activity list total %.1f ms, longest stall %.2f ms; plain list total %.1f ms, longest stall %.2f ms; "
                    "ratio total %.1fx, stall %.1fx; recent previews %lld\n",
            items, ours.totalMs, ours.longestStallMs, base.totalMs, base.longestStallMs, ours.totalMs / base.totalMs,
            ours.longestStallMs / base.longestStallMs, static_cast<long long>(model.recentActivityPreviewData(5).size()));
    }
    sortBenchmark(sortRows);
    return 0;
}
