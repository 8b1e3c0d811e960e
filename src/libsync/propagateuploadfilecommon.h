#pragma once

#include "propagateitemjob.h"

#include <QMap>

#include <chrono>
#include <functional>

namespace VRN {

class AbstractNetworkJob;
class PropagateUploadEncrypted;

// Base of every job that uploads one local file: checks the file and the
// folder quota, removes what stands at the destination when asked,
// computes the checksums, makes sure the file did not change, and hands
// over to the transfer scheme in doStartUpload(). Shares with the schemes
// the request headers, the completion (also by polling), the handling of a
// failed request and the abort of the upload's requests.
class QUILLMOORSYNC_EXPORT PropagateUploadFileCommon : public PropagateItemJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        // Name under which the file is sent, relative to the sync root.
        QString _file;
        // Absolute local path of the data to send.
        QString _path;
        qint64 _size = 0;
    };

    PropagateUploadFileCommon(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    // Remove what stands at the remote destination before uploading.
    void setDeleteExisting(bool enabled) { _deleteExisting = enabled; }

    bool isLikelyFinishedQuickly() override;

    // The headers every upload request carries.
    QMap<QByteArray, QByteArray> headers();

    // A file modified more recently than this is not uploaded in a run.
    static std::chrono::milliseconds minimumFileAgeForUpload;
    // Whether the item's modification time is too recent to upload it.
    static bool fileIsStillChanging(const SyncFileItem &item);

    // The timeout of the request that sends the last data: three minutes
    // per gigabyte, at most 30 minutes, never below the current one.
    static void adjustLastJobTimeout(AbstractNetworkJob *job, qint64 fileSize);

public slots:
    void start() override;
    void done(VRN::SyncFileItem::Status status, const QString &errorString = QString(),
        VRN::ErrorCategory category = ErrorCategory::General) override;
    // The transfer; the scheme's own.
    virtual void doStartUpload() = 0;

protected slots:
    void slotComputeContentChecksum();
    void slotComputeTransmissionChecksum(const QByteArray &contentChecksumType, const QByteArray &contentChecksum);
    void slotStartUpload(const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum);
    void slotOnErrorStartFolderUnlock(VRN::SyncFileItem::Status status, const QString &errorString);
    void slotJobDestroyed(QObject *job);
    void setupEncryptedFile(const QString &path, const QString &filename, quint64 size);
    void slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode);
    void slotPollFinished();

protected:
    void setupUnencryptedFile();
    void startUploadFile();

    // The server finishes the upload asynchronously; poll `path`.
    void startPollJob(const QString &path);
    // The server has the whole file: record it and finish.
    void finalize();
    // A request of the upload failed.
    void commonErrorHandling(AbstractNetworkJob *job);
    // The same after recording the server's exception from the reply (read
    // before the error handling consumes the body).
    void failWithServerException(AbstractNetworkJob *job);
    // A 202 reply: the server assembles the file asynchronously; polls its
    // location, or fails when the reply names none. True when handled so.
    bool startPollIfAccepted(QNetworkReply *reply);
    // After a chunk: a local file removed or changed while the upload is
    // unfinished aborts it (false); once `_finished`, another sync is asked
    // for instead.
    bool checkLocalFileAfterChunk();
    void checkResettingErrors() const;
    // The DELETE of what the file replaces was answered 412: it changed on
    // the server since discovery, and stays; the file waits.
    void refusedAsChanged(AbstractNetworkJob *job);
    void abortWithError(SyncFileItem::Status status, const QString &error);
    // Aborts the running requests for which `mayAbort` answers true.
    void abortNetworkJobs(PropagatorJob::AbortType abortType, const std::function<bool(AbstractNetworkJob *job)> &mayAbort);

    QList<AbstractNetworkJob *> _jobs;
    bool _finished = false;
    bool _deleteExisting = false;
    // The ETag of what the file replaces, as discovery saw it.
    QByteArray _replacedEtag;
    // The local entry the content is read from.
    quint64 _uploadedInode = 0;
    bool _aborting = false;
    UploadFileInfo _fileToUpload;
    QByteArray _transmissionChecksumHeader;
    bool _uploadingEncrypted = false;
    // Prepares the encrypted copy and holds the parent folder's lock.
    PropagateUploadEncrypted *_encryptedUpload = nullptr;
    // The result reported once the encrypted parent folder is unlocked.
    SyncFileItem::Status _pendingStatus = SyncFileItem::NoStatus;
    QString _pendingErrorString;
    ErrorCategory _pendingCategory = ErrorCategory::None;
    bool _unlockStarted = false;
};

}
