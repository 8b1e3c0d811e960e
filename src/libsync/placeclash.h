#pragma once

#include "quillmoorsynclib.h"

#include "contenttable.h"
#include "planreplay.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

namespace VRN {

class ContentPlan;

// One final place per name and side: of two contents that end at one path,
// the one the server keeps there keeps the name and the other steps aside
// here under a conflict-copy name, its steps going on from there. A folder
// that would end inside itself is not moved here: its local move goes back.
// Pure: rewrites the plan's steps and final places.
class QUILLMOORSYNC_EXPORT PlaceClash
{
    Q_DECLARE_TR_FUNCTIONS(PlaceClash)

public:
    static void apply(ContentPlan &plan, PlannedSteps &steps);

private:
    using Side = PlanReplay::Side;

    PlaceClash(ContentPlan &plan, PlannedSteps &steps);
    void index();
    bool endsInsideItself(int content, Side side) const;
    bool putBack(int content);
    void settleClashes(Side side);
    int keeperOf(const QVector<int> &contents, const QString &path) const;
    void stepAside(int content, const QString &path);
    QString asideName(int content, const QString &path);
    // The content and what is in it end below `to` instead of `from`.
    void rebase(int content, const QString &from, const QString &to, bool movedHere);

    ContentPlan &_plan;
    PlannedSteps &_steps;
    QHash<QString, int> _finalAt[2];
    QHash<QString, int> _before;
    QSet<QString> _taken;
    QHash<int, QVector<int>> _stepsOf;
    PlannedSteps _first;
};

}
