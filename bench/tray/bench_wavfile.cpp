// Loading a 50 MB notification sound: reading the file and parsing it as
// the sound back end does (and, where the audio output is built in, taking
// its samples for playback), beside a plain read of the same file. Prints
// the best of five runs of each and the ratios.
//
//   tray_bench_wavfile [--megabytes N]

#include "../support/bestof.h"
#include "tray/wavfile.h"
#ifdef QUILLMOOR_HAVE_AUDIO_OUTPUT
#include "tray/pcmloopsource.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>

using namespace VRN;

namespace {
QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// A 16-bit stereo file with a list chunk before its samples.
QByteArray wavFile(qint64 sampleBytes)
{
    QByteArray format;
    format += QByteArray::fromHex("0100" "0200") + u32(44100) + u32(44100 * 4) + QByteArray::fromHex("0400" "1000");
    QByteArray list = "LIST" + u32(5) + "INFOx" + QByteArray(1, '\0');
    QByteArray samples(sampleBytes, '\0');
    for (qint64 i = 0; i < sampleBytes; i += 4096) {
        samples[i] = char(i >> 12);
    }
    QByteArray body = "WAVE" + QByteArray("fmt ") + u32(16) + format + list + "data" + u32(quint32(sampleBytes)) + samples;
    return "RIFF" + u32(quint32(body.size())) + body;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 megabytes = 50;
    const auto args = app.arguments();
    const auto at = args.indexOf(QStringLiteral("--megabytes"));
    if (at > 0 && at + 1 < args.size()) {
        megabytes = args.at(at + 1).toLongLong();
    }
    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral("sound.wav"));
    {
        QFile file(path);
        const auto bytes = wavFile(megabytes * 1024 * 1024);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    const auto readAll = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto plain = Bench::bestOf(5, [&] { return !readAll().isEmpty(); });
    const auto parsed = Bench::bestOf(5, [&] {
        const auto bytes = readAll();
        WavFormat format;
        quint32 offset = 0;
        quint32 size = 0;
        return parseWavFile(bytes, &format, &offset, &size) && size == quint32(megabytes * 1024 * 1024);
    });
    if (!plain || !parsed) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("WAV file of %lld MB (16-bit stereo PCM), best of 5\n", megabytes);
    std::printf("  plain read:                 %8.1f ms\n", *plain * 1000);
    std::printf("  read and parse:             %8.1f ms   ratio %.3f\n", *parsed * 1000, *parsed / *plain);
#ifdef QUILLMOOR_HAVE_AUDIO_OUTPUT
    const auto loaded = Bench::bestOf(5, [&] {
        const auto bytes = readAll();
        WavFormat format;
        quint32 offset = 0;
        quint32 size = 0;
        PcmLoopSource source;
        return parseWavFile(bytes, &format, &offset, &size) && source.setSound(bytes, format, offset, size);
    });
    if (loaded) {
        std::printf("  read, parse, take samples:  %8.1f ms   ratio %.3f\n", *loaded * 1000, *loaded / *plain);
    }
#endif
    return 0;
}
