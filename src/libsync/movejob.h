#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace VRN {

// A WebDAV MOVE of one resource to a destination path on the same server.
class QUILLMOORSYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` below the account's WebDAV root; `destination` is a server path.
    MoveJob(AccountPtr account, const QString &path, const QString &destination, QObject *parent = nullptr);
    // An absolute source URL and extra request headers (a "Destination"
    // among them replaces the computed one).
    MoveJob(AccountPtr account, const QUrl &url, const QString &destination, const QMap<QByteArray, QByteArray> &headers,
        QObject *parent = nullptr);

    void start() override;

signals:
    void finishedSignal();

protected:
    bool finished() override;

private:
    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

}
