#include "socketlistener.h"

#include <QIODevice>
#include <QLocalSocket>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSocketListener, "brightmere.gui.socketapi", QtInfoMsg)

namespace {
    constexpr int watchedDirectoryBits = 1024;
    constexpr int sendWaitMs = 1000;
}

SocketListener::SocketListener(QIODevice *socket)
    : socket(socket)
    , _watchedDirectories(watchedDirectoryBits)
{
}

void SocketListener::sendMessage(const QString &message, bool doWait) const
{
    if (!socket) {
        qCWarning(lcSocketListener) << "Not sending message to dead socket:" << message;
        return;
    }
    if (_dropped) {
        return;
    }
    QString line = message;
    if (!line.endsWith(QLatin1Char('\n'))) {
        line.append(QLatin1Char('\n'));
    }
    // A name with a line break would end the line early, and the client
    // would read the rest as a line of the server's own.
    if (QStringView(line).chopped(1).contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) {
        qCWarning(lcSocketListener) << "Not sending a message that does not fit on one line:" << message;
        return;
    }
    const auto pending = socket->bytesToWrite();
    if (pending > maxPendingOutput) {
        // The client does not read what it asked for: it goes, before its
        // replies fill the memory.
        qCWarning(lcSocketListener) << "Dropping a client that left" << pending << "bytes unread" << socket;
        _dropped = true;
        // Later: the caller may be walking the list of clients. Closing
        // would wait for the unread data; aborting does not.
        if (auto localSocket = qobject_cast<QLocalSocket *>(socket.data())) {
            QMetaObject::invokeMethod(localSocket, &QLocalSocket::abort, Qt::QueuedConnection);
        } else {
            QMetaObject::invokeMethod(socket.data(), &QIODevice::close, Qt::QueuedConnection);
        }
        return;
    }
    qCDebug(lcSocketListener) << "Sending SocketAPI message -->" << message << "to" << socket;
    const QByteArray bytes = line.toUtf8();
    const qint64 written = socket->write(bytes);
    // Waiting for a client that has not taken its earlier replies would
    // only hold up everything else.
    if (doWait && pending == 0) {
        socket->waitForBytesWritten(sendWaitMs);
    }
    if (written != bytes.size()) {
        qCWarning(lcSocketListener) << "Could not send all data on socket for " << message;
    }
}

uint SocketListener::directoryHash(const QString &directory)
{
    return qHash(directory, 0);
}

void SocketListener::watchDirectory(uint hash)
{
    _watchedDirectories.setBit(int(hash & 1023));
    _watchedDirectories.setBit(int((hash >> 16) & 1023));
}

bool SocketListener::watchesDirectory(uint hash) const
{
    return _watchedDirectories.testBit(int(hash & 1023)) && _watchedDirectories.testBit(int((hash >> 16) & 1023));
}

void SocketListener::sendMessageIfWatched(const QString &message, uint hash) const
{
    if (watchesDirectory(hash)) {
        sendMessage(message);
    }
}

void SocketApiJob::reject(const QString &response) const
{
    _socketListener->sendMessage(QStringLiteral("REJECT|") + _jobId + QLatin1Char('|') + response);
}

}
