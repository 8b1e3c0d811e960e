/*
 * Compares a checksum with the one named in a header and reports each outcome through a signal.
 * parseHeader() stores the expected type and value; start() then has ComputeChecksum read the
 * file, while validate() takes a finished checksum. Both ways meet in slotChecksumCalculated(),
 * which makes the comparison. There is room for one expected pair, so a second check has to wait
 * until the first has reported.
 */
#include "validatechecksumheader.h"

#include "checksums.h"
#include "computechecksum.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcValidateChecksum, "brightmere.sync.checksums", QtInfoMsg)

namespace VRN {

namespace {
    // The longest checksum of a known type has 128 hexadecimal digits;
    // whatever else a server sends stays out of the item's error text.
    constexpr qsizetype maxShownLength = 160;

    // Shortens long values: 160 bytes are shown whole, while 5,000 bytes become the first 160
    // followed by "… (5000 bytes)".
    QString shownValue(const QByteArray &value)
    {
        if (value.size() <= maxShownLength) {
            return QString::fromUtf8(value);
        }
        return QString::fromUtf8(value.left(maxShownLength)) + QStringLiteral("… (%1 bytes)").arg(value.size());
    }
}

ValidateChecksumHeader::ValidateChecksumHeader(QObject *parent)
    : QObject(parent)
{
}

// Returns true only when there is something left to compare. On false a signal has already gone
// out, so the caller must stop or the check would be reported twice.
bool ValidateChecksumHeader::parseHeader(const QByteArray &checksumHeader)
{
    if (checksumHeader.isEmpty()) {
        emit validated(QByteArray(), QByteArray());
        return false;
    }

    if (!parseChecksumHeader(checksumHeader, &_expectedChecksumType, &_expectedChecksum)) {
        qCWarning(lcValidateChecksum) << "Checksum header malformed:" << shownValue(checksumHeader);
        // Nothing has been computed for this header, so the signal carries the values of the
        // previous check, empty on first use.
        emit validationFailed(tr("The checksum header is malformed."), _calculatedChecksumType, _calculatedChecksum, ChecksumHeaderMalformed);
        return false;
    }
    return true;
}

void ValidateChecksumHeader::start(const QString &filePath, const QByteArray &checksumHeader)
{
    if (!parseHeader(checksumHeader)) {
        return;
    }
    auto computer = new ComputeChecksum(this);
    computer->setChecksumType(_expectedChecksumType);
    // Connected before start(), because a result that arrives during that call would otherwise be
    // lost.
    connect(computer, &ComputeChecksum::done, this, &ValidateChecksumHeader::slotChecksumCalculated);
    computer->start(filePath);
}

void ValidateChecksumHeader::validate(const QByteArray &checksumHeader, const QByteArray &checksumType, const QByteArray &checksum)
{
    if (parseHeader(checksumHeader)) {
        slotChecksumCalculated(checksumType, checksum);
    }
}

QByteArray ValidateChecksumHeader::calculatedChecksumType() const
{
    return _calculatedChecksumType;
}

QByteArray ValidateChecksumHeader::calculatedChecksum() const
{
    return _calculatedChecksum;
}

void ValidateChecksumHeader::slotChecksumCalculated(const QByteArray &checksumType, const QByteArray &checksum)
{
    // Stored before any signal goes out, so that a connected slot already reads the new values
    // from the accessors.
    _calculatedChecksumType = checksumType;
    _calculatedChecksum = checksum;

    // Checksums of different types cannot be compared, so the type is tested first, and a
    // difference is not reported as a mismatch.
    if (checksumType != _expectedChecksumType) {
        emit validationFailed(tr("The checksum header contained an unknown checksum type \"%1\"").arg(shownValue(_expectedChecksumType)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumTypeUnknown);
        return;
    }
    // Compared byte for byte: "AB12" and "ab12" count as different.
    if (checksum != _expectedChecksum) {
        emit validationFailed(tr("The downloaded file does not match the checksum, it will be resumed. \"%1\" != \"%2\"")
                                  .arg(shownValue(_expectedChecksum), shownValue(checksum)),
            _calculatedChecksumType, _calculatedChecksum, ChecksumMismatch);
        return;
    }
    emit validated(checksumType, checksum);
}

} // namespace VRN
