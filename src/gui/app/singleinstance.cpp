/*
 * Finds out whether another instance runs by trying to connect to its socket, and carries messages
 * to it. The constructor settles the role: a probe that is answered makes this process secondary,
 * otherwise it clears the socket path and listens. A secondary calls sendMessage, which writes one
 * length-prefixed frame and waits for a one-byte acknowledgement; the primary collects the frame
 * in readFrom, acknowledges it and emits messageReceived. The socket path must be the same in
 * both, so both have to use the same name and arrive at the same folder.
 */
#include "singleinstance.h"

#include "platform/privatefolder.h"
#include "platform/privatesocketdir.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QtEndian>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace VRN {

Q_LOGGING_CATEGORY(lcSingleInstance, "brightmere.gui.singleinstance", QtInfoMsg)

namespace {
    // 1 << 20 is 1,048,576 bytes, the largest payload accepted, not counting the four length
    // bytes.
    constexpr qint64 maxMessageSize = 1 << 20;
    constexpr char ack = '\x01';
}

QString SingleInstance::runtimeDirectory(QString *problem)
{
#ifdef Q_OS_UNIX
    const auto xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (Platform::PrivateFolder::isPrivate(xdg, Platform::PrivateFolder::Links::Refuse)) {
        return xdg;
    }
    // The user id keeps users apart in the shared temporary folder: id 1000 gets "quillmoor-1000".
    const auto own = QDir::tempPath() + QStringLiteral("/quillmoor-%1").arg(getuid());
    if (Platform::PrivateFolder::ensure(own)) {
        return own;
    }
    if (problem) {
        *problem = xdg.isEmpty() ? QStringLiteral("%1 is not a private folder of this user").arg(own)
                                 : QStringLiteral("neither %1 nor %2 is a private folder of this user").arg(xdg, own);
    }
    return {};
#else
    Q_UNUSED(problem)
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

SingleInstance::SingleInstance(const QString &name, QObject *parent)
    : QObject(parent)
{
    const auto folder = runtimeDirectory(&_errorString);
    if (folder.isEmpty()) {
        // Without a private folder no start can tell whether another one
        // runs: this one is neither primary nor secondary.
        _unusable = true;
        return;
    }
    _socketPath = folder + QLatin1Char('/') + name + QStringLiteral(".socket");

    // Two starts at the same moment: one of them finds the other listening.
    QLockFile lock(_socketPath + QStringLiteral(".lock"));
    // The lock is held until the constructor returns and so spans the probe, the removal and the
    // listen. Otherwise a second start could remove the socket that the first has just created.
    lock.setStaleLockTime(10000);
    if (!lock.tryLock(10000)) {
        qCWarning(lcSingleInstance) << "Could not lock" << lock.fileName();
    }

    QLocalSocket probe;
    probe.connectToServer(_socketPath);
    // The probe sends nothing; the primary sees a connection without data and drops it on
    // disconnect.
    if (probe.waitForConnected(2000)) {
        probe.disconnectFromServer();
        _primary = false;
        return;
    }
    // Nobody answers: whatever lies there is left over from a crash.
    QLocalServer::removeServer(_socketPath);
    _server = std::make_unique<QLocalServer>();
    // Limits access to the socket to the user who runs this process.
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server->listen(_socketPath)) {
        // Later starts could not find this one either.
        qCWarning(lcSingleInstance) << "Could not listen on" << _socketPath << _server->errorString();
        _errorString = QStringLiteral("%1 cannot be opened for other starts to find this one (%2)").arg(_socketPath, _server->errorString());
        _server.reset();
        _unusable = true;
        return;
    }
    connect(_server.get(), &QLocalServer::newConnection, this, &SingleInstance::slotNewConnection);
    _primary = true;
}

SingleInstance::~SingleInstance()
{
    if (_server) {
        _server->close();
    }
}

void SingleInstance::slotNewConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied.
    while (auto socket = _server->nextPendingConnection()) {
#ifdef Q_OS_UNIX
        if (!Platform::PrivateSocketDir::peerIsCurrentUser(socket->socketDescriptor())) {
            qCWarning(lcSingleInstance) << "Refusing a connection from another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
#endif
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Data may have arrived before readyRead was connected, and no further signal would
        // announce it.
        readFrom(socket);
    }
}

// Runs again on each readyRead until a whole frame is there. The length is four bytes, big endian:
// "abc" travels as 00 00 00 03 followed by the three letters. If only five of these seven bytes
// have come, nothing is consumed, because the header is just peeked at.
void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < 4) {
        return;
    }
    QByteArray header = socket->peek(4);
    const auto size = qFromBigEndian<quint32>(header.constData());
    // Tested before waiting for the payload, so an excessive length is refused without buffering
    // it.
    if (size > maxMessageSize) {
        qCWarning(lcSingleInstance) << "Refusing a message of" << size << "bytes";
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + qint64(size)) {
        return;
    }
    socket->read(4);
    const auto message = socket->read(size);
    // Acknowledged and flushed before the signal, so the sender does not have to wait for whatever
    // the receivers do with the message.
    socket->write(&ack, 1);
    socket->flush();
    emit messageReceived(message);
}

bool SingleInstance::sendMessage(const QByteArray &message, int timeoutMsec)
{
    // A primary has nobody to send to, and without a folder there is no path.
    if (_primary || _socketPath.isEmpty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(_socketPath);
    // The timeout applies to connecting, writing and waiting for the answer separately: with 5000
    // ms the call can take about 15 seconds.
    if (!socket.waitForConnected(timeoutMsec)) {
        _errorString = socket.errorString();
        return false;
    }
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(message.size()), frame.data());
    frame += message;
    socket.write(frame);
    if (!socket.waitForBytesWritten(timeoutMsec)) {
        _errorString = socket.errorString();
        return false;
    }
    // Delivered once the primary instance has read it all.
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMsec)) {
            _errorString = socket.errorString();
            return false;
        }
    }
    // Any byte other than the acknowledgement counts as not delivered.
    return socket.read(1) == QByteArray(1, ack);
}

}
