/*
 * Locks or unlocks one file on the server with the LOCK and UNLOCK verbs, then brings the journal
 * record and the local file's write protection in line with the reply. start() builds the request,
 * and finished() sorts the outcome and calls handleReply() for success and for the two error codes
 * whose body also describes the lock. handleReply() first parses the body into the job's members,
 * then copies them into the record, so these members hold the server's latest answer. The journal
 * is keyed by the path relative to the remote sync root, which relativePath() derives.
 */
#include "lockfilejob.h"
#include "account.h"
#include "filesystem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QLoggingCategory>
#include "serverxml.h"

namespace VRN {

Q_LOGGING_CATEGORY(lcLockFileJob, "brightmere.sync.networkjob.lockfile", QtInfoMsg)

LockFileJob::LockFileJob(const AccountPtr account, SyncJournalDb *const journal, const QString &path,
    const QString &remoteSyncPathWithTrailingSlash, const QString &localSyncPath, const QString &etag,
    const SyncFileItemEnums::LockStatus requestedLockState, const SyncFileItemEnums::LockOwnerType lockOwnerType,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _requestedLockState(requestedLockState)
    , _requestedLockOwnerType(lockOwnerType)
    , _remoteSyncPathWithTrailingSlash(remoteSyncPathWithTrailingSlash)
    , _localSyncPath(localSyncPath.endsWith(QLatin1Char('/')) ? localSyncPath : localSyncPath + QLatin1Char('/'))
    , _existingEtag(etag)
{
}

// Cuts the remote root off by length, without comparing it, so path() has to begin with that root.
// With the root "/Docs/", 6 characters long, "/Docs/a.txt" gives "a.txt".
QString LockFileJob::relativePath() const
{
    return path().mid(_remoteSyncPathWithTrailingSlash.size());
}

void LockFileJob::start()
{
    // Only the address of the request is swapped for an encrypted file. path() keeps the readable
    // name, which handleReply() needs to find the journal record again.
    auto requestPath = path();
    SyncJournalFileRecord record;
    if (_journal && _journal->getFileRecord(relativePath(), &record) && record.isValid() && record.isE2eEncrypted()) {
        // The server knows an encrypted file only by its mangled name.
        requestPath = _remoteSyncPathWithTrailingSlash + record.e2eMangledName();
        qCDebug(lcLockFileJob) << "will (un)lock e2ee file path=" << path() << " remotePath=" << requestPath;
    }

    qCInfo(lcLockFileJob) << "start with path:" << requestPath << "lock state:" << _requestedLockState
                          << "lock owner type:" << _requestedLockOwnerType;

    QNetworkRequest request;
    request.setRawHeader(QByteArrayLiteral("X-User-Lock"), QByteArrayLiteral("1"));
    // The type header is sent only to servers that announce support for lock types. An app lock
    // adds no type header even then.
    if (account()->capabilities().filesLockTypeAvailable()) {
        switch (_requestedLockOwnerType) {
        case SyncFileItemEnums::LockOwnerType::UserLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("0"));
            break;
        case SyncFileItemEnums::LockOwnerType::TokenLock:
            request.setRawHeader(QByteArrayLiteral("X-User-Lock-Type"), QByteArrayLiteral("2"));
            break;
        case SyncFileItemEnums::LockOwnerType::AppLock:
            break;
        }
    }

    QByteArray verb;
    if (_requestedLockState == SyncFileItemEnums::LockStatus::LockedItem) {
        verb = QByteArrayLiteral("LOCK");
        // Ties the lock to the version known here: the server can refuse with a failed
        // precondition if the file has changed since. The quotes are added because the ETag is
        // kept without them, while the header requires them. An unlock sends no such condition.
        request.setRawHeader(QByteArrayLiteral("If-Match"), QByteArray('"' + _existingEtag.toLatin1() + '"'));
    } else {
        verb = QByteArrayLiteral("UNLOCK");
    }

    sendRequest(verb, makeDavUrl(requestPath), request);
    AbstractNetworkJob::start();
}

bool LockFileJob::finished()
{
    if (reply()->error() == QNetworkReply::NoError) {
        qCInfo(lcLockFileJob) << "success" << path() << _requestedLockState << _requestedLockOwnerType;
        handleReply();
        emit finishedWithoutError();
        return true;
    }

    qCInfo(lcLockFileJob) << "finished with error" << reply()->error() << reply()->errorString() << _requestedLockState
                          << _requestedLockOwnerType;
    const auto httpErrorCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The file is already locked. The body names the holder, so it is parsed before the holder is
    // read from the members; a user lock is reported by the user's display name, other kinds by
    // the editor's name.
    if (httpErrorCode == LOCKED_HTTP_ERROR_CODE) {
        handleReply();
        // The holder as the server named it, also for a file the journal
        // does not know yet.
        const auto holder = _lockOwnerType == SyncFileItemEnums::LockOwnerType::UserLock ? _userDisplayName : _editorName;
        emit finishedWithError(httpErrorCode, {}, holder);
    } else if (httpErrorCode == PRECONDITION_FAILED_ERROR_CODE) {
        const auto record = handleReply();
        // For an unlock, a failed precondition is no error when the returned record is not locked,
        // since the wanted state then holds already. A lock request that fails this way is
        // reported as an error.
        if (_requestedLockState == SyncFileItemEnums::LockStatus::UnlockedItem && !record._lockstate._locked) {
            emit finishedWithoutError();
        } else {
            emit finishedWithError(httpErrorCode, reply()->errorString(), {});
        }
    } else {
        emit finishedWithError(httpErrorCode, reply()->errorString(), {});
    }
    return true;
}

// Puts the lock members back to "not locked" before a reply is parsed, so that an element absent
// from the reply does not leave a value from before.
void LockFileJob::resetState()
{
    _lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
    _lockOwnerType = SyncFileItemEnums::LockOwnerType::UserLock;
    _userDisplayName.clear();
    _editorName.clear();
    _userId.clear();
    _lockTime = 0;
    _lockTimeout = 0;
    _lockToken.clear();
}

// An app lock counts as foreign even when its owner is this account, because the editor holds it
// and not this client. For the other types the owner's id decides. An unlocked record is never
// foreign.
bool LockFileJob::lockedByOther(const SyncJournalFileRecord &record) const
{
    return record._lockstate._locked
        && (record._lockstate._lockOwnerType == static_cast<qint64>(SyncFileItemEnums::LockOwnerType::AppLock)
            || record._lockstate._lockOwnerId != account()->davUser());
}

SyncJournalFileRecord LockFileJob::handleReply()
{
    // The body can be read from the reply only once, so this method must run at most once for each
    // reply.
    const auto body = reply()->readAll();
    resetState();

    ServerXmlReader reader(body);
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            decodeStartElement(reader.name().toString(), reader);
        }
    }

    SyncJournalFileRecord record;
    if (_lockStatus == SyncFileItemEnums::LockStatus::LockedItem) {
        // A lock is accepted only with an owner id, a positive lock time and the name that fits
        // its type: the display name for a user lock, the editor for an app lock. Otherwise the
        // journal and the local file stay as they are and an empty record is returned.
        const bool complete = (_lockOwnerType != SyncFileItemEnums::LockOwnerType::UserLock || !_userDisplayName.isEmpty())
            && (_lockOwnerType != SyncFileItemEnums::LockOwnerType::AppLock || !_editorName.isEmpty())
            && !_userId.isEmpty() && _lockTime > 0;
        if (!complete) {
            qCWarning(lcLockFileJob) << "lock reply without complete holder data for" << path();
            return record;
        }
    }

    if (!_journal || !_journal->getFileRecord(relativePath(), &record) || !record.isValid()) {
        return record;
    }

    // Must be computed before setFileRecordLocked() overwrites the old lock data, as the change
    // from foreign to not foreign is what triggers the restoring below.
    const bool wasLockedByOther = lockedByOther(record);
    setFileRecordLocked(record);

    const auto localPath = _localSyncPath + relativePath();
    // A lock of one's own, on a file that no one else had locked before, passes both branches and
    // leaves the file's write protection alone.
    if (lockedByOther(record)) {
        FileSystem::setFileReadOnly(localPath, true);
    } else if (wasLockedByOther) {
        // The foreign lock that made the file read-only is gone: the file
        // gets back what the server's permissions allow.
        const bool readOnly = !record._remotePerm.isNull() && !record._remotePerm.hasPermission(RemotePermissions::WriteAllowed);
        FileSystem::setFileReadOnlyWeak(localPath, readOnly);
    }

    // A failed write is only logged; the caller still receives the updated record and decides on
    // that.
    if (const auto result = _journal->setFileRecord(record); !result) {
        qCWarning(lcLockFileJob) << "Error when setting the file record to the database" << record.path() << result.error();
    }
    _journal->commit(QStringLiteral("lock file job"));
    return record;
}

void LockFileJob::decodeStartElement(const QString &name, ServerXmlReader &reader)
{
    // The length limit depends on the element's name and bounds how much text is read for it.
    const auto maxLength = ServerXmlReader::maxPropertyLength(name);
    if (name == QLatin1String("lock")) {
        const auto text = reader.readElementText(maxLength);
        bool ok = false;
        const auto value = text.toInt(&ok);
        // A text that is empty or not a number leaves the status at the value set by resetState(),
        // which is unlocked. The times below follow the same rule and stay 0.
        if (!text.isEmpty() && ok) {
            _lockStatus = static_cast<SyncFileItemEnums::LockStatus>(value);
        }
    } else if (name == QLatin1String("lock-owner-type")) {
        _lockOwnerType = static_cast<SyncFileItemEnums::LockOwnerType>(reader.readElementText(maxLength).toInt());
    } else if (name == QLatin1String("lock-owner-displayname")) {
        _userDisplayName = reader.readElementText(maxLength);
    } else if (name == QLatin1String("lock-owner")) {
        _userId = reader.readElementText(maxLength);
    } else if (name == QLatin1String("lock-time")) {
        bool ok = false;
        const auto value = reader.readElementText(maxLength).toLongLong(&ok);
        if (ok) {
            _lockTime = value;
        }
    } else if (name == QLatin1String("lock-timeout")) {
        bool ok = false;
        const auto value = reader.readElementText(maxLength).toLongLong(&ok);
        if (ok) {
            _lockTimeout = value;
        }
    } else if (name == QLatin1String("lock-owner-editor")) {
        _editorName = reader.readElementText(maxLength);
    } else if (name == QLatin1String("getetag")) {
        // Unquoted, as the journal keeps every other ETag: a quoted one would
        // read as a change on the server at the next sync run.
        _etag = parseEtag(reader.readElementText(maxLength).toUtf8().constData());
    } else if (name == QLatin1String("lock-token")) {
        _lockToken = reader.readElementText(maxLength);
    }
}

// Replaces all lock fields together, so an unlocked reply also clears the former holder's data.
// The ETag is replaced only when the reply carried one; otherwise the recorded one is kept, as an
// empty value would lose the known version.
void LockFileJob::setFileRecordLocked(SyncJournalFileRecord &record) const
{
    record._lockstate._locked = _lockStatus == SyncFileItemEnums::LockStatus::LockedItem;
    record._lockstate._lockOwnerType = static_cast<qint64>(_lockOwnerType);
    record._lockstate._lockOwnerDisplayName = _userDisplayName;
    record._lockstate._lockOwnerId = _userId;
    record._lockstate._lockEditorApp = _editorName;
    record._lockstate._lockTime = _lockTime;
    record._lockstate._lockTimeout = _lockTimeout;
    record._lockstate._lockToken = _lockToken;
    if (!_etag.isEmpty()) {
        record._etag = _etag;
    }
}

}
