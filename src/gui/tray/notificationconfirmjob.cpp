#include "notificationconfirmjob.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QRegularExpression>

namespace VRN {

Q_LOGGING_CATEGORY(lcNotificationsJob, "brightmere.gui.notifications", QtInfoMsg)

NotificationConfirmJob::NotificationConfirmJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    setIgnoreCredentialFailure(true);
}

void NotificationConfirmJob::setLinkAndVerb(const QUrl &link, const QByteArray &verb)
{
    _link = link;
    _verb = verb;
}

void NotificationConfirmJob::start()
{
    if (!_link.isValid()) {
        qCWarning(lcNotificationsJob) << "Attempt to trigger invalid URL: " << _link.toString();
        return;
    }
    QNetworkRequest request;
    request.setRawHeader("Ocs-APIREQUEST", "true");
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    sendRequest(_verb, _link, request);
    AbstractNetworkJob::start();
}

bool NotificationConfirmJob::finished()
{
    const auto replyData = QString::fromUtf8(reply()->readAll());
    static const QRegularExpression statusCode(QStringLiteral("<statuscode>(\\d+)</statuscode>"));
    const auto match = statusCode.match(replyData);
    const int code = match.hasMatch() ? match.captured(1).toInt() : 0;
    emit jobFinished(replyData, code);
    return true;
}

}
