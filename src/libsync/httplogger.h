#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>

class QIODevice;
class QNetworkReply;
class QNetworkRequest;

namespace VRN::HttpLogger {

// Logs the request of a reply that an access manager just created and
// arranges that its response is logged once the reply finishes. Does
// nothing unless info is enabled for "sync.httplogger".
QUILLMOORSYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);

// The HTTP verb of a request made with the given operation.
QUILLMOORSYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);

}
