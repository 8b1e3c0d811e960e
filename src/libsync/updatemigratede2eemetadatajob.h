#pragma once

#include "quillmoorsynclib.h"

#include "propagateitemjob.h"

#include <QHash>
#include <QString>

namespace VRN {

// Brings the metadata of a whole encrypted folder tree to version 2 on a
// server whose end-to-end-encryption API is 2.0 or newer: runs the folder
// users job for the account's own user on the top-level folder, which
// writes the top-level metadata and then that of every nested folder. The
// nested folders' sync items handed in with addSubJobItem() get their new
// encryption state as their folder is written.
class QUILLMOORSYNC_EXPORT UpdateMigratedE2eeMetadataJob : public PropagateItemJob
{
    Q_OBJECT

public:
    UpdateMigratedE2eeMetadataJob(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item,
        const QString &fullRemotePath, const QString &folderRemotePath);

    JobParallelism parallelism() const override;
    bool scheduleSelfOrChild() override;

    // A second item under the same key replaces the first.
    void addSubJobItem(const QString &key, const SyncFileItemPtr &item);
    // The same under the key the folder users job looks the item up by.
    void addSubJobItem(const SyncFileItemPtr &item);
    // That key for a nested folder's item of the sync folder at `folderRemotePath`.
    [[nodiscard]] static QString subJobItemKey(const QString &folderRemotePath, const SyncFileItem &item);

    [[nodiscard]] QString fullRemotePath() const;

public slots:
    void start() override;

private:
    void finish(SyncFileItem::Status status);

    QHash<QString, SyncFileItemPtr> _subJobItems;
    QString _fullRemotePath;
    QString _folderRemotePath;
};

}
