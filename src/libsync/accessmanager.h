#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QNetworkAccessManager>

#include <functional>

namespace VRN {

// The network access manager of the sync library. Every request passes
// createRequest(), which stamps the common headers, a fresh request id,
// the HTTP/2 choice and the manual redirect policy on it, bounds the reply
// before Qt's network thread reads any of it and hands the reply to the
// request log.
class QUILLMOORSYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    // A new random request id: a UUID without braces.
    static QByteArray generateRequestId();

    // Runs right after Qt has started a request, before its bounds are set:
    // tests hold this thread up there.
    void setAfterStartForTest(std::function<void()> call) { _afterStartForTest = std::move(call); }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    std::function<void()> _afterStartForTest;
};

}
