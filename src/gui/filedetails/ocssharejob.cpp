/*
 * Each public operation fills in one request (verb, share id in the path, parameters) and sends it
 * with start(), so everything must be added before that call. The setters for single fields all go
 * through update(), which also keeps the requested value in _value. The base class reports an
 * accepted reply to jobDone, which either hands it on with that value as shareJobFinished or turns
 * it into ocsError. Parameters, path and accepted status codes pile up in the job, so one job
 * serves one operation.
 */
#include "ocssharejob.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcOcsShareJob, "brightmere.gui.sharing.ocssharejob", QtInfoMsg)

namespace {
    const QString &sharesPath()
    {
        static const QString path = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");
        return path;
    }
}

OcsShareJob::OcsShareJob(AccountPtr account)
    : OcsJob(std::move(account))
{
    setPath(sharesPath());
    connect(this, &OcsJob::jobFinished, this, &OcsShareJob::jobDone);
}

void OcsShareJob::getShares(const QString &path, const QMap<QString, QString> &params)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("reshares"), QStringLiteral("true"));
    // Added after the fixed parameters, so an entry named "path" or "reshares" replaces the value
    // set above.
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        addParam(it.key(), it.value());
    }
    // A path without shares is a normal answer.
    addPassStatusCode(404);
    // Lets jobDone pass a 404 without JSON on as a result. The receiver then gets a null document
    // and has to read it as an empty list.
    _notFoundMeansEmpty = true;
    start();
}

void OcsShareJob::getSharedWithMe(const QString &path)
{
    setVerb("GET");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shared_with_me"), QStringLiteral("true"));
    start();
}

void OcsShareJob::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(Share::TypeLink));
    // An empty name or password is left out of the request altogether, not sent as an empty value.
    if (!name.isEmpty()) {
        addParam(QStringLiteral("name"), name);
    }
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    // The share manager reads a 403 itself: the server wants a password.
    addPassStatusCode(403);
    start();
}

void OcsShareJob::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    // Must come before createLinkShare, which starts the job. The parameter survives because that
    // method adds only other names; it sends "4", create without read.
    addParam(QStringLiteral("permissions"), QString::number(SharePermissionCreate));
    createLinkShare(path, name, password);
}

void OcsShareJob::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    setVerb("POST");
    addParam(QStringLiteral("path"), path);
    addParam(QStringLiteral("shareType"), QString::number(shareType));
    addParam(QStringLiteral("shareWith"), shareWith);
    addParam(QStringLiteral("permissions"), QString::number(permissions.toInt()));
    if (!password.isEmpty()) {
        addParam(QStringLiteral("password"), password);
    }
    start();
}

void OcsShareJob::deleteShare(const QString &shareId)
{
    setVerb("DELETE");
    appendPath(shareId);
    start();
}

void OcsShareJob::update(const QString &shareId, const QString &name, const QString &text, const QVariant &value)
{
    setVerb("PUT");
    appendPath(shareId);
    addParam(name, text);
    // Set before the request goes out, because jobDone returns it with the confirmation. Listing,
    // creating and deleting leave it an invalid QVariant.
    _value = value;
    start();
}

void OcsShareJob::setExpireDate(const QString &shareId, const QDate &date)
{
    // 5 March 2031 is sent as "2031-03-05". An invalid date sends an empty text, and the invalid
    // date itself comes back as the value, so the receiver stores "no expiry".
    update(shareId, QStringLiteral("expireDate"), date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString(),
        QVariant::fromValue(date));
}

void OcsShareJob::setHideDownload(const QString &shareId, bool hideDownload)
{
    update(shareId, QStringLiteral("hideDownload"), hideDownload ? QStringLiteral("true") : QStringLiteral("false"), hideDownload);
}

void OcsShareJob::setLabel(const QString &shareId, const QString &label)
{
    update(shareId, QStringLiteral("label"), label, label);
}

void OcsShareJob::setNote(const QString &shareId, const QString &note)
{
    update(shareId, QStringLiteral("note"), note, note);
}

void OcsShareJob::setPassword(const QString &shareId, const QString &password)
{
    update(shareId, QStringLiteral("password"), password, password);
}

void OcsShareJob::setPermissions(const QString &shareId, Share::Permissions permissions)
{
    // Read, update and share make 1 + 2 + 16, sent as "19". The number is also the value handed
    // back, from which Share::slotPermissionsSet rebuilds the flags.
    update(shareId, QStringLiteral("permissions"), QString::number(permissions.toInt()), permissions.toInt());
}

void OcsShareJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    // The share API always answers with a JSON envelope: a page that is
    // none (a proxy's or a login page, even with status 200) confirms
    // nothing.
    if (reply.isNull() && !(_notFoundMeansEmpty && statusCode == 404)) {
        qCWarning(lcOcsShareJob) << "Share API reply without a JSON envelope, HTTP status" << statusCode;
        emit ocsError(statusCode, tr("The server sent an answer that is not a reply of its share API (HTTP status %1).").arg(statusCode));
        return;
    }
    emit shareJobFinished(reply, _value);
}

}
