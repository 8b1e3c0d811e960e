// The compact lists of recent activities and notifications for the tray.

#include "activitylistmodel.h"

#include "activityclock.h"

#include <QLoggingCategory>

#include <algorithm>
#include <limits>

namespace VRN {

// Turns the model's rows into two stored lists of map entries, one for notifications and one for
// recent activities. Rows pass a test, are sorted latest first by their stored times, and become
// entries that carry their row number as activityIndex. That number leads back to the model: the
// age refresh and the updates after an append or a removal read it from the stored entries, so
// they must run before the rows change again. A new list replaces the stored one, with its signal,
// only when the two differ.
Q_LOGGING_CATEGORY(lcActivityPreviews, "brightmere.gui.activity", QtInfoMsg)

namespace {
    // The one length for which a list is stored and kept up to date; recentActivityPreviewData
    // builds a list of another length afresh.
    constexpr int recentActivityPreviewCount = 5;

    // A row with its date as a number, as the model keeps it: comparing
    // dates themselves costs a time-zone conversion each, and the lists sort
    // every row.
    struct DatedRow
    {
        qint64 msecs;
        int row;
    };

    // Latest first; equal times keep row order, as a stable sort would.
    // Rows without a date go last.
    void sortRowsLatestFirst(QList<DatedRow> &rows)
    {
        std::sort(rows.begin(), rows.end(), [](const DatedRow &a, const DatedRow &b) {
            // The row number breaks ties, so distinct rows never compare equal and the unstable
            // std::sort has one possible result. Times 500, 900, 500 in rows 2, 7, 4 come out as
            // rows 7, 2, 4.
            return a.msecs != b.msecs ? a.msecs > b.msecs : a.row < b.row;
        });
    }

    // The times are indexed by the same row numbers as the rows, so both lists must have grown or
    // shrunk together before this runs. A firstRow above 0 limits the pass to the tail, but the
    // results still hold row numbers of the whole list.
    template <typename Test>
    QList<DatedRow> rowsLatestFirst(const ActivityList &rows, const QList<qint64> &times, Test test, int firstRow = 0)
    {
        QList<DatedRow> dated;
        for (int row = firstRow; row < rows.size(); ++row) {
            if (test(rows.at(row))) {
                dated.append({ times.at(row), row });
            }
        }
        sortRowsLatestFirst(dated);
        return dated;
    }

    QList<int> rowNumbers(const QList<DatedRow> &dated)
    {
        QList<int> rows;
        rows.reserve(dated.size());
        for (const auto &entry : dated) {
            rows.append(entry.row);
        }
        return rows;
    }
}

QVariantList ActivityListModel::buildNotificationPreviewData() const
{
    QVariantList entries;
    const auto rows = rowNumbers(rowsLatestFirst(_finalList, _rowTimes, [](const Activity &activity) { return activity.isNotification(); }));
    for (const auto row : rows) {
        const auto &activity = _finalList.at(row);
        auto title = activity.headlineText();
        QString subtitle;
        auto iconName = activity.systemIconName();
        const auto chat = activity._objectType == QStringLiteral("chat");
        // A chat takes the sender as title and the message as subtitle only when both have text;
        // otherwise the headline stays and the subtitle is empty.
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
        // A row without a title gets no entry, so the list can be shorter than the number of
        // notifications.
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
            // The notification itself: rows move, a menu names it by this.
            { QStringLiteral("activity"), QVariant::fromValue(activity) },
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
    return recentActivityEntries(
        rowNumbers(rowsLatestFirst(_finalList, _rowTimes, [](const Activity &activity) { return activity.isRecentActivityCandidate(); })), maximum);
}

// Expects valid row numbers already in display order; it neither sorts nor filters by kind.
QVariantList ActivityListModel::recentActivityEntries(const QList<int> &latestFirst, int maximum) const
{
    QVariantList entries;
    for (const auto row : latestFirst) {
        // The limit counts finished entries, not rows looked at: with a maximum of 5 and an
        // untitled second row, the sixth candidate still gets in.
        if (entries.size() >= maximum) {
            break;
        }
        const auto &activity = _finalList.at(row);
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

void ActivityListModel::refreshPreviewAges()
{
    // Works on a copy and renews nothing but the age text, so the store methods can compare old
    // with new and stay silent when every text is still the same.
    const auto aged = [this](QVariantList entries) {
        for (auto &value : entries) {
            auto entry = value.toMap();
            const auto row = entry.value(QStringLiteral("activityIndex")).toInt();
            // An entry whose row number lies outside the list keeps its old text.
            if (row >= 0 && row < _finalList.size()) {
                entry.insert(QStringLiteral("dateTime"), data(index(row), PointInTimeRole).toString());
                value = entry;
            }
        }
        return entries;
    };
    storeRecentActivityPreviewData(aged(_recentActivityPreviewData));
    storeNotificationPreviewData(aged(_notificationPreviewData));
}

// Expects the new rows to be in _finalList and _rowTimes already, and the stored list to describe
// the rows as they were before. With 10 old rows and 3 appended, firstNewRow is 10 and at most 5 +
// 3 candidates are sorted.
void ActivityListModel::refreshPreviewDataAfterAppend(int firstNewRow)
{
    // Appended rows keep every earlier row number, and an earlier row that
    // did not make the lists cannot make them now: the lists follow from
    // the old entries and the new rows alone, without a pass over all rows.
    QList<DatedRow> candidates;
    for (const auto &entry : std::as_const(_recentActivityPreviewData)) {
        const auto row = entry.toMap().value(QStringLiteral("activityIndex")).toInt();
        // A stored entry holds its date only as an age text, too coarse to sort by, so the exact
        // time is fetched again by row.
        candidates.append({ _rowTimes.at(row), row });
    }
    candidates.append(rowsLatestFirst(_finalList, _rowTimes, [](const Activity &activity) { return activity.isRecentActivityCandidate(); }, firstNewRow));
    sortRowsLatestFirst(candidates);
    storeRecentActivityPreviewData(recentActivityEntries(rowNumbers(candidates), recentActivityPreviewCount));

    // The notification list has no maximum, so a new notification means building it again; without
    // one its rows and their numbers stand as they are.
    const auto newNotification = std::any_of(_finalList.cbegin() + firstNewRow, _finalList.cend(), [](const Activity &activity) {
        return activity.isNotification();
    });
    if (newNotification) {
        storeNotificationPreviewData(buildNotificationPreviewData());
    }
}

// The removed rows must be in ascending order and numbered as before the removal, while _finalList
// must already be without them.
void ActivityListModel::refreshPreviewDataAfterRemoval(const QList<int> &removedRows)
{
    // Rows that were not on the recent list cannot change it by going: it
    // keeps its rows, renumbered. Only when one of its own rows went may
    // another row take the free place.
    QList<int> kept;
    for (const auto &entry : std::as_const(_recentActivityPreviewData)) {
        const auto row = entry.toMap().value(QStringLiteral("activityIndex")).toInt();
        // The distance to the found position is the number of removed rows ahead of this one. With
        // rows 2 and 5 removed, row 7 becomes 5 and row 4 becomes 3, while row 5 itself is found
        // and leads to a full rebuild.
        const auto before = std::lower_bound(removedRows.cbegin(), removedRows.cend(), row);
        if (before != removedRows.cend() && *before == row) {
            refreshPreviewData();
            return;
        }
        kept.append(row - int(before - removedRows.cbegin()));
    }
    storeRecentActivityPreviewData(recentActivityEntries(kept, recentActivityPreviewCount));
    // Built again even if no notification went, because the row numbers in its entries may have
    // shifted.
    storeNotificationPreviewData(buildNotificationPreviewData());
}

void ActivityListModel::storeRecentActivityPreviewData(const QVariantList &entries)
{
    if (entries != _recentActivityPreviewData) {
        // Stored before the signal, so a receiver that reads the list back gets the new one.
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
