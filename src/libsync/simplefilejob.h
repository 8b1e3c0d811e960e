#pragma once

#include "abstractnetworkjob.h"

namespace VRN {

// Sends a request for a path below the account's WebDAV URL and hands back
// the finished reply.
class QUILLMOORSYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleFileJob(const AccountPtr &account, const QString &filePath, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, const QNetworkRequest &req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(const QByteArray &verb, const QUrl &url, const QNetworkRequest &req = QNetworkRequest(),
        QIODevice *requestBody = nullptr);

signals:
    // The reply lives until the job is deleted after this signal.
    void finishedSignal(QNetworkReply *reply);

protected:
    bool finished() override;

private:
    QByteArray _verb;
};

}
