#pragma once

#include "abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>

#include <memory>

namespace VRN {

// One PUT whose body is read from a device the job owns. The job does not
// judge the outcome: its owner reads the reply after finishedSignal().
class QUILLMOORSYNC_EXPORT PUTFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // `path` below the account's WebDAV root.
    PUTFileJob(AccountPtr account, const QString &path, std::unique_ptr<QIODevice> device, const QMap<QByteArray, QByteArray> &headers,
        int chunk, QObject *parent = nullptr);
    // An absolute URL.
    PUTFileJob(AccountPtr account, const QUrl &url, std::unique_ptr<QIODevice> device, const QMap<QByteArray, QByteArray> &headers,
        int chunk, QObject *parent = nullptr);
    ~PUTFileJob() override;

    void start() override;
    QString errorString() const override;
    void setErrorString(const QString &error) { _errorString = error; }

    QIODevice *device() const { return _device; }
    int chunk() const { return _chunk; }
    // Milliseconds since the request was sent.
    qint64 msSinceStart() const { return _requestTimer.elapsed(); }

signals:
    void finishedSignal();
    void uploadProgress(qint64, qint64);

protected:
    bool finished() override;

private:
    QPointer<QIODevice> _device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QUrl _url;
    QElapsedTimer _requestTimer;
    int _chunk = 0;
};

// The server's exception name and message from the error document of a
// 400, 403 or 415 reply; the body is only peeked. Empty when not found.
QUILLMOORSYNC_EXPORT QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply);

}
