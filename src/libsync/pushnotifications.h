#pragma once

#include "quillmoorsynclib.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslError>
#include <QTimer>

class QWebSocket;

namespace VRN {

class Account;

// The client of the server's push service for one account: one websocket,
// logged in with the account's credentials, whose text frames become
// signals about changed files, activities and notifications. Pings keep the
// connection alive; a missed pong or a rejected login re-opens it a bounded
// number of times. A frame or message too large for a push message drops
// the connection as a lost one. Messages of one kind that come faster than
// the coalescing interval are passed on once per interval. Lives on the GUI
// thread.
class QUILLMOORSYNC_EXPORT PushNotifications : public QObject
{
    Q_OBJECT
public:
    explicit PushNotifications(Account *account, QObject *parent = nullptr);
    ~PushNotifications() override;

    // Starts or restarts the service: resets the count of rejected logins
    // and opens the connection again.
    void setup();

    bool isReady() const;

    // Delay before re-opening after a rejected login, in milliseconds;
    // takes effect at the next attempt.
    void setReconnectTimerInterval(uint32_t interval);
    // Interval of the ping timer and of the pong timer, in milliseconds.
    void setPingInterval(int interval);
    // Messages of a kind passed on within this many milliseconds of the
    // last of that kind wait for the end of the interval and are passed on
    // once then. A change applies to the interval under way.
    void setCoalescingInterval(int interval);

    // The largest frame and message taken from the server, in bytes.
    static constexpr qint64 maxMessageSize = 2 * 1024 * 1024;

signals:
    void ready();
    void filesChanged(VRN::Account *account);
    void fileIdsChanged(VRN::Account *account, const QList<qint64> &fileIds);
    void activitiesChanged(VRN::Account *account);
    void notificationsChanged(VRN::Account *account);
    void authenticationFailed();
    void connectionLost();

private slots:
    void onWebSocketConnected();
    void onWebSocketDisconnected();
    void onWebSocketTextMessageReceived(const QString &message);
    void onWebSocketError(QAbstractSocket::SocketError error);
    void onWebSocketSslErrors(const QList<QSslError> &errors);
    void onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload);
    void onPingTimedOut();

private:
    void reconnectToWebSocket();
    void openWebSocket();
    void closeWebSocket();
    void authenticateOnWebSocket();
    bool tryReconnectToWebSocket();
    void startPingTimer();
    void startPingTimedOutTimer();
    void pingWebSocketServer();
    void handleAuthenticated();
    void handleInvalidCredentials();
    void handleNotifyFile();
    void handleNotifyActivity();
    void handleNotifyNotification();
    void handleNotifyFileId(const QString &message);
    void emitFilesChanged();
    void emitActivitiesChanged();
    void emitNotificationsChanged();
    void createWebSocket();
    void connectErrorSignals();

    enum Kind : uint8_t {
        Files = 1,
        FileIds = 2,
        Activities = 4,
        Notifications = 8,
    };
    // Whether a message of `kind` may be passed on now; otherwise it is
    // kept for the end of the interval.
    bool passNow(Kind kind);
    void addPendingFileIds(const QList<qint64> &fileIds);
    void endCoalescingInterval();

    Account *_account = nullptr;
    QWebSocket *_webSocket = nullptr;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
    // Kinds passed on, and kinds waiting, in the interval under way.
    QTimer _coalescingTimer;
    uint8_t _passedKinds = 0;
    uint8_t _pendingKinds = 0;
    QList<qint64> _pendingFileIds;
    QSet<qint64> _pendingFileIdSet;
};

}
