#pragma once

// A websocket endpoint that speaks the protocol by hand, so that it can send
// what a well-behaved server never would: a frame header declaring
// gigabytes, a message that never ends, a flood of frames.

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QSemaphore>
#include <QThread>
#include <QUrl>

class QTcpSocket;

namespace VRN::Test {

// Serves one connection at a time in its own thread; the test's thread
// sets the scripts before start() and reads the accessors.
class RawWebSocketServer : public QThread
{
public:
    // What the server does on one connection, in this order.
    struct Script
    {
        // Waits for the client's two login frames and answers "authenticated".
        bool login = false;
        // Sent once.
        QByteArray frames;
        // Sent before `endless`, once.
        QByteArray endlessHead;
        // Sent again and again until the client goes or `maxEndlessBytes`.
        QByteArray endless;
        qint64 maxEndlessBytes = 512 * 1024 * 1024;
    };

    RawWebSocketServer() = default;
    ~RawWebSocketServer() override;
    Q_DISABLE_COPY_MOVE(RawWebSocketServer)

    // The n-th connection follows the n-th script, later ones the last.
    void setScripts(const QList<Script> &scripts) { _scripts = scripts; }
    // Starts the thread; false when it could not listen.
    bool listen();
    QUrl url() const;
    int connections() const { return _connections.loadAcquire(); }

    // A final text frame as a server sends it (not masked).
    static QByteArray textFrame(const QByteArray &payload, bool final = true);
    static QByteArray continuationFrame(const QByteArray &payload, bool final = false);
    // The head of a frame declaring `length` bytes; `first` holds the FIN
    // bit and the opcode.
    static QByteArray frameHeader(quint8 first, quint64 length);

protected:
    void run() override;

private:
    void serve(QTcpSocket &socket, const Script &script);
    bool readMore(QTcpSocket &socket, QByteArray &into);
    bool send(QTcpSocket &socket, const QByteArray &data);

    QList<Script> _scripts;
    QSemaphore _listening;
    quint16 _port = 0;
    QAtomicInt _connections;
};

}
