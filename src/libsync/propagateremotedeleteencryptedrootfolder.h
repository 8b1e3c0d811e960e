#pragma once

#include "basepropagateremotedeleteencrypted.h"

#include "syncjournalfilerecord.h"

#include <map>

namespace VRN {

// Deletes a top-level encrypted folder: its children first (with the
// folder's metadata emptied under its lock), then its encryption flag,
// then the folder itself.
class QUILLMOORSYNC_EXPORT PropagateRemoteDeleteEncryptedRootFolder : public BasePropagateRemoteDeleteEncrypted
{
    Q_OBJECT
public:
    PropagateRemoteDeleteEncryptedRootFolder(HarrowfieldPropagator *propagator, SyncFileItemPtr item, QObject *parent);

    void start() override;

protected slots:
    void slotFolderUnLockFinished(const QByteArray &folderId, int statusCode) override;
    void slotFetchMetadataJobFinished(int statusCode, const QString &message) override;
    void slotUpdateMetadataJobFinished(int statusCode, const QString &message) override;

private slots:
    void slotDeleteNestedRemoteItemFinished();

private:
    void deleteNestedRemoteItems();
    void deleteNestedRemoteItem(const QString &encryptedPath);
    void nestedItemDone();
    void removeEncryptionFlagAndDelete();

    // Direct children by their encrypted path, until their deletion reports.
    std::map<QString, SyncJournalFileRecord> _nestedRecords;
};

}
