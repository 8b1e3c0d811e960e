#pragma once

#include "abstractnetworkjob.h"
#include "httperror.h"

#include <QDateTime>

namespace VRN {

// Asks for the ETag of one item with a PROPFIND of depth 0.
class QUILLMOORSYNC_EXPORT RequestEtagJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit RequestEtagJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

signals:
    // Only on success, before finishedWithResult.
    void etagRetrieved(const QByteArray &etag, const QDateTime &time);
    // The ETag, or the HTTP status and error text.
    void finishedWithResult(const VRN::HttpResult<QByteArray> &etag);

protected:
    bool finished() override;
};

}
