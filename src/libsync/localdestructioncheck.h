#pragma once

#include "quillmoorsynclib.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QString>

class ExcludedFiles;

namespace VRN {

class HarrowfieldPropagator;
class SyncJournalDb;
class Vfs;

// The question every job asks at the moment it removes or replaces a local
// entry (a removal, each entry of a folder tree it removes, a download's
// rename over a file, a folder made over a file, a conflict's move aside, a
// dehydration): is the entry still what discovery saw and the journal
// recorded? A run decides once, after discovery, and acts later; folder
// removals come after every other job. What the user wrote, edited or moved
// there meanwhile was never decided about, and stays.
// Used on the thread that runs the sync; reads the disk and the journal.
class QUILLMOORSYNC_EXPORT LocalDestructionCheck
{
    Q_GADGET
    Q_DECLARE_TR_FUNCTIONS(LocalDestructionCheck)

public:
    enum class Finding {
        // Nothing is there.
        Gone,
        // The entry the run decided about.
        AsSeen,
        // Clutter the exclude rules let go with its folder.
        Disposable,
        // Nothing the journal knows there, or something where discovery saw
        // nothing.
        New,
        // Another entry, or another version, than the one the run decided
        // about.
        Changed,
        // Another file system mounted here: nothing a run synced, and
        // nothing a run may take away.
        Mounted,
    };
    Q_ENUM(Finding)

    // What discovery saw at a path, where that and not the journal's record
    // is what a job replaces (the local side of a conflict, a download's
    // old file).
    struct Seen
    {
        bool exists = true;
        // 0: not known.
        quint64 inode = 0;
        // Below 0: any content; a move aside keeps it whole.
        qint64 size = -1;
        // 0 or less: not known.
        qint64 modtime = 0;
    };

    // What was on disk where the run destroys when it decided, by inode.
    using Snapshot = QHash<quint64, Seen>;
    // Adds the entry at `absolutePath` and everything below it, never
    // through a link or into another mounted file system.
    static void addToSnapshot(const QString &absolutePath, Snapshot *snapshot);

    LocalDestructionCheck(const QString &localRoot, Vfs *vfs, SyncJournalDb *journal, ExcludedFiles *excludes = nullptr,
        const Snapshot *seenWhenDecided = nullptr);
    explicit LocalDestructionCheck(const HarrowfieldPropagator &propagator);

    // The one check. `absolutePath` is below the root; `journalPath` is
    // where the journal knew the entry when the run decided (a folder above
    // may have moved in this run since): its record there, or at the
    // entry's present path, must have the entry's inode and, for a file,
    // its size and modification time; or the entry is, unchanged, one that
    // was there when the run decided (the content keeper looked at it then
    // and let it go). A folder is checked alone; each of its entries is
    // checked as a tree removal reaches it. A dehydrated placeholder holds
    // nothing of its own: it is as seen unless it is the placeholder of a
    // file the journal knows elsewhere (moved here). A mount point is never
    // as seen. With `seen` the entry is compared with that instead.
    Finding check(const QString &absolutePath, const QString &journalPath, const Seen *seen = nullptr) const;

    static bool mayGo(Finding finding) { return finding == Finding::Gone || finding == Finding::AsSeen || finding == Finding::Disposable; }
    // The text of a row about `name`, which stays for `finding`.
    static QString keptText(Finding finding, const QString &name);

private:
    QString journalPathOf(const QString &absolutePath) const;

    QString _localRoot;
    Vfs *_vfs;
    SyncJournalDb *_journal;
    ExcludedFiles *_excludes;
    const Snapshot *_seenWhenDecided;
};

}
