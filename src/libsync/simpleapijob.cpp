/*
 * Runs one configurable API request against the account's server. The verb, body, query and
 * headers are stored first; start() reads them when it builds and sends the request, so they have
 * to be set before it. finished() then reports the HTTP status alone and does not read the reply
 * body.
 */
#include "simpleapijob.h"

#include "account.h"
#include "httplogger.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSimpleApiJob, "brightmere.sync.networkjob.simpleapi", QtInfoMsg)

SimpleApiJob::SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void SimpleApiJob::setBody(const QByteArray &body)
{
    _body = body;
    qCDebug(lcSimpleApiJob) << "Set body for request:" << _body.size() << "bytes";
}

void SimpleApiJob::setVerb(Verb value)
{
    _verb = value;
}

// The match is exact and case-sensitive; other text, such as "post" or an empty string, gives Get.
SimpleApiJob::Verb SimpleApiJob::stringToVerb(const QString &value) const
{
    if (value == QLatin1String("POST")) {
        return Verb::Post;
    }
    if (value == QLatin1String("PUT")) {
        return Verb::Put;
    }
    if (value == QLatin1String("DELETE")) {
        return Verb::Delete;
    }
    return Verb::Get;
}

QByteArray SimpleApiJob::verbToString() const
{
    switch (_verb) {
    case Verb::Get:
        return QByteArrayLiteral("GET");
    case Verb::Post:
        return QByteArrayLiteral("POST");
    case Verb::Put:
        return QByteArrayLiteral("PUT");
    case Verb::Delete:
        return QByteArrayLiteral("DELETE");
    }
    return QByteArrayLiteral("GET");
}

void SimpleApiJob::addQueryParams(const QUrlQuery &params)
{
    _additionalParams = params;
}

void SimpleApiJob::addRawHeader(const QByteArray &headerName, const QByteArray &value)
{
    _request.setRawHeader(headerName, value);
}

QUrlQuery &SimpleApiJob::additionalParams()
{
    return _additionalParams;
}

QByteArray &SimpleApiJob::body()
{
    return _body;
}

QNetworkRequest &SimpleApiJob::request()
{
    return _request;
}

void SimpleApiJob::start()
{
    addRawHeader("OCS-APIREQUEST", "true");
    const auto url = Utility::concatUrlPath(account()->url(), path(), _additionalParams);
    // An empty body takes the call without a body argument, so a POST without data passes none.
    if (_body.isEmpty()) {
        sendRequest(verbToString(), url, _request);
    } else {
        sendRequest(verbToString(), url, _request, _body);
    }
    AbstractNetworkJob::start();
}

bool SimpleApiJob::finished()
{
    // toInt() yields 0 when the reply carries no HTTP status, for instance after a failed
    // connection.
    const auto httpStatusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qCWarning(lcSimpleApiJob) << "result: " << HttpLogger::redactedText(path()) << HttpLogger::redactedText(errorString())
                              << httpStatusCode;
    emit resultReceived(httpStatusCode);
    return true;
}

}
