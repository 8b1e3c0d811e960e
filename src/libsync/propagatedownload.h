#pragma once

#include "propagateitemjob.h"

#include "conflictrecord.h"
#include "validatechecksumheader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>

namespace VRN {

class GETFileJob;
class PropagateDownloadEncrypted;

// Brings one server file to the local disk: into a hidden temporary file
// next to the target, resumable across runs, which replaces the target only
// once it is complete and verified.
class QUILLMOORSYNC_EXPORT PropagateDownloadFile : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateDownloadFile(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override;
    qint64 committedDiskSpace() const override;

    // A local folder with the item's name must be removed first.
    void setDeleteExistingFolder(bool enabled) { _deleteExisting = enabled; }

public slots:
    void done(VRN::SyncFileItem::Status status, const QString &errorString = QString(),
        VRN::ErrorCategory category = ErrorCategory::General) override;
    void start() override;

private slots:
    void conflictChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void startDownload();
    void slotGetFinished();
    void transmissionChecksumValidated(const QByteArray &checksumType, const QByteArray &checksum);
    void contentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void localFileContentChecksumComputed(const QByteArray &checksumType, const QByteArray &checksum);
    void finalizeDownload();
    void downloadFinished();
    void updateMetadata(bool isConflict);
    void abort(VRN::PropagatorJob::AbortType abortType) override;
    void slotDownloadProgress(qint64, qint64);
    void slotChecksumFail(const QString &errMsg, const QByteArray &calculatedChecksumType, const QByteArray &calculatedChecksum,
        VRN::ValidateChecksumHeader::FailureReason reason);
    void processChecksumRecalculate(const QNetworkReply *reply, const QByteArray &originalChecksumHeader, const QString &errorMessage);
    void checksumValidateFailedAbortDownload(const QString &errMsg);

private:
    void startAfterIsEncryptedIsChecked();
    void deleteExistingFolder();
    // Whether the file at `path` is still what discovery saw, and may be
    // replaced; otherwise the item ends, and the next run looks again.
    bool mayReplaceLocalFile(const QString &path);
    void makeParentFolderModifiable(const QString &path);
    void restoreParentFolderPermissions();
    // A failed download keeps its temporary file only while the journal
    // names it for resuming.
    void removeUnresumableTmpFile();
    // The server's direct download link, when it may be used: https to the
    // account's own host only.
    QUrl acceptedDirectDownloadUrl() const;
    void applyLockState(const QString &path, bool ownTokenLockCountsAsUnlocked);

    qint64 _resumeStart = 0;
    qint64 _downloadProgress = 0;
    QPointer<GETFileJob> _job;
    // The checksum the job computed of the body as it was written.
    QByteArray _streamedChecksumType;
    QByteArray _streamedChecksum;
    QFile _tmpFile;
    bool _deleteExisting = false;
    bool _isEncrypted = false;
    PropagateDownloadEncrypted *_encryptedDownload = nullptr;
    ConflictRecord _conflictRecord;
    QElapsedTimer _stopwatch;
    QString _parentPath;
    bool _needParentFolderRestorePermissions = false;
};

// The hidden temporary name of a file being downloaded to `previous`.
QUILLMOORSYNC_EXPORT QString createDownloadTmpFileName(const QString &previous);
// The same form with a number taken from the path: every download of the
// path gets the same name.
QUILLMOORSYNC_EXPORT QString createStableDownloadTmpFileName(const QString &previous);

}
