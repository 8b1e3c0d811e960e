#pragma once

#include "quillmoorsynclib.h"

#include "contenttable.h"
#include "planreplay.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QVector>

namespace VRN {

class ContentPlan;
struct Content;

// A folder removed on one side and still there on the other follows from
// what it holds: where something in it changed on the other side since the
// journal, it comes back on the removing side holding only that, and the
// unchanged rest goes; otherwise it goes. Removed on both sides, it is
// forgotten. Pure: rewrites the plan's steps and final places.
class QUILLMOORSYNC_EXPORT FolderFate
{
    Q_DECLARE_TR_FUNCTIONS(FolderFate)

public:
    static void apply(ContentPlan &plan, PlannedSteps &steps);

private:
    using Side = PlanReplay::Side;

    struct Fate
    {
        int folder = -1;
        // The side that removed it; it is still there on the other.
        Side removedOn = Side::Here;
        QString path;
        bool live = false;
        bool refused = false;
        bool topmost = false;
    };

    FolderFate(ContentPlan &plan, PlannedSteps &steps);
    void findFates();
    void findLive();
    void settleFate(const Fate &fate);
    void settleContent(int content, const Fate &fate);
    void finish();

    // The nearest folder above the content's place on `kept` that one side removed, -1 for none.
    int fateAbove(const QString &path, Side kept) const;
    QString keptPlace(int content, Side kept) const;
    bool makesLive(int content, const Fate &fate) const;
    bool refusesFolders(const Fate &fate) const;
    bool isCoveredByRemoval(int content, const Fate &fate) const;
    QString firstLiveIn(const Fate &fate) const;

    bool hasStep(int content, std::initializer_list<Step> kinds) const;
    void dropSteps(int content, std::initializer_list<Step> kinds);
    void ensureRemoval(int content, Side side, const QString &path, bool last);
    void bringOver(int content, const Fate &fate);

    ContentPlan &_plan;
    PlannedSteps &_steps;
    QVector<Fate> _fates;
    QHash<QString, int> _fateAt[2];
    QSet<int> _fateFolders;
    QHash<QString, int> _contentAt[2];
    QHash<int, QVector<int>> _stepsOf;
    QSet<int> _live;
    QSet<int> _dropped;
    QVector<PlannedStep> _made;
    QVector<PlannedStep> _added;
    QVector<PlannedStep> _last;
};

}
