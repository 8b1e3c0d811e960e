#pragma once

#include "abstractnetworkjob.h"

#include <QJsonDocument>

namespace VRN {

// Sends a certificate signing request to be signed by the server.
class QUILLMOORSYNC_EXPORT SignPublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` is relative to the account's server URL.
    SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // Sets the request body; call before start().
    void setCsr(const QByteArray &csr);

public slots:
    void start() override;

signals:
    // The parsed reply body (empty when it is no JSON) and the HTTP status,
    // 0 when no HTTP reply arrived.
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    bool finished() override;

private:
    QByteArray _body;
};

}
