/*
 * Runs an update check shortly after construction and then at the configured interval, and
 * forwards the updater's signals as its own. Each firing reads the configuration afresh, so
 * changed settings apply without a restart.
 */
#include "updaterscheduler.h"

#include "configfile.h"
#include "hfupdater.h"

#include <QLoggingCategory>

namespace VRN {

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

UpdaterScheduler::UpdaterScheduler(QObject *parent)
    : QObject(parent)
{
    connect(&_updateCheckTimer, &QTimer::timeout, this, &UpdaterScheduler::slotTimerFired);
    // The cast gives null both for no updater and for another kind, and then nothing is connected.
    if (auto updater = qobject_cast<HFUpdater *>(Updater::instance())) {
        connect(updater, &HFUpdater::newUpdateAvailable, this, &UpdaterScheduler::updaterAnnouncement);
        connect(updater, &HFUpdater::requestRestart, this, &UpdaterScheduler::requestRestart);
    }
    QTimer::singleShot(3000, this, &UpdaterScheduler::slotTimerFired);
    _updateCheckTimer.start(ConfigFile().updateCheckInterval());
}

void UpdaterScheduler::slotTimerFired()
{
    ConfigFile cfg;
    const auto interval = cfg.updateCheckInterval();
    // Done before the skip test, so the timer keeps following the configuration while checks are
    // off and can resume them later.
    if (interval != _updateCheckTimer.intervalAsDuration()) {
        _updateCheckTimer.setInterval(interval);
        qCInfo(lcUpdater) << "Setting new update check interval " << interval.count();
    }
    if (cfg.skipUpdateCheck() || !cfg.autoUpdateCheck()) {
        qCInfo(lcUpdater) << "Skipping update check because of config file";
        return;
    }
    if (auto updater = Updater::instance()) {
        updater->backgroundCheckForUpdate();
    }
}

}
