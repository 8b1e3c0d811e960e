/*
 * Lists one server folder and hands back its children, or an error, exactly as far as the caller
 * needs for one directory of a walk. start() sends the listing request; the reply comes in entry
 * by entry, the first one taken as the folder itself (rights, ids, quota, encryption) and the
 * later ones collected in _entries. The end of the listing sends the ETag and then the result
 * through finished(), except that an encrypted folder goes on to its metadata first. Once a result
 * is out, _reported blocks another and the job deletes itself.
 */
#include "discoverysingledirectoryjob.h"

#include "account.h"
#include "discoverylogging.h"
#include "lscoljob.h"
#include "replyerrors.h"
#include "utility.h"

#include <QNetworkReply>

namespace VRN {

// The two path parts are joined as they are, so one of them must bring the slash: "/docs/" and
// "a/b" list "/docs/a/b". The encryption status starts as the parent's.
DiscoverySingleDirectoryJob::DiscoverySingleDirectoryJob(const AccountPtr &account, const QString &path,
    const QString &remoteRootFolderPath, const QSet<QString> &topLevelE2eeFolderPaths, ItemEncryptionStatus parentEncryptionStatus,
    QObject *parent)
    : QObject(parent)
    , _listedPath(remoteRootFolderPath + path)
    , _remoteRootPath(remoteRootFolderPath)
    , _account(account)
    , _listedEncryptionStatus(parentEncryptionStatus)
    , _topLevelEncryptedFolders(topLevelE2eeFolderPaths)
{
}

RemotePermissions::MountedPermissionAlgorithm DiscoverySingleDirectoryJob::permissionAlgorithm() const
{
    return _account->serverHasMountRootProperty() ? RemotePermissions::MountedPermissionAlgorithm::MountedChildFromMountRoot
                                                  : RemotePermissions::MountedPermissionAlgorithm::MountedAsReported;
}

void DiscoverySingleDirectoryJob::start()
{
    // Chosen once per listing, so that the folder and its children have their rights read the same
    // way.
    _permissionAlgorithm = permissionAlgorithm();
    auto lsColJob = new LsColJob(_account, _listedPath);
    lsColJob->setProperties(
        LsColJob::defaultProperties(_isRootListing ? LsColJob::RootFolder : LsColJob::ChildFolder, _account));
    connect(lsColJob, &LsColJob::directoryListingIterated, this, &DiscoverySingleDirectoryJob::directoryListingIteratedSlot);
    connect(lsColJob, &LsColJob::finishedWithError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot);
    connect(lsColJob, &LsColJob::finishedWithoutError, this, &DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot);
    lsColJob->start();
    _listingJob = lsColJob;
}

void DiscoverySingleDirectoryJob::abort()
{
    if (_listingJob && _listingJob->reply())
        _listingJob->reply()->abort();
}

void DiscoverySingleDirectoryJob::directoryListingIteratedSlot(const QString &file, const QMap<QString, QString> &map)
{
    if (!_folderEntrySeen) {
        _folderEntrySeen = true;
        _folderEntryPath = file;
        if (map.contains(QStringLiteral("permissions"))) {
            const auto perm = RemotePermissions::fromServerString(map.value(QStringLiteral("permissions")), _permissionAlgorithm, map);
            emit firstDirectoryPermissions(perm);
        }
        // A fingerprint sent empty gets a marker text, which keeps it apart from one the server
        // did not send at all.
        if (map.contains(QStringLiteral("data-fingerprint"))) {
            _folderDataFingerprint = map.value(QStringLiteral("data-fingerprint")).toUtf8();
            if (_folderDataFingerprint.isEmpty())
                _folderDataFingerprint = QByteArrayLiteral("[empty]");
        }
        if (map.contains(QStringLiteral("fileid"))) {
            _numericFileId = map.value(QStringLiteral("fileid")).toUtf8();
            // Text that is no number, or one beyond 64 bits signed, sends no signal, but
            // _numericFileId keeps the raw bytes.
            bool ok = false;
            const qint64 numericFileId = _numericFileId.toLongLong(&ok);
            if (ok) {
                qCDebug(lcDiscovery) << "received numericFileId=" << numericFileId;
                emit firstDirectoryFileId(numericFileId);
            } else {
                qCWarning(lcDiscovery) << "conversion to qint64 failed _localFileId=" << _numericFileId;
            }
        }
        if (map.contains(QStringLiteral("id")))
            _folderFileId = map.value(QStringLiteral("id")).toUtf8();
        // This only ever raises the status: where the property is missing or not "1", the one
        // inherited from the parent stays.
        if (map.value(QStringLiteral("is-encrypted")) == QLatin1String("1"))
            _listedEncryptionStatus = ItemEncryptionStatus::EncryptedMigratedV2_0;
        // Both values must be there, or no quota is sent. Each is then parsed on its own: an
        // available value of "abc" becomes -1 while a readable used value is kept.
        if (map.contains(QStringLiteral("quota-used-bytes")) && map.contains(QStringLiteral("quota-available-bytes"))) {
            bool usedOk = false;
            bool availableOk = false;
            const double used = map.value(QStringLiteral("quota-used-bytes")).toDouble(&usedOk);
            const double available = map.value(QStringLiteral("quota-available-bytes")).toDouble(&availableOk);
            _folderQuota.bytesUsed = usedOk ? Utility::clampedInt64(used, -1) : -1;
            _folderQuota.bytesAvailable = availableOk ? Utility::clampedInt64(available, -1) : -1;
            qCDebug(lcDiscovery) << "Setting quota for" << file << "bytesUsed:" << _folderQuota.bytesUsed
                                 << "bytesAvailable:" << _folderQuota.bytesAvailable << "ok:" << availableOk;
            emit setfolderQuota(_folderQuota);
        }
    } else {
        // The folder itself again (also as "folder/."), or an entry further
        // down, would be taken for a child of this name.
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        // With the folder at "/dav/a", "/dav/a/b.txt" splits into "/dav/a" and "b.txt" and is
        // taken, while "/dav/a/c/d" has the parent "/dav/a/c" and is not. The comparison needs a
        // folder path without a trailing slash. Without any slash the index is -1, which left()
        // must not get.
        const QStringView parentPath = QStringView(file).left(std::max<qsizetype>(slash, 0));
        const QStringView name = QStringView(file).mid(slash + 1);
        if (slash < 0 || parentPath != _folderEntryPath || name.isEmpty() || name == u"." || name == u"..") {
            qCWarning(lcDiscovery) << "Ignoring listed entry" << file << "that is not a direct child of" << _folderEntryPath;
            return;
        }
        RemoteInfo result;
        result.name = name.toString();
        // Set before the properties are read, so that a size found there can replace it; a folder
        // ends with 0 whatever was read.
        result.size = -1;
        LsColJob::propertyMapToRemoteInfo(map, _permissionAlgorithm, result);
        if (result.isDirectory)
            result.size = 0;
        _entries.push_back(result);
    }

    // Filled once: the folder's entry comes first, so the ETags of its children do not overwrite
    // its own.
    if (_folderEtag.isEmpty() && map.contains(QStringLiteral("getetag")))
        _folderEtag = parseEtag(map.value(QStringLiteral("getetag")).toUtf8().constData());
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithoutErrorSlot()
{
    // Without this, a reply with no entries would pass for an empty folder.
    if (!_folderEntrySeen) {
        reportError(0, tr("Server error: PROPFIND reply is not XML formatted!"));
        return;
    }

    const QDateTime serverTime = _listingJob
        ? QDateTime::fromString(QString::fromUtf8(_listingJob->responseTimestamp()), Qt::RFC2822Date)
        : QDateTime();
    // No finished() and no deleteLater() here: the job must outlive this slot until the metadata
    // is dealt with.
    if (isEncryptedListing() && _account->capabilities().clientSideEncryptionAvailable()) {
        emit etag(_folderEtag, serverTime);
        fetchE2eMetadata();
        return;
    }
    emit etag(_folderEtag, serverTime);
    // Set before the signal, so that an error arriving while receivers run cannot report a second
    // result.
    _reported = true;
    emit finished(_entries);
    deleteLater();
}

void DiscoverySingleDirectoryJob::lsJobFinishedWithErrorSlot(QNetworkReply *reply)
{
    const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    // The charset is part of the match, so a bare "application/xml" or a missing header counts as
    // invalid too.
    const bool invalidContentType = !contentType.contains(QLatin1String("application/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("application/xml; charset=\"utf-8\""))
        && !contentType.contains(QLatin1String("text/xml; charset=utf-8"))
        && !contentType.contains(QLatin1String("text/xml; charset=\"utf-8\""));
    const int httpCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString msg = _listingJob ? _listingJob->errorString() : replyErrorText(*reply);
    qCWarning(lcDiscovery) << "LSCOL job error" << replyErrorText(*reply) << httpCode << reply->error();

    // Only a transfer that itself succeeded gets this text; a network or HTTP error keeps its own
    // message.
    if (reply->error() == QNetworkReply::NoError && invalidContentType) {
        msg = tr("The server returned an unexpected response that couldn’t be read. Please reach out to your server administrator.”");
        qCWarning(lcDiscovery) << "Server error: PROPFIND reply is not XML formatted!";
    }
    // Qt gives this error for HTTP 403. The signal comes in addition to the error reported below.
    if (reply->error() == QNetworkReply::ContentAccessDenied)
        emit _account->termsOfServiceNeedToBeChecked();

    reportError(httpCode, msg);
}

void DiscoverySingleDirectoryJob::reportError(int code, const QString &message)
{
    if (_reported)
        return;
    _reported = true;
    emit finished(HttpError{code, message});
    deleteLater();
}

}
