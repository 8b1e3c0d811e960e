#include "ocsjob.h"

#include "account.h"
#include "utility.h"

#include <QBuffer>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcOcs, "brightmere.gui.sharing.ocs", QtInfoMsg)

namespace {
    // UTF-8, every byte but the unreserved characters as %XX: a space is
    // %20, never "+", and "&", "=", "+" and "/" are escaped too.
    QByteArray percentEncoded(const QString &text)
    {
        return QUrl::toPercentEncoding(text);
    }
}

OcsJob::OcsJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
{
    _passStatusCodes = { 100, 200, 304 };
    // An OCS failure is the caller's to report; it never signs the account out.
    setIgnoreCredentialFailure(true);
}

void OcsJob::appendPath(const QString &id)
{
    setPath(path() + QLatin1Char('/') + id);
}

void OcsJob::start()
{
    addRawHeader(QByteArrayLiteral("Ocs-APIREQUEST"), QByteArrayLiteral("true"));
    addRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));

    QUrlQuery query;
    QByteArray body;
    if (_verb == "GET") {
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            query.addQueryItem(QString::fromLatin1(percentEncoded(it.key())), QString::fromLatin1(percentEncoded(it.value())));
        }
    } else if (_verb == "POST" || _verb == "PUT") {
        QByteArrayList entries;
        for (auto it = _params.cbegin(); it != _params.cend(); ++it) {
            entries.append(percentEncoded(it.key()) + '=' + percentEncoded(it.value()));
        }
        body = entries.join('&');
    }
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    sendRequest(_verb, requestUrl(query), _request, body);
    AbstractNetworkJob::start();
}

QUrl OcsJob::requestUrl(const QUrlQuery &query) const
{
    // Joined like Utility::concatUrlPath, but the job's path is taken as
    // written: an item id that was percent-encoded stays one path segment.
    auto url = Utility::concatUrlPath(account()->url(), QString(), query);
    auto joined = url.path(QUrl::FullyEncoded);
    const auto own = path();
    if (!own.isEmpty()) {
        if (joined.endsWith(QLatin1Char('/')) && own.startsWith(QLatin1Char('/'))) {
            joined.chop(1);
        } else if (!joined.endsWith(QLatin1Char('/')) && !own.startsWith(QLatin1Char('/'))) {
            joined += QLatin1Char('/');
        }
        joined += own;
    }
    url.setPath(joined, QUrl::TolerantMode);
    return url;
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const auto meta = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("meta")).toObject();
    message = meta.value(QStringLiteral("message")).toString();
    const auto code = meta.value(QStringLiteral("statuscode"));
    return code.isDouble() ? code.toInt() : 0;
}

QString OcsJob::parameterNamesForLog() const
{
    auto names = _params.keys();
    names.sort();
    return names.join(QLatin1Char(','));
}

bool OcsJob::finished()
{
    const auto replyData = reply()->readAll();
    QJsonParseError error {};
    auto json = QJsonDocument::fromJson(replyData, &error);
    const auto requestUrl = this->requestUrl({}).toString(QUrl::RemoveQuery);

    int statusCode = 0;
    QString message;
    if (error.error != QJsonParseError::NoError) {
        statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        json = QJsonDocument();
        // A reply cut off after a good status (stopped at its size cap, or
        // its connection lost) is a failure, whatever the status said.
        if (reply()->error() != QNetworkReply::NoError && reply()->error() < QNetworkReply::ContentAccessDenied) {
            statusCode = 0;
            message = errorString();
        }
        // The body may hold share tokens or addresses: only its size is logged.
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << requestUrl << "parameters:" << parameterNamesForLog()
                         << error.errorString() << ":" << replyData.size() << "bytes";
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    if (!_passStatusCodes.contains(statusCode)) {
        qCWarning(lcOcs) << "Reply to" << _verb << requestUrl << "parameters:" << parameterNamesForLog()
                         << "has unexpected status code:" << statusCode << replyData.size() << "bytes";
        emit ocsError(statusCode, message);
    } else {
        const auto etag = reply()->rawHeader(QByteArrayLiteral("ETag"));
        if (!etag.isEmpty()) {
            emit etagResponseHeaderReceived(etag, statusCode);
        }
        emit jobFinished(json, statusCode);
    }
    return true;
}

}
