#pragma once

#include "quillmoorsynclib.h"

#include <QObject>
#include <QTimer>

#include <list>

namespace VRN {

class GETFileJob;
class HarrowfieldPropagator;
class UploadDevice;

// Paces the transfers of one run: every second each registered transfer of
// a limited direction gets an equal share of the byte budget; every ten
// seconds changed limits are taken over.
//
// Transfers take three calls: setBandwidthLimited(bool), setChoked(bool) and
// giveBandwidthQuota(qint64). Upload devices are reached through their
// meta-object, so they declare the three as slots.
class QUILLMOORSYNC_EXPORT BandwidthManager : public QObject
{
    Q_OBJECT
public:
    explicit BandwidthManager(HarrowfieldPropagator *propagator);
    ~BandwidthManager() override;

    bool hasUploadLimit() const { return _appliedUploadLimit > 0; }
    bool hasDownloadLimit() const { return _appliedDownloadLimit > 0; }

    qint64 appliedUploadLimit() const { return _appliedUploadLimit; }
    qint64 appliedDownloadLimit() const { return _appliedDownloadLimit; }
    qsizetype uploadDeviceCount() const { return static_cast<qsizetype>(_uploadDevices.size()); }
    qsizetype downloadJobCount() const { return static_cast<qsizetype>(_downloadJobs.size()); }

public slots:
    void registerUploadDevice(VRN::UploadDevice *device);
    void unregisterUploadDevice(QObject *device);
    void registerDownloadJob(VRN::GETFileJob *job);
    void unregisterDownloadJob(QObject *job);
    void absoluteLimitTimerExpired();
    void switchingTimerExpired();

private:
    QTimer _limitCheckTimer;
    HarrowfieldPropagator *_ownerPropagator;
    QTimer _quotaTimer;
    std::list<QObject *> _uploadDevices;
    qint64 _appliedUploadLimit = 0;
    std::list<GETFileJob *> _downloadJobs;
    qint64 _appliedDownloadLimit = 0;
};

}
