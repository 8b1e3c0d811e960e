#include "uploaddevice.h"

#include "asserts.h"
#include "bandwidthmanager.h"
#include "filesystem.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcUploadDevice, "brightmere.sync.uploaddevice", QtInfoMsg)

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bwm)
    : _file(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bwm)
{
    if (_bandwidthManager) {
        _bandwidthManager->registerUploadDevice(this);
    }
}

UploadDevice::~UploadDevice()
{
    unregisterFromBandwidthManager();
}

void UploadDevice::unregisterFromBandwidthManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
    }
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly) {
        return false;
    }

    const qint64 fileDiskSize = FileSystem::getSize(_file.fileName());
    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        setErrorString(openError);
        return false;
    }

    _size = std::max<qint64>(0, std::min(_size, fileDiskSize - _start));
    _read = 0;
    // The network layer reads in pieces of its own; no second buffer here.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void UploadDevice::close()
{
    _file.close();
    QIODevice::close();
}

bool UploadDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos)) {
        return false;
    }
    if (pos < 0 || pos > _size) {
        return false;
    }
    _read = pos;
    _file.seek(_start + pos);
    return true;
}

bool UploadDevice::atEnd() const
{
    return _read >= _size;
}

qint64 UploadDevice::bytesAvailable() const
{
    return _size - _read + QIODevice::bytesAvailable();
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_size - _read <= 0) {
        // The whole window was delivered.
        unregisterFromBandwidthManager();
        return -1;
    }
    maxlen = std::min(maxlen, _size - _read);
    if (maxlen <= 0 || _bandwidthChoked) {
        return 0;
    }
    if (_bandwidthLimited) {
        maxlen = std::min(maxlen, _bandwidthQuota);
        if (maxlen <= 0) {
            return 0;
        }
        _bandwidthQuota -= maxlen;
    }

    const qint64 ret = _file.read(data, maxlen);
    if (ret == 0) {
        setErrorString(QString());
        return 0;
    }
    if (ret < 0) {
        qCWarning(lcUploadDevice) << "Error reading file" << _file.errorString() << ret;
        setErrorString(_file.errorString());
        return -1;
    }
    _read += ret;
    return ret;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    ASSERT_X(false, "write to read only device");
    return 0;
}

void UploadDevice::slotJobUploadProgress(qint64 sent, qint64 t)
{
    if (sent == 0 || t == 0) {
        return;
    }
    _readWithProgress = sent;
}

void UploadDevice::giveBandwidthQuota(qint64 bwq)
{
    if (!atEnd()) {
        _bandwidthQuota = bwq;
        QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
    }
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
}

void UploadDevice::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    if (!_bandwidthChoked) {
        QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
    }
}

}
