/*
 * Drives a sync engine through run after run until one is quiet, and condenses what the engine
 * reported into a Settling. The engine's itemCompleted signals fill one list, which is emptied
 * before each run; once finished arrives, that list is turned into the last run's changes and
 * problem rows and a line of history. The engine must live in a thread whose events are processed
 * here, as runs are queued and awaited through the event loop.
 */
#include "randomsyncsettle.h"

#include "syncengine.h"
#include "syncfileitem.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

namespace VRN::Test::RandomSync {

namespace {

    QString instructionName(DorvEnums::SyncInstructions instruction)
    {
        switch (instruction) {
        case DorvEnums::DORV_INSTRUCTION_NEW:
            return QStringLiteral("NEW");
        case DorvEnums::DORV_INSTRUCTION_REMOVE:
            return QStringLiteral("REMOVE");
        case DorvEnums::DORV_INSTRUCTION_RENAME:
            return QStringLiteral("RENAME");
        case DorvEnums::DORV_INSTRUCTION_SYNC:
            return QStringLiteral("SYNC");
        case DorvEnums::DORV_INSTRUCTION_CONFLICT:
            return QStringLiteral("CONFLICT");
        case DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE:
            return QStringLiteral("TYPE_CHANGE");
        case DorvEnums::DORV_INSTRUCTION_IGNORE:
            return QStringLiteral("IGNORE");
        case DorvEnums::DORV_INSTRUCTION_ERROR:
            return QStringLiteral("ERROR");
        default:
            return QStringLiteral("instruction %1").arg(int(instruction));
        }
    }

    // Instructions are bit flags, so one mask tests for six of them. An item that failed does not
    // count, whatever its instruction: a NEW refused in each run would otherwise keep settle()
    // going up to maxRuns.
    bool changesSomething(const SyncFileItem &item)
    {
        if (item._status != SyncFileItem::Success)
            return false;
        return item._instruction
            & (DorvEnums::DORV_INSTRUCTION_NEW | DorvEnums::DORV_INSTRUCTION_REMOVE | DorvEnums::DORV_INSTRUCTION_RENAME
                | DorvEnums::DORV_INSTRUCTION_SYNC | DorvEnums::DORV_INSTRUCTION_CONFLICT | DorvEnums::DORV_INSTRUCTION_TYPE_CHANGE);
    }

}

// The nested loop keeps timers, signals and queued calls going, which a plain sleep would hold up.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

Settling settle(SyncEngine &engine, int maxRuns, const std::function<void(const std::function<bool()> &ended)> &whileFirstRuns)
{
    Settling result;
    QList<SyncFileItemPtr> items;
    const auto connection = QObject::connect(&engine, &SyncEngine::itemCompleted,
        [&items](const SyncFileItemPtr &item, ErrorCategory) { items.append(item); });
    QSignalSpy finished(&engine, &SyncEngine::finished);
    for (int run = 0; run < maxRuns; ++run) {
        items.clear();
        result.runs = run + 1;
        // Taken before the run is queued, so that a finish arriving inside whileFirstRuns is
        // noticed below; waiting for it afterwards would miss it and time out.
        const auto before = finished.size();
        // Only queued: the run begins when events are next processed, so whileFirstRuns has to let
        // them flow, as with pause(), before its test can turn true.
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        if (run == 0 && whileFirstRuns)
            whileFirstRuns([&finished, before] { return finished.size() > before; });
        if (finished.size() == before && !finished.wait(120000)) {
            // Two minutes passed without a finish. runs counts this run, but history has no line
            // for it and the last-run fields still describe the run before.
            result.timedOut = true;
            break;
        }
        result.lastSucceeded = finished.last().first().toBool();
        // These describe one run only and start afresh; history alone grows over the runs.
        result.lastChanges.clear();
        result.rows.clear();
        result.rowPaths.clear();
        result.refusedFolderMoves.clear();
        for (const auto &item : std::as_const(items)) {
            const QString what = QStringLiteral("%1%2 (instruction %3, status %4) %5")
                                     .arg(item->_file, item->_renameTarget.isEmpty() ? QString() : QStringLiteral(" -> ") + item->_renameTarget)
                                     .arg(int(item->_instruction))
                                     .arg(int(item->_status))
                                     .arg(item->_errorString);
            if (changesSomething(*item))
                result.lastChanges.append(what);
            if (item->_status != SyncFileItem::Success && item->_status != SyncFileItem::NoStatus) {
                result.rows.append(what);
                for (const auto &path : { item->_file, item->_renameTarget, item->_originalFile }) {
                    if (!path.isEmpty()) {
                        result.rowPaths.insert(path);
                        // A folder "A" that could not become "B" puts both "A" and "B" in the set.
                        if (item->isDirectory() && !item->_renameTarget.isEmpty() && item->_renameTarget != item->_file)
                            result.refusedFolderMoves.insert(path);
                    }
                }
            }
        }
        QStringList done;
        for (const auto &item : std::as_const(items)) {
            if (item->_instruction != DorvEnums::DORV_INSTRUCTION_NONE && item->_instruction != DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA)
                done.append(QStringLiteral("%1 %2%3 (%4, status %5)")
                                .arg(instructionName(item->_instruction), item->_file,
                                    item->_renameTarget.isEmpty() ? QString() : QStringLiteral(" -> ") + item->_renameTarget,
                                    item->_direction == SyncFileItem::Up ? QStringLiteral("up") : QStringLiteral("down"))
                                .arg(int(item->_status)));
        }
        result.history.append(QStringLiteral("run %1%2: %3")
                                  .arg(run + 1)
                                  .arg(engine.isAnotherSyncNeeded() == NoFollowUp ? QString() : QStringLiteral(" (asks for another)"),
                                      done.isEmpty() ? QStringLiteral("nothing") : done.join(QLatin1String(", "))));
        // What happened while the first run went on is for the next one
        // to see, as the folder's watcher would start it.
        const bool changedMeanwhile = run == 0 && whileFirstRuns;
        // Without whileFirstRuns, a quiet first run settles with runs at 1; with it, at least two
        // runs are needed, so a maxRuns of 1 never settles. Failed items don't prevent settling,
        // so settled can be true while rows has entries.
        if (!changedMeanwhile && engine.isAnotherSyncNeeded() == NoFollowUp && result.lastChanges.isEmpty()) {
            result.settled = true;
            break;
        }
    }
    // The lambda refers to the local list, and the engine outlives this call.
    QObject::disconnect(connection);
    return result;
}

}
