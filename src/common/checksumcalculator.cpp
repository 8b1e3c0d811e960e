/*
 * Hashes a file's content by feeding it piece by piece to a ChecksumStream. The constructor maps
 * the type name and prepares the stream; calculate() resets the stream, opens the file, reads it
 * through and closes it, so it can be called again. A null stream marks an unusable type, and a
 * null result stands for failure. The mutex guards the file object, not the stream.
 */
#include "checksumcalculator.h"

#include "checksums.h"
#include "checksumstream.h"

#include <QFile>
#include <QLoggingCategory>

#include <fcntl.h>

Q_LOGGING_CATEGORY(lcChecksumCalculator, "brightmere.common.checksumcalculator", QtInfoMsg)

namespace VRN {

namespace {
    // Any name without an exact match, a differently cased one included, ends as Undefined, which
    // leaves the calculator without a stream.
    ChecksumCalculator::AlgorithmType algorithmTypeFromName(const QByteArray &name)
    {
        using T = ChecksumCalculator::AlgorithmType;
        if (name == checkSumMD5C) {
            return T::MD5;
        }
        if (name == checkSumSHA1C) {
            return T::SHA1;
        }
        if (name == checkSumSHA2C) {
            return T::SHA256;
        }
        if (name == checkSumSHA3C) {
            return T::SHA3_256;
        }
        if (name == checkSumAdlerC) {
            return T::Adler32;
        }
        return T::Undefined;
    }
}

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumType)
    : _file(std::make_unique<QFile>(filePath))
    , _checksumType(checksumType)
    , _algorithmType(algorithmTypeFromName(checksumType))
{
    initChecksumAlgorithm();
}

ChecksumCalculator::~ChecksumCalculator()
{
    QMutexLocker locker(&_fileMutex);
    if (_file->isOpen()) {
        _file->close();
    }
}

void ChecksumCalculator::initChecksumAlgorithm()
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to init Checksum Algorithm";
        return;
    }
    _stream = std::make_unique<ChecksumStream>(_checksumType);
    // Dropping an invalid stream leaves calculate() one null check for both an unknown type and a
    // failed setup.
    if (!_stream->isValid()) {
        qCWarning(lcChecksumCalculator) << "Could not set up the hash for algorithm type" << int(_algorithmType);
        _stream.reset();
    }
}

QByteArray ChecksumCalculator::calculate()
{
    QByteArray result;
    // Every call starts from no data.
    if (!_stream || !_stream->reset()) {
        return result;
    }

    {
        QMutexLocker locker(&_fileMutex);
        if (_file->isOpen()) {
            qCWarning(lcChecksumCalculator) << "Device already open. Ignoring.";
        } else if (!_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            qCWarning(lcChecksumCalculator) << "Could not open file" << _file->fileName() << "for reading to compute a checksum" << _file->errorString();
            return result;
        } else {
            ::posix_fadvise(_file->handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
        }
    }

    QByteArray buffer;
    bool readFailed = false;
    // The lock is taken anew for each piece and is free between two of them, which is why every
    // round first checks that the file is still open.
    while (true) {
        QMutexLocker locker(&_fileMutex);
        if (!_file->isOpen() || _file->atEnd()) {
            break;
        }
        // The size is asked again each round, so bytes appended while reading are included.
        const qint64 available = _file->size() - _file->pos();
        if (available <= 0) {
            break;
        }
        // A file of 1,200,000 bytes is read as 512,000, 512,000 and 176,000.
        const qint64 toRead = qMin(available, maxChunkSize);
        // The buffer only grows, so in a short last round it is larger than the piece; that is why
        // the hash is given the count read and not the buffer's size.
        if (buffer.size() < toRead) {
            buffer = QByteArray(toRead, Qt::Uninitialized);
        }
        const qint64 read = _file->read(buffer.data(), toRead);
        if (read < 0) {
            // What was read so far is no checksum of the file.
            qCWarning(lcChecksumCalculator) << "Could not read file" << _file->fileName() << "to compute a checksum" << _file->errorString();
            readFailed = true;
            break;
        }
        if (read == 0 || !_stream->addData(buffer.constData(), read)) {
            break;
        }
    }

    {
        QMutexLocker locker(&_fileMutex);
        if (!_file->isOpen()) {
            return result;
        }
    }
    if (!readFailed) {
        // An empty file passes no piece through the loop and gets the checksum of no data, not a
        // null result.
        result = _stream->result();
    }

    QMutexLocker locker(&_fileMutex);
    // Closing lets the next call open the file afresh and read from its start.
    if (_file->isOpen()) {
        _file->close();
    }
    return result;
}

} // namespace VRN
