#pragma once

#include "quillmoorsynclib.h"

#include "trashorder.h"

#include <QString>
#include <QVector>

namespace VRN {

class ContentPlan;

// What the plan asks of one side for one content.
enum class Step : quint8 {
    None,
    Upload,
    Download,
    Conflict, // both changed: both kept, the local version as a conflict copy
    MoveHere, // a local rename that follows the server
    MoveThere, // a server move that follows the local one
    PutBack, // a move the server refused goes back here
    StepAside, // here: out of the way of the name's other content
    RemoveHere,
    RemoveThere,
    MakeFolderHere,
    MakeFolderThere,
    Forget, // gone from both sides: the record goes, after the answer
    Hold, // waits for a later run, with a row
};

struct PlannedStep
{
    int content = -1;
    Step step = Step::None;
    QString from;
    QString to;
    // Empty: no row.
    QString row;
    // Set by the downgrade only: the local removal takes the entry to the trash.
    TrashOrder trash;
};

using PlannedSteps = QVector<PlannedStep>;

// The decision table: for each content, from its places in the journal,
// here and on the server, the steps of both sides and the final places.
// Pure: reads the plan, writes its final places and the steps.
QUILLMOORSYNC_EXPORT PlannedSteps decideContent(ContentPlan &plan);

}
