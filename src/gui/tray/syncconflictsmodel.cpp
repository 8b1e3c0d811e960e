/*
 * Lists sync conflicts as rows that pair the base file with its conflict copy, and carries out the
 * choice ticked for each. setConflictActivities replaces the list and rebuilds the row details
 * from disk in _conflictData, which runs parallel to _data. Ticks arrive through setData for one
 * row or through the select-all slots, and both routes update the all-selected flags along with
 * the rows. applySolution then turns the ticks of each chosen row into a solution and passes it to
 * a ConflictSolver.
 */
#include "syncconflictsmodel.h"

#include "folders/folder.h"
#include "folders/folderman.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcConflictsModel, "brightmere.syncconflictsmodel", QtInfoMsg)

ConflictSolver::Solution SyncConflictsModel::ConflictEntry::chosenSolution() const
{
    // Two ticks keep both files, and the existing one alone keeps the remote version. No tick at
    // all also falls through to the local version, so callers check isChosen first.
    if (existingSelected && conflictSelected) {
        return ConflictSolver::KeepBothVersions;
    }
    return existingSelected ? ConflictSolver::KeepRemoteVersion : ConflictSolver::KeepLocalVersion;
}

SyncConflictsModel::SyncConflictsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int SyncConflictsModel::rowCount(const QModelIndex &parent) const
{
    // A list has no children, so a valid parent has no rows. The count comes from _data while
    // data() reads _conflictData; updateConflictsData gives both the same length.
    return parent.isValid() ? 0 : int(_data.size());
}

QVariant SyncConflictsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _conflictData.size()) {
        return {};
    }
    const auto &entry = _conflictData.at(index.row());
    switch (static_cast<SyncConflictRoles>(role)) {
    case SyncConflictRoles::ExistingFileName:
        return entry.existingFileName;
    case SyncConflictRoles::ExistingSize:
        return entry.existingSize;
    case SyncConflictRoles::ConflictSize:
        return entry.conflictSize;
    case SyncConflictRoles::ExistingDate:
        return entry.existingDate;
    case SyncConflictRoles::ConflictDate:
        return entry.conflictDate;
    case SyncConflictRoles::ExistingSelected:
        return entry.existingSelected;
    case SyncConflictRoles::ConflictSelected:
        return entry.conflictSelected;
    case SyncConflictRoles::ExistingPreviewUrl:
        return entry.existingPreviewUrl;
    case SyncConflictRoles::ConflictPreviewUrl:
        return entry.conflictPreviewUrl;
    }
    return {};
}

bool SyncConflictsModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.parent().isValid() || index.row() >= _conflictData.size()) {
        return false;
    }
    // Only the two tick roles can be written; other roles are refused.
    if (role == int(SyncConflictRoles::ExistingSelected)) {
        // The member pointer, flag and signal pick the side, so both sides share one routine and
        // the three have to be passed as a matching set.
        markSelected(&ConflictEntry::existingSelected, &_allExistingsSelected, &SyncConflictsModel::allExistingsSelectedChanged,
            value.toBool(), index, role);
        return true;
    }
    if (role == int(SyncConflictRoles::ConflictSelected)) {
        markSelected(&ConflictEntry::conflictSelected, &_allConflictingSelected, &SyncConflictsModel::allConflictingSelectedChanged,
            value.toBool(), index, role);
        return true;
    }
    return false;
}

Qt::ItemFlags SyncConflictsModel::flags(const QModelIndex &index) const
{
    return QAbstractListModel::flags(index);
}

QHash<int, QByteArray> SyncConflictsModel::roleNames() const
{
    // Delegates read the roles by these strings, so a new role needs an entry here and a case in
    // data().
    auto names = QAbstractListModel::roleNames();
    names[int(SyncConflictRoles::ExistingFileName)] = "existingFileName";
    names[int(SyncConflictRoles::ExistingSize)] = "existingSize";
    names[int(SyncConflictRoles::ConflictSize)] = "conflictSize";
    names[int(SyncConflictRoles::ExistingDate)] = "existingDate";
    names[int(SyncConflictRoles::ConflictDate)] = "conflictDate";
    names[int(SyncConflictRoles::ExistingSelected)] = "existingSelected";
    names[int(SyncConflictRoles::ConflictSelected)] = "conflictSelected";
    names[int(SyncConflictRoles::ExistingPreviewUrl)] = "existingPreviewUrl";
    names[int(SyncConflictRoles::ConflictPreviewUrl)] = "conflictPreviewUrl";
    return names;
}

void SyncConflictsModel::setConflictActivities(const ActivityList &conflicts)
{
    // Setting an equal list again keeps the user's ticks, which the rebuild below would clear.
    if (conflicts == _data) {
        return;
    }
    // updateConflictsData clears both flags without a signal. The old values are kept so that a
    // change is announced once, after the reset has ended.
    const bool allExistings = _allExistingsSelected;
    const bool allConflicting = _allConflictingSelected;
    beginResetModel();
    _data = conflicts;
    emit conflictActivitiesChanged();
    updateConflictsData();
    endResetModel();
    if (allExistings != _allExistingsSelected) {
        emit allExistingsSelectedChanged();
    }
    if (allConflicting != _allConflictingSelected) {
        emit allConflictingSelectedChanged();
    }
}

void SyncConflictsModel::updateConflictsData()
{
    _conflictData.clear();
    _conflictData.reserve(_data.size());
    // New rows start with nothing ticked.
    _allExistingsSelected = false;
    _allConflictingSelected = false;
    for (const auto &activity : std::as_const(_data)) {
        auto folder = FolderMan::instance()->folder(activity._folderAlias);
        if (!folder) {
            qCWarning(lcConflictsModel) << "no Folder instance for" << activity._folderAlias;
            // An empty row stands in for the activity, so that row numbers still match those of
            // _data.
            _conflictData.append(ConflictEntry {});
            continue;
        }
        const auto baseRelative = QString::fromUtf8(folder->journalDb()->conflictFileBaseName(activity._filePath.toUtf8()));
        const QDir root(folder->path());
        const QFileInfo conflictInfo(QDir::cleanPath(root.filePath(activity._filePath)));
        const QFileInfo existingInfo(QDir::cleanPath(root.filePath(baseRelative)));
        const auto previewPrefix = QStringLiteral("image://tray-image-provider/:/fileicon");

        ConflictEntry entry;
        entry.existingFileName = existingInfo.fileName();
        // Sizes and dates are texts fixed at this moment: 1536 bytes read as 1.50 KiB in an
        // English locale. A missing file shows a size of zero and an empty date.
        entry.existingSize = _locale.formattedDataSize(existingInfo.size(), 2, QLocale::DataSizeIecFormat);
        entry.conflictSize = _locale.formattedDataSize(conflictInfo.size(), 2, QLocale::DataSizeIecFormat);
        entry.existingDate = existingInfo.lastModified().toString(Qt::TextDate);
        entry.conflictDate = conflictInfo.lastModified().toString(Qt::TextDate);
        entry.existingPreviewUrl = QUrl(previewPrefix + existingInfo.absoluteFilePath(), QUrl::TolerantMode);
        entry.conflictPreviewUrl = QUrl(previewPrefix + conflictInfo.absoluteFilePath(), QUrl::TolerantMode);
        entry.existingFilePath = existingInfo.absoluteFilePath();
        entry.conflictFilePath = conflictInfo.absoluteFilePath();
        _conflictData.append(entry);
    }
}

// Changes one tick and updates the flag that says every row is ticked on that side. Of three rows
// with two ticked, ticking the third sets the flag; unticking one clears it without a scan. The
// caller has to check the index, as it is used directly.
void SyncConflictsModel::markSelected(bool ConflictEntry::*field, bool *allFlag, void (SyncConflictsModel::*allSignal)(),
    bool value, const QModelIndex &index, int role)
{
    _conflictData[index.row()].*field = value;
    emit dataChanged(index, index, { role });
    if (value) {
        setNotice({});
    }
    if (!value && *allFlag) {
        *allFlag = false;
        emit(this->*allSignal)();
    } else if (value && !*allFlag) {
        const bool all = std::all_of(_conflictData.cbegin(), _conflictData.cend(), [field](const ConflictEntry &e) { return e.*field; });
        if (all) {
            *allFlag = true;
            emit(this->*allSignal)();
        }
    }
}

void SyncConflictsModel::selectAll(bool ConflictEntry::*field, bool *allFlag, void (SyncConflictsModel::*allSignal)(), bool selected,
    SyncConflictRoles role)
{
    for (auto &entry : _conflictData) {
        entry.*field = selected;
    }
    if (selected) {
        setNotice({});
    }
    // With no rows the last index would be -1, so no range is reported.
    if (!_conflictData.isEmpty()) {
        emit dataChanged(index(0), index(int(_conflictData.size()) - 1), { int(role) });
    }
    if (*allFlag != selected) {
        *allFlag = selected;
        emit(this->*allSignal)();
    }
}

void SyncConflictsModel::selectAllExisting(bool selected)
{
    selectAll(&ConflictEntry::existingSelected, &_allExistingsSelected, &SyncConflictsModel::allExistingsSelectedChanged, selected,
        SyncConflictRoles::ExistingSelected);
}

void SyncConflictsModel::selectAllConflicting(bool selected)
{
    selectAll(&ConflictEntry::conflictSelected, &_allConflictingSelected, &SyncConflictsModel::allConflictingSelectedChanged, selected,
        SyncConflictRoles::ConflictSelected);
}

void SyncConflictsModel::setNotice(const QString &notice)
{
    if (notice != _notice) {
        _notice = notice;
        emit noticeChanged();
    }
}

bool SyncConflictsModel::applySolution()
{
    // An empty list has no chosen row either, so it ends here too.
    if (std::none_of(_conflictData.cbegin(), _conflictData.cend(), [](const ConflictEntry &entry) { return entry.isChosen(); })) {
        setNotice(tr("Tick the version to keep of at least one file, then resolve the conflicts."));
        return false;
    }
    setNotice({});
    bool yesToAll = false;
    // Counts rows, not ticks: one ticked row out of three is still solved as bulk.
    const bool bulk = _conflictData.size() > 1;
    for (const auto &entry : std::as_const(_conflictData)) {
        if (!entry.isChosen()) {
            continue;
        }
        qCInfo(lcConflictsModel) << entry.existingFilePath << entry.conflictFilePath << entry.chosenSolution();
        ConflictSolver solver;
        solver.setIsBulkSolution(bulk);
        // Each row has its own solver, so the yes-to-all state read back after one exec is handed
        // to the next.
        solver.setYesToAllRequested(yesToAll);
        // The conflict copy is the local side and the base file the remote side, matching
        // chosenSolution; swapping them would keep the wrong file.
        solver.setLocalVersionFilename(entry.conflictFilePath);
        solver.setRemoteVersionFilename(entry.existingFilePath);
        solver.exec(entry.chosenSolution());
        yesToAll = solver.yesToAllRequested();
    }
    return true;
}

}
