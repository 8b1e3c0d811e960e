#pragma once

#include "propagateuploadfilecommon.h"

namespace VRN {

// Uploads a file with plain PUT requests to its own WebDAV location. A file
// that fits into one chunk goes up in a single PUT; a larger one as numbered
// chunk files beside the target ("<path>-chunking-<id>-<count>-<index>"),
// several at once where the server allows it. The PUT that completes the
// set is answered with the file's ETag. An interrupted upload resumes at the
// chunk index stored in the journal.
class QUILLMOORSYNC_EXPORT PropagateUploadFileV1 : public PropagateUploadFileCommon
{
    Q_OBJECT
public:
    PropagateUploadFileV1(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    void doStartUpload() override;

public slots:
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void startNextChunk();
    void slotPutFinished();
    void slotUploadProgress(qint64 sent, qint64 total);

private:
    // Fixed for the whole upload: the options' initial chunk size.
    qint64 chunkSize() const;
    // Whether the chunks of this file may go up several at once.
    bool parallelChunksAllowed() const;

    int _startChunk = 0;
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

}
