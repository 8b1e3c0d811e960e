/*
 * Writes a request and later its response to the log as one line apiece, with known secrets taken
 * out first. logRequest logs the request at once and hooks the reply's finished signal for the
 * response; both ways end in logHttp. The X-Request-ID header opens both lines, so that they can
 * be paired. URLs go through loggableUrl and header values through redactedValue before they reach
 * the message, while a body is shown as text only if its content type and its URL's path both
 * allow it.
 */
#include "httplogger.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcNetworkHttp, "sync.httplogger", QtWarningMsg)

constexpr qint64 peekSize = 1024 * 1024;

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

bool isTextContentType(const QString &contentType)
{
    // The subtype must end at a semicolon or at the end of the string: "application/json;
    // charset=utf-8" counts as text, "application/json-patch+json" does not.
    static const QRegularExpression pattern(
        QStringLiteral("^(text/.*|(application/(xml|json|x-www-form-urlencoded)(;|$)))"));
    return pattern.match(contentType).hasMatch();
}

// Endpoints whose bodies carry login tokens, app passwords or the user's
// conversations with the assistant: only their length is logged.
bool carriesSecrets(const QString &url)
{
    const auto path = QUrl(url).path();
    static const QRegularExpression pattern(
        QStringLiteral("/(login/v2|login/flow|core/getapppassword|core/apppassword|taskprocessing|apps/assistant)(/|$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern.match(path).hasMatch();
}

QByteArray redactedValue(const QByteArray &name, const QByteArray &value)
{
    // Header names are case-insensitive in HTTP, so they are compared in lower case.
    const auto lower = name.toLower();
    if (lower == "authorization" || lower == "proxy-authorization") {
        return (value.startsWith("Bearer ") ? QByteArrayLiteral("Bearer") : QByteArrayLiteral("Basic"))
            + QByteArrayLiteral(" [redacted]");
    }
    if (lower == "cookie" || lower == "set-cookie") {
        return QByteArrayLiteral("[redacted]");
    }
    return value;
}

void logHttp(const QByteArray &verb, const QString &url, const QByteArray &id, const QString &contentType,
    const HeaderList &header, QIODevice *device)
{
    const auto reply = qobject_cast<QNetworkReply *>(device);
    // A request without a body has no device; length 0 then keeps the code below from touching the
    // null pointer.
    const auto contentLength = device ? device->size() : 0;

    QString msg;
    msg.reserve(256);
    msg += QString::fromUtf8(id) + QStringLiteral(": ");
    msg += reply ? QStringLiteral("Response: ") : QStringLiteral("Request: ");
    msg += QString::fromUtf8(verb);
    if (reply) {
        msg += QLatin1Char(' ') + QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
    }
    msg += QLatin1Char(' ') + url + QStringLiteral(" Header: { ");
    for (const auto &it : header) {
        msg += QString::fromUtf8(it.first) + QStringLiteral(": ") + QString::fromUtf8(redactedValue(it.first, it.second))
            + QStringLiteral(", ");
    }
    msg += QStringLiteral("} Data: [");
    if (contentLength > 0) {
        if (isTextContentType(contentType) && !carriesSecrets(url)) {
            if (!device->isOpen()) {
                device->open(QIODevice::ReadOnly);
            }
            if (device->isOpen()) {
                // peek() leaves the bytes in the device, so that the upload or the reply's reader
                // still gets the whole body.
                msg += QString::fromUtf8(device->peek(peekSize));
            }
            // A body of 1048676 bytes shows its first 1048576 and then "...(100bytes elided)".
            if (contentLength > peekSize) {
                msg += QStringLiteral("...(") + QString::number(contentLength - peekSize) + QStringLiteral("bytes elided)");
            }
        } else {
            msg += QString::number(contentLength) + QStringLiteral(" bytes of ") + contentType + QStringLiteral(" data");
        }
    }
    msg += QLatin1Char(']');
    qCInfo(lcNetworkHttp) << msg;
}

}

namespace VRN::HttpLogger {

QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return QByteArrayLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
        return QByteArrayLiteral("GET");
    case QNetworkAccessManager::PutOperation:
        return QByteArrayLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
        return QByteArrayLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
        return QByteArrayLiteral("DELETE");
    case QNetworkAccessManager::CustomOperation:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return {};
}

QString loggableUrl(const QNetworkRequest &request, const QUrl &url)
{
    if (request.attribute(HideUrlAttribute).toBool()) {
        return url.scheme() + QStringLiteral("://") + url.host() + QStringLiteral("/[redacted]");
    }
    return redactedText(url.toString(QUrl::RemoveUserInfo));
}

QString redactedText(const QString &text)
{
    // The segment after these is a secret of its own.
    static const QRegularExpression secretSegment(
        QStringLiteral("(/openlocaleditor/|/index\\.php/s/|/public\\.php/dav/files/)[^/?#\\s\"')]+"));
    // Plain substring tests come first to spare other texts the regular expression. "/s/" is wider
    // than the "/index.php/s/" of the pattern, so a text may pass here and still come out
    // unchanged.
    if (!text.contains(QLatin1String("/openlocaleditor/")) && !text.contains(QLatin1String("/s/"))
        && !text.contains(QLatin1String("/public.php/dav/files/"))) {
        return text;
    }
    auto redacted = text;
    // Group 1 puts the prefix back and the match stops at the next delimiter:
    // "/index.php/s/AbC123/download" becomes "/index.php/s/[redacted]/download".
    return redacted.replace(secretSegment, QStringLiteral("\\1[redacted]"));
}

void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device)
{
    // Decided once, when the request is made: if info is off now, the response is not logged
    // either, even if logging is turned on before it arrives.
    if (!lcNetworkHttp().isInfoEnabled()) {
        return;
    }
    const auto request = reply->request();
    HeaderList header;
    const auto names = request.rawHeaderList();
    header.reserve(names.size());
    for (const auto &name : names) {
        header.append({name, request.rawHeader(name)});
    }
    logHttp(requestVerb(operation, request), loggableUrl(request, request.url()), request.rawHeader("X-Request-ID"),
        request.header(QNetworkRequest::ContentTypeHeader).toString(), header, device);

    // Slots run in the order of their connection: hooked up this early, the lambda sees the body
    // before slots connected later read it. With reply as the context, the connection ends with
    // the reply.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
        logHttp(requestVerb(reply->operation(), reply->request()), loggableUrl(reply->request(), reply->url()),
            reply->request().rawHeader("X-Request-ID"), reply->header(QNetworkRequest::ContentTypeHeader).toString(),
            reply->rawHeaderPairs(), reply);
    });
}

}
