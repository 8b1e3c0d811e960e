#pragma once

#include "quillmoorsynclib.h"

#include "encryptedfoldermetadatahandler.h"
#include "propagatorjob.h"
#include "syncfileitem.h"

#include <QString>

#include <memory>

namespace VRN {

class FolderMetadata;

// Rewrites the metadata document of one encrypted folder during a sync run
// without moving any file: file-drop entries go into the regular file list,
// or an older document is written again in the form the server expects.
// Reports only through finished(); the folder's directory job records the
// item afterwards.
class QUILLMOORSYNC_EXPORT UpdateE2eeFolderMetadataJob : public PropagatorJob
{
    Q_OBJECT

public:
    // `path` is relative to the sync folder's remote root.
    UpdateE2eeFolderMetadataJob(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item, const QString &path);
    ~UpdateE2eeFolderMetadataJob() override;

    JobParallelism parallelism() const override;
    bool scheduleSelfOrChild() override;

signals:
    void fileDropMetadataParsedAndAdjusted(const VRN::FolderMetadata *metadata);

private slots:
    void start();
    void slotFetchMetadataJobFinished(int httpReturnCode, const QString &message);
    void slotUpdateMetadataFinished(int httpReturnCode, const QString &message);
    void unlockFolder(VRN::EncryptedFolderMetadataHandler::UnlockFolderWithResult result);

private:
    bool findRootRecord(QString *rootPath) const;
    void finish(SyncFileItem::Status status);

    SyncFileItemPtr _item;
    QString _encryptedRemotePath;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
};

}
