/*
 * Prepares the requests of the sync library and bounds their replies before Qt can read an answer.
 * A request comes in through createRequest(), is copied, gets its headers, id and attributes, is
 * started behind a gate and has its size limits set before the gate opens. The reply then goes to
 * the request log and back to the caller. The order around the gate matters: limits set after it
 * opens could come too late for a fast answer.
 */
#include "accessmanager.h"
#include "abstractnetworkjob.h"
#include "cookiejar.h"
#include "httplogger.h"
#include "replylimiter.h"
#include "replyreadbuffer.h"
#include "replystartgate.h"
#include "utility.h"

#include <QAuthenticator>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUuid>

namespace VRN {

Q_LOGGING_CATEGORY(lcAccessManager, "brightmere.sync.accessmanager", QtInfoMsg)

namespace {

    const char *operationName(QNetworkAccessManager::Operation op)
    {
        switch (op) {
        case QNetworkAccessManager::HeadOperation:
            return "HEAD";
        case QNetworkAccessManager::GetOperation:
            return "GET";
        case QNetworkAccessManager::PutOperation:
            return "PUT";
        case QNetworkAccessManager::PostOperation:
            return "POST";
        case QNetworkAccessManager::DeleteOperation:
            return "DELETE";
        case QNetworkAccessManager::CustomOperation:
            return "CUSTOM";
        case QNetworkAccessManager::UnknownOperation:
            break;
        }
        return "UNKNOWN";
    }

    bool http2Enabled()
    {
        // The environment is read on the first call and the answer kept for the rest of the
        // process. The value has to parse as the integer 1: unset, 0 or a word leaves HTTP/2 off.
        static const bool enabled = qEnvironmentVariableIntValue("HARROWFIELD_HTTP2_ENABLED") == 1;
        return enabled;
    }

}

AccessManager::AccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
{
    setCookieJar(new CookieJar);
    // Known HSTS hosts are kept on disk between runs, and a plain http request to one of them is
    // turned into https before it is sent.
    enableStrictTransportSecurityStore(true);
    setStrictTransportSecurityEnabled(true);

    connect(this, &QNetworkAccessManager::authenticationRequired, this, [](QNetworkReply *, QAuthenticator *authenticator) {
        if (authenticator->user().isEmpty()) {
            qCWarning(lcAccessManager) << "Server requested authentication and we didn't provide a user";
            authenticator->setUser(QUuid::createUuid().toString());
        }
    });
}

QByteArray AccessManager::generateRequestId()
{
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
}

QNetworkReply *AccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest newRequest(request);
    if (!newRequest.url().userInfo().isEmpty() && newRequest.hasRawHeader("Authorization")) {
        // The credentials travel in the header; in the URL they would only
        // end up in Qt's error texts and in every line that logs the URL.
        newRequest.setUrl(newRequest.url().adjusted(QUrl::RemoveUserInfo));
    }

    if (!newRequest.header(QNetworkRequest::UserAgentHeader).isValid()) {
        newRequest.setHeader(QNetworkRequest::UserAgentHeader, Utility::userAgentString());
    }
    // Unlike the user agent above, a caller's own Accept value is replaced.
    newRequest.setRawHeader("Accept", "*/*");

    // The attribute is set by sendCustomRequest(); for GET, PUT and the other built-in operations
    // it is normally empty, so the test below fails for them.
    const auto verb = newRequest.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    if (verb == "PROPFIND") {
        newRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
    }

    // Made anew for each request that passes here, so a job's re-send has an id of its own in the
    // log.
    const auto requestId = generateRequestId();
    qCInfo(lcAccessManager) << operationName(op) << verb << HttpLogger::loggableUrl(newRequest, newRequest.url())
                            << "has X-Request-ID" << requestId;
    newRequest.setRawHeader("X-Request-ID", requestId);

    if (newRequest.url().scheme() == QLatin1String("https")) {
        newRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, http2Enabled());
    }

    // A policy the caller chose stays. Otherwise Qt must not follow redirects itself, because
    // AbstractNetworkJob handles them and applies its own checks.
    if (!newRequest.attribute(QNetworkRequest::RedirectPolicyAttribute).isValid()) {
        newRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }

    // Qt's network thread waits at the gate until the bounds below are on
    // their way: without them it reads an endless answer without limit.
    ReplyStartGate gate;
    const auto reply = QNetworkAccessManager::createRequest(op, newRequest, outgoingData);
    if (_afterStartForTest) {
        _afterStartForTest();
    }
    ReplyLimiter::limit(reply, ReplyLimits::document());
    if (const auto readBufferSize = ReplyReadBuffer::sizeFor(newRequest); readBufferSize > 0) {
        ReplyReadBuffer::setSize(reply, readBufferSize);
    }
    gate.open();
    if (!gate.heldAStart() && outgoingData) {
        // Qt starts a request with a body on a later turn of the event loop.
        ReplyStartGate::guardLaterStart(reply, _afterStartForTest);
    }
    // A job gives its own time-out when it takes the reply over.
    ReplyLimiter::followTimeout(reply, AbstractNetworkJob::configuredTimeoutMsec());
    HttpLogger::logRequest(reply, op, outgoingData);

    // With the reply as context the connection ends when the reply is destroyed, so the captured
    // pointer is valid whenever the lambda runs.
    connect(reply, &QNetworkReply::requestSent, reply, [reply] {
        if (lcAccessManager().isInfoEnabled()) {
            qCInfo(lcAccessManager) << "Request has been sent" << HttpLogger::loggableUrl(reply->request(), reply->url())
                                    << reply->request().rawHeader("X-Request-ID")
                                    << reply->header(QNetworkRequest::ContentTypeHeader).toString()
                                    << reply->rawHeaderList();
        }
    });
    return reply;
}

}
