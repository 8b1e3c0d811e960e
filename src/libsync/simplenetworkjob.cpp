/*
 * Sends the caller's request to a full URL, with no path of its own, and emits the finished reply
 * whether it succeeded or failed.
 */
#include "simplenetworkjob.h"

namespace VRN {

SimpleNetworkJob::SimpleNetworkJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QIODevice *requestBody)
{
    const auto reply = sendRequest(verb, url, req, requestBody);
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    emit finishedSignal(reply());
    return true;
}

}
