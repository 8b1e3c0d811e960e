// The compact lists of recent activities and notifications for the tray.

#include "activitylistmodel.h"

#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcActivityPreviews, "brightmere.gui.activity", QtInfoMsg)

namespace {
    constexpr int recentActivityPreviewCount = 5;

    // Rows passing the test, latest first; equal times keep row order.
    template <typename Test>
    QList<QPair<int, Activity>> latestRowsFirst(const ActivityList &rows, Test test)
    {
        QList<QPair<int, Activity>> pairs;
        for (int row = 0; row < rows.size(); ++row) {
            if (test(rows.at(row))) {
                pairs.append({ row, rows.at(row) });
            }
        }
        std::stable_sort(pairs.begin(), pairs.end(), [](const auto &a, const auto &b) { return a.second._dateTime > b.second._dateTime; });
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
    QVariantList entries;
    if (maximum <= 0) {
        return entries;
    }
    const auto pairs = latestRowsFirst(_finalList, [](const Activity &activity) { return activity.isRecentActivityCandidate(); });
    for (const auto &[row, activity] : pairs) {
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
        if (entries.size() >= maximum) {
            break;
        }
    }
    return entries;
}

QVariantList ActivityListModel::recentActivityPreviewData(int count) const
{
    return count == recentActivityPreviewCount ? _recentActivityPreviewData : buildRecentActivityPreviewData(count);
}

void ActivityListModel::refreshPreviewData()
{
    const auto recent = buildRecentActivityPreviewData(recentActivityPreviewCount);
    if (recent != _recentActivityPreviewData) {
        _recentActivityPreviewData = recent;
        emit recentActivityPreviewDataChanged();
    }
    const auto notifications = buildNotificationPreviewData();
    if (notifications != _notificationPreviewData) {
        _notificationPreviewData = notifications;
        emit notificationPreviewDataChanged();
    }
}

}
