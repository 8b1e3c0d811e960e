#pragma once

#include "abstractnetworkjob.h"

#include <QUrlQuery>

namespace VRN {

// One OCS request with a chosen verb, optional body, raw headers and query
// parameters; reports the HTTP status code.
class QUILLMOORSYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum class Verb {
        Get,
        Post,
        Put,
        Delete,
    };

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setBody(const QByteArray &body);
    void setVerb(Verb value);
    Verb stringToVerb(const QString &value) const;
    // Replaces the query items added to the URL.
    void addQueryParams(const QUrlQuery &params);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

public slots:
    void start() override;

signals:
    void resultReceived(int statusCode);

protected:
    bool finished() override;
    QByteArray verbToString() const;

    QUrlQuery &additionalParams();
    QByteArray &body();
    QNetworkRequest &request();

private:
    QByteArray _body;
    QUrlQuery _additionalParams;
    QNetworkRequest _request;
    Verb _verb = Verb::Get;
};

}
