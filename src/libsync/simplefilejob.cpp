/*
 * Starts a request with the caller's verb, either for the job's own path below the WebDAV URL or
 * for a full URL, and emits the finished reply. Both startRequest() overloads end in the second
 * one, which remembers the verb for the log line in finished().
 */
#include "simplefilejob.h"

#include "replyerrors.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSimpleFileJob, "brightmere.sync.networkjob.simplefilejob", QtInfoMsg)

SimpleFileJob::SimpleFileJob(const AccountPtr &account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QNetworkRequest &req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req,
    QIODevice *requestBody)
{
    _verb = verb;
    const auto reply = sendRequest(verb, url, req, requestBody);

    // An error already set here is only logged; the job still starts and the caller gets the
    // reply.
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << replyErrorText(*reply);
    }
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << reply()->request().url() << "FINISHED WITH STATUS"
                            << replyStatusString();
    emit finishedSignal(reply());
    return true;
}

}
