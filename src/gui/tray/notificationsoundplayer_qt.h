#pragma once

#include "pcmloopsource.h"
#include "tray/notificationsoundplayer.h"

#include <QAudioDevice>
#include <QPointer>

#include <memory>

class QAudioSink;

namespace VRN {

// Plays uncompressed PCM WAV files through the desktop's audio output
// (Qt Multimedia), all loops of one play() from one source. Reports the end
// of the last loop through the finished callback, on the GUI thread.
class AudioOutputSoundBackend : public NotificationSoundPlayer::Backend
{
public:
    explicit AudioOutputSoundBackend(const QAudioDevice &device);
    ~AudioOutputSoundBackend() override;

    // A back end for the default output; null when there is none.
    static std::unique_ptr<NotificationSoundPlayer::Backend> createForDefaultOutput();

    void setSource(const QString &filePath) override;
    void play(int loops) override;
    void stop() override;
    bool handlesLoops() const override { return true; }
    bool needsFilesystemPath() const override { return true; }

    const PcmLoopSource &source() const { return _source; }

private:
    void releaseSink();

    QAudioDevice _device;
    PcmLoopSource _source;
    QPointer<QAudioSink> _sink;
};

}
