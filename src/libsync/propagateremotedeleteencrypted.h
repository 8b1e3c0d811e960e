#pragma once

#include "basepropagateremotedeleteencrypted.h"

namespace VRN {

// Deletes one file or folder inside an encrypted folder: its entry leaves
// the parent's metadata (stored under the parent's lock) before the item
// is deleted under its encrypted path.
class QUILLMOORSYNC_EXPORT PropagateRemoteDeleteEncrypted : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncrypted(HarrowfieldPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

protected slots:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;
};

}
