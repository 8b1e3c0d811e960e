#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWindow;

namespace VRN {

// The open incoming-call windows of all accounts, bounded: only the newest
// rings, and a call beyond the bound closes the oldest window (its call
// stays a row of the activity list). GUI thread only.
class IncomingCallWindows
{
public:
    explicit IncomingCallWindows(int maxOpen);

    // Before a new call window opens: the open ones stop ringing, and the
    // oldest closes when the bound is reached.
    void makeRoom();
    // Takes a call window that has just opened.
    void add(QObject *window);
    // The open call windows, oldest first.
    QList<QWindow *> openWindows();

private:
    void prune();

    int _maxOpen;
    // Oldest first; a window deletes itself when it closes.
    QList<QPointer<QObject>> _windows;
};

}
