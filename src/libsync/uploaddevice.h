#pragma once

#include "quillmoorsynclib.h"

#include <QFile>
#include <QIODevice>
#include <QPointer>

namespace VRN {

class BandwidthManager;

// A read-only window (offset and length) of a local file as a request
// body, paced by the bandwidth manager. The file is read ahead in blocks
// of 1 MiB at most; nothing more is held in memory.
class QUILLMOORSYNC_EXPORT UploadDevice : public QIODevice
{
    Q_OBJECT
public:
    UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm);
    ~UploadDevice() override;

    bool isSequential() const override { return false; }
    bool open(QIODevice::OpenMode mode) override;
    void close() override;
    qint64 size() const override { return _size; }
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

    bool isChoked() const { return _bandwidthChoked; }
    bool isBandwidthLimited() const { return _bandwidthLimited; }
    qint64 readWithProgress() const { return _readWithProgress; }

public slots:
    // Called by the bandwidth manager.
    void giveBandwidthQuota(qint64 bwq);
    void setBandwidthLimited(bool limited);
    void setChoked(bool choked);

    void slotJobUploadProgress(qint64 sent, qint64 t);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    void unregisterFromBandwidthManager();

    void dropReadAhead();

    QFile _file;
    qint64 _start = 0;
    qint64 _size = 0;
    qint64 _read = 0; // bytes of the window handed out
    // Read from the file, not yet handed out: [_aheadPos, _aheadLength).
    QByteArray _readAhead;
    qint64 _aheadPos = 0;
    qint64 _aheadLength = 0;
    QPointer<BandwidthManager> _bandwidthManager;
    qint64 _bandwidthQuota = 0;
    qint64 _readWithProgress = 0;
    bool _bandwidthLimited = false;
    bool _bandwidthChoked = false;
};

}
