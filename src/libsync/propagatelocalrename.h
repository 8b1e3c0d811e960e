#pragma once

#include "propagateitemjob.h"
#include "syncjournalfilerecord.h"

namespace VRN {

// Carries out locally a rename or move made on the server, or one the run
// makes here (a move the server refused goes back), and moves the journal
// records, pin state and selective-sync entries along; one without a
// direction only makes way for another entry and leaves the records.
class QUILLMOORSYNC_EXPORT PropagateLocalRename : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateLocalRename(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    JobParallelism parallelism() const override { return _item->isDirectory() ? WaitForFinished : FullParallelism; }

public slots:
    void start() override;

private:
    // Moves `record` to `newPath` alone where another record's placeholder
    // or folder is there, or another record's file swapped with its own, or,
    // for a folder's record, any other file; `serverSide` gives the
    // server's metadata at the new place.
    bool carriedPastAnotherEntry(SyncJournalFileRecord record, const QString &newPath, const SyncFileItem *serverSide);
    // Whether the file at `newPath` is another record's, as it was, and
    // this record's file is in that record's place (two files swapped).
    bool isSwappedReadFile(const SyncJournalFileRecord &record, const QString &newPath) const;
    // Whether the record of a file read here keeps its ETag, as the server
    // changed the content `serverSide` describes; schedules the next run.
    bool keepsOldEtag(const SyncJournalFileRecord &record, const SyncFileItem &serverSide);
    // Where the run moved the entry aside before its rename, else empty.
    QString asidePlaceNow() const;
    // After a failure: the entry moved aside goes back to its name.
    void returnFromAside(const QString &aside);
    // The entry on disk at `from` moved to `to`: the notes of what went
    // aside there follow.
    void leftAside(const QString &from, const QString &to);
    // Whether the entry at `absolutePath` is the one the run saw, or gone;
    // else the job is done already.
    bool isEntrySeen(const QString &absolutePath);
    // Deletes the record at `path`; on failure the job is done already.
    bool deleteOldDbRecord(const QString &path);
    // Where the entry of the record at `recordPath` is on disk now, also
    // below this job's folder while the records in it move.
    QString localPathNow(const QString &recordPath) const;

    // The folder this job moved, while the records below it move.
    QString _movingFrom;
};

}
