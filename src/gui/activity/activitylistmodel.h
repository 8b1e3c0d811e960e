#pragma once

#include "activity/activity.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSet>
#include <QVarLengthArray>

namespace VRN {

class AccountState;
class CaseClashFilenameDialog;
class ConflictDialog;
class Folder;
class InvalidFilenameDialog;

// The activity list of one account: server activities it fetches itself,
// notifications and sync results pushed in by the account's tray object,
// and its own placeholder rows. Rows keep insertion order; the sort proxy
// gives the order users see. GUI thread only.
class ActivityListModel : public QAbstractListModel
{
    Q_OBJECT
    Q_MOC_INCLUDE("app/accountstate.h")
    Q_PROPERTY(int maxActionButtons READ maxActionButtons CONSTANT)
    Q_PROPERTY(VRN::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(bool hasSyncConflicts READ hasSyncConflicts NOTIFY hasSyncConflictsChanged)
    Q_PROPERTY(VRN::ActivityList allConflicts READ allConflicts NOTIFY allConflictsChanged)
public:
    enum DataRole {
        IconRole = Qt::UserRole + 1,
        AccountRole,
        ObjectTypeRole,
        ObjectIdRole,
        ObjectNameRole,
        ActionsLinksRole,
        ActionsLinksContextMenuRole,
        ActionsLinksForActionButtonsRole,
        ActionTextRole,
        ActionTextColorRole,
        ActionRole,
        MessageRole,
        DisplayPathRole,
        PathRole,
        OpenablePathRole,
        DisplayLocationRole,
        LinkRole,
        PointInTimeRole,
        AccountConnectedRole,
        DisplayActions,
        ShowFileDetailsRole,
        ShareableRole,
        DismissableRole,
        IsCurrentUserFileActivityRole,
        ThumbnailRole,
        VocleNotificationConversationTokenRole,
        VocleNotificationMessageIdRole,
        VocleNotificationMessageSentRole,
        VocleNotificationUserAvatarRole,
        ActivityIndexRole,
        ActivityRole,
        ActivityIntegrationRole,
    };
    Q_ENUM(DataRole)

    enum ErrorType {
        SyncError,
        NetworkError,
    };
    Q_ENUM(ErrorType)

    explicit ActivityListModel(QObject *parent = nullptr);
    ActivityListModel(AccountState *accountState, QObject *parent);
    ~ActivityListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    QHash<int, QByteArray> roleNames() const override;

    static constexpr int maxActionButtons() { return 3; }
    AccountState *accountState() const;
    bool hasSyncConflicts() const { return _hasSyncConflicts; }
    ActivityList allConflicts() const { return _conflictsList; }
    ActivityList errorsList() const { return _listOfErrors; }
    // The rows' records, in row order.
    ActivityList activityList() const { return _finalList; }
    bool currentlyFetching() const { return _currentlyFetching; }
    bool canFetchActivities() const;

    // The record of a row (a default record outside the rows) and the row
    // of a record by identity (-1 when it is no row). Callers that act on a
    // row later keep the record, not the row number: rows move.
    Activity activityAt(int row) const;
    int rowOfActivity(const Activity &activity) const;

    // The rows that stay until settled (Activity::_staysUntilSettled) of a
    // folder's items at one of `paths` or with one of `fileIds` go, in one
    // removal: a later run reported those items done.
    void settleStayingRows(const QString &folderAlias, const QSet<QString> &paths, const QSet<QByteArray> &fileIds);
    // How many rows of the folder stay until settled.
    int stayingRowCount(const QString &folderAlias) const { return _stayingRowCounts.value(folderAlias); }

    // Network errors are admitted once the account has been disconnected
    // this long (three minutes); tests shorten it.
    void setNetworkErrorDelayForTest(qint64 msec) { _networkErrorDelay = msec; }

    QVariantList notificationPreviewData() const { return _notificationPreviewData; }
    QVariantList recentActivityPreviewData(int count) const;
    // Tells the ages ("5min") of both preview lists again from now; they are
    // otherwise those of the last change of the lists.
    void refreshPreviewAges();

public slots:
    void fetchMore(const QModelIndex &parent) override;
    void slotRefreshActivity();
    void slotRefreshActivityInitial();
    void slotRemoveAccount();
    void slotTriggerDefaultAction(int activityIndex);
    void slotTriggerAction(int activityIndex, int actionIndex);
    void slotTriggerDismiss(int activityIndex);
    void sendReplyMessage(int activityIndex, const QString &conversationToken, const QString &message, const QString &replyTo);
    // The same actions for a row named by its record, as a view hands it
    // from the `activity` role: the record is acted on while it is still a
    // row, wherever that row has moved since the view read it.
    void slotTriggerDefaultActionFor(const VRN::Activity &activity);
    void slotTriggerActionFor(const VRN::Activity &activity, int actionIndex);
    void slotTriggerDismissFor(const VRN::Activity &activity);
    // Replies in the record's conversation, to its message.
    void slotSendReplyFor(const VRN::Activity &activity, const QString &message);
    void addNotificationToActivityList(const VRN::Activity &activity);
    void addNotificationsToActivityList(const VRN::ActivityList &activities);
    void addErrorToActivityList(const VRN::Activity &activity, VRN::ActivityListModel::ErrorType type);
    void addSyncFileItemToActivityList(const VRN::Activity &activity);
    // A run's rows at once, in the order they came: sync errors as
    // addErrorToActivityList takes them, synced files as
    // addSyncFileItemToActivityList does. One insertion for all, and at most
    // one removal, of the synced files beyond the cap and of the rows that
    // stay which a new row of the same item replaces.
    void addSyncRowsToActivityList(VRN::ActivityList rows);
    void removeActivityFromActivityList(int row);
    void removeActivityFromActivityList(const VRN::Activity &activity);
    // As one removal per record, in one pass.
    void removeActivitiesFromActivityList(const VRN::ActivityList &activities);
    void removeOutdatedNotifications(const VRN::ActivityList &receivedNotifications);
    void setAccountState(VRN::AccountState *state);
    void setReplyMessageSent(int activityIndex, const QString &message);
    void setCurrentItem(int currentItem);

signals:
    void accountStateChanged();
    void hasSyncConflictsChanged();
    void allConflictsChanged();
    void recentActivityPreviewDataChanged();
    void notificationPreviewDataChanged();
    void activityListChanged();
    void activityJobStatusCode(int statusCode);
    // `link` is already resolved against the account URL and lies on the
    // account's own origin; `activity` is the row's record at `row`, by
    // which the row is found again once the server answered.
    void sendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row,
        const VRN::Activity &activity);
    void interactiveActivityReceived();
    void showSettingsDialog();

protected slots:
    void activitiesReceived(const QJsonDocument &json, int statusCode);
    void setAndRefreshCurrentlyFetching(bool value);
    void setDoneFetching(bool value) { _doneFetching = value; }
    void setHideOldActivities(bool value) { _hideOldActivities = value; }
    void setDisplayActions(bool value) { _displayActions = value; }
    virtual void startFetchJob();

protected:
    qint64 currentItem() const { return _currentItem; }
    bool doneFetching() const { return _doneFetching; }

private slots:
    void addEntriesToActivityList(const VRN::ActivityList &activityList);
    void accountStateHasChanged();
    void ingestActivities(const QJsonArray &activities);
    void appendMoreActivitiesAvailableEntry();
    void insertOrRemoveDummyFetchingActivity();
    void triggerCaseClashAction(const VRN::Activity &activity);

private:
    // An item of a folder, by one of its paths or by its file id.
    struct StayingKey
    {
        QString folderAlias;
        QString path;
        QByteArray fileId;

        static StayingKey ofPath(const QString &folderAlias, const QString &path) { return { folderAlias, path, {} }; }
        static StayingKey ofFileId(const QString &folderAlias, const QByteArray &fileId) { return { folderAlias, {}, fileId }; }
        friend bool operator==(const StayingKey &, const StayingKey &) = default;
        friend size_t qHash(const StayingKey &key, size_t seed = 0) { return qHashMulti(seed, key.folderAlias, key.path, key.fileId); }
    };
    // The keys a row that stays is found by: its folder with each of its
    // item's paths, and with its file id.
    static QVarLengthArray<StayingKey, 3> stayingKeysOf(const Activity &activity);

    // The list keeps what synced lately, as many as the server's own
    // activity list shows; older synced files make way for new ones.
    static constexpr int maxSyncedFileRows = 100;
    static bool isSyncedFileRow(const Activity &activity)
    {
        return activity._type == Activity::SyncFileItemType && !activity.isError();
    }

    void setHasSyncConflicts(bool value);
    // Appends the rows as one insertion, the side lists and the previews
    // following.
    void appendRows(ActivityList &&rows);
    void dropRows(const QList<int> &ascendingRows);
    void indexStayingRow(const Activity &activity);
    void unindexStayingRow(const Activity &activity);
    void displaySingleConflictDialog(const Activity &activity);
    bool isStillListed(const Activity &activity, const char *what) const;
    void triggerDefaultAction(const Activity &activity);
    void triggerAction(const Activity &activity, int row, int actionIndex);
    void triggerDismiss(const Activity &activity, int row);
    void sendReply(const Activity &activity, const QString &conversationToken, const QString &message, const QString &replyTo);
    void triggerInvalidFilenameAction(const Activity &activity);
    void refreshPreviewData();
    void refreshPreviewDataAfterAppend(int firstNewRow);
    void refreshPreviewDataAfterRemoval(const QList<int> &removedRows);
    void storeRecentActivityPreviewData(const QVariantList &entries);
    void storeNotificationPreviewData(const QVariantList &entries);
    QVariantList recentActivityEntries(const QList<int> &latestFirst, int maximum) const;
    QVariantList buildNotificationPreviewData() const;
    QVariantList buildRecentActivityPreviewData(int maximum) const;
    // The folder-relative path of the row's item as it is now.
    QString itemPathOf(const Activity &activity, Folder *folder, const AccountState *found) const;
    QString localPathOf(const Activity &activity, const AccountState *found) const;
    QString displayPathOf(const Activity &activity, const AccountState *found) const;
    QVariant iconOf(const Activity &activity) const;
    QVariant thumbnailOf(const Activity &activity) const;
    AccountState *accountStateOf(const Activity &activity) const;

    ActivityList _finalList;
    // The instant of each row's date (ActivityClock), converted once when
    // the row comes: the previews and the relative times read it often.
    QList<qint64> _rowTimes;
    ActivityList _activityLists;
    ActivityList _conflictsList;
    ActivityList _listOfErrors;
    QSet<qint64> _presentedNotifications;
    QSet<qint64> _activityIds;
    QVariantList _recentActivityPreviewData;
    QVariantList _notificationPreviewData;
    Activity _dummyFetchingActivity;
    qint64 _currentItem = 0;
    bool _displayActions = true;
    bool _showMoreActivitiesAvailableEntry = false;
    bool _currentlyFetching = false;
    bool _doneFetching = false;
    bool _hideOldActivities = true;
    bool _hasSyncConflicts = false;
    // Rows of files that synced (not errors); capped.
    int _syncedFileRows = 0;
    // The rows that stay until settled, under each of their item's keys
    // (folder with path, original path or file id), and their number by folder.
    QMultiHash<StayingKey, Activity> _stayingRowsByItem;
    QHash<QString, int> _stayingRowCounts;
    QPointer<ConflictDialog> _currentConflictDialog;
    QPointer<InvalidFilenameDialog> _currentInvalidFilenameDialog;
    QPointer<CaseClashFilenameDialog> _currentCaseClashFilenameDialog;
    QPointer<AccountState> _accountState;
    bool _accountStateWasConnected = false;
    QElapsedTimer _durationSinceDisconnection;
    qint64 _networkErrorDelay = 180000;
};

}

Q_DECLARE_METATYPE(VRN::ActivityListModel *)
