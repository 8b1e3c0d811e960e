/*
 * Speaks the server side of the WebSocket protocol by hand on its own thread, so that tests decide
 * on the exact bytes a client receives. listen() starts the thread and waits until run() has a
 * port or has failed. run() takes one connection at a time and gives it to serve(), which does the
 * handshake, an optional login and then sends the script's bytes. All waits are short slices that
 * check for interruption, which is how the destructor ends the thread.
 */
#include "rawwebsocketserver.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace VRN::Test {

namespace {
    constexpr int pollMsec = 50;
    constexpr int readTimeoutMsec = 10000;
    // Written per wait, so that the server's own buffer stays small.
    constexpr qsizetype writePiece = 1024 * 1024;

    // Complete frames at the start of what a client sent (masked frames).
    int completeFrames(const QByteArray &data)
    {
        int frames = 0;
        qsizetype pos = 0;
        while (pos + 2 <= data.size()) {
            // The low seven bits hold the length itself up to 125; 126 and 127 mean that it
            // follows in 2 or 8 bytes, high byte first. For 300 these are 0x01 0x2c, and (1 << 8)
            // | 44 gives 300.
            quint64 length = quint8(data.at(pos + 1)) & 0x7f;
            qsizetype head = 2;
            if (length == 126 || length == 127) {
                const int bytes = length == 126 ? 2 : 8;
                if (pos + 2 + bytes > data.size()) {
                    break;
                }
                length = 0;
                for (int i = 0; i < bytes; ++i) {
                    length = (length << 8) | quint8(data.at(pos + 2 + i));
                }
                head += bytes;
            }
            // A set top bit announces a four-byte mask before the payload. A masked frame with 2
            // bytes of payload thus takes 2 + 4 + 2 = 8 bytes.
            if (quint8(data.at(pos + 1)) & 0x80) {
                head += 4;
            }
            // The last frame is still on its way; it is counted once more data has come in.
            if (pos + head + qint64(length) > data.size()) {
                break;
            }
            pos += head + qint64(length);
            ++frames;
        }
        return frames;
    }
}

// The thread uses this object's members, so it has to be finished before they are destroyed.
RawWebSocketServer::~RawWebSocketServer()
{
    requestInterruption();
    wait();
}

bool RawWebSocketServer::listen()
{
    start();
    // run() releases this on failure too, so the wait cannot hang on a failed bind. It also makes
    // sure that _port is written before it is read here.
    _listening.acquire();
    return _port != 0;
}

QUrl RawWebSocketServer::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/push").arg(_port));
}

// Picks the shortest of the three length forms: 125 fits into one byte, 1000 becomes 126, 0x03,
// 0xe8, and 70000 takes 127 and eight bytes. The mask bit stays clear, as servers send unmasked
// frames.
QByteArray RawWebSocketServer::frameHeader(quint8 first, quint64 length)
{
    QByteArray header(1, char(first));
    if (length < 126) {
        header.append(char(length));
    } else if (length <= 0xffff) {
        header.append(char(126));
        header.append(char(length >> 8));
        header.append(char(length & 0xff));
    } else {
        header.append(char(127));
        for (int i = 7; i >= 0; --i) {
            header.append(char((length >> (8 * i)) & 0xff));
        }
    }
    return header;
}

// The top bit of the first byte marks the last frame of a message. With final false,
// continuationFrame() has to supply the rest.
QByteArray RawWebSocketServer::textFrame(const QByteArray &payload, bool final)
{
    return frameHeader(final ? 0x81 : 0x01, quint64(payload.size())) + payload;
}

QByteArray RawWebSocketServer::continuationFrame(const QByteArray &payload, bool final)
{
    return frameHeader(final ? 0x80 : 0x00, quint64(payload.size())) + payload;
}

void RawWebSocketServer::run()
{
    // Created here and not in the constructor, because Qt sockets belong to the thread that uses
    // them.
    QTcpServer server;
    if (server.listen(QHostAddress::LocalHost)) {
        _port = server.serverPort();
    }
    _listening.release();
    while (_port && !isInterruptionRequested()) {
        if (!server.waitForNewConnection(pollMsec)) {
            continue;
        }
        std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
        // Connection n gets script n, and later ones repeat the last: with two scripts,
        // connections 0 to 3 get 0, 1, 1, 1. Without scripts the index is -1 and a default Script
        // is used.
        const auto index = std::min<qsizetype>(_connections.fetchAndAddOrdered(1), _scripts.size() - 1);
        serve(*socket, index >= 0 ? _scripts.at(index) : Script());
        socket->abort();
    }
}

// Returns as soon as some data has arrived, which may be part of a frame, so callers loop until
// they have enough. The time limit starts anew with each call.
bool RawWebSocketServer::readMore(QTcpSocket &socket, QByteArray &into)
{
    QDeadlineTimer deadline(readTimeoutMsec);
    while (!isInterruptionRequested() && !deadline.hasExpired() && socket.state() == QAbstractSocket::ConnectedState) {
        if (socket.bytesAvailable() > 0 || socket.waitForReadyRead(pollMsec)) {
            into += socket.readAll();
            return true;
        }
    }
    return false;
}

bool RawWebSocketServer::send(QTcpSocket &socket, const QByteArray &data)
{
    for (qsizetype pos = 0; pos < data.size(); pos += writePiece) {
        socket.write(data.mid(pos, writePiece));
        // Each piece has to leave the buffer before the next is queued, so a client that reads
        // slowly slows the sender down instead of filling memory.
        while (socket.bytesToWrite() > 0) {
            if (isInterruptionRequested() || socket.state() != QAbstractSocket::ConnectedState) {
                return false;
            }
            socket.waitForBytesWritten(pollMsec);
            // What the client sends meanwhile (pongs, a close) is not kept.
            socket.readAll();
        }
    }
    return true;
}

void RawWebSocketServer::serve(QTcpSocket &socket, const Script &script)
{
    QByteArray received;
    while (!received.contains("\r\n\r\n")) {
        if (!readMore(socket, received)) {
            return;
        }
    }
    const auto end = received.indexOf("\r\n\r\n") + 4;
    QByteArray key;
    for (const auto &line : received.left(end).split('\n')) {
        if (line.toLower().startsWith("sec-websocket-key:")) {
            // The name is compared in lower case, but the value is cut from the original line,
            // since base64 depends on case.
            key = line.mid(int(qstrlen("sec-websocket-key:"))).trimmed();
        }
    }
    // Bytes behind the request head are kept, as they may already be the start of the client's
    // first frame.
    received = received.mid(end);
    const auto accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    if (!send(socket,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + accept
                + "\r\n\r\n")) {
        return;
    }
    if (script.login) {
        // Two complete frames count as the login; what they contain is not looked at.
        while (completeFrames(received) < 2) {
            if (!readMore(socket, received)) {
                return;
            }
        }
        if (!send(socket, textFrame("authenticated"))) {
            return;
        }
    }
    if (!send(socket, script.frames)) {
        return;
    }
    // An empty piece would never move the counter below, so it skips this part altogether.
    if (!script.endless.isEmpty()) {
        if (!send(socket, script.endlessHead)) {
            return;
        }
        // Whole pieces are sent, so the total can pass the limit: with a limit of 10 and pieces of
        // 4 bytes, 12 go out. The head is not counted.
        for (qint64 sent = 0; sent < script.maxEndlessBytes; sent += script.endless.size()) {
            if (!send(socket, script.endless)) {
                return;
            }
        }
    }
    // Held open until the client goes.
    while (!isInterruptionRequested() && socket.state() == QAbstractSocket::ConnectedState) {
        // Without an event loop, this wait is what lets the socket notice that the client has
        // disconnected.
        socket.waitForReadyRead(pollMsec);
        socket.readAll();
    }
}

}
