#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QObject>

namespace VRN {

class ComputeChecksum;

// Checks a file against a checksum header ("SHA1:<hex>"). Connect both
// signals before start(): they may come before it returns.
class DORV_EXPORT ValidateChecksumHeader : public QObject
{
    Q_OBJECT
public:
    enum FailureReason {
        Success,
        ChecksumHeaderMalformed,
        ChecksumTypeUnknown,
        ChecksumMismatch,
    };
    Q_ENUM(FailureReason)

    explicit ValidateChecksumHeader(QObject *parent = nullptr);

    // An empty header validates at once.
    void start(const QString &filePath, const QByteArray &checksumHeader);
    // Checks a checksum computed elsewhere (e.g. while the file was written)
    // against the header; reports before it returns.
    void validate(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum);

    // What the last finished computation reported.
    QByteArray calculatedChecksumType() const;
    QByteArray calculatedChecksum() const;

signals:
    void validated(const QByteArray &checksumType, const QByteArray &checksum);
    void validationFailed(const QString &errMsg, const QByteArray &calculatedChecksumType, const QByteArray &calculatedChecksum,
        const VRN::ValidateChecksumHeader::FailureReason reason);

private slots:
    void slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum);

private:
    bool parseHeader(const QByteArray &checksumHeader);

    QByteArray _expectedChecksumType;
    QByteArray _expectedChecksum;
    QByteArray _calculatedChecksumType;
    QByteArray _calculatedChecksum;
};

} // namespace VRN
