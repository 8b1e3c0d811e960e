#pragma once

#include "propagateitemjob.h"

#include <QPointer>

namespace VRN {

class BasePropagateRemoteDeleteEncrypted;
class DeleteJob;
class RequestEtagJob;

// Removes one file or folder from the server and then its records (for a
// folder the whole subtree) from the journal.
class QUILLMOORSYNC_EXPORT PropagateRemoteDelete : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteDelete(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    bool isLikelyFinishedQuickly() override { return !_item->isDirectory(); }

    // Sends the DELETE for `filename`, the item's path in the sync folder.
    void createDeleteJob(const QString &filename);

public slots:
    void start() override;
    void abort(VRN::PropagatorJob::AbortType abortType) override;

private slots:
    void slotDeleteJobFinished();

private:
    // The records of the file, or of the files in the folder, no longer
    // name the versions synced here: the next run takes the server's files
    // for changed there, and brings them down.
    bool forgetSyncedVersion();
    // A folder refused as changed: asks the server whether it is.
    void checkRefusedFolder();
    // Ends the item after a refusal; `forget` drops the synced versions.
    void refusedAsChanged(bool forget);

    QPointer<DeleteJob> _job;
    QPointer<RequestEtagJob> _etagJob;
    QString _remotePath;
    // The ETag a folder's DELETE named, as discovery listed the folder.
    QByteArray _folderEtag;
    BasePropagateRemoteDeleteEncrypted *_deleteEncryptedHelper = nullptr;
};

}
