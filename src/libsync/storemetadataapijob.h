/*
 * Declares a job that gets all it sends at construction and answers through one of two signals,
 * both carrying the file id.
 */
#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// Stores the first metadata document of an encrypted folder (POST meta-data/<id>).
class QUILLMOORSYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &metadata, const QByteArray &signature, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    // Handed to metadataWriteRequest() together with the signature; neither goes into the form
    // body.
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
};

}
