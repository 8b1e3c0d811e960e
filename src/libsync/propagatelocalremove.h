#pragma once

#include "localdestructioncheck.h"
#include "propagateitemjob.h"
#include "trashorder.h"

#include <QHash>

#include <utility>
#include <vector>

namespace VRN {

// Removes a local file or folder tree that was removed on the server,
// permanently or into the trash, and then its journal records. Each entry
// goes only while it is what the run decided about (LocalDestructionCheck):
// what changed or came since stays, with the folders above it, keeps its
// records, and the next run decides about it.
class QUILLMOORSYNC_EXPORT PropagateLocalRemove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRemove(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    // An entry below the removed folder that discovery found new or changed
    // here: it goes to the trash while it is the entry with `inode`.
    void addPathToTrash(const QString &absolutePath, quint64 inode) { _discoveredForTrash.insert(absolutePath, { inode, {}, {} }); }

public slots:
    void start() override;

private:
    // Takes away the entry at `absolutePath`, which the journal knew at
    // `journalPath` when the run decided; true once nothing is there.
    bool takeAway(const QString &absolutePath, const QString &journalPath);
    bool takeAwayFolder(const QString &absolutePath, const QString &journalPath);
    // Keeps the mount point at `absolutePath`, once what goes to the trash
    // from below it went there; false.
    bool keepMountPoint(const QString &absolutePath, const QString &journalPath);
    // Carries out the trash orders below the folder, and removes nothing else.
    void trashWhatIsOrderedIn(const QString &absolutePath, const QString &journalPath);
    // Carries out the trash order `order` of the entry: only content goes to
    // the trash. A placeholder holds none (what it stands for stays on the
    // server, or went there): it is removed, also inside a folder, and a
    // folder left without files is removed too.
    bool trashContentOf(const QString &absolutePath, const QString &journalPath, bool isDirectory, const TrashOrder *order);
    // Removes the placeholders below the folder `absolutePath` that the run
    // decided about; `holdsContent` is set where anything else is there.
    // False where one stays.
    bool removePlaceholdersIn(const QString &absolutePath, const QString &journalPath, bool *holdsContent);
    // Removes the folder tree, each folder only while empty.
    bool removeFolders(const QString &absolutePath, const QString &journalPath);
    // Moves the entry to the trash; `order`, if any, gives its row.
    bool moveToTrash(const QString &absolutePath, const QString &journalPath, bool isDirectory, const TrashOrder *order);
    // The row of an order carried out, naming the place in the trash.
    void reportTrashed(const TrashOrder *order, const QString &trashedPath);
    // A folder goes only while empty, unless `whole`.
    bool removeEntry(const QString &absolutePath, const QString &journalPath, bool isDirectory, bool whole);
    // Whether the trash may take the whole tree at once: all of it may go,
    // none of it is a placeholder (which holds nothing), and no entry has
    // an order of its own.
    bool goesWhole(const QString &absolutePath, const QString &journalPath) const;
    // The trash order of the entry itself, from the content keeper or
    // discovery.
    const TrashOrder *trashOrderOf(const QString &absolutePath) const;
    void keep(const QString &absolutePath, LocalDestructionCheck::Finding finding);
    void fail(const QString &message);
    // Drops the records of what went, where not all of the item did.
    void forgetWhatWent();
    QString keptMessage() const;
    QString relativePath(const QString &absolutePath) const;

    QHash<QString, TrashOrder> _discoveredForTrash;
    // The user asked for the trash instead of removals: what has content
    // goes there.
    bool _trashAll = false;
    // Journal paths of what went, and whether each was a folder.
    std::vector<std::pair<QString, bool>> _gone;
    QString _firstKept;
    LocalDestructionCheck::Finding _firstKeptFinding = LocalDestructionCheck::Finding::Changed;
    int _keptCount = 0;
    // Something kept may be settled by a later run: not only mount points.
    bool _keptOtherThanMounts = false;
    QString _failure;
};

}
