#include "planemitter.h"

#include "contentplan.h"
#include "discoveryphase.h"

#include <QLoggingCategory>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcPlanEmitter, "brightmere.sync.planemitter", QtInfoMsg)

namespace {

    // The place a step acts at: where it goes, else where it is.
    QString placeOf(const PlannedStep &step)
    {
        return step.to.isEmpty() ? step.from : step.to;
    }

    bool isPresent(const Place &place)
    {
        return !place.path.isEmpty() && place.change != Change::Absent && place.change != Change::Removed && place.change != Change::Unknown;
    }

}

PlanEmitter::PlanEmitter(const QString &localRoot)
    : _localRoot(localRoot)
{
}

void PlanEmitter::emitSteps(ContentPlan &plan, const PlannedSteps &steps)
{
    _plan = &plan;
    _items.clear();
    _rows.clear();
    _trashOrders.clear();
    _forgotten.clear();
    _itemTaken.clear();
    _itemsEmitted.clear();
    _moveTargetsThere.clear();
    _moves.clear();
    _needsFollowUp = false;
    _waiting.clear();

    noteWhereStepsLead(plan, steps);
    for (const auto &step : steps) {
        if (step.content < 0 || step.content >= plan.size()) {
            qCWarning(lcPlanEmitter) << "A step for no content:" << int(step.step) << step.from << step.to;
            continue;
        }
        emitStep(step.content, step);
    }
    // A content without a step has nothing done to it, but what a folder's
    // move takes along has its records follow: a rename that goes with the
    // folder's, as discovery makes it.
    const auto carriedAlong = [this](int index) {
        const auto &content = _plan->at(index);
        for (const bool here : { false, true }) {
            const QString &from = here ? content.here.path : content.there.path;
            const QString &to = here ? content.finalHere : content.finalThere;
            if (!from.isEmpty() && !to.isEmpty() && from != to && adjustRenamedPath(here ? _folderMovesHere : _folderMovesThere, from) == to) {
                auto item = itemFor(index, from, DorvEnums::DORV_INSTRUCTION_RENAME, here ? SyncFileItem::Down : SyncFileItem::Up);
                item->_renameTarget = to;
                return true;
            }
        }
        return false;
    };
    for (int index = 0; index < plan.size(); ++index) {
        const auto &item = plan.at(index).item;
        if (_itemTaken.contains(index) || (item && _itemsEmitted.contains(item.data()))) {
            continue;
        }
        // A record discovery made no item for still follows its folder.
        if ((item || !plan.at(index).journalPath.isEmpty()) && carriedAlong(index)) {
            continue;
        }
        if (item) {
            none(index, {index, Step::None, item->_file, {}, {}, {}});
        }
    }
    // Two steps of one content at one name keep the plan's order.
    std::stable_sort(_items.begin(), _items.end());
    for (const auto &item : std::as_const(_items)) {
        qCDebug(lcPlanEmitter) << item->_file << item->_renameTarget << item->_instruction << item->_direction << item->_type;
    }
    _plan = nullptr;
}

void PlanEmitter::noteWhereStepsLead(const ContentPlan &plan, const PlannedSteps &steps)
{
    _folderMovesHere.clear();
    _folderMovesThere.clear();
    for (const auto &step : steps) {
        if (step.step == Step::MoveThere) {
            _moveTargetsThere.insert(step.to);
        }
    }
    _typeChanges.clear();
    _typeChangesThere.clear();
    _replacedThere.clear();
    // What goes up at a name where the server's entry of the other kind is
    // removed replaces it: one type change, by that entry's ETag.
    QHash<QString, int> removedThere;
    for (const auto &step : steps) {
        if (step.step == Step::RemoveThere && step.content >= 0 && step.content < plan.size()) {
            removedThere.insert(step.from, step.content);
        }
    }
    for (const auto &step : steps) {
        const int replaced = removedThere.value(placeOf(step), -1);
        if ((step.step == Step::Upload || step.step == Step::MakeFolderThere) && replaced >= 0 && replaced != step.content
            && plan.at(replaced).isFolder() != plan.at(step.content).isFolder()) {
            _typeChanges.insert(step.content);
            _typeChangesThere.insert(placeOf(step));
            _replacedThere.insert(step.content, replaced);
        }
    }
    for (const auto &step : steps) {
        // Discovery's item tells a type change before any step rewrites it.
        const auto *item = step.content >= 0 && step.content < plan.size() ? plan.at(step.content).item.data() : nullptr;
        if (item && item->_instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
            && (step.step == Step::Upload || step.step == Step::Download || step.step == Step::MakeFolderThere)) {
            _typeChanges.insert(step.content);
            if (step.step != Step::Download) {
                _typeChangesThere.insert(placeOf(step));
            }
        }
        if (step.content >= 0 && step.content < plan.size() && plan.at(step.content).isFolder()) {
            if (step.step == Step::MoveHere || step.step == Step::PutBack || step.step == Step::StepAside) {
                _folderMovesHere.insert(step.from, step.to);
            } else if (step.step == Step::MoveThere) {
                _folderMovesThere.insert(step.from, step.to);
            }
        }
    }
}

void PlanEmitter::emitStep(int index, const PlannedStep &step)
{
    switch (step.step) {
    case Step::None:
        return none(index, step);
    case Step::Upload:
        return upload(index, step);
    case Step::Download:
        return download(index, step);
    case Step::Conflict:
        return conflict(index, step);
    case Step::MoveHere:
        return moveHere(index, step);
    case Step::MoveThere:
        return moveThere(index, step);
    case Step::PutBack:
        return putBack(index, step);
    case Step::StepAside:
        return stepAside(index, step);
    case Step::RemoveHere:
        return removeHere(index, step);
    case Step::RemoveThere:
        return removeThere(index, step);
    case Step::MakeFolderHere:
        return makeFolder(index, step, SyncFileItem::Down);
    case Step::MakeFolderThere:
        return makeFolder(index, step, SyncFileItem::Up);
    case Step::Forget:
        return forget(index, step);
    case Step::Hold:
        return hold(index, step);
    }
}

void PlanEmitter::none(int index, const PlannedStep &step)
{
    const auto &content = _plan->at(index);
    // Discovery's metadata update of an unchanged entry is no change: it
    // wrote a file's record itself, a folder's is written by the folder's
    // job. What it already failed at or skipped keeps saying so. An entry
    // new on both sides that discovery did not record only gets its record.
    const bool discoveryItem = content.item && !_itemTaken.contains(index);
    const auto discovered = discoveryItem ? content.item->_instruction : DorvEnums::DORV_INSTRUCTION_NONE;
    const bool failedOrSkipped = discovered == DorvEnums::DORV_INSTRUCTION_ERROR || discovered == DorvEnums::DORV_INSTRUCTION_IGNORE;
    const bool discoveryUpdate = discovered == DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA;
    const bool recordOnly = content.sameOnBothSides && content.journalPath.isEmpty() && !discoveryUpdate;
    const auto instruction = failedOrSkipped ? discovered
        : recordOnly || (discoveryUpdate && content.item->isDirectory()) ? DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA
                                                                          : DorvEnums::DORV_INSTRUCTION_NONE;
    const auto status = failedOrSkipped ? content.item->_status : SyncFileItem::NoStatus;
    const QString errorString = failedOrSkipped ? content.item->_errorString : QString();
    const auto direction = recordOnly ? SyncFileItem::Down : content.item ? content.item->_direction : SyncFileItem::None;
    auto item = itemFor(index, placeOf(step), instruction, direction);
    item->_status = status;
    item->_errorString = errorString;
    addRow(item, step.row);
}

void PlanEmitter::upload(int index, const PlannedStep &step)
{
    if (waitsForMove(index, step)) {
        return;
    }
    const auto &content = _plan->at(index);
    const bool typeChange = _typeChanges.contains(index);
    const auto instruction = typeChange ? DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
        : isPresent(content.there)      ? DorvEnums::DORV_INSTRUCTION_SYNC
                                        : DorvEnums::DORV_INSTRUCTION_NEW;
    auto item = itemFor(index, placeOf(step), instruction, SyncFileItem::Up);
    const int replaced = _replacedThere.value(index, -1);
    if (replaced >= 0 && _plan->at(replaced).isFolder() && item->_replacedFolderEtag.isEmpty()) {
        item->_replacedFolderEtag = _plan->at(replaced).etag;
    }
    addRow(item, step.row);
}

void PlanEmitter::download(int index, const PlannedStep &step)
{
    if (waitsForMove(index, step)) {
        return;
    }
    const auto &content = _plan->at(index);
    const bool typeChange = _typeChanges.contains(index);
    const auto instruction = typeChange ? DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE
        : isPresent(content.here)       ? DorvEnums::DORV_INSTRUCTION_SYNC
                                        : DorvEnums::DORV_INSTRUCTION_NEW;
    auto item = itemFor(index, placeOf(step), instruction, SyncFileItem::Down);
    // A content removed here that the server changed comes back.
    item->_isRestoration = content.here.change == Change::Removed;
    addRow(item, step.row);
}

void PlanEmitter::conflict(int index, const PlannedStep &step)
{
    if (waitsForMove(index, step)) {
        return;
    }
    addRow(itemFor(index, placeOf(step), DorvEnums::DORV_INSTRUCTION_CONFLICT, SyncFileItem::None), step.row);
}

void PlanEmitter::moveHere(int index, const PlannedStep &step)
{
    if (isCarriedByFolder(step, _folderMovesHere)) {
        return none(index, step);
    }
    auto item = renameFor(index, step, SyncFileItem::Down);
    // Already where it goes on both sides: the job moves its records only.
    item->_movedOnBothSides = step.from == step.to;
    addRow(item, step.row);
}

void PlanEmitter::moveThere(int index, const PlannedStep &step)
{
    if (isCarriedByFolder(step, _folderMovesThere)) {
        return none(index, step);
    }
    auto item = renameFor(index, step, SyncFileItem::Up);
    // The file the journal has at the target is no longer there on the
    // server: the move need not wait for it to go.
    const int occupant = _plan->withJournalPath(step.to);
    if (occupant >= 0 && occupant != index) {
        const Place &there = _plan->at(occupant).there;
        item->_targetGoneOnServer = there.change == Change::Removed || (isPresent(there) && there.path != step.to);
    }
    addRow(item, step.row);
}

void PlanEmitter::putBack(int index, const PlannedStep &step)
{
    // Back where the server has it: the server's metadata and the record
    // there stay right, and a folder goes back whole.
    if (isCarriedByFolder(step, _folderMovesHere)) {
        return none(index, step);
    }
    addRow(renameFor(index, step, SyncFileItem::Down), step.row);
}

void PlanEmitter::stepAside(int index, const PlannedStep &step)
{
    // No direction: only the entry moves, its records stay where they are.
    addRow(renameFor(index, step, SyncFileItem::None), step.row);
}

void PlanEmitter::removeHere(int index, const PlannedStep &step)
{
    const auto &content = _plan->at(index);
    auto item = itemFor(index, step.from, DorvEnums::DORV_INSTRUCTION_REMOVE, SyncFileItem::Down);
    const bool ordered = step.trash.inode != 0 || step.trash.row || !step.trash.reason.isEmpty();
    // A placeholder holds nothing to keep.
    if (!ordered || content.here.placeholder) {
        addRow(item, step.row);
        return;
    }
    auto order = step.trash;
    if (order.inode == 0) {
        order.inode = content.id.inode;
    }
    if (order.reason.isEmpty()) {
        order.reason = step.row;
    }
    if (!order.row) {
        // The removal writes the row once the entry is in the trash.
        order.row = SyncFileItemPtr::create(*item);
        order.row->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
        order.row->_rowStaysUntilSettled = true;
    }
    _trashOrders.insert(_localRoot + step.from, order);
}

void PlanEmitter::removeThere(int index, const PlannedStep &step)
{
    // The type change that goes up at that name removes it, by the ETag
    // discovery saw: a removal of its own beside it would not wait for
    // that check. The move that arrives at its place takes it away first,
    // as the journal knows it; a removal after that move would take the
    // newcomer.
    if ((_typeChangesThere.contains(step.from) && !_typeChanges.contains(index)) || _moveTargetsThere.contains(step.from)) {
        return none(index, step);
    }
    addRow(itemFor(index, step.from, DorvEnums::DORV_INSTRUCTION_REMOVE, SyncFileItem::Up), step.row);
}

void PlanEmitter::makeFolder(int index, const PlannedStep &step, SyncFileItem::Direction direction)
{
    const bool typeChange = direction == SyncFileItem::Up && _typeChanges.contains(index);
    auto item = itemFor(index, placeOf(step), typeChange ? DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE : DorvEnums::DORV_INSTRUCTION_NEW, direction);
    if (!item->isDirectory()) {
        item->_type = DorvEnums::ItemTypeDirectory;
    }
    if (direction == SyncFileItem::Up && _plan->at(index).there.change == Change::Removed) {
        // Made again on the server for what came into it here: discovery
        // did not look below a folder the server removed, and the next run
        // takes what it missed.
        _needsFollowUp = true;
    }
    addRow(item, step.row);
}

void PlanEmitter::forget(int index, const PlannedStep &step)
{
    const auto &content = _plan->at(index);
    const QString journalPath = content.journalPath.isEmpty() ? step.from : content.journalPath;
    if (!journalPath.isEmpty() && !_forgotten.contains(journalPath)) {
        _forgotten.append(journalPath);
    }
    addRow(itemFor(index, journalPath, DorvEnums::DORV_INSTRUCTION_NONE, SyncFileItem::None), step.row);
}

void PlanEmitter::hold(int index, const PlannedStep &step)
{
    auto item = itemFor(index, placeOf(step), DorvEnums::DORV_INSTRUCTION_NONE, SyncFileItem::None);
    addRow(item, step.row.isEmpty() ? tr("Not synced yet: it waits for a later sync") : step.row);
}

SyncFileItemPtr PlanEmitter::itemFor(int index, const QString &path, DorvEnums::SyncInstructions instruction, SyncFileItem::Direction direction)
{
    auto &content = _plan->at(index);
    SyncFileItemPtr item;
    // Discovery's one item at a name where two contents are (a file and a
    // folder): the first takes it, the other gets its own.
    const bool otherContents = content.item && !_itemTaken.contains(index) && _itemsEmitted.contains(content.item.data());
    if (!content.item || otherContents) {
        item = content.item ? SyncFileItemPtr::create(*content.item) : SyncFileItemPtr::create();
        item->_type = content.id.type;
        item->_fileId = content.id.fileId;
        item->_size = content.id.size;
        item->_modtime = content.id.modtime;
        // A removal or move of it checks that the server has that version
        // still: a folder another client added to since stays.
        item->_etag = content.syncedEtag;
        content.item = item;
    } else if (_itemTaken.contains(index)) {
        // A second step of one content.
        item = SyncFileItemPtr::create(*content.item);
    } else {
        item = content.item;
    }
    // An item discovery made for what is at that name now (a file that
    // took a folder's place) is of the content's own kind.
    if (content.id.type != DorvEnums::ItemTypeSkip && item->isDirectory() != content.isFolder()) {
        item->_type = content.id.type;
        item->_size = content.id.size;
        item->_modtime = content.id.modtime;
    }
    _items.append(item);
    _itemsEmitted.insert(item.data());
    _itemTaken.insert(index);
    item->_file = path;
    if (direction == SyncFileItem::Down && instruction != DorvEnums::DORV_INSTRUCTION_RENAME) {
        item->_file = withVirtualFileSuffix(*item, path);
    }
    item->_originalFile = content.journalPath.isEmpty() ? path : content.journalPath;
    item->_renameTarget.clear();
    item->_instruction = instruction;
    item->_direction = direction;
    item->_status = SyncFileItem::NoStatus;
    item->_errorString.clear();
    if (content.id.inode != 0) {
        item->_inode = content.id.inode;
    }
    // Discovery's item may be of the entry at another name: a move there
    // checks, and the record keeps, this content's own.
    if (!content.id.fileId.isEmpty()) {
        item->_fileId = content.id.fileId;
    }
    if (!content.there.etag.isEmpty()) {
        item->_etag = content.there.etag;
    }
    return item;
}

SyncFileItemPtr PlanEmitter::renameFor(int index, const PlannedStep &step, SyncFileItem::Direction direction)
{
    auto item = itemFor(index, step.from, DorvEnums::DORV_INSTRUCTION_RENAME, direction);
    item->_renameTarget = direction == SyncFileItem::Down ? withVirtualFileSuffix(*item, step.to) : step.to;
    // Discovery's item at the place it moved to may tell of the server
    // entry of that name: the move and the record it writes are of this
    // content's own.
    const auto &content = _plan->at(index);
    if (!content.id.fileId.isEmpty()) {
        item->_fileId = content.id.fileId;
    }
    if (!content.etag.isEmpty()) {
        item->_etag = content.etag;
    }
    if (!content.rights.isNull()) {
        item->_remotePerm = content.rights;
    }
    item->_movedOnBothSides = false;
    _moves.insert(index, item);
    return item;
}

QString PlanEmitter::withVirtualFileSuffix(const SyncFileItem &item, const QString &path) const
{
    // The plan names a content by its server name; the placeholder here
    // has the ending discovery would have given it.
    if (_virtualFileSuffix.isEmpty() || item._type != DorvEnums::ItemTypeVirtualFile || path.endsWith(_virtualFileSuffix)) {
        return path;
    }
    return path + _virtualFileSuffix;
}

bool PlanEmitter::isCarriedByFolder(const PlannedStep &step, const QMap<QString, QString> &folderMoves)
{
    // A folder's rename takes what it holds along: one rename for the
    // folder, none for each entry in it.
    return adjustRenamedPath(folderMoves, step.from) == step.to && step.from != step.to;
}

bool PlanEmitter::waitsForMove(int index, const PlannedStep &step)
{
    const auto move = _moves.value(index);
    if (!move) {
        return false;
    }
    // The jobs of one run take an entry's move and its change at one name
    // in no set order: the change goes with the next run.
    qCInfo(lcPlanEmitter) << "The change of" << placeOf(step) << "goes with the next run, after its move from" << move->_file;
    if (move->_direction == SyncFileItem::Up && step.step == Step::Download) {
        move->_movesWithServerChange = true;
    } else if (step.step == Step::Download && !move->isDirectory()) {
        // The record the local move writes keeps describing what is here,
        // so that the next run still sees the server's change.
        const auto &content = _plan->at(index);
        if (!content.syncedEtag.isEmpty()) {
            move->_etag = content.syncedEtag;
        }
    }
    _needsFollowUp = true;
    _waiting.append(placeOf(step));
    return true;
}

void PlanEmitter::addRow(const SyncFileItemPtr &item, const QString &text)
{
    if (text.isEmpty()) {
        return;
    }
    auto row = SyncFileItemPtr::create(*item);
    row->_instruction = DorvEnums::DORV_INSTRUCTION_IGNORE;
    row->_status = SyncFileItem::SoftError;
    row->_errorString = text;
    row->_rowStaysUntilSettled = true;
    _rows.append(row);
}

}
