// Exclusion decisions of a directory job: whether a name takes part in the
// run, and how an excluded name is reported.

#include "processdirectoryjob.h"

#include "discoverylogging.h"
#include "discoveryphase.h"
#include "excludedfiles.h"
#include "filesystembase.h"
#include "platform/fileattributes.h"
#include "platform/filefront.h"
#include "recoverlocalmovedaside.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <functional>

namespace VRN {

bool ProcessDirectoryJob::hasHiddenAttribute(const LocalInfo &localEntry) const
{
    if (!localEntry.isValid() || localEntry.isSymLink || localEntry.isUnreadable)
        return false;
    // Where the listing read the entry: the real folder under a front of ours.
    QString folder = _phase->_localRootPath + _folderPaths.localPath;
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QString entryPath = Platform::FileFront::pathBelow(folder) + QLatin1Char('/') + localEntry.name;
    return Platform::FileAttributes::storedAttributes(entryPath) & Platform::FileAttributes::Hidden;
}

void ProcessDirectoryJob::keepPlaceholdersOfExcludedFolder(const QString &path, const QString &onDisk, const LocalInfo &localEntry)
{
    if (localEntry.inode == 0) {
        return;
    }
    // Only a synced folder renamed to a name never synced: what it holds is
    // seen for the plan, and the placeholders in it have their content only
    // on the server, under their old names.
    SyncJournalFileRecord folder;
    if (!_phase->_journal->getFileRecordByInode(localEntry.inode, &folder) || !folder.isValid() || !folder.isDirectory()
        || folder.path() == path) {
        return;
    }
    std::function<void(const QString &, const SyncJournalFileRecord &)> walk = [&](const QString &localPath,
                                                                                 const SyncJournalFileRecord &record) {
        if (record.isValid() && record._type == DorvEnums::ItemTypeVirtualDirectory) {
            // Never listed here: all of it is on the server only. Not looked
            // into, which would wait for this very run.
            qCInfo(lcDiscovery) << localPath << "is excluded and holds the online-only folder" << record.path();
            _phase->_placeholderContentSources.insert(record.path());
            return;
        }
        const auto entries =
            QDir(_phase->_localRootPath + localPath).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        for (const auto &entry : entries) {
            const QString entryPath = localPath + QLatin1Char('/') + entry.fileName();
            const LocalInfo info = localInfoAt(entryPath);
            if (!info.isValid() || entry.isSymLink()) {
                continue;
            }
            SyncJournalFileRecord standsFor;
            // Seen for the plan: what was synced here and is now under a name no run syncs.
            LocalInfo seen = info;
            seen.type = info.isDirectory ? DorvEnums::ItemTypeDirectory
                : info.isVirtualFile     ? DorvEnums::ItemTypeVirtualFile
                                         : DorvEnums::ItemTypeFile;
            observe({ entryPath, entryPath, entryPath, entryPath }, seen, RemoteInfo(), SyncJournalFileRecord(), nullptr, true);
            if (info.isDirectory) {
                SyncJournalFileRecord inner;
                if (info.inode == 0 || !_phase->_journal->getFileRecordByInode(info.inode, &inner) || !inner.isDirectory()) {
                    inner = {};
                }
                walk(entryPath, inner);
            } else if (isPlaceholderOfAnotherRecord(entryPath, entryPath, info, &standsFor)) {
                qCInfo(lcDiscovery) << entryPath << "is excluded and holds the placeholder of" << standsFor.path();
                _phase->_placeholderContentSources.insert(standsFor.path());
                _phase->_excludedPlaceholders.insert(entryPath, standsFor.path());
            }
        }
    };
    walk(onDisk, folder);
}

// Which exclusion, if any, the name at `path` falls under before the
// placeholders it holds and its lock are looked at.
DORV_EXCLUDE_TYPE ProcessDirectoryJob::exclusionOf(const QString &path, const Entries &entries, bool isHidden, bool &isInvalidPattern,
    QString &refusalReason)
{
    const auto &localEntry = entries.localEntry;
    const auto &serverEntry = entries.serverEntry;
    const auto &dbEntry = entries.dbEntry;

    const bool isDirectory = localEntry.isDirectory || serverEntry.isDirectory;
    // Only a local directory with content of its own can hold an exclude
    // list. An online-only one is not even looked into: below a file front
    // that look-up would wait behind a program's look-up that waits for
    // this very run.
    const bool mayHoldListFile = localEntry.isValid() && localEntry.isDirectory && localEntry.type != DorvEnums::ItemTypeVirtualDirectory;
    auto excluded = _phase->_excludeRules
        ? _phase->_excludeRules->traversalPatternMatch(path, isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile, mayHoldListFile)
        : DORV_EXCLUDE_NONE;

    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    if (excluded == DORV_EXCLUDE_NONE && fileName.endsWith(QLatin1Char(' ')))
        excluded = DORV_EXCLUDE_TRAILING_BLANK;

    const bool wasSyncedAlready = serverEntry.isValid() || dbEntry.isValid();

    if (excluded == DORV_EXCLUDE_TRAILING_BLANK || excluded == DORV_EXCLUDE_LEADING_BLANK || excluded == DORV_EXCLUDE_BOTH_BLANKS) {
        if (!_phase->_enforceWindowsNameRules || _phase->_blankNameExceptions.contains(_phase->_localRootPath + path))
            excluded = DORV_EXCLUDE_NONE;
    }

    if (excluded == DORV_EXCLUDE_NONE && !wasSyncedAlready && !_phase->_invalidNamePattern.pattern().isEmpty()
        && path.contains(_phase->_invalidNamePattern)) {
        excluded = DORV_EXCLUDE_INVALID_NAME;
        isInvalidPattern = true;
    }

    if (excluded == DORV_EXCLUDE_NONE && !dbEntry.isValid() && _phase->_skipHiddenFiles && (isHidden || hasHiddenAttribute(localEntry)))
        excluded = DORV_EXCLUDE_HIDDEN_ITEM;

    // A local entry that could not be examined: nothing may be decided from
    // it, least of all that it is gone.
    if (excluded == DORV_EXCLUDE_NONE && localEntry.isValid() && localEntry.isUnreadable)
        excluded = DORV_EXCLUDE_STAT_ERROR;

    const QString localName = localEntry.name;
    // The server's name rules only concern a name not synced yet, or one
    // refused already: most names of a run skip the tests.
    if ((excluded == DORV_EXCLUDE_NONE && !localName.isEmpty() && !wasSyncedAlready) || excluded == DORV_EXCLUDE_SERVER_REFUSED)
        refusalReason = serverRefusalReason(localName);
    if (excluded == DORV_EXCLUDE_NONE && !localName.isEmpty() && !wasSyncedAlready
        && (_phase->_serverRefusedNames.contains(localName) || !refusalReason.isEmpty())) {
        excluded = DORV_EXCLUDE_SERVER_REFUSED;
    }
    return excluded;
}

// Why the server's name rules refuse `localName`; empty where none does. Of
// several reasons the last one below is given.
QString ProcessDirectoryJob::serverRefusalReason(const QString &localName) const
{
    const QStringList nameParts = localName.split(QLatin1Char('.'));
    const QString baseName = nameParts.first();
    const QString extension = nameParts.size() >= 2 ? nameParts.last() : QString();
    QString forbiddenChar;
    for (const auto &c : std::as_const(_phase->_forbiddenCharacters)) {
        if (localName.contains(c)) {
            forbiddenChar = c;
            break;
        }
    }
    QString reason;
    if (_phase->_forbiddenFileNames.contains(localName))
        reason = tr("Reason: the entire filename is forbidden.");
    if (_phase->_forbiddenBaseNames.contains(baseName))
        reason = tr("Reason: the filename has a forbidden base name (filename start).");
    if (_phase->_forbiddenExtensions.contains(extension))
        reason = tr("Reason: the file has a forbidden extension (.%1).").arg(extension);
    if (!forbiddenChar.isEmpty())
        reason = tr("Reason: the filename contains a forbidden character (%1).").arg(forbiddenChar);
    return reason;
}

bool ProcessDirectoryJob::handleExcluded(const QString &path, const Entries &entries, const QHash<QString, Entries> &allEntries,
    bool isHidden, bool isBlacklisted)
{
    const auto &localEntry = entries.localEntry;
    const auto &serverEntry = entries.serverEntry;
    const auto &dbEntry = entries.dbEntry;

    const bool isDirectory = localEntry.isDirectory || serverEntry.isDirectory;
    bool isInvalidPattern = false;
    QString refusalReason;
    auto excluded = exclusionOf(path, entries, isHidden, isInvalidPattern, refusalReason);

    // Where the entry is on disk now: below a folder the server renamed, the
    // old name until the run moves it.
    const QString localPath = localEntry.isValid() ? PathTuple::joinPath(_folderPaths.localPath, localEntry.name) : path;
    if (localEntry.isValid() && !dbEntry.isValid() && !serverEntry.isValid() && _phase->_localAsidesWaiting.contains(localPath)) {
        // Moved aside by a run that was cut off, and its name is taken: an
        // entry the journal knows, not a new one to send up.
        auto item = SyncFileItemPtr::create();
        item->_file = path;
        item->_originalFile = path;
        item->_type = localEntry.isDirectory ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        item->_status = SyncFileItem::SoftError;
        item->_errorString = tr("Waits to go back to \"%1\", which another entry took").arg(RecoverLocalMovedAside::ownName(localPath));
        _hasIgnoredChild = true;
        emitItemDiscovered(item);
        return true;
    }
    SyncJournalFileRecord standsFor;
    if (excluded != DORV_EXCLUDE_NONE && localEntry.isValid() && isPlaceholderOfAnotherRecord(localPath, path, localEntry, &standsFor)) {
        // A synced file's placeholder renamed to a name never synced: its
        // content is only on the server, under the old name, which keeps it.
        qCInfo(lcDiscovery) << localPath << "is excluded and holds the placeholder of" << standsFor.path();
        _phase->_placeholderContentSources.insert(standsFor.path());
        _phase->_excludedPlaceholders.insert(localPath, standsFor.path());
    }
    if (excluded != DORV_EXCLUDE_NONE && localEntry.isValid() && localEntry.isDirectory && !localEntry.isSymLink) {
        keepPlaceholdersOfExcludedFolder(path, localPath, localEntry);
    }

    if (excluded == DORV_EXCLUDE_SILENT || excluded == DORV_EXCLUDE_SILENT_REMOVABLE) {
        emit _phase->silentlyExcluded(path);
        return true;
    }

    if (excluded == DORV_EXCLUDE_NONE) {
        if (localEntry.isLocked && !(dbEntry.isValid() && serverEntry.isValid() && serverEntry.etag != dbEntry._etag)) {
            const QString absolutePath = _phase->_localRootPath + path;
            qCInfo(lcDiscovery) << absolutePath << "is locked" << "exluding it from sync";
            emit _phase->seenLockedFile(absolutePath);
            excluded = DORV_EXCLUDE_FILE_LOCKED;
        } else if (!localEntry.isSymLink) {
            return false;
        }
    }

    auto item = SyncFileItemPtr::create();
    item->_file = path;
    item->_originalFile = path;
    item->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;

    if (excluded == DORV_EXCLUDE_CASE_CLASH_COPY && canRemoveCaseClashConflictedCopy(path, allEntries)) {
        item->_instruction = DorvEnums::DORV_INSTRUCTION_REMOVE;
        item->_direction = SyncFileItem::Down;
        emitItemDiscovered(item);
        return true;
    }

    if (localEntry.isSymLink) {
        item->_errorString = tr("Symbolic links are not supported in syncing.");
    } else {
        describeExclusion(item, excluded, isDirectory, isInvalidPattern, refusalReason, localEntry.isUnreadable);
        if ((excluded == DORV_EXCLUDE_TRAILING_BLANK || excluded == DORV_EXCLUDE_LEADING_BLANK || excluded == DORV_EXCLUDE_BOTH_BLANKS)
            && localEntry.isValid()) {
            if (!maybeRenameForWindowsCompatibility(item, _phase->_localRootPath + item->_file, excluded))
                item->_errorString += QStringLiteral(" %1").arg(tr("Cannot be renamed or uploaded."));
        }
    }

    item->_errorString = sharedText(item->_errorString);

    if (_dirItem) {
        if (item->_status == SyncFileItem::FileNameInvalid)
            _dirItem->_hasInvalidCharChild = true;
        if (item->_status == SyncFileItem::FileNameClash)
            _dirItem->_hasCaseClashChild = true;
    }

    _hasIgnoredChild = true;
    if (isBlacklisted) {
        emit _phase->silentlyExcluded(path);
    } else {
        emitItemDiscovered(item);
    }
    return true;
}

// The message and status an excluded item's row shows for `excluded`.
void ProcessDirectoryJob::describeExclusion(const SyncFileItemPtr &item, DORV_EXCLUDE_TYPE excluded, bool isDirectory,
    bool isInvalidPattern, const QString &refusalReason, bool isUnreadable) const
{
    switch (excluded) {
    case DORV_EXCLUDE_NONE:
    case DORV_EXCLUDE_SILENT:
    case DORV_EXCLUDE_SILENT_REMOVABLE:
        qFatal("These were handled earlier");
    case DORV_EXCLUDE_BY_PATTERN:
        item->_errorString = tr("File is listed on the ignore list.");
        break;
    case DORV_EXCLUDE_INVALID_NAME:
        item->_status = SyncFileItem::FileNameInvalid;
        item->_errorString = invalidNameMessage(item->_file, isDirectory, isInvalidPattern);
        break;
    case DORV_EXCLUDE_TRAILING_BLANK:
        item->_errorString = tr("Filename contains trailing spaces.");
        item->_status = SyncFileItem::FileNameInvalid;
        break;
    case DORV_EXCLUDE_LEADING_BLANK:
        item->_errorString = tr("Filename contains leading spaces.");
        item->_status = SyncFileItem::FileNameInvalid;
        break;
    case DORV_EXCLUDE_BOTH_BLANKS:
        item->_errorString = tr("Filename contains leading and trailing spaces.");
        item->_status = SyncFileItem::FileNameInvalid;
        break;
    case DORV_EXCLUDE_NAME_TOO_LONG:
        item->_errorString = tr("Filename is too long.");
        item->_status = SyncFileItem::FileNameInvalid;
        break;
    case DORV_EXCLUDE_HIDDEN_ITEM:
        item->_errorString = tr("File/Folder is ignored because it's hidden.");
        break;
    case DORV_EXCLUDE_STAT_ERROR:
        item->_errorString = tr("Stat failed.");
        if (isUnreadable)
            item->_status = SyncFileItem::NormalError;
        break;
    case DORV_EXCLUDE_CONFLICT_COPY:
        item->_errorString = tr("Conflict: Server version downloaded, local copy renamed and not uploaded.");
        item->_status = SyncFileItem::Conflict;
        break;
    case DORV_EXCLUDE_CASE_CLASH_COPY:
        item->_errorString = tr("Case Clash Conflict: Server file downloaded and renamed to avoid clash.");
        item->_status = SyncFileItem::FileNameClash;
        break;
    case DORV_EXCLUDE_UNENCODABLE:
        item->_errorString = tr("The filename cannot be encoded on your file system.");
        break;
    case DORV_EXCLUDE_SERVER_REFUSED: {
        const QString message = tr("The filename is blacklisted on the server.");
        item->_errorString = refusalReason.isEmpty() ? message : QStringLiteral("%1 %2").arg(message, refusalReason);
        item->_status = SyncFileItem::FileNameInvalidOnServer;
        break;
    }
    case DORV_EXCLUDE_FILE_LOCKED:
        item->_errorString = tr("File is locked by another application.");
        break;
    }
}

// Why the Windows file system refuses the name `file`: the character, the
// final period, the control character or the reserved name.
QString ProcessDirectoryJob::invalidNameMessage(const QString &file, bool isDirectory, bool isInvalidPattern) const
{
    static const QString invalidChars = QStringLiteral("\\:?*\"<>|");
    QChar invalid;
    for (const QChar c : invalidChars) {
        if (file.contains(c)) {
            invalid = c;
            break;
        }
    }
    if (file.endsWith(QLatin1Char('.')))
        return tr("File names ending with a period are not supported on this file system.");
    if (!invalid.isNull()) {
        if (isDirectory) {
            //: %1: the invalid character
            return tr("Folder names containing the character \"%1\" are not supported on this file system.").arg(invalid);
        }
        //: %1: the invalid character
        return tr("File names containing the character \"%1\" are not supported on this file system.").arg(invalid);
    }
    if (std::any_of(file.cbegin(), file.cend(), [](QChar c) { return c.unicode() < 0x20; })) {
        return isDirectory ? tr("Folder names containing a line break or another control character are not supported on this file system.")
                           : tr("File names containing a line break or another control character are not supported on this file system.");
    }
    if (isInvalidPattern)
        return isDirectory ? tr("Folder name contains at least one invalid character") : tr("File name contains at least one invalid character");
    return isDirectory ? tr("Folder name is a reserved name on this file system.") : tr("File name is a reserved name on this file system.");
}

const QString &ProcessDirectoryJob::sharedText(const QString &text)
{
    auto it = _sharedTexts.constFind(text);
    if (it == _sharedTexts.cend())
        it = _sharedTexts.insert(text);
    return *it;
}

bool ProcessDirectoryJob::maybeRenameForWindowsCompatibility(const SyncFileItemPtr &item, const QString &absoluteFileName,
    DORV_EXCLUDE_TYPE excludeReason)
{
    if (!_phase->_enforceWindowsNameRules || _phase->_blankNameExceptions.contains(absoluteFileName))
        return true;
    if (excludeReason != DORV_EXCLUDE_TRAILING_BLANK && excludeReason != DORV_EXCLUDE_LEADING_BLANK
        && excludeReason != DORV_EXCLUDE_BOTH_BLANKS)
        return true;

    const QFileInfo info(absoluteFileName);
    const QString fileName = info.fileName();
    QString newName = fileName;
    while (!newName.isEmpty() && newName.back().isSpace())
        newName.chop(1);
    if (newName.isEmpty())
        newName = fileName;
    const QString target = info.absoluteDir().filePath(newName);
    qCDebug(lcDiscovery) << fileName << newName << target;
    if (target == absoluteFileName || FileSystem::fileExists(target))
        return false;
    // Nothing on disk changes before the question of a mass deletion is
    // answered: "cancel" leaves the name as the user gave it.
    _phase->_nameFixes.push_back({ item, absoluteFileName, target });
    return true;
}

bool ProcessDirectoryJob::canRemoveCaseClashConflictedCopy(const QString &path, const QHash<QString, Entries> &allEntries)
{
    const auto conflictRecord = _phase->_journal->caseConflictRecordByPath(path);
    if (!conflictRecord.isValid()) {
        // Without a record the original cannot be told: keep the copy.
        return false;
    }
    const QString originalBaseFileName =
        QFileInfo(_phase->_localRootPath + QLatin1Char('/') + QString::fromUtf8(conflictRecord._initialBasePath)).fileName();

    if (!allEntries.contains(originalBaseFileName)) {
        qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName << "is no longer on the server, remove conflicted copy:" << path;
        return true;
    }

    int count = 0;
    for (auto it = allEntries.cbegin(); it != allEntries.cend(); ++it) {
        if (it.key().compare(originalBaseFileName, Qt::CaseInsensitive) == 0 && it->serverEntry.isValid()) {
            if (++count >= 2)
                return false;
        }
    }
    qCDebug(lcDiscovery) << "original entry:" << originalBaseFileName
                         << "is present on the server, but there is no case-clas conflict anymore, remove conflicted copy:" << path;
    requestFollowUpSync();
    return true;
}

}
