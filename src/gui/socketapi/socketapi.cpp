/*
 * Lets file manager extensions talk to the program over a local socket, in text lines of the form
 * "VERB:argument". Incoming lines go from slotReadSocket() to dispatchLine(), which finds the
 * handler by name in the meta-object; outgoing messages announce sync folders and status changes
 * to the listeners. _listeners maps each accepted socket to its SocketListener, and an entry goes
 * away when the socket disconnects or is destroyed. The FileData helpers turn a local path into
 * its folder, its path in the journal and its path on the server.
 */
#include "socketapi.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "platform/privatesocketdir.h"
#include "platform/useraccount.h"
#include "platform/usersocketdir.h"
#include "socketlistener.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QThread>
#include <QTimer>

namespace VRN {

Q_LOGGING_CATEGORY(lcSocketApi, "brightmere.gui.socketapi", QtInfoMsg)

namespace {
    // A path message: verb, then the status when given, then the absolute path.
    QString buildPathMessage(const QString &verb, const QString &path, const QString &status = QString())
    {
        QString message = verb;
        // Without a status there is no empty field either: the message is
        // "UPDATE_VIEW:/home/a/Docs", not "UPDATE_VIEW::/home/a/Docs".
        if (!status.isEmpty()) {
            message.append(QLatin1Char(':') + status);
        }
        if (!path.isEmpty()) {
            message.append(QLatin1Char(':') + Platform::UserSocketDir::toClientPath(QFileInfo(path).absoluteFilePath()));
        }
        return message;
    }

    QString buildRegisterPathMessage(const QString &path)
    {
        return QStringLiteral("REGISTER_PATH:") + Platform::UserSocketDir::toClientPath(QFileInfo(path).absoluteFilePath());
    }

    QString withoutTrailingSlash(QString path)
    {
        // Removes a single slash only, so "/home/a/Docs/" becomes "/home/a/Docs".
        if (path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path;
    }

    QString serverName()
    {
        return QStringLiteral("quillmoor-") + Platform::UserAccount::currentUserName();
    }

    constexpr int relistenIntervalMs = 5000;
}

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
    // dispatchLine() passes these types through queued calls, which need them registered under
    // exactly the names used in its Q_ARG.
    qRegisterMetaType<SocketListener *>("SocketListener*");
    qRegisterMetaType<QSharedPointer<SocketApiJob>>("QSharedPointer<SocketApiJob>");
    listen();
    // Remembers whether the first attempt worked. An instance that found another one serving stays
    // silent for good and does not take over the socket later.
    _listenedOnce = _localServer.isListening();
    connect(&_localServer, &QLocalServer::newConnection, this, &SocketApi::slotNewConnection);
    // Qt closes the server when it cannot accept a connection (no descriptor
    // left, for a moment): listen again, so the file manager finds the
    // program once that is over.
    auto relisten = new QTimer(this);
    connect(relisten, &QTimer::timeout, this, &SocketApi::listenAgain);
    relisten->start(relistenIntervalMs);
}

SocketApi::~SocketApi()
{
    qCDebug(lcSocketApi) << "dtor";
    _localServer.close();
    _listeners.clear();
}

void SocketApi::listen()
{
    const QString socketPath = Platform::UserSocketDir::socketPath(serverName());
    if (socketPath.isEmpty()) {
        qCWarning(lcSocketApi) << "Listen failed: no private folder for the socket";
        return;
    }
    // A socket file nobody answers on is stale; one that answers belongs to
    // a running instance and stays.
    if (QFileInfo::exists(socketPath)) {
        QLocalSocket probe;
        // Connecting is the test for a live server. It blocks for up to half a second, in the
        // constructor and again when listenAgain() finds the file still there.
        probe.connectToServer(socketPath);
        if (probe.waitForConnected(500)) {
            qCWarning(lcSocketApi) << "Listen failed: another instance serves" << socketPath;
            return;
        }
        QLocalServer::removeServer(socketPath);
    }
    // Only takes effect when set before listen().
    _localServer.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_localServer.listen(socketPath)) {
        qCWarning(lcSocketApi) << "Listen failed:" << _localServer.errorString();
        return;
    }
    qCDebug(lcSocketApi) << "Full server name:" << _localServer.fullServerName();
    qCInfo(lcSocketApi) << "Listen started.";
}

QString SocketApi::serverPath() const
{
    return _localServer.isListening() ? _localServer.fullServerName() : QString();
}

void SocketApi::slotNewConnection()
{
    while (auto socket = _localServer.nextPendingConnection()) {
        acceptConnection(socket);
    }
}

void SocketApi::listenAgain()
{
    if (_localServer.isListening() || !_listenedOnce) {
        return;
    }
    qCWarning(lcSocketApi) << "The server stopped listening:" << _localServer.errorString();
    // If this fails as well, the timer calls again after its next interval.
    listen();
}

void SocketApi::acceptConnection(QLocalSocket *socket)
{
    // Only the user's own programs may ask about their files, and only so
    // many at a time.
    if (!Platform::PrivateSocketDir::peerIsCurrentUser(socket->socketDescriptor())) {
        qCWarning(lcSocketApi) << "Refusing a connection of another user";
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The limit gets its place back when the socket is destroyed, so refused and admitted sockets
    // alike have to be deleted, not just closed.
    if (!_clientLimit.admit(socket)) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    qCDebug(lcSocketApi) << "New connection" << socket;
    connect(socket, &QIODevice::readyRead, this, &SocketApi::slotReadSocket);
    connect(socket, &QLocalSocket::disconnected, this, &SocketApi::onLostConnection);
    connect(socket, &QObject::destroyed, this, &SocketApi::slotSocketDestroyed);

    auto listener = QSharedPointer<SocketListener>::create(socket);
    // The entry has to exist before any line is read, because slotReadSocket() finds the listener
    // and its reading state through it.
    _listeners.insert(socket, listener);
    // A new client learns the existing folders here; slotRegisterPath() only reaches clients that
    // are already connected.
    for (const auto folder : FolderMan::instance()->map()) {
        if (folder->canSync()) {
            const auto message = buildRegisterPathMessage(withoutTrailingSlash(folder->path()));
            qCDebug(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << socket;
            listener->sendMessage(message);
        }
    }
    // Lines that came with the connection are read like any later ones.
    if (socket->bytesAvailable() > 0) {
        // Raised as a signal of the socket because slotReadSocket() takes the socket from
        // sender(), which a direct call would not set.
        QMetaObject::invokeMethod(socket, "readyRead", Qt::QueuedConnection);
    }
}

void SocketApi::onLostConnection()
{
    auto socket = qobject_cast<QIODevice *>(sender());
    if (!socket) {
        return;
    }
    qCInfo(lcSocketApi) << "Lost connection " << socket;
    // Deferred, since this runs inside a signal of that same socket.
    socket->deleteLater();
    _listeners.remove(socket);
}

void SocketApi::slotSocketDestroyed(QObject *obj)
{
    // By now the object is only a QObject, so qobject_cast would give null. The pointer serves as
    // a key and is not dereferenced. Removing a key that onLostConnection() already took out does
    // nothing.
    _listeners.remove(static_cast<QIODevice *>(obj));
}

void SocketApi::slotReadSocket()
{
    auto socket = qobject_cast<QIODevice *>(sender());
    if (!socket) {
        return;
    }
    // The listener also carries discardingLine, so an over-long line is still being skipped when
    // its remaining bytes arrive in a later call.
    auto listener = _listeners.value(socket);
    if (!listener) {
        // A socket that is no longer in _listeners still gets its lines read, with a shared
        // listener that has no socket.
        static const auto orphan = QSharedPointer<SocketListener>::create(nullptr);
        listener = orphan;
    }
    while (true) {
        if (listener->discardingLine) {
            // Skip the rest of an over-long line up to its line feed.
            const QByteArray chunk = socket->peek(qMin<qint64>(socket->bytesAvailable(), maxLineLength));
            const auto end = chunk.indexOf('\n');
            socket->skip(end < 0 ? chunk.size() : end + 1);
            if (end < 0) {
                break;
            }
            // The line feed itself was skipped too, so reading goes on with the first byte of the
            // next line.
            listener->discardingLine = false;
            continue;
        }
        if (!socket->canReadLine()) {
            // An unfinished line within the limit stays in the socket's buffer until more arrives.
            // One that already exceeds it is dropped, so that a peer that never sends a line feed
            // cannot make the buffer grow on and on.
            if (socket->bytesAvailable() > maxLineLength) {
                qCWarning(lcSocketApi) << "Dropping a line longer than" << maxLineLength << "bytes";
                listener->discardingLine = true;
                continue;
            }
            break;
        }
        // The extra byte is for the line feed: a line of exactly maxLineLength bytes still passes.
        // With one byte more, the result has no line feed at its end, and the rest is discarded.
        QByteArray line = socket->readLine(maxLineLength + 1);
        if (!line.endsWith('\n')) {
            qCWarning(lcSocketApi) << "Dropping a line longer than" << maxLineLength << "bytes";
            listener->discardingLine = true;
            continue;
        }
        dispatchLine(std::move(line), listener);
    }
}

void SocketApi::dispatchLine(QByteArray line, const QSharedPointer<SocketListener> &listener)
{
    // File names may arrive in decomposed form, a letter followed by its accent. Form C joins the
    // two, so that equal names also compare equal.
    const QString text = QString::fromUtf8(line.trimmed()).normalized(QString::NormalizationForm_C);
    qCDebug(lcSocketApi) << "Received SocketAPI message <--" << text << "from" << listener->socket;
    // Only the first colon separates, so colons within a path survive. Without one, left(-1)
    // returns the whole text as the command and the argument stays empty.
    const auto colon = text.indexOf(QLatin1Char(':'));
    const QByteArray command = text.left(colon).toUtf8().toUpper();
    const QString argument = colon < 0 ? QString() : text.mid(colon + 1);

    const bool isJob = command.startsWith("ASYNC_");
    // The meta-object is the command table: "ASYNC_X" looks for
    // "command_ASYNC_X(QSharedPointer<SocketApiJob>)". The signature has to match the normalized
    // form letter for letter, without spaces, so a handler with other parameter types is not
    // found.
    const QByteArray signature = isJob ? QByteArray("command_" + command + "(QSharedPointer<SocketApiJob>)")
                                       : QByteArray("command_" + command + "(QString,SocketListener*)");
    const int index = staticMetaObject.indexOfMethod(signature.constData());
    if (index < 0) {
        // A job command that is not known goes on from here, so that its job can be rejected under
        // its own id as well.
        listener->sendError(QStringLiteral("Function %1 not found").arg(QString::fromUtf8(signature)));
    }

    if (isJob) {
        // The argument is "<id>|<JSON object>". There must be exactly one bar, so a bar inside the
        // JSON makes three parts and is refused. Text that does not parse gives an empty object.
        const auto parts = argument.split(QLatin1Char('|'));
        if (parts.size() != 2) {
            // Later buffered lines are still read.
            listener->sendError(QStringLiteral("argument count is wrong"));
            return;
        }
        const auto arguments = QJsonDocument::fromJson(parts.at(1).toUtf8()).object();
        // The queued call holds its own reference, so the job outlives this function. deleteLater
        // as the deleter keeps the job from being destroyed in the middle of its own code when the
        // last reference goes.
        QSharedPointer<SocketApiJob> job(new SocketApiJob(parts.at(0), listener, arguments), &QObject::deleteLater);
        if (index >= 0) {
            staticMetaObject.method(index).invoke(this, Qt::QueuedConnection, Q_ARG(QSharedPointer<SocketApiJob>, job));
        } else {
            qCWarning(lcSocketApi) << "The command is not supported by this version of the client:" << command
                                   << "with argument:" << argument;
            job->reject(QStringLiteral("command not found"));
        }
        return;
    }
    if (index < 0) {
        return;
    }
    Q_ASSERT(thread() == QThread::currentThread());
    // Encryption shows modal boxes: never inside the socket's read.
    const auto type = command.startsWith("ENCRYPT") ? Qt::QueuedConnection : Qt::DirectConnection;
    // A direct call finishes before the next line is read, so those commands run in the order they
    // were sent.
    staticMetaObject.method(index).invoke(this, type, Q_ARG(QString, argument), Q_ARG(SocketListener *, listener.data()));
}

void SocketApi::broadcastMessage(const QString &message, bool doWait)
{
    for (const auto &listener : std::as_const(_listeners)) {
        listener->sendMessage(message, doWait);
    }
}

void SocketApi::slotRegisterPath(const QString &alias)
{
    // Each alias is announced once, until slotUnregisterPath() forgets it.
    if (_announcedAliases.contains(alias)) {
        return;
    }
    if (auto folder = FolderMan::instance()->folder(alias)) {
        const auto message = buildRegisterPathMessage(withoutTrailingSlash(folder->path()));
        for (const auto &listener : std::as_const(_listeners)) {
            qCInfo(lcSocketApi) << "Trying to send SocketAPI Register Path Message -->" << message << "to" << listener->socket;
            listener->sendMessage(message);
        }
    }
    _announcedAliases.insert(alias);
}

void SocketApi::slotUnregisterPath(const QString &alias)
{
    if (!_announcedAliases.contains(alias)) {
        return;
    }
    // The message needs the folder's path, so the folder must still be known to FolderMan at this
    // point; otherwise the alias is forgotten without telling the clients.
    if (auto folder = FolderMan::instance()->folder(alias)) {
        broadcastMessage(buildPathMessage(QStringLiteral("UNREGISTER_PATH"), withoutTrailingSlash(folder->path())));
    }
    _announcedAliases.remove(alias);
}

void SocketApi::slotUpdateFolderView(Folder *folder)
{
    if (_listeners.isEmpty() || !folder) {
        return;
    }
    const auto status = folder->syncResult().status();
    switch (status) {
    case SyncResult::SyncPrepare:
    case SyncResult::Success:
    case SyncResult::Paused:
    case SyncResult::Problem:
    case SyncResult::Error:
    case SyncResult::SetupError: {
        const auto rootPath = withoutTrailingSlash(folder->path());
        // The empty path asks for the status of the sync folder's own root. It is sent ahead of
        // UPDATE_VIEW, so clients have the new status when they are told to refresh.
        broadcastStatusPushMessage(rootPath, folder->syncEngine().syncFileStatusTracker().fileStatus(QString()));
        broadcastMessage(buildPathMessage(QStringLiteral("UPDATE_VIEW"), rootPath));
        break;
    }
    default:
        qCDebug(lcSocketApi) << "Not sending UPDATE_VIEW for" << folder->alias() << "because status() is" << status;
    }
}

void SocketApi::broadcastStatusPushMessage(const QString &systemPath, SyncFileStatus fileStatus)
{
    // A run may change thousands of states in one go: nobody to tell, no message.
    if (_listeners.isEmpty()) {
        return;
    }
    const auto message = buildPathMessage(QStringLiteral("STATUS"), systemPath, fileStatus.toSocketAPIString());
    const auto slash = systemPath.lastIndexOf(QLatin1Char('/'));
    // Clients are matched by the directory that shows the item: for "/home/a/Docs/x.txt" that is
    // "/home/a/Docs". The hash is computed once and used for all listeners.
    const auto hash = SocketListener::directoryHash(slash < 0 ? systemPath : systemPath.left(slash));
    for (const auto &listener : std::as_const(_listeners)) {
        listener->sendMessageIfWatched(message, hash);
    }
}

SocketApi::FileData SocketApi::FileData::forPath(const QString &localFile)
{
    FileData data;
    data.localPath = withoutTrailingSlash(QDir::cleanPath(localFile));
    data.folder = FolderMan::instance()->folderForPath(data.localPath);
    // Outside all sync folders, only localPath is set. Callers recognize this by the null folder
    // and must test it before using the relative paths.
    if (!data.folder) {
        return data;
    }
    // The extra 1 skips the slash after the folder's path: in "/home/a/Docs", the file
    // "/home/a/Docs/b/c.txt" gives "b/c.txt". For the folder itself the result is empty.
    data.folderRelativePath = data.localPath.mid(data.folder->cleanPath().length() + 1);
    data.serverRelativePath = QDir(data.folder->remotePath()).filePath(data.folderRelativePath);
    static const QString virtualSuffix = QStringLiteral(".Quillmoor_virtual");
    // The placeholder suffix exists only locally, so the server path loses it. folderRelativePath
    // keeps it, and that is the path the status and journal lookups use.
    if (data.serverRelativePath.endsWith(virtualSuffix)) {
        data.serverRelativePath.chop(virtualSuffix.size());
    }
    return data;
}

SyncFileStatus SocketApi::FileData::fileStatus() const
{
    if (!folder) {
        return SyncFileStatus::StatusNothing;
    }
    return folder->syncEngine().syncFileStatusTracker().fileStatus(folderRelativePath);
}

SyncJournalFileRecord SocketApi::FileData::journalRecord() const
{
    SyncJournalFileRecord record;
    if (!folder) {
        return record;
    }
    if (!folder->journalDb()->getFileRecord(folderRelativePath, &record)) {
        qCWarning(lcSocketApi) << "Failed to get journal record for path" << folderRelativePath;
        // A failed read looks the same to the caller as a path outside all folders: a
        // default-constructed record, so its validity has to be checked before use.
        return {};
    }
    return record;
}

SocketApi::FileData SocketApi::FileData::parentDirectory() const
{
    // Goes through the full lookup again, because the parent of a sync folder's root lies outside
    // that folder.
    return forPath(QFileInfo(localPath).dir().path());
}

QStringList splitPathList(const QString &argument)
{
    // The separator is a control character, so paths with spaces, colons or bars stay whole. An
    // empty argument gives a list with one empty string, not an empty list.
    return argument.split(QChar(0x1E));
}

}
