#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>

namespace VRN {

// The network access manager of the sync library. Every request passes
// createRequest(), which stamps the common headers, a fresh request id,
// the HTTP/2 choice and the manual redirect policy on it and hands the
// reply to the request log.
class QUILLMOORSYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    // A new random request id: a UUID without braces.
    static QByteArray generateRequestId();

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;
};

}
