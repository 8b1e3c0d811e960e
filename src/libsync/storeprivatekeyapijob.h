#pragma once

#include "abstractnetworkjob.h"

#include <QJsonDocument>

namespace VRN {

// Stores the user's private key, protected by the mnemonic, on the server.
class QUILLMOORSYNC_EXPORT StorePrivateKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` is relative to the account's server URL.
    StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // Sets the request body; call before start().
    void setPrivateKey(const QByteArray &privateKey);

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
