/*
 * Asks the server for an account's notifications, turns each JSON object of the answer into an
 * Activity and picks out the recent calls. startFetchNotifications() checks the account and starts
 * the job; withNewestOnly() trims the answer before slotNotificationsReceived() sees it. That slot
 * emits the full list, then the calls, and ends in finish() on each of its paths. The ETag is kept
 * in the account state, not here, because this object lives for one fetch only: the next handler
 * reads it from there.
 */
#include "notificationhandler.h"

#include "abstractcredentials.h"
#include "account.h"
#include "app/accountstate.h"
#include "capabilities.h"
#include "jsonapijob.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcServerNotification, "brightmere.gui.servernotification", QtInfoMsg)

namespace {
    const auto serverNotificationsPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
    const char notificationJobAccountProperty[] = "hf_account_state";
    constexpr int notificationsOkStatus = 200;
    constexpr int notificationsNotModifiedStatus = 304;
    // Compared with a strict "less than": a call of 119 seconds ago rings, one of 120 does not.
    constexpr qint64 incomingCallMaxAgeSeconds = 120;

    // A notification's own link: a path takes the account's scheme and
    // host, a link without port the account's port.
    QUrl notificationLink(const QString &text, const QUrl &accountUrl)
    {
        // An empty text stays an empty URL. Otherwise the port is filled in on its own: with an
        // account on port 8443, the path /f/12 gets the account's scheme and host, then 8443. If
        // the account's URL has no port either, port() is -1 and the link stays without one.
        QUrl url(text);
        if (url.isEmpty()) {
            return url;
        }
        if (url.host().isEmpty()) {
            url.setScheme(accountUrl.scheme());
            url.setHost(accountUrl.host());
        }
        if (url.port() == -1) {
            url.setPort(accountUrl.port());
        }
        return url;
    }

    // The newest notifications of an answer (notification ids grow), at
    // most `maxNotificationsPerAnswer`, in the answer's order.
    QList<QJsonObject> newestNotifications(const QJsonArray &notifications)
    {
        // Each id is paired with its position in the array, so that the answer's order can be
        // restored after the selection has shuffled the entries.
        QList<std::pair<qint64, qsizetype>> order;
        order.reserve(notifications.size());
        for (qsizetype i = 0; i < notifications.size(); ++i) {
            // An entry without a numeric id counts as 0, so it is among the first to be dropped
            // when the answer exceeds the cap.
            order.append({ notifications.at(i).toObject().value(QStringLiteral("notification_id")).toInteger(), i });
        }
        if (order.size() > ServerNotificationHandler::maxNotificationsPerAnswer) {
            qCWarning(lcServerNotification) << "The server sent" << order.size() << "notifications; only the newest"
                                            << ServerNotificationHandler::maxNotificationsPerAnswer << "are shown";
            const auto kept = order.begin() + ServerNotificationHandler::maxNotificationsPerAnswer;
            // A full sort by id isn't needed: nth_element only moves the largest ids in front of
            // `kept`, in no particular order. Of 502 entries the two with the smallest ids end up
            // behind it and are erased; the sort by position then puts the other 500 back in
            // sequence.
            std::nth_element(order.begin(), kept, order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
            order.erase(kept, order.end());
            std::sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
        }
        QList<QJsonObject> objects;
        objects.reserve(order.size());
        for (const auto &entry : std::as_const(order)) {
            objects.append(notifications.at(entry.second).toObject());
        }
        return objects;
    }

    QJsonArray notificationsOf(const QJsonDocument &json)
    {
        // A missing or differently typed member gives an empty object or array at each step, so a
        // malformed answer reads as no notifications.
        return json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    }

    // An answer with only the notifications that are listed: picked where
    // the answer is parsed, off the GUI thread.
    QJsonDocument withNewestOnly(const QJsonDocument &json)
    {
        QJsonArray kept;
        for (const auto &object : newestNotifications(notificationsOf(json))) {
            kept.append(object);
        }
        // The ocs/data nesting is rebuilt because slotNotificationsReceived() reads the result
        // through notificationsOf() again. Other members of the answer are dropped here; the
        // status code reaches the slot as a separate argument.
        return QJsonDocument(QJsonObject {{QStringLiteral("ocs"), QJsonObject {{QStringLiteral("data"), kept}}}});
    }
}

ServerNotificationHandler::ServerNotificationHandler(AccountState *accountState, QObject *parent)
    : QObject(parent)
    , _accountState(accountState)
{
}

bool ServerNotificationHandler::startFetchNotifications()
{
    const auto account = _accountState ? _accountState->account() : AccountPtr();
    // The order matters: each test guards the pointer that the next one follows.
    if (!_accountState || !_accountState->isConnected() || !account || !account->credentials() || !account->credentials()->ready()) {
        // Deletion waits for the event loop, so the object still exists when the caller gets the
        // return value.
        deleteLater();
        return false;
    }
    // Capabilities that are not valid yet don't stop the fetch; only a known lack of notifications
    // does.
    if (account->capabilities().isValid() && !account->capabilities().notificationsAvailable()) {
        qCInfo(lcServerNotification) << "Account" << account->displayName() << "does not have notifications enabled.";
        deleteLater();
        return false;
    }
    _notificationJob = new JsonApiJob(account, serverNotificationsPath, this);
    // A flood of notifications is parsed without holding up the windows.
    _notificationJob->setParseInBackground(withNewestOnly);
    connect(_notificationJob, &JsonApiJob::jsonReceived, this, &ServerNotificationHandler::slotNotificationsReceived);
    connect(_notificationJob, &JsonApiJob::etagResponseHeaderReceived, this, &ServerNotificationHandler::slotEtagResponseHeaderReceived);
    _notificationJob->setProperty(notificationJobAccountProperty, QVariant::fromValue<AccountState *>(_accountState));
    // Lets the server answer 304 when the list is unchanged since the ETag was stored.
    _notificationJob->addRawHeader("If-None-Match", _accountState->notificationsEtagResponseHeader());
    _notificationJob->start();
    return true;
}

void ServerNotificationHandler::slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode)
{
    // Only the ETag of a successful answer is stored. One taken from a failed answer could make
    // the next request look up to date although its list was never delivered.
    if (statusCode != notificationsOkStatus || !_accountState) {
        return;
    }
    qCInfo(lcServerNotification) << "New Notification ETag Response Header received " << value;
    _accountState->setNotificationsEtagResponseHeader(value);
}

void ServerNotificationHandler::finish()
{
    // Only schedules the deletion, so the object is still alive while the signal below is
    // delivered.
    deleteLater();
    emit jobFinished();
}

void ServerNotificationHandler::slotNotificationsReceived(const QJsonDocument &json, int statusCode)
{
    // No list is emitted here, so receivers keep what they have. That differs from a 200 with no
    // notifications, which emits two empty lists.
    if (statusCode == notificationsNotModifiedStatus) {
        qCInfo(lcServerNotification) << "Status code " << statusCode << " Not Modified - No new notifications.";
        finish();
        return;
    }
    if (statusCode != notificationsOkStatus) {
        qCWarning(lcServerNotification) << "Notifications failed with status code " << statusCode;
        finish();
        return;
    }
    if (!_accountState || !_accountState->account()) {
        qCInfo(lcServerNotification) << "The account went while its notifications were fetched.";
        finish();
        return;
    }
    // A successful reply always carries the current list (the server says
    // 304 otherwise), also when the server sends no ETag at all.
    _preETag = QString::fromUtf8(_accountState->notificationsEtagResponseHeader());

    const auto account = _accountState->account();
    const auto accountUrl = account->url();
    const auto notifications = notificationsOf(json);
    // Taken once, so that all calls of the answer are measured against the same moment.
    const auto now = QDateTime::currentDateTimeUtc();
    ActivityList list;
    ActivityList callList;

    for (const auto &object : newestNotifications(notifications)) {
        auto activity = Activity::fromServerJson(object, account);
        activity._type = Activity::NotificationType;
        activity._id = object.value(QStringLiteral("notification_id")).toInteger();

        if (object.contains(QStringLiteral("subjectRichParameters"))) {
            const auto parameters = object.value(QStringLiteral("subjectRichParameters")).toObject();
            for (auto it = parameters.constBegin(); it != parameters.constEnd(); ++it) {
                // Hides the notification's `object` within this loop; the lookups after the loop
                // mean the outer one again.
                const auto object = it.value().toObject();
                Activity::RichSubjectParameter parameter;
                parameter.type = object.value(QStringLiteral("type")).toString();
                parameter.id = object.value(QStringLiteral("id")).toString();
                parameter.name = object.value(QStringLiteral("name")).toString();
                // Stored under the parameter's own key; the "user" entry is looked up by that key
                // further down.
                activity._subjectRichParameters.insert(it.key(), QVariant::fromValue(parameter));
            }
        }
        if (object.contains(QStringLiteral("shouldNotify"))) {
            const auto value = object.value(QStringLiteral("shouldNotify"));
            // A value that isn't a boolean counts as true. Without the member, the activity keeps
            // the value it already had.
            activity._shouldNotify = value.isBool() ? value.toBool() : true;
        }

        const auto objectType = activity._objectType;
        if (objectType == QStringLiteral("chat") || objectType == QStringLiteral("call") || objectType == QStringLiteral("room")) {
            // For a chat, "abc/42" gives the token "abc" and the message id "42", while "abc"
            // gives the token alone. Splitting an empty text still yields one empty part, so
            // first() has an element to return.
            const auto parts = object.value(QStringLiteral("object_id")).toString().split(QLatin1Char('/'));
            ActivityLink reply;
            reply._label = QCoreApplication::translate("ServerNotificationHandler", "Reply");
            reply._verb = "REPLY";
            reply._primary = true;
            activity._vocleNotificationData.conversationToken = parts.first();
            if (objectType == QStringLiteral("chat") && parts.size() >= 2) {
                activity._vocleNotificationData.messageId = parts.last();
            } else {
                qCInfo(lcServerNotification) << "Replying directly to Vocle conversation" << activity._vocleNotificationData.conversationToken
                                             << "will not be possible because the notification doesn't contain the message ID.";
            }
            if (activity._subjectRichParameters.contains(QStringLiteral("user"))) {
                if (objectType == QStringLiteral("call")) {
                    // A call with a known user puts Reply behind the links the server sent;
                    // without a user it stays primary and goes in front.
                    reply._primary = false;
                }
                const auto user = activity._subjectRichParameters.value(QStringLiteral("user")).value<Activity::RichSubjectParameter>();
                // The user id is percent-encoded to stay one path segment: "a/b" becomes "a%2Fb".
                activity._vocleNotificationData.userAvatar =
                    accountUrl.toString() + QStringLiteral("/index.php/avatar/") + QString::fromUtf8(QUrl::toPercentEncoding(user.id)) + QStringLiteral("/128");
            }
            // Only a dated call rings: a missing date is no recent call.
            if (objectType == QStringLiteral("call") && activity._dateTime.isValid() && activity._dateTime.secsTo(now) < incomingCallMaxAgeSeconds) {
                // The copy is taken before the Reply link is added below, so the entry in the call
                // list lacks that link while the one in the full list has it.
                callList.append(activity);
            }
            if (reply._primary) {
                activity._links.prepend(reply);
            } else {
                activity._links.append(reply);
            }
        }

        // Chat, call and room entries have at least their Reply link by now, so Dismiss goes to
        // other types that came without links. A remote share gets none even when it has no links.
        if (objectType != QStringLiteral("remote_share") && activity._links.isEmpty()) {
            ActivityLink dismiss;
            dismiss._label = QCoreApplication::translate("ServerNotificationHandler", "Dismiss");
            dismiss._verb = "DELETE";
            dismiss._primary = true;
            activity._links.append(dismiss);
        }

        activity._link = notificationLink(object.value(QStringLiteral("link")).toString(), accountUrl);
        list.append(activity);
    }

    // The newest calls ring, the newest last: it is the one that keeps ringing.
    std::stable_sort(callList.begin(), callList.end(), [](const Activity &a, const Activity &b) { return a._dateTime > b._dateTime; });
    // Sorted newest first, the cut removes the oldest. Calls of 10:00, 10:01, 10:02 and 10:03
    // become 10:03, 10:02, 10:01, and the reversal below hands them out as 10:01, 10:02, 10:03.
    if (callList.size() > maxIncomingCalls) {
        qCInfo(lcServerNotification) << callList.size() << "recent calls; only the newest" << maxIncomingCalls << "ring";
        callList.resize(maxIncomingCalls);
    }
    std::reverse(callList.begin(), callList.end());

    // Both lists go out before finish(), so a receiver of jobFinished can rely on having got them.
    emit newNotificationList(list);
    emit newIncomingCallsList(callList);
    finish();
}

}
