#pragma once

#include "filedetails/share.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>

namespace VRN {

// The account-level front of the share API: fetches the shares of a path
// and those shared with the user, creates links and shares, and hands every
// result on at once as share objects; keeps no list. GUI thread.
class ShareManager : public QObject
{
    Q_OBJECT
public:
    explicit ShareManager(AccountPtr account, QObject *parent = nullptr);

    void fetchShares(const QString &path);
    // Like fetchShares, but hands on the records of the reply, parsed off
    // the GUI thread, for the receiver to make share objects of as it goes.
    void fetchShareRecords(const QString &path);
    void fetchSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    // Never asks for more than the user was given on a reshare.
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = QString());
    // First grants the recipient access to the encrypted folder's metadata.
    void createE2eeShareJob(const QString &path, const ShareePtr &sharee, Share::Permissions permissions,
        const QString &password = QString());

    QList<SharePtr> parseShares(const QJsonDocument &reply) const;
    QSharedPointer<LinkShare> parseLinkShare(const QJsonObject &data) const;
    QSharedPointer<UserGroupShare> parseUserGroupShare(const QJsonObject &data) const;
    SharePtr parseShare(const QJsonObject &data) const;
    // The share object of one record, of the class its type calls for.
    SharePtr parseAnyShare(const QJsonObject &data) const;

signals:
    void shareCreated(const VRN::SharePtr &share);
    void linkShareCreated(const QSharedPointer<VRN::LinkShare> &share);
    void sharesFetched(const QList<VRN::SharePtr> &shares);
    void shareRecordsFetched(const QJsonArray &records);
    void sharedWithMeFetched(const QList<VRN::SharePtr> &shares);
    void serverError(int code, const QString &message);
    void linkShareRequiresPassword(const QString &message);

private slots:
    void slotSharesFetched(const QJsonDocument &reply);
    void slotSharedWithMeFetched(const QJsonDocument &reply);
    void slotLinkShareCreated(const QJsonDocument &reply);
    void slotShareCreated(const QJsonDocument &reply);
    void slotOcsError(int statusCode, const QString &message);
    void slotCreateE2eeShareJobFinised(int statusCode, const QString &message);

private:
    class OcsShareJob *newJob();
    ShareePtr readShareWith(const QJsonObject &data) const;

    AccountPtr _account;
};

}
