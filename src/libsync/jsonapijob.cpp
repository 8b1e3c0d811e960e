#include "jsonapijob.h"

#include "httplogger.h"

#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace VRN {

Q_LOGGING_CATEGORY(lcJsonApiJob, "brightmere.sync.networkjob.jsonapi", QtInfoMsg)

JsonApiJob::JsonApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

void JsonApiJob::setBody(const QJsonDocument &body)
{
    SimpleApiJob::setBody(body.toJson());
    if (!SimpleApiJob::body().isEmpty()) {
        request().setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
}

void JsonApiJob::start()
{
    additionalParams().addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    SimpleApiJob::start();
}

bool JsonApiJob::finished()
{
    const auto httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCInfo(lcJsonApiJob) << "JsonApiJob of" << HttpLogger::loggableUrl(reply()->request(), reply()->request().url())
                         << "FINISHED WITH STATUS" << replyStatusString()
                         << "with http status code" << httpStatusCode;

    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcJsonApiJob) << "Network error: " << HttpLogger::redactedText(path()) << HttpLogger::redactedText(errorString())
                                << httpStatusCode;
        emit jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    int statusCode = 0;
    const auto jsonStr = QString::fromUtf8(reply()->readAll());
    if (jsonStr.contains(QStringLiteral("<?xml version=\"1.0\"?>"))) {
        static const QRegularExpression rex(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        const auto rexMatch = rex.match(jsonStr);
        if (rexMatch.hasMatch()) {
            statusCode = rexMatch.captured(1).toInt();
        }
    } else if (jsonStr.isEmpty() && httpStatusCode == 304) {
        statusCode = 304;
        qCDebug(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatusCode;
    } else {
        static const QRegularExpression rex(QStringLiteral("\"statuscode\":(\\d+)"));
        const auto rexMatch = rex.match(jsonStr);
        if (rexMatch.hasMatch()) {
            statusCode = rexMatch.captured(1).toInt();
        }
    }

    if (reply()->header(QNetworkRequest::ETagHeader).isValid()) {
        emit etagResponseHeaderReceived(reply()->header(QNetworkRequest::ETagHeader).toByteArray(), statusCode);
    }

    QJsonParseError error {};
    const auto json = QJsonDocument::fromJson(jsonStr.toUtf8(), &error);
    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatusCode != 304) {
        // The body may carry an app password or a login token: only its size is logged.
        qCWarning(lcJsonApiJob) << "invalid JSON!" << jsonStr.size() << "characters" << error.errorString();
    }
    emit jsonReceived(json, statusCode);
    return true;
}

}
