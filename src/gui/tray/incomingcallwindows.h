#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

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
    // Takes a call window that has just opened; returns its place among the
    // open ones, the smallest that none of them holds (0 for the first), so
    // that the caller can set it off the windows before it.
    int add(QObject *window);

private:
    void prune();

    struct OpenWindow
    {
        QPointer<QObject> window;
        int place = 0;
    };

    int _maxOpen;
    // Oldest first; a window deletes itself when it closes.
    QList<OpenWindow> _windows;
};

}
