#pragma once

#include "activity/activity.h"

#include <QJsonDocument>
#include <QObject>
#include <QPointer>

namespace VRN {

class AccountState;
class JsonApiJob;

// One fetch of an account's server notifications: a conditional request
// with the last ETag, turned into notification records and the incoming
// calls among them. One-shot: it deletes itself when done. GUI thread only.
class ServerNotificationHandler : public QObject
{
    Q_OBJECT
public:
    // The most calls of one answer that ring: the newest; the others stay
    // ordinary rows.
    static constexpr int maxIncomingCalls = 3;
    // The most notifications of one answer that are listed: the newest.
    static constexpr int maxNotificationsPerAnswer = 500;

    explicit ServerNotificationHandler(AccountState *accountState, QObject *parent = nullptr);

    // False when nothing was started; the handler then deletes itself
    // without a signal.
    bool startFetchNotifications();

signals:
    void newNotificationList(const VRN::ActivityList &list);
    void newIncomingCallsList(const VRN::ActivityList &list);
    void jobFinished();

private slots:
    void slotNotificationsReceived(const QJsonDocument &json, int statusCode);
    void slotEtagResponseHeaderReceived(const QByteArray &value, int statusCode);

private:
    void finish();

    // Guarded: the account may go while the request runs.
    QPointer<AccountState> _accountState;
    QPointer<JsonApiJob> _notificationJob;
    QString _preETag;
};

}
