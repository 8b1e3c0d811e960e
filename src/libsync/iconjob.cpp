/*
 * Fetches a resource with GET and follows redirects by hand, one request per hop. The constructor
 * calls get(), whose reply ends in finished(); that either calls get() again with the next target
 * or emits jobFinished or error and schedules the job's deletion. _redirects counts the hops
 * across these rounds.
 */
#include "iconjob.h"
#include "abstractnetworkjob.h"
#include "account.h"
#include "replylimiter.h"

namespace VRN {

IconJob::IconJob(const AccountPtr &account, const QUrl &url, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    get(url);
}

void IconJob::get(const QUrl &url)
{
    // Redirects are followed here rather than inside the network layer, so
    // that each hop goes through the account again: a hop to another server
    // leaves without the account's credentials.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const auto reply = _account->sendRawRequest("GET", url, request);
    ReplyLimiter::limit(reply, ReplyLimits::image());
    connect(reply, &QNetworkReply::finished, this, &IconJob::finished);
}

void IconJob::finished()
{
    const auto reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        return;
    }
    reply->deleteLater();

    const auto requestedUrl = reply->request().url();
    auto target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!target.isEmpty()) {
        target = requestedUrl.resolved(target);
        if (!AbstractNetworkJob::isHttpUrl(target)
            || (requestedUrl.scheme() == QLatin1String("https") && target.scheme() != QLatin1String("https"))) {
            deleteLater();
            emit error(QNetworkReply::InsecureRedirectError);
            return;
        }
        // The count rises before the test, so with maxRedirects at 10 nine hops are followed and
        // the tenth redirect is an error. A target equal to the requested URL would only loop.
        if (++_redirects >= maxRedirects || target == requestedUrl) {
            deleteLater();
            emit error(QNetworkReply::TooManyRedirectsError);
            return;
        }
        get(target);
        return;
    }

    deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        emit error(reply->error());
        return;
    }
    emit jobFinished(reply->readAll());
}

}
