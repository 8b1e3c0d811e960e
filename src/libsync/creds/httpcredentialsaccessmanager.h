#pragma once

#include "accessmanager.h"

#include <QPointer>

namespace VRN {

class HttpCredentials;

// The access manager of HTTP credentials: puts Basic authorization on the
// requests to the account's own server (scheme, host and port) and the
// client certificate on every request, then stamps them as AccessManager does.
class QUILLMOORSYNC_EXPORT HttpCredentialsAccessManager : public AccessManager
{
    Q_OBJECT
public:
    explicit HttpCredentialsAccessManager(const HttpCredentials *cred, QObject *parent = nullptr);

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData = nullptr) override;

private:
    QPointer<const HttpCredentials> _cred;
};

}
