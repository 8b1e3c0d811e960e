// The compact lists of recent activities and notifications for the tray.

#include "activitylistmodel.h"

#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivityPreviews, "brightmere.gui.activity", QtInfoMsg)

namespace {
    constexpr int recentActivityPreviewCount = 5;

    using RowRecord = QPair<int, Activity>;

    // Latest first; equal times keep row order, as a stable sort would.
    void sortLatestFirst(QList<RowRecord> &pairs)
    {
        std::sort(pairs.begin(), pairs.end(), [](const RowRecord &a, const RowRecord &b) {
            if (a.second._dateTime != b.second._dateTime) {
                return a.second._dateTime > b.second._dateTime;
            }
            return a.first < b.first;
        });
    }

    template <typename Test>
    QList<RowRecord> latestRowsFirst(const ActivityList &rows, Test test, int firstRow = 0)
    {
        QList<RowRecord> pairs;
        for (int row = firstRow; row < rows.size(); ++row) {
            if (test(rows.at(row))) {
                pairs.append({ row, rows.at(row) });
            }
        }
        sortLatestFirst(pairs);
        return pairs;
    }
}

QVariantList ActivityListModel::buildNotificationPreviewData() const
{
    QVariantList entries;
    const auto pairs = latestRowsFirst(_finalList, [](const Activity &activity) { return activity.isNotification(); });
    for (const auto &[row, activity] : pairs) {
        auto title = activity.headlineText();
        QString subtitle;
        auto iconName = activity.systemIconName();
        const auto chat = activity._objectType == QStringLiteral("chat");
        if (chat && activity._subjectRichParameters.contains(QStringLiteral("user"))) {
            const auto user = activity._subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>();
            if (!user.name.isEmpty() && !activity._message.isEmpty()) {
                title = user.name;
                subtitle = activity._message;
            }
        }
        if (chat || activity._objectType == QStringLiteral("room")) {
            iconName = QStringLiteral("message");
        }
        if (title.isEmpty()) {
            continue;
        }
        const auto rowIndex = index(row);
        entries.append(QVariantMap {
            { QStringLiteral("title"), title },
            { QStringLiteral("subtitle"), subtitle },
            { QStringLiteral("icon"), data(rowIndex, IconRole).toString() },
            { QStringLiteral("systemIconName"), iconName },
            { QStringLiteral("dateTime"), data(rowIndex, PointInTimeRole).toString() },
            { QStringLiteral("activityIndex"), row },
            { QStringLiteral("opensSettings"), activity._type == Activity::OpenSettingsNotificationType },
            { QStringLiteral("canDismiss"), activity.canDismiss() },
            { QStringLiteral("actions"), activity.menuEntries() },
        });
    }
    return entries;
}

QVariantList ActivityListModel::buildRecentActivityPreviewData(int maximum) const
{
    if (maximum <= 0) {
        return {};
    }
    return recentActivityEntries(latestRowsFirst(_finalList, [](const Activity &activity) { return activity.isRecentActivityCandidate(); }), maximum);
}

QVariantList ActivityListModel::recentActivityEntries(const QList<QPair<int, Activity>> &latestFirst, int maximum) const
{
    QVariantList entries;
    for (const auto &[row, activity] : latestFirst) {
        if (entries.size() >= maximum) {
            break;
        }
        const auto [title, subtitle] = activity.previewTitles();
        if (title.isEmpty()) {
            continue;
        }
        const auto rowIndex = index(row);
        entries.append(QVariantMap {
            { QStringLiteral("title"), title },
            { QStringLiteral("subtitle"), subtitle },
            { QStringLiteral("icon"), data(rowIndex, IconRole).toString() },
            { QStringLiteral("systemIconName"), activity.systemIconName() },
            { QStringLiteral("dateTime"), data(rowIndex, PointInTimeRole).toString() },
            { QStringLiteral("activityIndex"), row },
        });
    }
    return entries;
}

QVariantList ActivityListModel::recentActivityPreviewData(int count) const
{
    return count == recentActivityPreviewCount ? _recentActivityPreviewData : buildRecentActivityPreviewData(count);
}

void ActivityListModel::refreshPreviewData()
{
    storeRecentActivityPreviewData(buildRecentActivityPreviewData(recentActivityPreviewCount));
    storeNotificationPreviewData(buildNotificationPreviewData());
}

void ActivityListModel::refreshPreviewDataAfterAppend(int firstNewRow)
{
    // Appended rows keep every earlier row number, and an earlier row that
    // did not make the lists cannot make them now: the lists follow from
    // the old entries and the new rows alone, without a pass over all rows.
    QList<RowRecord> candidates;
    for (const auto &entry : std::as_const(_recentActivityPreviewData)) {
        const auto row = entry.toMap().value(QStringLiteral("activityIndex")).toInt();
        candidates.append({ row, _finalList.at(row) });
    }
    candidates.append(latestRowsFirst(_finalList, [](const Activity &activity) { return activity.isRecentActivityCandidate(); }, firstNewRow));
    sortLatestFirst(candidates);
    storeRecentActivityPreviewData(recentActivityEntries(candidates, recentActivityPreviewCount));

    const auto newNotification = std::any_of(_finalList.cbegin() + firstNewRow, _finalList.cend(), [](const Activity &activity) {
        return activity.isNotification();
    });
    if (newNotification) {
        storeNotificationPreviewData(buildNotificationPreviewData());
    }
}

void ActivityListModel::storeRecentActivityPreviewData(const QVariantList &entries)
{
    if (entries != _recentActivityPreviewData) {
        _recentActivityPreviewData = entries;
        emit recentActivityPreviewDataChanged();
    }
}

void ActivityListModel::storeNotificationPreviewData(const QVariantList &entries)
{
    if (entries != _notificationPreviewData) {
        _notificationPreviewData = entries;
        emit notificationPreviewDataChanged();
    }
}

}
