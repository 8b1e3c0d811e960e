/*
 * Measures free disk space against two limits and keeps both versions of a file when names or
 * contents collide. Both conflict routines build the copy's name from the modification time of the
 * local file, announce the paths, rename, then write a conflict record to the journal and ask for
 * another sync. They differ in what moves: a plain conflict moves the local file aside, a case
 * clash leaves it and renames the downloaded temporary file. The last two functions detect names
 * that differ only in letter case.
 */
#include "harrowfieldpropagator.h"

#include "account.h"
#include "capabilities.h"
#include "clientstatusreportingstatus.h"
#include "filesystem.h"
#include "localdestructioncheck.h"
#include "platform/filesearch.h"
#include "propagatorcompositejob.h"
#include "propagaterootdirectory.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "utility.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcPropagator)

namespace {
    // An unset variable, or text that is not a whole number fitting 64 bits, leaves `ok` false and
    // gives the default. A negative number parses and is returned as it is.
    qint64 limitFromEnvironment(const char *name, qint64 defaultValue)
    {
        bool ok = false;
        const auto value = qEnvironmentVariable(name).toLongLong(&ok);
        return ok ? value : defaultValue;
    }
}

qint64 freeSpaceLimit()
{
    static const qint64 value = limitFromEnvironment("HARROWFIELD_FREE_SPACE_BYTES", 1000LL * 1000 * 1000);
    return value;
}

qint64 criticalFreeSpaceLimit()
{
    // The upper bound keeps the critical limit from passing the ordinary one: with the ordinary
    // limit set to 300,000,000 and this variable unset, 512,000,000 is cut to 300,000,000.
    static const qint64 value = qBound<qint64>(0, limitFromEnvironment("HARROWFIELD_CRITICAL_FREE_SPACE_BYTES", 512LL * 1000 * 1000),
        freeSpaceLimit());
    return value;
}

HarrowfieldPropagator::DiskSpaceResult HarrowfieldPropagator::diskSpaceCheck() const
{
    const auto freeBytes = Utility::freeDiskSpace(_localPath);
    // A negative figure is no usable amount; it counts as enough space, so it does not hold up the
    // run.
    if (freeBytes < 0) {
        return DiskSpaceOk;
    }
    // The critical test uses the raw free space, before anything running jobs have committed is
    // taken off.
    if (freeBytes < criticalFreeSpaceLimit()) {
        return DiskSpaceCritical;
    }
    // Space promised to jobs counts as used: 1,500,000,000 bytes free with 600,000,000 committed
    // leaves 900,000,000, which is low under the default limit of 1,000,000,000. Before the root
    // job exists nothing is committed.
    const auto committed = _rootJob ? _rootJob->committedDiskSpace() : 0;
    if (freeBytes - committed < freeSpaceLimit()) {
        return DiskSpaceLow;
    }
    return DiskSpaceOk;
}

// Returns false only while the file is still under its own name: the check, the time and the
// rename all come before the journal is written or an upload queued. A caller may therefore take
// false to mean that no copy was recorded.
bool HarrowfieldPropagator::createConflict(const SyncFileItemPtr &item, PropagatorCompositeJob *composite, QString *error)
{
    const QString fn = fullLocalPath(item->_file);
    // The entry discovery saw goes aside, whatever it holds now: another
    // that took its name since is left to the next run.
    LocalDestructionCheck::Seen seen;
    seen.inode = item->_inode;
    const auto finding = LocalDestructionCheck(*this).check(fn, item->_originalFile, &seen);
    if (!LocalDestructionCheck::mayGo(finding)) {
        _anotherSyncNeeded = true;
        if (error) {
            *error = LocalDestructionCheck::keptText(finding, item->_file);
        }
        return false;
    }
    const auto conflictModTime = FileSystem::getModTime(fn);
    if (conflictModTime <= 0) {
        if (error) {
            *error = tr("Impossible to get modification time for file in conflict %1").arg(fn);
        }
        return false;
    }

    QString conflictUserName;
    if (_account->capabilities().uploadConflictFiles()) {
        conflictUserName = _account->davDisplayName();
    }
    const QString conflictFileName = Utility::makeConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime), conflictUserName);
    const QString conflictFilePath = fullLocalPath(conflictFileName);

    // Both signals go out before the rename, so a directly connected listener knows the paths
    // before the disk changes.
    emit touchedFile(fn);
    emit touchedFile(conflictFilePath);

    QString renameError;
    if (!FileSystem::rename(fn, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(fn, FileSystem::LockMode::SharedRead)) {
            emit seenLockedFile(fn);
        }
        if (error) {
            *error = renameError;
        }
        return false;
    }
    qCInfo(lcPropagator) << "Created conflict file" << fn << "->" << conflictFileName;

    ConflictRecord conflictRecord;
    conflictRecord._path = conflictFileName.toUtf8();
    conflictRecord._baseModtime = item->_previousModtime;
    conflictRecord._initialBasePath = item->_file.toUtf8();
    SyncJournalFileRecord baseRecord;
    // The base version is looked up under the item's original path. Without a valid record the
    // etag and file id stay unset, and the conflict is recorded all the same.
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
    }
    _journal->setConflictRecord(conflictRecord);

    // The upload item built here is a file item, so a folder moved aside gets none. Without a
    // composite nothing is queued in this run either.
    if (_account->capabilities().uploadConflictFiles() && composite && !FileSystem::isDir(conflictFilePath)) {
        auto conflictItem = SyncFileItemPtr::create();
        conflictItem->_file = conflictFileName;
        conflictItem->_type = DorvEnums::ItemTypeFile;
        conflictItem->_direction = SyncFileItem::Up;
        conflictItem->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        conflictItem->_modtime = conflictModTime;
        conflictItem->_size = item->_previousSize;
        emit newItem(conflictItem);
        composite->appendTask(conflictItem);
    }

    _anotherSyncNeeded = true;
    return true;
}

Optional<QString> HarrowfieldPropagator::createCaseClashConflict(const SyncFileItemPtr &item, const QString &temporaryDownloadedFile)
{
    QString filename;
    if (item->_type == DorvEnums::ItemTypeFile) {
        // For other item types `filename` stays empty and the lookup by letter case is skipped.
        filename = fullLocalPath(item->_file);
    } else if (item->_type == DorvEnums::ItemTypeVirtualFileDownload) {
        filename = fullLocalPath(item->_file + (_syncOptions._vfs ? _syncOptions._vfs->fileSuffix() : QString()));
    }
    if (!filename.isEmpty() && !FileSystem::fileExists(filename)) {
        // On a file system that tells letter case apart only the local
        // spelling exists: the server's name is looked up as Windows would.
        const auto found = Platform::FileSearch::findCaseInsensitive(filename);
        if (!found.isEmpty()) {
            // The match is joined to the folder of the path looked up: for "Docs/a.txt" with
            // "A.txt" on disk, the result is "Docs/A.txt".
            filename = QFileInfo(filename).path() + QLatin1Char('/') + found.first();
        }
    }

    const auto conflictModTime = FileSystem::getModTime(filename);
    if (conflictModTime <= 0) {
        return tr("Impossible to get modification time for file in conflict %1").arg(filename);
    }

    const auto conflictFileName = Utility::makeCaseClashConflictFileName(item->_file, Utility::qDateTimeFromTime_t(conflictModTime));
    const auto conflictFilePath = fullLocalPath(conflictFileName);
    emit touchedFile(filename);
    emit touchedFile(conflictFilePath);

    qCInfo(lcPropagator) << "rename from" << temporaryDownloadedFile << "to" << conflictFilePath;
    QString renameError;
    if (!FileSystem::rename(temporaryDownloadedFile, conflictFilePath, &renameError)) {
        if (FileSystem::isFileLocked(filename, FileSystem::LockMode::SharedRead)) {
            emit seenLockedFile(filename);
        }
        return renameError;
    }
    // A hidden attribute on the temporary file would survive the rename and keep the copy out of
    // the user's sight.
    FileSystem::setFileHidden(conflictFilePath, false);
    qCInfo(lcPropagator) << "Created case clash conflict file" << filename << "->" << conflictFilePath;

    ConflictRecord conflictRecord;
    conflictRecord._path = conflictFileName.toUtf8();
    conflictRecord._baseModtime = item->_previousModtime;
    // An item being renamed is recorded under its target, the name that clashed, not the one it
    // leaves.
    conflictRecord._initialBasePath = (item->_renameTarget.isEmpty() ? item->_file : item->_renameTarget).toUtf8();
    SyncJournalFileRecord baseRecord;
    if (_journal->getFileRecord(item->_originalFile, &baseRecord) && baseRecord.isValid()) {
        conflictRecord._baseEtag = baseRecord._etag;
        conflictRecord._baseFileId = baseRecord._fileId;
    }
    _journal->setCaseConflictRecord(conflictRecord);
    _account->reportClientStatus(ClientStatusReportingStatus::DownloadConflictCaseClash);

    _anotherSyncNeeded = true;
    return {};
}

bool HarrowfieldPropagator::localFileNameClash(const QString &relFile)
{
    const QString file = _localPath + relFile;
    if (file.isEmpty() || !Utility::fsCasePreserving()) {
        return false;
    }
    const auto found = Platform::FileSearch::findCaseInsensitive(file);
    if (found.isEmpty()) {
        return false;
    }
    // Only the first match is compared, with its exact spelling: for "Docs/a.txt", finding "A.txt"
    // is a clash and finding "a.txt" is not.
    if (!file.endsWith(found.first(), Qt::CaseSensitive)) {
        qCWarning(lcPropagator) << "Detected case clash between" << file << "and" << found.first();
        return true;
    }
    return false;
}

// Looks for two entries that exist side by side, such as "a.txt" and "A.txt", whichever of them
// `relFile` spells. Only the first two matches are compared.
bool HarrowfieldPropagator::hasCaseClashAccessibilityProblem(const QString &relFile)
{
    const QString file = _localPath + relFile;
    const auto found = Platform::FileSearch::findCaseInsensitive(file);
    if (found.size() < 2) {
        return false;
    }
    const auto &first = found.at(0);
    const auto &second = found.at(1);
    if (first != second && first.compare(second, Qt::CaseInsensitive) == 0) {
        qCWarning(lcPropagator) << "Found two filepaths that only differ in case: " << first << second;
        return true;
    }
    return false;
}

}
