/*
 * Fetches the content of one server file and passes it through a local socket to the client that
 * asked, then records the outcome in the sync journal. start() opens two local servers, and the
 * data connection sets the work going: a plain file is looked up with a PROPFIND before its GET,
 * an encrypted one needs its folder's metadata first. Endings meet in emitFinished(), which fixes
 * the status once and sends finished. finalize() turns that status into a journal record or a
 * restored placeholder. The setters have to run before start(), which relies on the paths, the
 * account and the journal.
 */
#include "hydrationjob.h"

#include "account.h"
#include "encryptedfoldermetadatahandler.h"
#include "filesystem.h"
#include "foldermetadata.h"
#include "getencryptedfilejob.h"
#include "getfilejob.h"
#include "lscoljob.h"
#include "davpropertyname.h"
#include "propfindjob.h"
#include "remoteinfo.h"
#include "platform/privatesocketdir.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"
#include "vfs_cfapi.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>

namespace VRN {

// QtInfoMsg is the lowest level on by default, so the qCDebug lines here stay silent until a
// logging rule turns them on.
Q_LOGGING_CATEGORY(lcHydration, "brightmere.sync.vfs.hydrationjob", QtInfoMsg)

HydrationJob::HydrationJob(QObject *parent)
    : QObject(parent)
{
}

// Defaulted here and not in the header: the unique_ptr member needs the full type of
// EncryptedFolderMetadataHandler to delete it, and the header only declares that class.
HydrationJob::~HydrationJob() = default;

QString HydrationJob::dataServerName(const QString &requestId)
{
    return Platform::PrivateSocketDir::socketPath(requestId);
}

// The suffix keeps the two sockets of one request apart: request "42" gets its data at the path
// for "42" and its cancellation at the path for "42:cancellation".
QString HydrationJob::cancellationServerName(const QString &requestId)
{
    return Platform::PrivateSocketDir::socketPath(requestId + QStringLiteral(":cancellation"));
}

int HydrationJob::timeoutMs()
{
    // Read each time: a test shortens it for one case.
    bool ok = false;
    // A variable that is unset, not a number, zero or negative falls back to 60, giving 60000 ms;
    // a value of 5 gives 5000 ms.
    const int seconds = qEnvironmentVariableIntValue("HARROWFIELD_HYDRATION_TIMEOUT", &ok);
    return (ok && seconds > 0 ? seconds : 60) * 1000;
}

AccountPtr HydrationJob::account() const
{
    return _account;
}

void HydrationJob::setAccount(const AccountPtr &account)
{
    _account = account;
}

QString HydrationJob::remoteSyncRootPath() const
{
    return _remoteSyncRootPath;
}

void HydrationJob::setRemoteSyncRootPath(const QString &path)
{
    _remoteSyncRootPath = Utility::noLeadingSlashPath(path);
}

QString HydrationJob::localPath() const
{
    return _localPath;
}

// Has to end with a slash, because the file's full path is made by plain joining: "/home/u/Sync/"
// and "a/b.txt" give "/home/u/Sync/a/b.txt". start() asserts it.
void HydrationJob::setLocalPath(const QString &localPath)
{
    _localPath = localPath;
}

SyncJournalDb *HydrationJob::journal() const
{
    return _journal;
}

// The journal is borrowed: the job never deletes it, and it has to outlive the job because
// finalize() still writes to it.
void HydrationJob::setJournal(SyncJournalDb *journal)
{
    _journal = journal;
}

QString HydrationJob::requestId() const
{
    return _requestId;
}

void HydrationJob::setRequestId(const QString &requestId)
{
    _requestId = requestId;
}

QString HydrationJob::folderPath() const
{
    return _folderPath;
}

void HydrationJob::setFolderPath(const QString &folderPath)
{
    _folderPath = folderPath;
}

QString HydrationJob::recordPath() const
{
    return _recordPath.isEmpty() ? _folderPath : _recordPath;
}

void HydrationJob::setRecordPath(const QString &recordPath)
{
    _recordPath = recordPath;
}

// Falls back to the record's path until checkNextPlace() sets another one. A non-empty _serverPath
// therefore also tells onServerFileChecked() that the job is looking somewhere other than the
// record's path.
QString HydrationJob::serverPath() const
{
    return _serverPath.isEmpty() ? recordPath() : _serverPath;
}

bool HydrationJob::isEncryptedFile() const
{
    return _isEncryptedFile;
}

void HydrationJob::setIsEncryptedFile(bool isEncrypted)
{
    _isEncryptedFile = isEncrypted;
}

QString HydrationJob::e2eMangledName() const
{
    return _e2eMangledName;
}

void HydrationJob::setE2eMangledName(const QString &e2eMangledName)
{
    _e2eMangledName = e2eMangledName;
}

qint64 HydrationJob::fileTotalSize() const
{
    return _fileTotalSize;
}

// A negative size means unknown: startDownload() then sets no decompression base, and
// onGetFinished() does not compare the number of bytes delivered. Zero is a real size, that of an
// empty file.
void HydrationJob::setFileTotalSize(qint64 totalSize)
{
    _fileTotalSize = totalSize;
}

HydrationJob::Status HydrationJob::status() const
{
    return _status;
}

int HydrationJob::errorCode() const
{
    return _errorCode;
}

int HydrationJob::statusCode() const
{
    return _statusCode;
}

QString HydrationJob::errorString() const
{
    return _errorString;
}

// Turns true as emitFinished() begins. On a success whose client still reads the last bytes, it is
// thus already true while the finished signal is yet to come.
bool HydrationJob::isFinished() const
{
    return _finished;
}

// Opens one local server as a child of the job, so it goes when the job goes. Returns null on
// failure, after which the caller has to end the job itself.
QLocalServer *HydrationJob::listen(const QString &name)
{
    auto server = new QLocalServer(this);
    // Only the user can reach the private folder; the servers say so too.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The access option above has to be set before listen(), as it applies to the socket that
    // listen() creates.
    if (name.isEmpty() || !server->listen(name)) {
        qCCritical(lcHydration) << "Couldn't get server to listen" << name << _localPath << _folderPath << server->errorString();
        delete server;
        return nullptr;
    }
    qCInfo(lcHydration) << "Server ready, waiting for connections" << name << _localPath << _folderPath;
    return server;
}

// Opens both servers and arms the timer; no network request starts until a client connects. A
// server that cannot listen ends the job before start() returns, which is why the caller checks
// isFinished() right afterwards.
void HydrationJob::start()
{
    // Q_ASSERT is compiled out of release builds, so these state what the caller owes and do not
    // replace a check there.
    Q_ASSERT(_account);
    Q_ASSERT(_journal);
    Q_ASSERT(!_remoteSyncRootPath.isEmpty() && !_localPath.isEmpty());
    Q_ASSERT(!_requestId.isEmpty() && !_folderPath.isEmpty());
    Q_ASSERT(_remoteSyncRootPath.endsWith(QLatin1Char('/')));
    Q_ASSERT(_localPath.endsWith(QLatin1Char('/')));
    Q_ASSERT(!_folderPath.startsWith(QLatin1Char('/')));

    // The cancellation server comes first, so a client that can reach the data server finds this
    // one listening too.
    _signalServer = listen(cancellationServerName(_requestId));
    if (!_signalServer) {
        _errorString = tr("The hydration of %1 could not be started").arg(_folderPath);
        if (!_isCancelled) {
            emitFinished(Error);
        }
        return;
    }
    connect(_signalServer, &QLocalServer::newConnection, this, &HydrationJob::onCancellationServerNewConnection);

    _transferDataServer = listen(dataServerName(_requestId));
    if (!_transferDataServer) {
        // The cancellation server that is already open is left as it is; being a child of the job,
        // it is deleted with it.
        _errorString = tr("The hydration of %1 could not be started").arg(_folderPath);
        if (!_isCancelled) {
            emitFinished(Error);
        }
        return;
    }
    connect(_transferDataServer, &QLocalServer::newConnection, this, &HydrationJob::onDataServerNewConnection);

    // A client that never connects must not keep the file blocked.
    _timeout = new QTimer(this);
    // Runs from here until startDownload() stops it, so it also bounds the PROPFIND look-ups and
    // the metadata fetch that follow the connection.
    _timeout->setSingleShot(true);
    connect(_timeout, &QTimer::timeout, this, &HydrationJob::onTimeout);
    _timeout->start(timeoutMs());
}

// Ends a job that got no data connection, or whose look-ups took too long, as an Error. A transfer
// under way is not cut off by this, since startDownload() stopped the timer.
void HydrationJob::onTimeout()
{
    if (_finished) {
        return;
    }
    qCWarning(lcHydration) << "Hydration timed out" << _requestId << _folderPath;
    _errorString = tr("The hydration of %1 timed out").arg(_folderPath);
    if (_job) {
        _job->cancel();
    }
    emitFinished(Error);
}

// Keeps the client's socket so that cancel() can write to it later. A client that connects after
// the cancel gets the word here instead, as cancel() had no socket to write to.
void HydrationJob::onCancellationServerNewConnection()
{
    qCInfo(lcHydration) << "Got new connection on cancellation server" << _requestId << _folderPath;
    auto socket = _signalServer->nextPendingConnection();
    if (!socket) {
        return;
    }
    if (!Platform::PrivateSocketDir::peerIsCurrentUser(socket->socketDescriptor())) {
        qCWarning(lcHydration) << "Refusing a connection of another user" << _requestId;
        socket->abort();
        socket->deleteLater();
        return;
    }
    _signalSocket = socket;
    if (_isCancelled) {
        // Cancelled before the client got here.
        _signalSocket->write("cancelled");
        // Pushes the word out now rather than leaving it in the buffer until the event loop gets
        // round to it.
        _signalSocket->flush();
    }
}

void HydrationJob::onDataServerNewConnection()
{
    if (_isEncryptedFile) {
        handleNewConnectionForEncryptedFile();
    } else {
        handleNewConnection();
    }
}

// Takes the first waiting connection that belongs to the current user and drops the refused ones
// before it. Returns null when none is left.
QLocalSocket *HydrationJob::takeDataConnection()
{
    while (auto socket = _transferDataServer->nextPendingConnection()) {
        if (Platform::PrivateSocketDir::peerIsCurrentUser(socket->socketDescriptor())) {
            // bytesWritten counts what has left Qt's buffer for the client. onGetFinished() adds
            // what still sits in the buffer to get the full number delivered.
            connect(socket, &QLocalSocket::bytesWritten, this, [this](qint64 bytes) {
                _bytesWritten += bytes;
            });
            return socket;
        }
        qCWarning(lcHydration) << "Refusing a connection of another user" << _requestId;
        socket->abort();
        socket->deleteLater();
    }
    return nullptr;
}

// Takes the one client of a plain file and starts with the look-up on the server. The GET follows
// from onServerFileChecked(), once it is settled which content and size to expect.
void HydrationJob::handleNewConnection()
{
    qCInfo(lcHydration) << "Got new connection starting GETFileJob" << _requestId << _folderPath;
    if (_finished && !_transferDataSocket) {
        // A client that comes after the end learns of it at once.
        while (auto late = _transferDataServer->nextPendingConnection()) {
            late->abort();
            late->deleteLater();
        }
        return;
    }
    // One client per job: the bytes go to a single socket, so a further connection is left waiting
    // in the server's queue and does not start a second download.
    if (_transferDataSocket || _finished) {
        return;
    }
    _transferDataSocket = takeDataConnection();
    if (!_transferDataSocket) {
        return;
    }
    checkServerFile();
}

// Asks for the entry at serverPath() with a PROPFIND. It runs again for each other place tried,
// because checkNextPlace() changes that path before calling it.
void HydrationJob::checkServerFile()
{
    auto job = new PropfindJob(_account, Utility::trailingSlashPath(_remoteSyncRootPath) + serverPath(), this);
    job->setProperties({ "resourcetype", "getlastmodified", "getcontentlength", "getetag", QByteArray(hfNamespaceUri) + ":id" });
    connect(job, &PropfindJob::result, this, &HydrationJob::onServerFileChecked);
    // Without a reply the status is 0. That is not 404, so a lost network ends the job and does
    // not send it on to the other places.
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        onServerFileCheckFailed(reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0);
    });
    job->start();
}

void HydrationJob::onServerFileCheckFailed(int statusCode)
{
    if (_finished) {
        return;
    }
    // Only a 404 says that the file is not at this path. Any other status leaves open where it is,
    // so the job ends without trying elsewhere.
    if (statusCode == 404 && checkNextPlace()) {
        return;
    }
    _statusCode = statusCode;
    _errorString = statusCode == 404 ? tr("%1 was moved or removed on the server; the next sync brings the change").arg(_folderPath)
                                     : tr("The server's file %1 could not be looked up").arg(_folderPath);
    qCWarning(lcHydration) << "Not hydrating" << _requestId << _folderPath << statusCode << _errorString;
    emitFinished(Error);
}

// Takes the places from the front, in the order they were given, and removes each as it is tried.
// The list shrinks with every call, so a chain of look-ups comes to an end.
bool HydrationJob::checkNextPlace()
{
    if (_otherPlaces.isEmpty()) {
        return false;
    }
    const QString place = _otherPlaces.takeFirst();
    qCInfo(lcHydration) << "The server no longer has" << serverPath() << "of" << _folderPath << "there, looking at" << place;
    _serverPath = place;
    checkServerFile();
    return true;
}

// Decides whether the server's entry is the file this placeholder stands for. Another entry sends
// the job to the next place or ends it; the same file with changed content first has its
// placeholder updated; then the download starts.
void HydrationJob::onServerFileChecked(const QVariantMap &properties)
{
    if (_finished) {
        return;
    }
    QMap<QString, QString> texts;
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        texts.insert(it.key(), it.value().toString());
    }
    RemoteInfo server;
    LsColJob::propertyMapToRemoteInfo(texts, RemotePermissions::MountedPermissionAlgorithm::MountedAsReported, server);

    SyncJournalFileRecord record;
    // Read from the journal now and not handed over at the start, so the id and ETag compared
    // below are the journal's current ones.
    if (!_journal->getFileRecord(recordPath(), &record) || !record.isValid()) {
        _errorString = tr("%1 is not known any more").arg(_folderPath);
        emitFinished(Error);
        return;
    }
    // Elsewhere, only the same file by its id.
    const bool otherFile = !server.fileId.isEmpty() ? server.fileId != record._fileId : !_serverPath.isEmpty();
    // With a file id from the server, the ids decide. Without one, the entry at the record's own
    // path is accepted, but one at another place, say "new/a.txt", is refused since nothing shows
    // that it is the same file. Folders and entries without an ETag are refused as well.
    if (server.isDirectory || server.etag.isEmpty() || otherFile) {
        // Another entry took the name on the server: never its content.
        if (checkNextPlace()) {
            return;
        }
        // The ETags above it may be as they were, as for a file the server
        // only gave another id: only a listing of its folder shows what is
        // there now.
        const QString path = recordPath();
        // For "docs/a.txt" this schedules "docs". For "a.txt" there is no slash, so the empty path
        // of the sync root is scheduled.
        const auto slash = path.lastIndexOf(QLatin1Char('/'));
        _journal->schedulePathForRemoteDiscovery(slash > 0 ? path.left(slash) : QString());
        _errorString = tr("%1 is another entry on the server now: its folder is listed again with the next sync").arg(_folderPath);
        qCWarning(lcHydration) << "Not hydrating" << _requestId << _folderPath << "the server's entry is another one" << server.fileId
                               << ", listing its folder again";
        emitFinished(Error);
        return;
    }
    // A placeholder that took another's name may still have that one's size.
    const qint64 placeholderSize = FileSystem::getSize(_localPath + _folderPath);
    // Three things can differ: the ETag from the record's, the size from the one the job was
    // given, and the size from the placeholder on disk. One of them is enough to bring the
    // placeholder up to date before any byte is sent.
    if (server.etag != record._etag || server.size != _fileTotalSize || server.size != placeholderSize) {
        // The other client changed the file: what the server has now is
        // what the program gets, and the placeholder takes its size.
        auto vfs = qobject_cast<VfsCfApi *>(parent());
        SyncFileItem item;
        item._file = _folderPath;
        item._type = DorvEnums::ItemTypeVirtualFile;
        // A server time of zero or less is no usable time, so the record's own is kept.
        item._modtime = server.modtime > 0 ? server.modtime : record._modtime;
        item._size = server.size;
        item._fileId = record._fileId;
        // Needs the job's parent to be the VfsCfApi that made it; with another parent the cast
        // gives null and the job ends with an error.
        const auto updated = vfs ? vfs->updateMetadata(item, _localPath + _folderPath, {}) : Result<Vfs::ConvertToPlaceholderResult, QString>(QStringLiteral("no plug-in"));
        if (!updated) {
            _errorString = tr("%1 changed on the server and its placeholder could not follow: %2").arg(_folderPath, updated.error());
            qCWarning(lcHydration) << "Not hydrating" << _requestId << _folderPath << _errorString;
            emitFinished(Error);
            return;
        }
        qCInfo(lcHydration) << "The server's file changed since the last sync, hydrating its new content" << _folderPath << record._etag
                            << "->" << server.etag << _fileTotalSize << "->" << server.size;
        // The new size is what onGetFinished() measures the delivered bytes against. With the old
        // one, a complete download of the changed file would count as too short or too long.
        _fileTotalSize = server.size;
        _serverModtime = item._modtime;
        // Tells finalize() to put the new ETag and time into the record. It is set even where only
        // the placeholder's size was off and the ETag is the same.
        _serverFileChanged = true;
    }
    _serverEtag = server.etag;
    // Content that changes again meanwhile is not taken for this one.
    startDownload(new GETFileJob(_account, Utility::trailingSlashPath(_remoteSyncRootPath) + serverPath(), _transferDataSocket, {},
        _serverEtag, 0, this));
}

// Fetches the metadata of the encrypted folder before anything is downloaded, as the file's key
// and initialization vector are in there. The client's connection stays in the server's queue
// meanwhile and is taken in slotFetchMetadataJobFinished().
void HydrationJob::handleNewConnectionForEncryptedFile()
{
    qCInfo(lcHydration) << "Got new connection for encrypted file. Getting required info for decryption...";
    // The handler exists from the first connection on, so a second one arriving during the fetch
    // does not start another.
    if (_encryptedFolderMetadataHandler || _transferDataSocket || _finished) {
        return;
    }

    // With the root "Docs/" and the mangled name "abc/1f2e" the file is "Docs/abc/1f2e" and its
    // folder "Docs/abc".
    const auto remoteFilename = Utility::trailingSlashPath(_remoteSyncRootPath) + _e2eMangledName;
    const auto remoteParentPath = remoteFilename.left(remoteFilename.lastIndexOf(QLatin1Char('/')));

    SyncJournalFileRecord rootRecord;
    if (!_journal->getRootE2eFolderRecord(Utility::fullRemotePathToRemoteSyncRootRelative(remoteParentPath, _remoteSyncRootPath),
            &rootRecord)
        || !rootRecord.isValid()) {
        _errorString = tr("The encrypted folder of %1 is not known").arg(_folderPath);
        emitFinished(Error);
        return;
    }

    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, remoteParentPath, _remoteSyncRootPath,
        _journal, rootRecord.path());
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &HydrationJob::slotFetchMetadataJobFinished);
    _encryptedFolderMetadataHandler->fetchMetadata(EncryptedFolderMetadataHandler::FetchMode::NonEmptyMetadata);
}

// Looks up the file's entry in the fetched metadata and starts the decrypting download with its
// key. Each way out before that ends the job, so the client is not left waiting.
void HydrationJob::slotFetchMetadataJobFinished(int statusCode, const QString &message)
{
    // The job may have been cancelled or have timed out while the metadata was on its way.
    if (_finished) {
        return;
    }
    if (statusCode != 200) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of remote file" << _e2eMangledName << message;
        _errorString = message;
        emitFinished(Error);
        return;
    }

    qCDebug(lcHydration) << "Metadata Received reading" << _e2eMangledName;
    const auto metadata = _encryptedFolderMetadataHandler->folderMetadata();
    if (!metadata || !metadata->isValid()) {
        qCCritical(lcHydration) << "Failed to find encrypted metadata information of a remote file" << _e2eMangledName;
        _errorString = tr("The encrypted folder of %1 could not be read").arg(_folderPath);
        emitFinished(Error);
        return;
    }

    // Entries are listed by their bare name: "abc/1f2e" becomes "1f2e". Without a slash
    // lastIndexOf() gives -1, so mid(0) keeps the whole name.
    const auto encryptedName = _e2eMangledName.mid(_e2eMangledName.lastIndexOf(QLatin1Char('/')) + 1);
    const auto files = metadata->files();
    for (const auto &file : files) {
        if (file.encryptedFilename != encryptedName) {
            continue;
        }
        qCDebug(lcHydration) << "Found matching encrypted metadata for file, starting download" << _requestId << _folderPath;
        _transferDataSocket = takeDataConnection();
        if (!_transferDataSocket) {
            _errorString = tr("The hydration of %1 lost its connection").arg(_folderPath);
            emitFinished(Error);
            return;
        }
        startDownload(new GETEncryptedFileJob(_account, Utility::trailingSlashPath(_remoteSyncRootPath) + _e2eMangledName,
            _transferDataSocket, {}, {}, 0, file.encryptionKey, file.initializationVector, this));
        return;
    }

    // Without an entry there is nothing to download: end the request now
    // rather than leave the client waiting.
    qCCritical(lcHydration) << "No encrypted metadata entry for" << _e2eMangledName;
    _errorString = tr("The encrypted folder holds no entry for %1").arg(_folderPath);
    emitFinished(Error);
}

// Common last step for plain and encrypted files. The signal is connected before the job starts,
// so its end cannot be missed.
void HydrationJob::startDownload(GETFileJob *job)
{
    _timeout->stop();
    _job = job;
    if (_fileTotalSize >= 0) {
        _job->setDecompressionThresholdBase(_fileTotalSize);
    }
    connect(_job, &GETFileJob::finishedSignal, this, &HydrationJob::onGetFinished);
    _job->start();
}

// Judges the reply by network error, HTTP status and number of bytes; all three have to be right
// for a Success.
void HydrationJob::onGetFinished()
{
    _errorCode = _job->reply() ? int(_job->reply()->error()) : int(QNetworkReply::UnknownNetworkError);
    _statusCode = _job->reply() ? _job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    // A 204 has no body. For a plain file of known size it therefore passes the byte count below
    // only if that size is 0.
    const bool statusOk = _statusCode == 200 || _statusCode == 204;
    if (_errorCode != 0 || !statusOk) {
        _errorString = _job->errorString();
        if (_errorString.isEmpty() && _job->reply()) {
            _errorString = _job->reply()->errorString();
        }
    }
    // Every byte of the file or none: a short or long body is no content.
    const qint64 delivered = _bytesWritten + (_transferDataSocket ? _transferDataSocket->bytesToWrite() : 0);
    // Bytes gone to the client plus bytes still buffered: 600 and 400 make the 1000 of a 1000-byte
    // file. Encrypted files and those of unknown size are not measured.
    const bool sizeOk = _isEncryptedFile || _fileTotalSize < 0 || delivered == _fileTotalSize;
    if (_errorCode == 0 && statusOk && !sizeOk) {
        _errorString = tr("The server sent %1 bytes of %2 instead of %3").arg(delivered).arg(_folderPath).arg(_fileTotalSize);
    }

    qCInfo(lcHydration) << "GETFileJob finished" << _requestId << _folderPath
                        << (_errorString.isEmpty() ? QString() : QStringLiteral("%1 %2 %3").arg(_errorCode).arg(_statusCode).arg(_errorString));
    // Cleared so that a later cancel() does not reach for a download that has ended.
    _job = nullptr;

    // Stopping the download looks like a network error here. The error is wiped because a set
    // error string would be reported as a failed hydration; cancel() itself sends the Cancelled
    // status.
    if (_isCancelled) {
        _errorCode = 0;
        _statusCode = 0;
        _errorString.clear();
        return;
    }
    // A reply that is not the file is never taken for its content.
    emitFinished(_errorCode == 0 && statusOk && sizeOk ? Success : Error);
}

// The first call decides the status and later ones do nothing, so a timeout, a cancel and the end
// of a download can follow each other in any order.
void HydrationJob::emitFinished(Status status)
{
    if (_finished) {
        return;
    }
    // Set before any signal goes out, so that a slot calling cancel() from there finds the job
    // ended and returns.
    _finished = true;
    _status = status;
    if (_timeout) {
        _timeout->stop();
    }
    if (_signalSocket) {
        _signalSocket->close();
    }

    if (status == Success && _transferDataSocket && _transferDataSocket->state() != QLocalSocket::UnconnectedState) {
        // The client learns of the end once it has read every byte.
        connect(_transferDataSocket, &QLocalSocket::disconnected, this, [this] {
            _transferDataSocket->close();
            emit finished(this);
        });
        // Lets the buffered bytes go out before it disconnects, which close() is not relied on for
        // here. With nothing buffered the signal can come at once, hence the connect before it.
        _transferDataSocket->disconnectFromServer();
        return;
    }
    if (_transferDataSocket) {
        _transferDataSocket->close();
    }
    emit finished(this);
}

// Stops whatever is running and ends the job as Cancelled. It can be called at any stage, even
// before a client has connected, and does nothing once the job has ended.
void HydrationJob::cancel()
{
    if (_finished) {
        // Nothing is left to cancel once the job has ended.
        return;
    }
    // Has to be set before the download is cancelled: onGetFinished() may run inside that call and
    // would otherwise end the job as an Error.
    _isCancelled = true;
    if (_job) {
        _job->cancel();
    }
    if (_signalSocket) {
        _signalSocket->write("cancelled");
        _signalSocket->close();
    }
    if (_transferDataSocket) {
        _transferDataSocket->close();
    }
    emitFinished(Cancelled);
}

// Brings the journal and the placeholder in line with how the job ended. VfsCfApi calls it once
// the client is done, or by timer if the client never says so, and reads status() afterwards.
void HydrationJob::finalize(VfsCfApi *vfs)
{
    if (!_finished) {
        // The client gave up before the download ended: stop it.
        cancel();
    }

    SyncJournalFileRecord record;
    if (!_journal->getFileRecord(recordPath(), &record)) {
        qCWarning(lcHydration) << "could not get file from local DB" << recordPath();
        return;
    }
    if (!record.isValid()) {
        qCWarning(lcHydration) << "Couldn't find record to update after hydration" << _requestId << recordPath();
        return;
    }

    const QString localFile = _localPath + _folderPath;
    if (_recordElsewhere) {
        // The entry of that record keeps it as it is.
        return;
    }
    if (_isCancelled && recordPath() != _folderPath) {
        // A moved placeholder is left as it is; its old name is not made again.
        return;
    }
    // A hydration that did not succeed leaves the file a placeholder. Only
    // a file that vanished meanwhile is made again; where that fails the
    // record goes, so that the next run fetches the file rather than taking
    // its absence for a local delete. A failure that came before the cancel
    // is no different.
    const bool vanished = _status != Success && recordPath() == _folderPath && !FileSystem::fileExists(localFile);
    // A cancelled job whose placeholder is still there, or whose file came back, has nothing to
    // put right: the record still describes it.
    if (_isCancelled && !vanished) {
        return;
    }
    if (vanished) {
        const auto item = SyncFileItem::fromSyncJournalFileRecord(record);
        const auto created = vfs->createPlaceholder(*item);
        if (!created) {
            qCWarning(lcHydration) << "Couldn't restore the placeholder after an unfinished hydration, the next run checks it again"
                                   << _folderPath << created.error();
            // Deleting the record alone would leave the file unseen for as long as its folder's
            // ETag stays the same, so the path is also scheduled for discovery.
            _journal->deleteFileRecord(_folderPath);
            _journal->schedulePathForRemoteDiscovery(_folderPath);
        }
        return;
    }

    // The platform keeps a file a placeholder until every byte arrived.
    if (_status == Success && vfs->isDehydratedPlaceholder(localFile)) {
        qCWarning(lcHydration) << "Hydration ended without the whole content" << _requestId << _folderPath;
        // Changes the job's status as well, so the client that asked for the finalizing gets Error
        // and not the Success sent earlier.
        _status = Error;
    }
    if (_status == Success) {
        record._type = DorvEnums::ItemTypeFile;
        // For a moved placeholder the record is the one of the old path, while the size is
        // measured at the new path where the content arrived.
        record._fileSize = FileSystem::getSize(localFile);
        if (_serverFileChanged) {
            // The content is the server's of now: the sync has nothing to
            // bring down, and an edit from here on is an edit of it.
            record._etag = _serverEtag;
            record._modtime = _serverModtime;
            // The stored checksum was that of the earlier content and would not match the file now
            // on disk.
            record._checksumHeader.clear();
        }
    } else {
        // Still a placeholder of the server's file: its size stays the
        // server's, never what a failure left on disk.
        record._type = DorvEnums::ItemTypeVirtualFile;
    }

    // Written after a failure too: requestHydration() may have marked the record as a pending
    // download, and this sets it back to a plain virtual file.
    const auto result = _journal->setFileRecord(record);
    if (!result) {
        qCWarning(lcHydration) << "Error when setting the file record to the database" << record._path << result.error();
    }
}

}
