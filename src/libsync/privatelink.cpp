/*
 * Finds a private link with one PROPFIND: the fallback link is made before the request goes out,
 * and a handler for the result and one for an error each pass a link to the callback.
 */
#include "privatelink.h"
#include "account.h"
#include "davpropertyname.h"
#include "propfindjob.h"

namespace VRN {

void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath, const QByteArray &numericFileId,
    QObject *target, const std::function<void(const QString &url)> &targetFun)
{
    QString oldUrl;
    if (!numericFileId.isEmpty()) {
        oldUrl = account->deprecatedPrivateLinkUrl(numericFileId).toString(QUrl::FullyEncoded);
    }

    const auto job = new PropfindJob(account, remotePath, target);
    job->setProperties({ QByteArray(hfNamespaceUri) + ":fileid", QByteArray(hfNamespaceUri) + ":privatelink" });
    job->setTimeout(10 * 1000);
    // The lambda holds copies, as the function has returned by the time the reply comes; `target`
    // as context cuts the connection when it is destroyed.
    QObject::connect(job, &PropfindJob::result, target, [=](const QVariantMap &result) {
        const auto privateLinkUrl = result.value(QStringLiteral("privatelink")).toString();
        const auto fileId = result.value(QStringLiteral("fileid")).toByteArray();
        if (!privateLinkUrl.isEmpty()) {
            targetFun(privateLinkUrl);
        } else if (!fileId.isEmpty()) {
            targetFun(account->deprecatedPrivateLinkUrl(fileId).toString(QUrl::FullyEncoded));
        } else {
            targetFun(oldUrl);
        }
    });
    QObject::connect(job, &PropfindJob::finishedWithError, target, [=](QNetworkReply *) { targetFun(oldUrl); });
    job->start();
}

}
