/*
 * Sends several files as one multipart/related POST. start() reads each device whole into a body
 * part, closes it and posts the assembled body; finished() logs the status and emits
 * finishedSignal(). The devices and the body are members, because the body has to outlive the
 * transfer and the devices are visited again when the job finishes.
 */
#include "putmultifilejob.h"

#include "account.h"
#include "replyerrors.h"
#include "uploaddevice.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace VRN {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "brightmere.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(AccountPtr account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _body(QHttpMultiPart::RelatedType)
    , _devices(std::move(devices))
    , _url(url)
{
    for (auto &oneDevice : _devices) {
        // The loop runs over the member, as the parameter has already been moved from. Each entry
        // must hold a device: the pointer is used unchecked here and in start().
        oneDevice._device->setParent(this);
    }
}

PutMultiFileJob::~PutMultiFileJob()
{
    // The reply reads from the body: it goes first. The devices are owned by
    // _devices; drop them from the children before the base deletes those.
    setReply(nullptr);
    for (auto &oneDevice : _devices) {
        if (oneDevice._device) {
            oneDevice._device->setParent(nullptr);
        }
    }
}

void PutMultiFileJob::start()
{
    QNetworkRequest req;

    for (auto &oneDevice : _devices) {
        auto *device = oneDevice._device.get();
        // Reading into memory is not the transfer: no throttling here.
        device->setChoked(false);
        device->setBandwidthLimited(false);

        QHttpPart part;
        // Once the bytes are in the part the device is no longer needed and can be closed. The
        // parts stay in memory together, so the cost is the sum of the file sizes.
        part.setBody(device->size() != 0 ? device->readAll() : QByteArray());
        if (device->isOpen()) {
            device->close();
        }
        // These headers go on the file's own part; none of them reaches the request itself.
        for (auto it = oneDevice._headers.cbegin(); it != oneDevice._headers.cend(); ++it) {
            part.setRawHeader(it.key(), it.value());
        }
        req.setPriority(QNetworkRequest::LowPriority);
        // Parts pile up in the member body, so start() may run just once per job.
        _body.append(part);
    }

    auto *reply = sendRequest("POST", _url, req, &_body);
    // Captured by value below, so that progress lines can name the request without touching the
    // reply.
    const auto requestId = reply->request().rawHeader("X-Request-ID");
    // An error present this early is only logged; the job is still connected and started below.
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcPutMultiFileJob) << " Network error: " << replyErrorText(*reply);
    }

    connect(reply, &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // Started after the files were read and the request was handed over, so msSinceStart() leaves
    // out the reading time.
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PutMultiFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PutMultiFileJob::finished()
{
    qCInfo(lcPutMultiFileJob) << "POST of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << path() << "FINISHED WITH STATUS"
                              << replyStatusString() << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);

    for (auto &oneDevice : _devices) {
        auto *device = oneDevice._device.get();
        if (device && device->isOpen()) {
            if (!device->errorString().isEmpty()) {
                qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
            }
            device->close();
        }
    }

    emit finishedSignal();
    return true;
}

}
