/*
 * Works in two phases over one index of final paths, earlier paths and steps. First, rounds look
 * for a folder whose chain of parents leads back to itself and undo its local move. Then, for one
 * side after the other, contents that share a final path are grouped, one is ranked as keeper and
 * the others get a new name. Both phases use rebase to carry a changed path into final places and
 * steps. Such changes make the index stale, so it is rebuilt for each round and each side. Steps
 * that have to run before the plan's own gather in _first.
 */
#include "placeclash.h"

#include "contentplan.h"
#include "planreplay.h"
#include "utility.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcPlaceClash, "brightmere.sync.placeclash", QtInfoMsg)

namespace {

    bool isMoved(Change change)
    {
        return change == Change::Moved || change == Change::MovedChanged;
    }

    // Swaps the leading part only: "a/b/c" from "a/b" to "x" gives "x/c". A path outside `from`
    // comes back unchanged.
    QString rebased(const QString &path, const QString &from, const QString &to)
    {
        return PlanReplay::isAtOrBelow(path, from) ? to + path.mid(from.size()) : path;
    }

    using Side = PlanReplay::Side;

    class Clashes
    {
    public:
        Clashes(ContentPlan &plan, PlannedSteps &steps)
            : _plan(plan)
            , _steps(steps)
        {
        }

        // A folder that would end inside itself goes back; false when none does.
        bool putBackOne();
        void settleClashes(Side side);

        PlannedSteps _first;

    private:
        void index();
        bool endsInsideItself(int content, Side side) const;
        bool putBack(int content);
        void indexSteps();
        int keeperOf(const QVector<int> &contents, const QString &path) const;
        void stepAside(int content, const QString &path);
        QString asideName(int content, const QString &path);
        // The content and what is in it end below `to` instead of `from`.
        void rebase(int content, const QString &from, const QString &to, bool movedHere);

        ContentPlan &_plan;
        PlannedSteps &_steps;
        // Indexed by Side. When two contents end at one path the later insert wins, so
        // settleClashes groups the plan itself to find them.
        QHash<QString, int> _finalAt[2];
        // Journal, local and server paths known before the steps run; the first content to claim a
        // path keeps it.
        QHash<QString, int> _before;
        QSet<QString> _taken;
        // Positions in _steps: they shift when a step is removed, and indexSteps() must then run
        // again.
        QHash<int, QVector<int>> _stepsOf;
    };

}

void PlaceClash::apply(ContentPlan &plan, PlannedSteps &steps)
{
    Clashes clash(plan, steps);
    // Each round puts one folder back; a plan has no more folders than that.
    for (int round = 0; round <= plan.size() && clash.putBackOne(); ++round) {
    }
    // Stepping aside for this side can change final places on the server too, so the second call
    // indexes afresh.
    clash.settleClashes(Side::Here);
    clash.settleClashes(Side::There);
    // _steps refers to this same list, so the removed and rewritten steps are already in it.
    steps = clash._first + steps;
}

bool Clashes::putBackOne()
{
    index();
    for (int i = 0; i < _plan.size(); ++i) {
        const Content &c = _plan.at(i);
        // A folder in the loop that only the server moved is refused by putBack, and the search
        // goes on to one moved here.
        if (c.isFolder() && (isMoved(c.here.change) || isMoved(c.there.change))
            && (endsInsideItself(i, Side::Here) || endsInsideItself(i, Side::There)) && putBack(i)) {
            return true;
        }
    }
    return false;
}

void Clashes::index()
{
    _finalAt[Side::Here].clear();
    _finalAt[Side::There].clear();
    _before.clear();
    _taken.clear();
    indexSteps();
    for (int i = 0; i < _plan.size(); ++i) {
        const Content &c = _plan.at(i);
        for (const Side side : { Side::Here, Side::There }) {
            const QString &final = PlanReplay::finalOn(c, side);
            if (!final.isEmpty()) {
                _finalAt[side].insert(final, i);
                _taken.insert(final);
            }
        }
        for (const QString &path : { c.journalPath, c.here.path, c.there.path }) {
            if (!path.isEmpty()) {
                _before.insert(path, _before.value(path, i));
                _taken.insert(path);
            }
        }
    }
}

void Clashes::indexSteps()
{
    _stepsOf.clear();
    for (int i = 0; i < _steps.size(); ++i) {
        _stepsOf[_steps[i].content].append(i);
    }
}

// Say A ends at "B/A" and B, once at "B", ends at "A/B". From "B/A" the parent "B" is where B was,
// so the path becomes "A/B/A"; going up reaches "A/B", then "A", where A itself was before its
// move: true.
bool Clashes::endsInsideItself(int content, Side side) const
{
    // A path in the plan may name a folder by where it was before the run:
    // below a folder that moves, it moves with it. Each turn goes up a
    // folder or into a moved folder not visited yet.
    QSet<int> visited;
    for (QString path = PlanReplay::finalOn(_plan.at(content), side);;) {
        const QString parent = folderOfPlace(path);
        if (parent.isEmpty()) {
            return false;
        }
        const int ends = _finalAt[side].value(parent, -1);
        // A content that ends at this path goes before one that was there earlier; the earlier one
        // is looked up only when the place has no such owner.
        const int was = ends >= 0 ? -1 : _before.value(parent, -1);
        const QString moved = was >= 0 ? PlanReplay::finalOn(_plan.at(was), side) : QString();
        if (ends == content || (was == content && !moved.isEmpty())) {
            return true;
        }
        if (moved.isEmpty()) {
            path = parent;
        } else if (visited.contains(was)) {
            // Met twice, a moved folder shows a loop that does not pass through this content;
            // without the check the walk would not end.
            return false;
        } else {
            visited.insert(was);
            path = moved + path.mid(parent.size());
        }
    }
}

bool Clashes::putBack(int content)
{
    Content &c = _plan.at(content);
    if (!isMoved(c.here.change) || c.journalPath.isEmpty() || c.here.path.isEmpty()) {
        return false;
    }
    // The server's present place goes before the journal's, so a folder moved on both sides
    // returns to where the server has it.
    const QString place = PlanReplay::isPresent(c.there) ? c.there.path : c.journalPath;
    qCInfo(lcPlaceClash) << c.here.path << "would end inside itself: it goes back to" << place;
    // The put-back stands in for the folder's own moves; left in the plan, they would move it
    // again.
    _steps.erase(std::remove_if(_steps.begin(), _steps.end(),
                     [&](const PlannedStep &step) { return step.content == content && (step.step == Step::MoveThere || step.step == Step::MoveHere); }),
        _steps.end());
    indexSteps();
    // Copies, because rebase takes the path by reference and rewrites both final places of this
    // content while it runs.
    const QString wasHere = c.finalHere;
    const QString wasThere = c.finalThere;
    rebase(content, wasHere, place, false);
    if (!wasThere.isEmpty() && wasThere != wasHere) {
        rebase(content, wasThere, place, false);
    }
    c.finalHere = place;
    c.finalThere = place;
    _first.append({ content, Step::PutBack, c.here.path, place,
        PlaceClash::tr("Moved back to \"%1\": the folder \"%2\" it was moved into was moved into it on the server").arg(place, folderOfPlace(c.here.path)), {} });
    return true;
}

void Clashes::rebase(int content, const QString &from, const QString &to, bool movedHere)
{
    if (from.isEmpty()) {
        return;
    }
    // Climbs the plan's folder links, with the guard ending the climb if they form a circle. With
    // movedHere, what lies below `from` on this side counts too, as the local rename takes it
    // along.
    const auto isInside = [&](int other) {
        for (int folder = other, guard = 0; folder >= 0 && guard <= _plan.size(); folder = _plan.at(folder).folder, ++guard) {
            if (folder == content) {
                return true;
            }
        }
        return movedHere && PlanReplay::isAtOrBelow(_plan.at(other).here.path, from);
    };
    for (int i = 0; i < _plan.size(); ++i) {
        // A file holds nothing else.
        if (i != content && !(_plan.at(content).isFolder() && isInside(i))) {
            continue;
        }
        Content &c = _plan.at(i);
        c.finalHere = rebased(c.finalHere, from, to);
        c.finalThere = rebased(c.finalThere, from, to);
        for (const int index : _stepsOf.value(i)) {
            PlannedStep &step = _steps[index];
            step.to = rebased(step.to, from, to);
            // An upload reads here, a download reads the server.
            const bool readsHere = step.step == Step::Upload || (PlanReplay::actsHere(step.step) && step.step != Step::Download);
            // The step aside runs before these steps, so they must read the entry under its new
            // name. Server paths stay as they are.
            if (movedHere && readsHere) {
                step.from = rebased(step.from, from, to);
            }
        }
    }
}

// The lowest rank wins: 0 is on the server at this path and stays, 1 is there but leaves, 2
// arrives there from another path, 3 is only here at this path, 4 is none of these. On a tie the
// content earlier in the plan keeps the name. `contents` must not be empty.
int Clashes::keeperOf(const QVector<int> &contents, const QString &path) const
{
    // The server's entry at that name first, then the one here.
    const auto rank = [&](int i) {
        const Content &c = _plan.at(i);
        const bool there = PlanReplay::isPresent(c.there);
        if (there && c.there.path == path) {
            return c.finalThere == path ? 0 : 1;
        }
        return there && c.finalThere == path ? 2 : (PlanReplay::isPresent(c.here) && c.here.path == path ? 3 : 4);
    };
    return *std::min_element(contents.cbegin(), contents.cend(), [&](int a, int b) { return rank(a) < rank(b); });
}

QString Clashes::asideName(int content, const QString &path)
{
    const QDateTime when = Utility::qDateTimeFromTime_t(_plan.at(content).id.modtime);
    QString name;
    // The name carries the content's modification time; while it is taken, a second is added, so
    // two files of equal time get different names.
    for (int second = 0; second < 3600; ++second) {
        name = Utility::makeConflictFileName(path, when.addSecs(second), QString());
        if (!_taken.contains(name)) {
            break;
        }
    }
    // Reserved at once, or the next content to step aside from this path could be given the same
    // name.
    _taken.insert(name);
    return name;
}

void Clashes::stepAside(int content, const QString &path)
{
    Content &c = _plan.at(content);
    const QString aside = asideName(content, path);
    qCInfo(lcPlaceClash) << "Two contents end at" << path << ": one steps aside to" << aside;
    const bool isHere = PlanReplay::isPresent(c.here) && c.here.path == path;
    const auto &own = _stepsOf.value(content);
    // True when a local step of its own, other than a removal, already starts from this path.
    // Then, as when nothing lies here, only the destinations change and no extra rename is put in
    // front.
    const bool leaves = std::any_of(own.cbegin(), own.cend(), [&](int index) {
        const PlannedStep &step = _steps[index];
        return PlanReplay::actsHere(step.step) && step.from == path && step.step != Step::RemoveHere;
    });
    rebase(content, path, aside, isHere && !leaves);
    if (isHere && !leaves) {
        _first.append({ content, Step::StepAside, path, aside,
            PlaceClash::tr("Moved aside to \"%1\": the server has another entry at \"%2\"").arg(aside, path), {} });
    }
}

void Clashes::settleClashes(Side side)
{
    index();
    // Sorted by path, so that the same plan hands out its names in the same order.
    QMap<QString, QVector<int>> byPath;
    for (int i = 0; i < _plan.size(); ++i) {
        const QString &final = PlanReplay::finalOn(_plan.at(i), side);
        if (!final.isEmpty()) {
            byPath[final].append(i);
        }
    }
    for (auto it = byPath.cbegin(); it != byPath.cend(); ++it) {
        if (it->size() < 2) {
            continue;
        }
        const int keeper = keeperOf(*it, it.key());
        for (const int other : *it) {
            if (other != keeper) {
                stepAside(other, it.key());
            }
        }
    }
}

}
