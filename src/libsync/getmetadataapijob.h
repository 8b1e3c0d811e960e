#pragma once

#include "abstractnetworkjob.h"

#include <QJsonDocument>

namespace VRN {

// Fetches an encrypted folder's metadata document (GET meta-data/<id>).
class QUILLMOORSYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    // The signature header of the last successful reply; set before
    // jsonReceived() is emitted.
    [[nodiscard]] const QByteArray &signature() const;

public slots:
    void start() override;

signals:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _signature;
};

}
