#pragma once

#include "abstractnetworkjob.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QMap>

#include <chrono>
#include <memory>
#include <vector>

namespace VRN {

class UploadDevice;

// One file of a multi-file upload: its opened device and the headers of its
// body part.
struct QUILLMOORSYNC_EXPORT SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _device;
    QMap<QByteArray, QByteArray> _headers;
};

// Uploads several files in one POST whose body is a multipart/related
// document with one part per file. The job reads every file whole into
// memory when it starts; it does not read the reply, its creator does after
// finishedSignal().
class QUILLMOORSYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;
    QString errorString() const override;

    std::chrono::milliseconds msSinceStart() const { return std::chrono::milliseconds(_requestTimer.elapsed()); }

signals:
    void finishedSignal();
    // Bytes of the whole request.
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    QHttpMultiPart _body;
    std::vector<SingleUploadFileData> _devices;
    QUrl _url;
    QElapsedTimer _requestTimer;
};

}
