/*
 * Drives a browser login in two phases that share one timer and the flags _busy and _tokenReady.
 * fetchNewToken asks the server for a login page and a poll token, and handleStartReply stores
 * them, hands the link to the browser or clipboard and starts the timer. Each tick then lowers a
 * countdown, and at zero the token is posted to the poll endpoint. handlePollReply either begins
 * the next countdown or reports the login name and app password through result(). Both replies
 * pass through handleResponse, which checks the addresses and reports errors.
 */
#include "flow2auth.h"

#include "abstractnetworkjob.h"
#include "account.h"
#include "guiutility.h"
#include "replylimiter.h"
#include "simplenetworkjob.h"
#include "utility.h"
#include "utilitywin.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

namespace VRN {

Q_LOGGING_CATEGORY(lcFlow2auth, "brightmere.sync.credentials.flow2auth", QtInfoMsg)

namespace {
    constexpr qint64 flowRequestTimeoutMsec = 30000;

    // Lowers the job's timeout to at most 30 seconds: 60000 becomes 30000, while 20000 stays as it
    // is. The deadline in the reply limits is set to 30 seconds in either case.
    void limitTimeout(SimpleNetworkJob *job)
    {
        if (job->timeoutMsec() > flowRequestTimeoutMsec) {
            job->setTimeout(flowRequestTimeoutMsec);
        }
        // Small documents, and a server that keeps sending is not waited for.
        auto limits = ReplyLimits::small();
        limits.deadlineMsec = flowRequestTimeoutMsec;
        job->setReplyLimits(limits);
    }
}

Flow2Auth::Flow2Auth(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
    // One tick stands for one second. The countdown and the poll limit count ticks and not clock
    // time, so a shorter interval speeds up both.
    _pollTimer.setInterval(1000);
    connect(&_pollTimer, &QTimer::timeout, this, &Flow2Auth::slotPollTimerTimeout);
}

void Flow2Auth::start()
{
    openBrowser();
}

void Flow2Auth::openBrowser()
{
    fetchNewToken(OpenInBrowser);
}

void Flow2Auth::copyLinkToClipboard()
{
    fetchNewToken(CopyToClipboard);
}

// Starts a login with a new link and token, for the first time or in place of an earlier one. A
// call while a request is out, or after the account has gone, is dropped without a signal.
// Clearing _tokenReady makes ticks and slotPollNow() do nothing until the new token has arrived,
// even if the timer still runs from the earlier link.
void Flow2Auth::fetchNewToken(LinkAction action)
{
    if (_busy || !_account) {
        return;
    }
    _busy = true;
    _tokenReady = false;
    emit statusChanged(FetchingToken, 0);

    const auto url = Utility::concatUrlPath(QUrl(_account->url().toString()), QStringLiteral("/index.php/login/v2"), QUrlQuery());
    // Kept for the whole flow: if the login began over https, handleResponse insists on https for
    // the addresses in the start reply and in the poll replies.
    _httpsRequired = url.scheme() == QLatin1String("https");

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    auto job = _account->sendRequest("POST", url, request);
    limitTimeout(job);
    // With the flow as context, a reply that comes after its deletion calls nothing.
    connect(job, &SimpleNetworkJob::finishedSignal, this, [this, action](QNetworkReply *reply) {
        handleStartReply(reply, action);
    });
}

// Accepts the start reply if it holds the poll token, the poll endpoint and the login page; if one
// is missing, the attempt ends here.
void Flow2Auth::handleStartReply(QNetworkReply *reply, LinkAction action)
{
    bool reported = false;
    const auto json = handleResponse(reply, &reported);
    QString pollToken;
    QString pollEndpoint;
    QString loginUrl;
    if (!json.isEmpty()) {
        const auto poll = json.value(QLatin1String("poll")).toObject();
        pollToken = poll.value(QLatin1String("token")).toString();
        pollEndpoint = poll.value(QLatin1String("endpoint")).toString();
        loginUrl = json.value(QLatin1String("login")).toString();
    }
    if (pollToken.isEmpty() || pollEndpoint.isEmpty() || loginUrl.isEmpty()) {
        // The timer may still be running for an earlier link. That link is given up too, since
        // _tokenReady stays false until another fetch succeeds.
        _pollTimer.stop();
        _busy = false;
        // Without a login page nothing can go on: say so instead of
        // leaving the caller waiting (also for a 404, which the server
        // sends when it has no browser login).
        if (!reported) {
            emit result(Error,
                tr("The server did not start the browser login. Please check the server address, or try again later."));
        }
        return;
    }

    _loginUrl = QUrl(loginUrl);
    // Lets the login page fill in the user name, taken from the credentials or else from the
    // system user. The new item is added to the query already there, so "?a=1" becomes
    // "?a=1&user=anna".
    if (_account->isUsernamePrefillSupported()) {
        auto userName = _account->userFromCredentials();
        if (userName.isEmpty()) {
            userName = Utility::getCurrentUserName();
        }
        if (!userName.isEmpty()) {
            QUrlQuery query(_loginUrl);
            query.addQueryItem(QStringLiteral("user"), userName);
            _loginUrl.setQuery(query);
        }
    }

    _pollToken = pollToken;
    _pollEndpoint = pollEndpoint;
    qCInfo(lcFlow2auth) << "setting login flow poll timer interval to" << _pollTimer.interval() << "msec";
    // The first poll comes on the third tick. Resetting _secondsPolled gives each new link the
    // full poll limit.
    _pollIntervalSeconds = 3;
    _secondsLeft = _pollIntervalSeconds;
    _secondsPolled = 0;
    emit statusChanged(CountingDown, int(_secondsLeft));
    if (!_pollTimer.isActive()) {
        _pollTimer.start();
    }

    if (action == OpenInBrowser) {
        // If no browser opens, NotSupported is reported, but the timer goes on and the login can
        // still be completed with this link.
        if (!Utility::openBrowser(loginLink())) {
            emit result(NotSupported);
        }
    } else {
        QGuiApplication::clipboard()->setText(loginLink().toString(QUrl::FullyEncoded));
        emit statusChanged(LinkCopied, 0);
    }
    // These flags change last, so a tick that arrives while the link is being handed over does not
    // start a poll.
    _busy = false;
    _tokenReady = true;
}

// Handles one tick. With an interval of 3, the first two ticks report 2 and 1 seconds left and the
// third sends the poll request. From then on _busy stays set until handlePollReply, so further
// ticks do nothing and polls do not overlap.
void Flow2Auth::slotPollTimerTimeout()
{
    if (_busy || !_tokenReady || !_account) {
        return;
    }
    _busy = true;
    // Ticks that return above are not counted, so waiting for a reply does not use up the limit.
    // With the default of 1200, the 1201st counted tick gives up.
    ++_secondsPolled;
    if (_secondsPolled > _pollLimitSeconds) {
        qCWarning(lcFlow2auth) << "Giving up the login flow after" << _pollLimitSeconds << "seconds";
        // Clears the token and _busy before result() is emitted, so a receiver can start a new
        // login from its slot.
        stopPolling();
        emit result(Error, tr("The login in the browser was not completed in time. Please start it again."));
        return;
    }
    --_secondsLeft;
    if (_secondsLeft > 0) {
        emit statusChanged(CountingDown, int(_secondsLeft));
        _busy = false;
        return;
    }

    emit statusChanged(Polling, 0);
    QUrlQuery form;
    form.setQuery(QStringLiteral("token=%1").arg(_pollToken));
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    auto body = new QBuffer;
    body->setData(form.toString(QUrl::FullyEncoded).toLatin1());
    // The endpoint is parsed with fromUserInput, just as in handleResponse, so the address
    // requested is the one that was checked.
    auto job = _account->sendRequest("POST", QUrl::fromUserInput(_pollEndpoint), request, body);
    limitTimeout(job);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &Flow2Auth::handlePollReply);
}

// Ends the flow if the reply names the server, the login name and the app password. Anything less
// counts as "not granted yet" and starts the next countdown, even when handleResponse has just
// reported an error, so one failed poll does not end the login.
void Flow2Auth::handlePollReply(QNetworkReply *reply)
{
    bool reported = false;
    const auto json = handleResponse(reply, &reported);
    QUrl serverUrl;
    QString loginName;
    QString appPassword;
    if (!json.isEmpty()) {
        serverUrl = QUrl(json.value(QLatin1String("server")).toString());
        loginName = json.value(QLatin1String("loginName")).toString();
        appPassword = json.value(QLatin1String("appPassword")).toString();
    }
    if (serverUrl.isEmpty() || loginName.isEmpty() || appPassword.isEmpty()) {
        _secondsLeft = _pollIntervalSeconds;
        emit statusChanged(CountingDown, int(_secondsLeft));
        _busy = false;
        return;
    }

    _pollTimer.stop();
    qCInfo(lcFlow2auth) << "Success getting the appPassword for user: " << loginName << ", server: " << serverUrl.toString();
    // The account takes the address the server gave before result() is emitted, so receivers
    // already find the new one.
    _account->setUrl(serverUrl);
    stopPolling();
    emit result(LoggedIn, QString(), loginName, appPassword);
}

// Forgets the link and the token and returns to the idle state. With _tokenReady false, ticks and
// slotPollNow() have no effect, and with _busy false, fetchNewToken can start again.
void Flow2Auth::stopPolling()
{
    _pollTimer.stop();
    _loginUrl.clear();
    _pollToken.clear();
    _pollEndpoint.clear();
    _busy = false;
    _tokenReady = false;
}

void Flow2Auth::slotPollNow()
{
    if (_busy || !_tokenReady) {
        return;
    }
    // The tick handler lowers this to 0 and so polls at once. The call counts as one tick towards
    // the poll limit.
    _secondsLeft = 1;
    slotPollTimerTimeout();
}

// Checks a start or poll reply and gives back its JSON object. The body is parsed before the
// network error is looked at, because an error reply may carry an "error" text of its own. An
// empty object tells the caller that there is nothing to use.
QJsonObject Flow2Auth::handleResponse(QNetworkReply *reply, bool *reported)
{
    *reported = false;
    QJsonParseError parseError;
    const auto document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    const auto json = document.object();
    const bool parsed = parseError.error == QJsonParseError::NoError;

    // A poll reply names its address in "server", a start reply in "poll.endpoint", so the second
    // is looked at when the first is empty. If an https login gets a non-empty object with
    // neither, that is refused as well.
    if (reply->error() == QNetworkReply::NoError && parsed && !json.isEmpty() && _httpsRequired) {
        auto serverUrl = json.value(QLatin1String("server")).toString();
        if (serverUrl.isEmpty()) {
            serverUrl = json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString();
        }
        if (!serverUrl.isEmpty()) {
            qCDebug(lcFlow2auth) << "Server url returned is" << serverUrl;
        }
        if (serverUrl.isEmpty() || QUrl::fromUserInput(serverUrl).scheme() != QLatin1String("https")) {
            qCWarning(lcFlow2auth) << "Returned server url | poll endpoint does not start with https";
            *reported = true;
            emit result(Error,
                tr("The returned server URL does not start with HTTPS despite the login URL started with HTTPS. "
                   "Login will not be possible because this might be a security issue. Please contact your administrator."));
            return {};
        }
    }

    if (reply->error() == QNetworkReply::NoError && parsed && !json.isEmpty()) {
        // The addresses are requested next: a "file:" one would make the
        // client read local paths.
        const auto named = { json.value(QLatin1String("server")).toString(),
            json.value(QLatin1String("poll")).toObject().value(QLatin1String("endpoint")).toString() };
        for (const auto &address : named) {
            if (!address.isEmpty() && !AbstractNetworkJob::isHttpUrl(QUrl::fromUserInput(address))) {
                qCWarning(lcFlow2auth) << "Returned server url | poll endpoint is not a web address" << address;
                *reported = true;
                emit result(Error,
                    tr("The server answered with an address that is not a web address. Login will not be possible. "
                       "Please contact your administrator."));
                return {};
            }
        }
    }

    // Valid JSON that is an empty object or no object at all, such as "[]", also ends here. It
    // comes back empty with nothing reported, and the caller has to deal with it.
    if (reply->error() == QNetworkReply::NoError && parsed) {
        return json;
    }

    const auto httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString errorText;
    const auto jsonError = json.value(QLatin1String("error")).toString();
    // The first match decides the message: a 503 is shown as maintenance even if its body holds a
    // JSON error, and the parse message is left for replies that arrived without any error.
    if (httpStatus == 503) {
        errorText = tr("The server is temporarily unavailable because it is in maintenance mode. "
                       "Please try again once maintenance has finished.");
    } else if (!jsonError.isEmpty()) {
        errorText = tr("An unexpected error occurred when trying to access the server. "
                       "Please try to access it again later or contact your server administrator if the issue continues.");
        qCWarning(lcFlow2auth) << "Error returned from JSON:" << jsonError;
    } else if (!ReplyLimiter::errorOf(reply).isEmpty()) {
        errorText = ReplyLimiter::errorOf(reply);
    } else if (reply->error() != QNetworkReply::NoError) {
        errorText = tr("An unexpected error occurred when trying to access the server. "
                       "Please try to access it again later or contact your server administrator if the issue continues.");
        const auto hsts = AbstractNetworkJob::hstsErrorStringFromReply(reply);
        qCWarning(lcFlow2auth) << "Error string returned from the server:" << (hsts.isEmpty() ? reply->errorString() : hsts);
    } else {
        errorText = tr("We couldn't parse the server response. "
                       "Please try connecting again later or contact your server administrator if the issue continues.");
    }
    qCWarning(lcFlow2auth) << "Error when requesting:" << reply->url() << "- json returned:" << json
                           << "- http status code:" << httpStatus << "- error:" << parseError.errorString();
    // A 404 is logged but not reported, since the server answers polls this way until access is
    // granted. handlePollReply then keeps counting down, and handleStartReply emits a message of
    // its own.
    if (reply->error() != QNetworkReply::ContentNotFoundError) {
        *reported = true;
        emit result(Error, errorText);
    }
    return {};
}

}
