#pragma once

#include "propagateitemjob.h"

#include <QSet>

namespace VRN {

// Removes a local file or folder tree that was removed on the server,
// permanently or into the trash, and then its journal records.
class QUILLMOORSYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    // A file below the removed folder, by absolute path, goes to the trash.
    void addPathToTrash(const QString &absolutePath) { _pathsToTrash.insert(absolutePath); }

public slots:
    void start() override;

private:
    // Removes the tree at the item's path followed by `path`; false when
    // anything stayed or a removed entry lay outside the sync folder.
    bool removeRecursively(const QString &path);
    // Whether removing `absolutePath` as part of this item would lose what
    // exists only on this computer.
    bool keepsLocalData(const QString &absolutePath) const;
    // Whether `absolutePath` or a folder above it goes to the trash.
    bool goesToTrash(const QString &absolutePath) const;

    QSet<QString> _pathsToTrash;
    bool _moveToTrash = false;
};

}
