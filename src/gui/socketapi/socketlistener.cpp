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
    qCDebug(lcSocketListener) << "Sending SocketAPI message -->" << message << "to" << socket;
    QString line = message;
    if (!line.endsWith(QLatin1Char('\n'))) {
        line.append(QLatin1Char('\n'));
    }
    const QByteArray bytes = line.toUtf8();
    const qint64 written = socket->write(bytes);
    if (doWait) {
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
