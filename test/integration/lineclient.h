#pragma once

#include <QLocalSocket>
#include <QStringList>
#include <QTest>

namespace VRN::Test {

// A file manager's side of the socket API: writes lines, reads the
// replies and pushes line by line while the test's event loop runs.
class LineClient
{
public:
    bool connectTo(const QString &serverPath)
    {
        _socket.connectToServer(serverPath);
        return _socket.waitForConnected(5000);
    }

    void send(const QByteArray &bytes)
    {
        _socket.write(bytes);
        _socket.flush();
    }
    void sendLine(const QString &line) { send(line.toUtf8() + '\n'); }

    // The next line, without its line feed; empty after the time-out.
    QString readLine(int timeoutMs = 10000)
    {
        if (!QTest::qWaitFor([this] { return _socket.canReadLine(); }, timeoutMs)) {
            return QString();
        }
        return QString::fromUtf8(_socket.readLine()).chopped(1);
    }

    // Lines up to and including the first one that equals `last`.
    QStringList readUntil(const QString &last, int timeoutMs = 10000)
    {
        QStringList lines;
        while (true) {
            const auto line = readLine(timeoutMs);
            if (line.isEmpty()) {
                return lines;
            }
            lines.append(line);
            if (line == last) {
                return lines;
            }
        }
    }

    // Reads lines until one satisfies `match`; that line, or empty.
    template <typename Match>
    QString waitForLine(Match match, int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            const auto line = readLine(int(qMax<qint64>(1, deadline.remainingTime())));
            if (!line.isEmpty() && match(line)) {
                return line;
            }
        }
        return QString();
    }

    // Everything that arrives within `ms`, line by line.
    QStringList drain(int ms = 200)
    {
        QTest::qWait(ms);
        QStringList lines;
        while (_socket.canReadLine()) {
            lines.append(QString::fromUtf8(_socket.readLine()).chopped(1));
        }
        return lines;
    }

    QLocalSocket &socket() { return _socket; }

private:
    QLocalSocket _socket;
};

}
