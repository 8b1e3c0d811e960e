#include "contenttable.h"

#include "contentobservation.h"
#include "contentplan.h"
#include "planreplay.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <utility>

namespace VRN {

Q_LOGGING_CATEGORY(lcContentTable, "brightmere.sync.contenttable", QtInfoMsg)

namespace {

    QString tableText(const char *text) { return QCoreApplication::translate("VRN::ContentTable", text); }

    // How a folder is named in a row: the sync folder's own as "/".
    QString rowFolderName(const QString &folder) { return folder.isEmpty() ? QStringLiteral("/") : folder; }

    bool rightsAllow(RemotePermissions rights, RemotePermissions::Permissions permission)
    {
        return rights.isNull() || rights.hasPermission(permission);
    }

    // Why the server takes no new entry into a folder.
    enum class AddRefusal : quint8 { None, NoFileRight, NoFolderRight, NoFolder };

    // A placeholder holds nothing that could have changed, and a folder
    // changes only in what it holds, which are contents of their own.
    Change editFree(Change change, bool holdsNothing)
    {
        if (!holdsNothing) {
            return change;
        }
        if (change == Change::Changed) {
            return Change::Unchanged;
        }
        return change == Change::MovedChanged ? Change::Moved : change;
    }

    // One content's cell: its states after the journal, and where each side
    // has it once the folders it is in have their final places.
    struct ContentCell
    {
        int index = -1;
        Change here = Change::Absent;
        Change there = Change::Absent;
        QString hereAt;
        QString thereAt;
    };

    // The decision table over (here, server) for each content; folders are
    // decided before what they hold, since places below follow them.
    class ContentTable
    {
    public:
        explicit ContentTable(ContentPlan &plan)
            : _plan(plan)
            , _state(plan.size(), Undecided)
        {
        }

        PlannedSteps decideAll()
        {
            for (int index = 0; index < _plan.size(); ++index) {
                decide(index);
            }
            followFoldersDecidedLate();
            return std::move(_steps);
        }

    private:
        enum State : quint8 { Undecided, Deciding, Decided };

        Content &content(const ContentCell &cell) { return _plan.at(cell.index); }

        void decide(int index)
        {
            if (_state[index] != Undecided) {
                return;
            }
            _state[index] = Deciding;
            const Content &decided = _plan.at(index);
            const bool folder = decided.isFolder();
            ContentCell cell;
            cell.index = index;
            cell.here = editFree(decided.here.change, folder || decided.here.placeholder);
            cell.there = editFree(decided.there.change, folder);
            // Folders decided on the way keep their own flag.
            const bool outer = std::exchange(_followCut, false);
            cell.hereAt = follow(index, decided.here.path, true);
            bool cut = std::exchange(_followCut, false);
            cell.thereAt = follow(index, decided.there.path, false);
            cut = std::exchange(_followCut, outer) || cut;
            decideCell(cell);
            const Content &after = _plan.at(index);
            if (cut) {
                _early.insert(index);
                _decidedEarly.append({ index, after.finalHere == cell.hereAt, after.finalThere == cell.thereAt });
            }
            if (!after.finalHere.isEmpty()) {
                _finalHere.insert(after.finalHere, index);
            }
            if (!after.finalThere.isEmpty()) {
                _finalThere.insert(after.finalThere, index);
            }
            _state[index] = Decided;
        }

        // Where `path` is once the nearest folder above it in the plan has
        // its final place on that side.
        QString follow(int self, const QString &path, bool here)
        {
            for (QString folder = folderOfPlace(path); !folder.isEmpty(); folder = folderOfPlace(folder)) {
                const int index = here ? _plan.withHerePath(folder) : _plan.withTherePath(folder);
                if (index < 0 || index == self) {
                    continue;
                }
                // A folder planned below itself stays as it is: the clash
                // check puts its move back.
                if (_state[index] == Deciding) {
                    _followCut = true;
                    return path;
                }
                decide(index);
                // In a folder that follows later: follow it then too.
                _followCut = _followCut || _early.contains(index);
                const QString &moved = here ? _plan.at(index).finalHere : _plan.at(index).finalThere;
                // A folder that goes on this side stays where the folders
                // above it take it until its removal.
                if (moved.isEmpty()) {
                    continue;
                }
                return moved + path.mid(folder.size());
            }
            return path;
        }

        // A content decided before a folder above it (the folders of the two
        // sides in a cycle) that stays where it is in that folder goes
        // wherever the folder went; the shallowest first, as those below
        // follow them.
        void followFoldersDecidedLate()
        {
            const auto depth = [this](const DecidedEarly &early) {
                const Content &c = _plan.at(early.index);
                const QString &name = !c.journalPath.isEmpty() ? c.journalPath : !c.here.path.isEmpty() ? c.here.path : c.there.path;
                return name.count(QLatin1Char('/'));
            };
            std::stable_sort(_decidedEarly.begin(), _decidedEarly.end(),
                [&depth](const DecidedEarly &a, const DecidedEarly &b) { return depth(a) < depth(b); });
            for (const auto &early : std::as_const(_decidedEarly)) {
                Content &stayed = _plan.at(early.index);
                if (early.staysHere && !stayed.finalHere.isEmpty()) {
                    stayed.finalHere = follow(early.index, stayed.here.path, true);
                }
                if (early.staysThere && !stayed.finalThere.isEmpty()) {
                    stayed.finalThere = follow(early.index, stayed.there.path, false);
                }
            }
        }

        void decideCell(const ContentCell &cell)
        {
            if (cell.here == Change::Unknown || cell.there == Change::Unknown) {
                hold(cell, tableText("Waits until the folder it may have moved into has been looked into"));
                return;
            }
            if (content(cell).here.unsynced && cell.here != Change::Removed) {
                keepUnsynced(cell);
                return;
            }
            switch (cell.there) {
            case Change::Unchanged:
            case Change::Changed:
                serverInPlace(cell);
                break;
            case Change::Moved:
            case Change::MovedChanged:
                serverMoved(cell);
                break;
            case Change::Removed:
                serverRemoved(cell);
                break;
            case Change::New:
                serverNew(cell);
                break;
            case Change::Absent:
            case Change::Unknown:
                serverAbsent(cell);
                break;
            }
        }

        // The server has it where the journal does, changed or not.
        void serverInPlace(const ContentCell &cell)
        {
            const bool editedThere = cell.there == Change::Changed;
            switch (cell.here) {
            case Change::Unchanged:
            case Change::Changed:
                settle(cell, cell.hereAt, cell.thereAt);
                edit(cell, cell.thereAt, cell.hereAt, cell.here == Change::Changed, editedThere);
                break;
            case Change::Moved:
            case Change::MovedChanged: {
                const QString at = moveThere(cell);
                edit(cell, at, at, cell.here == Change::MovedChanged, editedThere);
                break;
            }
            case Change::Removed:
                // A change beats a removal.
                if (editedThere) {
                    comeDown(cell, cell.thereAt);
                } else {
                    removeThere(cell);
                }
                break;
            default:
                undecidable(cell);
                break;
            }
        }

        void serverMoved(const ContentCell &cell)
        {
            const bool editedThere = cell.there == Change::MovedChanged;
            switch (cell.here) {
            case Change::Unchanged:
            case Change::Changed: {
                const QString at = moveHere(cell, QString());
                edit(cell, at, at, cell.here == Change::Changed, editedThere);
                break;
            }
            case Change::Moved:
            case Change::MovedChanged: {
                // Moved on both sides: the server's place wins.
                const QString at = moveHere(cell, tableText("Moved to \"%1\", where it was moved on the server").arg(cell.thereAt));
                edit(cell, at, at, cell.here == Change::MovedChanged, editedThere);
                break;
            }
            case Change::Removed:
                // A move is a change: it beats the removal.
                comeDown(cell, cell.thereAt);
                break;
            default:
                undecidable(cell);
                break;
            }
        }

        void serverRemoved(const ContentCell &cell)
        {
            switch (cell.here) {
            case Change::Unchanged:
                removeHere(cell);
                break;
            case Change::Changed:
                uploadNew(cell, cell.hereAt);
                break;
            case Change::Moved:
            case Change::MovedChanged:
                if (content(cell).here.placeholder) {
                    removeHere(cell);
                } else {
                    uploadNew(cell, cell.hereAt);
                }
                break;
            case Change::Removed:
                add(cell, Step::Forget, content(cell).journalPath, QString());
                settle(cell, QString(), QString());
                break;
            default:
                undecidable(cell);
                break;
            }
        }

        // Content the journal never saw, new on the server.
        void serverNew(const ContentCell &cell)
        {
            const Content &seen = content(cell);
            if (cell.here != Change::New) {
                comeDown(cell, cell.thereAt);
                return;
            }
            settle(cell, cell.hereAt, cell.thereAt);
            if (seen.here.placeholder) {
                // It holds nothing: the server's file is all there is.
                add(cell, Step::Download, cell.thereAt, cell.hereAt);
            } else if (!seen.isFolder() && !seen.sameOnBothSides) {
                add(cell, Step::Conflict, cell.thereAt, cell.hereAt);
            }
            // Two new folders at one name are one: what they hold is
            // decided entry by entry.
        }

        // Content the journal never saw, new here.
        void serverAbsent(const ContentCell &cell)
        {
            if (cell.here != Change::New) {
                undecidable(cell);
            } else if (content(cell).here.placeholder) {
                // A placeholder no record claims stands for nothing.
                removeHere(cell);
            } else {
                uploadNew(cell, cell.hereAt);
            }
        }

        // Under a name no run syncs: nothing goes up for it, and nothing
        // comes down over it.
        void keepUnsynced(const ContentCell &cell)
        {
            const Content &kept = content(cell);
            const bool serverHasIt = cell.there != Change::Removed && cell.there != Change::Absent;
            // A placeholder whose file the server no longer has stands for
            // nothing: it goes, as it would under a synced name, with a row
            // since no run shows that name.
            if (kept.here.placeholder && !serverHasIt && !kept.journalPath.isEmpty()) {
                add(cell, Step::RemoveHere, kept.here.path, QString(),
                    tableText("Removed: \"%1\", which this online-only file stood for, is gone on the server").arg(kept.journalPath));
                settle(cell, QString(), QString());
                return;
            }
            if (!kept.journalPath.isEmpty() && cell.here == Change::Moved && !changedBelow(kept)) {
                // Synced content the user moved to such a name unchanged is
                // gone from the synced tree, as if removed here; it stays
                // where it is. Changed, the server keeps its own version.
                ContentCell removed = cell;
                removed.here = Change::Removed;
                decideCell(removed);
                if (content(cell).finalHere.isEmpty()) {
                    content(cell).finalHere = kept.here.path;
                }
                return;
            }
            const bool serverChanged = cell.there != Change::Unchanged && serverHasIt;
            if (serverChanged && cell.thereAt != kept.here.path) {
                add(cell, kept.isFolder() ? Step::MakeFolderHere : Step::Download, cell.thereAt, cell.thereAt);
            }
            settle(cell, kept.here.path, serverHasIt ? cell.thereAt : QString());
        }

        // Whether something below the folder changed here since the journal.
        bool changedBelow(const Content &folder) const
        {
            if (!folder.isFolder()) {
                return false;
            }
            for (const Content &c : _plan.contents()) {
                const bool changed = c.here.change == Change::Changed || c.here.change == Change::MovedChanged;
                if (changed && !c.here.placeholder && PlanReplay::isAtOrBelow(c.here.path, folder.here.path)) {
                    return true;
                }
            }
            return false;
        }

        // The local move goes to the server, unless the server refuses it:
        // then it goes back to where the server has it. Returns the place
        // both sides end at.
        QString moveThere(const ContentCell &cell)
        {
            const Content &moved = content(cell);
            const QString &target = cell.hereAt;
            if (target == cell.thereAt) {
                settle(cell, target, target);
                return target;
            }
            const QString into = folderOfPlace(target);
            const bool rename = into == folderOfPlace(cell.thereAt);
            QString row;
            if (!rightsAllow(moved.rights, rename ? RemotePermissions::RenameAllowed : RemotePermissions::MoveAllowed)) {
                row = tableText("Moved back to \"%1\": not allowed to move it").arg(cell.thereAt);
            } else {
                // A new name, in the same folder too, is an entry the folder takes.
                row = movedBackText(refusalToAdd(target, moved.isFolder()), cell.thereAt, into);
            }
            if (row.isEmpty()) {
                add(cell, Step::MoveThere, moved.there.path, target);
                settle(cell, target, target);
                return target;
            }
            add(cell, Step::PutBack, moved.here.path, cell.thereAt, row);
            settle(cell, cell.thereAt, cell.thereAt);
            return cell.thereAt;
        }

        static QString movedBackText(AddRefusal refusal, const QString &back, const QString &into)
        {
            switch (refusal) {
            case AddRefusal::None:
                break;
            case AddRefusal::NoFileRight:
                return tableText("Moved back to \"%1\": not allowed to add files in \"%2\"").arg(back, rowFolderName(into));
            case AddRefusal::NoFolderRight:
                return tableText("Moved back to \"%1\": not allowed to add subfolders to \"%2\"").arg(back, rowFolderName(into));
            case AddRefusal::NoFolder:
                return tableText("Moved back to \"%1\": the folder \"%2\" is not on the server").arg(back, into);
            }
            return QString();
        }

        // The local entry follows the server's move. Moved the same way on
        // both sides (by the user and another client, or by a run killed
        // before it recorded its moves): only the records follow, a move
        // from where it is to where it is.
        QString moveHere(const ContentCell &cell, const QString &row)
        {
            const QString &at = content(cell).here.path;
            const bool movedHere = cell.here == Change::Moved || cell.here == Change::MovedChanged;
            if (cell.hereAt != cell.thereAt) {
                add(cell, Step::MoveHere, at, cell.thereAt, row);
            } else if (movedHere && at == cell.thereAt) {
                add(cell, Step::MoveHere, at, at);
            }
            settle(cell, cell.thereAt, cell.thereAt);
            return cell.thereAt;
        }

        // The content's edits, once it is at its final places.
        void edit(const ContentCell &cell, const QString &there, const QString &here, bool editedHere, bool editedThere)
        {
            if (editedHere && editedThere) {
                add(cell, Step::Conflict, there, here);
            } else if (editedHere) {
                upload(cell, here, there);
            } else if (editedThere) {
                add(cell, Step::Download, there, here);
            }
        }

        void upload(const ContentCell &cell, const QString &from, const QString &to)
        {
            if (rightsAllow(content(cell).rights, RemotePermissions::WriteAllowed)) {
                add(cell, Step::Upload, from, to);
                return;
            }
            // Read-only there: the server's version comes down, the local
            // one stays beside it as a conflict copy.
            add(cell, Step::Conflict, to, from,
                tableText("Not allowed to upload this file because it is read-only on the server, restoring"));
        }

        // Content the server does not have goes up at `at`, or stays here
        // where the server takes nothing new.
        void uploadNew(const ContentCell &cell, const QString &at)
        {
            const Content &up = content(cell);
            const AddRefusal refusal = refusalToAdd(at, up.isFolder());
            if (refusal == AddRefusal::None) {
                add(cell, up.isFolder() ? Step::MakeFolderThere : Step::Upload, at, at);
                settle(cell, at, at);
                return;
            }
            QString row;
            if (refusal == AddRefusal::NoFolder) {
                row = tableText("Not allowed because its folder \"%1\" is not on the server").arg(folderOfPlace(at));
            } else if (refusal == AddRefusal::NoFolderRight) {
                row = tableText("Not allowed because you don't have permission to add subfolders to that folder");
            } else {
                row = tableText("Not allowed because you don't have permission to add files in that folder");
            }
            // Its row names where it is once its folder moved.
            add(cell, Step::Hold, at, QString(), row);
            settle(cell, at, QString());
        }

        AddRefusal refusalToAdd(const QString &at, bool folder) const
        {
            const QString into = folderOfPlace(at);
            RemotePermissions rights = _plan.folderRights(into);
            const int there = _finalThere.value(into, -1);
            if (there >= 0) {
                const Content &above = _plan.at(there);
                // A folder this run makes there is the user's to fill.
                if (above.there.change == Change::Absent) {
                    return AddRefusal::None;
                }
                rights = above.rights;
            } else if (_finalHere.contains(into)) {
                return AddRefusal::NoFolder;
            }
            if (!rightsAllow(rights, folder ? RemotePermissions::AddFolderAllowed : RemotePermissions::AddFileAllowed)) {
                return folder ? AddRefusal::NoFolderRight : AddRefusal::NoFileRight;
            }
            return AddRefusal::None;
        }

        // Content that is not here (any more) comes down at `at`.
        void comeDown(const ContentCell &cell, const QString &at, const QString &row = QString())
        {
            add(cell, content(cell).isFolder() ? Step::MakeFolderHere : Step::Download, at, at, row);
            settle(cell, at, at);
        }

        void removeThere(const ContentCell &cell)
        {
            const Content &removed = content(cell);
            if (!rightsAllow(removed.rights, RemotePermissions::DeleteAllowed)) {
                comeDown(cell, cell.thereAt, tableText("Not allowed to remove, restoring"));
                return;
            }
            // Where the moves of the folders above it leave it.
            add(cell, Step::RemoveThere, cell.thereAt.isEmpty() ? removed.there.path : cell.thereAt, QString());
            settle(cell, QString(), QString());
        }

        void removeHere(const ContentCell &cell)
        {
            // Where the moves of the folders above it leave it.
            add(cell, Step::RemoveHere, cell.hereAt.isEmpty() ? content(cell).here.path : cell.hereAt, QString());
            settle(cell, QString(), QString());
        }

        // Nothing is done for it this run; both sides keep it where it is.
        void hold(const ContentCell &cell, const QString &row)
        {
            const Content &held = content(cell);
            add(cell, Step::Hold, held.here.path.isEmpty() ? held.there.path : held.here.path, QString(), row);
            settle(cell, cell.hereAt, cell.thereAt);
        }

        // States the table has no cell for: nothing is risked on them.
        void undecidable(const ContentCell &cell)
        {
            qCWarning(lcContentTable) << "No cell for" << content(cell).journalPath << int(cell.here) << int(cell.there);
            hold(cell, tableText("Not synced: its state could not be decided"));
        }

        void settle(const ContentCell &cell, const QString &here, const QString &there)
        {
            content(cell).finalHere = here;
            content(cell).finalThere = there;
        }

        void add(const ContentCell &cell, Step step, const QString &from, const QString &to, const QString &row = QString())
        {
            qCDebug(lcContentTable) << int(step) << from << to << row;
            PlannedStep planned;
            planned.content = cell.index;
            planned.step = step;
            planned.from = from;
            planned.to = to;
            planned.row = row;
            _steps.append(planned);
        }

        struct DecidedEarly
        {
            int index;
            bool staysHere;
            bool staysThere;
        };

        ContentPlan &_plan;
        PlannedSteps _steps;
        QVector<State> _state;
        // Whether a place followed a folder still being decided.
        bool _followCut = false;
        QVector<DecidedEarly> _decidedEarly;
        QSet<int> _early;
        // Decided contents by their final places.
        QHash<QString, int> _finalHere;
        QHash<QString, int> _finalThere;
    };

}

PlannedSteps decideContent(ContentPlan &plan)
{
    return ContentTable(plan).decideAll();
}

}
