/*
 * Holds shares as the server last confirmed them. A setter only starts an OcsShareJob; the
 * matching slot stores the value that comes back with shareJobFinished and then emits the "Set"
 * signal, so receivers already read the new state. Errors go to serverError through
 * createShareJob, except for passwords and notes, which have their own error signals. A deleted
 * share also makes the sync folders that hold its path look at the server again.
 */
#include "share.h"

#include "account.h"
#include "app/accountstate.h"
#include "filedetails/ocssharejob.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include <QJsonObject>

namespace VRN {

namespace {
    // The form of the expiry in replies, with a time of day; requests send the date alone.
    const QString expirationFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");
}

Share::Share(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    Permissions permissions, ShareePtr shareWith)
    : _account(std::move(account))
    , _id(id)
    , _uidOwner(uidOwner)
    , _uidFileOwner(uidFileOwner)
    , _ownerDisplayName(ownerDisplayName)
    , _path(path)
    , _shareType(shareType)
    , _isPasswordSet(isPasswordSet)
    , _permissions(permissions)
    , _shareWith(std::move(shareWith))
{
}

// Takes a plain int, so a number that is no ShareType simply gives false. So do links (3), teams
// (7) and the negative rows of the share model.
bool Share::isUserGroupEmailRemoteOrRoomType(int type)
{
    return type == TypeUser || type == TypeGroup || type == TypeEmail || type == TypeRemote || type == TypeRoom;
}

OcsShareJob *Share::createShareJob()
{
    // Made anew for each request; the job deletes itself after reporting, so nobody here keeps or
    // frees it. Callers connect their success slot before they call the operation that starts it.
    // With the share as receiver, Qt drops the connections if the share is destroyed first.
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &Share::slotOcsError);
    return job;
}

void Share::deleteShare()
{
    auto job = createShareJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotDeleted);
    job->deleteShare(_id);
}

void Share::slotDeleted()
{
    // Done before the signal, so that no member is used after the receivers of shareDeleted have
    // run.
    refreshFolderForSharePath(_account, _path);
    emit shareDeleted();
}

void Share::setPermissions(Permissions permissions)
{
    auto job = createShareJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPermissionsSet);
    job->setPermissions(_id, permissions);
}

void Share::slotPermissionsSet(const QJsonDocument &, const QVariant &value)
{
    _permissions = Permissions(value.toInt());
    emit permissionsSet();
}

void Share::setPassword(const QString &password)
{
    // Not made by createShareJob, which would report a refused password through serverError as
    // well as passwordSetError.
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &Share::slotPasswordSet);
    connect(job, &OcsJob::ocsError, this, &Share::slotSetPasswordError);
    job->setPassword(_id, password);
}

void Share::slotPasswordSet(const QJsonDocument &, const QVariant &value)
{
    // The password itself is not kept, only whether there is one: confirming an empty text clears
    // the flag.
    _isPasswordSet = !value.toString().isEmpty();
    emit passwordSet();
}

void Share::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

void Share::slotSetPasswordError(int statusCode, const QString &message)
{
    emit passwordSetError(statusCode, message);
}

QDate confirmedExpireDate(const QJsonDocument &reply, const QVariant &requested)
{
    // A missing level yields an empty object, so a reply without ocs/data/expiration ends at the
    // requested date instead of failing. The same happens for a JSON null, as when the expiry was
    // removed. A text such as "2031-03-05 00:00:00" gives 5 March 2031 and wins over the request,
    // in case the server settled on another day; a text in another form gives an invalid date.
    const auto expiration = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject().value(QStringLiteral("expiration"));
    if (expiration.isString()) {
        return QDateTime::fromString(expiration.toString(), expirationFormat).date();
    }
    return requested.toDate();
}

LinkShare::LinkShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, const QString &token, Permissions permissions,
    bool isPasswordSet, const QUrl &url, const QDate &expireDate, const QString &note, const QString &label,
    bool hideDownload)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, TypeLink, isPasswordSet, permissions, {})
    , _token(token)
    , _note(note)
    , _expireDate(expireDate)
    , _url(url)
    , _label(label)
    , _hideDownload(hideDownload)
{
}

QUrl LinkShare::getDirectDownloadLink() const
{
    auto url = _url;
    // Reads and writes the path in decoded form, so that percent signs are not encoded twice. Only
    // the path of the copy changes: "/s/abc" becomes "/s/abc/download", and a query stays.
    url.setPath(url.path(QUrl::FullyDecoded) + QStringLiteral("/download"), QUrl::DecodedMode);
    return url;
}

void LinkShare::setNote(const QString &note)
{
    // Connected by hand so that a refused note reaches noteSetError alone, not serverError too.
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, &LinkShare::noteSetError);
    job->setNote(_id, note);
}

void LinkShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    emit noteSet();
}

void LinkShare::setLabel(const QString &label)
{
    auto job = createShareJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotLabelSet);
    job->setLabel(_id, label);
}

void LinkShare::slotLabelSet(const QJsonDocument &, const QVariant &value)
{
    // Confirming the label the share already has changes nothing and emits no labelSet.
    if (value.toString() == _label) {
        return;
    }
    _label = value.toString();
    emit labelSet();
}

void LinkShare::setExpireDate(const QDate &expireDate)
{
    auto job = createShareJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotExpireDateSet);
    job->setExpireDate(_id, expireDate);
}

void LinkShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = confirmedExpireDate(reply, value);
    emit expireDateSet();
}

void LinkShare::setHideDownload(bool hideDownload)
{
    auto job = createShareJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &LinkShare::slotHideDownloadSet);
    job->setHideDownload(_id, hideDownload);
}

void LinkShare::slotHideDownloadSet(const QJsonDocument &, const QVariant &value)
{
    // A result that carries no value leaves the flag as it is, since toBool() would read it as
    // false.
    if (!value.isValid()) {
        return;
    }
    _hideDownload = value.toBool();
    emit hideDownloadSet();
}

UserGroupShare::UserGroupShare(AccountPtr account, const QString &id, const QString &uidOwner, const QString &uidFileOwner,
    const QString &ownerDisplayName, const QString &path, ShareType shareType, bool isPasswordSet,
    Permissions permissions, ShareePtr shareWith, const QDate &expireDate, const QString &note)
    : Share(std::move(account), id, uidOwner, uidFileOwner, ownerDisplayName, path, shareType, isPasswordSet, permissions,
        std::move(shareWith))
    , _note(note)
    , _expireDate(expireDate)
{
}

void UserGroupShare::setNote(const QString &note)
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotNoteSet);
    connect(job, &OcsJob::ocsError, this, &UserGroupShare::noteSetError);
    job->setNote(_id, note);
}

void UserGroupShare::slotNoteSet(const QJsonDocument &, const QVariant &value)
{
    _note = value.toString();
    emit noteSet();
}

void UserGroupShare::setExpireDate(const QDate &date)
{
    // An unchanged date needs no request, but the signal is still emitted, before this call
    // returns, so a caller waiting for it is answered. Two invalid dates count as equal too.
    if (date == _expireDate) {
        emit expireDateSet();
        return;
    }
    auto job = createShareJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &UserGroupShare::slotExpireDateSet);
    job->setExpireDate(_id, date);
}

void UserGroupShare::slotExpireDateSet(const QJsonDocument &reply, const QVariant &value)
{
    _expireDate = confirmedExpireDate(reply, value);
    emit expireDateSet();
}

bool folderHoldsServerPath(const QString &remotePath, QStringView path)
{
    // "/Docs" holds "/Docs" and "/Docs/a" but not "/Docs2", where the character after the prefix
    // is no slash. A remote path that itself ends in a slash, such as "/", needs no such check.
    // The size comparison comes first so that at() is never asked for a position past the end.
    return path.startsWith(remotePath)
        && (path.size() == remotePath.size() || remotePath.endsWith(QLatin1Char('/')) || path.at(remotePath.size()) == QLatin1Char('/'));
}

void refreshFolderForSharePath(const AccountPtr &account, QStringView path)
{
    // Goes on after a match, because several sync folders of the account may hold the same path.
    for (const auto folder : FolderMan::instance()->map()) {
        const auto state = folder->accountState();
        if (!state || state->account() != account) {
            continue;
        }
        if (!folderHoldsServerPath(folder->remotePath(), path)) {
            continue;
        }
        const auto trailing = folder->remotePathTrailingSlash();
        // The journal is given the path relative to the folder's root. With "/Docs/" (6
        // characters), "/Docs/a/b" gives "a/b", while "/Docs" is shorter than the prefix and gives
        // the empty path, the root itself.
        const auto relative = path.size() > trailing.size() ? path.mid(trailing.size()).toString() : QString();
        // Marked before the sync is scheduled, so that the run finds the path due for discovery.
        folder->journalDb()->schedulePathForRemoteDiscovery(relative);
        folder->scheduleThisFolderSoon();
    }
}

}
