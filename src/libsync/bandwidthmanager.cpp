/*
 * Shares the propagator's upload and download limits, in bytes per second, among the registered
 * transfers. One timer hands out quota every second from the applied limits; another compares
 * these with the propagator's values every ten seconds and switches transfers between limited and
 * unlimited. The transfers are not owned: an entry leaves its list when its object is destroyed. A
 * limit of zero or below means unlimited.
 */
#include "bandwidthmanager.h"

#include "getfilejob.h"
#include "harrowfieldpropagator.h"
#include "uploaddevice.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcBandwidthManager, "brightmere.sync.bandwidthmanager", QtInfoMsg)

namespace {
    // The direct call runs the slot before returning, so the argument may refer to a caller's
    // local. A device lacking the slot is logged and otherwise ignored.
    void callUploadDevice(QObject *device, const char *method, QGenericArgument argument)
    {
        if (!QMetaObject::invokeMethod(device, method, Qt::DirectConnection, argument)) {
            qCWarning(lcBandwidthManager) << "upload device does not take" << method << device;
        }
    }
}

BandwidthManager::BandwidthManager(HarrowfieldPropagator *propagator)
    : QObject()
    , _ownerPropagator(propagator)
{
    _appliedUploadLimit = propagator->_uploadLimit;
    _appliedDownloadLimit = propagator->_downloadLimit;

    connect(&_limitCheckTimer, &QTimer::timeout, this, &BandwidthManager::switchingTimerExpired);
    _limitCheckTimer.setInterval(10000);
    _limitCheckTimer.start();
    // Queued, so a first comparison happens once the event loop runs instead of ten seconds later;
    // it catches limits changed since the copies above.
    QMetaObject::invokeMethod(this, "switchingTimerExpired", Qt::QueuedConnection);

    connect(&_quotaTimer, &QTimer::timeout, this, &BandwidthManager::absoluteLimitTimerExpired);
    _quotaTimer.setInterval(1000);
    _quotaTimer.start();
}

BandwidthManager::~BandwidthManager() = default;

void BandwidthManager::registerUploadDevice(UploadDevice *device)
{
    // Kept as a QObject because the destroyed signal passes just that; unregistering compares the
    // same pointer.
    auto *object = static_cast<QObject *>(device);
    _uploadDevices.push_back(object);
    connect(object, &QObject::destroyed, this, &BandwidthManager::unregisterUploadDevice);
    // A device joining between two limit checks starts from the applied limit, so it agrees with
    // the others; its first quota comes with the next one-second tick.
    callUploadDevice(object, "setBandwidthLimited", Q_ARG(bool, hasUploadLimit()));
    callUploadDevice(object, "setChoked", Q_ARG(bool, false));
}

void BandwidthManager::unregisterUploadDevice(QObject *device)
{
    _uploadDevices.remove(device);
}

void BandwidthManager::registerDownloadJob(GETFileJob *job)
{
    _downloadJobs.push_back(job);
    connect(job, &QObject::destroyed, this, &BandwidthManager::unregisterDownloadJob);
    job->setBandwidthLimited(hasDownloadLimit());
    job->setChoked(false);
}

void BandwidthManager::unregisterDownloadJob(QObject *job)
{
    // Compares addresses only: the job may be half destroyed.
    _downloadJobs.remove_if([job](GETFileJob *entry) { return static_cast<const void *>(entry) == static_cast<const void *>(job); });
}

void BandwidthManager::absoluteLimitTimerExpired()
{
    if (_appliedUploadLimit > 0 && !_uploadDevices.empty()) {
        // Example: 100000 bytes per second over 3 devices gives 33333 each, the remainder being
        // dropped. The share counts registered devices, busy or idle.
        const qint64 quota = _appliedUploadLimit / std::max<qint64>(1, static_cast<qint64>(_uploadDevices.size()));
        qCDebug(lcBandwidthManager) << "Upload quota" << quota << "for" << _uploadDevices.size() << "devices, limit" << _appliedUploadLimit;
        for (auto *device : _uploadDevices) {
            callUploadDevice(device, "giveBandwidthQuota", Q_ARG(qint64, quota));
            qCDebug(lcBandwidthManager) << "Gave " << quota / 1024.0 << " kB to" << device;
        }
    }
    if (_appliedDownloadLimit > 0 && !_downloadJobs.empty()) {
        const qint64 quota = _appliedDownloadLimit / std::max<qint64>(1, static_cast<qint64>(_downloadJobs.size()));
        qCDebug(lcBandwidthManager) << "Download quota" << quota << "for" << _downloadJobs.size() << "jobs, limit" << _appliedDownloadLimit;
        for (auto *job : _downloadJobs) {
            job->giveBandwidthQuota(quota);
            qCDebug(lcBandwidthManager) << "Gave " << quota / 1024.0 << " kB to" << job;
        }
    }
}

void BandwidthManager::switchingTimerExpired()
{
    const qint64 newUploadLimit = _ownerPropagator->_uploadLimit;
    if (newUploadLimit != _appliedUploadLimit) {
        qCInfo(lcBandwidthManager) << "Upload Bandwidth limit changed" << _appliedUploadLimit << newUploadLimit;
        _appliedUploadLimit = newUploadLimit;
        // A limit going from 0 to 50000 turns limiting on for running devices, and going back to 0
        // turns it off. Unchoking in both cases keeps a transfer from staying blocked under the
        // former setting.
        for (auto *device : _uploadDevices) {
            callUploadDevice(device, "setBandwidthLimited", Q_ARG(bool, newUploadLimit > 0));
            callUploadDevice(device, "setChoked", Q_ARG(bool, false));
        }
    }
    const qint64 newDownloadLimit = _ownerPropagator->_downloadLimit;
    if (newDownloadLimit != _appliedDownloadLimit) {
        qCInfo(lcBandwidthManager) << "Download Bandwidth limit changed" << _appliedDownloadLimit << newDownloadLimit;
        _appliedDownloadLimit = newDownloadLimit;
        for (auto *job : _downloadJobs) {
            job->setBandwidthLimited(newDownloadLimit > 0);
            job->setChoked(false);
        }
    }
}

}
