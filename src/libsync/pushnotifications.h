#pragma once

#include "quillmoorsynclib.h"

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QSslError>
#include <QTimer>

class QWebSocket;

namespace VRN {

class Account;

// The client of the server's push service for one account: one websocket,
// logged in with the account's credentials, whose text frames become
// signals about changed files, activities and notifications. Pings keep the
// connection alive; a missed pong or a rejected login re-opens it a bounded
// number of times. Lives on the GUI thread.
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
    void connectErrorSignals();

    Account *_account = nullptr;
    QWebSocket *_webSocket = nullptr;
    uint8_t _failedAuthenticationAttemptsCount = 0;
    QTimer *_reconnectTimer = nullptr;
    uint32_t _reconnectTimerInterval = 20000;
    bool _isReady = false;
    QTimer _pingTimer;
    QTimer _pingTimedOutTimer;
    bool _pongReceivedFromWebSocketServer = false;
};

}
