/*
 * Plays the planned steps against the plan's places, finds the contents they would lose, and
 * rewrites the steps until the loss is gone or a bound on rounds is reached. Finding changes
 * nothing; the downgrade edits the caller's plan and steps in place. Each round replays the steps
 * as they then stand, groups the losses by the step that causes them, and sends local steps to the
 * trash side of the code and server steps to the holding side. New steps are gathered apart and
 * inserted at the end of the round, because violations and losses name steps by index. Those
 * indexes are good for one round.
 */
#include "planinvariant.h"

#include "contentplan.h"

#include <QLoggingCategory>

#include <algorithm>
#include <tuple>

namespace VRN {

Q_LOGGING_CATEGORY(lcPlanInvariant, "brightmere.sync.planinvariant", QtInfoMsg)

namespace {

    using Loss = PlanReplay::Loss;

    // Untranslated, as the texts it goes into are reasons for the log; what the user reads in a
    // row goes through tr().
    QLatin1String sideName(PlanReplay::Side side)
    {
        return QLatin1String(side == PlanReplay::Here ? "here" : "on the server");
    }

    // Removed on one side and unchanged on the other, or removed on both.
    bool isRemovedBySide(const Content &c)
    {
        // A change on the other side outweighs a removal: removed on the server but changed here
        // gives false, so losing that content's last place counts as a violation.
        const bool removedHere = c.here.change == Change::Removed;
        const bool removedThere = c.there.change == Change::Removed;
        return (removedHere && (removedThere || c.there.change == Change::Unchanged)) || (removedThere && c.here.change == Change::Unchanged);
    }

}

PlanInvariant::PlanInvariant(ContentPlan &plan, PlannedSteps &steps)
    : _plan(plan)
    , _steps(steps)
{
}

QVector<PlanViolation> PlanInvariant::check(const ContentPlan &plan, const PlannedSteps &steps)
{
    // The replay works on its own record of places, so a check can be repeated after every edit of
    // the steps.
    const PlanReplay replay(plan, steps);
    QVector<PlanViolation> violations;
    // Content to the index of its latest loss. Losses come in run order, so a later insert
    // replaces an earlier one and the violation names the step that takes the last place.
    QHash<int, int> lastLoss;
    QSet<QPair<int, int>> versions;
    const auto &losses = replay.losses();
    for (int i = 0; i < losses.size(); ++i) {
        const auto &loss = losses[i];
        // A version written over leaves its content at the same name, which the reachability test
        // below would count as kept. It is therefore reported directly, once per content and step.
        if (!loss.version) {
            lastLoss.insert(loss.content, i);
        } else if (!versions.contains({ loss.content, loss.step })) {
            versions.insert({ loss.content, loss.step });
            violations.append({ loss.content, loss.step, QStringLiteral("its version %1 at \"%2\" is written over").arg(sideName(loss.side), loss.path) });
        }
    }
    for (auto it = lastLoss.cbegin(); it != lastLoss.cend(); ++it) {
        const int content = it.key();
        // A content that had no place before the run, such as a bare placeholder here, has nothing
        // to lose.
        if (replay.reachableBefore(content) && !replay.reachableAfter(content) && !isRemovedBySide(plan.at(content))) {
            const auto &loss = losses[*it];
            violations.append({ content, loss.step,
                QStringLiteral("its last place, \"%1\" %2, goes with \"%3\"").arg(loss.path, sideName(loss.side), loss.rootPath) });
        }
    }
    for (const auto &into : replay.intoFiles()) {
        violations.append({ into.content, into.step,
            QStringLiteral("it goes to \"%1\" %2, in \"%3\", which is a file").arg(into.path, sideName(into.side), into.rootPath) });
    }
    // The hash above is walked in no fixed order; sorting by step, then content, makes the result
    // steady.
    std::sort(violations.begin(), violations.end(),
        [](const PlanViolation &a, const PlanViolation &b) { return std::tie(a.step, a.content) < std::tie(b.step, b.content); });
    return violations;
}

void PlanInvariant::downgrade(ContentPlan &plan, PlannedSteps &steps, const QVector<PlanViolation> &violations)
{
    PlanInvariant invariant(plan, steps);
    // Taken before the first edit, as the measure of which places the plan itself kept. Built
    // later, it would already include the effects of held steps.
    const PlanReplay planned(plan, steps);
    // A step held can leave its content where a later step takes it, or
    // let a later step reach what it missed before: each round holds or
    // trashes one step more, until every place the plan kept is kept.
    auto pending = violations;
    // The bound is read again each round, since steps may have been added: with 3 steps it is 8
    // rounds, with 5 it is 12.
    for (qsizetype round = 0; !pending.isEmpty() && round < 2 * steps.size() + 2; ++round) {
        invariant.downgradeOnce(pending);
        // Both are needed: the check sees a content with no place left at all, the comparison sees
        // one that lost its place on one side while the other side still has it.
        pending = check(plan, steps) + lostSince(planned, plan, steps);
    }
    if (!pending.isEmpty()) {
        // The steps are left as the last round made them; this warning is the sole sign that the
        // bound was reached.
        qCWarning(lcPlanInvariant) << "The plan still loses" << pending.size() << "contents after its downgrade";
    }
}

// Compares sides separately: a place in the first replay that is missing in the present one is
// blamed on the last step that took it there.
QVector<PlanViolation> PlanInvariant::lostSince(const PlanReplay &planned, const ContentPlan &plan, const PlannedSteps &steps)
{
    const PlanReplay now(plan, steps);
    QHash<QPair<int, int>, int> lastLoss;
    for (const auto &loss : now.losses()) {
        lastLoss.insert({ loss.content, int(loss.side) }, loss.step);
    }
    QVector<PlanViolation> lost;
    for (auto it = lastLoss.cbegin(); it != lastLoss.cend(); ++it) {
        const int content = it.key().first;
        const bool here = it.key().second == PlanReplay::Here;
        const bool was = here ? planned.hasPlaceHere(content) : planned.hasPlaceThere(content);
        // Going to the trash counts as keeping the local place, or every trash order of the
        // downgrade would come back as a new loss.
        const bool is = here ? now.hasPlaceHere(content) || now.inTrash(content) : now.hasPlaceThere(content);
        if (was && !is) {
            lost.append({ content, *it, QStringLiteral("a place the plan kept is taken by a step the downgrade let through") });
        }
    }
    return lost;
}

void PlanInvariant::downgradeOnce(const QVector<PlanViolation> &violations)
{
    // Replays the same steps the violations were found in, so their step indexes and those of the
    // losses agree.
    const PlanReplay replay(_plan, _steps);
    QHash<int, QVector<Loss>> lossesOf;
    QHash<QPair<int, int>, Loss> lossAt;
    for (const auto &loss : replay.losses()) {
        // Everything the step takes, not just what must be kept: holding a server removal needs
        // the rest as well, to remove it entry by entry.
        lossesOf[loss.step].append(loss);
        lossAt.insert({ loss.content, loss.step }, loss);
    }
    QMap<int, QVector<Loss>> byStep;
    for (const auto &violation : violations) {
        qCInfo(lcPlanInvariant) << "Content" << violation.content << "is kept from step" << violation.step << ":" << violation.reason;
        const auto loss = lossAt.constFind({ violation.content, violation.step });
        // A step into a file has a violation but no loss, so it is not found here and is left to
        // the loop over those steps.
        if (loss != lossAt.cend()) {
            byStep[violation.step].append(*loss);
        }
    }
    // Both serve one round: once the added steps are inserted, the next replay knows the names
    // they fill.
    _added.clear();
    _comingDown.clear();
    // A step held for a loss can leave the folder where it was: steps into a file wait for those.
    for (const auto &into : byStep.isEmpty() ? replay.intoFiles() : QVector<Loss>()) {
        PlannedStep &step = _steps[into.step];
        if (step.step != Step::Hold) {
            holdInPlace(step, tr("Not changed on the server: \"%1\" there is a file, not a folder").arg(into.rootPath));
        }
    }
    for (auto it = byStep.cbegin(); it != byStep.cend(); ++it) {
        if (PlanReplay::actsHere(_steps[it.key()].step)) {
            trashLocal(it.key(), *it);
        } else {
            holdServerStep(it.key(), *it, lossesOf.value(it.key()), replay);
        }
    }
    // Highest index first, so an insertion does not shift the ones still to come: with additions
    // before steps 5 and 2, the one at 5 goes in while 2 still names the same step.
    std::stable_sort(_added.begin(), _added.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &added : std::as_const(_added)) {
        _steps.insert(added.first, added.second);
    }
}

void PlanInvariant::trashLocal(int index, const QVector<Loss> &kept)
{
    // A loss inside a folder being removed gets a removal of its own to the trash; otherwise the
    // step itself is given the trash order for the entry it destroys.
    for (const auto &loss : kept) {
        const PlannedStep &step = _steps[index];
        if (step.step == Step::RemoveHere && _plan.at(step.content).isFolder() && loss.content != loss.root) {
            const Content &held = _plan.at(loss.content);
            if (held.isFolder() && held.here.unsynced) {
                // A folder no run syncs (a desktop's trash) is not taken
                // from where it is: the folder holding it stays here.
                const QString at = step.from;
                holdInPlace(_steps[index], tr("Not removed here: it holds \"%1\", which is never synced").arg(loss.path.mid(at.size() + 1)));
                // Set after the hold, which settles the server side alone: the folder now ends
                // where it is.
                _plan.at(_steps[index].content).finalHere = at;
                break;
            }
            // What the folder holds goes to the trash before the folder goes.
            PlannedStep removal { loss.content, Step::RemoveHere, loss.path, QString(), QString(), {} };
            removal.trash = trashOrder(loss.content, loss.path, tr("it exists only on this computer, and it was removed on the server"));
            // With a trash order the removal runs in the same phase as the folder's, and the
            // stable run order then keeps it ahead because it is ahead in the list.
            _added.append({ index, removal });
            continue;
        }
        // One order takes the whole entry at the root path, so further losses of the same step are
        // covered by it.
        if (PlanReplay::isTrashed(step)) {
            continue;
        }
        // The row names what takes the place: the server's version, what moves there, or the server's entry.
        const QString takenBy = PlanReplay::moves(step.step) ? step.from : loss.rootPath;
        // For a move from "a.txt" onto "b.txt" the row names "a.txt"; for a download of another
        // content the place is its own root path, so the row speaks of the server's entry.
        const QString reason = step.content == loss.root && step.step == Step::Download
            ? tr("this version exists only on this computer, and the server's version takes its place")
            : step.step == Step::RemoveHere || takenBy.isEmpty() ? tr("it exists only on this computer, and it was removed on the server")
            : takenBy != loss.rootPath ? tr("it exists only on this computer, and \"%1\" takes its place").arg(takenBy)
                                       : tr("it exists only on this computer, and the server's entry of that name takes its place");
        _steps[index].trash = trashOrder(loss.root, loss.rootPath, reason);
    }
}

TrashOrder PlanInvariant::trashOrder(int content, const QString &path, const QString &reason)
{
    // A folder the plan does not know is taken whole; its inode is not known.
    Content *c = content >= 0 ? &_plan.at(content) : nullptr;
    // A copy, so that the path and type set below do not alter the content's own discovery item.
    auto row = c && c->item ? SyncFileItemPtr::create(*c->item) : SyncFileItemPtr::create();
    row->_file = path;
    row->_originalFile = path;
    row->_type = !c || c->isFolder() ? DorvEnums::ItemTypeDirectory : DorvEnums::ItemTypeFile;
    if (c) {
        c->finalHere.clear();
    }
    return { c ? c->id.inode : 0, row, reason };
}

void PlanInvariant::holdServerStep(int index, const QVector<Loss> &kept, const QVector<Loss> &losses, const PlanReplay &replay)
{
    QSet<int> keptContents;
    for (const auto &loss : kept) {
        keptContents.insert(loss.content);
    }
    QSet<QString> keptPaths;
    QString rootPath;
    QString firstKept;
    for (const auto &loss : losses) {
        if (keptContents.contains(loss.content)) {
            rootPath = loss.rootPath;
            firstKept = firstKept.isEmpty() || loss.path < firstKept ? loss.path : firstKept;
            // Climbs from the kept entry to the root of the loss: with root "A", keeping
            // "A/b/c.txt" also keeps "A/b" and "A", since the file cannot stay without its
            // folders.
            for (QString path = loss.path; PlanReplay::isAtOrBelow(path, rootPath); path = folderOfPlace(path)) {
                keptPaths.insert(path);
            }
        }
    }
    if (keptPaths.isEmpty()) {
        return;
    }
    // What stays on the server, with the folders it is in, comes down where
    // it has no content here: the folders first.
    QMap<QString, int> staying;
    for (const auto &loss : losses) {
        if (keptPaths.contains(loss.path)) {
            staying.insert(loss.path, loss.content);
        }
    }
    // The map is sorted by path, which puts "A" before "A/b".
    for (auto it = staying.cbegin(); it != staying.cend(); ++it) {
        _plan.at(*it).finalThere = it.key();
        if (!replay.hasPlaceHere(*it)) {
            bringDown(*it, it.key(), replay);
        }
    }
    PlannedStep &step = _steps[index];
    // An upload or a move cannot be sent in part, so it is held whole; a removal can be split, and
    // is below.
    if (step.step != Step::RemoveThere) {
        holdInPlace(step, tr("Not changed on the server: it would write over \"%1\", which is nowhere else").arg(rootPath));
        return;
    }
    step.step = Step::Hold;
    step.row = firstKept == rootPath ? tr("Not removed on the server: it is nowhere else")
                                     : tr("Not removed on the server: \"%1\" in it is nowhere else").arg(firstKept);
    removeTheRest(index, keptPaths, losses);
}

void PlanInvariant::holdInPlace(PlannedStep &step, const QString &row)
{
    // The old kind is needed after the step is turned into a hold: a held move leaves its content
    // at its source, while another held step gives it no final place there.
    const Step was = std::exchange(step.step, Step::Hold);
    step.row = row;
    Content &held = _plan.at(step.content);
    const QString meant = held.finalThere;
    held.finalThere = was == Step::MoveThere ? step.from : QString();
    if (was != Step::MoveThere || !held.isFolder() || meant.isEmpty()) {
        return;
    }
    // What was to end in the folder on the server ends where the folder stays.
    for (int i = 0; i < _plan.size(); ++i) {
        Content &c = _plan.at(i);
        const bool alreadyThere = PlanReplay::isPresent(c.there) && PlanReplay::isAtOrBelow(c.there.path, meant);
        if (i == step.content || alreadyThere || !PlanReplay::isAtOrBelow(c.finalThere, meant)) {
            continue;
        }
        // With a folder held at "Old" instead of "New", "New/a.txt" becomes "Old/a.txt": the part
        // after the old prefix keeps its slash.
        c.finalThere = step.from + c.finalThere.mid(meant.size());
        for (PlannedStep &other : _steps) {
            // Downloads and server removals name their server path in `from`, the other server
            // steps in `to`. Other local steps are left alone, as their paths are local.
            const bool readsThere = other.step == Step::Download || other.step == Step::RemoveThere;
            QString &path = readsThere ? other.from : other.to;
            if (other.content == i && (readsThere || !PlanReplay::actsHere(other.step)) && PlanReplay::isAtOrBelow(path, meant)) {
                path = step.from + path.mid(meant.size());
            }
        }
    }
}

void PlanInvariant::removeTheRest(int index, const QSet<QString> &keptPaths, const QVector<Loss> &losses)
{
    // What else the folder's removal took still goes, each entry on its own.
    QMap<QString, int> takenAt;
    for (const auto &loss : losses) {
        takenAt.insert(loss.path, loss.content);
    }
    QSet<QString> removed;
    for (auto it = takenAt.cbegin(); it != takenAt.cend(); ++it) {
        QString top = it.key();
        // Climbs to the highest entry whose parent stays: if "A" is kept, "A/x/y.txt" leads to
        // "A/x", and one removal there covers all of it. The set of removed paths stops a second
        // one for its next entry.
        while (!top.isEmpty() && !keptPaths.contains(folderOfPlace(top))) {
            top = folderOfPlace(top);
        }
        // A folder the plan does not know: its entries go one by one.
        const QString path = takenAt.contains(top) ? top : it.key();
        if (keptPaths.contains(it.key()) || top.isEmpty() || removed.contains(path)) {
            continue;
        }
        removed.insert(path);
        _added.append({ index + 1, { takenAt.value(path), Step::RemoveThere, path, QString(), QString(), {} } });
    }
}

void PlanInvariant::bringDown(int content, const QString &path, const PlanReplay &replay)
{
    // Only into a free name: where another entry is, the server's place is enough.
    if (replay.isTakenHere(path) || _comingDown.contains(path)) {
        return;
    }
    // The replay does not know steps added in this round, so the name is noted here to keep a
    // second content from coming down on it.
    _comingDown.insert(path);
    Content &c = _plan.at(content);
    c.finalHere = path;
    _added.append({ int(_steps.size()), { content, c.isFolder() ? Step::MakeFolderHere : Step::Download, QString(), path, QString(), {} } });
}

}
