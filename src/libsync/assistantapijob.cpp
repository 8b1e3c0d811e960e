/*
 * Turns a finished OCS reply into one jsonReceived signal. After a network error the signal
 * carries an empty document and the HTTP status; otherwise the body is parsed, and its status code
 * is searched by pattern, independently of whether the parsing works.
 */
#include "assistantapijob.h"

#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcOcsAssistantConnector)

AssistantApiJob::AssistantApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleApiJob(account, path, parent)
{
}

int AssistantApiJob::statusCodeFromBody(const QString &body, int fallback)
{
    static const QRegularExpression xmlStatus(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    static const QRegularExpression jsonStatus(QStringLiteral("\"statuscode\":(\\d+)"));
    // A body with this exact XML declaration is searched for the tag, any other for the JSON form:
    // "statuscode":404 gives 404. The first match counts.
    const auto &expression = body.contains(QLatin1String("<?xml version=\"1.0\"?>")) ? xmlStatus : jsonStatus;
    const auto match = expression.match(body);
    return match.hasMatch() ? match.captured(1).toInt() : fallback;
}

bool AssistantApiJob::finished()
{
    qCInfo(lcOcsAssistantConnector) << "AssistantApiJob of" << reply()->request().url() << "FINISHED WITH STATUS"
                                    << replyStatusString();

    // Without an HTTP response the attribute is unset and this is 0.
    const auto httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Network error:" << path() << errorString() << httpStatusCode;
        emit jsonReceived(QJsonDocument(), httpStatusCode);
        return true;
    }

    const auto body = QString::fromUtf8(reply()->readAll());
    const auto statusCode = statusCodeFromBody(body, httpStatusCode);
    QJsonParseError error {};
    const auto json = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcOcsAssistantConnector) << "Invalid JSON response:" << error.errorString();
    }
    // Sent after a parse error too: an XML body arrives as a null document with the code found in
    // it.
    emit jsonReceived(json, statusCode);
    return true;
}

}
