// Turning the check boxes into the journals' selective-sync lists, and the
// decisions on pending big folders.

#include "folderstatusmodel.h"

#include "asserts.h"
#include "folders/folder.h"
#include "folders/folderman.h"

#include <QSet>

#include <optional>

namespace VRN {

// Writes the user's folder choices into each journal as three lists: excluded, confirmed and
// pending. slotApplySelectiveSync derives the excluded list from the check boxes, or from kept
// choices where a level is being listed again, and marks the changed paths for discovery before it
// schedules a sync. The two slots for pending big folders accept them all or drop the pending
// lists. These three slots end by resetting the model's folders, while slotNewBigFolder lists a
// folder again to show a new pending entry.
Q_DECLARE_LOGGING_CATEGORY(lcFolderStatus)

namespace {
    // An empty optional keeps a failed read apart from an empty list, which the callers would
    // otherwise write back over the stored one.
    std::optional<QStringList> readSelectiveSyncList(SyncJournalDb *journal, SyncJournalDb::SelectiveSyncListType type)
    {
        bool ok = false;
        auto list = journal->getSelectiveSyncList(type, &ok);
        if (!ok) {
            qCWarning(lcFolderStatus) << "Could not read selective sync list from db.";
            return std::nullopt;
        }
        return list;
    }

    // Runs `apply` for every folder whose first level was listed; the others
    // only lose their pending list, there being nothing to decide on.
    // A folder being listed again still holds the choices of its last listing.
    template <typename IsListedBefore, typename Apply>
    void forEachListedFolder(const QList<FolderStatusModel::SubFolderInfo> &folders, IsListedBefore isListedBefore, Apply apply)
    {
        for (const auto &folderInfo : folders) {
            auto folder = folderInfo._folder;
            if (!folder) {
                continue;
            }
            // _fetched is false while a folder is being listed again, hence the second question to
            // the caller.
            if (!folderInfo._fetched && !isListedBefore(folder)) {
                folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});
                continue;
            }
            apply(folderInfo, folder, folder->journalDb());
        }
    }

    // Every folder whose selective-sync state changed is discovered again on
    // both sides at its next run.
    void scheduleChangedPaths(Folder *folder, const QSet<QString> &paths)
    {
        for (const auto &path : paths) {
            folder->journalDb()->schedulePathForRemoteDiscovery(path);
            folder->schedulePathForLocalDiscovery(path);
        }
    }
}

// An unchecked folder stands for everything below it, so the recursion stops there. With "A/"
// unchecked, "B/" checked and "C/" partially checked over an unchecked "C/x/", the result is "A/"
// and "C/x/".
QStringList FolderStatusModel::createBlackList(const SubFolderInfo &root, const QStringList &oldBlackList) const
{
    switch (root._checked) {
    case Qt::Unchecked:
        return { root._path };
    case Qt::Checked:
        return {};
    case Qt::PartiallyChecked:
        break;
    }

    QStringList result;
    if (root._fetched) {
        for (const auto &sub : root._subs) {
            result += createBlackList(sub, oldBlackList);
        }
    } else if (root._folder && hasKeptChoices(root._folder)) {
        // Being listed again: the choices made on its last listing count.
        result = keptBlackList(root._folder, root._path, oldBlackList);
    } else {
        // Never listed: what was excluded below it stays excluded.
        for (const auto &path : oldBlackList) {
            if (path.startsWith(root._path)) {
                result += path;
            }
        }
    }
    return result;
}

// Does for the kept choices what createBlackList does for live nodes, finding the children of a
// level by their paths, as the kept choices form a flat table.
QStringList FolderStatusModel::keptBlackList(const Folder *folder, const QString &path, const QStringList &oldBlackList) const
{
    // The folder row's own path is "/"; the paths below it have no leading "/".
    const auto prefix = path == QLatin1String("/") ? QString() : path;
    const auto keptIt = _keptChoices.constFind(folder);
    QStringList children;
    if (keptIt != _keptChoices.cend()) {
        for (auto it = keptIt->cbegin(); it != keptIt->cend(); ++it) {
            const auto &childPath = it.key();
            // A direct child has its first slash after the prefix as its last character. For the
            // prefix "A/", "A/b/" has it at 3, its last position, and passes; "A/b/c/" also has it
            // at 3 but ends at 5.
            if (childPath.size() > prefix.size() && childPath.startsWith(prefix)
                && childPath.indexOf(QLatin1Char('/'), prefix.size()) == childPath.size() - 1) {
                children += childPath;
            }
        }
    }
    QStringList result;
    if (children.isEmpty()) {
        // This level was not listed either: its old entries stay.
        for (const auto &oldPath : oldBlackList) {
            if (oldPath.startsWith(prefix)) {
                result += oldPath;
            }
        }
        return result;
    }
    // The hash has no fixed order; sorting gives the same list for the same choices.
    std::sort(children.begin(), children.end());
    for (const auto &childPath : std::as_const(children)) {
        switch (keptIt->value(childPath)) {
        case Qt::Unchecked:
            result += childPath;
            break;
        case Qt::Checked:
            break;
        case Qt::PartiallyChecked:
            result += keptBlackList(folder, childPath, oldBlackList);
            break;
        }
    }
    return result;
}

// The order matters: the new excluded list is built from the old one, the confirmed list from both
// and the pending entries, and only then is the pending list emptied.
void FolderStatusModel::slotApplySelectiveSync()
{
    const auto listedBefore = [this](const Folder *folder) { return hasKeptChoices(folder); };
    forEachListedFolder(_folders, listedBefore, [this](const SubFolderInfo &folderInfo, Folder *folder, SyncJournalDb *journal) {
        // Without the old list the folder is left as it is, because levels never opened could not
        // be carried over.
        const auto oldBlackList = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncExcludedList);
        if (!oldBlackList) {
            return;
        }
        const auto blackList = createBlackList(folderInfo, *oldBlackList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, blackList);

        bool ok = false;
        const auto pendingList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, &ok);
        const auto oldBlackListSet = QSet<QString>(oldBlackList->cbegin(), oldBlackList->cend());
        const auto blackListSet = QSet<QString>(blackList.cbegin(), blackList.cend());
        // Whatever was excluded or pending and is not excluded now counts as confirmed. With "A/"
        // and "B/" excluded before, "C/" pending and "B/" excluded now, "A/" and "C/" are added.
        auto toAddToWhiteList = (oldBlackListSet + QSet<QString>(pendingList.cbegin(), pendingList.cend())) - blackListSet;
        if (!toAddToWhiteList.isEmpty()) {
            auto whiteList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, &ok);
            if (ok) {
                whiteList += QStringList(toAddToWhiteList.cbegin(), toAddToWhiteList.cend());
                journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, whiteList);
            }
        }
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});

        // Paths that entered or left the excluded list, in either direction. An unchanged list
        // gives an empty set, and no sync is stopped or started.
        const auto changes = (oldBlackListSet - blackListSet) + (blackListSet - oldBlackListSet);
        if (!changes.isEmpty()) {
            // The running sync is stopped first, then the paths are marked, and the new run is
            // asked for last so that it finds them marked.
            if (folder->isBusy()) {
                folder->slotTerminateSync();
            }
            scheduleChangedPaths(folder, changes);
            FolderMan::instance()->scheduleFolderForImmediateSync(folder);
        }
    });
    resetFolders();
}

// Moves the pending folders to the confirmed list. The predicate returns false throughout, so kept
// choices do not count here: a folder not listed at the moment just loses its pending list.
void FolderStatusModel::slotSyncAllPendingBigFolders()
{
    forEachListedFolder(_folders, [](const Folder *) { return false; }, [](const SubFolderInfo &, Folder *folder, SyncJournalDb *journal) {
        const auto undecidedList = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncPendingList);
        if (!undecidedList || undecidedList->isEmpty()) {
            return;
        }
        auto blackList = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncExcludedList);
        if (!blackList) {
            return;
        }
        for (const auto &undecidedFolder : *undecidedList) {
            // Accepting a folder overrides an exclusion of the same path; other excluded entries
            // stay.
            blackList->removeAll(undecidedFolder);
        }
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncExcludedList, *blackList);

        auto whiteList = readSelectiveSyncList(journal, SyncJournalDb::SelectiveSyncConfirmedList);
        if (!whiteList) {
            return;
        }
        *whiteList += *undecidedList;
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncConfirmedList, *whiteList);
        journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});

        if (folder->isBusy()) {
            folder->slotTerminateSync();
        }
        scheduleChangedPaths(folder, QSet<QString>(undecidedList->cbegin(), undecidedList->cend()));
        FolderMan::instance()->scheduleFolder(folder);
    });
    resetFolders();
}

// Empties the pending lists without adding to the excluded or confirmed ones, for every folder
// row, whether listed or not. No sync is scheduled.
void FolderStatusModel::slotSyncNoPendingBigFolders()
{
    for (const auto &folderInfo : std::as_const(_folders)) {
        if (auto folder = folderInfo._folder) {
            folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncPendingList, {});
        }
    }
    resetFolders();
}

// Lists the signalling folder again so that the pending entry gets its mark. The expansion is
// suggested for the folder row at once; continueListing does the same for deeper levels when their
// rows exist.
void FolderStatusModel::slotNewBigFolder()
{
    auto folder = qobject_cast<Folder *>(sender());
    ASSERT(folder);
    const auto row = rowOfFolder(folder);
    if (row < 0) {
        return;
    }
    const auto folderIndex = index(row);
    resetAndFetch(folderIndex);
    emit suggestExpand(folderIndex);
    emit dirtyChanged();
}

}
