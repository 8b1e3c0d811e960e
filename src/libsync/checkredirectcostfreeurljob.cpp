/*
 * Asks the account's server for one small page with redirects turned off, so that a 3xx status
 * reaches finished() and goes out through jobFinished as it is. A timeout is signalled first and
 * then left to the base class.
 */
#include "checkredirectcostfreeurljob.h"
#include "account.h"
#include "utility.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcCheckRedirectCostFreeUrl, "brightmere.sync.networkjob.checkredirectcostfreeurl", QtInfoMsg)

CheckRedirectCostFreeUrlJob::CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QStringLiteral("status.php"), parent)
{
    setIgnoreCredentialFailure(true);
    setReplyLimits(ReplyLimits::small());
}

void CheckRedirectCostFreeUrlJob::start()
{
    setFollowRedirects(false);
    // The address is built here, so the status.php path given to the base class does not decide
    // what is fetched.
    sendRequest("GET", Utility::concatUrlPath(account()->url(), QStringLiteral("/index.php/204")));
    AbstractNetworkJob::start();
}

void CheckRedirectCostFreeUrlJob::onTimedOut()
{
    qCDebug(lcCheckRedirectCostFreeUrl) << "TIMEOUT";
    if (reply() && reply()->isRunning()) {
        emit timeout(reply()->url());
    } else if (!reply()) {
        qCDebug(lcCheckRedirectCostFreeUrl) << "Timeout without a reply?";
    }
    AbstractNetworkJob::onTimedOut();
}

bool CheckRedirectCostFreeUrlJob::finished()
{
    // Without an HTTP answer the attribute is invalid and toInt() yields 0.
    const auto statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The range only decides about the log line; the signal carries whatever status arrived.
    if (statusCode >= 301 && statusCode <= 307) {
        const auto redirectionTarget = reply()->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        qCDebug(lcCheckRedirectCostFreeUrl) << "Redirecting cost-free URL" << reply()->url() << " to"
                                            << redirectionTarget;
    }
    emit jobFinished(statusCode);
    return true;
}

}
