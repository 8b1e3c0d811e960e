#pragma once

#include <QByteArray>
#include <QString>

namespace VRN {

// The format record of an uncompressed PCM sound, as a RIFF/WAVE file's
// "fmt " chunk gives it.
struct WavFormat
{
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 samplesPerSecond = 0;
    quint32 averageBytesPerSecond = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    quint16 extraSize = 0;
};

// Reads a RIFF/WAVE file held in memory: its format and where its samples
// lie. Accepts uncompressed PCM, mono or stereo, 8, 16 or 24 bits; chunks in
// any order, odd-sized chunks padded. A data chunk reaching past the end is
// refused, never truncated. On failure logs one warning and returns false
// with the reason in `error` (when given). Pure; any thread.
bool parseWavFile(const QByteArray &data, WavFormat *format, quint32 *dataOffset, quint32 *dataSize, QString *error = nullptr);

}
