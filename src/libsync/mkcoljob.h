/*
 * Declares a job for one MKCOL request, aimed at a path or an absolute URL, that ends by emitting
 * either the error or the success signal.
 */
#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace VRN {

// Creates a collection with MKCOL.
class QUILLMOORSYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit MkColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    explicit MkColJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    // An absolute target; the account's WebDAV root is not used.
    explicit MkColJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);

    void start() override;

signals:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

protected:
    bool finished() override;

private:
    // Stays invalid when the job is built from a path; start() tests that to pick the target.
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

}
