#pragma once

#include "propagatorjob.h"

#include <QList>

namespace VRN {

class PropagateDirectory;

// Creates the placeholders of all new or changed virtual files of one
// folder (`folder`, relative to the sync root, empty for the root) with one
// call to the folder's virtual-file object, then records
// each in the journal and sets its local permissions. No request is made.
// All the work happens synchronously in the one scheduling step. Every item
// is reported once; a name that clashes locally leaves only its own item
// without a placeholder.
class QUILLMOORSYNC_EXPORT BulkPropagatorDownloadJob : public PropagatorJob
{
    Q_OBJECT
public:
    BulkPropagatorDownloadJob(HarrowfieldPropagator *propagator, PropagateDirectory *directoryJob, const QString &folder = QString());

    JobParallelism parallelism() const override { return FullParallelism; }
    bool scheduleSelfOrChild() override;

    const QList<SyncFileItemPtr> &pendingItems() const { return _pendingItems; }
    const QString &folder() const { return _folder; }
    // The folder an item's placeholder goes into.
    static QString folderOf(const SyncFileItem &item);

public slots:
    // Keeps virtual files of its folder only.
    void addDownloadItem(const VRN::SyncFileItemPtr &item);

private slots:
    void start();
    void finalizeOneFile(const VRN::SyncFileItemPtr &file);
    void done(VRN::SyncFileItem::Status status);
    void abortWithError(VRN::SyncFileItemPtr item, VRN::SyncFileItem::Status status, const QString &error);

private:
    // Journal and permissions of one new placeholder; false after a failure
    // (already reported).
    bool updateMetadata(const SyncFileItemPtr &item);
    // The one report of an item.
    void reportItem(const SyncFileItemPtr &item, SyncFileItem::Status status, const QString &error);

    QList<SyncFileItemPtr> _pendingItems;
    PropagateDirectory *_directoryJob = nullptr;
    QString _folder;
    bool _finishedEmitted = false;
};

}
