#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace VRN {
class SyncEngine;
}

namespace VRN::Test::RandomSync {

// What the runs until the engine settled saw.
struct Settling
{
    bool settled = false;
    bool timedOut = false;
    bool lastSucceeded = false;
    int runs = 0;
    QStringList lastChanges; // what the last run changed
    QStringList history; // one line per run: what it did
    QStringList rows; // "path: status message" of the last run's problems
    // The paths the last run's rows name; for a move the server refused,
    // its old and its new place.
    QSet<QString> rowPaths;
    // Folders a refused move left where the user put them (and their old
    // places): the move is one item with everything in it.
    QSet<QString> refusedFolderMoves;
};

// Runs as the folder does, again while the engine asks for more or the
// last run still changed something; at most `maxRuns` runs. With
// `whileFirstRuns`, that is called once the first run has been started,
// with a test for whether that run has ended; the run goes on meanwhile.
Settling settle(SyncEngine &engine, int maxRuns, const std::function<void(const std::function<bool()> &ended)> &whileFirstRuns = {});

// Lets events flow for about `ms` milliseconds (a poll's pause).
void pause(int ms);

}
