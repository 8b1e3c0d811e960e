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
    Download, // into a placeholder where the local entry is one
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
    Hold, // left as it is this run, with a row: refused, or its place not known
};

// One step for one content. Paths are full, relative to the sync folder.
// A move, put-back or removal acts on one side: `from` is the place observed
// this run on that side, `to` the final place (empty for a removal). A
// transfer (upload, download, conflict, a folder made) goes from the place
// on the other side to the place on the side it changes. Forget names the
// journal's place, Hold the place it is left at.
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
// Places below a folder follow that folder's final place. What the server's
// rights refuse stays where the server has it: a refused move is put back
// here, a refused removal comes down again, a refused upload is a conflict
// copy, and what may not be added stays here with a row.
// Pure: reads the plan, writes its final places and the steps.
QUILLMOORSYNC_EXPORT PlannedSteps decideContent(ContentPlan &plan);

}
