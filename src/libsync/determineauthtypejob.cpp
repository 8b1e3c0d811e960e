/*
 * Probes the server with a GET on the account's URL and a PROPFIND on its WebDAV URL, then picks
 * the authentication type. Each reply handler stores its verdict, sets its done flag and calls
 * checkAllDone(), so the replies may arrive in either order. The later one triggers authType() and
 * the job's deletion, so an instance serves a single start().
 */
#include "determineauthtypejob.h"
#include "abstractcredentials.h"
#include "account.h"
#include "simplenetworkjob.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcDetermineAuthTypeJob, "brightmere.sync.networkjob.determineauthtype", QtInfoMsg)

DetermineAuthTypeJob::DetermineAuthTypeJob(const AccountPtr &account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

void DetermineAuthTypeJob::start()
{
    qCInfo(lcDetermineAuthTypeJob) << "Determining auth type for" << _account->davUrl().adjusted(QUrl::RemoveUserInfo);

    QNetworkRequest req;
    // No credentials of ours, and none the network layer cached for the URL.
    req.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    req.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);

    const auto getJob = _account->sendRequest("GET", _account->url(), req);
    const auto propfindJob = _account->sendRequest("PROPFIND", _account->davUrl(), req);

    for (const auto job : { getJob, propfindJob }) {
        // The result needs both probes, so neither may wait for longer than this limit.
        job->setTimeout(probeTimeoutMsec);
        // The probes carry no credentials, so a 401 is an expected answer here and says nothing
        // about the account's password.
        job->setIgnoreCredentialFailure(true);
    }

    connect(getJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const auto authChallenge = reply->rawHeader("WWW-Authenticate");
        if (reply->error() == QNetworkReply::AuthenticationRequiredError) {
            // Only a 401 that offers Basic or Bearer counts as Basic; another challenge, or a
            // reply without a 401, points to the login flow.
            _resultGet = authChallenge.startsWith("Basic") || authChallenge.startsWith("Bearer") ? Basic : LoginFlowV2;
        } else {
            _resultGet = LoginFlowV2;
        }
        // For a public share link this overrides whatever the GET suggested.
        if (_account->isPublicShareLink()) {
            _resultGet = Basic;
        }
        _getDone = true;
        checkAllDone();
    });
    connect(propfindJob, &SimpleNetworkJob::finishedSignal, this, [this](QNetworkReply *reply) {
        const auto authChallenge = reply->rawHeader("WWW-Authenticate").toLower();
        if (authChallenge.isEmpty()) {
            qCWarning(lcDetermineAuthTypeJob) << "Did not receive WWW-Authenticate reply to auth-test PROPFIND";
        } else {
            qCWarning(lcDetermineAuthTypeJob) << "Unknown WWW-Authenticate reply to auth-test PROPFIND:" << authChallenge;
        }
        // The verdict is Basic whatever the reply was; the challenge only reaches the log.
        _resultPropfind = Basic;
        _propfindDone = true;
        checkAllDone();
    });
}

void DetermineAuthTypeJob::checkAllDone()
{
    if (!_getDone || !_propfindDone) {
        return;
    }

    // Starts from Basic and moves to the login flow only if the GET suggested it and the server is
    // at least 16.0.0: the same GET verdict gives Basic on 15.0.0.
    auto result = _resultPropfind;
    if (_resultGet == Basic) {
        result = Basic;
    } else if (_resultGet == LoginFlowV2 && _account->serverVersionInt() >= Account::makeServerVersion(16, 0, 0)) {
        result = LoginFlowV2;
    }

    qCInfo(lcDetermineAuthTypeJob) << "Auth type for" << _account->davUrl().adjusted(QUrl::RemoveUserInfo) << "is" << result;
    emit authType(result);
    // This runs inside a reply handler, so the deletion is left to the event loop.
    deleteLater();
}

}
