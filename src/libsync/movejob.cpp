/*
 * Sends one MOVE request and emits the same signal when it ends, whatever the outcome. start()
 * combines the stored target, destination and extra headers; ifMatchOf() is a static helper that
 * computes a value a caller can put into those headers.
 */
#include "movejob.h"

#include "replyerrors.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace VRN {

Q_LOGGING_CATEGORY(lcMoveJob, "brightmere.sync.networkjob.move", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateRemoteMove)

MoveJob::MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
{
}

MoveJob::MoveJob(AccountPtr account, const QUrl &url, const QString &destination, const QMap<QByteArray, QByteArray> &headers,
    QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(headers)
{
}

void MoveJob::start()
{
    QNetworkRequest req;
    // The slash stays unescaped so that the path keeps its segments: "/a b/c" is sent as
    // "/a%20b/c".
    req.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    for (auto it = _extraHeaders.cbegin(); it != _extraHeaders.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }

    auto *reply = sendRequest("MOVE", _url.isValid() ? _url : makeDavUrl(path()), req);
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcPropagateRemoteMove) << " Network error: " << replyErrorText(*reply);
    }
    AbstractNetworkJob::start();
}

QByteArray MoveJob::ifMatchOf(const SyncFileItem &item)
{
    // The two literal ETags count as missing, like an empty one. Any other is wrapped in the
    // quotes If-Match needs: abc becomes "abc".
    if (item.isDirectory() || item._movesWithServerChange || item._etag.isEmpty() || item._etag == "_invalid_" || item._etag == "empty_etag") {
        return {};
    }
    return '"' + item._etag + '"';
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    // Emitted after a failure too, so a receiver has to check the reply's error itself.
    emit finishedSignal();
    return true;
}

}
