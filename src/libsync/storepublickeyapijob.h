#pragma once

#include "abstractnetworkjob.h"

#include <QJsonDocument>

namespace VRN {

// Publishes the user's certificate on the server as it is.
class QUILLMOORSYNC_EXPORT StorePublicKeyApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` is relative to the account's server URL.
    StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // Sets the request body; call before start().
    void setPublicKey(const QByteArray &publicKey);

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
