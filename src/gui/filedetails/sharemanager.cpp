/*
 * Sends share requests for one account and turns the replies into share objects. The methods that
 * fetch or create take a job from newJob, which ties its errors to serverError, connect its
 * success to the slot or lambda that reads the reply, and start it; results leave as signals.
 * createShare needs two requests in a row, and createE2eeShareJob puts an update of the folder's
 * metadata before those. The account is the only state kept, so what a later step needs travels in
 * lambda captures or in the job's user data.
 */
#include "sharemanager.h"

#include "account.h"
#include "app/accountstate.h"
#include "filedetails/ocssharejob.h"
#include "filedetails/sortedsharemodel.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "updatee2eefolderusersmetadatajob.h"
#include "utility.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcSharing)
Q_LOGGING_CATEGORY(lcUserGroupShare, "brightmere.gui.usergroupshare", QtInfoMsg)

namespace {
    const auto shareExpirationFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

    QJsonObject ocsData(const QJsonDocument &reply)
    {
        return reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    }

    QString anyText(const QJsonValue &value)
    {
        // Ids may come as numbers or as text. A number is written in full, since the default six
        // significant digits of QString::number would turn 1234567 into 1.23457e+06 and the id
        // would no longer match.
        return value.isDouble() ? QString::number(value.toDouble(), 'f', 0) : value.toVariant().toString();
    }

    QDate expiration(const QJsonObject &data)
    {
        const auto value = data.value(QStringLiteral("expiration"));
        // A null, absent or differently formatted expiration gives an invalid QDate, which stands
        // for no expiry; the time of day is dropped.
        return value.isString() ? QDateTime::fromString(value.toString(), shareExpirationFormat).date() : QDate();
    }

    QString note(const QJsonObject &data)
    {
        const auto value = data.value(QStringLiteral("note"));
        return value.isString() ? value.toString() : QString();
    }
}

ShareManager::ShareManager(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

// Share API jobs of this class are made here, so that an OCS error of one ends up in serverError.
// The caller still has to connect shareJobFinished and start a request.
OcsShareJob *ShareManager::newJob()
{
    auto job = new OcsShareJob(_account);
    connect(job, &OcsJob::ocsError, this, &ShareManager::slotOcsError);
    return job;
}

void ShareManager::fetchShares(const QString &path)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharesFetched);
    job->getShares(path);
}

void ShareManager::fetchShareRecords(const QString &path)
{
    auto job = newJob();
    job->setParseReplyInWorker(true);
    // In the order the sharing tab shows them, so that rows added in parts
    // each land in one place there.
    job->setReplyPreparation([](QJsonDocument &reply) {
        // Captures nothing and works just on the document it is given, so it depends on no object
        // of the GUI thread.
        auto root = reply.object();
        auto ocs = root.value(QStringLiteral("ocs")).toObject();
        const auto data = ocs.value(QStringLiteral("data")).toArray();
        if (data.size() < 2) {
            return;
        }
        // The key of each record is worked out once, not in each comparison. The index beside it
        // leads back to the record, so the sort moves pairs and not JSON objects.
        QList<std::pair<SortedShareModel::OrderKey, qsizetype>> keys;
        keys.reserve(data.size());
        for (qsizetype i = 0; i < data.size(); ++i) {
            keys.append({ SortedShareModel::orderKey(data.at(i).toObject()), i });
        }
        // A stable sort keeps records with equal keys in the server's order.
        std::stable_sort(keys.begin(), keys.end(), [](const auto &left, const auto &right) { return SortedShareModel::inOrder(left.first, right.first); });
        QJsonArray sorted;
        for (const auto &key : std::as_const(keys)) {
            sorted.append(data.at(key.second));
        }
        // JSON objects are values: ocs is a copy taken from root, so the sorted array has to be
        // put back level by level or the reply would stay unsorted.
        ocs.insert(QStringLiteral("data"), sorted);
        root.insert(QStringLiteral("ocs"), ocs);
        reply = QJsonDocument(root);
    });
    connect(job, &OcsShareJob::shareJobFinished, this, [this](const QJsonDocument &reply) {
        emit shareRecordsFetched(reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray());
    });
    job->getShares(path);
}

void ShareManager::fetchSharedWithMe(const QString &path)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotSharedWithMeFetched);
    job->getSharedWithMe(path);
}

void ShareManager::createLinkShare(const QString &path, const QString &name, const QString &password)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createLinkShare(path, name, password);
}

void ShareManager::createSecureFileDropShare(const QString &path, const QString &name, const QString &password)
{
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this, &ShareManager::slotLinkShareCreated);
    job->createSecureFileDropShare(path, name, password);
}

void ShareManager::createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
    Share::Permissions permissions, const QString &password)
{
    // Two requests in a row: the first asks what was shared with the user at this path, and its
    // answer decides the permissions of the second, which creates the share. If the first fails,
    // its error goes to serverError and nothing is created. The arguments are captured by value,
    // since the answer comes after this method has returned.
    auto job = newJob();
    connect(job, &OcsShareJob::shareJobFinished, this,
        [this, path, shareType, shareWith, permissions, password](const QJsonDocument &reply) {
            // What the user was given on the item limits a reshare; 31 on
            // either side means no restriction.
            int existing = 31;
            const auto entries = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
            for (const auto &entry : entries) {
                const auto object = entry.toObject();
                if (object.value(QStringLiteral("file_target")) == QJsonValue(path)) {
                    existing = object.value(QStringLiteral("permissions")).toInt();
                }
            }
            // A request for 31 becomes whatever the user holds; another request loses the bits the
            // user lacks. With 19 held, asking for 31 gives 19, and asking for 15 gives 15 & 19 =
            // 3. Without a matching record existing stays 31 and the request passes unchanged.
            int requested = permissions.toInt() == 31 ? existing : permissions.toInt();
            if (existing != 31) {
                requested &= existing;
            }
            auto createJob = newJob();
            connect(createJob, &OcsShareJob::shareJobFinished, this, &ShareManager::slotShareCreated);
            createJob->createShare(path, shareType, shareWith, Share::Permissions(requested), password);
        });
    job->getSharedWithMe(path);
}

void ShareManager::createE2eeShareJob(const QString &path, const ShareePtr &sharee, Share::Permissions permissions,
    const QString &password)
{
    // The folder of this account that holds the path; with several sync
    // folders only that one has the encrypted folder's journal.
    Folder *folder = nullptr;
    for (const auto candidate : FolderMan::instance()->map()) {
        const auto state = candidate->accountState();
        if (state && state->account() == _account && folderHoldsServerPath(candidate->remotePath(), path)) {
            folder = candidate;
        }
    }
    if (!folder || !sharee) {
        emit serverError(0, QStringLiteral("Failed creating share"));
        return;
    }
    auto job = new UpdateE2eeFolderUsersMetadataJob(_account, folder->journalDb(), folder->remotePath(),
        UpdateE2eeFolderUsersMetadataJob::AddUser, path, sharee->shareWith(), sharee->displayName(), QSslCertificate(), this);
    // The share itself is made after the metadata update, so recipient, permissions and password
    // wait in the job's user data until slotCreateE2eeShareJobFinised reads them.
    job->setUserData({ sharee, static_cast<qint32>(permissions.toInt()), password });
    connect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    job->start(false);
}

void ShareManager::slotCreateE2eeShareJobFinised(int statusCode, const QString &message)
{
    // The job is found through sender(), which works only when this slot is invoked by the job's
    // signal; a direct call has no sender and ends here.
    const auto job = qobject_cast<UpdateE2eeFolderUsersMetadataJob *>(sender());
    if (!job) {
        qCWarning(lcUserGroupShare) << "slotCreateE2eeShareJobFinised must be called by UpdateE2eeShareMetadataJob::finished signal!";
        return;
    }
    disconnect(job, &UpdateE2eeFolderUsersMetadataJob::finished, this, &ShareManager::slotCreateE2eeShareJobFinised);
    const auto userData = job->userData();
    if (!userData.sharee) {
        qCWarning(lcUserGroupShare) << "missing userData Map in UpdateE2eeShareMetadataJob instance!";
        emit serverError(-1, tr("Error"));
        return;
    }
    // The share is requested only after the metadata update reported 200. It goes through
    // createShare, so the limit on reshared permissions applies here as well.
    if (statusCode == 200) {
        createShare(job->path(), static_cast<Share::ShareType>(userData.sharee->type()), userData.sharee->shareWith(),
            Share::Permissions(userData.desiredPermissions), userData.password);
        return;
    }
    emit serverError(statusCode, message);
}

void ShareManager::slotSharesFetched(const QJsonDocument &reply)
{
    emit sharesFetched(parseShares(reply));
}

void ShareManager::slotSharedWithMeFetched(const QJsonDocument &reply)
{
    emit sharedWithMeFetched(parseShares(reply));
}

void ShareManager::slotLinkShareCreated(const QJsonDocument &reply)
{
    QString message;
    // A demand for a password arrives through shareJobFinished with 403 inside the reply, so it is
    // tested before the data is read as a share; the receiver can ask for a password and try
    // again.
    if (OcsJob::getJsonReturnCode(reply, message) == 403) {
        emit linkShareRequiresPassword(message);
        return;
    }
    const auto share = parseLinkShare(ocsData(reply));
    emit linkShareCreated(share);
    refreshFolderForSharePath(_account, share->getPath());
}

void ShareManager::slotShareCreated(const QJsonDocument &reply)
{
    const auto share = parseShare(ocsData(reply));
    emit shareCreated(share);
    refreshFolderForSharePath(_account, share->getPath());
}

void ShareManager::slotOcsError(int statusCode, const QString &message)
{
    emit serverError(statusCode, message);
}

QList<SharePtr> ShareManager::parseShares(const QJsonDocument &reply) const
{
    // The records hold links' tokens and recipients' addresses: counts only.
    const auto data = reply.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray();
    qCDebug(lcSharing) << _account->serverVersion() << "Fetched" << data.count() << "shares";
    QList<SharePtr> shares;
    shares.reserve(data.size());
    for (const auto &entry : data) {
        shares.append(parseAnyShare(entry.toObject()));
    }
    qCDebug(lcSharing) << "Sending " << shares.count() << "shares";
    return shares;
}

// The class of the result matters beyond this point: ShareModel::connectShare casts it back to
// LinkShare or UserGroupShare to connect the note and expiry signals, which a plain Share from
// parseShare does not get.
SharePtr ShareManager::parseAnyShare(const QJsonObject &data) const
{
    const auto type = data.value(QStringLiteral("share_type")).toInt();
    if (type == Share::TypeLink) {
        return parseLinkShare(data);
    }
    if (Share::isUserGroupEmailRemoteOrRoomType(type)) {
        return parseUserGroupShare(data);
    }
    return parseShare(data);
}

QSharedPointer<LinkShare> ShareManager::parseLinkShare(const QJsonObject &data) const
{
    const auto token = data.value(QStringLiteral("token")).toString();
    QUrl url;
    // The url sent by the server is preferred. Without one the link is built from the token:
    // before version 8 as public.php with service=files and t set to the token, later as
    // index.php/s/ followed by it, so abc gives index.php/s/abc.
    if (data.contains(QStringLiteral("url"))) {
        url = QUrl(data.value(QStringLiteral("url")).toString(), QUrl::TolerantMode);
    } else if (_account->serverVersionInt() < Account::makeServerVersion(8, 0, 0)) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("service"), QStringLiteral("files"));
        query.addQueryItem(QStringLiteral("t"), token);
        url = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("public.php"), query).toString());
    } else {
        url = QUrl(Utility::concatUrlPath(_account->url(), QStringLiteral("index.php/s/") + token).toString());
    }
    const auto stringOnly = [&data](const QString &key) {
        const auto value = data.value(key);
        return value.isString() ? value.toString() : QString();
    };
    // For a link, a text in share_with is what sets the password flag; the other parsers test the
    // password field. hide_download counts only as the number 1, because toInt gives 0 for a JSON
    // true.
    return QSharedPointer<LinkShare>::create(_account, anyText(data.value(QStringLiteral("id"))), stringOnly(QStringLiteral("uid_owner")),
        stringOnly(QStringLiteral("uid_file_owner")), stringOnly(QStringLiteral("displayname_owner")),
        data.value(QStringLiteral("path")).toString(), token, Share::Permissions(data.value(QStringLiteral("permissions")).toInt()),
        data.value(QStringLiteral("share_with")).isString(), url, expiration(data), note(data),
        data.value(QStringLiteral("label")).toString(), data.value(QStringLiteral("hide_download")).toInt() == 1);
}

ShareePtr ShareManager::readShareWith(const QJsonObject &data) const
{
    // share_type is read as Share::ShareType elsewhere and as Sharee::Type here, so the two enums
    // have to agree in their numbers; slotCreateE2eeShareJobFinised casts back on the same ground.
    return ShareePtr::create(data.value(QStringLiteral("share_with")).toString(),
        data.value(QStringLiteral("share_with_displayname")).toString(),
        static_cast<Sharee::Type>(data.value(QStringLiteral("share_type")).toInt()));
}

QSharedPointer<UserGroupShare> ShareManager::parseUserGroupShare(const QJsonObject &data) const
{
    return QSharedPointer<UserGroupShare>::create(_account, anyText(data.value(QStringLiteral("id"))),
        anyText(data.value(QStringLiteral("uid_owner"))), anyText(data.value(QStringLiteral("uid_file_owner"))),
        anyText(data.value(QStringLiteral("displayname_owner"))), data.value(QStringLiteral("path")).toString(),
        static_cast<Share::ShareType>(data.value(QStringLiteral("share_type")).toInt()),
        !data.value(QStringLiteral("password")).toString().isEmpty(), Share::Permissions(data.value(QStringLiteral("permissions")).toInt()),
        readShareWith(data), expiration(data), note(data));
}

SharePtr ShareManager::parseShare(const QJsonObject &data) const
{
    return SharePtr::create(_account, anyText(data.value(QStringLiteral("id"))), anyText(data.value(QStringLiteral("uid_owner"))),
        anyText(data.value(QStringLiteral("uid_file_owner"))), anyText(data.value(QStringLiteral("displayname_owner"))),
        data.value(QStringLiteral("path")).toString(), static_cast<Share::ShareType>(data.value(QStringLiteral("share_type")).toInt()),
        !data.value(QStringLiteral("password")).toString().isEmpty(), Share::Permissions(data.value(QStringLiteral("permissions")).toInt()),
        readShareWith(data));
}

}
