#include "ocsjob.h"

#include "account.h"
#include "replylimiter.h"
#include "utility.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QtConcurrent/QtConcurrentRun>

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
    // The id comes from the server: encoded, it names one path segment and
    // cannot reach another endpoint. An empty id would name the collection,
    // and one of dots alone is folded away by every URL (%2E is a dot too):
    // neither is sent.
    if (id.isEmpty() || id.count(QLatin1Char('.')) == id.size()) {
        _refusal = tr("The server named an item \"%1\" that cannot be asked for.").arg(id);
    }
    setPath(path() + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id)));
}

void OcsJob::start()
{
    if (!_refusal.isEmpty()) {
        qCWarning(lcOcs) << "Not sending" << _verb << "to" << path() << "-" << _refusal;
        // Reported later, as a reply would be: callers connect before they start.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit ocsError(0, _refusal);
                deleteLater();
            },
            Qt::QueuedConnection);
        return;
    }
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

void OcsJob::newReplyHook(QNetworkReply *reply)
{
    _replyData.clear();
    if (!_parseReplyInWorker) {
        return;
    }
    // Taken as it arrives and in parts: copying a long reply out in one go
    // holds up the GUI thread. The size cap is then kept here.
    connect(reply, &QIODevice::readyRead, this, [this, reply] {
        if (reply == this->reply()) {
            readSomeReply();
        }
    });
}

bool OcsJob::readSomeReply()
{
    constexpr qint64 partSize = 512 * 1024;
    const auto reply = this->reply();
    // A reply stopped at its size cap or deadline is closed: what was read is all.
    if (!reply->isOpen()) {
        return true;
    }
    _replyData += reply->read(partSize);
    // What Qt holds unread counts too: each read lets its network thread
    // fetch a whole read buffer more.
    const auto maxBytes = replyLimits().maxBytes;
    if (maxBytes > 0 && _replyData.size() + reply->bytesAvailable() > maxBytes && reply->isRunning()) {
        ReplyLimiter::stopOversized(reply, maxBytes);
        return true;
    }
    if (reply->bytesAvailable() <= 0) {
        return true;
    }
    if (!_readQueued) {
        // The rest in the next turn; readyRead does not come again for it.
        _readQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this, reply] {
                _readQueued = false;
                if (reply != this->reply()) {
                    return;
                }
                if (readSomeReply() && reply->isFinished()) {
                    parseInWorker();
                }
            },
            Qt::QueuedConnection);
    }
    return false;
}

bool OcsJob::finished()
{
    if (!_parseReplyInWorker) {
        // A reply stopped at its size cap or deadline is closed: nothing to read.
        const auto replyData = reply()->isOpen() ? reply()->readAll() : QByteArray();
        QJsonParseError error {};
        auto json = QJsonDocument::fromJson(replyData, &error);
        report(std::move(json), error, replyData.size(), reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            reply()->error(), reply()->rawHeader(QByteArrayLiteral("ETag")));
        return true;
    }
    // Deleted once the parsed reply was reported.
    if (!_readQueued && readSomeReply()) {
        parseInWorker();
    }
    return false;
}

void OcsJob::parseInWorker()
{
    // Stopping an oversized reply finishes it from inside the last read.
    if (_parseStarted) {
        return;
    }
    _parseStarted = true;
    struct Parsed {
        QJsonDocument json;
        QJsonParseError error {};
    };
    const int httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto replyError = reply()->error();
    const auto etag = reply()->rawHeader(QByteArrayLiteral("ETag"));
    const auto replyData = std::exchange(_replyData, QByteArray());
    // The bytes are shared with the task; the document comes back by value.
    auto watcher = new QFutureWatcher<Parsed>(this);
    connect(watcher, &QFutureWatcher<Parsed>::finished, this, [this, watcher, size = replyData.size(), httpStatus, replyError, etag] {
        auto parsed = watcher->result();
        report(std::move(parsed.json), parsed.error, size, httpStatus, replyError, etag);
        deleteLater();
    });
    watcher->setFuture(QtConcurrent::run([replyData, preparation = _preparation] {
        Parsed parsed;
        parsed.json = QJsonDocument::fromJson(replyData, &parsed.error);
        if (parsed.error.error == QJsonParseError::NoError && preparation) {
            preparation(parsed.json);
        }
        return parsed;
    }));
}

void OcsJob::report(QJsonDocument json, const QJsonParseError &error, qsizetype replySize, int httpStatus,
    QNetworkReply::NetworkError replyError, const QByteArray &etag)
{
    const auto requestUrl = this->requestUrl({}).toString(QUrl::RemoveQuery);
    int statusCode = 0;
    QString message;
    if (replyError != QNetworkReply::NoError && replyError < QNetworkReply::ContentAccessDenied) {
        // A reply cut off (stopped at its size cap, or its connection lost)
        // is a failure, whatever its status said: the part read before may
        // be a whole document of its own.
        json = QJsonDocument();
        message = errorString();
        qCWarning(lcOcs) << "Reply to" << _verb << requestUrl << "parameters:" << parameterNamesForLog() << "was cut off after"
                         << replySize << "bytes";
    } else if (error.error != QJsonParseError::NoError) {
        statusCode = httpStatus;
        json = QJsonDocument();
        // The body may hold share tokens or addresses: only its size is logged.
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << requestUrl << "parameters:" << parameterNamesForLog()
                         << error.errorString() << ":" << replySize << "bytes";
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    if (!_passStatusCodes.contains(statusCode)) {
        qCWarning(lcOcs) << "Reply to" << _verb << requestUrl << "parameters:" << parameterNamesForLog()
                         << "has unexpected status code:" << statusCode << replySize << "bytes";
        emit ocsError(statusCode, message);
    } else {
        if (!etag.isEmpty()) {
            emit etagResponseHeaderReceived(etag, statusCode);
        }
        emit jobFinished(json, statusCode);
    }
}

}
