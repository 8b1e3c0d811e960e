/*
 * Both signals carry the file id, so a receiver running several of these jobs can tell which
 * folder an answer belongs to.
 */
#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// Removes the metadata document of an encrypted folder (DELETE meta-data/<id>).
class QUILLMOORSYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    DeleteMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        QObject *parent = nullptr);

public slots:
    void start() override;

signals:
    void success(const QByteArray &fileId);
    // httpErrorCode is whatever status was read from the reply, as long as it is not 200.
    void error(const QByteArray &fileId, int httpErrorCode);

protected:
    bool finished() override;

private:
    QByteArray _fileId;
    QByteArray _token;
};

}
