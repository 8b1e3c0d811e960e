#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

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

    // The condition a sync move of `item` sends ("If-Match"): a file moves
    // only in the version the run decided about, the one this client
    // synced; another client's change since stays at its place, and the
    // next run lists it. Empty for a folder (its ETag changes with anything
    // in it, this run's own moves out too, and its move replaces nothing
    // and takes all it holds along) and for a file the run moves with the
    // server's change.
    static QByteArray ifMatchOf(const SyncFileItem &item);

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
