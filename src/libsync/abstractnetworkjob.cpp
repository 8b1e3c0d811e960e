/*
 * Carries a job's HTTP request from sending to its final answer. The sendRequest() overloads pass
 * it to the account and record what kind of body it has, and adoptRequest() then ties the reply to
 * the job's timer, limits and signals. Replies come back through slotFinished(), which either
 * sends the request again (re-send, retry, redirect) and returns early, or hands the last reply to
 * finished(). A request that cannot be sent again is replaced by an UnsentReply, so its failure
 * takes the same path as a network error.
 */
#include "abstractnetworkjob.h"
#include "abstractcredentials.h"
#include "account.h"
#include "asserts.h"
#include "httplogger.h"
#include "networkjoblog.h"
#include "replyerrors.h"
#include "utility.h"

#include <QCoreApplication>
#include <QHstsPolicy>
#include <QHttpMultiPart>
#include <QMetaEnum>
#include <QNetworkAccessManager>

namespace VRN {

// In seconds. An unset or non-numeric variable gives 0, which configuredTimeoutMsec() replaces
// with the default: 300 becomes 300000 ms, while a value of 60 gives 60000 ms.
int AbstractNetworkJob::httpTimeout = qEnvironmentVariableIntValue("HARROWFIELD_TIMEOUT");
bool AbstractNetworkJob::enableTimeout = true;

namespace {
    constexpr int defaultHttpTimeoutSeconds = 300;
    // Allows four sends in a row: the first one and three re-sends. A redirect does not reset the
    // count.
    constexpr int maxHttp2Resends = 3;

    // Stands in for a request that was not sent (again): it fails with the
    // given error on the next turn of the event loop, as Qt fails a reply.
    // Made from a refused answer, it keeps that answer's status and headers.
    class UnsentReply : public QNetworkReply
    {
    public:
        UnsentReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, NetworkError errorCode,
            const QString &errorText, const QNetworkReply *answer = nullptr)
        {
            setRequest(request);
            setUrl(request.url());
            setOperation(operation);
            // Opening clears the error text: open first.
            open(QIODevice::ReadOnly);
            setError(errorCode, errorText);
            if (answer) {
                for (const auto attribute : { QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
                         QNetworkRequest::RedirectionTargetAttribute }) {
                    setAttribute(attribute, answer->attribute(attribute));
                }
                for (const auto &[name, value] : answer->rawHeaderPairs()) {
                    setRawHeader(name, value);
                }
            }
            setFinished(true);
            // Queued because nobody is connected yet while the constructor runs: adoptRequest()
            // connects the signals afterwards. With the reply itself as context, the call is
            // dropped if the reply is deleted first.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    emit errorOccurred(error());
                    emit finished();
                },
                Qt::QueuedConnection);
        }

        // Already finished when constructed, so there is nothing to stop; the queued signals still
        // arrive.
        void abort() override { }

    protected:
        qint64 readData(char *, qint64) override { return -1; }
    };

    bool sameOrigin(const QUrl &a, const QUrl &b)
    {
        return a.host(QUrl::FullyDecoded) == b.host(QUrl::FullyDecoded) && a.port() == b.port() && a.scheme() == b.scheme();
    }
}

AbstractNetworkJob::AbstractNetworkJob(const AccountPtr &account, const QString &path, QObject *parent)
    : QObject(parent)
    , _account(account)
    , _path(path)
{
    // The account may be null, but it must not be the job's parent.
    ASSERT(!account || account != parent);

    _timer.setSingleShot(true);
    _timer.setInterval(int(configuredTimeoutMsec()));
    connect(&_timer, &QTimer::timeout, this, &AbstractNetworkJob::slotTimeout);

    // Each sign of activity restarts the timer, so the time-out measures silence, not total
    // duration. Activity that the account reports for the propagator counts too, which keeps a job
    // waiting while other transfers are moving.
    connect(this, &AbstractNetworkJob::networkActivity, this, &AbstractNetworkJob::resetTimeout);
    if (_account) {
        connect(_account.data(), &Account::propagatorNetworkActivity, this, &AbstractNetworkJob::resetTimeout);
    }
}

AbstractNetworkJob::~AbstractNetworkJob()
{
    setReply(nullptr);
}

// Makes the given reply current and disposes of the previous one; null only disposes. Passing the
// current reply again changes nothing. Disconnecting the old reply keeps its late signals from
// being taken for those of the new one.
void AbstractNetworkJob::setReply(QNetworkReply *reply)
{
    QNetworkReply *old = _reply;
    _reply = reply;
    if (old && old != reply) {
        // Replaced from inside the old reply's own finished signal: delete it later.
        old->disconnect(this);
        old->deleteLater();
    }
}

qint64 AbstractNetworkJob::configuredTimeoutMsec()
{
    return qint64(httpTimeout ? httpTimeout : defaultHttpTimeoutSeconds) * 1000;
}

void AbstractNetworkJob::setTimeout(qint64 msec)
{
    // Starts the timer at once and also changes its interval, so later calls of resetTimeout() use
    // the new value.
    _timer.start(static_cast<int>(msec));
    // A time-out raised while the answer is awaited (that of an upload's
    // last request) holds for the reply's deadline too.
    ReplyLimiter::followTimeout(_reply, msec);
}

// Begins a full interval again, even if the timer was stopped: with 300000 ms set and 200000 ms
// gone, the job waits another 300000 ms.
void AbstractNetworkJob::resetTimeout()
{
    const auto interval = _timer.interval();
    _timer.stop();
    _timer.start(interval);
}

void AbstractNetworkJob::setReplyLimits(const ReplyLimits &limits)
{
    // Remembered for the replies that adoptRequest() takes on later, and applied to the current
    // one.
    _replyLimits = limits;
    ReplyLimiter::limit(_reply, limits);
}

void AbstractNetworkJob::setIgnoreCredentialFailure(bool ignore)
{
    _ignoreCredentialFailure = ignore;
}

bool AbstractNetworkJob::isHttpUrl(const QUrl &url)
{
    const auto scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool AbstractNetworkJob::isDowngrade(const QUrl &from, const QUrl &to)
{
    return from.scheme().toLower() == QLatin1String("https") && to.scheme().toLower() == QLatin1String("http");
}

void AbstractNetworkJob::setFollowRedirects(bool follow)
{
    _followRedirects = follow;
}

void AbstractNetworkJob::setPath(const QString &path)
{
    _path = path;
}

QByteArray AbstractNetworkJob::responseTimestamp() const
{
    return _responseTimestamp;
}

QByteArray AbstractNetworkJob::requestId() const
{
    return _reply ? _reply->request().rawHeader("X-Request-ID") : QByteArray();
}

// slotFinished() takes the end of the reply; most other signals only feed networkActivity and so
// restart the timer.
void AbstractNetworkJob::setupConnections(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, &AbstractNetworkJob::slotFinished);
    connect(reply, &QNetworkReply::encrypted, this, &AbstractNetworkJob::networkActivity);
    // An UnsentReply has no manager.
    if (reply->manager()) {
        connect(reply->manager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &AbstractNetworkJob::networkActivity);
    }
    connect(reply, &QNetworkReply::sslErrors, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::metaDataChanged, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::uploadProgress, this, &AbstractNetworkJob::networkActivity);
    connect(reply, &QNetworkReply::redirected, this, [reply, this](const QUrl &url) { emit redirected(reply, url, 0); });
}

void AbstractNetworkJob::adoptRequest(QNetworkReply *reply)
{
    reply->setProperty("timer", QVariant::fromValue(&_timer));
    ReplyLimiter::limit(reply, _replyLimits);
    ReplyLimiter::followTimeout(reply, timeoutMsec());
    setReply(reply);
    setupConnections(reply);
    newReplyHook(reply);
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    const auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = requestBody;
    _requestBodyBytes.clear();
    _bodyKind = requestBody ? BodyKind::Device : BodyKind::None;
    if (_requestBody) {
        // The device now lives and dies with its reply. On a re-send it moves to the new reply
        // here, before adoptRequest() schedules the old reply for deletion; in the other order it
        // could be deleted along with the old one.
        _requestBody->setParent(reply);
    }
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    const QByteArray &requestBody)
{
    const auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    // Kept so that a retry, a redirect or a re-send carries the same body.
    _requestBodyBytes = requestBody;
    // An empty array counts as no body, so it never stands in the way of a redirect or a re-send.
    _bodyKind = requestBody.isEmpty() ? BodyKind::None : BodyKind::Bytes;
    adoptRequest(reply);
    return reply;
}

QNetworkReply *AbstractNetworkJob::sendRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req,
    QHttpMultiPart *requestBody)
{
    const auto reply = _account->sendRawRequest(verb, url, req, requestBody);
    _requestBody = nullptr;
    _requestBodyBytes.clear();
    // Only the kind is remembered. A multipart body is not sent twice, and rewindRequestBody()
    // returns false for it.
    _bodyKind = requestBody ? BodyKind::MultiPart : BodyKind::None;
    adoptRequest(reply);
    return reply;
}

// Sends the recorded body again; call rewindRequestBody() first and go on only if it returned
// true. Without a body the device pointer is null, which the device overload records as
// BodyKind::None. A multipart body must not get here, as the request would go out without it.
QNetworkReply *AbstractNetworkJob::resendRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req)
{
    if (_bodyKind == BodyKind::Bytes) {
        return sendRequest(verb, url, req, QByteArray(_requestBodyBytes));
    }
    return sendRequest(verb, url, req, _requestBody.data());
}

// Returns true if the next send will carry the whole body from its first byte. Bytes are kept in
// memory and need no rewinding. A device fails if it is gone, cannot be opened again or cannot
// seek, as with a sequential one.
bool AbstractNetworkJob::rewindRequestBody()
{
    switch (_bodyKind) {
    case BodyKind::None:
    case BodyKind::Bytes:
        return true;
    case BodyKind::MultiPart:
        return false;
    case BodyKind::Device:
        break;
    }
    if (!_requestBody) {
        return false;
    }
    if (!_requestBody->isOpen() && !_requestBody->open(QIODevice::ReadOnly)) {
        return false;
    }
    return _requestBody->seek(0);
}

QUrl AbstractNetworkJob::makeAccountUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->url(), relativePath);
}

QUrl AbstractNetworkJob::makeDavUrl(const QString &relativePath) const
{
    return Utility::concatUrlPath(_account->davUrl(), relativePath);
}

// Decides what a finished reply means. The order matters: first the ways to send the request
// again, then error reporting, then redirects, then the credential check, and finished() last.
// Each branch that installs a new reply must return at once, because _reply no longer is the
// answer being examined and its own finished signal will call this slot again.
void AbstractNetworkJob::slotFinished()
{
    _timer.stop();

    if (_reply->error() == QNetworkReply::SslHandshakeFailedError) {
        qCWarning(lcNetworkJob) << "SslHandshakeFailedError: " << HttpLogger::redactedText(errorString())
                                << " : can be caused by a webserver wanting SSL client certificates";
    }

    const auto verb = HttpLogger::requestVerb(_reply->operation(), _reply->request());

    if (_reply->error() == QNetworkReply::ContentReSendError
        && _reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()) {
        const auto requestUrl = _reply->request().url();
        const auto suitableBody = _bodyKind != BodyKind::MultiPart
            && (_bodyKind != BodyKind::Device || (_requestBody && !_requestBody->isSequential()));
        if (verb.isEmpty() || !suitableBody) {
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, verb or body not suitable"
                                    << HttpLogger::loggableUrl(_reply->request(), requestUrl) << verb
                                    << _requestBody.data();
        } else if (_http2ResendCount >= maxHttp2Resends) {
            qCWarning(lcNetworkJob) << "Not resending HTTP2 request, number of resends exhausted"
                                    << HttpLogger::loggableUrl(_reply->request(), requestUrl)
                                    << _http2ResendCount;
        } else if (!rewindRequestBody()) {
            // The reply fails with the re-send error as it is.
            qCWarning(lcNetworkJob) << "Can't resend HTTP2 request, the body cannot be read from the start"
                                    << HttpLogger::loggableUrl(_reply->request(), requestUrl);
        } else {
            qCInfo(lcNetworkJob) << "HTTP2 resending" << HttpLogger::loggableUrl(_reply->request(), requestUrl);
            _http2ResendCount++;
            // The timer was stopped at the top, so without this the repeated request would run
            // without the job's time-out.
            resetTimeout();
            resendRequest(verb, requestUrl, _reply->request());
            return;
        }
    }

    if (_reply->error() != QNetworkReply::NoError) {
        // Allowed once per job, as the flag is not cleared when the retry succeeds. A multipart
        // body rules it out.
        if (!_remoteHostClosedRetried && _reply->error() == QNetworkReply::RemoteHostClosedError
            && _bodyKind != BodyKind::MultiPart) {
            qCWarning(lcNetworkJob) << "Will retry sending the request once when we detect a remote host closed error";
            _remoteHostClosedRetried = true;
            retry();
            return;
        }

        // When the credentials take over, the job neither reports the error nor finishes here.
        if (_account->credentials() && _account->credentials()->retryIfNeeded(this)) {
            return;
        }

        if (!_ignoreCredentialFailure || _reply->error() != QNetworkReply::AuthenticationRequiredError) {
            qCWarning(lcNetworkJob) << _reply->error() << HttpLogger::redactedText(errorString())
                                    << _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (_reply->error() == QNetworkReply::ProxyAuthenticationRequiredError) {
                qCWarning(lcNetworkJob) << _reply->rawHeader("Proxy-Authenticate");
            }
        }
        // A 503 from another origin, reached through a redirect, says nothing about the account's
        // own server.
        if (_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 503
            && _account->isSameOrigin(_reply->request().url())) {
            emit _account->serviceUnavailable();
        }
        // Emitted only for errors that are not retried. The reply still goes on to finished(), so
        // a job sees its failures there as well.
        emit networkError(_reply);
    }

    _responseTimestamp = _reply->rawHeader("Date");

    const auto requestedUrl = _reply->request().url();
    auto redirectUrl = _reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (_followRedirects && !redirectUrl.isEmpty()) {
        if (redirectUrl.isRelative()) {
            redirectUrl = requestedUrl.resolved(redirectUrl);
        }

        if (_reply->operation() == QNetworkAccessManager::PostOperation && requestedUrl.hasQuery()
            && !redirectUrl.hasQuery() && _bodyKind == BodyKind::None) {
            qCWarning(lcNetworkJob) << "Redirecting a POST request with an implicit body loses that body";
        }

        if (!isHttpUrl(redirectUrl)) {
            // A "file:" target would open a local path (a FIFO blocks for good).
            // The redirect answer is no answer to the request: the job fails,
            // through a stand-in that keeps the answer's status and headers.
            if (!dynamic_cast<UnsentReply *>(_reply.data())) {
                qCWarning(lcNetworkJob) << this << "not following a redirect to the scheme" << redirectUrl.scheme();
                adoptRequest(new UnsentReply(_reply->operation(), _reply->request(), QNetworkReply::InsecureRedirectError,
                    tr("The server redirected the request to an address that is not a web address (%1).").arg(redirectUrl.scheme()),
                    _reply));
                return;
            }
        } else if (isDowngrade(requestedUrl, redirectUrl)) {
            // Here and in the refusals below, the redirect answer itself stays the job's reply and
            // is passed to finished().
            qCWarning(lcNetworkJob) << this << "HTTPS->HTTP downgrade detected!";
        } else if (requestedUrl == redirectUrl || _redirectCount + 1 >= maxRedirects()) {
            // With maxRedirects() at 10, nine redirects are followed: the tenth arrives with a
            // count of 9, and 9 + 1 reaches the limit.
            qCWarning(lcNetworkJob) << this << "Redirect loop detected!";
        } else if (_bodyKind == BodyKind::Device && _requestBody && _requestBody->isSequential()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request with sequential body";
        } else if (_bodyKind == BodyKind::MultiPart) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request with multipart body";
        } else if (_bodyKind != BodyKind::None && !sameOrigin(requestedUrl, redirectUrl)) {
            // The body (a file's content) goes only where the account points.
            qCWarning(lcNetworkJob) << this << "not redirecting a request with a body to another origin"
                                    << redirectUrl.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery);
        } else if (verb.isEmpty()) {
            qCWarning(lcNetworkJob) << this << "cannot redirect request: could not detect original verb";
        } else {
            // Emitted before anything is sent, so a receiver can still call
            // setFollowRedirects(false). The flag is tested again for that reason, and the
            // redirect answer then goes to finished().
            emit redirected(_reply, redirectUrl, _redirectCount);

            if (_followRedirects) {
                _redirectCount++;
                qCInfo(lcNetworkJob) << "Redirecting" << verb << HttpLogger::loggableUrl(_reply->request(), requestedUrl)
                                     << HttpLogger::loggableUrl(_reply->request(), redirectUrl);
                resetTimeout();
                if (rewindRequestBody()) {
                    auto request = _reply->request();
                    const auto targetHost = redirectUrl.host(QUrl::FullyDecoded);
                    const auto originHost = requestedUrl.host(QUrl::FullyDecoded);
                    if (!sameOrigin(requestedUrl, redirectUrl)) {
                        qCWarning(lcNetworkJob).nospace()
                            << "redirect target mismatches origin, removing credentials"
                            << " origin=" << originHost << ":" << requestedUrl.port() << " target=" << targetHost
                            << ":" << redirectUrl.port();
                        // A null value removes the header from the copied request, and the
                        // attribute tells the credentials not to add it again. Both are needed to
                        // keep the login from the other origin.
                        request.setRawHeader("Authorization", QByteArray());
                        request.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
                    }
                    resendRequest(verb, redirectUrl, request);
                    return;
                }
                // The old reply is replaced by one that fails, so the job ends with an error and
                // not with the redirect answer.
                failUnsendable(_reply->request());
                return;
            }
        }
    }

    if (_account->credentials() && !_account->credentials()->stillValid(_reply) && !_ignoreCredentialFailure) {
        _account->handleInvalidCredentials();
    }

    // A job that returns true is done and gets deleted; one that returns false stays alive and has
    // to end in some other way.
    if (finished()) {
        qCDebug(lcNetworkJob) << "Network job" << metaObject()->className() << "finished for" << HttpLogger::redactedText(path());
        deleteLater();
    }
}

// Starts the timer and writes the log entry but sends nothing itself.
void AbstractNetworkJob::start()
{
    _timer.start();

    const auto url = _account->url();
    // Built from single parts so that user info and query stay out of the log.
    const auto displayUrl = QStringLiteral("%1://%2%3").arg(url.scheme(), url.host(), url.path());

    const auto parentMetaObjectName = parent() ? QString::fromLatin1(parent()->metaObject()->className()) : QString();
    qCInfo(lcNetworkJob) << metaObject()->className() << "created for" << displayUrl << "+" << HttpLogger::redactedText(path())
                         << parentMetaObjectName;
}

void AbstractNetworkJob::slotTimeout()
{
    if (!enableTimeout) {
        return;
    }
    // Set before the reply is aborted, because errorString() may already be asked for while the
    // abort is handled.
    _timedout = true;
    qCWarning(lcNetworkJob) << "Network job timeout"
                            << (_reply ? HttpLogger::loggableUrl(_reply->request(), _reply->request().url())
                                       : HttpLogger::redactedText(path()));
    onTimedOut();
}

// Aborting makes the reply finish with an error, so the job ends through slotFinished() like any
// other failure. Without a reply no such signal would come, and the job deletes itself.
void AbstractNetworkJob::onTimedOut()
{
    if (_reply) {
        _reply->abort();
    } else {
        deleteLater();
    }
}

// Gives "OK", or the name of Qt's error value followed by the readable text, such as
// "HostNotFoundError" and then errorString().
QString AbstractNetworkJob::replyStatusString()
{
    ASSERT(_reply);
    if (!_reply) {
        return {};
    }
    if (_reply->error() == QNetworkReply::NoError) {
        return QStringLiteral("OK");
    }
    const auto enumKey = QString::fromLatin1(
        QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(static_cast<int>(_reply->error())));
    return QStringLiteral("%1 %2").arg(enumKey, errorString());
}

QString AbstractNetworkJob::errorString() const
{
    if (const auto limitError = ReplyLimiter::errorOf(_reply); !limitError.isEmpty()) {
        return limitError;
    }
    if (auto standIn = dynamic_cast<const UnsentReply *>(_reply.data())) {
        return standIn->errorString();
    }
    if (_timedout) {
        return tr("The server took too long to respond. Check your connection and try syncing again. If it still doesn’t work, reach out to your server administrator.");
    }
    if (!_reply) {
        return tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
    }
    if (_reply->hasRawHeader("HF-ErrorString")) {
        return QString::fromUtf8(_reply->rawHeader("HF-ErrorString"));
    }
    if (const auto hstsError = hstsErrorStringFromReply(_reply); !hstsError.isEmpty()) {
        return hstsError;
    }
    return networkReplyErrorString(*_reply);
}

// Prefers a message found in the body over the general text. Reading uses the body up, so a caller
// that needs it as well must pass a pointer to receive it; on the early return that array is left
// untouched.
QString AbstractNetworkJob::errorStringParsingBody(QByteArray *body)
{
    const auto base = errorString();
    if (base.isEmpty() || !_reply) {
        return {};
    }
    const auto replyBody = takeReplyBody();
    if (body) {
        *body = replyBody;
    }
    const auto extra = extractErrorMessage(replyBody);
    // Don't use the extra message if an HF-ErrorString was already given.
    if (extra.isEmpty() || _reply->hasRawHeader("HF-ErrorString")) {
        return base;
    }
    return extra;
}

// Uses up the retry after a closed connection and the HTTP/2 re-sends in one go, so slotFinished()
// treats both errors as final from now on.
void AbstractNetworkJob::answerInUse()
{
    _remoteHostClosedRetried = true;
    _http2ResendCount = maxHttp2Resends;
}

QByteArray AbstractNetworkJob::takeReplyBody()
{
    return _reply ? _reply->readAll() : QByteArray();
}

QString AbstractNetworkJob::errorStringParsingBodyException(const QByteArray &body) const
{
    return extractException(body);
}

// Returns a text only for a failed TLS handshake with a host that has an unexpired strict
// transport security policy in the reply's manager, and an empty string otherwise.
QString AbstractNetworkJob::hstsErrorStringFromReply(QNetworkReply *reply)
{
    if (!reply || reply->error() != QNetworkReply::SslHandshakeFailedError || !reply->manager()
        || !reply->manager()->isStrictTransportSecurityEnabled()) {
        return {};
    }
    const auto host = reply->url().host(QUrl::FullyDecoded);
    const auto policies = reply->manager()->strictTransportSecurityHosts();
    for (const auto &policy : policies) {
        if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
            return tr("The server enforces strict transport security and does not accept untrusted certificates.");
        }
    }
    return {};
}

void AbstractNetworkJob::retry()
{
    ENFORCE(_reply);
    auto req = _reply->request();
    const auto requestedUrl = req.url();
    const auto verb = HttpLogger::requestVerb(_reply->operation(), req);
    qCInfo(lcNetworkJob) << "Restarting" << verb << HttpLogger::loggableUrl(req, requestedUrl);
    resetTimeout();
    if (!rewindRequestBody()) {
        failUnsendable(req);
        return;
    }
    // The cookie jar supplies the current cookies again.
    req.setRawHeader("cookie", QByteArray());
    resendRequest(verb, requestedUrl, req);
}

// Ends the job without sending anything. The failure arrives on a later turn of the event loop, so
// callers just return after this.
void AbstractNetworkJob::failUnsendable(const QNetworkRequest &request)
{
    // Sending the rest of a half-read body would store a truncated file.
    qCWarning(lcNetworkJob) << "Not sending" << HttpLogger::loggableUrl(request, request.url())
                            << "again: its body cannot be read from the start";
    const auto operation = _reply ? _reply->operation() : QNetworkAccessManager::CustomOperation;
    adoptRequest(new UnsentReply(operation, request, QNetworkReply::ContentReSendError,
        tr("The request could not be sent again: its body cannot be read from the start.")));
}

// Stops the job's timer for as long as this object lives. A null reply, or one without the "timer"
// property set by adoptRequest(), makes it do nothing.
ReplyTimerPause::ReplyTimerPause(QNetworkReply *reply)
{
    if (reply) {
        _timer = reply->property("timer").value<QTimer *>();
    }
    if (_timer) {
        _timer->stop();
    }
}

ReplyTimerPause::~ReplyTimerPause()
{
    if (_timer) {
        // The full interval starts again, not the part that was left.
        _timer->start(_timer->interval());
    }
}

// Reduces an ETag header to its bare value, so that weak, compressed and quoted forms compare
// equal: W/"abc-gzip" loses W/, then -gzip, then the quotes, and leaves abc. A null header gives
// an empty array.
QByteArray parseEtag(const char *header)
{
    if (!header) {
        return {};
    }
    QByteArray arr = header;
    if (arr.startsWith("W/")) {
        arr = arr.mid(2);
    }
    // Done before the quotes are checked: in "abc"-gzip the suffix follows the closing quote and
    // would otherwise keep the quotes from being removed.
    arr.replace("-gzip", "");
    // The length test keeps a lone quote, which is both start and end, from being treated as a
    // pair.
    if (arr.length() >= 2 && arr.startsWith('"') && arr.endsWith('"')) {
        arr = arr.mid(1);
        arr.chop(1);
    }
    return arr;
}

}
