#pragma once

#include "propagatorjob.h"
#include "syncfwd.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>

#include <deque>
#include <vector>

namespace VRN {

class AbstractNetworkJob;
class PutMultiFileJob;

// Uploads a queue of small files in batches, each batch as one multi-file
// request to the server's bulk endpoint. Every file is checksummed and
// checked against what discovery saw before it joins a batch; the server's
// reply gives each file its own result. Every item taken is reported
// exactly once, and the job reports its own end once.
class QUILLMOORSYNC_EXPORT BulkPropagatorJob : public PropagatorJob
{
    Q_OBJECT
public:
    struct UploadFileInfo
    {
        // Relative to the sync folder.
        QString _file;
        // Full local path.
        QString _path;
        qint64 _size = 0;
    };

    struct BulkUploadItem
    {
        AccountPtr _account;
        SyncFileItemPtr _item;
        UploadFileInfo _fileToUpload;
        // Also the key of the file's entry in the reply.
        QString _remotePath;
        QString _localPath;
        qint64 _fileSize = 0;
        QMap<QByteArray, QByteArray> _headers;
    };

    BulkPropagatorJob(HarrowfieldPropagator *propagator, const std::deque<SyncFileItemPtr> &items);
    ~BulkPropagatorJob() override;

    JobParallelism parallelism() const override { return FullParallelism; }
    // Takes the next batch; false while one is still being prepared.
    bool scheduleSelfOrChild() override;

    // The remembered batch size of the error rule.
    int batchSize() const { return _batchSize; }
    SyncFileItem::Status finalStatus() const { return _finalStatus; }

public slots:
    // Also stops the requests in flight; their files are reported.
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private:
    void startUploadFile(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload);
    void slotComputeTransmissionChecksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload);
    void slotComputeMd5Checksum(const SyncFileItemPtr &item, const UploadFileInfo &fileToUpload, const QByteArray &transmissionChecksumType,
        const QByteArray &transmissionChecksum);
    void slotStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksumType,
        const QByteArray &transmissionChecksum, const QByteArray &md5Checksum);
    void slotOnErrorStartFolderUnlock(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString,
        ErrorCategory errorCategory);
    void slotPutFinished();
    void slotUploadProgress(const SyncFileItemPtr &item, qint64 sent, qint64 total);
    void slotJobDestroyed(QObject *job);

    void doStartUpload(const SyncFileItemPtr &item, UploadFileInfo fileToUpload, const QByteArray &transmissionChecksumHeader,
        const QByteArray &md5Checksum);
    // Repairs a modification time of 0 or less; false when impossible.
    bool repairModtime(const SyncFileItemPtr &item, const QString &path);
    QMap<QByteArray, QByteArray> headers(const SyncFileItemPtr &item) const;
    void triggerUpload();

    // Ends one item: the only place items are reported.
    void done(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &errorString, ErrorCategory category);
    void abortWithError(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    // A preparation ended (either way): the path leaves the pending set and
    // the batch goes out once none is left.
    void pendingPathFinished(const QString &path);
    void checkPropagationIsDone();
    void finish();

    // The server's reply.
    void slotPutFinishedOneFile(const BulkUploadItem &file, PutMultiFileJob *job, const QJsonObject &fileReply);
    void finalize(const QJsonObject &fullReply, const std::vector<BulkUploadItem> &files);
    // Journal work of one stored file; false (with the item's status and
    // error set) when it failed.
    bool finalizeOneFile(const BulkUploadItem &file);
    void checkResettingErrors(const SyncFileItemPtr &item) const;
    void computeFileId(const SyncFileItemPtr &item, const QJsonObject &fileReply) const;
    bool handleBatchSize();
    // Records a failure on the item; it is reported when its batch ends.
    static void setItemFailed(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);
    static bool hasErrorStatus(const SyncFileItem &item);

    std::deque<SyncFileItemPtr> _itemsToSchedule;
    QList<AbstractNetworkJob *> _runningJobs;
    // Paths whose preparation has begun and not yet ended.
    QSet<QString> _pendingPaths;
    // Ready, not yet sent.
    std::vector<BulkUploadItem> _preparedFiles;
    // The files of each request in flight.
    QHash<const PutMultiFileJob *, std::vector<BulkUploadItem>> _sentFiles;
    SyncFileItem::Status _finalStatus = SyncFileItem::NoStatus;
    int _batchSize = 0;
    // A batch is being taken: the ends of its preparations wait for it.
    bool _scheduling = false;
    bool _finishedEmitted = false;
};

// The new ETag of a file entry of the reply: "HF-ETag", else "ETag", else
// "etag", each normalised.
QUILLMOORSYNC_EXPORT QByteArray getEtagFromJsonReply(const QJsonObject &reply);

}
