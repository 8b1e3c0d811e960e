#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace VRN {

// The single-instance check and the message channel between instances: a
// local socket in a folder only the user can enter ($XDG_RUNTIME_DIR, else
// a 0700 folder of our own). The first process to take the name listens;
// later ones deliver one message each and exit. Connections from another
// user are refused, and a socket left behind by a crashed instance is
// replaced. Messages are framed by their length, so any bytes survive.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;
    Q_DISABLE_COPY_MOVE(SingleInstance)

    bool isPrimaryInstance() const { return _primary; }
    // No private folder for the socket, or no socket there: the instances
    // cannot find each other, so no instance may run. errorString() names
    // the folder or the socket.
    bool isUnusable() const { return _unusable; }
    // Delivers the message to the primary instance; true once it has
    // confirmed receipt.
    bool sendMessage(const QByteArray &message, int timeoutMsec = 5000);
    QString socketPath() const { return _socketPath; }
    QString errorString() const { return _errorString; }

    // The folder that holds the sockets; created 0700 when needed. Empty
    // when no folder only the user can enter is available; `problem` then
    // names the folders tried.
    static QString runtimeDirectory(QString *problem = nullptr);

signals:
    void messageReceived(const QByteArray &message);

private slots:
    void slotNewConnection();

private:
    void readFrom(QLocalSocket *socket);

    QString _socketPath;
    bool _primary = false;
    bool _unusable = false;
    std::unique_ptr<QLocalServer> _server;
    QString _errorString;
};

}
