#include "checksumcalculator.h"

#include "checksums.h"

#include <QFile>
#include <QLoggingCategory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <zlib.h>

Q_LOGGING_CATEGORY(lcChecksumCalculator, "brightmere.common.checksumcalculator", QtInfoMsg)

namespace VRN {

namespace {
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

    // The digest implementation, fetched once per process.
    const EVP_MD *algorithmTypeToDigest(ChecksumCalculator::AlgorithmType type)
    {
        using T = ChecksumCalculator::AlgorithmType;
        switch (type) {
        case T::MD5: {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "MD5", nullptr);
            return md;
        }
        case T::SHA1: {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
            return md;
        }
        case T::SHA256: {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
            return md;
        }
        case T::SHA3_256: {
            static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
            return md;
        }
        case T::Adler32:
        case T::Undefined:
            break;
        }
        qCWarning(lcChecksumCalculator) << "Invalid algorithm type" << int(type);
        return nullptr;
    }
}

void ChecksumCalculator::HashContextDeleter::operator()(evp_md_ctx_st *context) const
{
    EVP_MD_CTX_free(context);
}

ChecksumCalculator::ChecksumCalculator(const QString &filePath, const QByteArray &checksumType)
    : _file(std::make_unique<QFile>(filePath))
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
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerHash = quint32(adler32(0L, Z_NULL, 0));
        _isInitialized = true;
        return;
    }
    const EVP_MD *digest = algorithmTypeToDigest(_algorithmType);
    std::unique_ptr<evp_md_ctx_st, HashContextDeleter> context(EVP_MD_CTX_new());
    if (!digest || !context || EVP_DigestInit_ex2(context.get(), digest, nullptr) != 1) {
        qCWarning(lcChecksumCalculator) << "Could not set up the hash for algorithm type" << int(_algorithmType);
        return;
    }
    _cryptographicHash = std::move(context);
    _isInitialized = true;
}

bool ChecksumCalculator::addChunk(const QByteArray &chunk, qint64 size)
{
    if (_algorithmType == AlgorithmType::Undefined) {
        qCWarning(lcChecksumCalculator) << "_algorithmType is Undefined, impossible to add a chunk!";
        return false;
    }
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerHash = quint32(adler32(_adlerHash, reinterpret_cast<const Bytef *>(chunk.constData()), static_cast<uInt>(size)));
        return true;
    }
    if (!_cryptographicHash) {
        return false;
    }
    return EVP_DigestUpdate(_cryptographicHash.get(), chunk.constData(), size_t(size)) == 1;
}

QByteArray ChecksumCalculator::calculate()
{
    QByteArray result;
    if (!_isInitialized) {
        return result;
    }
    // Every call starts from no data.
    if (_algorithmType == AlgorithmType::Adler32) {
        _adlerHash = quint32(adler32(0L, Z_NULL, 0));
    } else if (EVP_DigestInit_ex2(_cryptographicHash.get(), algorithmTypeToDigest(_algorithmType), nullptr) != 1) {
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
    while (true) {
        QMutexLocker locker(&_fileMutex);
        if (!_file->isOpen() || _file->atEnd()) {
            break;
        }
        const qint64 available = _file->size() - _file->pos();
        if (available <= 0) {
            break;
        }
        const qint64 toRead = qMin(available, maxChunkSize);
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
        if (read == 0 || !addChunk(buffer, read)) {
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
        if (_algorithmType == AlgorithmType::Adler32) {
            result = QByteArray::number(_adlerHash, 16);
        } else {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (EVP_DigestFinal_ex(_cryptographicHash.get(), digest, &length) == 1) {
                result = QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
            }
        }
    }

    QMutexLocker locker(&_fileMutex);
    if (_file->isOpen()) {
        _file->close();
    }
    return result;
}

} // namespace VRN
