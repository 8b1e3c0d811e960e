#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <memory>

class QFile;

namespace VRN {

class ChecksumStream;

// Reads one file in pieces and computes one checksum of its content.
class DORV_EXPORT ChecksumCalculator
{
public:
    enum class AlgorithmType {
        Undefined = -1,
        MD5 = 0,
        SHA1 = 1,
        SHA256 = 2,
        SHA3_256 = 3,
        Adler32 = 4,
    };

    // Largest piece read at a time.
    static constexpr qint64 maxChunkSize = 512000;

    // `checksumType` is one of the type names ("MD5", "SHA1", "SHA256",
    // "SHA3-256", "Adler32"), compared exactly; the file is opened by calculate().
    ChecksumCalculator(const QString &filePath, const QByteArray &checksumType);
    ~ChecksumCalculator();
    ChecksumCalculator(const ChecksumCalculator &) = delete;
    ChecksumCalculator &operator=(const ChecksumCalculator &) = delete;

    // The checksum as lower-case hexadecimal, or a null array when the type is
    // unknown or the file cannot be opened or read to its end.
    QByteArray calculate();

    AlgorithmType algorithmType() const { return _algorithmType; }

private:
    void initChecksumAlgorithm();

    std::unique_ptr<QFile> _file;
    QByteArray _checksumType;
    std::unique_ptr<ChecksumStream> _stream;
    AlgorithmType _algorithmType = AlgorithmType::Undefined;
    QMutex _fileMutex;
};

} // namespace VRN
