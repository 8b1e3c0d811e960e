#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// Sends any request its caller built and hands back the finished reply.
class QUILLMOORSYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, QNetworkRequest req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);

signals:
    // The reply lives until the job is deleted after this signal.
    void finishedSignal(QNetworkReply *reply);

private slots:
    bool finished() override;
};

}
