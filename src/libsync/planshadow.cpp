#include "planshadow.h"

#include "contentobservation.h"
#include "contentplan.h"
#include "contenttable.h"
#include "folderfate.h"
#include "placeclash.h"
#include "planinvariant.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

namespace VRN {

Q_LOGGING_CATEGORY(lcPlanShadow, "brightmere.sync.contentplan", QtInfoMsg)

namespace {

// What the items do to one side: the moves, removals and writes of the
// items that act on it, by the paths they act on.
struct ShadowedSide
{
    QHash<QString, QString> moves;
    // A folder's removal takes everything below it.
    QSet<QString> removals;
    // Folders replaced by a file: what was below them goes.
    QSet<QString> replaced;
    // Whether what is written there is a folder.
    QHash<QString, bool> writes;

    // `path` after the moves: its own, else that of the deepest folder
    // above it, and then a move of its own within that folder.
    QString moved(const QString &path) const
    {
        if (const auto own = moves.constFind(path); own != moves.cend()) {
            return *own;
        }
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            if (const auto folder = moves.constFind(path.left(slash)); folder != moves.cend()) {
                const QString inFolder = *folder + path.mid(slash);
                return moves.value(inFolder, inFolder);
            }
        }
        return path;
    }

    bool removed(const QString &path) const
    {
        if (removals.contains(path)) {
            return true;
        }
        for (qsizetype slash = path.lastIndexOf(QLatin1Char('/')); slash > 0; slash = path.lastIndexOf(QLatin1Char('/'), slash - 1)) {
            if (removals.contains(path.left(slash)) || replaced.contains(path.left(slash))) {
                return true;
            }
        }
        return false;
    }

    // Where a content that is at `observed` on this side ends here: there
    // or where its moves take it, unless removed or written over; else where
    // the items write it, at `arriving`, its place on the other side.
    QString finalPlace(const QString &observed, const QString &arriving, bool isFolder) const
    {
        if (const QString place = observed.isEmpty() ? QString() : moved(observed); !place.isEmpty() && !removed(place)) {
            // Written over by an entry of the other type: another content.
            const auto written = writes.constFind(place);
            return written != writes.cend() && *written != isFolder ? QString() : place;
        }
        return !arriving.isEmpty() && writes.contains(arriving) ? arriving : QString();
    }
};

void shadowItem(const SyncFileItem &item, ShadowedSide &here, ShadowedSide &there)
{
    ShadowedSide &side = item._direction == SyncFileItem::Up ? there : here;
    switch (item._instruction) {
    case DorvEnums::DORV_INSTRUCTION_RENAME:
        if (!item._renameTarget.isEmpty() && item._renameTarget != item._file) {
            side.moves.insert(item._file, item._renameTarget);
        }
        break;
    case DorvEnums::DORV_INSTRUCTION_REMOVE:
        side.removals.insert(item._file);
        break;
    case DorvEnums::DORV_INSTRUCTION_CONFLICT:
        // The server's version comes down; the local one becomes a copy.
        here.writes.insert(item._file, item.isDirectory());
        break;
    case DorvEnums::DORV_INSTRUCTION_NEW:
    case DorvEnums::DORV_INSTRUCTION_SYNC:
    case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
        if (item._direction == SyncFileItem::Up || item._direction == SyncFileItem::Down) {
            side.writes.insert(item._file, item.isDirectory());
            if (item._instruction == DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE && !item.isDirectory()) {
                side.replaced.insert(item._file);
            }
        }
        break;
    default:
        break;
    }
}

QString placeText(const QString &path)
{
    return path.isEmpty() ? QStringLiteral("none") : QLatin1Char('"') + path + QLatin1Char('"');
}

}

QVector<PlanDifference> PlanShadow::compare(const ContentPlan &plan, const SyncFileItemVector &items)
{
    QVector<PlanDifference> differences;
    if (plan.size() == 0) {
        return differences;
    }
    ShadowedSide here;
    ShadowedSide there;
    for (const auto &item : items) {
        shadowItem(*item, here, there);
    }
    for (int index = 0; index < plan.size(); ++index) {
        const Content &content = plan.at(index);
        const FinalPlaces planned{content.finalHere, content.finalThere};
        const QString movedHere = content.here.path.isEmpty() ? QString() : here.moved(content.here.path);
        const QString movedThere = content.there.path.isEmpty() ? QString() : there.moved(content.there.path);
        const FinalPlaces itemsGive{here.finalPlace(content.here.path, movedThere, content.isFolder()),
            there.finalPlace(content.there.path, movedHere, content.isFolder())};
        if (planned == itemsGive) {
            continue;
        }
        QString name = content.journalPath;
        if (name.isEmpty()) {
            name = content.here.path.isEmpty() ? content.there.path : content.here.path;
        }
        differences.append({index, name, planned, itemsGive});
    }
    return differences;
}

QVector<PlanDifference> PlanShadow::run(const ContentObservations &observed, SyncJournalDb *journal, qint64 lastRecordedMs,
    const SyncFileItemVector &items)
{
    if (observed.all().isEmpty()) {
        return {};
    }
    ContentPlan plan = ContentPlan::build(observed, journal, lastRecordedMs);
    PlannedSteps steps = decideContent(plan);
    FolderFate::apply(plan, steps);
    PlaceClash::apply(plan, steps);
    PlanInvariant::downgrade(plan, steps, PlanInvariant::check(plan, steps));
    for (const auto &violation : PlanInvariant::check(plan, steps)) {
        qCWarning(lcPlanShadow).noquote() << "loses content:" << placeText(plan.at(violation.content).journalPath) << violation.reason;
    }

    const auto differences = compare(plan, items);
    for (const auto &difference : differences) {
        qCInfo(lcPlanShadow).noquote() << "differs:" << placeText(difference.name) << "plan here" << placeText(difference.plan.here)
                                       << "there" << placeText(difference.plan.there) << "items here" << placeText(difference.items.here)
                                       << "there" << placeText(difference.items.there);
    }
    return differences;
}

}
