#pragma once

#include <QBitArray>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class QIODevice;

namespace VRN {

// One connected client of the socket API: sends its lines and remembers,
// as two bits of a 1024-bit filter per directory hash, which directories it
// asked about, so that status pushes reach only interested clients. A
// directory never added may test as watched; an added one always does.
class SocketListener
{
public:
    explicit SocketListener(QIODevice *socket);
    virtual ~SocketListener() = default;

    virtual void sendMessage(const QString &message, bool doWait = false) const;
    void sendError(const QString &message, bool doWait = false) const { sendMessage(QStringLiteral("ERROR:") + message, doWait); }

    void watchDirectory(uint hash);
    bool watchesDirectory(uint hash) const;
    void sendMessageIfWatched(const QString &message, uint hash) const;

    static uint directoryHash(const QString &directory);

    QPointer<QIODevice> socket;
    // The rest of an over-long line is being skipped.
    bool discardingLine = false;

    // Replies a client may leave unread before it is dropped.
    static constexpr qint64 maxPendingOutput = 256 * 1024;

private:
    QBitArray _watchedDirectories;
    // Set when the client stopped reading; nothing more is sent.
    mutable bool _dropped = false;
};

// A request of the "ASYNC_" form: answered later through the listener.
class SocketApiJob : public QObject
{
    Q_OBJECT
public:
    SocketApiJob(const QString &jobId, const QSharedPointer<SocketListener> &listener, const QJsonObject &arguments)
        : _jobId(jobId)
        , _socketListener(listener)
        , _arguments(arguments)
    {
    }

    void reject(const QString &response) const;
    const QJsonObject &arguments() const { return _arguments; }

private:
    QString _jobId;
    QSharedPointer<SocketListener> _socketListener;
    QJsonObject _arguments;
};

}

Q_DECLARE_METATYPE(VRN::SocketListener *)
Q_DECLARE_METATYPE(QSharedPointer<VRN::SocketApiJob>)
