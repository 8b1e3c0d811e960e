// The one check before a run destroys anything: what it keeps, puts back,
// holds or takes to the trash.

#include "syncengine.h"

#include "contentkeeper.h"
#include "discoveryphase.h"
#include "contentobservation.h"
#include "contentplan.h"
#include "contenttable.h"
#include "folderfate.h"
#include "placeclash.h"
#include "planemitter.h"
#include "planinvariant.h"
#include "planshadow.h"
#include "syncenginelogging.h"
#include "vfs.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <utility>

namespace VRN {

void SyncEngine::setUpKeeper(ContentKeeper &keeper) const
{
    if (!_discoveryPhase) {
        return;
    }
    const auto *phase = _discoveryPhase.get();
    for (const auto &item : std::as_const(_remnantReadOnlyFolders)) {
        keeper.addRefusedMove(item, phase->_refusedMoves.value(item->_file));
    }
    keeper.setRenamedPaths([phase](const QString &path, SyncFileItem::Direction direction) { return phase->adjustRenamedPath(path, direction); });
    for (const auto &path : std::as_const(phase->_placeholderContentSources)) {
        keeper.keepOnServer(path);
    }
    for (const auto &path : std::as_const(phase->_heldBackPaths)) {
        keeper.holdFolder(path);
    }
    for (auto it = phase->_foldersBackFromMoves.cbegin(); it != phase->_foldersBackFromMoves.cend(); ++it) {
        keeper.addFolderBackFromMove(it.key(), it.value());
    }
    for (auto it = phase->_foldersBackForServerChanges.cbegin(); it != phase->_foldersBackForServerChanges.cend(); ++it) {
        keeper.folderBackForServerChange(it.key(), it.value());
    }
    for (const auto &path : std::as_const(phase->_goneOnServer)) {
        keeper.goneOnServer(path);
    }
    for (auto it = phase->_forgottenFileIds.cbegin(); it != phase->_forgottenFileIds.cend(); ++it) {
        keeper.forgottenRecord(it.key(), it.value());
    }
    for (const auto &path : std::as_const(phase->_goneOnServerUnderNewName)) {
        keeper.goneOnServerUnderNewName(path);
    }
    for (const auto &path : std::as_const(phase->_placeholdersOfRemovedFiles)) {
        keeper.placeholderOfRemovedFile(path);
    }
    for (const auto &path : std::as_const(phase->_placeholdersInRefusedFolders)) {
        keeper.placeholderInRefusedFolder(path);
    }
    for (auto it = phase->_filesOfRemovedRecords.cbegin(); it != phase->_filesOfRemovedRecords.cend(); ++it) {
        keeper.fileOfRemovedRecord(it.key(), it.value());
    }
    for (auto it = phase->_excludedPlaceholders.cbegin(); it != phase->_excludedPlaceholders.cend(); ++it) {
        if (!phase->_serverRenames.contains(it.value())) {
            keeper.excludedPlaceholder(it.key(), it.value(), phase->_forgottenPlaceholderSources.value(it.value()));
        }
    }
    for (const auto &item : std::as_const(phase->_placeholdersKeptForRefusedMoves)) {
        keeper.placeholderKeptForRefusedMove(item);
    }
    for (auto it = phase->_sourcesKeptForMovesIntoRemoved.cbegin(); it != phase->_sourcesKeptForMovesIntoRemoved.cend(); ++it) {
        keeper.sourceKeptForMoveIntoRemoved(it.key(), it.value());
    }
}

void SyncEngine::keepContent()
{
    _keptRows.clear();
    _trashOrders.clear();
    _seenWhenDecided.clear();
    _carriedRecords.clear();
    if (!_discoveryPhase) {
        return;
    }
    // While the plan is being made to take the keeper's place, it decides
    // only where the developer asks for it.
    if (qEnvironmentVariable("QUILLMOOR_CONTENT_PLAN") == QLatin1String("decides")) {
        decideByPlan();
        return;
    }
    ContentKeeper keeper(_localPath, _journal, _syncOptions._vfs.data(), _excludedFiles.get());
    setUpKeeper(keeper);
    keeper.setTouchedCallback([this](const QString &path) { slotAddTouchedFile(path); });
    keeper.apply(_runItems);
    // The plan that is to take the keeper's place, beside it for now: it
    // only reads, and tells where it would have ended content elsewhere.
    const auto *phase = _discoveryPhase.get();
    _planDifferences = int(PlanShadow::run(phase->_observed, _journal, phase->_lastRecordedMs, _runItems).size());

    _keptRows = keeper.rows();
    _trashOrders = keeper.trashOrders();
    _serverFilesKeptByPlaceholders = keeper.placeholdersKeepingServerFiles();
    for (auto it = phase->_excludedPlaceholders.cbegin(); it != phase->_excludedPlaceholders.cend(); ++it) {
        _serverFilesKeptByPlaceholders.insert(it.key(), it.value());
    }
    _carriedRecords = keeper.carriedRecords();
    noteWhatTheRunDestroys();
    if (keeper.needsFollowUp() && _anotherSyncNeeded == NoFollowUp) {
        _anotherSyncNeeded = FollowUpNow;
    }
}

// Discovery's rename of an entry the plan does not know, made for the move
// of a folder above it, goes where the plan takes that folder: nowhere
// where the plan leaves the folder in place.
static SyncFileItemPtr followsPlannedFolder(const ContentPlan &plan, const SyncFileItemPtr &item)
{
    if (item->_instruction != DorvEnums::DORV_INSTRUCTION_RENAME || item->_direction == SyncFileItem::None) {
        return item;
    }
    for (QString folder = folderOfPlace(item->_originalFile); !folder.isEmpty(); folder = folderOfPlace(folder)) {
        const int index = plan.withJournalPath(folder);
        if (index < 0) {
            continue;
        }
        const Content &content = plan.at(index);
        const QString &final = item->_direction == SyncFileItem::Up ? content.finalThere : content.finalHere;
        if (!content.isFolder() || final.isEmpty()) {
            return item;
        }
        const QString target = final + item->_originalFile.mid(folder.size());
        if (target == item->_originalFile) {
            return {};
        }
        auto followed = SyncFileItemPtr::create(*item);
        followed->_file = target;
        followed->_renameTarget = target;
        return followed;
    }
    return item;
}

void SyncEngine::makePlannedRun()
{
    const auto *phase = _discoveryPhase.get();
    if (_plannedRun.made || !phase) {
        return;
    }
    _plannedRun = {};
    _plannedRun.made = true;
    _plannedRun.items = _runItems;
    if (phase->_observed.all().isEmpty()) {
        return;
    }
    ContentPlan plan = ContentPlan::build(phase->_observed, _journal, phase->_lastRecordedMs);
    PlannedSteps steps = decideContent(plan);
    FolderFate::apply(plan, steps);
    PlaceClash::apply(plan, steps);
    PlanInvariant::downgrade(plan, steps, PlanInvariant::check(plan, steps));
    // Discovery's items of the plan's contents make way for the steps, and
    // so do those of the names the plan saw: what is at such a name is a
    // content of the plan, which decides it. Only a row stays.
    QSet<const SyncFileItem *> planned;
    for (int index = 0; index < plan.size(); ++index) {
        if (plan.at(index).item) {
            planned.insert(plan.at(index).item.data());
        }
    }
    // A name seen twice kept only its latest item: the earlier ones are
    // known by their name.
    QSet<QString> seenNames;
    QSet<const SyncFileItem *> observed;
    for (const auto &seen : phase->_observed.all()) {
        seenNames.insert(seen.path);
        observed.insert(seen.item.data());
        if (seen.item && seen.item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE) {
            planned.insert(seen.item.data());
        }
    }
    for (const auto &item : std::as_const(_runItems)) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE
            && (seenNames.contains(item->_file) || seenNames.contains(item->_originalFile))) {
            planned.insert(item.data());
        }
    }
    PlanEmitter emitter(_localPath);
    if (_syncOptions._vfs && _syncOptions._vfs->mode() == Vfs::WithSuffix) {
        emitter.setVirtualFileSuffix(_syncOptions._vfs->fileSuffix());
    }
    emitter.emitSteps(plan, steps);
    SyncFileItemVector items;
    for (const auto &item : std::as_const(_runItems)) {
        if (!planned.contains(item.data())) {
            if (const auto followed = followsPlannedFolder(plan, item)) {
                items.append(followed);
            }
        }
    }
    // The steps rewrote discovery's items: an earlier error at a name
    // holds what the plan asks there as it held discovery's item.
    for (const auto &item : emitter.items()) {
        if (item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE && item->_instruction != DorvEnums::DORV_INSTRUCTION_IGNORE) {
            checkErrorBlacklisting(*item);
        }
    }
    // A file's metadata update is made, or failed, as discovery met it and
    // never joined the run: left as it was, it does not join it now.
    QSet<const SyncFileItem *> inRun;
    for (const auto &item : std::as_const(_runItems)) {
        inRun.insert(item.data());
    }
    for (const auto &item : emitter.items()) {
        const bool doneAtDiscovery = observed.contains(item.data()) && !inRun.contains(item.data()) && !item->isDirectory()
            && (item->_instruction == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA || item->_instruction == DorvEnums::DORV_INSTRUCTION_ERROR);
        if (!doneAtDiscovery) {
            items.append(item);
        }
    }
    std::sort(items.begin(), items.end());
    _plannedRun.items = items;
    _plannedRun.rows = emitter.rows();
    _plannedRun.trashOrders = emitter.trashOrders();
    _plannedRun.forgotten = emitter.forgotten();
    _plannedRun.needsFollowUp = emitter.needsFollowUp();
    _plannedRun.waiting = emitter.waiting();
}

void SyncEngine::decideByPlan()
{
    const auto *phase = _discoveryPhase.get();
    _serverFilesKeptByPlaceholders.clear();
    makePlannedRun();
    _runItems = std::exchange(_plannedRun.items, {});
    _keptRows = std::exchange(_plannedRun.rows, {});
    _trashOrders = std::exchange(_plannedRun.trashOrders, {});
    for (const auto &path : std::as_const(_plannedRun.forgotten)) {
        _journal->deleteFileRecord(path);
    }
    // The folders above a change that waits keep their old ETags.
    for (const auto &path : std::as_const(_plannedRun.waiting)) {
        _journal->schedulePathForRemoteDiscovery(path);
    }
    if (_plannedRun.needsFollowUp && _anotherSyncNeeded == NoFollowUp) {
        _anotherSyncNeeded = FollowUpNow;
    }
    _plannedRun = {};
    for (auto it = phase->_excludedPlaceholders.cbegin(); it != phase->_excludedPlaceholders.cend(); ++it) {
        _serverFilesKeptByPlaceholders.insert(it.key(), it.value());
    }
    noteWhatTheRunDestroys();
}

void SyncEngine::noteWhatTheRunDestroys()
{
    // The jobs act later and check again: what is there then and was not
    // now is none of this run's decision.
    _seenWhenDecided.clear();
    QString removedFolder;
    for (const auto &item : std::as_const(_runItems)) {
        const bool destroysHere = item->_direction == SyncFileItem::Down
            && (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE
                || (item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && item->isDirectory()));
        if (!destroysHere || (!removedFolder.isEmpty() && item->_file.startsWith(removedFolder))) {
            continue;
        }
        // Where a server rename of this run has not moved it yet.
        const QString path = QFileInfo::exists(_localPath + item->_file) ? item->_file : item->_originalFile;
        LocalDestructionCheck::addToSnapshot(_localPath + path, &_seenWhenDecided);
        if (item->_instruction == DorvEnums::DORV_INSTRUCTION_REMOVE && item->isDirectory()) {
            removedFolder = item->_file + QLatin1Char('/');
        }
    }
    // What the keeper sends to the trash was not let go: under another name
    // (the user renamed it meanwhile) a removal must not take it as seen.
    for (auto it = _trashOrders.cbegin(); it != _trashOrders.cend(); ++it) {
        LocalDestructionCheck::Snapshot ordered;
        LocalDestructionCheck::addToSnapshot(it.key(), &ordered);
        for (auto entry = ordered.cbegin(); entry != ordered.cend(); ++entry) {
            _seenWhenDecided.remove(entry.key());
        }
    }
}

// The record went elsewhere, as when the folder's move failed after it was
// moved aside: carrying it would give the entry two records.
static bool recordKeptElsewhere(SyncJournalDb *journal, const SyncJournalFileRecord &record)
{
    if (record._fileId.isEmpty()) {
        return false;
    }
    bool found = false;
    journal->getFileRecordsByFileId(record._fileId, [&found](const SyncJournalFileRecord &) { found = true; });
    return found;
}

void SyncEngine::carryHeldRecords()
{
    for (auto it = _carriedRecords.cbegin(); it != _carriedRecords.cend(); ++it) {
        // Only where the folder's move took the old record along.
        SyncJournalFileRecord old;
        SyncJournalFileRecord there;
        if (_journal->getFileRecord(it.key(), &old) && !old.isValid() && _journal->getFileRecord(it->path(), &there) && !there.isValid()
            && !recordKeptElsewhere(_journal, *it)) {
            qCInfo(lcEngine) << "The record of" << it.key() << "moves with its folder to" << it->path();
            _journal->setFileRecord(*it);
        }
    }
    _carriedRecords.clear();
}

QStringList SyncEngine::serverFilesKeptByPlaceholdersAt(const QString &relativePath) const
{
    QStringList kept;
    const QString below = relativePath + QLatin1Char('/');
    for (auto it = _serverFilesKeptByPlaceholders.cbegin(); it != _serverFilesKeptByPlaceholders.cend(); ++it) {
        if (it.key() == relativePath || it.key().startsWith(below)) {
            kept.append(it.value());
        }
    }
    return kept;
}

void SyncEngine::reportKeptContent()
{
    for (const auto &row : std::as_const(_keptRows)) {
        slotItemCompleted(row, ErrorCategory::None);
    }
    _keptRows.clear();
}

}
