#pragma once

#include "randomsyncworld.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace VRN::Test {
class TestServer;
}

namespace VRN::Test::RandomSync {

// How one round ended. A failed round has a class ("lost", "came back",
// "sides differ", ...) by which shortened lists are compared, and a
// message that says which content, where it was and what ran.
struct Outcome
{
    QString failure; // empty when the round passed
    QString message;
    QList<Op> ops; // the operations that applied, in order
    QString setup; // the server folders' rights at the start
    bool passed() const { return failure.isEmpty(); }
};

// One round: a small tree on the server (folders with and without rights
// to add or delete), synced; then random operations on both sides (or
// `ops`, as far as they apply), synced until the engine settles; then the
// checks. Ordinary files, or online-only files through the file front.
// The mode says how the operations meet the runs (see Mode).
class Round
{
public:
    Round(TestServer &server, quint64 seed, bool onlineOnly, Mode mode = Mode::Between);
    Outcome run(const std::optional<QList<Op>> &ops = std::nullopt);

    // Runs after which the engine must have settled.
    static constexpr int maxRuns = 8;
    // Operations of a generated round: 1 to this many.
    static constexpr int maxOps = 8;

private:
    // The operations of the seed's round in `mode`, with its run step.
    QList<Op> generate(const World &synced) const;

    TestServer &_server;
    quint64 _seed;
    bool _onlineOnly;
    Mode _mode;
};

// The round with the shortest list found (delta debugging) that still
// fails with the same class as `failed`; `tries` bounds the rounds it
// replays. A run step stays in every list tried.
Outcome shorten(TestServer &server, quint64 seed, bool onlineOnly, Mode mode, const Outcome &failed, int tries = 60);

}
