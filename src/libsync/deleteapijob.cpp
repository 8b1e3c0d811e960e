/*
 * Sends a DELETE marked as an OCS call and passes the HTTP status on through result(). Both paths
 * of finished() emit that signal, so a receiver hears of failures too and has to judge by the
 * code.
 */
#include "deleteapijob.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcDeleteApiJob, "brightmere.sync.networkjob.jsonapi", QtInfoMsg)

DeleteApiJob::DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : SimpleFileJob(account, path, parent)
{
}

void DeleteApiJob::start()
{
    QNetworkRequest req;
    req.setRawHeader("OCS-APIREQUEST", "true");
    startRequest("DELETE", req);
}

bool DeleteApiJob::finished()
{
    qCInfo(lcDeleteApiJob) << "DeleteApiJob of" << reply()->request().url() << "FINISHED WITH STATUS" << reply()->error()
                           << (reply()->error() == QNetworkReply::NoError ? QString() : errorString());

    // An attribute that is not set converts to 0, so a request that got no HTTP response, such as
    // a refused connection, is reported as 0.
    const auto httpStatus = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();

    // Qt also turns HTTP error statuses into reply errors: a 404 takes this branch and is emitted
    // as 404.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcDeleteApiJob) << "Network error: " << path() << errorString() << httpStatus;
        emit result(httpStatus);
        return true;
    }

    // Replies about app passwords may carry secrets: only their size is logged.
    const auto replyData = reply()->readAll();
    qCInfo(lcDeleteApiJob) << "TMX Delete Job" << replyData.size() << "bytes";
    emit result(httpStatus);
    return SimpleFileJob::finished();
}

}
