/*
 * Gathers what the tray shows for one account behind Qt properties, and takes in server replies,
 * push messages and sync results through slots. Some getters return stored members and others
 * compute on the call; either way a binding reads again only when the property's NOTIFY signal is
 * emitted, so a change of state needs its signal. The assistant part runs as a chain of
 * asynchronous steps: a question is taken, the task type is fetched if unknown, a task is
 * scheduled, polled for and finally deleted. The private flags and ids at the end of the class tie
 * each reply to the conversation it belongs to.
 */
#pragma once

#include "app/accountstate.h"
#include "activity/activity.h"
#include "errorcategory.h"
#include "syncfileitem.h"
#include "userstatusconnector.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <chrono>

class QNetworkReply;

namespace VRN {

// Forward declarations are enough here because the class uses these types only through pointers,
// references and a QPointer. A source file that calls into one of them must include its header
// itself.
class ActivityListModel;
class Folder;
class OcsAssistantConnector;
class ProgressInfo;
class SyncRowBatch;

// The tray's object for one account: its properties for the tray window,
// its activity list, its notifications and sync results, its team folders
// and its assistant conversation. GUI thread only, except avatarImage().
class User : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY nameChanged)
    Q_PROPERTY(QString server READ server CONSTANT)
    Q_PROPERTY(QColor headerColor READ headerColor NOTIFY headerColorChanged)
    Q_PROPERTY(QColor headerTextColor READ headerTextColor NOTIFY headerTextColorChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY accentColorChanged)
    Q_PROPERTY(bool serverHasUserStatus READ serverHasUserStatus NOTIFY serverHasUserStatusChanged)
    Q_PROPERTY(VRN::UserStatus::OnlineStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QUrl statusIcon READ statusIcon NOTIFY statusChanged)
    Q_PROPERTY(QString statusEmoji READ statusEmoji NOTIFY statusChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusChanged)
    Q_PROPERTY(bool desktopNotificationsAllowed READ isDesktopNotificationsAllowed NOTIFY desktopNotificationsAllowedChanged)
    Q_PROPERTY(bool hasLocalFolder READ hasLocalFolder NOTIFY hasLocalFolderChanged)
    Q_PROPERTY(QString avatar READ avatarUrl NOTIFY avatarChanged)
    Q_PROPERTY(QVariantList recentActivities READ recentActivities NOTIFY recentActivitiesChanged)
    Q_PROPERTY(QVariantList trayNotifications READ trayNotifications NOTIFY trayNotificationsChanged)
    Q_PROPERTY(QVariantMap accountAlert READ accountAlert NOTIFY accountAlertChanged)
    Q_PROPERTY(bool canResolveConflicts READ canResolveConflicts NOTIFY canResolveConflictsChanged)
    Q_PROPERTY(QUrl syncStatusIcon READ syncStatusIcon NOTIFY syncStatusChanged)
    Q_PROPERTY(bool syncStatusOk READ syncStatusOk NOTIFY syncStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY accountStateChanged)
    Q_PROPERTY(bool needsToSignTermsOfService READ needsToSignTermsOfService NOTIFY accountStateChanged)
    Q_PROPERTY(QVariantList groupFolders READ groupFolders NOTIFY groupFoldersChanged)
    Q_PROPERTY(bool canLogout READ canLogout CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled READ isAssistantEnabled NOTIFY assistantStateChanged)
    Q_PROPERTY(QString assistantQuestion READ assistantQuestion NOTIFY assistantQuestionChanged)
    Q_PROPERTY(QString assistantResponse READ assistantResponse NOTIFY assistantResponseChanged)
    Q_PROPERTY(QString assistantError READ assistantError NOTIFY assistantErrorChanged)
    Q_PROPERTY(QVariantList assistantMessages READ assistantMessages NOTIFY assistantMessagesChanged)
    Q_PROPERTY(bool assistantRequestInProgress READ assistantRequestInProgress NOTIFY assistantRequestInProgressChanged)

public:
    User(AccountStatePtr account, const bool &isCurrent = false, QObject *parent = nullptr);
    ~User() override;

    AccountStatePtr accountState() const { return _account; }
    // May be null as far as callers are concerned: isAssistantEnabled() tests the result before it
    // asks for capabilities.
    AccountPtr account() const;
    ActivityListModel *getActivityModel() const { return _activityModel; }

    bool isCurrentUser() const { return _isCurrentUser; }
    // Stores the flag and emits nothing. There is no property for it either, so code that depends
    // on the current user has to be told of a change by other means.
    void setCurrentUser(bool isCurrent) { _isCurrentUser = isCurrent; }

    Folder *getFolder() const;
    QImage avatarImage() const;
    // The server property reads this with the default argument, so bindings get the shortened
    // form. The property is CONSTANT, which means bindings do not follow a later change.
    QString server(bool shortened = true) const;

    QString name() const;
    QColor headerColor() const;
    QColor headerTextColor() const;
    QColor accentColor() const;
    bool serverHasUserStatus() const;
    // This getter and the next three share statusChanged, so one emission makes bindings read
    // status, icon, emoji and message again. Update all the underlying values before emitting it.
    UserStatus::OnlineStatus status() const;
    QUrl statusIcon() const;
    QString statusEmoji() const;
    QString statusMessage() const;
    bool isDesktopNotificationsAllowed() const;
    bool hasLocalFolder() const;
    QString avatarUrl() const;
    QVariantList recentActivities() const;
    QVariantList trayNotifications() const;
    QVariantMap accountAlert() const { return _accountAlert; }
    // Conflicts wait, and the account is connected, has a local folder and
    // is not syncing: the activities window offers to resolve them.
    bool canResolveConflicts() const { return _canResolveConflicts; }
    // Icon and flag are stored values that share syncStatusChanged. Set both before emitting, or a
    // binding can combine a new icon with the old flag.
    QUrl syncStatusIcon() const { return _syncStatusIcon; }
    bool syncStatusOk() const { return _syncStatusOk; }
    bool isConnected() const;
    bool needsToSignTermsOfService() const;
    QVariantList groupFolders() const { return _groupFolders; }
    // Declared CONSTANT as a property: bindings do not follow changes, so the result has to stay
    // the same for the lifetime of the object.
    bool canLogout() const;

    // Worked out from the account's capabilities on each call and not stored. Bindings notice a
    // change of capabilities only when assistantStateChanged is emitted.
    bool isAssistantEnabled() const;
    QString assistantQuestion() const { return _assistantQuestion; }
    // Holds progress text such as "Waiting for the assistant response…" while a request runs. A
    // finished answer is moved to assistantMessages() and this becomes empty again, so read
    // answers from there.
    QString assistantResponse() const { return _assistantResponse; }
    QString assistantError() const { return _assistantError; }
    // A list of maps with the keys "role" and "text", oldest first. The role is "user" for a
    // question and "assistant" for an answer.
    QVariantList assistantMessages() const { return _assistantMessages; }
    bool assistantRequestInProgress() const { return _assistantRequestInProgress; }

    void login() const;
    void logout() const;

    Q_INVOKABLE void openLocalFolder();
    // The resolve-conflicts window with all of the account's conflicts.
    Q_INVOKABLE void resolveConflicts();
    void openFolderLocallyOrInBrowser(const QString &fullRemotePath);
    void refreshOnWindowOpen();

    // True when the question was taken (it is then part of the conversation).
    Q_INVOKABLE bool submitAssistantQuestion(const QString &question);
    // Empties the conversation; a request under way is given up and its
    // server task deleted.
    Q_INVOKABLE void clearAssistantResponse();

    // Timers of the assistant, the error-row expiry and the polling, for tests.
    void setAssistantPollIntervalForTest(int ms) { _assistantPollTimer.setInterval(ms); }
    bool isAssistantPollingForTest() const { return _assistantPollTimer.isActive(); }
    // Points to a member, so it is valid only as long as this object lives and must not be deleted
    // by the caller.
    QTimer *expiryCheckTimerForTest() { return &_expiryCheckTimer; }
    QTimer *notificationPollTimerForTest() { return &_notificationPollTimer; }
    // A test may age the announcement clock.
    void setShownNotificationsAgeForTest(qint64 msecsAgo);

signals:
    void nameChanged();
    void hasLocalFolderChanged();
    void avatarChanged();
    void recentActivitiesChanged();
    void trayNotificationsChanged();
    void accountAlertChanged();
    void canResolveConflictsChanged();
    void accountStateChanged();
    void serverHasUserStatusChanged();
    void statusChanged();
    void desktopNotificationsAllowedChanged();
    void headerColorChanged();
    void headerTextColorChanged();
    void accentColorChanged();
    void syncStatusChanged();
    void groupFoldersChanged();
    void assistantStateChanged();
    void assistantQuestionChanged();
    void assistantResponseChanged();
    void assistantErrorChanged();
    void assistantMessagesChanged();
    void assistantRequestInProgressChanged();

public slots:
    void forceSyncNow() const;
    void openServer() const;
    void slotRefresh();
    void slotRefreshImmediately();
    void slotRefreshActivities();
    void slotRefreshActivitiesInitial();
    void slotRefreshActivityPreview();
    void slotRefreshUserStatus();
    void setNotificationRefreshInterval(std::chrono::milliseconds interval);
    void slotAccountCapabilitiesChangedRefreshGroupFolders();
    void slotFetchGroupFolders();

    // Notifications and calls.
    void slotRefreshNotifications();
    // moc records parameter types as they are written, so the VRN:: prefix in these signatures
    // matters to anything that looks a slot or its types up by name.
    void slotBuildNotificationDisplay(const VRN::ActivityList &list);
    void slotBuildIncomingCallDialogs(const VRN::ActivityList &list);
    void slotNotificationFetchFinished();
    void slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row,
        const VRN::Activity &activity);
    void slotNotifyNetworkError(QNetworkReply *reply);
    void slotNotifyServerFinished(const QString &reply, int replyCode);
    void slotEndNotificationRequest(int replyCode);
    void slotNotificationRequestFinished(int statusCode);

    // Sync results.
    void slotItemCompleted(const QString &folder, const VRN::SyncFileItemPtr &item);
    void slotProgressInfo(const QString &folder, const VRN::ProgressInfo &progress);
    void slotAddError(const QString &folderAlias, const QString &message, VRN::ErrorCategory category);
    void slotAddErrorToGui(const QString &folderAlias, VRN::SyncFileItem::Status status, const QString &errorMessage,
        const QString &subject, VRN::ErrorCategory category);
    void slotAddNotification(const VRN::Folder *folder, const VRN::Activity &activity);

    void updateSyncStatus();
    void updateAccountAlert();

private slots:
    void slotPushNotificationsReady();
    void slotDisconnectPushNotifications();
    void slotReceivedPushNotification(VRN::Account *account);
    void slotReceivedPushActivity(VRN::Account *account);
    void slotReceivedPushFilesChanges(VRN::Account *account);
    void slotReceivedPushFileIdsChanges(VRN::Account *account, const QList<qint64> &fileIds);
    void slotGroupFoldersFetched(QNetworkReply *reply);
    void slotQuotaChanged(const int64_t &usedBytes, const int64_t &availableBytes);
    void slotCheckExpiredActivities();
    void slotCertificateMigrationChanged();

    void slotAssistantPoll();
    // submitAssistantQuestion() connects this slot and the ones below to the connector when it
    // creates it. A reply with a status code outside 200 to 299 can arrive here as well, so each
    // slot taking a reply checks the code before using the result.
    void slotAssistantTaskTypesFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTasksFetched(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskScheduled(const QJsonDocument &json, int statusCode);
    void slotAssistantTaskDeleted(int statusCode);
    void slotAssistantRequestError(const QString &context, int statusCode);

private:
    bool isConnectedState() const;
    bool pushNotificationsAvailable();
    void connectPushNotifications();
    QVariantMap buildAccountAlert() const;
    void appendGroupFolder(const QString &mountPoint);
    void prependLocalFolder();

    bool mayShowDesktopNotification(qint64 id);
    bool wasNotificationShown(qint64 id);
    void checkNotifiedNotifications();
    bool raiseDebugIncomingCall();
    void showDesktopNotification(const QString &title, const QString &message, qlonglong notificationId);
    void showDesktopNotification(const VRN::Activity &activity);
    void showDesktopNotification(const VRN::ActivityList &activityList);
    void showDesktopVocleNotification(const VRN::Activity &activity);

    void processCompletedSyncItem(const Folder *folder, const SyncFileItemPtr &item);
    // Tells the account's folders how many of their rows stay until settled.
    void updateStayingRows();
    bool isActivityOfCurrentAccount(const Folder *folder) const;
    bool isUnsolvableConflict(const SyncFileItemPtr &item) const;
    Folder *ownFolder(const QString &alias) const;

    void setAssistantRequestInProgress(bool value);
    void setAssistantResponse(const QString &value);
    void setAssistantError(const QString &value);
    void appendAssistantMessage(const QString &role, const QString &text);
    // The history entries of the first `messageCount` messages.
    QStringList assistantHistory(qsizetype messageCount) const;
    void scheduleAssistantTask(const QStringList &history);
    void deleteAssistantTask(qint64 taskId);
    bool isCurrentAssistantReply(const QString &context) const;

    AccountStatePtr _account;
    bool _isCurrentUser = false;
    ActivityListModel *_activityModel = nullptr;
    SyncRowBatch *_syncRows = nullptr;
    QVariantMap _accountAlert;
    bool _canResolveConflicts = false;
    QVariantList _groupFolders;
    // Timers held by value are destroyed together with this object, so no timeout can reach a User
    // that is already gone.
    QTimer _expiryCheckTimer;
    QTimer _notificationPollTimer;
    // The keys are plain pointers and keep no account state alive. Use them for lookup only, and
    // do not dereference a key found here.
    QHash<AccountState *, QElapsedTimer> _lastRefreshByAccount;
    // A QElapsedTimer is invalid until it is started, and elapsed() has no defined result before
    // that. Check isValid() first.
    QElapsedTimer _lastActivityPreviewRefresh;
    int _lastQuotaPercent = 0;
    Activity _quotaActivity;
    QUrl _syncStatusIcon;
    bool _syncStatusOk = true;

    bool _notificationFetchRunning = false;
    // A refresh asked for while a fetch ran: that fetch may hold an older list.
    bool _notificationRefreshPending = false;
    int _pendingNotificationActions = 0;
    QSet<qint64> _shownNotificationIds;
    QElapsedTimer _shownNotificationsAge;
    qint64 _shownNotificationsAgeOffset = 0;
    // Action jobs whose request has already ended once.
    QSet<QObject *> _endedNotificationJobs;

    QMimeDatabase _mimeDb;

    // Created with the first accepted question and owned by this object as its QObject parent. The
    // QPointer turns null if the connector is destroyed earlier; the next question then creates
    // and connects a new one.
    QPointer<OcsAssistantConnector> _assistantConnector;
    // Empty until a task types reply names a supported type. It outlives clearAssistantResponse(),
    // so later questions skip that request and are scheduled directly.
    QString _assistantTaskType;
    // The server task whose answer is being waited for; values below 1 mean there is none. It is
    // set from the schedule reply and goes back to -1 on a new question, a finished answer or a
    // cleared conversation.
    qint64 _assistantTaskId = -1;
    QTimer _assistantPollTimer;
    // Polls sent for the current task. It starts again from 0 once the task is scheduled, so time
    // spent on fetching types and scheduling does not use up the limit.
    int _assistantPollCount = 0;
    // Counted in polls, not in time, so the wait depends on the timer's interval. At 1000 ms the
    // request is given up on the 61st tick, after about 61 seconds.
    int _assistantPollLimit = 60;
    // The trimmed question. scheduleAssistantTask() reads it at the moment of sending, which lets
    // a question that had to wait for an older schedule reply go out later without being stored
    // twice.
    QString _assistantQuestion;
    QString _assistantResponse;
    QString _assistantError;
    QVariantList _assistantMessages;
    // Guards the whole chain: while it is true a further question is refused, and once it is false
    // late replies with task types or tasks no longer touch the conversation.
    bool _assistantRequestInProgress = false;
    // A schedule request is under way; it belongs to a conversation that was
    // cleared since.
    bool _assistantScheduling = false;
    // Set only while _assistantScheduling is true. The schedule reply reads and resets it in one
    // step, so it affects that one reply and not the next.
    bool _assistantScheduleDropped = false;
    // Server tasks still to delete, one request at a time.
    QList<qint64> _assistantTasksToDelete;
    // True from sending a deletion until its reply. Ids that arrive in between wait in the list
    // above.
    bool _assistantDeleting = false;
};

}
