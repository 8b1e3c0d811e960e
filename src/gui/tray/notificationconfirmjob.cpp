/*
 * Sends one notification action to the account's server and reports the outcome through
 * jobFinished(). setLinkAndVerb() has to come before start(), which checks the link and either
 * sends the request or ends the job through finishRefused(). An answer arrives in finished(),
 * where the status code is taken from the body.
 */
#include "notificationconfirmjob.h"

#include "account.h"

#include <QLoggingCategory>
#include <QRegularExpression>

namespace VRN {

Q_LOGGING_CATEGORY(lcNotificationsJob, "brightmere.gui.notifications", QtInfoMsg)

NotificationConfirmJob::NotificationConfirmJob(AccountPtr account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

bool NotificationConfirmJob::isOnAccountServer(const QUrl &link, const QUrl &accountUrl)
{
    const auto defaultPort = [](const QUrl &url) {
        const auto scheme = url.scheme().toLower();
        return scheme == QLatin1String("https") ? 443 : (scheme == QLatin1String("http") ? 80 : -1);
    };
    // An empty host never matches, even if the account's is empty too, and a link that brings its
    // own user name or password is refused.
    return link.scheme().compare(accountUrl.scheme(), Qt::CaseInsensitive) == 0
        && link.host().compare(accountUrl.host(), Qt::CaseInsensitive) == 0 && !link.host().isEmpty()
        && link.port(defaultPort(link)) == accountUrl.port(defaultPort(accountUrl)) && link.userInfo().isEmpty();
}

void NotificationConfirmJob::start()
{
    // This also catches a job started without a link, since an empty QUrl isn't valid.
    if (!_link.isValid()) {
        qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << _link.toString();
        finishRefused();
        return;
    }
    // The request carries the account's credentials: a server-given link to
    // another server never gets them.
    if (!isOnAccountServer(_link, account()->url())) {
        qCWarning(lcNotificationsJob) << "Refusing to trigger an action outside the account's server:" << _link.host();
        finishRefused();
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

void NotificationConfirmJob::finishRefused()
{
    // Nothing was sent, yet the caller counts the request as running until
    // the job reports: it ends like a request without an answer.
    QMetaObject::invokeMethod(
        this,
        [this] {
            emit jobFinished(QString(), 0);
            deleteLater();
        },
        Qt::QueuedConnection);
}

bool NotificationConfirmJob::finished()
{
    const auto replyText = QString::fromUtf8(reply()->readAll());
    int replyCode = 0;
    // Only a body with exactly this XML declaration is searched. "<statuscode>200</statuscode>" in
    // it gives 200; without a match the code stays 0.
    if (replyText.contains(QLatin1String("<?xml version=\"1.0\"?>"))) {
        static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
        const auto match = statusCode.match(replyText);
        if (match.hasMatch()) {
            replyCode = match.captured(1).toInt();
        }
    }
    emit jobFinished(replyText, replyCode);
    return true;
}

}
