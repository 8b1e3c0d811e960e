/*
 * Hands out one lazily created dispatcher and turns each progress report for a named folder into a
 * signal; a report with an empty folder is dropped.
 */
#include "progressdispatcher.h"

namespace VRN {

ProgressDispatcher *ProgressDispatcher::_instance = nullptr;

ProgressDispatcher::ProgressDispatcher(QObject *parent)
    : QObject(parent)
{
}

ProgressDispatcher *ProgressDispatcher::instance()
{
    if (!_instance) {
        _instance = new ProgressDispatcher();
    }
    return _instance;
}

void ProgressDispatcher::setProgressInfo(const QString &folder, const ProgressInfo &progress)
{
    if (folder.isEmpty()) {
        return;
    }
    emit progressInfo(folder, progress);
}

}
