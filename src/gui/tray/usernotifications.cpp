// The server notifications, desktop announcements, incoming calls and
// notification actions of a tray user.

#include "tray/user.h"

#include "account.h"
#include "app/accountmanager.h"
#include "activity/activitylistmodel.h"
#include "activity/notificationhandler.h"
#include "configfile.h"
#include "logger.h"
#include "systray.h"
#include "notificationconfirmjob.h"
#include "userstatusconnector.h"

#include <QLoggingCategory>
#include <QNetworkReply>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcTrayUser)

namespace {
    // One hour (3,600,000 ms), counted from the latest announcement that restarted the timer. Once
    // it has passed, checkNotifiedNotifications() forgets the recorded ids all together.
    constexpr qint64 shownNotificationsMaxAgeMs = 60 * 60 * 1000;
    // Shared by all User objects in the process, so the debug call is handled by the first one
    // that refreshes with the variable set.
    bool debugIncomingCallRaised = false;
}

void User::slotRefreshNotifications()
{
    // Asked on each refresh until it returns true, which settles it for the rest of the process.
    if (!debugIncomingCallRaised) {
        debugIncomingCallRaised = raiseDebugIncomingCall();
    }
    // While a notification action waits for its reply the refresh is dropped, not queued, unlike
    // one that meets a running fetch.
    if (_pendingNotificationActions != 0) {
        qCWarning(lcTrayUser) << "Notification request counter not zero.";
        return;
    }
    if (_notificationFetchRunning) {
        qCDebug(lcTrayUser) << "Notification fetch is already running; another follows it.";
        // However many refreshes arrive during one fetch, they leave a single flag and so lead to
        // one further fetch.
        _notificationRefreshPending = true;
        return;
    }
    _notificationRefreshPending = false;
    auto handler = new ServerNotificationHandler(_account.data());
    connect(handler, &ServerNotificationHandler::newNotificationList, this, &User::slotBuildNotificationDisplay);
    connect(handler, &ServerNotificationHandler::newIncomingCallsList, this, &User::slotBuildIncomingCallDialogs);
    connect(handler, &ServerNotificationHandler::jobFinished, this, &User::slotNotificationFetchFinished);
    // Takes the handler's answer: if it is false, the next refresh is not held back waiting for a
    // finish.
    _notificationFetchRunning = handler->startFetchNotifications();
}

void User::slotNotificationFetchFinished()
{
    // Cleared before the follow-up, which would otherwise take the finished fetch for a running
    // one and only set the pending flag again.
    _notificationFetchRunning = false;
    if (_notificationRefreshPending) {
        slotRefreshNotifications();
    }
}

void User::slotBuildNotificationDisplay(const ActivityList &list)
{
    // Gets the list before any filtering, so entries that are not to be announced still count as
    // part of what the server sent.
    _activityModel->removeOutdatedNotifications(list);

    ActivityList toNotify;
    for (const auto &activity : list) {
        if (!activity._shouldNotify) {
            qCDebug(lcTrayUser) << "No notification should be sent for activity with id=" << activity._id;
            continue;
        }
        // Ids told earlier do not count towards a summary: of five entries with four already told,
        // the fifth is announced by itself.
        if (_shownNotificationIds.contains(activity._id)) {
            qCInfo(lcTrayUser) << "Ignoring already notified activity with id=" << activity._id;
            continue;
        }
        toNotify.append(activity);
    }
    if (toNotify.isEmpty()) {
        return;
    }
    // A single entry is announced with its own subject, several entries as one summary giving
    // their number.
    if (toNotify.size() == 1) {
        const auto &activity = toNotify.first();
        if (activity._objectType == QStringLiteral("chat")) {
            showDesktopVocleNotification(activity);
        } else {
            showDesktopNotification(activity);
        }
        return;
    }
    showDesktopNotification(toNotify);
}

// Takes care of the list here and leaves the desktop to the overload with texts, which checks the
// settings and records the id. With exactly one account the subtitle stays empty, as there is
// nothing to tell apart.
void User::showDesktopNotification(const Activity &activity)
{
    const auto subtitle = AccountManager::instance()->accounts().size() == 1 ? QString() : activity._accountDisplayName;
    // The list gets the notification also when the desktop is not told.
    if (!activity._links.isEmpty()) {
        _activityModel->addNotificationToActivityList(activity);
    }
    showDesktopNotification(activity._subject, subtitle, activity._id);
}

void User::showDesktopNotification(const QString &title, const QString &message, qlonglong notificationId)
{
    if (!mayShowDesktopNotification(notificationId)) {
        return;
    }
    // A later fetch can bring the same notification again; the recorded id keeps it from being
    // announced twice.
    _shownNotificationIds.insert(notificationId);
    Logger::instance()->postGuiLog(title, message);
    // Restarts the hour for all recorded ids: with one shown at minute 0 and another at minute 50,
    // the first is also kept until minute 110. An offset set by a test ends here.
    _shownNotificationsAge.start();
    _shownNotificationsAgeOffset = 0;
}

void User::showDesktopNotification(const ActivityList &activityList)
{
    const auto title = tr("%n notification(s)", nullptr, int(activityList.size()));
    const auto summaryId = qint64(-qint32(qHash(title, 0)));
    // Announcements off (or not allowed now) keep them off the desktop, not
    // out of the list; as with a single one, only an announced id counts as
    // told.
    const auto announce = mayShowDesktopNotification(summaryId);
    if (announce) {
        // With two or more accounts the summary carries the account name of the first entry, so
        // the list must not be empty.
        const auto message = AccountManager::instance()->accounts().size() >= 2 ? activityList.first()._accountDisplayName : QString();
        Logger::instance()->postGuiLog(title, message);
    }
    if (announce) {
        for (const auto &activity : activityList) {
            _shownNotificationIds.insert(activity._id);
        }
    }
    _activityModel->addNotificationsToActivityList(activityList);
}

void User::showDesktopVocleNotification(const Activity &activity)
{
    // Chat messages have a switch of their own on top of the general conditions.
    if (!mayShowDesktopNotification(activity._id) || !ConfigFile().showChatNotifications()) {
        return;
    }
    const auto &chat = activity._vocleNotificationData;
    // Without a message id the entry becomes a plain desktop notification; the overload called
    // here records the id and restarts the hour itself.
    if (chat.messageId.isEmpty()) {
        showDesktopNotification(activity._subject, activity._message, activity._id);
        return;
    }
    _shownNotificationIds.insert(activity._id);
    _activityModel->addNotificationToActivityList(activity);
    Systray::instance()->showVocleMessage(activity._subject, activity._message, chat.conversationToken, chat.messageId, _account);
    _shownNotificationsAge.start();
    _shownNotificationsAgeOffset = 0;
}

// The order counts: wasNotificationShown() may clear the recorded ids and is reached only when
// both settings allow announcements.
bool User::mayShowDesktopNotification(qint64 id)
{
    return ConfigFile().optionalServerNotifications() && isDesktopNotificationsAllowed() && !wasNotificationShown(id);
}

bool User::wasNotificationShown(qint64 id)
{
    // Expiry comes first, so an id whose hour has passed is no longer reported as shown.
    checkNotifiedNotifications();
    return _shownNotificationIds.contains(id);
}

// The limit must be exceeded, not just reached: at 3,600,000 ms the ids are kept, at 3,600,001 ms
// the whole set is cleared.
void User::checkNotifiedNotifications()
{
    // Never started: nothing was announced yet, nothing to forget.
    if (_shownNotificationsAge.isValid()
        && _shownNotificationsAge.elapsed() + _shownNotificationsAgeOffset > shownNotificationsMaxAgeMs) {
        _shownNotificationIds.clear();
    }
}

// An elapsed timer cannot be set back, so the age is made up by an offset added to its reading.
// The timer has to be started for that, because an invalid one skips the expiry check.
void User::setShownNotificationsAgeForTest(qint64 msecsAgo)
{
    if (!_shownNotificationsAge.isValid()) {
        _shownNotificationsAge.start();
    }
    _shownNotificationsAgeOffset = msecsAgo;
}

void User::slotBuildIncomingCallDialogs(const ActivityList &list)
{
    // Without a connector the user's status is unknown, and calls are then not held back on its
    // account; a known status blocks them only when it is do-not-disturb.
    const auto connector = account() ? account()->userStatusConnector() : nullptr;
    const ConfigFile cfg;
    if ((connector && connector->userStatus().state() == UserStatus::OnlineStatus::DoNotDisturb)
        || !cfg.optionalServerNotifications() || !cfg.showCallNotifications() || !isDesktopNotificationsAllowed()) {
        return;
    }
    const auto systray = Systray::instance();
    if (!systray) {
        qCWarning(lcTrayUser) << "No systray instance available, can not notify about new calls";
        return;
    }
    for (const auto &activity : list) {
        if (activity._shouldNotify) {
            systray->createCallDialog(activity, _account);
        } else {
            qCDebug(lcTrayUser) << "Skipping call notification" << activity._id << activity._objectType;
        }
    }
}

// True means that the variable is set, even if no systray or account was there to raise the call;
// the caller then does not try again.
bool User::raiseDebugIncomingCall()
{
    if (!qEnvironmentVariableIsSet("BRIGHTMERE_DEBUG_CALL_NOTIFICATION")) {
        return false;
    }
    const auto acc = account();
    if (Systray::instance() && _account && acc) {
        Activity call;
        call._type = Activity::NotificationType;
        // The negated time in milliseconds gives the made-up call a different id in each run.
        call._id = -QDateTime::currentMSecsSinceEpoch();
        call._objectType = QStringLiteral("call");
        call._shouldNotify = true;
        call._dateTime = QDateTime::currentDateTime();
        call._accountDisplayName = acc->displayName();
        call._subject = QStringLiteral("Ada Lovelace would like to speak with you");
        call._vocleNotificationData.conversationToken = QStringLiteral("debug-call");
        call._vocleNotificationData.userAvatar = qEnvironmentVariable("BRIGHTMERE_DEBUG_CALL_NOTIFICATION_AVATAR_URL");
        // An avatar address from the environment wins. Otherwise one is built from the account:
        // for a user u1 the server address is followed by /index.php/avatar/u1/128.
        if (call._vocleNotificationData.userAvatar.isEmpty() && acc->url().isValid() && !acc->davUser().isEmpty()) {
            call._vocleNotificationData.userAvatar = acc->url().toString() + QStringLiteral("/index.php/avatar/") + acc->davUser()
                + QStringLiteral("/128");
        }
        ActivityLink answer;
        answer._label = tr("Answer");
        answer._link = acc->url().toString();
        answer._verb = "WEB";
        answer._primary = true;
        call._links.append(answer);
        Systray::instance()->createCallDialog(call, _account);
    }
    return true;
}

void User::slotSendNotificationRequest(const QString &accountName, const QString &link, const QByteArray &verb, int row,
    const Activity &activity)
{
    qCInfo(lcTrayUser) << "Server Notification Request " << verb << link << "on account" << accountName;
    static const QList<QByteArray> validVerbs { "GET", "PUT", "POST", "DELETE" };
    // Compared byte for byte, so a lowercase "get" is refused.
    if (!validVerbs.contains(verb)) {
        qCWarning(lcTrayUser) << "Notification Links: Invalid verb:" << verb;
        return;
    }
    // Looked up by name: the request goes out for the account the caller names, not for this
    // user's _account.
    const auto state = AccountManager::instance()->account(accountName);
    if (!state || !state->account()) {
        return;
    }
    // The request carries the account's credentials: it may only go to the
    // account's own server.
    const auto accountUrl = state->account()->url();
    const auto url = resolveActivityLink(accountUrl, link);
    if (!url.isValid() || !isAccountOrigin(accountUrl, url)) {
        qCWarning(lcTrayUser) << "Notification Links: not sending to a link outside the account's server:" << link;
        return;
    }
    auto job = new NotificationConfirmJob(state->account());
    job->setLinkAndVerb(url, verb);
    job->setProperty("activityRow", QVariant::fromValue(row));
    // Rows move while the request runs: the record itself is removed later.
    job->setProperty("activity", QVariant::fromValue(activity));
    // A failing job can fire both this signal and jobFinished; slotEndNotificationRequest() counts
    // it once.
    connect(job, &AbstractNetworkJob::networkError, this, &User::slotNotifyNetworkError);
    connect(job, &NotificationConfirmJob::jobFinished, this, &User::slotNotifyServerFinished);
    // The set holds addresses. One left behind would make a later job at the same address look
    // ended already, and its request would not be counted down.
    connect(job, &QObject::destroyed, this, [this, job] { _endedNotificationJobs.remove(job); });
    // Raised before start(), so a report that comes during that call finds the request counted.
    // Until the counter is back at zero, slotRefreshNotifications() fetches nothing.
    ++_pendingNotificationActions;
    job->start();
}

void User::slotNotifyNetworkError(QNetworkReply *reply)
{
    auto job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job) {
        return;
    }
    // 0 stands for no HTTP status at all and is treated as a failure in
    // slotNotificationRequestFinished().
    const int code = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    qCWarning(lcTrayUser) << "Server notify job failed with code " << code;
    slotEndNotificationRequest(code);
}

void User::slotNotifyServerFinished(const QString &reply, int replyCode)
{
    auto job = qobject_cast<NotificationConfirmJob *>(sender());
    if (!job) {
        return;
    }
    qCInfo(lcTrayUser) << "Server Notification reply code" << replyCode << reply;
    slotEndNotificationRequest(replyCode);
}

void User::slotEndNotificationRequest(int replyCode)
{
    // A job that failed reports twice; its request ends with the first report.
    const auto job = sender();
    // The two slots above call this as a plain function, so sender() is still the job whose signal
    // is being handled.
    if (job) {
        if (_endedNotificationJobs.contains(job)) {
            return;
        }
        _endedNotificationJobs.insert(job);
    }
    // Balances the increment in slotSendNotificationRequest(). Counting a job twice would take it
    // below zero, and refreshes would stop, because they require exactly zero.
    --_pendingNotificationActions;
    slotNotificationRequestFinished(replyCode);
}

void User::slotNotificationRequestFinished(int statusCode)
{
    // The record was attached to the job when the request was made. Without a sender the variant
    // is empty, and nothing is removed even on success.
    const auto activity = sender() ? sender()->property("activity") : QVariant();
    // Any other code, 0 for a missing HTTP status included, keeps the entry in the list so the
    // action can be tried again.
    if (statusCode == 100 || statusCode == 200 || statusCode == 202) {
        qCInfo(lcTrayUser) << "Notification Request to Server succeeded, rebuilding list.";
        if (activity.canConvert<Activity>()) {
            _activityModel->removeActivityFromActivityList(activity.value<Activity>());
        }
    } else {
        qCInfo(lcTrayUser) << "Notification Request to Server failed, leave notification visible.";
    }
}

void User::slotCheckExpiredActivities()
{
    const auto now = QDateTime::currentMSecsSinceEpoch();
    ActivityList expired;
    {
        // Released before the removal: a list still shared would be copied whole.
        const auto errors = _activityModel->errorsList();
        for (const auto &activity : errors) {
            // An expiry of 0 or less means none. With the clock at 1000, an entry set to 1000 goes
            // and one set to 1001 stays.
            if (activity._expiresAt > 0 && activity._expiresAt <= now) {
                expired.append(activity);
            }
        }
    }
    _activityModel->removeActivitiesFromActivityList(expired);
    // The timer runs on while errors are listed, including those that have no expiry.
    if (_activityModel->errorsList().isEmpty()) {
        _expiryCheckTimer.stop();
    }
}

}
