#pragma once

#include "simpleapijob.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace VRN {

// An OCS request asking for JSON; reports the parsed document and the OCS
// status code found in the reply.
class QUILLMOORSYNC_EXPORT JsonApiJob : public SimpleApiJob
{
    Q_OBJECT
public:
    explicit JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    using SimpleApiJob::setBody;
    void setBody(const QJsonDocument &body);

public slots:
    void start() override;

signals:
    // The document is null after a network error or when the body is no JSON.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;
};

}
