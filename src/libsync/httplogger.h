#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

namespace VRN::HttpLogger {

// Set to true on a request whose URL must not appear in the log (a URL that
// carries its own access token, such as a direct download link): only its
// scheme and host are logged.
constexpr QNetworkRequest::Attribute HideUrlAttribute = static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 1);

// The URL as it may appear in logs.
QUILLMOORSYNC_EXPORT QString loggableUrl(const QNetworkRequest &request, const QUrl &url);

// A text that may hold a request's path or URL (a job's path, an error
// text) with the secret that some paths carry (the token of an open-locally
// link, a share link's token) replaced by "[redacted]".
QUILLMOORSYNC_EXPORT QString redactedText(const QString &text);

// Logs the request of a reply that an access manager just created and
// arranges that its response is logged once the reply finishes. Does
// nothing unless info is enabled for "sync.httplogger".
QUILLMOORSYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);

// The HTTP verb of a request made with the given operation.
QUILLMOORSYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);

}
