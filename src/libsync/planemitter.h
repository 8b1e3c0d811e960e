#pragma once

#include "quillmoorsynclib.h"

#include "contenttable.h"
#include "syncfileitem.h"
#include "trashorder.h"

#include <QCoreApplication>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

namespace VRN {

struct Content;

// Turns a decided plan into what propagation runs: each content's discovery
// item rewritten, or a new one, with the instruction that makes its step
// (RENAME up or down, NEW, SYNC, CONFLICT, REMOVE, TYPE_CHANGE, NONE), and
// beside them the rows, the trash orders and the records to forget once
// the run goes ahead. It decides nothing and touches neither the disk nor
// the journal. A local rename that only gets a content out of another's
// way has no direction: the records stay, the next run finds it moved.
// Used on the engine's thread, once per run.
class QUILLMOORSYNC_EXPORT PlanEmitter
{
    Q_DECLARE_TR_FUNCTIONS(PlanEmitter)

public:
    // `localRoot`: the sync folder, with its trailing "/".
    explicit PlanEmitter(const QString &localRoot);

    void emitSteps(ContentPlan &plan, const PlannedSteps &steps);
    // The name ending of placeholders here, where the folder's virtual
    // files have one: a placeholder the run makes is named with it.
    void setVirtualFileSuffix(const QString &suffix) { _virtualFileSuffix = suffix; }

    // In the order propagation takes them.
    const SyncFileItemVector &items() const { return _items; }
    const SyncFileItemVector &rows() const { return _rows; }
    // By absolute local path, as the removals look them up.
    const QHash<QString, TrashOrder> &trashOrders() const { return _trashOrders; }
    // Journal paths whose records go once the run goes ahead.
    const QStringList &forgotten() const { return _forgotten; }
    // A step waits for the run after this one: a content's change after
    // its move, which the jobs cannot make in one run.
    bool needsFollowUp() const { return _needsFollowUp; }
    // Where those waiting changes are: the next run lists them again,
    // whatever the folders' ETags say.
    const QStringList &waiting() const { return _waiting; }

private:
    // The folder moves, the server moves' targets and the type changes
    // the steps make, which the items of other steps depend on.
    void noteWhereStepsLead(const ContentPlan &plan, const PlannedSteps &steps);
    void emitStep(int index, const PlannedStep &step);

    void none(int index, const PlannedStep &step);
    void upload(int index, const PlannedStep &step);
    void download(int index, const PlannedStep &step);
    void conflict(int index, const PlannedStep &step);
    void moveHere(int index, const PlannedStep &step);
    void moveThere(int index, const PlannedStep &step);
    void putBack(int index, const PlannedStep &step);
    void stepAside(int index, const PlannedStep &step);
    void removeHere(int index, const PlannedStep &step);
    void removeThere(int index, const PlannedStep &step);
    void makeFolder(int index, const PlannedStep &step, SyncFileItem::Direction direction);
    void forget(int index, const PlannedStep &step);
    void hold(int index, const PlannedStep &step);

    // The content's discovery item for its first step, a copy of it (or a
    // new item) for a later one; at `path`, with `instruction`.
    SyncFileItemPtr itemFor(int index, const QString &path, DorvEnums::SyncInstructions instruction, SyncFileItem::Direction direction);
    SyncFileItemPtr renameFor(int index, const PlannedStep &step, SyncFileItem::Direction direction);
    // `path` with the name ending of placeholders, for a placeholder here.
    QString withVirtualFileSuffix(const SyncFileItem &item, const QString &path) const;
    // Whether the move `step` is what a folder's move in `folderMoves` (old
    // place to new) makes of it anyway.
    static bool isCarriedByFolder(const PlannedStep &step, const QMap<QString, QString> &folderMoves);
    // Whether a change step of the content comes after a move of it this
    // run: it is left to the next run.
    bool waitsForMove(int index, const PlannedStep &step);
    void addRow(const SyncFileItemPtr &item, const QString &text);

    QString _localRoot;
    QString _virtualFileSuffix;
    ContentPlan *_plan = nullptr;
    SyncFileItemVector _items;
    SyncFileItemVector _rows;
    QHash<QString, TrashOrder> _trashOrders;
    QStringList _forgotten;
    // Contents whose discovery item a step took.
    QSet<int> _itemTaken;
    // The items emitted so far: one discovery item serves one content.
    QSet<const SyncFileItem *> _itemsEmitted;
    // The folders the steps move, per side: old place to new.
    QMap<QString, QString> _folderMovesHere;
    QMap<QString, QString> _folderMovesThere;
    // Where the server moves of the steps arrive.
    QSet<QString> _moveTargetsThere;
    // The move item of each content moved this run.
    QHash<int, SyncFileItemPtr> _moves;
    // Contents whose upload or download changes the type at their name, and
    // the names where such an upload replaces what the server has.
    QSet<int> _typeChanges;
    QSet<QString> _typeChangesThere;
    // Content going up in the place of another of the other kind: the one
    // it replaces on the server.
    QHash<int, int> _replacedThere;
    bool _needsFollowUp = false;
    QStringList _waiting;
};

}
