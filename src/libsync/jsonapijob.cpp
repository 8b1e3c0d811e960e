#include "jsonapijob.h"

#include "httplogger.h"

#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace VRN {

Q_LOGGING_CATEGORY(lcJsonApiJob, "brightmere.sync.networkjob.jsonapi", QtInfoMsg)

namespace {
    // The digits after the first "statuscode": followed by one.
    int jsonStatusCode(const QByteArray &body)
    {
        static const QByteArray key = QByteArrayLiteral("\"statuscode\":");
        for (auto at = body.indexOf(key); at >= 0; at = body.indexOf(key, at + 1)) {
            auto end = at + key.size();
            while (end < body.size() && body.at(end) >= '0' && body.at(end) <= '9') {
                ++end;
            }
            if (end > at + key.size()) {
                return body.mid(at + key.size(), end - at - key.size()).toInt();
            }
        }
        return 0;
    }
}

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

    // Read as bytes: a large answer is not copied into text and back.
    const auto body = reply()->readAll();
    int statusCode = 0;
    if (body.contains("<?xml version=\"1.0\"?>")) {
        static const QRegularExpression rex(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        const auto rexMatch = rex.match(QString::fromUtf8(body));
        if (rexMatch.hasMatch()) {
            statusCode = rexMatch.captured(1).toInt();
        }
    } else if (body.isEmpty() && httpStatusCode == 304) {
        statusCode = 304;
        qCDebug(lcJsonApiJob) << "Nothing changed so nothing to retrieve - status code: " << httpStatusCode;
    } else {
        statusCode = jsonStatusCode(body);
    }

    if (reply()->header(QNetworkRequest::ETagHeader).isValid()) {
        emit etagResponseHeaderReceived(reply()->header(QNetworkRequest::ETagHeader).toByteArray(), statusCode);
    }

    QJsonParseError error {};
    const auto json = QJsonDocument::fromJson(body, &error);
    if ((error.error != QJsonParseError::NoError || json.isNull()) && httpStatusCode != 304) {
        // The body may carry an app password or a login token: only its size is logged.
        qCWarning(lcJsonApiJob) << "invalid JSON!" << body.size() << "bytes" << error.errorString();
    }
    emit jsonReceived(json, statusCode);
    return true;
}

}
