#pragma once

#include "quillmoorsynclib.h"

#include "contenttable.h"

#include <QCoreApplication>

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
};

}
