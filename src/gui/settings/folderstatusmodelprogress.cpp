// The progress and state texts of the folder rows.

#include "folderstatusmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"
#include "progressinfo.h"
#include "utility.h"

#include <QWidget>

#include <cmath>

namespace VRN {

// Turns sync reports into the text and percentage of a folder's row, kept in that row's _progress.
// Running syncs come in through slotSetProgress, which sets a fixed text during discovery and
// reconciling and otherwise lets computeProgress work out item, amounts and percentage. State
// changes come in through slotFolderSyncStateChange, which clears or replaces the progress and,
// after a finished run, lists the folder again or refreshes its sizes. _etaShownThisRun and
// _sizesOfRun carry what has to be remembered between calls.
void FolderStatusModel::slotSetProgress(const ProgressInfo &progress)
{
    // Reports come many times a second: a hidden page drops them at once.
    auto parentWidget = qobject_cast<QWidget *>(QObject::parent());
    if (!parentWidget || !parentWidget->isVisible()) {
        return;
    }
    auto folder = qobject_cast<Folder *>(sender());
    const auto row = folder ? rowOfFolder(folder) : -1;
    if (row < 0) {
        return;
    }
    auto pi = &_folders[row]._progress;

    // Until a time estimate has been shown in a run, an estimate of 0 is read as "not known yet".
    if (progress.status() == ProgressInfo::Preparing) {
        _etaShownThisRun = false;
    }

    const QList<int> roles { ItemProgressTextRole, Qt::ToolTipRole };
    const auto rowIndex = index(row);

    // A discovery report that names neither a remote nor a local folder falls through to
    // computeProgress.
    if (progress.status() == ProgressInfo::Discovering) {
        if (!progress._discoveringRemoteFolder.isEmpty()) {
            pi->_overallSyncText = tr("Checking for changes in remote \"%1\"").arg(progress._discoveringRemoteFolder);
            emit dataChanged(rowIndex, rowIndex, roles);
            return;
        }
        if (!progress._discoveringLocalFolder.isEmpty()) {
            pi->_overallSyncText = tr("Checking for changes in local \"%1\"").arg(progress._discoveringLocalFolder);
            emit dataChanged(rowIndex, rowIndex, roles);
            return;
        }
    }

    if (progress.status() == ProgressInfo::Reconciling) {
        pi->_overallSyncText = tr("Syncing local and remote changes");
        emit dataChanged(rowIndex, rowIndex, roles);
        return;
    }

    computeProgress(progress, pi);
    emit dataChanged(rowIndex, rowIndex, roles);
}

// Fills pi and leaves the dataChanged signal to the caller. The warning count adds up over calls
// until slotFolderSyncStateChange puts in a fresh Progress.
void FolderStatusModel::computeProgress(const ProgressInfo &progress, SubFolderInfo::Progress *pi)
{
    if (!progress._lastFinishedItem.isEmpty() && Progress::isWarningKind(progress._lastFinishedItem._status)) {
        pi->_warningCount++;
    }

    // The current item: the biggest transfer in flight, else whatever is in flight.
    const SyncFileItem *curItem = &progress._lastFinishedItem;
    // -1 means no active item has been picked yet.
    qint64 curItemProgress = -1;
    qint64 biggerItemSize = 0;
    quint64 estimatedUpBw = 0;
    quint64 estimatedDownBw = 0;
    QStringList allFilenames;
    for (const auto &citm : progress._activeItems) {
        // The first item is taken whatever it is; a later one replaces it if its size counts and
        // is larger. With a deletion of size 0, a 5 MB upload and a 2 MB download in that order,
        // the upload is shown.
        if (curItemProgress == -1 || (ProgressInfo::isSizeDependent(citm._fileItem) && biggerItemSize < citm._fileItem._size)) {
            curItemProgress = citm._itemProgress.completed();
            curItem = &citm._fileItem;
            biggerItemSize = citm._fileItem._size;
        }
        if (citm._fileItem._direction == SyncFileItem::Up) {
            estimatedUpBw += progress.fileProgress(citm._fileItem).perSecond;
        } else {
            estimatedDownBw += progress.fileProgress(citm._fileItem).perSecond;
        }
        // Two names at most keep the line short; the speeds still add up over all active items.
        if (allFilenames.size() < 2) {
            allFilenames.append(QStringLiteral("\"%1\"").arg(citm._fileItem._file.section(QLatin1Char('/'), -1)));
        }
    }
    // Nothing is in flight, so the last finished item is shown as complete, its size standing for
    // both amounts.
    if (curItemProgress == -1) {
        curItemProgress = curItem->_size;
    }

    const auto itemFileName = curItem->_file;
    const auto kindString = Progress::asActionString(*curItem);
    const auto allFilenamesText = allFilenames.join(QStringLiteral(", "));

    QString fileProgressString;
    if (ProgressInfo::isSizeDependent(*curItem)) {
        // With a measured speed the text gives names and rates; without one it gives the amount
        // done of the single current item.
        if (estimatedUpBw || estimatedDownBw) {
            fileProgressString = tr("%1 %2 …").arg(kindString, allFilenamesText);
            if (estimatedDownBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("Download %1/s").arg(Utility::octetsToString(qint64(estimatedDownBw))));
            }
            if (estimatedUpBw > 0) {
                fileProgressString.append(tr(", "));
                fileProgressString.append(tr("Upload %1/s").arg(Utility::octetsToString(qint64(estimatedUpBw))));
            }
        } else {
            fileProgressString = tr("%1 %2 (%3 of %4)")
                                     .arg(kindString, itemFileName, Utility::octetsToString(curItemProgress),
                                         Utility::octetsToString(curItem->_size));
        }
    } else if (!kindString.isEmpty()) {
        fileProgressString = tr("%1 %2").arg(kindString, itemFileName);
    }
    pi->_itemProgressText = fileProgressString;

    const qint64 completedSize = progress.completedSize();
    const qint64 currentFile = progress.currentFile();
    // The totals are raised to what has been reached already, so that the text cannot read "file
    // 12 of 10".
    const qint64 totalFileCount = qMax(currentFile, progress.totalFiles());
    const qint64 totalSize = qMax(completedSize, progress.totalSize());

    QString overallSyncString;
    if (totalSize > 0 && completedSize > 0) {
        const auto s1 = Utility::octetsToString(completedSize);
        const auto s2 = Utility::octetsToString(totalSize);
        const auto estimatedEta = progress.totalProgress().etaMsecs;
        // An estimate of 0 is ambiguous. Before any estimate was shown it is left out, afterwards
        // it means the run is nearly over and gives "A few seconds left".
        if (!progress.trustEta() || (estimatedEta == 0 && !_etaShownThisRun)) {
            overallSyncString = tr("%1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
        } else {
            _etaShownThisRun = true;
            if (estimatedEta != 0) {
                // Each arg() call fills the lowest placeholder numbers left, so the time comes
                // last in the chain although %5 opens the text.
                overallSyncString = tr("%5 left, %1 of %2, file %3 of %4")
                                        .arg(s1, s2)
                                        .arg(currentFile)
                                        .arg(totalFileCount)
                                        .arg(Utility::durationToDescriptiveString1(estimatedEta));
            } else {
                overallSyncString = tr("A few seconds left, %1 of %2, file %3 of %4").arg(s1, s2).arg(currentFile).arg(totalFileCount);
            }
        }
    } else if (totalFileCount > 0 && currentFile > 0) {
        overallSyncString = tr("File %1 of %2").arg(currentFile).arg(totalFileCount);
    }
    pi->_overallSyncText = overallSyncString;

    // With 3 of 10 files and 50 of 90 bytes done this gives (3 + 50) / (10 + 90), so 53 percent.
    // Without any files it stays 0, which also avoids dividing by zero.
    int overallPercent = 0;
    if (totalFileCount > 0) {
        // Files and bytes are added together, so that many small files move the bar too.
        overallPercent = int(std::lround(double(progress.completedFiles() + completedSize) / double(totalFileCount + totalSize) * 100.0));
    }
    pi->_overallPercent = qBound(0, overallPercent, 100);
}

// Updates the row's texts for the new state first. The server is asked again only after a run that
// ended in Success or Problem.
void FolderStatusModel::slotFolderSyncStateChange(Folder *f)
{
    if (!f) {
        return;
    }
    const auto row = rowOfFolder(f);
    if (row < 0) {
        return;
    }
    auto &pi = _folders[row]._progress;

    const auto state = f->syncResult().status();
    // A fresh Progress clears the texts, the percentage and the warning count together.
    if (!f->canSync() || state == SyncResult::Problem || state == SyncResult::Success || state == SyncResult::Error) {
        pi = SubFolderInfo::Progress();
    } else if (state == SyncResult::NotYetStarted) {
        auto folderMan = FolderMan::instance();
        // Counts the folders ahead in the queue plus the other ones syncing now, which have left
        // it or not. At queue position 2 with one other folder running, the text says 3.
        auto pos = int(folderMan->scheduleQueue().indexOf(f));
        for (auto other : folderMan->map()) {
            if (other != f && other->isSyncRunning()) {
                pos += 1;
            }
        }
        pi = SubFolderInfo::Progress();
        pi._overallSyncText = pos > 0 ? tr("Waiting for %n other folder(s) …", "", pos) : tr("About to start syncing");
    } else if (state == SyncResult::SyncPrepare) {
        pi = SubFolderInfo::Progress();
        pi._overallSyncText = tr("Preparing to sync …");
    }

    slotUpdateFolderState(f);

    if (state != SyncResult::Success && state != SyncResult::Problem) {
        return;
    }
    const auto result = f->syncResult();
    // slotFolderScheduleQueueChanged calls this slot for folders that have not synced since.
    // Comparing the sync time, before it is overwritten, keeps such calls from requesting the
    // sizes again.
    const bool newRun = _sizesOfRun.value(f) != result.syncTime();
    _sizesOfRun.insert(f, result.syncTime());
    if (result.folderStructureWasChanged()) {
        resetAndFetch(index(row));
    } else if (newRun) {
        // The files below the listed folders may have changed their sizes.
        refreshSizes(index(row));
    }
}

// A change in the queue shifts the waiting position of other folders too, so each one is worked
// out anew.
void FolderStatusModel::slotFolderScheduleQueueChanged()
{
    for (auto folder : FolderMan::instance()->map()) {
        slotFolderSyncStateChange(folder);
    }
}

// Sent without a role list, which tells the views that any role may have changed.
void FolderStatusModel::slotUpdateFolderState(Folder *folder)
{
    if (!folder) {
        return;
    }
    for (int i = 0; i < _folders.count(); ++i) {
        if (_folders.at(i)._folder == folder) {
            emit dataChanged(index(i), index(i));
        }
    }
}

}
