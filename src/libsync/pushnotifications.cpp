#include "pushnotifications.h"
#include "abstractcredentials.h"
#include "account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QWebSocket>

namespace VRN {

Q_LOGGING_CATEGORY(lcPushNotifications, "brightmere.sync.pushnotifications", QtInfoMsg)

namespace {
    constexpr int pingInterval = 30000;
    constexpr uint8_t maxAllowedFailedAuthenticationAttempts = 3;
    const QLatin1String notifyFileIdPrefix("notify_file_id ");
}

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _webSocket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    connectErrorSignals();
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);

    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(pingInterval);

    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(pingInterval);
}

PushNotifications::~PushNotifications()
{
    closeWebSocket();
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    _failedAuthenticationAttemptsCount = 0;
    reconnectToWebSocket();
}

bool PushNotifications::isReady() const
{
    return _isReady;
}

void PushNotifications::setReconnectTimerInterval(uint32_t interval)
{
    _reconnectTimerInterval = interval;
}

void PushNotifications::setPingInterval(int interval)
{
    _pingTimer.setInterval(interval);
    _pingTimedOutTimer.setInterval(interval);
}

// Unique: a re-open connects them again, and a close may have left them.
void PushNotifications::connectErrorSignals()
{
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError,
        Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
}

void PushNotifications::reconnectToWebSocket()
{
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::openWebSocket()
{
    const auto webSocketUrl = _account->capabilities().pushNotificationsWebSocketUrl();
    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account"
                                << _account->displayName() << _account->url();
    connectErrorSignals();
    _webSocket->open(webSocketUrl);
}

void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << _account->url();
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    _isReady = false;
    if (_reconnectTimer) {
        _reconnectTimer->stop();
    }
    // What the close itself causes is not an error to report.
    disconnect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError);
    disconnect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors);
    _webSocket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void PushNotifications::onWebSocketConnected()
{
    qCInfo(lcPushNotifications) << "Connected to websocket for account" << _account->url();
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
        Qt::UniqueConnection);
    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const auto credentials = _account->credentials();
    _webSocket->sendTextMessage(credentials ? credentials->user() : QString());
    _webSocket->sendTextMessage(credentials ? credentials->password() : QString());
}

void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCDebug(lcPushNotifications) << "Received push notification:" << message;

    if (message.startsWith(notifyFileIdPrefix)) {
        handleNotifyFileId(message);
    } else if (message == QLatin1String("notify_file")) {
        handleNotifyFile();
    } else if (message == QLatin1String("notify_activity")) {
        handleNotifyActivity();
    } else if (message == QLatin1String("notify_notification")) {
        handleNotifyNotification();
    } else if (message == QLatin1String("authenticated")) {
        handleAuthenticated();
    } else if (message == QLatin1String("err: Invalid credentials")) {
        handleInvalidCredentials();
    }
}

void PushNotifications::onWebSocketError(QAbstractSocket::SocketError error)
{
    // Reported while a connection attempt is still under way; not a failure.
    if (error == QAbstractSocket::UnfinishedSocketOperationError) {
        return;
    }
    qCWarning(lcPushNotifications) << "Websocket error on with account" << _account->displayName() << _account->url()
                                   << error;
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << _account->url() << errors;
    closeWebSocket();
    emit authenticationFailed();
}

bool PushNotifications::tryReconnectToWebSocket()
{
    ++_failedAuthenticationAttemptsCount;
    if (_failedAuthenticationAttemptsCount >= maxAllowedFailedAuthenticationAttempts) {
        qCInfo(lcPushNotifications) << "Max authentication attempts reached";
        return false;
    }

    if (!_reconnectTimer) {
        // Connected once: every later attempt only restarts the timer, so
        // that one timeout re-opens the connection once.
        _reconnectTimer = new QTimer(this);
        _reconnectTimer->setSingleShot(true);
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->start();
    return true;
}

void PushNotifications::startPingTimer()
{
    _pingTimedOutTimer.stop();
    _pingTimer.start();
}

void PushNotifications::startPingTimedOutTimer()
{
    _pingTimedOutTimer.start();
}

void PushNotifications::pingWebSocketServer()
{
    qCDebug(lcPushNotifications) << "Ping websocket server";
    _pongReceivedFromWebSocketServer = false;
    _webSocket->ping({});
    startPingTimedOutTimer();
}

void PushNotifications::onWebSocketPongReceived(quint64 elapsedTime, const QByteArray &payload)
{
    Q_UNUSED(elapsedTime);
    Q_UNUSED(payload);
    qCDebug(lcPushNotifications) << "Pong received in time";
    _pongReceivedFromWebSocketServer = true;
    startPingTimer();
}

void PushNotifications::onPingTimedOut()
{
    if (_pongReceivedFromWebSocketServer) {
        qCDebug(lcPushNotifications) << "Websocket respond with a pong in time.";
        return;
    }
    qCInfo(lcPushNotifications) << "Websocket did not respond with a pong in time. Try to reconnect.";
    setup();
}

void PushNotifications::handleAuthenticated()
{
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttemptsCount = 0;
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
    _isReady = true;
    startPingTimer();
    emit ready();

    // Whatever changed while there was no connection is unknown.
    emitFilesChanged();
    emitNotificationsChanged();
    emitActivitiesChanged();
}

void PushNotifications::handleInvalidCredentials()
{
    qCInfo(lcPushNotifications) << "Invalid credentials submitted to websocket";
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        emit authenticationFailed();
    }
}

void PushNotifications::handleNotifyFile()
{
    qCInfo(lcPushNotifications) << "Files push notification arrived";
    emitFilesChanged();
}

void PushNotifications::handleNotifyActivity()
{
    qCInfo(lcPushNotifications) << "Push activity arrived";
    emitActivitiesChanged();
}

void PushNotifications::handleNotifyNotification()
{
    qCInfo(lcPushNotifications) << "Push notification arrived";
    emitNotificationsChanged();
}

void PushNotifications::handleNotifyFileId(const QString &message)
{
    const auto fileIdsJson = QStringView(message).mid(notifyFileIdPrefix.size()).toUtf8();
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(fileIdsJson, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qCWarning(lcPushNotifications) << "could not parse received list of file IDs error=" << parseError.error
                                       << " errorString=" << parseError.errorString()
                                       << " fileIdsJson=" << fileIdsJson;
        return;
    }

    QList<qint64> fileIds;
    if (document.isArray()) {
        const auto array = document.array();
        fileIds.reserve(array.size());
        for (const auto &value : array) {
            if (value.isDouble()) {
                // A fraction or a number out of range reads as 0.
                fileIds.append(value.toInteger());
            }
        }
    }

    if (fileIds.isEmpty()) {
        qCInfo(lcPushNotifications) << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }
    qCInfo(lcPushNotifications) << "Emitting signal of changed file IDs.";
    emit fileIdsChanged(_account, fileIds);
}

void PushNotifications::emitFilesChanged()
{
    emit filesChanged(_account);
}

void PushNotifications::emitActivitiesChanged()
{
    emit activitiesChanged(_account);
}

void PushNotifications::emitNotificationsChanged()
{
    emit notificationsChanged(_account);
}

}
