#include "ocsnavigationappsjob.h"

#include "jsonapijob.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

namespace VRN {

OcsNavigationAppsJob::OcsNavigationAppsJob(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
{
}

void OcsNavigationAppsJob::addRawHeader(const QByteArray &name, const QByteArray &value)
{
    _headers.append({ name, value });
}

void OcsNavigationAppsJob::getNavigationApps()
{
    auto job = new JsonApiJob(_account, QStringLiteral("ocs/v2.php/core/navigation/apps"), this);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("absolute"), QStringLiteral("true"));
    job->addQueryParams(query);
    for (const auto &header : std::as_const(_headers)) {
        if (!header.second.isEmpty()) {
            job->addRawHeader(header.first, header.second);
        }
    }
    connect(job, &JsonApiJob::etagResponseHeaderReceived, this, &OcsNavigationAppsJob::etagResponseHeaderReceived);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        const auto httpStatus = job->reply() ? job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        if (statusCode == 304 || httpStatus == 304) {
            emit appsJobFinished(json, 304);
        } else if (json.isEmpty() || (statusCode != 100 && statusCode != 200)) {
            const auto message = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta"))
                .toObject().value(QStringLiteral("message")).toString();
            emit ocsError(statusCode ? statusCode : httpStatus, message.isEmpty() && job->reply() ? job->reply()->errorString() : message);
        } else {
            emit appsJobFinished(json, statusCode);
        }
        deleteLater();
    });
    job->start();
}

}
