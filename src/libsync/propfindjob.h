#pragma once

#include "abstractnetworkjob.h"

#include <QList>
#include <QVariantMap>

class QDomDocument;

namespace VRN {

// Reads chosen properties of one server item with a PROPFIND of depth 0.
class QUILLMOORSYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit PropfindJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

    // Bare names are "DAV:" properties; others are "namespace:name".
    void setProperties(const QList<QByteArray> &properties);
    QList<QByteArray> properties() const;

    // Local property name to text; "tags" and "system-tags" as lists;
    // "resourcetype" as its kinds, "<collection></collection>" for a folder.
    static QVariantMap processPropfindDomDocument(const QDomDocument &domDocument);
    static QStringList processTagsInPropfindDomDocument(const QDomDocument &domDocument);
    static QVariantList processSystemTagsInPropfindDomDocument(const QDomDocument &domDocument);

signals:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    QList<QByteArray> _properties;
};

}
