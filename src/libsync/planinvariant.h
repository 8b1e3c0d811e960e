#pragma once

#include "quillmoorsynclib.h"

#include "contenttable.h"
#include "planreplay.h"

#include <QCoreApplication>
#include <QSet>
#include <QString>
#include <QVector>

namespace VRN {

class ContentPlan;

// A content the plan's steps would leave with no place: `step` takes its
// last one.
struct PlanViolation
{
    int content;
    int step;
    QString reason;
};

// Nothing lost: every content that had a place before the run (on the
// server, or here with what it holds) and that no side removed still has
// one after the plan, on the server, here or in the trash. The downgrade is
// the one rule for a step that would break it: a local destruction takes
// the entry to the trash, a server destruction is not sent. Pure.
class QUILLMOORSYNC_EXPORT PlanInvariant
{
    Q_DECLARE_TR_FUNCTIONS(PlanInvariant)

public:
    static QVector<PlanViolation> check(const ContentPlan &plan, const PlannedSteps &steps);
    // Only adds places: a trash order, a step held, what the server keeps
    // coming down.
    static void downgrade(ContentPlan &plan, PlannedSteps &steps, const QVector<PlanViolation> &violations);

private:
    using Loss = PlanReplay::Loss;

    PlanInvariant(ContentPlan &plan, PlannedSteps &steps);
    static QVector<PlanViolation> lostSince(const PlanReplay &planned, const ContentPlan &plan, const PlannedSteps &steps);
    void downgradeOnce(const QVector<PlanViolation> &violations);
    void trashLocal(int index, const QVector<Loss> &kept);
    // Clears the content's final place here.
    TrashOrder trashOrder(int content, const QString &path, const QString &reason);
    void holdServerStep(int index, const QVector<Loss> &kept, const QVector<Loss> &losses, const PlanReplay &replay);
    // Not sent: the content, and what was to end in it, stay on the server where they are.
    void holdInPlace(PlannedStep &step, const QString &row);
    void removeTheRest(int index, const QSet<QString> &keptPaths, const QVector<Loss> &losses);
    void bringDown(int content, const QString &path, const PlanReplay &replay);

    ContentPlan &_plan;
    PlannedSteps &_steps;
    // Added by the downgrade, with the index of the step each goes before.
    QVector<QPair<int, PlannedStep>> _added;
    // Paths the added steps bring down.
    QSet<QString> _comingDown;
};

}
