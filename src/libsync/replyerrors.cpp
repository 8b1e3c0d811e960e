/*
 * Builds the texts for failed network replies. replyErrorText() gives the redacted technical text,
 * while networkReplyErrorString() logs that text and returns a translated sentence chosen by the
 * HTTP status; in both, an error recorded by ReplyLimiter comes first. The remaining functions
 * take a body that was already read: extractErrorMessage() and extractException() search an XML
 * error document, and errorMessage() adds what the former finds to a base text. The functions keep
 * no state between calls.
 */
#include "replyerrors.h"
#include "httplogger.h"
#include "networkjoblog.h"
#include "replylimiter.h"
#include "utility.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include "serverxml.h"

namespace VRN {

namespace {

    QString httpStatusText(int status)
    {
        // The English sentences double as translation keys in the QObject context: a reworded one
        // shows untranslated until the translation files have it too.
        switch (status) {
        case 400:
            return QObject::tr("We couldn’t process your request. Please try syncing again later. If this keeps happening, contact your server administrator for help.");
        case 401:
            return QObject::tr("You need to sign in to continue. If you have trouble with your credentials, please reach out to your server administrator.");
        case 403:
            return QObject::tr("You don’t have access to this resource. If you think this is a mistake, please contact your server administrator.");
        case 404:
            return QObject::tr("We couldn’t find what you were looking for. It might have been moved or deleted. If you need help, contact your server administrator.");
        // 401 concerns the login at the server, 407 the one at a proxy on the way, so the two
        // texts point the user to different credentials.
        case 407:
            return QObject::tr("It seems you are using a proxy that required authentication. Please check your proxy settings and credentials. If you need help, contact your server administrator.");
        case 408:
            return QObject::tr("The request is taking longer than usual. Please try syncing again. If it still doesn’t work, reach out to your server administrator.");
        case 409:
            return QObject::tr("Server files changed while you were working. Please try syncing again. Contact your server administrator if the issue persists.");
        case 410:
            return QObject::tr("This folder or file isn’t available anymore. If you need assistance, please contact your server administrator.");
        case 412:
            return QObject::tr("The request could not be completed because some required conditions were not met. Please try syncing again later. If you need assistance, please contact your server administrator.");
        case 413:
            return QObject::tr("The file is too big to upload. You might need to choose a smaller file or contact your server administrator for assistance.");
        case 414:
            return QObject::tr("The address used to make the request is too long for the server to handle. Please try shortening the information you’re sending or contact your server administrator for assistance.");
        case 415:
            return QObject::tr("This file type isn’t supported. Please contact your server administrator for assistance.");
        case 422:
            return QObject::tr("The server couldn’t process your request because some information was incorrect or incomplete. Please try syncing again later, or contact your server administrator for assistance.");
        case 423:
            return QObject::tr("The resource you are trying to access is currently locked and cannot be modified. Please try changing it later, or contact your server administrator for assistance.");
        case 428:
            return QObject::tr("This request could not be completed because it is missing some required conditions. Please try again later, or contact your server administrator for help.");
        case 429:
            return QObject::tr("You made too many requests. Please wait and try again. If you keep seeing this, your server administrator can help.");
        case 500:
            return QObject::tr("Something went wrong on the server. Please try syncing again later, or contact your server administrator if the issue persists.");
        case 501:
            return QObject::tr("The server does not recognize the request method. Please contact your server administrator for help.");
        case 502:
            return QObject::tr("We’re having trouble connecting to the server. Please try again soon. If the issue persists, your server administrator can help you.");
        case 503:
            return QObject::tr("The server is busy right now. Please try connecting again in a few minutes or contact your server administrator if it’s urgent.");
        case 504:
            return QObject::tr("It’s taking too long to connect to the server. Please try again later. If you need help, contact your server administrator.");
        case 505:
            return QObject::tr("The server does not support the version of the connection being used. Contact your server administrator for help.");
        case 507:
            return QObject::tr("The server does not have enough space to complete your request. Please check how much quota your user has by contacting your server administrator.");
        case 511:
            return QObject::tr("Your network needs extra authentication. Please check your connection. Contact your server administrator for help if the issue persists.");
        case 513:
            return QObject::tr("You don’t have permission to access this resource. If you believe this is an error, contact your server administrator to ask for assistance.");
        // Also taken for status 0, which is what a reply without any HTTP answer yields, such as
        // after a failed connection.
        default:
            return QObject::tr("An unexpected error occurred. Please try syncing again or contact your server administrator if the issue continues.");
        }
    }

}

QString replyErrorText(const QNetworkReply &reply)
{
    // The limiter's text for this reply, if there is one, replaces Qt's error string altogether.
    if (const auto limitError = ReplyLimiter::errorOf(&reply); !limitError.isEmpty()) {
        return limitError;
    }
    // Qt's text names the URL, with whatever secret its path carries.
    return HttpLogger::redactedText(Utility::removeUrlUserInfo(reply.errorString()));
}

QString networkReplyErrorString(const QNetworkReply &reply)
{
    // replyErrorText() makes the same check, but its result only reaches the log below. Without
    // this one the caller would get the sentence for the status instead: a reply stopped by the
    // limiter under status 200 would end in the default text.
    if (const auto limitError = ReplyLimiter::errorOf(&reply); !limitError.isEmpty()) {
        return limitError;
    }
    const auto base = replyErrorText(reply);
    // The attribute is unset when no HTTP response arrived, and toInt() then gives 0.
    const auto httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const auto httpReason = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    // The technical text and the server's reason phrase go to the log alone. The returned sentence
    // depends on the status only, so two different failures with status 403 read the same to the
    // user.
    qCWarning(lcNetworkJob) << "Network request error" << base << "HTTP status" << httpStatus << "httpReason" << httpReason;
    return httpStatusText(httpStatus);
}

QString extractErrorMessage(const QByteArray &errorResponse)
{
    ServerXmlReader reader(errorResponse);
    // An empty body or one that is not XML has no start element, so the name check below fails and
    // the result is empty.
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error")) {
        return {};
    }

    QString exception;
    while (!reader.atEnd() && !reader.hasError()) {
        // The return value is ignored on purpose of the walk: the call also stops at end tags, and
        // the loop goes on from there, so elements at deeper levels are looked at as well.
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("message")) {
            const auto message = reader.readElementText();
            // An empty message does not end the search. With the exception "Forbidden" and the
            // message "No access" the result is "No access"; with an empty message it is
            // "Forbidden".
            if (!message.isEmpty()) {
                return message;
            }
        } else if (reader.name() == QLatin1String("exception")) {
            // Only remembered, as a message may still follow; if there are several exceptions, the
            // last one counts.
            exception = reader.readElementText();
        }
    }
    // Reached when no message had text; empty if there was no exception either.
    return exception;
}

QString extractException(const QByteArray &errorResponse)
{
    ServerXmlReader reader(errorResponse);
    reader.readNextStartElement();
    if (reader.name() != QLatin1String("error") || reader.atEnd()) {
        return {};
    }
    // Unlike extractErrorMessage(), this ignores messages and returns the first exception element,
    // even an empty one.
    while (!reader.hasError()) {
        reader.readNextStartElement();
        if (reader.name() == QLatin1String("exception")) {
            return reader.readElementText();
        }
        // A well-formed document without an exception element leaves the loop here, as it raises
        // no error for the loop condition to see.
        if (reader.atEnd()) {
            break;
        }
    }
    return {};
}

QString errorMessage(const QString &baseError, const QByteArray &body)
{
    // This may be the exception name, which extractErrorMessage() falls back to when there is no
    // message text.
    const auto message = extractErrorMessage(body);
    if (message.isEmpty()) {
        return baseError;
    }
    // "Upload failed" and "Quota reached" give "Upload failed (Quota reached)". arg() works on the
    // literal alone, so a "%1" within the base text is left as it is.
    return baseError + QStringLiteral(" (%1)").arg(message);
}

}
