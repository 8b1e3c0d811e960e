#include "planreplay.h"

#include "contentplan.h"

#include <algorithm>
#include <numeric>

namespace VRN {

namespace {

    int phaseOf(const PlannedStep &step, const ContentPlan &plan)
    {
        const bool folder = step.content >= 0 && step.content < plan.size() && plan.at(step.content).isFolder();
        switch (step.step) {
        case Step::StepAside:
        case Step::PutBack:
        case Step::MoveHere:
        case Step::MoveThere:
            return 0;
        case Step::RemoveHere:
        case Step::RemoveThere:
            // What goes to the trash goes just before the folder it is in.
            return folder || PlanReplay::isTrashed(step) ? 4 : 1;
        case Step::MakeFolderHere:
        case Step::MakeFolderThere:
            return 2;
        case Step::Upload:
        case Step::Download:
        case Step::Conflict:
            return 3;
        case Step::None:
        case Step::Forget:
        case Step::Hold:
            break;
        }
        return 5;
    }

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

QString PlanReplay::parentOf(const QString &path)
{
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

bool PlanReplay::actsHere(Step step)
{
    switch (step) {
    case Step::Download:
    case Step::Conflict:
    case Step::MoveHere:
    case Step::PutBack:
    case Step::StepAside:
    case Step::RemoveHere:
    case Step::MakeFolderHere:
        return true;
    default:
        return false;
    }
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
        const Content &content = plan.at(i);
        if (isPresent(content.here)) {
            _places[Here].insert(content.here.path, { i, !content.here.placeholder });
            _placeOf[Here].insert(i, content.here.path);
            if (!content.here.placeholder) {
                _reachableBefore.insert(i);
            }
        }
        if (isPresent(content.there)) {
            _places[There].insert(content.there.path, { i, true });
            _placeOf[There].insert(i, content.there.path);
            _reachableBefore.insert(i);
        }
    }
    for (const int index : runOrder(steps, plan)) {
        play(index, steps[index]);
    }
    for (const auto &entry : std::as_const(_places[Here])) {
        if (entry.holds) {
            _afterHere.insert(entry.content);
        }
    }
    for (const auto &entry : std::as_const(_places[There])) {
        _afterThere.insert(entry.content);
    }
}

bool PlanReplay::isTakenHere(const QString &path) const
{
    if (!subtree(_places[Here], path).isEmpty()) {
        return true;
    }
    return std::any_of(_removedHere.cbegin(), _removedHere.cend(), [&](const QString &removed) { return isAtOrBelow(path, removed); });
}

void PlanReplay::play(int index, const PlannedStep &step)
{
    if (step.content < 0 || step.content >= _plan.size()) {
        return;
    }
    const Side side = actsHere(step.step) ? Here : There;
    switch (step.step) {
    case Step::StepAside:
    case Step::PutBack:
    case Step::MoveHere:
    case Step::MoveThere:
        move(index, step, side);
        break;
    case Step::RemoveHere:
    case Step::RemoveThere:
        remove(index, step, side);
        break;
    case Step::MakeFolderHere:
    case Step::MakeFolderThere:
    case Step::Upload:
    case Step::Download:
        transfer(index, step, side);
        break;
    case Step::Conflict:
    case Step::None:
    case Step::Forget:
    case Step::Hold:
        // A conflict keeps both versions: nothing is lost.
        break;
    }
}

QString PlanReplay::placeOf(const PlannedStep &step, Side side) const
{
    // The place the step names where the content is there, else its own
    // place as the earlier steps left it: a removal or a
    // move where the content is not acts on nothing, as its checks at
    // execution (the ETag, the inode) refuse another entry there.
    const auto named = _places[side].constFind(step.from);
    if (named != _places[side].cend() && named->content == step.content) {
        return step.from;
    }
    const auto own = _placeOf[side].constFind(step.content);
    if (own != _placeOf[side].cend()) {
        const auto entry = _places[side].constFind(*own);
        if (entry != _places[side].cend() && entry->content == step.content) {
            return *own;
        }
    }
    return QString();
}

QStringList PlanReplay::subtree(const Places &places, const QString &path) const
{
    QStringList paths;
    if (path.isEmpty()) {
        return paths;
    }
    for (auto it = places.lowerBound(path); it != places.cend() && it.key().startsWith(path); ++it) {
        if (isAtOrBelow(it.key(), path)) {
            paths.append(it.key());
        }
    }
    return paths;
}

void PlanReplay::destroy(int index, const PlannedStep &step, Side side, const QString &path)
{
    Places &places = _places[side];
    const auto root = places.constFind(path);
    const int rootContent = root != places.cend() ? root->content : -1;
    const bool toTrash = side == Here && isTrashed(step);
    // Removals of folders run after the transfers: nothing can come down below them.
    if (side == Here && phaseOf(step, _plan) == 4) {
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

void PlanReplay::move(int index, const PlannedStep &step, Side side)
{
    const QString from = placeOf(step, side);
    const QString &to = step.to;
    Places &places = _places[side];
    // A folder does not go into itself, nor over a folder holding it.
    if (from.isEmpty() || to.isEmpty() || isAtOrBelow(to, from) || isAtOrBelow(from, to) || !places.contains(from)) {
        return;
    }
    destroy(index, step, side, to);
    for (const QString &below : subtree(places, from)) {
        const Entry entry = places.take(below);
        const QString moved = to + below.mid(from.size());
        places.insert(moved, entry);
        if (_placeOf[side].value(entry.content) == below) {
            _placeOf[side].insert(entry.content, moved);
        }
    }
}

void PlanReplay::transfer(int index, const PlannedStep &step, Side side)
{
    const Content &content = _plan.at(step.content);
    const QString to = !step.to.isEmpty() ? step.to : (!step.from.isEmpty() ? step.from : _placeOf[side].value(step.content));
    if (to.isEmpty()) {
        return;
    }
    Places &places = _places[side];
    const auto occupant = places.constFind(to);
    const bool makesFolder = step.step == Step::MakeFolderHere || step.step == Step::MakeFolderThere;
    if (occupant != places.cend() && occupant->content == step.content) {
        // Written over its own version: lost where only this side had it.
        const Place &place = side == Here ? content.here : content.there;
        const bool onlyHere = side == Here && occupant->holds && (place.change == Change::Changed || place.change == Change::MovedChanged);
        const bool onlyThere = side == There && (place.change == Change::Changed || place.change == Change::MovedChanged);
        if (!makesFolder && (onlyHere || onlyThere) && !(side == Here && isTrashed(step))) {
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

void PlanReplay::remove(int index, const PlannedStep &step, Side side)
{
    const QString path = placeOf(step, side);
    if (path.isEmpty()) {
        return;
    }
    destroy(index, step, side, path);
}

}
