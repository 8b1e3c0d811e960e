/*
 * Serves thumbnails and lock or share states over a local socket. A request goes from
 * slotNewConnection() through readRequest() and handleRequest() to a parse step that finds the
 * sync folder, then to a process step that answers from the journal or starts a network job. Such
 * a job can end long after the request came in, so its callbacks look the folder up again by alias
 * and must cope with a socket that is gone. An answer is always sendReply() followed by
 * closeConnection(). Two properties on the socket, `received` and `answered`, hold the state of
 * its connection.
 */
#include "shellextensionsserver.h"

#include "account.h"
#include "app/accountstate.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "lscoljob.h"
#include "platform/privatesocketdir.h"
#include "platform/usersocketdir.h"
#include "remotepermissions.h"
#include "shellextensionutils.h"
#include "simplenetworkjob.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <memory>
#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcShellExtServer, "brightmere.gui.shellextensions.server", QtInfoMsg)

namespace {
    // Not a constant, because setConnectionTimeoutForTest() changes it, for all instances in the
    // process at once.
    int connectionTimeoutMs = 30000;

    QString withoutFolderPrefix(const QString &path, const Folder *folder)
    {
        // Cuts by length without comparing, so the caller has to pass a path that starts with the
        // folder's own.
        return path.mid(folder->path().size());
    }

    // The directory holding the file on the server, relative to the user's
    // WebDAV root; "/" for the root itself.
    QString serverParentPath(const Folder *folder, const QString &relativePath)
    {
        // With remote path "/Docs", "a/b.txt" becomes "/Docs/a/b.txt", splits into three parts and
        // gives "Docs/a", without a leading slash. With remote path "/", "b.txt" is a single part
        // and gives "/".
        const auto parts = QDir(folder->remotePath()).filePath(relativePath).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        return parts.size() < 2 ? QStringLiteral("/") : parts.mid(0, parts.size() - 1).join(QLatin1Char('/'));
    }

    // A server path relative to the WebDAV root as a path of the folder's journal.
    QString journalPathOf(const Folder *folder, const QString &serverPath)
    {
        QString remote = folder->remotePath();
        while (remote.startsWith(QLatin1Char('/'))) {
            remote.remove(0, 1);
        }
        while (remote.endsWith(QLatin1Char('/'))) {
            remote.chop(1);
        }
        // The folder syncs the whole WebDAV root, so server paths and journal paths are the same.
        if (remote.isEmpty()) {
            return serverPath;
        }
        // The slash is part of the comparison: for remote "Docs", "Docs/a/b.txt" gives "a/b.txt",
        // while "Docs2/x" does not match and gives the empty string, which callers take as "not in
        // this folder".
        if (serverPath.startsWith(remote + QLatin1Char('/'))) {
            return serverPath.mid(remote.size() + 1);
        }
        return QString();
    }
}

ShellExtensionsServer::ShellExtensionsServer(QObject *parent)
    : QObject(parent)
{
    const auto socketPath = Platform::UserSocketDir::socketPath(VfsShellExtensions::defaultServerName());
    if (socketPath.isEmpty()) {
        qCWarning(lcShellExtServer) << "Listen failed: no private folder for the socket";
    } else {
        bool taken = false;
        if (QFileInfo::exists(socketPath)) {
            QLocalSocket probe;
            probe.connectToServer(socketPath);
            // Waits at most half a second. If nobody accepts, the file is a leftover that would
            // make listen() fail, so it is removed; a socket in use must not be, or the running
            // instance would lose its clients.
            taken = probe.waitForConnected(500);
            if (!taken) {
                QLocalServer::removeServer(socketPath);
            }
        }
        // Has to be set before listen(), which creates the socket with these access rights.
        _localServer.setSocketOptions(QLocalServer::UserAccessOption);
        if (taken) {
            qCWarning(lcShellExtServer) << "Listen failed: another instance serves" << socketPath;
        } else if (!_localServer.listen(socketPath)) {
            qCWarning(lcShellExtServer) << "Listen failed:" << _localServer.errorString();
        }
    }
    connect(&_localServer, &QLocalServer::newConnection, this, &ShellExtensionsServer::slotNewConnection);
}

ShellExtensionsServer::~ShellExtensionsServer()
{
    _localServer.close();
}

QString ShellExtensionsServer::serverPath() const
{
    return _localServer.isListening() ? _localServer.fullServerName() : QString();
}

int ShellExtensionsServer::setConnectionTimeoutForTest(int ms)
{
    return std::exchange(connectionTimeoutMs, ms);
}

void ShellExtensionsServer::slotNewConnection()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is emptied each
    // time.
    while (auto socket = _localServer.nextPendingConnection()) {
        if (!Platform::PrivateSocketDir::peerIsCurrentUser(socket->socketDescriptor())) {
            qCWarning(lcShellExtServer) << "Refusing a connection of another user";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Comes after the user check, so connections of other users never take up a place in the
        // limit.
        if (!_clientLimit.admit(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Deleting the socket also deletes its timer, which is a child, and gives its place in
        // _clientLimit back.
        connect(socket, &QLocalSocket::disconnected, socket, [socket] {
            socket->close();
            socket->deleteLater();
        });
        // A request that is not complete in time, or a reply the extension
        // does not take in time, ends the connection.
        auto timer = new QTimer(socket);
        timer->setSingleShot(true);
        // The timer runs in two phases. Until there is an answer, its end sends the empty reply;
        // sendReply() then sets `answered` and restarts it, and if it ends again the peer has not
        // taken the reply and is cut off.
        connect(timer, &QTimer::timeout, socket, [this, socket] {
            if (socket->property("answered").toBool()) {
                socket->abort();
            } else {
                sendEmptyReplyAndClose(socket);
            }
        });
        timer->start(connectionTimeoutMs);
        connect(socket, &QIODevice::readyRead, this, [this, socket] { readRequest(socket); });
        // Data that arrived before the connect above may already have had its readyRead signal,
        // and no other would come for it.
        if (socket->bytesAvailable() > 0) {
            readRequest(socket);
        }
    }
}

void ShellExtensionsServer::readRequest(QLocalSocket *socket)
{
    // The answer may still be waiting for the network when more data arrives; without this check a
    // second request could start on the same socket.
    if (socket->property("received").toBool()) {
        return; // one request per connection
    }
    // No terminator: the request is complete once it parses as JSON. A
    // request is a path and a size; one that grows past any such is no
    // request.
    if (socket->bytesAvailable() > maxRequestSize) {
        qCWarning(lcShellExtServer) << "Dropping a request larger than" << maxRequestSize << "bytes";
        socket->setProperty("received", true);
        socket->readAll();
        sendEmptyReplyAndClose(socket);
        return;
    }
    QJsonParseError error {};
    // Peeking leaves the bytes in the buffer, so a request that comes in pieces is parsed again
    // from its start with each new piece.
    const auto document = QJsonDocument::fromJson(socket->peek(socket->bytesAvailable()), &error);
    // Half a request and malformed text look alike here. Both wait for more data, until the size
    // limit or the timer ends them with the empty reply.
    if (error.error != QJsonParseError::NoError) {
        return;
    }
    socket->readAll();
    socket->setProperty("received", true);
    // Valid JSON that is not an object, such as an array, goes on as an empty map. That map has
    // neither request key, so it is answered empty.
    handleRequest(socket, document.isObject() ? document.object().toVariantMap() : QVariantMap());
}

void ShellExtensionsServer::handleRequest(QLocalSocket *socket, const QVariantMap &message)
{
    // Checked before the request keys are looked at, so no request of another protocol version
    // reaches the journal or the network.
    if (!VfsShellExtensions::Protocol::validateProtocolVersion(message)) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    // A message that holds both keys is treated as a thumbnail request only.
    if (message.contains(QLatin1String(VfsShellExtensions::Protocol::ThumbnailProviderRequestKey))) {
        parseThumbnailMessage(socket, message);
    } else if (message.contains(QLatin1String(VfsShellExtensions::Protocol::CustomStateProviderRequestKey))) {
        parseCustomStateMessage(socket, message);
    } else {
        qCWarning(lcShellExtServer) << "Invalid message received from shell extension: " << message;
        sendEmptyReplyAndClose(socket);
    }
}

Folder *ShellExtensionsServer::folderForPath(const QString &path) const
{
    for (const auto folder : FolderMan::instance()->map()) {
        // A plain prefix comparison, and the first folder that matches wins. withoutFolderPrefix()
        // depends on this match when it cuts the path.
        if (path.startsWith(folder->path())) {
            return folder;
        }
    }
    return nullptr;
}

void ShellExtensionsServer::parseThumbnailMessage(QLocalSocket *socket, const QVariantMap &message)
{
    const auto request = message.value(QLatin1String(VfsShellExtensions::Protocol::ThumbnailProviderRequestKey)).toMap();
    const auto path = Platform::UserSocketDir::fromClientPath(
        request.value(QLatin1String(VfsShellExtensions::Protocol::ThumbnailProviderRequestFilePathKey)).toString());
    const auto size = request.value(QLatin1String(VfsShellExtensions::Protocol::ThumbnailProviderRequestFileSizeKey)).toMap();
    // A missing key gives an empty map or string in the lines above, so incomplete requests end
    // here as well as paths outside the sync folders.
    const auto folder = path.isEmpty() || size.isEmpty() ? nullptr : folderForPath(path);
    if (!folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    // A width or height that is missing or no number turns into 0. QSize(0, 256) counts as empty,
    // so isValid() then rejects the request in the next step.
    processThumbnailRequest(socket,
        { path, QSize(size.value(QStringLiteral("width")).toInt(), size.value(QStringLiteral("height")).toInt()), folder->alias() });
}

void ShellExtensionsServer::processThumbnailRequest(QLocalSocket *socket, const ThumbnailRequestInfo &info)
{
    const auto folder = FolderMan::instance()->folder(info.folderAlias);
    if (!info.isValid() || !folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    const auto relativePath = withoutFolderPrefix(QFileInfo(info.path).canonicalFilePath(), folder);
    SyncJournalFileRecord record;
    // The journal supplies the file id that the preview is requested by, so a file without a valid
    // record has no thumbnail.
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    const auto account = folder->accountState()->account();
    const auto url = Utility::concatUrlPath(account->url(), QStringLiteral("/index.php/core/preview"),
        { { QStringLiteral("fileId"), QString::fromUtf8(record._fileId) }, { QStringLiteral("x"), QString::number(info.size.width()) },
            { QStringLiteral("y"), QString::number(info.size.height()) }, { QStringLiteral("a"), QStringLiteral("true") } });
    auto job = new SimpleNetworkJob(account);
    job->setReplyLimits(ReplyLimits::image());
    // The peer may disconnect or time out while the preview is on its way. The callback's context
    // is the server and not the socket, so it still runs then and needs this pointer to notice.
    QPointer<QLocalSocket> guarded(socket);
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, guarded](QNetworkReply *reply) {
        if (!guarded) {
            return;
        }
        // A successful reply can still be something other than a picture, for example an HTML
        // page, so the content type is checked before the body is passed on as a thumbnail.
        if (reply->error() != QNetworkReply::NoError
            || !reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().startsWith("image/")) {
            sendEmptyReplyAndClose(guarded);
            return;
        }
        // JSON cannot carry raw bytes, hence Base64.
        sendReply(guarded, { { QLatin1String(VfsShellExtensions::Protocol::ThumbnailProviderResponseKey), reply->readAll().toBase64() } });
        closeConnection(guarded);
    });
    job->startRequest("GET", url);
}

void ShellExtensionsServer::parseCustomStateMessage(QLocalSocket *socket, const QVariantMap &message)
{
    const auto request = message.value(QLatin1String(VfsShellExtensions::Protocol::CustomStateProviderRequestKey)).toMap();
    const auto path = Platform::UserSocketDir::fromClientPath(
        request.value(QLatin1String(VfsShellExtensions::Protocol::CustomStateProviderFilePathKey)).toString());
    const auto folder = path.isEmpty() ? nullptr : folderForPath(path);
    if (!folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    processCustomStateRequest(socket, { path, folder->alias() });
}

void ShellExtensionsServer::replyFromRecord(QLocalSocket *socket, Folder *folder, const QString &relativePath)
{
    SyncJournalFileRecord record;
    // `folder` may be null: after a listing it is looked up anew by alias, and it may have been
    // removed in the meantime.
    if (!folder || !folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " << relativePath;
        sendEmptyReplyAndClose(socket);
        return;
    }
    // The numbers are what the extension receives: 0 for locked, 1 for shared. A file that is both
    // gives [0, 1]; one that is neither gives an empty list, which still differs from the empty
    // reply for an unknown file.
    QVariantList states;
    if (record._lockstate._locked) {
        states.append(0);
    }
    if (record._isShared) {
        states.append(1);
    }
    sendReply(socket, { { QLatin1String(VfsShellExtensions::Protocol::CustomStateDataKey),
                          QVariantMap { { QLatin1String(VfsShellExtensions::Protocol::CustomStateStatesKey), states } } } });
    closeConnection(socket);
}

void ShellExtensionsServer::processCustomStateRequest(QLocalSocket *socket, const CustomStateRequestInfo &info)
{
    const auto folder = FolderMan::instance()->folder(info.folderAlias);
    if (!info.isValid() || !folder) {
        sendEmptyReplyAndClose(socket);
        return;
    }
    const auto relativePath = withoutFolderPrefix(info.path, folder);
    SyncJournalFileRecord record;
    if (!folder->journalDb()->getFileRecord(relativePath, &record) || !record.isValid()) {
        qCWarning(lcShellExtServer) << "Record not found in SyncJournal for: " << relativePath;
        sendEmptyReplyAndClose(socket);
        return;
    }
    // With the default of 120000 ms, a share state fetched 119999 ms ago is answered from the
    // journal, and one fetched 120000 ms ago causes a listing.
    if (QDateTime::currentMSecsSinceEpoch() - record._lastShareStateFetchedTimestamp < _shareStateMaxAge) {
        qCInfo(lcShellExtServer) << record.path() << " record._lastShareStateFetchedTimestamp has less than " << _shareStateMaxAge
                                 << " ms difference with QDateTime::currentMSecsSinceEpoch(). Returning data from SyncJournal.";
        replyFromRecord(socket, folder, relativePath);
        return;
    }
    const auto parentPath = serverParentPath(folder, relativePath);
    // The alias belongs to the key because two sync folders can have the same parent path on the
    // server, while each has a journal of its own to update.
    const auto listingKey = qMakePair(info.folderAlias, parentPath);
    // A second request for the same directory does not wait for the listing. It gets what the
    // journal holds now, which may be older than the maximum age.
    if (_runningListings.contains(listingKey)) {
        qCInfo(lcShellExtServer) << "LsColJob is already running for path: " << parentPath;
        replyFromRecord(socket, folder, relativePath);
        return;
    }

    // Answered when this folder's listing of this parent ends.
    auto waiting = std::make_shared<QMetaObject::Connection>();
    const auto alias = info.folderAlias;
    *waiting = connect(this, &ShellExtensionsServer::directoryListingIterationFinished, socket,
        [this, socket, waiting, alias, parentPath, relativePath](const QString &finishedAlias, const QString &finishedParent) {
            // The signal is shared by all listings, so each waiting socket picks out its own by
            // alias and parent path.
            if (finishedAlias != alias || finishedParent != parentPath) {
                return;
            }
            // The signal can come more than once for one listing, after a failed journal write and
            // again at the end. Disconnecting first makes sure that the socket is answered once.
            // The connection also ends with the socket, which is its context object.
            disconnect(*waiting);
            const auto folder = FolderMan::instance()->folder(alias);
            qCInfo(lcShellExtServer) << "Sending reply from LsColJob for socket: " << socket->socketDescriptor() << " and record: " << relativePath;
            replyFromRecord(socket, folder, relativePath);
        });

    const auto account = folder->accountState()->account();
    // Gives both forms of the parent path one leading slash: "Docs/a" becomes "/Docs/a", and "/"
    // becomes "//", which cleanPath() reduces to "/".
    auto job = new LsColJob(account, QDir::cleanPath(QLatin1Char('/') + parentPath));
    job->setProperties({ QByteArrayLiteral("http://harrowfield.org/ns:share-types"), QByteArrayLiteral("http://harrowfield.org/ns:permissions"),
        QByteArrayLiteral("http://brightmere.org/ns:is-mount-root") });
    const auto davRoot = account->davPathRoot();
    connect(job, &LsColJob::directoryListingIterated, this,
        [this, alias, parentPath, davRoot](const QString &name, const QMap<QString, QString> &properties) {
            // Looked up for each entry, because the folder may be removed while the listing runs.
            const auto folder = FolderMan::instance()->folder(alias);
            if (!folder) {
                qCWarning(lcShellExtServer) << "No folder found for folderAlias: " << alias;
                return;
            }
            auto entryPath = QString(name).remove(davRoot);
            // A lone "/" is kept, since serverParentPath() names the root that way and the
            // comparison below relies on it.
            if (entryPath.size() > 1 && entryPath.startsWith(QLatin1Char('/'))) {
                entryPath.remove(0, 1);
            }
            // An entry with the path of the parent is the listed directory itself, not one of its
            // children.
            if (entryPath.isEmpty() || entryPath == parentPath) {
                return;
            }
            const auto journalPath = journalPathOf(folder, entryPath);
            SyncJournalFileRecord record;
            // Only records that the journal already has are updated. Entries outside the folder or
            // not yet synced are skipped, so a listing never adds files to the journal.
            if (journalPath.isEmpty() || !folder->journalDb()->getFileRecord(journalPath, &record) || !record.isValid()) {
                return;
            }
            const bool sharedWithMe = properties.contains(QStringLiteral("permissions"))
                && RemotePermissions::fromServerString(properties.value(QStringLiteral("permissions")), RemotePermissions::MountedAsReported, QMap<QString, QString>())
                       .hasPermission(RemotePermissions::SharedItem);
            // Either direction of sharing sets _isShared, which decides the reported state;
            // _sharedByMe keeps apart whether the share types came from the user's own shares.
            const bool sharedByMe = !properties.value(QStringLiteral("share-types")).isEmpty();
            record._sharedByMe = sharedByMe;
            record._isShared = sharedWithMe || sharedByMe;
            // The whole directory gets a new time stamp, not just the requested file, so requests
            // for its siblings are answered from the journal until the maximum age is reached.
            record._lastShareStateFetchedTimestamp = QDateTime::currentMSecsSinceEpoch();
            if (!folder->journalDb()->setFileRecord(record)) {
                qCWarning(lcShellExtServer) << "Could not set file record for path: " << record.path();
                emit directoryListingIterationFinished(alias, parentPath);
            }
        });
    connect(job, &LsColJob::finishedWithError, this, [this, listingKey](QNetworkReply *reply) {
        // Has to happen on failure too: a key left behind would keep this directory from ever
        // being listed again. The waiting socket is then answered from the record as it is.
        _runningListings.remove(listingKey);
        qCWarning(lcShellExtServer) << "LSCOL job error" << reply->errorString()
                                    << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << reply->error();
        emit directoryListingIterationFinished(listingKey.first, listingKey.second);
    });
    connect(job, &LsColJob::finishedWithoutError, this, [this, listingKey] {
        _runningListings.remove(listingKey);
        emit directoryListingIterationFinished(listingKey.first, listingKey.second);
    });
    // Entered before the job starts, so the handlers above find the key whenever the job ends.
    _runningListings.insert(listingKey);
    job->start();
}

void ShellExtensionsServer::sendReply(QLocalSocket *socket, const QVariantMap &reply)
{
    socket->setProperty("answered", true);
    // Gives the peer a full time-out for taking the reply, however long the answer took to
    // prepare. The timer is found as the socket's child.
    if (auto timer = socket->findChild<QTimer *>()) {
        timer->start(connectionTimeoutMs);
    }
    socket->write(VfsShellExtensions::Protocol::toJsonMessage(reply));
}

void ShellExtensionsServer::sendEmptyReplyAndClose(QLocalSocket *socket)
{
    sendReply(socket, {});
    closeConnection(socket);
}

void ShellExtensionsServer::closeConnection(QLocalSocket *socket)
{
    // Disconnecting sends what is still buffered first; the time-out of
    // the connection ends a peer that does not read.
    socket->disconnectFromServer();
}

}
