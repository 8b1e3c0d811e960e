#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

class QNetworkReply;

namespace VRN {

// User texts for failed replies, and readers of the server's XML error
// document (root element "error" with "message" and "exception" children).

// Qt's error text of a reply, without the user information of the URL it
// holds; the reason when a reply limit stopped it.
QUILLMOORSYNC_EXPORT QString replyErrorText(const QNetworkReply &reply);

// The text for a failed reply, chosen by its HTTP status.
QUILLMOORSYNC_EXPORT QString networkReplyErrorString(const QNetworkReply &reply);

// The message of an error document, else its exception, else empty.
QUILLMOORSYNC_EXPORT QString extractErrorMessage(const QByteArray &errorResponse);

// The exception of an error document, else empty.
QUILLMOORSYNC_EXPORT QString extractException(const QByteArray &errorResponse);

// `baseError` with the error document's message appended in parentheses.
QUILLMOORSYNC_EXPORT QString errorMessage(const QString &baseError, const QByteArray &body);

}
