#pragma once

#include "propagateuploadfilecommon.h"

#include <QMap>
#include <QUrl>

namespace VRN {

// Uploads a large file through a private upload folder on the server:
// MKCOL of the folder, one PUT per chunk into it, and a MOVE of the folder's
// ".file" to the real location, which assembles the chunks. The chunk size
// follows the measured speed (shared by all such uploads of a run). An
// interrupted upload resumes from the chunks the server still holds.
class QUILLMOORSYNC_EXPORT PropagateUploadFileNG : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    struct ServerChunkInfo
    {
        qint64 size = 0;
        // The entry's name exactly as the server listed it.
        QString listedName;
    };

    PropagateUploadFileNG(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    void doStartUpload() override;

    // The next chunk size after a chunk of `chunkSize` bytes took
    // `uploadMs` milliseconds: the mean of `currentSize` and the size that
    // would take `targetMs`, kept within [minSize, maxSize] (the minimum
    // wins) and never below 1.
    static qint64 nudgedChunkSize(qint64 currentSize, qint64 chunkSize, qint64 uploadMs, qint64 targetMs, qint64 minSize,
        qint64 maxSize, qint64 *predictedGoodSize = nullptr);

public slots:
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void slotPropfindFinished();
    void slotPropfindFinishedWithError();
    void slotPropfindIterate(const QString &name, const QMap<QString, QString> &properties);
    void slotDeleteJobFinished();
    void slotMkColFinished();
    void slotPutFinished();
    void slotMoveJobFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    QUrl uploadFolderUrl() const;
    QUrl chunkUrl(int chunk) const;
    // Full URL of the file's final location.
    QByteArray destinationHeaderValue() const;
    // The lock-token condition, when the item is locked through a token.
    QByteArray lockTokenCondition() const;

    void startNewUpload();
    void startNextChunk();
    void finishUpload();

    // Chunks found on the server during a resume, not yet consumed.
    QMap<qint64, ServerChunkInfo> _serverChunks;
    // Offset at which the next chunk starts.
    qint64 _sent = 0;
    uint _transferId = 0;
    int _currentChunk = 1;
    qint64 _currentChunkSize = 0;
    bool _deletionFailed = false;
};

}
