/*
 * Downloads one resource into a device, from a path on the account or from a direct URL. start
 * sends the request, newReplyHook resets the state for a new reply and connects its signals,
 * slotMetaDataChanged judges the headers, and slotReadyRead copies the body in small pieces.
 * _saveBodyToFile links the last two: nothing is written until the headers have passed. The
 * bandwidth setters and a slow sequential device can pause the copying, and later calls of
 * slotReadyRead take it up again. Errors are stored before the reply is aborted, and
 * emitFinishedOnce announces the end a single time.
 */
#include "getfilejob.h"

#include "account.h"
#include "asserts.h"
#include "bandwidthmanager.h"
#include "checksums.h"
#include "backgroundchecksum.h"
#include "httplogger.h"
#include "replyerrors.h"
#include "replylimiter.h"
#include "replyreadbuffer.h"
#include "utility.h"

#include <QFileDevice>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace VRN {

// The threshold is info, so the debug lines about quota and ranges stay silent unless the category
// is turned up.
Q_LOGGING_CATEGORY(lcGetJob, "brightmere.sync.networkjob.get", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

namespace {
    // Qt stops reading from the socket while the reply's buffer is full. Keeping it small is what
    // lets a pause in slotReadyRead slow the transfer itself instead of moving the body into
    // memory.
    constexpr qint64 replyReadBufferSize = 16 * 1024;
    constexpr qint64 readPieceSize = 8 * 1024;
    // A device that passes the body on (a socket) takes it at its reader's
    // pace: reading pauses while it holds more than this, so that a slow
    // reader does not make the body pile up in memory.
    constexpr qint64 deviceBacklogLimit = 1024 * 1024;

    // Keeps only scheme and host. Port, path, query and user information are all dropped, since
    // any of the last three could hold a secret.
    QString redactedUrl(const QUrl &url)
    {
        return url.scheme() + QStringLiteral("://") + url.host() + QStringLiteral("/[redacted]");
    }
}

// HF-ETag wins over ETag when both are there. A difference between them is only logged, so the
// result is empty only if neither header gives a value.
QByteArray getEtagFromReply(QNetworkReply *reply)
{
    const QByteArray hfEtag = parseEtag(reply->rawHeader("HF-ETag").constData());
    const QByteArray etag = parseEtag(reply->rawHeader("ETag").constData());
    QByteArray result = hfEtag;
    if (result.isEmpty()) {
        result = etag;
    }
    if (!hfEtag.isEmpty() && !etag.isEmpty() && hfEtag != etag) {
        qCDebug(lcPropagator) << "Quite peculiar, we have an etag != HF-Etag [no problem!]" << etag << hfEtag;
    }
    return result;
}

QByteArray checksumHeaderFromReply(QNetworkReply *reply)
{
    // HF-Checksum comes first. Content-MD5 holds a bare value, so it gets the "MD5:" prefix to
    // have the same type-and-value form, which parseChecksumHeaderType expects.
    QByteArray header = findBestChecksum(reply->rawHeader("HF-Checksum"));
    const auto contentMd5 = reply->rawHeader("Content-MD5");
    if (header.isEmpty() && !contentMd5.isEmpty()) {
        header = "MD5:" + contentMd5;
    }
    return header;
}

GETFileJob::GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
}

GETFileJob::GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
    const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent)
    // The path only names the job in logs: a direct URL may carry a token.
    : AbstractNetworkJob(account, redactedUrl(url), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
}

GETFileJob::~GETFileJob()
{
    // The manager was given a plain pointer to this job in start, so it has to be told before the
    // object goes away.
    unregisterFromBandwidthManager();
}

QString GETFileJob::loggableUrl() const
{
    if (!_directDownloadUrl.isEmpty()) {
        return redactedUrl(_directDownloadUrl);
    }
    return reply() ? reply()->url().toString(QUrl::RemoveUserInfo) : path();
}

void GETFileJob::start()
{
    // A start of 1000 gives "bytes=1000-", everything from the byte at offset 1000 on. The header
    // goes into _headers rather than straight into the request because slotMetaDataChanged looks
    // there to tell whether a partial answer was asked for.
    if (_resumeStart > 0) {
        _headers["Range"] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers["Accept-Ranges"] = "bytes";
        qCDebug(lcGetJob) << "Retry with range " << _headers["Range"];
    }

    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);
    // Lets a compressed body unpack to the base plus 20 MiB before Qt reports an error. The
    // errorOccurred handler in newReplyHook turns that error into a failed job.
    req.setDecompressedSafetyCheckThreshold(Utility::saturatingAdd(_decompressionThresholdBase, 20 * 1024 * 1024));
    ReplyReadBuffer::setSizeFor(req, replyReadBufferSize);

    if (_directDownloadUrl.isEmpty()) {
        sendRequest("GET", makeDavUrl(path()), req);
    } else {
        req.setAttribute(QNetworkRequest::User, true);
        req.setAttribute(HttpLogger::HideUrlAttribute, true);
        sendRequest("GET", _directDownloadUrl, req);
    }

    if (_bandwidthManager) {
        _bandwidthManager->registerDownloadJob(this);
    }

    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // When slotReadyRead stops because the device holds too much, the reply may have no further
    // signal to send. The device's bytesWritten is then what sets the reading going again.
    if (_device && _device->isSequential()) {
        connect(_device, &QIODevice::bytesWritten, this, &GETFileJob::slotReadyRead, Qt::UniqueConnection);
    }
    AbstractNetworkJob::start();
}

void GETFileJob::cancel()
{
    if (auto *r = reply(); r && r->isRunning()) {
        r->abort();
    }
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

QString GETFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

// The larger of the device's position and the resume offset, so a device that is missing or still
// at its beginning does not report less than what was there before this job.
qint64 GETFileJob::currentDownloadPosition() const
{
    if (_device && _device->pos() > 0 && _device->pos() > _resumeStart) {
        return _device->pos();
    }
    return _resumeStart;
}

// Must be called before the response headers arrive, as slotMetaDataChanged decides there whether
// to hash. The fallback type is used only when the server names no checksum type.
void GETFileJob::setComputeChecksum(const QByteArray &fallbackType)
{
    _computeChecksum = true;
    _checksumFallbackType = fallbackType;
}

void GETFileJob::setBandwidthManager(BandwidthManager *manager)
{
    _bandwidthManager = manager;
}

// Like the next two setters, this queues a call of slotReadyRead. The reading loop may have
// stopped under the old setting with data still waiting, and the queued call runs from the event
// loop rather than inside the caller.
void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

void GETFileJob::giveBandwidthQuota(qint64 bytes)
{
    // Replaces what was left of the quota instead of adding to it.
    _bandwidthQuota = bytes;
    qCDebug(lcGetJob) << "Got" << bytes << "bytes";
    QMetaObject::invokeMethod(this, "slotReadyRead", Qt::QueuedConnection);
}

// Runs for each reply of this job, so what belongs to a single reply, such as the checksum and the
// error body, starts afresh here.
void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    _bodyChecksum.reset();
    _readingErrorBody = false;
    _errorBody.clear();
    if (_saveBodyToFile) {
        // The request is sent again after part of the body was written: put
        // the device back where this job started, or the new body would be
        // appended to the old part.
        _saveBodyToFile = false;
        // Only a file can be cut back. Bytes already passed to a socket cannot be recalled, so any
        // other device ends the job with an error.
        auto *file = qobject_cast<QFileDevice *>(_device);
        if (!file || !file->resize(_resumeStart)) {
            qCWarning(lcGetJob) << "Cannot take a re-sent body after a partial one";
            _errorString = tr("The download was interrupted.");
            _errorStatus = SyncFileItem::NormalError;
            reply->abort();
        }
    }
    ReplyReadBuffer::setSize(reply, replyReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
    // The end of the reply also leads to slotReadyRead, which copies what is still buffered before
    // it announces the end.
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, [this, reply](QNetworkReply::NetworkError error) {
        // A body that unpacks beyond the safety threshold makes Qt report an
        // error but leaves the reply running until the time-out.
        const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The comparison with the current reply keeps a late error of a replaced one from failing
        // its successor. Requiring a 2xx status and Content-Encoding limits this to a file body
        // that was being unpacked.
        if (error == QNetworkReply::UnknownContentError && httpStatus / 100 == 2 && reply->hasRawHeader("Content-Encoding")
            && reply == this->reply() && reply->isRunning()) {
            qCWarning(lcGetJob) << "Decompressed body exceeds the expected size" << loggableUrl();
            failWith(tr("The server sent compressed data that unpacks to far more than the file's size."));
        }
    });
}

// The error has to be stored before abort: aborting makes the reply emit finished, and the
// handlers of that signal already read _errorString and _errorStatus.
void GETFileJob::failWith(const QString &errorString, SyncFileItem::Status status)
{
    _errorString = errorString;
    _errorStatus = status;
    if (auto *r = reply()) {
        r->abort();
    }
}

// Decides whether the body is the wanted file. _saveBodyToFile is set on the last line, so every
// early return leaves the body unwritten. The ETag and length checks come before the device is
// touched, so a mismatch does not cost the part already downloaded.
void GETFileJob::slotMetaDataChanged()
{
    auto *r = reply();
    if (!r) {
        return;
    }

    const int httpStatus = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus == 301 || httpStatus == 302 || httpStatus == 303 || httpStatus == 307 || httpStatus == 308 || httpStatus == 401) {
        // The base class follows the redirect or asks for credentials.
        const bool ok1 = disconnect(r, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        const bool ok2 = disconnect(r, &QIODevice::readyRead, this, &GETFileJob::slotReadyRead);
        ASSERT(ok1 && ok2);
        return;
    }
    if (httpStatus / 100 != 2) {
        // An error document: kept here, bounded, for the owner to read at
        // the end. It is read as it comes, as the file would be: a larger
        // read buffer would not make Qt go on reading a full one.
        _readingErrorBody = true;
        return;
    }
    if (r->error() != QNetworkReply::NoError) {
        return;
    }
    if (httpStatus == 206 && !_headers.contains("Range")) {
        // Part of the file where the whole was asked for: never to be taken
        // for the file.
        qCWarning(lcGetJob) << "Partial content without a range request" << r->rawHeader("Content-Range");
        failWith(tr("The server sent only part of the file."));
        return;
    }

    _etag = getEtagFromReply(r);

    // With a direct URL an ETag is dropped, and neither a missing nor a changed one fails the job.
    // On the account's own path it is required, and when resuming it must equal the one of the
    // earlier part.
    if (!_directDownloadUrl.isEmpty()) {
        if (!_etag.isEmpty()) {
            qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag.clear();
        }
    } else if (_etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        failWith(tr("No E-Tag received from server, check Proxy/Gateway"));
        return;
    } else if (!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != _etag) {
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs" << _etag;
        failWith(tr("We received a different E-Tag for resuming. Retrying next time."));
        return;
    }

    bool ok = false;
    // -1 stands for a length that is missing or unreadable. The comparison below and
    // bodyShorterThanAnnounced then have nothing to check against.
    _contentLength = r->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
    if (!ok) {
        _contentLength = -1;
    }
    if (ok && _expectedContentLength != -1 && _contentLength != _expectedContentLength) {
        qCWarning(lcGetJob) << "We received a different content length than expected!" << _expectedContentLength << "vs" << _contentLength;
        failWith(tr("We received an unexpected download Content-Length."));
        return;
    }

    // "bytes 1000-4999/5000" gives a start of 1000. Without the header the start stays 0, which is
    // right for a whole file.
    qint64 start = 0;
    const QByteArray ranges = r->rawHeader("Content-Range");
    if (!ranges.isEmpty()) {
        static const QRegularExpression rx(QStringLiteral("bytes (\\d+)-"));
        const auto match = rx.match(QString::fromLatin1(ranges));
        if (match.hasMatch()) {
            start = match.captured(1).toLongLong();
        }
    }
    // If 1000 was asked for and the header names another offset, the job fails, since writing
    // there would leave a gap or an overlap. If there is no header at all, the old part is thrown
    // away instead.
    if (start != _resumeStart) {
        qCWarning(lcGetJob) << "Wrong content-range: " << ranges << " while expecting start was" << _resumeStart;
        if (ranges.isEmpty()) {
            // The server sends the whole file: start over.
            _device->close();
            if (!_device->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                _errorString = _device->errorString();
                _errorStatus = SyncFileItem::NormalError;
                r->abort();
                return;
            }
            // The offset must follow the emptied device: the checksum decision below and
            // currentDownloadPosition both use it.
            _resumeStart = 0;
        } else {
            failWith(tr("Server returned wrong content-range"));
            return;
        }
    }

    const auto lastModified = r->header(QNetworkRequest::LastModifiedHeader);
    if (!lastModified.isNull()) {
        _lastModified = Utility::qDateTimeToTime_t(lastModified.toDateTime());
    }

    // Called once _contentLength is known and before anything is written, so a subclass can refuse
    // a body it could not handle.
    const auto headerError = checkResponseHeaders();
    if (!headerError.isEmpty()) {
        failWith(headerError);
        return;
    }

    _bodyChecksum.reset();
    // Only a body that starts at byte 0 is hashed. After a resume the earlier bytes would be
    // missing and the result would not describe the whole file. A resume that was turned into a
    // fresh start above does qualify.
    if (_computeChecksum && _resumeStart == 0) {
        QByteArray type = parseChecksumHeaderType(checksumHeaderFromReply(r));
        if (type.isEmpty()) {
            type = _checksumFallbackType;
        }
        if (!type.isEmpty()) {
            _bodyChecksum = std::make_unique<BackgroundChecksum>(type);
            if (!_bodyChecksum->isValid()) {
                _bodyChecksum.reset();
            }
        }
    }

    _bodySaved = 0;
    _saveBodyToFile = true;
}

void GETFileJob::slotReadyRead()
{
    auto *r = reply();
    if (!r) {
        return;
    }
    if (_readingErrorBody && r->isRunning()) {
        // Read only while the reply is running. What is left once it has finished stays in the
        // reply, and takeReplyBody adds it there.
        _errorBody += r->readAll();
        // The job's bound for what is read whole (error bodies included).
        if (const auto cap = replyLimits().maxBytes; cap > 0 && _errorBody.size() > cap) {
            _errorBody.clear();
            ReplyLimiter::stopOversized(r, cap);
            return;
        }
    }
    // The piece size is fixed once for the whole loop: with 12000 bytes waiting, the loop reads
    // 8192 and then the remaining 3808.
    const qint64 bufferSize = std::min(readPieceSize, r->bytesAvailable());
    QByteArray buffer(bufferSize, Qt::Uninitialized);

    while (r->bytesAvailable() > 0 && _saveBodyToFile) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        if (_device->isSequential() && _device->bytesToWrite() > deviceBacklogLimit) {
            // Goes on once the device wrote some of it.
            break;
        }
        qint64 toRead = bufferSize;
        // A quota of 10000 allows pieces of 8192 and 1808; the third round finds 0 and stops until
        // giveBandwidthQuota is called. The quota is charged with the amount asked for, even if
        // the read returns less.
        if (_bandwidthLimited) {
            toRead = std::min(bufferSize, _bandwidthQuota);
            if (toRead == 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        const qint64 read = r->read(buffer.data(), toRead);
        if (read < 0) {
            _errorString = networkReplyErrorString(*r);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            r->abort();
            return;
        }

        // The array only points into buffer, which the next round overwrites. An override of
        // writeToDevice that keeps bytes for later needs its own copy.
        const qint64 written = writeToDevice(QByteArray::fromRawData(buffer.constData(), read));
        if (written != read) {
            _errorString = _device->errorString();
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while writing to file" << written << read;
            r->abort();
            return;
        }
        // Counts bytes as received, not as written to the device, so the sum can be compared with
        // _contentLength even when a subclass decrypts. The checksum likewise covers the received
        // bytes.
        _bodySaved += read;
        if (_bodyChecksum) {
            _bodyChecksum->addData(buffer.constData(), read);
        }
    }

    // A finished reply may still hold unread data when the loop stopped for bandwidth or a full
    // device. The job then stays alive, and a later call of this slot reads the rest and ends it.
    if (r->isFinished() && (r->bytesAvailable() == 0 || !_saveBodyToFile)) {
        unregisterFromBandwidthManager();
        if (!_hasEmittedFinishedSignal) {
            qCInfo(lcGetJob) << "GET of" << loggableUrl() << "FINISHED WITH STATUS" << replyStatusString()
                             << r->rawHeader("Content-Range") << r->rawHeader("Content-Length");
            emitFinishedOnce();
        }
        deleteLater();
    }
}

// Joins the part gathered while the reply was running with what it still holds, in that order.
// Both are emptied by this, so a second call does not return the same bytes again.
QByteArray GETFileJob::takeReplyBody()
{
    auto body = std::exchange(_errorBody, {});
    if (auto *r = reply()) {
        body += r->readAll();
    }
    return body;
}

void GETFileJob::emitFinishedOnce()
{
    if (_hasEmittedFinishedSignal) {
        return;
    }
    // The final checks are only for a file body that has met no error so far; otherwise the first
    // error is kept. A short body is reported as an interruption even if checkBodyComplete also
    // complained. The checksum is published only when both tests pass.
    if (_saveBodyToFile && _errorStatus == SyncFileItem::NoStatus && reply() && reply()->error() == QNetworkReply::NoError) {
        const auto bodyError = checkBodyComplete();
        if (bodyShorterThanAnnounced()) {
            qCWarning(lcGetJob) << "The body ended after" << _bodySaved << "of" << _contentLength << "bytes" << loggableUrl();
            _errorString = tr("The download was interrupted.");
            _errorStatus = SyncFileItem::NormalError;
        } else if (!bodyError.isEmpty()) {
            _errorString = bodyError;
            _errorStatus = SyncFileItem::NormalError;
        } else if (_bodyChecksum) {
            _computedChecksum = _bodyChecksum->result();
            if (!_computedChecksum.isEmpty()) {
                _computedChecksumType = _bodyChecksum->checksumType();
            }
        }
    }
    _bodyChecksum.reset();
    _hasEmittedFinishedSignal = true;
    emit finishedSignal();
}

// With 1000 bytes announced and 700 saved this is true. With an unknown length of -1 it is false,
// as nothing can be compared.
bool GETFileJob::bodyShorterThanAnnounced() const
{
    // Qt may end a reply whose connection closed early without an error
    // once it has read everything the socket held. A compressed body is
    // counted after unpacking: its length is not comparable.
    const auto *r = reply();
    return r && _contentLength >= 0 && _bodySaved < _contentLength && !r->hasRawHeader("Content-Encoding");
}

// Returns false while part of the file is still unread: announcing the end now would hand over a
// truncated file. slotReadyRead then copies the rest, announces the end and deletes the job
// itself.
bool GETFileJob::finished()
{
    auto *r = reply();
    if (_saveBodyToFile && r && r->bytesAvailable() > 0) {
        return false;
    }
    unregisterFromBandwidthManager();
    emitFinishedOnce();
    return true;
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout" << loggableUrl();
    // Recorded as a fatal error, unlike the NormalError of failed reads and writes, and set before
    // abort for the same reason as in failWith.
    if (auto *r = reply()) {
        _errorString = tr("Connection Timeout");
        _errorStatus = SyncFileItem::FatalError;
        r->abort();
    }
}

// The point where a subclass can transform the body. It must return the number of bytes taken from
// data, as slotReadyRead treats any other value as a failed write.
qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    return _device->write(data);
}

// Reached from the destructor, finished and slotReadyRead, so it can run more than once for the
// same job.
void GETFileJob::unregisterFromBandwidthManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterDownloadJob(this);
    }
}

}
