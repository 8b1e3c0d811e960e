#pragma once

#include "propagateitemjob.h"

#include <QPointer>

#include <memory>

namespace VRN {

class DeleteJob;
class LsColJob;
class MoveJob;
class SaveServerVersionJob;
class SyncJournalDb;
class SyncJournalFileRecord;

// Carries out on the server a rename or move the user made locally; puts
// the local item back when the server refuses.
class QUILLMOORSYNC_EXPORT PropagateRemoteMove : public PropagateItemJob
{
    Q_OBJECT
public:
    PropagateRemoteMove(HarrowfieldPropagator *propagator, const SyncFileItemPtr &item);

    // A file replacing a folder moves among the folder removals at the end
    // of the run, before them: they wait for it.
    JobParallelism parallelism() const override
    {
        return _item->isDirectory() || _item->_replacesFolder ? WaitForFinished : FullParallelism;
    }

    // A folder moved aside whose move did not happen stays on the server
    // under its temporary name: its records and those below go there too.
    void keepRecordsAside();

    // Points the selective-sync exclusions below folder `from` below `to`.
    static bool adjustSelectiveSync(SyncJournalDb *journal, const QString &from, const QString &to);

public slots:
    void start() override;
    void abort(VRN::PropagatorJob::AbortType abortType) override;
    void done(VRN::SyncFileItem::Status status, const QString &errorString = QString(),
        VRN::ErrorCategory category = ErrorCategory::General) override;

protected:
    QString pathForNextRun() const override;

private slots:
    void slotMoveJobFinished();
    void finalize();

private:
    // The MOVE itself; never over anything once the file the user replaced
    // at the destination is gone.
    void startMove(const QString &remoteSource, const QString &remoteDestination, bool neverReplace);
    // Removes the file (or folder) the user replaced at the destination, by
    // `etag`: only the version the journal knows, or one kept here meanwhile.
    void removeReplacedFile(const SyncJournalFileRecord &target, const QByteArray &etag, const QString &remoteSource,
        const QString &remoteDestination);
    // Lists the folder the user removed at the destination, whose ETag
    // changed from `refusedEtag`, and the subfolders in it: when they hold
    // only files and folders the journal knows, the files in the versions
    // it knows, it goes by the listed ETag.
    struct ReplacedFolderListing;
    void listReplacedFolder(const SyncJournalFileRecord &folder, const QByteArray &refusedEtag, const QString &remoteSource,
        const QString &remoteDestination);
    void listNextOfReplacedFolder(const std::shared_ptr<ReplacedFolderListing> &listing);
    void saveServerVersion(const SyncJournalFileRecord &target, const QString &remoteSource, const QString &remoteDestination);
    // Where below the sync folder a file with this inode is; empty when
    // nowhere.
    QString localPathOfInode(quint64 inode) const;
    // A file of the journal's `folder` that is still here, as recorded,
    // wherever it is now; empty when there is none.
    QString localFileOfFolder(const SyncJournalFileRecord &folder) const;
    // Whether the local file at `localPath` still is `record`'s version: a
    // placeholder standing for it, or its recorded size and time.
    bool isRecordedVersion(const QString &localPath, const SyncJournalFileRecord &record) const;
    // Whether the file at `path` went up under that name since, as a file
    // of its own: the server has `record`'s version there too.
    bool isSyncedThere(const QString &path, const SyncJournalFileRecord &record) const;
    // Whether the file at `path` stays here under a name no run syncs,
    // holding its content: the server's file it came from may go.
    bool keepsContentHereOnly(const QString &path) const;
    // Whether the local file at `localPath` is another file's placeholder
    // (of a record, or of one this run forgot), not `record`'s.
    bool holdsAnotherPlaceholder(const QString &localPath, const SyncJournalFileRecord &record) const;
    // Whether the server's rights, as the journal has them, let the item
    // take a new name in the destination's folder.
    bool mayAddAtTarget() const;
    // Whether the entry at the destination went aside in this run.
    bool targetMovedAside() const;
    // Where the server has the entry moved aside to `aside` now: below the
    // temporary name of a folder moved aside after it, until that folder's move.
    QString asidePlaceNow(const QString &aside) const;
    // Where the journal has this folder's records: at its name, or below
    // the name aside of a folder above that kept its records there.
    QString recordsPlaceNow() const;
    // The entries this run moved aside below the folder moved now went
    // with it: their temporary names, records and notes follow.
    bool carryEntriesMovedAside();
    QPointer<MoveJob> _job;
    QPointer<DeleteJob> _deleteJob;
    QPointer<SaveServerVersionJob> _saveJob;
    QPointer<LsColJob> _listJob;
    // The server has the item at its new place.
    bool _moved = false;
    // The replaced folder was listed after its removal was refused once.
    bool _replacedFolderListed = false;
    // The move keeps the journal's entry at its destination (a folder, or a
    // file where nothing may be added), whose inode this is.
    bool _keptTarget = false;
    quint64 _keptTargetInode = 0;
    bool _keptTargetIsFolder = false;
};

}
