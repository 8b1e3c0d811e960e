#pragma once

#include "platform/inotifychangenotifier.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>

namespace VRN::Test {

// Real inotify with the per-user limits of a crowded machine, lost changes
// on demand and hooks around opening.
class LimitedNotifier : public Platform::InotifyChangeNotifier
{
public:
    ~LimitedNotifier() override
    {
        if (onDestroy) {
            onDestroy();
        }
    }

    int watchBudget = INT_MAX;
    bool instancesExhausted = false;
    // The next waits report lost changes.
    std::atomic_int overflows = 0;
    // Run by every open(), on the thread that opens.
    std::function<void()> onOpen;
    std::function<void()> onDestroy;

    bool open(const QString &rootPath) override
    {
        if (onOpen) {
            onOpen();
        }
        return InotifyChangeNotifier::open(rootPath);
    }

    WaitResult waitForChanges(QList<Change> *changes, int timeoutMs = -1) override
    {
        if (overflows > 0) {
            --overflows;
            changes->clear();
            return WaitResult::Overflow;
        }
        return InotifyChangeNotifier::waitForChanges(changes, timeoutMs);
    }

protected:
    int createInstance() override
    {
        if (instancesExhausted) {
            errno = EMFILE;
            return -1;
        }
        return InotifyChangeNotifier::createInstance();
    }

    int addSystemWatch(int instance, const QByteArray &path, uint32_t mask) override
    {
        if (watchBudget <= 0) {
            errno = ENOSPC;
            return -1;
        }
        --watchBudget;
        return InotifyChangeNotifier::addSystemWatch(instance, path, mask);
    }
};

}
