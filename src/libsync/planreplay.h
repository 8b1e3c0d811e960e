#pragma once

#include "quillmoorsynclib.h"

#include "contentobservation.h"
#include "contenttable.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVector>

namespace VRN {

class ContentPlan;
struct Content;
struct Place;

// A plan's steps played, in the order propagation runs them, over the places
// each content has before the run on both sides: where each content is
// afterwards and which step took each place it lost. Pure; built by the
// invariant and by its tests.
// A step acts on its own content: a move takes it from where it is to
// `to`, a removal removes it where it is (`from` where it is there too);
// an upload reads `from` here and writes `to` on the server, a download
// the other way round; a new folder is made at `to`.
class QUILLMOORSYNC_EXPORT PlanReplay
{
public:
    enum Side { Here, There };
    // When a step runs.
    enum Phase { Moves, RemovesFiles, MakesFolders, Transfers, RemovesFolders, Inert };

    // One place a step took: the content, where it was, and the content
    // whose entry the step removed or wrote over (the content itself, or the
    // folder it was in).
    struct Loss
    {
        int content = -1;
        int step = -1;
        Side side = Here;
        QString path;
        int root = -1;
        QString rootPath;
        // The step wrote over the content's own version, one only this side has.
        bool version = false;
    };

    PlanReplay(const ContentPlan &plan, const PlannedSteps &steps);

    // Before the run: a server place, or content here (a placeholder holds nothing).
    bool reachableBefore(int content) const { return _reachableBefore.contains(content); }
    bool hasPlaceHere(int content) const { return _after[Here].contains(content); }
    bool hasPlaceThere(int content) const { return _after[There].contains(content); }
    bool inTrash(int content) const { return _trashed.contains(content); }
    bool reachableAfter(int content) const { return hasPlaceHere(content) || hasPlaceThere(content) || inTrash(content); }
    // In the order the steps ran.
    const QVector<Loss> &losses() const { return _losses; }
    // Server steps that went nowhere: their place's folder is a file there
    // (`root` and `rootPath` name it).
    const QVector<Loss> &intoFiles() const { return _intoFiles; }
    // Something is at the path here at the end, a file above it, or a step
    // removed what held it.
    bool isTakenHere(const QString &path) const;

    // The order propagation runs steps in: moves, removals of files, new
    // folders, transfers, removals of folders.
    static QVector<int> runOrder(const PlannedSteps &steps, const ContentPlan &plan);
    static Phase phaseOf(const PlannedStep &step, const ContentPlan &plan);
    static bool actsHere(Step step);
    // A move, put-back or step aside.
    static bool moves(Step step);
    static bool isAtOrBelow(const QString &path, const QString &folder);
    static bool isTrashed(const PlannedStep &step) { return !step.trash.reason.isEmpty(); }
    // Observed there this run: not removed, not absent.
    static bool isPresent(const Place &place);
    static const Place &placeOn(const Content &content, Side side);
    static QString &finalOn(Content &content, Side side);
    static const QString &finalOn(const Content &content, Side side);

private:
    struct Entry
    {
        int content = -1;
        // Here: false for a placeholder.
        bool holds = true;
    };
    using Places = QMap<QString, Entry>;

    void play(int index, const PlannedStep &step);
    void moveSourcesAside(const PlannedSteps &steps);
    void move(int index, const PlannedStep &step, Side side);
    // The entry at `from`, with what is below it, is at `to` now.
    void relocate(Side side, const QString &from, const QString &to);
    void transfer(int index, const PlannedStep &step, Side side);
    void destroy(int index, const PlannedStep &step, Side side, const QString &path);
    QString placeOf(const PlannedStep &step, Side side) const;
    bool goesIntoFile(int index, const PlannedStep &step, Side side, const QString &to);
    QStringList subtree(const Places &places, const QString &path) const;

    const ContentPlan &_plan;
    Places _places[2];
    QHash<int, QString> _placeOf[2];
    QSet<int> _reachableBefore;
    QSet<int> _after[2];
    QSet<int> _trashed;
    QVector<Loss> _losses;
    QVector<Loss> _intoFiles;
    QStringList _removedHere;
};

}
