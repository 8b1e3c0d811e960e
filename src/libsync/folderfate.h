#pragma once

#include "quillmoorsynclib.h"

#include "contenttable.h"

#include <QCoreApplication>

namespace VRN {

class ContentPlan;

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
};

}
