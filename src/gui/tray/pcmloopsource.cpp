/*
 * Serves parsed WAV samples as a sequential read-only device that repeats them for a set number of
 * passes. setSound stores the samples with no passes pending, so reads give nothing until rewind
 * sets the count. readData then walks _position through the samples and takes one pass off at each
 * wrap. Passes are pending only while there are samples, which keeps the read loop moving.
 */
#include "pcmloopsource.h"

#include "tray/notificationsoundplayer.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace VRN {

PcmLoopSource::PcmLoopSource(QObject *parent)
    : QIODevice(parent)
{
    open(QIODevice::ReadOnly);
}

bool PcmLoopSource::setSound(const QByteArray &file, const WavFormat &format, quint32 dataOffset, quint32 dataSize)
{
    _samples.clear();
    _begin = 0;
    _length = 0;
    _format = QAudioFormat();
    _position = 0;
    _passes = 0;
    // The sum is taken in 64 bits, since two large 32-bit values could wrap and pass the check.
    if (quint64(dataOffset) + dataSize > quint64(file.size()) || format.channels < 1 || format.samplesPerSecond == 0) {
        return false;
    }
    const int bytesPerSample = format.bitsPerSample / 8;
    const int frameBytes = bytesPerSample * format.channels;
    if (frameBytes <= 0) {
        return false;
    }
    // Whole frames only; a trailing partial frame is dropped.
    const qsizetype usable = qsizetype(dataSize) - qsizetype(dataSize) % frameBytes;
    const char *source = file.constData() + dataOffset;

    QAudioFormat audioFormat;
    audioFormat.setSampleRate(int(std::min<quint32>(format.samplesPerSecond, 384000)));
    audioFormat.setChannelCount(format.channels);
    switch (format.bitsPerSample) {
    case 8:
    case 16:
        // The file's own bytes, shared, not copied.
        audioFormat.setSampleFormat(format.bitsPerSample == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
        _samples = file;
        _begin = dataOffset;
        _length = usable;
        break;
    case 24: {
        audioFormat.setSampleFormat(QAudioFormat::Int32);
        const qsizetype count = usable / 3;
        // A 24-bit stereo frame is 6 bytes, so 20 data bytes give 18 usable ones, 6 samples and 24
        // bytes here.
        _samples.resize(count * 4);
        auto target = reinterpret_cast<uchar *>(_samples.data());
        const auto bytes = reinterpret_cast<const uchar *>(source);
        for (qsizetype i = 0; i < count; ++i) {
            // The low byte is zero and the sign bit lands on top: bytes 01 02 83 become
            // 0x83020100.
            const quint32 widened = quint32(bytes[3 * i]) << 8 | quint32(bytes[3 * i + 1]) << 16 | quint32(bytes[3 * i + 2]) << 24;
            qToLittleEndian<quint32>(widened, target + 4 * i);
        }
        _length = _samples.size();
        break;
    }
    default:
        return false;
    }
    // Data shorter than one frame ends here; the clear lets go of the shared file bytes.
    if (_length == 0) {
        _samples.clear();
        return false;
    }
    _format = audioFormat;
    return true;
}

void PcmLoopSource::rewind(int loops)
{
    _position = 0;
    _passes = (_length == 0 || loops <= 0) ? 0 : std::min(loops, NotificationSoundPlayer::maxLoops);
}

bool PcmLoopSource::atEnd() const
{
    return _passes == 0;
}

qint64 PcmLoopSource::bytesAvailable() const
{
    if (_passes == 0) {
        return QIODevice::bytesAvailable();
    }
    return qint64(_length) * _passes - _position + QIODevice::bytesAvailable();
}

// With 100 bytes of sound, position 40 and two passes left, a request for 80 copies 60, wraps,
// then copies 20 and leaves one pass.
qint64 PcmLoopSource::readData(char *data, qint64 maxSize)
{
    qint64 written = 0;
    while (written < maxSize && _passes > 0) {
        const qint64 chunk = std::min<qint64>(maxSize - written, _length - _position);
        std::memcpy(data + written, _samples.constData() + _begin + _position, size_t(chunk));
        written += chunk;
        _position += chunk;
        if (_position >= _length) {
            _position = 0;
            --_passes;
        }
    }
    return written;
}

}
