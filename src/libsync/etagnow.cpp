/*
 * Runs a one-property PROPFIND and reports its outcome through a callback, with an empty ETag on
 * failure. Both handlers are connected before the job starts, and they hold their own copies of
 * the path and callback because the request outlives this call.
 */
#include "etagnow.h"

#include "propfindjob.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcEtagNow, "brightmere.sync.etagnow", QtInfoMsg)

PropfindJob *askEtagNow(const AccountPtr &account, const QString &path, QObject *context,
    const std::function<void(const QByteArray &etag)> &done)
{
    auto *job = new PropfindJob(account, path, context);
    job->setProperties({ QByteArrayLiteral("getetag") });
    QObject::connect(job, &PropfindJob::result, context, [path, done](const QVariantMap &values) {
        const QByteArray etag = parseEtag(values.value(QStringLiteral("getetag")).toString().toUtf8().constData());
        qCInfo(lcEtagNow) << path << "has the ETag" << etag;
        done(etag);
    });
    QObject::connect(job, &PropfindJob::finishedWithError, context, [path, done](QNetworkReply *reply) {
        qCInfo(lcEtagNow) << "No ETag of" << path << ":" << (reply ? reply->errorString() : QString());
        done({});
    });
    job->start();
    return job;
}

}
