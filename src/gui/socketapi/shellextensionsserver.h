#pragma once

#include "localclientlimit.h"

#include <QHash>
#include <QLocalServer>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QVariantMap>

class QLocalSocket;
class QNetworkReply;

namespace VRN {

class Folder;

// Answers the file manager's thumbnail and custom-state extensions: one
// JSON request and one JSON reply per connection. The share state comes
// from the journal and is refreshed from the server by listing the file's
// parent directory once it is older than `_shareStateMaxAge`. Nothing here
// blocks: requests and replies travel while the event loop runs, each
// connection with its own time-out. GUI thread only.
class ShellExtensionsServer : public QObject
{
    Q_OBJECT
public:
    explicit ShellExtensionsServer(QObject *parent = nullptr);
    ~ShellExtensionsServer() override;
    Q_DISABLE_COPY_MOVE(ShellExtensionsServer)

    // The socket path; empty when not listening.
    QString serverPath() const;
    void setShareStateMaxAgeForTest(qint64 ms) { _shareStateMaxAge = ms; }
    // The time-out of new connections (30 s); the one it replaces.
    static int setConnectionTimeoutForTest(int ms);

    // Bytes of one request; a larger one is answered empty.
    static constexpr qint64 maxRequestSize = 64 * 1024;
    // Connections at a time, of one process and of all together.
    static constexpr int maxConnectionsPerPeer = 16;
    static constexpr int maxConnections = 64;

    struct CustomStateRequestInfo
    {
        QString path;
        QString folderAlias;
        bool isValid() const { return !path.isEmpty() && !folderAlias.isEmpty(); }
    };

    struct ThumbnailRequestInfo
    {
        QString path;
        QSize size;
        QString folderAlias;
        bool isValid() const { return !path.isEmpty() && !size.isEmpty() && !folderAlias.isEmpty(); }
    };

signals:
    // A share-state listing of (folder, parent path) ended, or a journal
    // write of it failed.
    void directoryListingIterationFinished(const QString &folderAlias, const QString &parentPath);

private slots:
    void slotNewConnection();

private:
    void readRequest(QLocalSocket *socket);
    void handleRequest(QLocalSocket *socket, const QVariantMap &message);
    void parseThumbnailMessage(QLocalSocket *socket, const QVariantMap &message);
    void parseCustomStateMessage(QLocalSocket *socket, const QVariantMap &message);
    void processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &info);
    void processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &info);
    void replyFromRecord(QLocalSocket *socket, Folder *folder, const QString &relativePath);
    void sendReply(QLocalSocket *socket, const QVariantMap &reply);
    void sendEmptyReplyAndClose(QLocalSocket *socket);
    void closeConnection(QLocalSocket *socket);
    Folder *folderForPath(const QString &path) const;

    QLocalServer _localServer;
    LocalClientLimit _clientLimit { maxConnectionsPerPeer, maxConnections };
    // Running listings by folder alias and parent path.
    QSet<QPair<QString, QString>> _runningListings;
    qint64 _shareStateMaxAge = 120000;
};

}
