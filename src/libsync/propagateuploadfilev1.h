#pragma once

#include "propagateuploadfilecommon.h"

namespace VRN {

// Uploads a file with plain PUT requests to its own WebDAV location. A file
// that fits into one chunk goes up in a single PUT.
//
// Files of more than one chunk (numbered chunk files beside the target) are
// not sent by this build: doStartUpload() fails them with a clear error.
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
    qint64 chunkSize() const;

    int _startChunk = 0;
    int _currentChunk = 0;
    int _chunkCount = 0;
    uint _transferId = 0;
};

}
