#pragma once

#include "filedetails/ocsjob.h"
#include "filedetails/share.h"

#include <QDate>
#include <QMap>
#include <QVariant>

namespace VRN {

// One request to the share API. An update hands the value it asked for
// back with the result, so that the receiver knows what was confirmed
// without reading the reply. Construct, connect, call one operation.
class OcsShareJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareJob(AccountPtr account);

    void getShares(const QString &path, const QMap<QString, QString> &params = {});
    void getSharedWithMe(const QString &path);
    void createLinkShare(const QString &path, const QString &name, const QString &password);
    void createSecureFileDropShare(const QString &path, const QString &name, const QString &password);
    void createShare(const QString &path, Share::ShareType shareType, const QString &shareWith,
        Share::Permissions permissions, const QString &password = QString());
    void deleteShare(const QString &shareId);
    void setExpireDate(const QString &shareId, const QDate &date);
    void setHideDownload(const QString &shareId, bool hideDownload);
    void setLabel(const QString &shareId, const QString &label);
    void setNote(const QString &shareId, const QString &note);
    void setPassword(const QString &shareId, const QString &password);
    void setPermissions(const QString &shareId, Share::Permissions permissions);

signals:
    void shareJobFinished(const QJsonDocument &reply, const QVariant &value);

private slots:
    void jobDone(const QJsonDocument &reply, int statusCode);

private:
    void update(const QString &shareId, const QString &name, const QString &text, const QVariant &value);

    QVariant _value;
    // Only a listing takes a 404 without a body as "no shares".
    bool _notFoundMeansEmpty = false;
};

}
