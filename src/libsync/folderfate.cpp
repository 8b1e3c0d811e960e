/*
 * Decides what becomes of each folder that one side removed while the other still has it, and
 * rewrites steps and final places to match. The constructor indexes the planned steps and copies
 * the table's final places; findFates then collects the folders, findLive marks those holding
 * something that counts as a change, and settleFate and settleContent plan for the folders and for
 * what lies in them. Until finish joins the result, the step list stays untouched: steps are only
 * marked as dropped by index, and new ones gather in three separate lists.
 */
#include "folderfate.h"

#include "contentplan.h"
#include "planreplay.h"

#include <QLoggingCategory>

#include <QSet>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcFolderFate, "brightmere.sync.folderfate", QtInfoMsg)

namespace {

    using Side = PlanReplay::Side;

    Side otherSide(Side side)
    {
        return side == Side::Here ? Side::There : Side::Here;
    }

    bool isOneOf(Step step, std::initializer_list<Step> kinds)
    {
        return std::find(kinds.begin(), kinds.end(), step) != kinds.end();
    }

    // The steps that change one side.
    struct SideSteps
    {
        Step remove;
        Step makeFolder;
        Step move;
        Step transfer;
    };

    // A transfer that changes this computer is a download, one that changes the server an upload.
    // Looking the steps up by side lets the code below be written once for both directions.
    const SideSteps &on(Side side)
    {
        static const SideSteps here { Step::RemoveHere, Step::MakeFolderHere, Step::MoveHere, Step::Download };
        static const SideSteps there { Step::RemoveThere, Step::MakeFolderThere, Step::MoveThere, Step::Upload };
        return side == Side::Here ? here : there;
    }

    // findFates fills the folder, the side and the path; the three flags mean nothing until
    // findLive has gone through all contents.
    struct Fate
    {
        int folder = -1;
        // The side that removed it; it is still there on the other.
        Side removedOn = Side::Here;
        // Its place on the kept side once the planned moves are done, because contents are looked
        // up by their final places too.
        QString path;
        bool live = false;
        // The server gives no right to make it again. Set on the outermost live folder and handed
        // down to the fates below it.
        bool refused = false;
        // Live, with no live fate directly above it. Only this one is checked for refusal and
        // carries the row text, so nested folders report once.
        bool topmost = false;

        Side kept() const { return otherSide(removedOn); }
    };

    class Fates
    {
    public:
        Fates(ContentPlan &plan, PlannedSteps &steps);
        void run();

    private:
        void findFates();
        void findLive();
        void settleFate(const Fate &fate);
        void settleContent(int content, const Fate &fate);
        void finish();

        // The folders above the place on `kept` that the other side removed, the nearest first.
        QVector<int> fatesAbove(const QString &path, Side kept) const;
        // The nearest fate above, or -1 when there is none.
        int fateAbove(const QString &path, Side kept) const { return fatesAbove(path, kept).value(0, -1); }
        int fateAbove(const Fate &fate) const { return fateAbove(fate.path, fate.kept()); }
        QString keptPlace(int content, Side kept) const;
        QString afterMoves(const QString &path, Side side) const;
        bool makesLive(int content, const Fate &fate) const;
        bool refusesFolders(const Fate &fate) const;
        bool isCoveredByRemoval(int content, const Fate &fate) const;
        QString firstLiveIn(const Fate &fate) const;

        bool hasStep(int content, std::initializer_list<Step> kinds) const;
        void dropSteps(int content, std::initializer_list<Step> kinds);
        // Nothing of the content comes to that side.
        void dropComing(int content, Side side);
        void ensureRemoval(int content, Side side, const QString &path, bool last);
        void bringOver(int content, const Fate &fate);

        ContentPlan &_plan;
        PlannedSteps &_steps;
        QVector<Fate> _fates;
        // The final places the table gave, before any fate changes them.
        QVector<QString> _tableFinal[2];
        // From a place to an index in _fates, one map for each kept side.
        QHash<QString, int> _fateAt[2];
        QSet<int> _fateFolders;
        QHash<QString, int> _contentAt[2];
        // Indexes into _steps by content. They hold only while _steps keeps its order, so nothing
        // may be inserted or erased there before finish.
        QHash<int, QVector<int>> _stepsOf;
        // Plan indexes of the contents that make a folder live, together with those folders.
        QSet<int> _live;
        QSet<int> _dropped;
        // Folders to make, kept apart because finish sorts them and puts them ahead of _added.
        QVector<PlannedStep> _made;
        QVector<PlannedStep> _added;
        // Removals of the folders themselves; they run after _added, when whatever has to leave
        // the folders has left.
        QVector<PlannedStep> _last;
    };

}

void FolderFate::apply(ContentPlan &plan, PlannedSteps &steps)
{
    Fates(plan, steps).run();
}

Fates::Fates(ContentPlan &plan, PlannedSteps &steps)
    : _plan(plan)
    , _steps(steps)
{
    for (int i = 0; i < steps.size(); ++i) {
        _stepsOf[steps[i].content].append(i);
    }
    // Copied up front because findFates clears final places in the same loop in which afterMoves
    // still needs the planned ones.
    for (const Side side : { Side::Here, Side::There }) {
        for (int i = 0; i < plan.size(); ++i) {
            _tableFinal[side == Side::Here ? 0 : 1].append(PlanReplay::finalOn(plan.at(i), side));
        }
    }
}

void Fates::run()
{
    findFates();
    findLive();
    for (const Fate &fate : std::as_const(_fates)) {
        settleFate(fate);
    }
    for (int i = 0; i < _plan.size(); ++i) {
        // A content can lie under a removed folder on either side, so both are tried. Folders with
        // a fate of their own are already settled, and for the rest only the nearest fate decides.
        for (const Side kept : { Side::Here, Side::There }) {
            const int above = _fateFolders.contains(i) ? -1 : fateAbove(keptPlace(i, kept), kept);
            if (above >= 0) {
                settleContent(i, _fates[above]);
            }
        }
    }
    finish();
}

// The planned final place wins. Without one the present place serves, so a content that the table
// removes from this side can still be found; empty means it has neither.
QString Fates::keptPlace(int content, Side kept) const
{
    const Content &c = _plan.at(content);
    const QString &final = PlanReplay::finalOn(c, kept);
    if (!final.isEmpty()) {
        return final;
    }
    const Place &place = PlanReplay::placeOn(c, kept);
    return PlanReplay::isPresent(place) ? place.path : QString();
}

// Where a place that goes is when it goes: where the folders above it take it.
QString Fates::afterMoves(const QString &path, Side side) const
{
    // The nearest folder with a final place is enough, since that place is a full path. With A
    // going to B, A/x/y finds no final place for A/x, then B for A, and becomes B plus "/x/y", so
    // B/x/y.
    for (QString folder = folderOfPlace(path); !folder.isEmpty(); folder = folderOfPlace(folder)) {
        const int index = side == Side::Here ? _plan.withHerePath(folder) : _plan.withTherePath(folder);
        const QString moved = index < 0 ? QString() : _tableFinal[side == Side::Here ? 0 : 1].at(index);
        if (!moved.isEmpty()) {
            return moved + path.mid(folder.size());
        }
    }
    return path;
}

void Fates::findFates()
{
    for (int i = 0; i < _plan.size(); ++i) {
        Content &c = _plan.at(i);
        const bool goneHere = c.isFolder() && c.here.change == Change::Removed;
        const bool goneThere = c.isFolder() && c.there.change == Change::Removed;
        // For a content that is gone on neither side this yields There, which does no harm: both
        // branches below ask for a removal first.
        const Side removedOn = goneHere ? Side::Here : Side::There;
        const Place &kept = PlanReplay::placeOn(c, otherSide(removedOn));
        if (goneHere && goneThere) {
            // The table may have planned the Forget already; a second one must not join it.
            if (!hasStep(i, { Step::Forget })) {
                _added.append({ i, Step::Forget, c.journalPath, QString(), QString(), {} });
            }
            c.finalHere.clear();
            c.finalThere.clear();
        } else if ((goneHere || goneThere) && PlanReplay::isPresent(kept) && kept.change != Change::Unknown
            // Under a name no run syncs, what the server removed stays here.
            && !(goneThere && kept.unsynced)) {
            const QString at = afterMoves(kept.path, otherSide(removedOn));
            // The index is the size before the append below, so the two must stay in this order.
            _fateAt[otherSide(removedOn)].insert(at, int(_fates.size()));
            _fateFolders.insert(i);
            _fates.append({ i, removedOn, at });
        }
        for (const Side side : { Side::Here, Side::There }) {
            const QString place = keptPlace(i, side);
            if (!place.isEmpty()) {
                _contentAt[side].insert(place, i);
            }
        }
    }
}

// Starts at the parent, so a folder is never above itself. With fates at A and A/B, the path A/B/c
// gives A/B first and then A; an empty path gives an empty list.
QVector<int> Fates::fatesAbove(const QString &path, Side kept) const
{
    QVector<int> above;
    for (QString folder = folderOfPlace(path); !folder.isEmpty(); folder = folderOfPlace(folder)) {
        const auto found = _fateAt[kept].constFind(folder);
        if (found != _fateAt[kept].cend()) {
            above.append(*found);
        }
    }
    return above;
}

// Tells whether this content is a reason to keep the fate's folder. The move test compares journal
// paths with each other, so a rename of the folder itself does not make its old contents look
// moved in.
bool Fates::makesLive(int content, const Fate &fate) const
{
    const Side kept = fate.kept();
    const Content &c = _plan.at(content);
    const Place &place = PlanReplay::placeOn(c, kept);
    // Clutter the exclude list lets go never brings a folder back.
    if (kept == Side::Here && place.unsynced) {
        return false;
    }
    // Moved in by its own move or carried in by a folder's: it was elsewhere when last synced.
    const bool movedIn = !c.journalPath.isEmpty() && !PlanReplay::isAtOrBelow(c.journalPath, _plan.at(fate.folder).journalPath);
    // For a placeholder a change of its own is not enough: it must have moved in, and the server
    // must still have it.
    if (kept == Side::Here && place.placeholder) {
        return movedIn && PlanReplay::isPresent(c.there);
    }
    // New contents have no journal path and so never count as moved in; their change kind covers
    // them. A final place on the removing side counts as well, because the table already wants the
    // content there.
    return place.change == Change::Changed || place.change == Change::MovedChanged || place.change == Change::New || movedIn
        || !PlanReplay::finalOn(c, fate.removedOn).isEmpty();
}

void Fates::findLive()
{
    // A folder the other side removed is live by what it holds, not by itself.
    for (int i = 0; i < _plan.size(); ++i) {
        if (_fateFolders.contains(i)) {
            continue;
        }
        for (const Side kept : { Side::Here, Side::There }) {
            const QVector<int> chain = fatesAbove(keptPlace(i, kept), kept);
            // One live link makes the whole chain live, since an inner folder cannot exist without
            // the outer ones. A file moved from A/p to A/B is new to B but not to A, yet with
            // fates on both, both come back.
            if (std::none_of(chain.cbegin(), chain.cend(), [&](int above) { return makesLive(i, _fates[above]); })) {
                continue;
            }
            _live.insert(i);
            for (const int above : std::as_const(chain)) {
                _fates[above].live = true;
                _live.insert(_fates[above].folder);
            }
        }
    }
    // Needs the live flags of all fates, so it cannot be merged into the loop above.
    for (Fate &fate : _fates) {
        const int above = fateAbove(fate);
        fate.topmost = fate.live && (above < 0 || !_fates[above].live);
        fate.refused = fate.topmost && fate.removedOn == Side::There && refusesFolders(fate);
    }
    // Below a folder that cannot be made again, none can.
    for (Fate &fate : _fates) {
        // Looks at the whole chain and not just the nearest fate, so the result does not depend on
        // the order of _fates.
        for (const int above : fatesAbove(fate.path, fate.kept())) {
            fate.refused = fate.refused || _fates[above].refused;
        }
    }
}

// Asks the folder that would hold the new one, found by its place on the server or else through
// the parent recorded in the plan. A missing parent, item or set of rights counts as permission,
// so only a known refusal holds the folder back.
bool Fates::refusesFolders(const Fate &fate) const
{
    const QString parent = folderOfPlace(fate.path);
    int folder = parent.isEmpty() ? -1 : _contentAt[Side::There].value(parent, -1);
    if (folder < 0) {
        folder = _plan.at(fate.folder).folder;
    }
    if (folder < 0 || !_plan.at(folder).item) {
        return false;
    }
    const RemotePermissions rights = _plan.at(folder).item->_remotePerm;
    return !rights.isNull() && !rights.hasPermission(RemotePermissions::AddFolderAllowed);
}

// Picks the name shown to the user. _live is a hash set without a stable order, so the smallest
// path is taken, and a removed folder is named only when nothing else is live: A/B/x wins over
// A/B.
QString Fates::firstLiveIn(const Fate &fate) const
{
    const Side kept = fate.kept();
    QString first;
    QString firstFolder;
    for (const int live : _live) {
        const QString place = keptPlace(live, kept);
        if (!PlanReplay::isAtOrBelow(place, fate.path) || place == fate.path) {
            continue;
        }
        QString &slot = _fateAt[kept].contains(place) ? firstFolder : first;
        slot = slot.isEmpty() || place < slot ? place : slot;
    }
    return first.isEmpty() ? firstFolder : first;
}

// Steps already dropped do not count, so the answer follows the plan as it stands now.
bool Fates::hasStep(int content, std::initializer_list<Step> kinds) const
{
    for (const int index : _stepsOf.value(content)) {
        if (!_dropped.contains(index) && isOneOf(_steps[index].step, kinds)) {
            return true;
        }
    }
    return false;
}

void Fates::dropSteps(int content, std::initializer_list<Step> kinds)
{
    for (const int index : _stepsOf.value(content)) {
        if (isOneOf(_steps[index].step, kinds)) {
            _dropped.insert(index);
        }
    }
}

// The final place has to go along with the steps, or later lookups would still find the content on
// that side.
void Fates::dropComing(int content, Side side)
{
    dropSteps(content, { on(side).makeFolder, on(side).move, on(side).transfer });
    PlanReplay::finalOn(_plan.at(content), side).clear();
}

void Fates::ensureRemoval(int content, Side side, const QString &path, bool last)
{
    // After the moves out of it: the folder's removal goes last.
    for (const int index : _stepsOf.value(content)) {
        if (_steps[index].step == on(side).remove && !_dropped.contains(index)) {
            // Where the order does not matter, the planned removal stays as it is. For a folder it
            // is dropped and planned anew in _last, behind all other steps.
            if (!last) {
                return;
            }
            _dropped.insert(index);
        }
    }
    (last ? _last : _added).append({ content, on(side).remove, path, QString(), QString(), {} });
    PlanReplay::finalOn(_plan.at(content), side).clear();
}

// Gives a surviving content the same final place on both sides and adds at most one step for it,
// and none when the table's own steps or a folder's move already get it there.
void Fates::bringOver(int content, const Fate &fate)
{
    const Side kept = fate.kept();
    const Side removedOn = fate.removedOn;
    Content &c = _plan.at(content);
    const QString place = keptPlace(content, kept);
    PlanReplay::finalOn(c, kept) = place;
    const QString &final = PlanReplay::finalOn(c, removedOn);
    const Place &there = PlanReplay::placeOn(c, removedOn);
    // Worked out before the final place is overwritten below, because `final` refers to that very
    // field.
    const bool ownSteps = !final.isEmpty()
        && hasStep(content, { on(removedOn).transfer, on(removedOn).makeFolder, on(removedOn).move, Step::Conflict });
    // A folder's move carries it there.
    const bool carried = final == place && PlanReplay::isPresent(there);
    if (ownSteps || carried) {
        return;
    }
    PlanReplay::finalOn(c, removedOn) = place;
    PlannedStep step { content, on(removedOn).transfer, QString(), place, QString(), {} };
    // It already lies in the right place, so only the final place had to be corrected.
    if (PlanReplay::isPresent(there) && there.path == place) {
        return;
    }
    if (PlanReplay::isPresent(there)) {
        // Moved in on the other side: it moves on this one too.
        step.step = on(removedOn).move;
        step.from = there.path;
    } else if (c.isFolder()) {
        step.step = on(removedOn).makeFolder;
    } else {
        // An upload reads the place here, a download the place on the server.
        step.from = place;
    }
    (step.step == on(removedOn).makeFolder ? _made : _added).append(step);
}

void Fates::settleFate(const Fate &fate)
{
    const Side kept = fate.kept();
    Content &folder = _plan.at(fate.folder);
    const int above = fateAbove(fate.path, kept);
    // A folder that cannot be made again there goes here too: what changed
    // in it goes with it to the trash, and what moved into it goes back.
    if (!fate.live || fate.refused) {
        if (fate.refused && fate.topmost) {
            qCInfo(lcFolderFate) << fate.path << "cannot be made again on the server: the server's removal holds";
        }
        dropComing(fate.folder, fate.removedOn);
        // Inside a folder that goes as well, no removal of its own is needed. With A and A/B both
        // not live only A gets one; with A live and A/B not, A/B needs its own.
        if (above < 0 || (_fates[above].live && !_fates[above].refused)) {
            ensureRemoval(fate.folder, kept, fate.path, true);
        }
        // Also covers the case without a step of its own, where the removal above takes the folder
        // along.
        PlanReplay::finalOn(folder, kept).clear();
        return;
    }
    dropSteps(fate.folder, { on(kept).remove });
    PlanReplay::finalOn(folder, kept) = fate.path;
    const QString first = firstLiveIn(fate);
    qCInfo(lcFolderFate) << fate.path << "comes back for" << first;
    // Drops a planned creation so that the one added to _made below is the only one.
    dropSteps(fate.folder, { on(fate.removedOn).makeFolder });
    const QString row = fate.removedOn == Side::Here
        ? FolderFate::tr("Brought back: another client changed \"%1\" in it").arg(first)
        : FolderFate::tr("Made again on the server: another client removed it while \"%1\" in it changed here").arg(first);
    PlanReplay::finalOn(folder, fate.removedOn) = fate.path;
    _made.append({ fate.folder, on(fate.removedOn).makeFolder, QString(), fate.path, fate.topmost ? row : QString(), {} });
}

// True when a folder between the content and the fate goes itself. With the fate at A, a folder
// A/p that is not live covers A/p/x, as its removal takes x with it.
bool Fates::isCoveredByRemoval(int content, const Fate &fate) const
{
    const Side kept = fate.kept();
    for (QString folder = folderOfPlace(keptPlace(content, kept)); folder != fate.path && !folder.isEmpty();
         folder = folderOfPlace(folder)) {
        const int above = _contentAt[kept].value(folder, -1);
        if (above >= 0 && !_live.contains(above)) {
            return true;
        }
    }
    return false;
}

void Fates::settleContent(int content, const Fate &fate)
{
    const Side kept = fate.kept();
    Content &c = _plan.at(content);
    if (!_live.contains(content)) {
        // What no run syncs stays in the folder that comes back.
        const bool unsynced = kept == Side::Here && c.here.unsynced;
        // Under a fate that is not live nothing is planned here: the folder's removal takes the
        // content.
        if (fate.live && !unsynced && !isCoveredByRemoval(content, fate)) {
            dropComing(content, fate.removedOn);
            ensureRemoval(content, kept, keptPlace(content, kept), false);
        }
        return;
    }
    dropSteps(content, { on(kept).remove });
    if (!fate.refused) {
        bringOver(content, fate);
        return;
    }
    // Only folders removed on the server are refused, so the kept side is this computer from here
    // on, and nothing may be sent into a folder the server will not have.
    dropSteps(content, { Step::Upload, Step::MakeFolderThere, Step::MoveThere });
    if (!PlanReplay::isPresent(c.there)) {
        // Only here: it goes to the trash before its folder goes.
        c.finalThere.clear();
        c.finalHere.clear();
        // Folders and placeholders get no step of their own; they go when the folder above them is
        // removed.
        if (!c.isFolder() && !c.here.placeholder) {
            PlannedStep removal { content, Step::RemoveHere, keptPlace(content, kept), QString(), QString(), {} };
            removal.trash.reason = FolderFate::tr("it exists only on this computer, and it was removed on the server");
            _added.append(removal);
        }
        return;
    }
    // Still on the server where it was: it goes back there before its new
    // folder goes.
    const QString from = keptPlace(content, kept);
    // The old place had to be read first, since keptPlace looks at the final place that changes
    // here. A file moved from C/x to A/x, still at C/x on the server, is put back from A/x to C/x.
    c.finalThere = c.there.path;
    c.finalHere = c.there.path;
    if (from != c.there.path) {
        _added.append({ content, Step::PutBack, from, c.there.path,
            FolderFate::tr("Moved back to \"%1\": the folder it was moved into was removed on the server, where it may not be made again")
                .arg(c.there.path),
            {} });
    }
}

void Fates::finish()
{
    PlannedSteps steps;
    // Position behind the last kept move; it stays 0 without moves, and the new folders then come
    // first.
    int afterMoves = 0;
    for (int i = 0; i < _steps.size(); ++i) {
        if (_dropped.contains(i)) {
            continue;
        }
        steps.append(_steps[i]);
        if (PlanReplay::moves(_steps[i].step)) {
            afterMoves = int(steps.size());
        }
    }
    // Folders above before the folders in them.
    std::stable_sort(_made.begin(), _made.end(), [](const PlannedStep &a, const PlannedStep &b) { return a.to < b.to; });
    // A parent's path is a prefix of its child's and sorts before it. If only the first of three
    // steps is a move, A and A/B land at positions 1 and 2, ahead of the other two steps.
    for (int i = 0; i < _made.size(); ++i) {
        steps.insert(afterMoves + i, _made[i]);
    }
    steps.append(_added);
    steps.append(_last);
    _steps = steps;
}

}
