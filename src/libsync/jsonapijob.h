#pragma once

#include "simpleapijob.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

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

    // Only what `keep` makes of the document is reported (everything when
    // `keep` is empty); an answer of backgroundParseBytes or more is read,
    // parsed and kept on Qt's global thread pool, so that it does not hold
    // up this job's thread. `keep` may use the document only.
    void setParseInBackground(std::function<QJsonDocument(const QJsonDocument &)> keep = {});
    static constexpr qsizetype backgroundParseBytes = 512 * 1024;

public slots:
    void start() override;

signals:
    // The document is null after a network error or when the body is no JSON.
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected:
    bool finished() override;

private:
    void report(const QJsonDocument &json, int statusCode, const QVariant &etag);

    bool _parseInBackground = false;
    std::function<QJsonDocument(const QJsonDocument &)> _keep;
};

}
