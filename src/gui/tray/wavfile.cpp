/*
 * Walks the chunks of a RIFF/WAVE file in memory, fills in the format record and reports the
 * samples as an offset and a length into the same buffer, without copying them. Each failed check
 * goes through one helper that logs, passes on the reason and returns false. The outputs may
 * already be partly written by then, so they count only when the result is true.
 */
#include "wavfile.h"

#include <QLoggingCategory>
#include <QtEndian>

namespace VRN {

Q_LOGGING_CATEGORY(lcWavFile, "brightmere.gui.notificationsoundplayer.wav", QtInfoMsg)

namespace {
    quint16 readU16(const QByteArray &data, quint64 offset)
    {
        // Works at unaligned addresses but checks no range; the caller makes sure that the bytes
        // lie inside the data.
        return qFromLittleEndian<quint16>(data.constData() + offset);
    }

    quint32 readU32(const QByteArray &data, quint64 offset)
    {
        return qFromLittleEndian<quint32>(data.constData() + offset);
    }
}

bool parseWavFile(const QByteArray &data, WavFormat *format, quint32 *dataOffset, quint32 *dataSize, QString *error)
{
    const auto fail = [error](const char *reason) {
        qCWarning(lcWavFile) << "Cannot parse WAV file:" << reason;
        if (error) {
            *error = QString::fromLatin1(reason);
        }
        return false;
    };

    // Offsets are 64-bit: a chunk size near 4 GiB cannot wrap around.
    const auto length = quint64(data.size());
    // 12 bytes of RIFF header, 8 + 16 of fmt chunk and 8 of data chunk header make 44.
    if (length < 44) {
        return fail("file is shorter than the smallest possible RIFF/WAVE header");
    }
    // The size field in bytes 4 to 7 is not consulted; the buffer's real length bounds the walk.
    if (data.left(4) != "RIFF" || data.mid(8, 4) != "WAVE") {
        return fail("not a RIFF/WAVE file");
    }

    bool haveFormat = false;
    bool haveData = false;
    quint64 offset = 12;
    // A chunk header takes 8 bytes; a shorter rest at the end is ignored.
    while (offset + 8 <= length) {
        const auto id = data.mid(qsizetype(offset), 4);
        const quint64 size = readU32(data, offset + 4);
        const quint64 body = offset + 8;
        if (body + size > length) {
            return fail("chunk extends past end of file");
        }
        if (id == "fmt ") {
            // The fields below reach up to byte 15 of the chunk. A longer chunk is accepted and
            // its further bytes are skipped.
            if (size < 16) {
                return fail("fmt chunk too small");
            }
            WavFormat read;
            read.formatTag = readU16(data, body);
            read.channels = readU16(data, body + 2);
            read.samplesPerSecond = readU32(data, body + 4);
            read.averageBytesPerSecond = readU32(data, body + 8);
            read.blockAlign = readU16(data, body + 12);
            read.bitsPerSample = readU16(data, body + 14);
            if (read.formatTag != 1) {
                return fail("only uncompressed PCM is supported");
            }
            if (read.channels != 1 && read.channels != 2) {
                return fail("only mono and stereo are supported");
            }
            if (read.bitsPerSample != 8 && read.bitsPerSample != 16 && read.bitsPerSample != 24) {
                return fail("only 8-, 16- and 24-bit PCM are supported");
            }
            // Extension bytes are not passed on, so the record says that none follow.
            read.extraSize = 0;
            *format = read;
            haveFormat = true;
        } else if (id == "data") {
            *dataOffset = quint32(body);
            *dataSize = quint32(size);
            haveData = true;
        }
        // Odd chunks carry one padding byte: 5 bytes starting at 20 put the next header at 26. If
        // the last chunk lacks its padding, the offset merely passes the end and the loop stops.
        offset = body + size + (size & 1);
    }
    if (!haveFormat) {
        return fail("no fmt chunk");
    }
    // Tracks the chunk's presence, not its size: an empty data chunk is accepted with size 0.
    if (!haveData) {
        return fail("no data chunk");
    }
    return true;
}

}
