/*
 * Uploads the contents of a device with a PUT, either to a path of the account or to a complete
 * URL, depending on the constructor. The job owns the device, which has to outlive the reply
 * reading from it; finished() closes it and then emits finishedSignal(). Separately,
 * getExceptionFromReply() picks the server's exception name and message out of an error reply.
 */
#include "putfilejob.h"

#include "account.h"
#include "replyerrors.h"

#include <QLoggingCategory>
#include <QNetworkRequest>

namespace VRN {

Q_LOGGING_CATEGORY(lcPutJob, "brightmere.sync.networkjob.put", QtInfoMsg)

PUTFileJob::PUTFileJob(AccountPtr account, const QString &path, std::unique_ptr<QIODevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device.release())
    , _headers(headers)
    , _chunk(chunk)
{
    // Ownership moves from the unique_ptr to the Qt parent, so the device is deleted with the job.
    // It must not be null, as it is dereferenced here.
    _device->setParent(this);
}

PUTFileJob::PUTFileJob(AccountPtr account, const QUrl &url, std::unique_ptr<QIODevice> device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _device(device.release())
    , _headers(headers)
    , _url(url)
    , _chunk(chunk)
{
    _device->setParent(this);
}

PUTFileJob::~PUTFileJob()
{
    // The reply reads from the device: it goes first.
    setReply(nullptr);
}

void PUTFileJob::start()
{
    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);

    // The path serves when no valid URL was given; the constructor taking a URL leaves the path
    // empty.
    auto *reply = sendRequest("PUT", _url.isValid() ? _url : makeDavUrl(path()), req, _device.data());
    // Copied now, so that the progress log does not need the reply again.
    const auto requestId = reply->request().rawHeader("X-Request-ID");

    // An error present this early is only logged; the job is started all the same.
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcPutJob) << " Network error: " << replyErrorText(*reply);
    }

    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId << "upload progress" << sent << total;
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

bool PUTFileJob::finished()
{
    // Closed before finishedSignal(), so receivers no longer find the device held open by the job.
    if (_device) {
        _device->close();
    }
    // User name and password in the URL are kept out of the log.
    qCInfo(lcPutJob) << "PUT of" << reply()->request().url().toString(QUrl::RemoveUserInfo) << "FINISHED WITH STATUS" << replyStatusString()
                     << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    emit finishedSignal();
    return true;
}

QString PUTFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

// For a 403 whose s:exception element holds Forbidden and whose s:message holds Locked, the result
// is the pair Forbidden and Locked. The texts are cut out of the raw bytes, so XML entities stay
// undecoded.
QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qCDebug(lcPutJob) << "Could not parse null reply";
        return {};
    }
    const auto httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415) {
        return {};
    }
    // Peeking leaves the body in place for whoever reads the reply next; only bytes that have
    // already arrived are seen.
    const QByteArray replyBody = reply->peek(reply->bytesAvailable());

    static const QByteArray exceptionTag("<s:exception>");
    const auto exceptionStart = replyBody.indexOf(exceptionTag);
    if (exceptionStart == -1) {
        qCDebug(lcPutJob) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    const auto nameStart = exceptionStart + exceptionTag.size();
    const auto nameEnd = replyBody.indexOf('<', nameStart);
    // Without a following "<" the body was cut off and the name may be incomplete, so nothing is
    // returned.
    if (nameEnd == -1) {
        return {};
    }
    const QByteArray exceptionName = replyBody.mid(nameStart, nameEnd - nameStart);

    static const QByteArray messageTag("<s:message>");
    // The search starts behind the name, so a message placed before the exception is not found.
    const auto messageTagStart = replyBody.indexOf(messageTag, nameEnd);
    if (messageTagStart == -1) {
        qCDebug(lcPutJob) << "Could not parse exception. No <s:message> tag.";
        return {exceptionName, {}};
    }
    const auto messageStart = messageTagStart + messageTag.size();
    const auto messageEnd = replyBody.indexOf('<', messageStart);
    // A message that is cut off is dropped, but the complete name is still returned.
    if (messageEnd == -1) {
        return {exceptionName, {}};
    }
    return {exceptionName, replyBody.mid(messageStart, messageEnd - messageStart)};
}

}
