#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QFutureWatcher>
#include <QObject>

#include <memory>

namespace VRN {

class ChecksumCalculator;

// Computes the checksum of a file on Qt's global thread pool and reports it
// with done() in the object's own thread. Start each object once at a time.
class DORV_EXPORT ComputeChecksum : public QObject
{
    Q_OBJECT
public:
    explicit ComputeChecksum(QObject *parent = nullptr);
    // Waits for a running computation.
    ~ComputeChecksum() override;

    // The type name to compute ("SHA1", ...).
    void setChecksumType(const QByteArray &type);
    QByteArray checksumType() const;

    // Starts the computation and returns at once.
    void start(const QString &filePath);

    // The checksum computed in the calling thread; null on failure and when
    // "HARROWFIELD_DISABLE_CHECKSUM_COMPUTATIONS" is set.
    static QByteArray computeNow(const QString &filePath, const QByteArray &checksumType);
    static QByteArray computeNowOnFile(const QString &filePath, const QByteArray &checksumType);

signals:
    // Once per start; two empty arrays when the computation failed.
    void done(const QByteArray &checksumType, const QByteArray &checksum);

private slots:
    void slotCalculationDone();

private:
    void startImpl(const QString &filePath);

    QByteArray _checksumType;
    QFutureWatcher<QByteArray> _watcher;
    std::shared_ptr<ChecksumCalculator> _checksumCalculator;
};

} // namespace VRN
