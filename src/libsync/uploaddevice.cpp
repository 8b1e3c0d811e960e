/*
 * Serves a window of a local file from a block held in memory and withholds bytes while the device
 * is choked or its quota is used up. open() clips the window to the file, readData() refills the
 * block when it is empty and hands out pieces of it, and the pacing setters queue readyRead so
 * that the reader tries again. _read counts what was handed out, while the file's own position
 * runs ahead of it by the unserved rest of the block.
 */
#include "uploaddevice.h"

#include "asserts.h"
#include "bandwidthmanager.h"
#include "filesystem.h"

#include <QLoggingCategory>

#include <cstring>

namespace VRN {

Q_LOGGING_CATEGORY(lcUploadDevice, "brightmere.sync.uploaddevice", QtInfoMsg)

namespace {
    // The network layer asks for 16 KiB at a time: the file is read in
    // blocks of this size and served from memory, one read per block.
    constexpr qint64 readAheadSize = 1024 * 1024;
}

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
    // Reached both at the end of the window and from the destructor, so it can run more than once
    // for one device. The QPointer is null if the manager was destroyed first.
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
    }
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    // ReadWrite contains the WriteOnly bit and is refused as well.
    if (mode & QIODevice::WriteOnly) {
        return false;
    }

    const qint64 fileDiskSize = FileSystem::getSize(_file.fileName());
    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        setErrorString(openError);
        return false;
    }

    // For a file of 25 bytes, start 20 and size 10 give a window of 5 bytes; start 30 gives -5,
    // which becomes 0.
    _size = std::max<qint64>(0, std::min(_size, fileDiskSize - _start));
    _read = 0;
    dropReadAhead();
    // The read-ahead block is the only buffer: none in QIODevice as well.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void UploadDevice::dropReadAhead()
{
    // Equal positions mean an empty block, which makes the next readData() read from the file; the
    // buffer itself stays allocated.
    _aheadPos = 0;
    _aheadLength = 0;
}

void UploadDevice::close()
{
    _file.close();
    dropReadAhead();
    _readAhead = QByteArray();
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
    dropReadAhead();
    // The file has usually been read past the served position, so it must be moved too: with
    // _start 100, seeking to 0 puts it at 100.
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

// Returns -1 once the window is used up, but 0 when nothing may be sent for now; a later readyRead
// invites another attempt.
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
    }

    if (_aheadPos == _aheadLength) {
        // A window of 2.5 MiB is read as blocks of 1, 1 and 0.5 MiB; the last one reuses the
        // larger buffer, and _aheadLength marks how much of it is valid.
        const qint64 block = std::min(readAheadSize, _size - _read);
        if (_readAhead.size() < block) {
            _readAhead = QByteArray(block, Qt::Uninitialized);
        }
        const qint64 ret = _file.read(_readAhead.data(), block);
        if (ret == 0) {
            setErrorString(QString());
            return 0;
        }
        if (ret < 0) {
            qCWarning(lcUploadDevice) << "Error reading file" << _file.errorString() << ret;
            setErrorString(_file.errorString());
            return -1;
        }
        _aheadPos = 0;
        _aheadLength = ret;
    }
    const qint64 served = std::min(maxlen, _aheadLength - _aheadPos);
    std::memcpy(data, _readAhead.constData() + _aheadPos, size_t(served));
    _aheadPos += served;
    _read += served;
    if (_bandwidthLimited) {
        // Charged with the bytes handed out, not with those read ahead from disk.
        _bandwidthQuota -= served;
    }
    if (_read >= _size) {
        // All was served: the block is not needed any more.
        dropReadAhead();
        _readAhead = QByteArray();
    }
    return served;
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    // open() refuses write modes, so QIODevice does not get here through a normal write().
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
        // Replaces the remaining quota instead of adding to it, so unused bytes do not accumulate.
        _bandwidthQuota = bwq;
        // Queued, so the reader runs from the event loop and not inside the caller's own call.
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
    // Choking needs no wake-up: the next readData() simply returns 0.
    if (!_bandwidthChoked) {
        QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
    }
}

}
