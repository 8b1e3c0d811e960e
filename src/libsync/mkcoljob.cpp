/*
 * Sends one MKCOL request and turns its reply into one of two signals. The constructors only store
 * the target and headers; start() builds the request from them, and finished() picks the signal by
 * the reply's error.
 */
#include "mkcoljob.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcMkColJob, "brightmere.sync.networkjob.mkcol", QtInfoMsg)

MkColJob::MkColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

MkColJob::MkColJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
    QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("Content-Length", "0");
    // Set after Content-Length, so an extra header of that name replaces the "0".
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }

    // The path constructors leave _url default-constructed and so invalid, which selects the URL
    // built from path() here.
    sendRequest("MKCOL", _url.isValid() ? _url : makeDavUrl(path()), req);
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    if (reply()->error() != QNetworkReply::NoError) {
        emit finishedWithError(reply());
    } else {
        emit finishedWithoutError();
    }
    return true;
}

}
