/*
 * Declares a network job that receives everything for one metadata upload at construction, so that
 * start() needs no arguments and the outcome arrives as either success() or error().
 */
#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// Replaces the metadata document of an encrypted folder (PUT meta-data/<id>).
class QUILLMOORSYNC_EXPORT UpdateMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &metadata,
        const QByteArray &token, const QByteArray &signature, QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    // httpReturnCode is whatever status came back other than 200.
    void error(const QByteArray &fileId, int httpReturnCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _b64Metadata;
    QByteArray _token;
    QByteArray _signature;
};

}
