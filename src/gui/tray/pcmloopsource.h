#pragma once

#include "wavfile.h"

#include <QAudioFormat>
#include <QIODevice>

namespace VRN {

// The samples of a parsed WAV file as an audio output reads them, played a
// given number of times and then at its end. 24-bit samples, which audio
// outputs do not take, are widened to 32 bits. Read by the audio output on
// the thread that owns it.
class PcmLoopSource : public QIODevice
{
    Q_OBJECT
public:
    explicit PcmLoopSource(QObject *parent = nullptr);

    // Takes the samples of a parsed file; false (and no samples) when the
    // format cannot be played or the samples lie outside the file.
    bool setSound(const QByteArray &file, const WavFormat &format, quint32 dataOffset, quint32 dataSize);
    bool hasSound() const { return _length > 0; }
    QAudioFormat audioFormat() const { return _format; }
    qsizetype sampleBytes() const { return _length; }

    // Starts again from the beginning for `loops` passes, at most
    // NotificationSoundPlayer::maxLoops; none for 0 or less.
    void rewind(int loops);
    int remainingPasses() const { return _passes; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // The samples are _length bytes of _samples from _begin.
    QByteArray _samples;
    qsizetype _begin = 0;
    qsizetype _length = 0;
    QAudioFormat _format;
    qint64 _position = 0;
    int _passes = 0;
};

}
