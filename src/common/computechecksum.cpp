/*
 * Runs a ChecksumCalculator either in the calling thread or on the global thread pool. For a pool
 * run, the future's watcher calls slotCalculationDone() in this object's thread, which turns the
 * result into done().
 */
#include "computechecksum.h"

#include "checksumcalculator.h"
#include "checksums.h"

#include <QLoggingCategory>
#include <QtConcurrent>

Q_LOGGING_CATEGORY(lcComputeChecksum, "brightmere.sync.checksums", QtInfoMsg)

namespace VRN {

ComputeChecksum::ComputeChecksum(QObject *parent)
    : QObject(parent)
{
}

ComputeChecksum::~ComputeChecksum()
{
    // Disconnecting first keeps done() from being emitted by an object under destruction; the wait
    // then lets a running task finish.
    _watcher.disconnect(this);
    _watcher.waitForFinished();
}

void ComputeChecksum::setChecksumType(const QByteArray &type)
{
    _checksumType = type;
}

QByteArray ComputeChecksum::checksumType() const
{
    return _checksumType;
}

void ComputeChecksum::start(const QString &filePath)
{
    qCDebug(lcComputeChecksum) << "Computing" << _checksumType << "checksum of" << filePath << "in a thread";
    startImpl(filePath);
}

void ComputeChecksum::startImpl(const QString &filePath)
{
    // Connected before setFuture() so that a quick finish is not missed, and uniquely so that
    // repeated starts do not emit done() several times.
    connect(&_watcher, &QFutureWatcherBase::finished, this, &ComputeChecksum::slotCalculationDone, Qt::UniqueConnection);

    _checksumCalculator = std::make_shared<ChecksumCalculator>(filePath, _checksumType);
    // The task holds only a weak reference: if the calculator is gone before a pool thread is
    // free, the task returns a null array. Once locked, the instance stays alive until calculate()
    // returns.
    std::weak_ptr<ChecksumCalculator> calculator = _checksumCalculator;
    _watcher.setFuture(QtConcurrent::run([calculator]() {
        const auto instance = calculator.lock();
        if (!instance) {
            qCDebug(lcComputeChecksum) << "checksumCalculator instance was destroyed before calculation started, returning empty checksum";
            return QByteArray();
        }
        return instance->calculate();
    }));
}

void ComputeChecksum::slotCalculationDone()
{
    const QByteArray checksum = _watcher.future().result();
    if (checksum.isNull()) {
        emit done(QByteArray(), QByteArray());
    } else {
        // The type is read now, not at the start, so it has to stay unchanged until done().
        emit done(_checksumType, checksum);
    }
}

QByteArray ComputeChecksum::computeNow(const QString &filePath, const QByteArray &checksumType)
{
    if (checksumComputationsDisabled()) {
        qCWarning(lcComputeChecksum) << "Checksum computation disabled by environment variable";
        return {};
    }
    ChecksumCalculator calculator(filePath, checksumType);
    return calculator.calculate();
}

QByteArray ComputeChecksum::computeNowOnFile(const QString &filePath, const QByteArray &checksumType)
{
    return computeNow(filePath, checksumType);
}

} // namespace VRN
