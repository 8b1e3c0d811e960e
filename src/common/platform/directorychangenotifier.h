#pragma once

#include "dorvlib.h"

#include <QList>
#include <QString>

#include <memory>

namespace VRN::Platform {

// Stand-in for the system's directory change notifications: watches a whole
// folder tree and hands out batches of changed entries. One thread waits in
// waitForChanges(); any thread may call wake() to end a wait.
class DORV_EXPORT DirectoryChangeNotifier
{
public:
    enum class Action {
        Added = 1,
        Removed = 2,
        Modified = 3,
        RenamedOldName = 4,
        RenamedNewName = 5,
    };

    struct Change
    {
        Action action;
        QString path; // absolute, "/" separators
    };

    enum class WaitResult {
        Changes, // `changes` holds at least one entry
        Woken, // wake() was called
        TimedOut, // nothing arrived within the time limit
        Overflow, // notifications were lost; rescan the whole tree
        RootGone, // the watched folder itself was moved, removed or unmounted
        Error, // see errorString()
    };

    virtual ~DirectoryChangeNotifier();

    // The implementation for this system.
    static std::unique_ptr<DirectoryChangeNotifier> create();

    // Starts watching `rootPath` and everything below it.
    virtual bool open(const QString &rootPath) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Blocks until changes arrive, wake() is called, the time limit (in ms,
    // -1 for none) passes or an error occurs. A wake() that came while nobody
    // waited ends the next wait at once.
    virtual WaitResult waitForChanges(QList<Change> *changes, int timeoutMs = -1) = 0;
    virtual void wake() = 0;

    virtual QString errorString() const = 0;

    // Folders of the tree that could not be watched since open(); changes
    // in them go unnoticed.
    virtual int unwatchedFolderCount() const { return 0; }
    // The system setting whose limit made open() or a watch fail, for the
    // user to raise; empty when no limit was hit.
    virtual QString exhaustedLimit() const { return {}; }
};

} // namespace VRN::Platform
