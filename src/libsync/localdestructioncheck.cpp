/*
 * Compares what is on disk at a path now with what the run decided about, so that a caller can
 * tell whether the entry may be removed or replaced. check() stops at the first evidence that
 * settles it: absence, a mount point, the caller's Seen, the clutter rules, a placeholder's inode,
 * the journal's records, and last the snapshot addToSnapshot() filled earlier. The object owns
 * none of the journal, vfs, excludes and snapshot it points to, so they must outlive it.
 */
#include "localdestructioncheck.h"

#include "filesystem.h"
#include "harrowfieldpropagator.h"
#include "localonlycheck.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"

#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>

#include <sys/stat.h>

namespace VRN {

Q_LOGGING_CATEGORY(lcLocalDestructionCheck, "brightmere.sync.destructioncheck", QtInfoMsg)

LocalDestructionCheck::LocalDestructionCheck(const QString &localRoot, Vfs *vfs, SyncJournalDb *journal, ExcludedFiles *excludes,
    const Snapshot *seenWhenDecided)
    : _localRoot(localRoot.endsWith(QLatin1Char('/')) ? localRoot : localRoot + QLatin1Char('/'))
    , _vfs(vfs)
    , _journal(journal)
    , _excludes(excludes)
    , _seenWhenDecided(seenWhenDecided)
{
}

LocalDestructionCheck::LocalDestructionCheck(const HarrowfieldPropagator &propagator)
    : LocalDestructionCheck(propagator.localPath(), propagator.syncOptions()._vfs.data(), propagator._journal, propagator.excludedFiles(),
        &propagator.seenWhenDecided())
{
}

// Walks the tree depth first. An entry that cannot be examined is left out, so the snapshot can
// later not vouch for it in check().
void LocalDestructionCheck::addToSnapshot(const QString &absolutePath, Snapshot *snapshot)
{
    struct stat st;
    if (::lstat(QFile::encodeName(absolutePath).constData(), &st) != 0) {
        return;
    }
    Seen seen;
    seen.inode = static_cast<quint64>(st.st_ino);
    // The -1 marks a folder; check() relies on it to keep a folder from matching a file that has
    // the same inode.
    seen.size = S_ISDIR(st.st_mode) ? -1 : static_cast<qint64>(st.st_size);
    seen.modtime = static_cast<qint64>(st.st_mtim.tv_sec);
    snapshot->insert(seen.inode, seen);
    // lstat() does not follow links, so a link to a folder is no directory here and ends the
    // descent. A junction is recorded itself but not entered.
    if (!S_ISDIR(st.st_mode) || FileSystem::isJunction(absolutePath)) {
        return;
    }
    // Without Hidden and System, dot files and broken links would be missing from the snapshot.
    QDirIterator it(absolutePath, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        addToSnapshot(it.next(), snapshot);
    }
}

QString LocalDestructionCheck::journalPathOf(const QString &absolutePath) const
{
    // The constructor ensures the root ends in a slash, so with root "/d/Sync/" the path
    // "/d/Sync/a/b" gives "a/b", while "/d/Sync2/a" gives an empty string.
    return absolutePath.startsWith(_localRoot) ? absolutePath.mid(_localRoot.size()) : QString();
}

LocalDestructionCheck::Finding LocalDestructionCheck::check(const QString &absolutePath, const QString &journalPath, const Seen *seen) const
{
    struct stat st;
    if (::lstat(QFile::encodeName(absolutePath).constData(), &st) != 0) {
        // What cannot be looked at cannot be told the same.
        return errno == ENOENT || errno == ENOTDIR ? Finding::Gone : Finding::Changed;
    }
    const bool isDirectory = S_ISDIR(st.st_mode);
    const bool isLink = S_ISLNK(st.st_mode);
    const auto inode = static_cast<quint64>(st.st_ino);
    const auto size = static_cast<qint64>(st.st_size);
    const auto modtime = static_cast<qint64>(st.st_mtim.tv_sec);
    const bool dehydrated = !isDirectory && !isLink && _vfs && _vfs->isDehydratedPlaceholder(absolutePath);

    // Asked before the caller's Seen and the clutter rules, so that neither can release a mount
    // point.
    if (isDirectory && FileSystem::isJunction(absolutePath)) {
        qCInfo(lcLocalDestructionCheck) << absolutePath << "is another file system mounted here";
        return Finding::Mounted;
    }
    if (seen) {
        if (!seen->exists) {
            qCInfo(lcLocalDestructionCheck) << absolutePath << "appeared since the sync looked";
            return Finding::New;
        }
        const bool sameEntry = seen->inode == 0 || seen->inode == inode;
        // Folders and dehydrated placeholders are compared by inode alone. For other files, a seen
        // size of 120 with modtime 0 accepts a 120-byte file of any time, but not one of 121
        // bytes.
        const bool sameContent =
            isDirectory || dehydrated || seen->size < 0 || (size == seen->size && (seen->modtime <= 0 || modtime == seen->modtime));
        if (isLink || !sameEntry || !sameContent) {
            qCInfo(lcLocalDestructionCheck) << absolutePath << "changed since the sync looked:" << inode << size << modtime << "was"
                                            << seen->inode << seen->size << seen->modtime;
            return Finding::Changed;
        }
        return Finding::AsSeen;
    }

    // Comes before the journal lookup, since clutter usually has no record and would otherwise be
    // kept as New.
    if (LocalOnlyCheck(_localRoot, _vfs, _journal, _excludes).isRemovableClutter(absolutePath, isDirectory)) {
        return Finding::Disposable;
    }
    if (isLink || !_journal) {
        // The journal knows no links: a run never made this one.
        return Finding::New;
    }
    const QString presentPath = journalPathOf(absolutePath);
    SyncJournalFileRecord record;
    if (dehydrated) {
        // Its content is on the server. Only as another known file's
        // placeholder moved here does it stand for something.
        if (_journal->getFileRecordByInode(inode, &record) && record.isValid() && record.path() != presentPath
            && record.path() != journalPath) {
            qCInfo(lcLocalDestructionCheck) << absolutePath << "is the placeholder of" << record.path() << "moved here";
            return Finding::Changed;
        }
        return Finding::AsSeen;
    }
    bool known = false;
    // If folder A became B in this run, the entry is at "B/x" while its record may still be at
    // "A/x"; a match with either record is enough.
    for (const QString &path : { presentPath, journalPath }) {
        if (path.isEmpty() || !_journal->getFileRecord(path, &record) || !record.isValid()) {
            continue;
        }
        known = true;
        const bool sameEntry = record._inode == 0 || record._inode == inode;
        // A folder needs just a folder record, without an inode comparison. A file must match in
        // inode (unless the record has 0), size and modification time together.
        if (isDirectory ? record.isDirectory() : !record.isDirectory() && sameEntry && record._fileSize == size && record._modtime == modtime) {
            return Finding::AsSeen;
        }
    }
    if (_seenWhenDecided) {
        // The lookup goes by inode and not by path, so an entry still matches after its folder
        // moved. A file recorded with 10 bytes that has 12 by now does not match and stays.
        const auto then = _seenWhenDecided->constFind(inode);
        if (then != _seenWhenDecided->cend() && (isDirectory ? then->size < 0 : then->size == size && then->modtime == modtime)) {
            return Finding::AsSeen;
        }
    }
    if (!known) {
        qCInfo(lcLocalDestructionCheck) << absolutePath << "is not known to the journal";
        return Finding::New;
    }
    qCInfo(lcLocalDestructionCheck) << absolutePath << "is not the entry the journal recorded:" << inode << size << modtime << "recorded"
                                    << record._inode << record._fileSize << record._modtime;
    return Finding::Changed;
}

QString LocalDestructionCheck::keptText(Finding finding, const QString &name)
{
    // The last text serves for whatever is neither Mounted nor New, so pass a finding that mayGo()
    // refuses.
    if (finding == Finding::Mounted) {
        return tr("\"%1\" is another file system mounted here: it is kept").arg(name);
    }
    if (finding == Finding::New) {
        return tr("\"%1\" is new since the sync looked: it is kept").arg(name);
    }
    return tr("\"%1\" changed since the sync looked at it: it is kept").arg(name);
}

}
