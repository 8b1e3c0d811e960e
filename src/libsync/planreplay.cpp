#include "planreplay.h"

#include "contentplan.h"
#include "discoveryphase.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace VRN {

namespace {

    using R = PlanReplay;

    // By step kind, in the order of `Step`: when it runs and the side it changes.
    const struct {
        R::Phase phase;
        R::Side side;
    } kinds[] = { { R::Inert, R::There }, { R::Transfers, R::There }, { R::Transfers, R::Here }, { R::Transfers, R::Here },
        { R::Moves, R::Here }, { R::Moves, R::There }, { R::Moves, R::Here }, { R::Moves, R::Here }, { R::RemovesFiles, R::Here },
        { R::RemovesFiles, R::There }, { R::MakesFolders, R::Here }, { R::MakesFolders, R::There }, { R::Inert, R::There },
        { R::Inert, R::There } };
    static_assert(std::size(kinds) == size_t(Step::Hold) + 1);

}

PlanReplay::Phase PlanReplay::phaseOf(const PlannedStep &step, const ContentPlan &plan)
{
    const Phase phase = kinds[size_t(step.step)].phase;
    // What goes to the trash goes just before the folder it is in.
    const bool folder = step.content >= 0 && step.content < plan.size() && plan.at(step.content).isFolder();
    return phase == RemovesFiles && (folder || isTrashed(step)) ? RemovesFolders : phase;
}

bool PlanReplay::actsHere(Step step)
{
    return kinds[size_t(step)].side == Here;
}

bool PlanReplay::moves(Step step)
{
    return kinds[size_t(step)].phase == Moves;
}

bool PlanReplay::isPresent(const Place &place)
{
    return !place.path.isEmpty() && place.change != Change::Absent && place.change != Change::Removed;
}

const Place &PlanReplay::placeOn(const Content &content, Side side)
{
    return side == Here ? content.here : content.there;
}

QString &PlanReplay::finalOn(Content &content, Side side)
{
    return side == Here ? content.finalHere : content.finalThere;
}

const QString &PlanReplay::finalOn(const Content &content, Side side)
{
    return side == Here ? content.finalHere : content.finalThere;
}

bool PlanReplay::isAtOrBelow(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

QVector<int> PlanReplay::runOrder(const PlannedSteps &steps, const ContentPlan &plan)
{
    QVector<int> order(steps.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return phaseOf(steps[a], plan) < phaseOf(steps[b], plan); });
    return order;
}

PlanReplay::PlanReplay(const ContentPlan &plan, const PlannedSteps &steps)
    : _plan(plan)
{
    for (int i = 0; i < plan.size(); ++i) {
        for (const Side side : { Here, There }) {
            const Place &place = placeOn(plan.at(i), side);
            if (isPresent(place)) {
                const bool holds = side == There || !place.placeholder;
                _places[side].insert(place.path, { i, holds });
                _placeOf[side].insert(i, place.path);
                if (holds) {
                    _reachableBefore.insert(i);
                }
            }
        }
    }
    moveSourcesAside(steps);
    for (const int index : runOrder(steps, plan)) {
        play(index, steps[index]);
    }
    for (const Side side : { Here, There }) {
        for (const auto &entry : std::as_const(_places[side])) {
            if (entry.holds) {
                _after[side].insert(entry.content);
            }
        }
    }
}

bool PlanReplay::isTakenHere(const QString &path) const
{
    // Nothing comes down below a file here.
    for (QString folder = folderOfPlace(path); !folder.isEmpty(); folder = folderOfPlace(folder)) {
        const auto above = _places[Here].constFind(folder);
        if (above != _places[Here].cend() && !_plan.at(above->content).isFolder()) {
            return true;
        }
    }
    return !subtree(_places[Here], path).isEmpty()
        || std::any_of(_removedHere.cbegin(), _removedHere.cend(), [&](const QString &removed) { return isAtOrBelow(path, removed); });
}

void PlanReplay::play(int index, const PlannedStep &step)
{
    const Side side = actsHere(step.step) ? Here : There;
    // A conflict keeps both versions: nothing is lost.
    if (step.content < 0 || step.content >= _plan.size() || step.step == Step::Conflict || phaseOf(step, _plan) == Inert) {
        return;
    }
    if (moves(step.step)) {
        move(index, step, side);
    } else if (step.step == Step::RemoveHere || step.step == Step::RemoveThere) {
        const QString path = placeOf(step, side);
        if (!path.isEmpty()) {
            destroy(index, step, side, path);
        }
    } else {
        transfer(index, step, side);
    }
}

QString PlanReplay::placeOf(const PlannedStep &step, Side side) const
{
    // The place the step names where the content is there, else its own
    // place as the earlier steps left it: a removal or a move where the
    // content is not acts on nothing, as its checks at execution (the ETag,
    // the inode) refuse another entry there.
    for (const QString &path : { step.from, _placeOf[side].value(step.content) }) {
        const auto entry = _places[side].constFind(path);
        if (!path.isEmpty() && entry != _places[side].cend() && entry->content == step.content) {
            return path;
        }
    }
    return QString();
}

QStringList PlanReplay::subtree(const Places &places, const QString &path) const
{
    QStringList paths;
    for (auto it = places.lowerBound(path); !path.isEmpty() && it != places.cend() && it.key().startsWith(path); ++it) {
        if (isAtOrBelow(it.key(), path)) {
            paths.append(it.key());
        }
    }
    return paths;
}

void PlanReplay::destroy(int index, const PlannedStep &step, Side side, const QString &path)
{
    Places &places = _places[side];
    const int rootContent = places.value(path).content;
    const bool toTrash = side == Here && isTrashed(step);
    // Removals of folders run after the transfers: nothing can come down below them.
    if (side == Here && phaseOf(step, _plan) == RemovesFolders) {
        _removedHere.append(path);
    }
    for (const QString &below : subtree(places, path)) {
        const Entry entry = places.take(below);
        if (_placeOf[side].value(entry.content) == below) {
            _placeOf[side].remove(entry.content);
        }
        if (toTrash && entry.holds) {
            _trashed.insert(entry.content);
        } else if (entry.holds) {
            _losses.append({ entry.content, index, side, below, rootContent, path, false });
        }
    }
}

void PlanReplay::moveSourcesAside(const PlannedSteps &steps)
{
    // As propagation does before the moves: an entry that moves away where
    // another move arrives (a swap, a ring) first goes to a name beside it,
    // so that no move of the run writes over one that leaves.
    const auto movesOn = [&](const PlannedStep &step, Side side) {
        return moves(step.step) && (actsHere(step.step) ? Here : There) == side && step.content >= 0 && step.content < _plan.size()
            && !step.to.isEmpty();
    };
    for (const Side side : { Here, There }) {
        QSet<QString> targets;
        // Where the folders' moves take the entries in them.
        QMap<QString, QString> folders;
        for (const auto &step : steps) {
            if (movesOn(step, side)) {
                targets.insert(step.to);
                if (_plan.at(step.content).isFolder()) {
                    folders.insert(placeOf(step, side), step.to);
                }
            }
        }
        for (const auto &step : steps) {
            const QString from = movesOn(step, side) ? placeOf(step, side) : QString();
            const QString place = adjustRenamedPath(folders, from);
            if (from.isEmpty() || place == step.to || !targets.contains(place)) {
                continue;
            }
            relocate(side, from, from + QStringLiteral("\n(aside)"));
        }
    }
}

void PlanReplay::move(int index, const PlannedStep &step, Side side)
{
    const QString from = placeOf(step, side);
    const QString &to = step.to;
    // A folder does not go into itself, nor over a folder holding it.
    if (from.isEmpty() || to.isEmpty() || isAtOrBelow(to, from) || isAtOrBelow(from, to) || goesIntoFile(index, step, side, to)) {
        return;
    }
    destroy(index, step, side, to);
    relocate(side, from, to);
}

void PlanReplay::relocate(Side side, const QString &from, const QString &to)
{
    Places &places = _places[side];
    for (const QString &below : subtree(places, from)) {
        const Entry entry = places.take(below);
        const QString moved = to + below.mid(from.size());
        places.insert(moved, entry);
        if (_placeOf[side].value(entry.content) == below) {
            _placeOf[side].insert(entry.content, moved);
        }
    }
}

bool PlanReplay::goesIntoFile(int index, const PlannedStep &step, Side side, const QString &to)
{
    // The server refuses it: nothing is written, nothing moves. Here a
    // folder's trash and removal run after the transfers into it.
    const QString parent = folderOfPlace(to);
    const auto folder = _places[side].constFind(parent);
    if (side == Here || parent.isEmpty() || folder == _places[side].cend() || _plan.at(folder->content).isFolder()) {
        return false;
    }
    _intoFiles.append({ step.content, index, side, to, folder->content, parent, false });
    return true;
}

void PlanReplay::transfer(int index, const PlannedStep &step, Side side)
{
    const QString to = !step.to.isEmpty() ? step.to : (!step.from.isEmpty() ? step.from : _placeOf[side].value(step.content));
    if (to.isEmpty() || goesIntoFile(index, step, side, to)) {
        return;
    }
    Places &places = _places[side];
    const auto occupant = places.constFind(to);
    const bool makesFolder = step.step == Step::MakeFolderHere || step.step == Step::MakeFolderThere;
    if (occupant != places.cend() && occupant->content == step.content) {
        // Written over its own version: lost where only this side had it.
        const Change change = placeOn(_plan.at(step.content), side).change;
        const bool changed = change == Change::Changed || change == Change::MovedChanged;
        if (!makesFolder && changed && occupant->holds && !(side == Here && isTrashed(step))) {
            _losses.append({ step.content, index, side, to, step.content, to, true });
        }
    } else if (occupant != places.cend() || !makesFolder) {
        // Another content's entry goes, whatever its type. A folder the plan
        // does not know, holding entries it knows, is made again in place.
        destroy(index, step, side, to);
    }
    places.insert(to, { step.content, true });
    _placeOf[side].insert(step.content, to);
}

}
