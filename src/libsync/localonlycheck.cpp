#include "localonlycheck.h"

#include "excludebuiltins.h"
#include "excludedfiles.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "vfs.h"
#include "vio/dorvfilestat.h"
#include "vio/dorvviolocal.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcLocalOnlyCheck, "brightmere.sync.localonly", QtInfoMsg)

LocalOnlyCheck::LocalOnlyCheck(const QString &localRoot, Vfs *vfs, SyncJournalDb *journal, ExcludedFiles *excludes)
    : _localRoot(localRoot.endsWith(QLatin1Char('/')) ? localRoot : localRoot + QLatin1Char('/'))
    , _vfs(vfs)
    , _journal(journal)
    , _excludes(excludes)
{
}

bool LocalOnlyCheck::isRemovableClutter(const QString &absolutePath, bool isDirectory) const
{
    const QString journalPath = journalPathOf(absolutePath);
    if (!_excludes || journalPath.isEmpty()) {
        return false;
    }
    const auto excluded =
        _excludes->traversalPatternMatch(journalPath, isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile, false);
    if (excluded == DORV_EXCLUDE_SILENT) {
        // A name Windows reserves is the user's file all the same.
        return !dorv_is_windows_reserved_word(QStringView(journalPath).mid(journalPath.lastIndexOf(QLatin1Char('/')) + 1))
            && !isKnownEntryElsewhere(absolutePath, journalPath);
    }
    return excluded == DORV_EXCLUDE_SILENT_REMOVABLE && !isKnownEntryElsewhere(absolutePath, journalPath);
}

bool LocalOnlyCheck::isKnownEntryElsewhere(const QString &absolutePath, const QString &journalPath) const
{
    dorv_file_stat_s stat;
    SyncJournalFileRecord record;
    if (!_journal || QFileInfo(absolutePath).isSymLink() || dorv_vio_local_stat(absolutePath, &stat) != 0 || stat.inode == 0
        || !_journal->getFileRecordByInode(stat.inode, &record) || !record.isValid() || record.path() == journalPath) {
        return false;
    }
    // A synced entry moved to a disposable name holds the journal's content.
    qCInfo(lcLocalOnlyCheck) << absolutePath << "is, by its inode, the journal's" << record.path();
    return true;
}

QString LocalOnlyCheck::journalPathOf(const QString &absolutePath) const
{
    return absolutePath.startsWith(_localRoot) ? absolutePath.mid(_localRoot.size()) : QString();
}

bool LocalOnlyCheck::isLocalOnly(const QString &absolutePath, const QString &ownJournalPath) const
{
    const QFileInfo info(absolutePath);
    if (isRemovableClutter(absolutePath, false)) {
        return false;
    }
    if (info.isSymLink()) {
        return true;
    }
    dorv_file_stat_s stat;
    if (dorv_vio_local_stat(absolutePath, &stat) != 0) {
        // Gone meanwhile: nothing to lose.
        return false;
    }
    const QString journalPath = journalPathOf(absolutePath);
    SyncJournalFileRecord record;
    if (_vfs && _vfs->isDehydratedPlaceholder(absolutePath)) {
        // Its content is on the server; it matters only as the moved
        // placeholder of a known file.
        if (stat.inode == 0 || !_journal || !_journal->getFileRecordByInode(stat.inode, &record) || !record.isValid()) {
            return false;
        }
        const bool movedHere = record.path() != journalPath && record.path() != ownJournalPath;
        if (movedHere) {
            qCInfo(lcLocalOnlyCheck) << absolutePath << "is the placeholder of" << record.path() << "moved here";
        }
        return movedHere;
    }
    if (journalPath.isEmpty() || !_journal || !_journal->getFileRecord(journalPath, &record) || !record.isValid()) {
        // The entry the caller removes may have come here with a renamed
        // folder: it is that record's file while it is still the same one.
        SyncJournalFileRecord own;
        if (!ownJournalPath.isEmpty() && ownJournalPath != journalPath && _journal && _journal->getFileRecord(ownJournalPath, &own)
            && own.isValid() && isUnchangedFileOf(absolutePath, own)) {
            qCInfo(lcLocalOnlyCheck) << absolutePath << "is the unchanged file of" << ownJournalPath;
            return false;
        }
        qCInfo(lcLocalOnlyCheck) << absolutePath << "is not known to the journal";
        return true;
    }
    if (record._fileSize != stat.size || record._modtime != stat.modtime) {
        qCInfo(lcLocalOnlyCheck) << absolutePath << "changed since it was synced";
        return true;
    }
    if (record._inode != 0 && stat.inode != 0 && record._inode != stat.inode) {
        // Another file with the synced one's size and time, as a removal
        // at the moment it acts tells them apart too.
        qCInfo(lcLocalOnlyCheck) << absolutePath << "is another file than the synced one";
        return true;
    }
    return false;
}

bool LocalOnlyCheck::isUnchangedFileOf(const QString &absolutePath, const SyncJournalFileRecord &record)
{
    dorv_file_stat_s stat;
    if (!record.isValid() || record.isDirectory() || QFileInfo(absolutePath).isSymLink() || dorv_vio_local_stat(absolutePath, &stat) != 0) {
        return false;
    }
    return stat.inode != 0 && record._inode == stat.inode && record._fileSize == stat.size && record._modtime == stat.modtime;
}

bool LocalOnlyCheck::treeHoldsLocalOnly(const QString &absolutePath) const
{
    QDirIterator it(absolutePath, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) {
            // A folder the rules let go takes all of its content with it.
            if (!isRemovableClutter(path, true) && treeHoldsLocalOnly(path)) {
                return true;
            }
            continue;
        }
        if (isLocalOnly(path)) {
            return true;
        }
    }
    return false;
}

}
