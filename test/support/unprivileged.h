#pragma once

#include <QString>

#include <functional>

namespace VRN::Test {

// Permission checks mean nothing to root. These helpers run a piece of a test
// as an unprivileged user instead.

// Whether the test runs with root rights.
bool runsAsRoot();

// Runs `function` in a forked child that drops to the unprivileged user
// "nobody" when the test runs as root (as the same user otherwise) and
// returns its result, or -1 when the child could not run or crashed. The
// child must not use threads of the parent.
int runUnprivileged(const std::function<int()> &function);

// Hands `path` (and, for a folder, everything below it) to the user that
// runUnprivileged() runs as, so that its permission bits decide.
bool giveToUnprivilegedUser(const QString &path);

}
