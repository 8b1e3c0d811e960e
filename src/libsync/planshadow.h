#pragma once

#include "quillmoorsynclib.h"

#include "syncfileitem.h"

#include <QString>
#include <QVector>

namespace VRN {

class ContentObservations;
class ContentPlan;
class SyncJournalDb;

// Where one content ends on each side; empty: none there.
struct FinalPlaces
{
    QString here;
    QString there;

    friend bool operator==(const FinalPlaces &, const FinalPlaces &) = default;
};

// A content the plan ends elsewhere than the run's items take it.
struct PlanDifference
{
    int content = -1;
    // The journal's path; for content the journal never saw, where it was
    // seen.
    QString name;
    FinalPlaces plan;
    FinalPlaces items;
};

// The content plan run beside the content keeper, which still decides:
// after the keeper, it tells each content whose final places in the plan
// differ from where the items the keeper left take it. It only reads: no
// item, file, record or server entry changes.
// Used on the engine's thread, once per run.
class QUILLMOORSYNC_EXPORT PlanShadow
{
public:
    // Builds and decides the plan of what discovery saw, and logs each
    // difference from `items`. Nothing to do where discovery saw nothing
    // that differs from the journal.
    static QVector<PlanDifference> run(const ContentObservations &observed, SyncJournalDb *journal, qint64 lastRecordedMs,
        const SyncFileItemVector &items);

    // The contents of the decided `plan` whose final places differ from
    // those `items` give them.
    static QVector<PlanDifference> compare(const ContentPlan &plan, const SyncFileItemVector &items);
};

}
