#pragma once

#include "abstractnetworkjob.h"
#include "syncfileitem.h"

#include <QMap>
#include <QPointer>

#include <memory>

namespace VRN {

class BandwidthManager;
class BackgroundChecksum;

// A GET that streams one file body into a device: resumes at an offset,
// checks ETag, Content-Length and Content-Range before writing a byte, and
// reads in bounded pieces so that the bandwidth manager can pace it.
class QUILLMOORSYNC_EXPORT GETFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // A download of `path` below the account's WebDAV root.
    GETFileJob(AccountPtr account, const QString &path, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    // A direct download of an absolute URL, sent without the account's
    // credentials; the URL is kept out of the log.
    GETFileJob(AccountPtr account, const QUrl &url, QIODevice *device, const QMap<QByteArray, QByteArray> &headers,
        const QByteArray &expectedEtagForResume, qint64 resumeStart, QObject *parent = nullptr);
    ~GETFileJob() override;

    void start() override;
    void cancel();

    QString errorString() const override;
    void setErrorString(const QString &str) { _errorString = str; }
    SyncFileItem::Status errorStatus() const { return _errorStatus; }
    void setErrorStatus(const SyncFileItem::Status &s) { _errorStatus = s; }

    const QByteArray &etag() const { return _etag; }
    qint64 lastModified() const { return _lastModified; }
    qint64 contentLength() const { return _contentLength; }
    qint64 expectedContentLength() const { return _expectedContentLength; }
    void setExpectedContentLength(qint64 size) { _expectedContentLength = size; }
    qint64 resumeStart() const { return _resumeStart; }
    qint64 currentDownloadPosition() const;

    qint64 decompressionThresholdBase() const { return _decompressionThresholdBase; }
    // Takes effect when set before start().
    void setDecompressionThresholdBase(qint64 base) { _decompressionThresholdBase = base; }
    void setBandwidthManager(BandwidthManager *manager);

    // Hashes the body while saving it: in the type of the reply's checksum
    // header, or in `fallbackType` when the reply names none. Only a body
    // saved from its first byte is hashed. Set before start().
    void setComputeChecksum(const QByteArray &fallbackType);
    // The checksum of the saved body once the job finished without error;
    // empty when none was computed.
    const QByteArray &computedChecksumType() const { return _computedChecksumType; }
    const QByteArray &computedChecksum() const { return _computedChecksum; }

    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);
    void giveBandwidthQuota(qint64 bytes);

signals:
    void finishedSignal();
    void downloadProgress(qint64, qint64);

protected:
    void newReplyHook(QNetworkReply *reply) override;
    bool finished() override;
    void onTimedOut() override;

    // Bytes of `data` accepted; fewer than given fails the job.
    virtual qint64 writeToDevice(const QByteArray &data);
    // Checks made on the response headers before the body is saved; an
    // error text fails the job.
    virtual QString checkResponseHeaders() { return {}; }
    // Checks made once the whole body was read; an error text fails the job.
    virtual QString checkBodyComplete() { return {}; }
    QByteArray takeReplyBody() override;

    qint64 _contentLength = -1;

private slots:
    void slotReadyRead();
    void slotMetaDataChanged();

private:
    void failWith(const QString &errorString, SyncFileItem::Status status = SyncFileItem::NormalError);
    void unregisterFromBandwidthManager();
    void emitFinishedOnce();
    bool bodyShorterThanAnnounced() const;
    QString loggableUrl() const;

    QIODevice *_device;
    QMap<QByteArray, QByteArray> _headers;
    QString _errorString;
    QByteArray _expectedEtagForResume;
    qint64 _expectedContentLength = -1;
    qint64 _resumeStart = 0;
    SyncFileItem::Status _errorStatus = SyncFileItem::NoStatus;
    QUrl _directDownloadUrl;
    QByteArray _etag;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
    qint64 _bandwidthQuota = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    bool _hasEmittedFinishedSignal = false;
    qint64 _lastModified = 0;
    bool _saveBodyToFile = false;
    // The error document the server sends instead of the file.
    bool _readingErrorBody = false;
    QByteArray _errorBody;
    qint64 _bodySaved = 0; // bytes of this reply's body written
    qint64 _decompressionThresholdBase = 0;
    bool _computeChecksum = false;
    QByteArray _checksumFallbackType;
    std::unique_ptr<BackgroundChecksum> _bodyChecksum;
    QByteArray _computedChecksumType;
    QByteArray _computedChecksum;
};

// The ETag of a reply, "HF-ETag" preferred over "ETag", normalised.
QUILLMOORSYNC_EXPORT QByteArray getEtagFromReply(QNetworkReply *reply);

// The checksum header a download reply announces for its body: the best
// entry of "HF-Checksum", else "MD5:" with "Content-MD5"; empty when none.
QUILLMOORSYNC_EXPORT QByteArray checksumHeaderFromReply(QNetworkReply *reply);

}
