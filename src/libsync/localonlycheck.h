#pragma once

#include "quillmoorsynclib.h"

#include <QString>

class ExcludedFiles;

namespace VRN {

class SyncJournalDb;
class SyncJournalFileRecord;
class Vfs;

// Tells whether something on disk below a sync root exists only on this
// computer, so that removing it would lose data: a file with content that
// the journal does not know in that state (or another file than the one it
// knows, by inode), a link, or a dehydrated
// placeholder that the journal knows under another path (a known file moved
// here, whose move is still to be made on the server). Orphan placeholders,
// the unchanged placeholders of their own path and the entries the exclude
// rules let go with their folder (desktop clutter, lock and partial files)
// are not.
// Used on the thread that runs the sync; reads the disk and the journal.
class QUILLMOORSYNC_EXPORT LocalOnlyCheck
{
public:
    LocalOnlyCheck(const QString &localRoot, Vfs *vfs, SyncJournalDb *journal, ExcludedFiles *excludes = nullptr);

    // `absolutePath` is a file or link below the root. `ownJournalPath` is
    // the journal path of the entry the caller removes there: a placeholder
    // of that record, or that record's file unchanged (same inode, size and
    // modification time), which came here with a renamed folder, is that
    // entry and holds nothing of its own.
    bool isLocalOnly(const QString &absolutePath, const QString &ownJournalPath = QString()) const;
    // Whether the file at `absolutePath` is `record`'s file as synced: the
    // same inode, size and modification time.
    static bool isUnchangedFileOf(const QString &absolutePath, const SyncJournalFileRecord &record);
    // Whether anything below the folder `absolutePath` is local only.
    bool treeHoldsLocalOnly(const QString &absolutePath) const;
    // Whether the exclude rules let the entry go with its folder: only
    // the entries the exclude list marks as removable, and our own files.
    bool isRemovableClutter(const QString &absolutePath, bool isDirectory) const;

private:
    QString journalPathOf(const QString &absolutePath) const;
    // Whether the entry at `absolutePath` is, by its inode, the journal's
    // entry at another path than `journalPath`.
    bool isKnownEntryElsewhere(const QString &absolutePath, const QString &journalPath) const;

    QString _localRoot;
    Vfs *_vfs;
    SyncJournalDb *_journal;
    ExcludedFiles *_excludes;
};

}
