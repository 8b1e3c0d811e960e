/*
 * Holds one websocket to the account's push URL, logs in on it and turns the server's text
 * messages into signals. The constructor opens nothing: setup() does, and once the socket is
 * connected the credentials go out; the answer "authenticated" makes the object ready and starts
 * the cycle of pings and pongs. Notifications then pass through passNow(), which lets one of a
 * kind through per interval and notes the rest for endCoalescingInterval(). Errors, rejected
 * logins that have used up their attempts and a restart go through closeWebSocket(), which resets
 * the connection's state and timers.
 */
#include "pushnotifications.h"
#include "abstractcredentials.h"
#include "account.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QWebSocket>

#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcPushNotifications, "brightmere.sync.pushnotifications", QtInfoMsg)

namespace {
    // Used twice, as the wait from a pong to the next ping and as the time allowed for its pong,
    // so a silent server is noticed about 60 seconds after its last pong.
    constexpr int pingInterval = 30000;
    constexpr uint8_t maxAllowedFailedAuthenticationAttempts = 3;
    constexpr int defaultCoalescingInterval = 2000;
    // Beyond this many waiting file ids, any file may have changed.
    constexpr qsizetype maxPendingFileIds = 100000;
    // Taken from the socket per turn of the event loop: a flood of frames is
    // handled a little at a time, and the sender waits meanwhile.
    constexpr qint64 readBufferSize = 64 * 1024;
    // The trailing space belongs to the prefix: "notify_file_id [12,15]" leaves exactly "[12,15]"
    // to parse.
    const QLatin1String notifyFileIdPrefix("notify_file_id ");
}

PushNotifications::PushNotifications(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // The socket has to exist from here on, because closeWebSocket() and openWebSocket() use the
    // pointer without a check.
    createWebSocket();

    connect(&_pingTimer, &QTimer::timeout, this, &PushNotifications::pingWebSocketServer);
    _pingTimer.setSingleShot(true);
    _pingTimer.setInterval(pingInterval);

    connect(&_pingTimedOutTimer, &QTimer::timeout, this, &PushNotifications::onPingTimedOut);
    _pingTimedOutTimer.setSingleShot(true);
    _pingTimedOutTimer.setInterval(pingInterval);

    _coalescingTimer.setSingleShot(true);
    _coalescingTimer.setInterval(defaultCoalescingInterval);
    connect(&_coalescingTimer, &QTimer::timeout, this, &PushNotifications::endCoalescingInterval);
}

PushNotifications::~PushNotifications()
{
    closeWebSocket();
}

void PushNotifications::setup()
{
    qCInfo(lcPushNotifications) << "Setup push notifications";
    // Also reached from onPingTimedOut(), so a connection that went silent starts with a full set
    // of login attempts.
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

void PushNotifications::setCoalescingInterval(int interval)
{
    // A running QTimer starts again with the new interval.
    _coalescingTimer.setInterval(interval);
}

// Runs in the constructor and again when a socket is replaced, so the limits and connections of a
// fresh socket belong here. The text message connection is the exception; onWebSocketConnected()
// makes it.
void PushNotifications::createWebSocket()
{
    _webSocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
    // A push message is a few words or a list of file ids; the limit leaves
    // room for some 100,000 ids. The socket closes on anything larger
    // instead of collecting it.
    _webSocket->setMaxAllowedIncomingFrameSize(maxMessageSize);
    // A message may be split over several frames, so a limit on the frame alone would not bound
    // the whole message.
    _webSocket->setMaxAllowedIncomingMessageSize(maxMessageSize);
    _webSocket->setReadBufferSize(readBufferSize);

    connectErrorSignals();
    connect(_webSocket, &QWebSocket::connected, this, &PushNotifications::onWebSocketConnected);
    connect(_webSocket, &QWebSocket::disconnected, this, &PushNotifications::onWebSocketDisconnected);
    connect(_webSocket, &QWebSocket::pong, this, &PushNotifications::onWebSocketPongReceived);
}

// Unique: a re-open connects them again, and a close may have left them.
void PushNotifications::connectErrorSignals()
{
    // Qt::UniqueConnection recognises duplicates only for member function slots; a lambda here
    // would be connected once more on every open.
    connect(_webSocket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &PushNotifications::onWebSocketError,
        Qt::UniqueConnection);
    connect(_webSocket, &QWebSocket::sslErrors, this, &PushNotifications::onWebSocketSslErrors, Qt::UniqueConnection);
}

void PushNotifications::reconnectToWebSocket()
{
    // Closing first also stops the ping and reconnect timers, so none left from the old connection
    // fires into the new one.
    closeWebSocket();
    openWebSocket();
}

void PushNotifications::openWebSocket()
{
    // Read at every open, so a changed URL in the capabilities takes effect with the next
    // connection.
    const auto webSocketUrl = _account->capabilities().pushNotificationsWebSocketUrl();
    qCInfo(lcPushNotifications) << "Open connection to websocket on" << webSocketUrl << "for account"
                                << _account->displayName() << _account->url();
    // closeWebSocket() took these connections away; they must be back before open(), or a failure
    // to connect would go unreported.
    connectErrorSignals();
    _webSocket->open(webSocketUrl);
}

// The coalescing timer and the waiting kinds are left alone: messages that arrived before the
// close are still passed on when their interval ends.
void PushNotifications::closeWebSocket()
{
    qCInfo(lcPushNotifications) << "Close websocket for account" << _account->url();
    _pingTimer.stop();
    _pingTimedOutTimer.stop();
    // With the flag cleared, the next "authenticated" counts as a new login and announces ready()
    // and the changes again.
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
    // The same socket object connects again after a re-open; without the unique connection each
    // message would then be handled twice.
    connect(_webSocket, &QWebSocket::textMessageReceived, this, &PushNotifications::onWebSocketTextMessageReceived,
        Qt::UniqueConnection);
    authenticateOnWebSocket();
}

void PushNotifications::authenticateOnWebSocket()
{
    const auto credentials = _account->credentials();
    // User name and password go as two separate messages, in this order. The verdict comes back
    // later as a text message.
    _webSocket->sendTextMessage(credentials ? credentials->user() : QString());
    _webSocket->sendTextMessage(credentials ? credentials->password() : QString());
}

// An ordinary disconnect is only logged; a broken connection is reported through
// onWebSocketError().
void PushNotifications::onWebSocketDisconnected()
{
    qCInfo(lcPushNotifications) << "Disconnected from websocket for account" << _account->url();
    // The socket closed itself on a frame or a message beyond the limits:
    // lost like a broken connection, and tried again the same way.
    if (_webSocket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        qCWarning(lcPushNotifications) << "Websocket message larger than" << maxMessageSize << "bytes with account"
                                       << _account->displayName() << _account->url();
        closeWebSocket();
        // The socket keeps its close code through a re-open: a new one, so
        // that a later disconnect is not taken for this one.
        _webSocket->disconnect(this);
        // This slot runs inside a signal of the old socket, so that object may only be deleted
        // later, from the event loop.
        std::exchange(_webSocket, nullptr)->deleteLater();
        createWebSocket();
        // The new socket is not opened here; that takes a call of setup().
        emit connectionLost();
    }
}

void PushNotifications::onWebSocketTextMessageReceived(const QString &message)
{
    qCDebug(lcPushNotifications) << "Received push notification:" << message;

    // Only the file id message carries data and is matched by its prefix; the others must match as
    // a whole. Unknown messages are dropped after the debug log.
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
    // Closed before the signal goes out: a receiver may call setup() directly from it, and a close
    // afterwards would tear down the connection it had just begun.
    closeWebSocket();
    emit connectionLost();
}

void PushNotifications::onWebSocketSslErrors(const QList<QSslError> &errors)
{
    qCWarning(lcPushNotifications) << "Websocket ssl errors on with account" << _account->displayName()
                                   << _account->url() << errors;
    // Certificate trouble is reported as authenticationFailed(), not connectionLost(), and starts
    // no reconnect timer.
    closeWebSocket();
    emit authenticationFailed();
}

bool PushNotifications::tryReconnectToWebSocket()
{
    // With a limit of 3, the first and second rejection bring the count to 1 and 2 and schedule a
    // retry; the third returns false. A successful login or setup() sets the count back to 0.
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
        // The timer must lead to reconnectToWebSocket() and not to setup(), which would reset the
        // count and make the retries endless.
        connect(_reconnectTimer, &QTimer::timeout, this, &PushNotifications::reconnectToWebSocket);
    }
    _reconnectTimer->setInterval(static_cast<int>(_reconnectTimerInterval));
    _reconnectTimer->start();
    return true;
}

// Called on login and on each pong. Both timers are single-shot, so the next ping follows a full
// interval after the last pong, and pings never overlap.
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
    // Cleared before each ping, so that the flag speaks of this ping and not of an earlier one.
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

// The three change signals at the end bypass passNow(), so they neither wait for the coalescing
// interval nor use up a kind's turn in it.
void PushNotifications::handleAuthenticated()
{
    // Said again on a connection that is logged in already: nothing new to
    // pass on, however often a server says it.
    if (_isReady) {
        qCDebug(lcPushNotifications) << "Authenticated again on websocket";
        _failedAuthenticationAttemptsCount = 0;
        return;
    }
    qCInfo(lcPushNotifications) << "Authenticated successful on websocket";
    _failedAuthenticationAttemptsCount = 0;
    _webSocket->sendTextMessage(QStringLiteral("listen notify_file_id"));
    // Set before ready() is emitted, so that a receiver asking isReady() gets true.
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
    // While attempts remain the socket stays as it is until the timer re-opens it; calling
    // closeWebSocket() in that case would stop the timer just started.
    if (!tryReconnectToWebSocket()) {
        closeWebSocket();
        emit authenticationFailed();
    }
}

void PushNotifications::handleNotifyFile()
{
    if (passNow(Files)) {
        qCInfo(lcPushNotifications) << "Files push notification arrived";
        emitFilesChanged();
    }
}

void PushNotifications::handleNotifyActivity()
{
    if (passNow(Activities)) {
        qCInfo(lcPushNotifications) << "Push activity arrived";
        emitActivitiesChanged();
    }
}

void PushNotifications::handleNotifyNotification()
{
    if (passNow(Notifications)) {
        qCInfo(lcPushNotifications) << "Push notification arrived";
        emitNotificationsChanged();
    }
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
    // JSON other than an array leaves the list empty, and array entries that are not numbers are
    // skipped.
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

    // Tested before passNow(), so that a message without usable ids does not use up the turn of a
    // real one.
    if (fileIds.isEmpty()) {
        qCDebug(lcPushNotifications) << "Cancelling file IDs changed signal emission due to empty list of file IDs.";
        return;
    }
    // passNow() has by now marked the kind as waiting; the ids themselves have to be stored as
    // well, or the later signal would have none.
    if (!passNow(FileIds)) {
        addPendingFileIds(fileIds);
        return;
    }
    qCInfo(lcPushNotifications) << "Emitting signal of changed file IDs.";
    emit fileIdsChanged(_account, fileIds);
}

// With 2000 ms, a "notify_file" at 0 passes and starts the timer; two more at 500 and 1500 wait
// and become one filesChanged() at 2000. That starts another interval, so one at 3000 waits until
// 4000. The interval is shared but the bits are separate: an activity first seen at 1500 still
// passes at once.
bool PushNotifications::passNow(Kind kind)
{
    if (!_coalescingTimer.isActive()) {
        _passedKinds = 0;
        _coalescingTimer.start();
    }
    if (!(_passedKinds & kind)) {
        _passedKinds |= kind;
        return true;
    }
    _pendingKinds |= kind;
    return false;
}

void PushNotifications::addPendingFileIds(const QList<qint64> &fileIds)
{
    // The list keeps the order of arrival, the set makes the duplicate test cheap; both must
    // change together.
    for (const auto id : fileIds) {
        if (!_pendingFileIdSet.contains(id)) {
            _pendingFileIdSet.insert(id);
            _pendingFileIds.append(id);
        }
    }
    if (_pendingFileIds.size() > maxPendingFileIds) {
        qCInfo(lcPushNotifications) << "More than" << maxPendingFileIds << "changed file ids waiting, taking them as any file changed";
        _pendingFileIds.clear();
        _pendingFileIdSet.clear();
        // Swaps the waiting ids for one general file change and keeps the other kinds: FileIds and
        // Notifications, 2 + 8 = 10, become Files and Notifications, 1 + 8 = 9.
        _pendingKinds = (_pendingKinds & ~FileIds) | Files;
    }
}

void PushNotifications::endCoalescingInterval()
{
    // Cleared before any signal goes out, so that a message handled meanwhile is noted for the
    // next interval and not lost.
    const auto pending = std::exchange(_pendingKinds, uint8_t(0));
    _passedKinds = pending;
    // With nothing waiting the timer stays idle, and the next message of any kind passes
    // immediately.
    if (!pending) {
        return;
    }
    // The kinds passed on now wait a whole interval before the next.
    _coalescingTimer.start();
    qCInfo(lcPushNotifications) << "Passing on the push notifications that arrived in the last" << _coalescingTimer.interval() << "ms";
    if (pending & Files) {
        emitFilesChanged();
    }
    if (pending & FileIds) {
        // Set and list are emptied before the receivers run, so ids added during the signal start
        // a new batch.
        _pendingFileIdSet.clear();
        emit fileIdsChanged(_account, std::exchange(_pendingFileIds, {}));
    }
    if (pending & Notifications) {
        emitNotificationsChanged();
    }
    if (pending & Activities) {
        emitActivitiesChanged();
    }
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
