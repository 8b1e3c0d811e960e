/*
 * Loads a WAV file into a looping sample source and lets a QAudioSink pull from it until the
 * passes run out. setSource parses and stores the samples, and play rewinds that source and starts
 * a fresh sink on it. The sink reads straight from the _source member, so it has to be gone before
 * the source changes or dies. The finished callback runs from the sink's state changes, on the
 * natural end or on an output error, but not after stop.
 */
#include "notificationsoundplayer_qt.h"

#include <QAudioSink>
#include <QFile>
#include <QLoggingCategory>
#include <QMediaDevices>

namespace VRN {

Q_LOGGING_CATEGORY(lcAudioOutputSound, "brightmere.gui.notificationsoundplayer.audio", QtInfoMsg)

AudioOutputSoundBackend::AudioOutputSoundBackend(const QAudioDevice &device)
    : _device(device)
{
}

AudioOutputSoundBackend::~AudioOutputSoundBackend()
{
    releaseSink();
}

std::unique_ptr<NotificationSoundPlayer::Backend> AudioOutputSoundBackend::createForDefaultOutput()
{
    const auto device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        qCInfo(lcAudioOutputSound) << "No audio output; notification sounds stay silent";
        return {};
    }
    return std::make_unique<AudioOutputSoundBackend>(device);
}

void AudioOutputSoundBackend::releaseSink()
{
    if (_sink) {
        // Disconnecting first keeps the stop below from reaching the state handler, so a released
        // sink does not report a finished sound. The sink has no parent, so it is deleted here.
        QObject::disconnect(_sink, nullptr, nullptr, nullptr);
        _sink->stop();
        delete _sink.data();
    }
}

void AudioOutputSoundBackend::setSource(const QString &filePath)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcAudioOutputSound) << "Could not open" << filePath << ":" << file.errorString();
        return;
    }
    const auto bytes = file.readAll();
    WavFormat format;
    quint32 dataOffset = 0;
    quint32 dataSize = 0;
    // The sink reads the samples: it goes before they are replaced.
    releaseSink();
    if (!parseWavFile(bytes, &format, &dataOffset, &dataSize) || !_source.setSound(bytes, format, dataOffset, dataSize)) {
        _source.setSound({}, {}, 0, 0);
        return;
    }
    if (!_device.isNull() && !_device.isFormatSupported(_source.audioFormat())) {
        qCWarning(lcAudioOutputSound) << "The audio output does not take the format of" << filePath;
    }
}

void AudioOutputSoundBackend::play(int loops)
{
    if (!_source.hasSound()) {
        return;
    }
    releaseSink();
    _source.rewind(loops);
    _sink = new QAudioSink(_device, _source.audioFormat());
    QObject::connect(_sink.data(), &QAudioSink::stateChanged, _sink.data(), [this](QAudio::State state) {
        // Idle after the last byte: the sound has ended. An output error ends it too.
        const bool ended = (state == QAudio::IdleState && _source.atEnd())
            || (state == QAudio::StoppedState && _sink && _sink->error() != QAudio::NoError);
        if (!ended) {
            return;
        }
        if (_sink && _sink->error() != QAudio::NoError) {
            qCWarning(lcAudioOutputSound) << "Audio output error" << _sink->error();
        }
        // This runs inside the sink's own signal, so deleting it at once would destroy the
        // emitter. Clearing the pointer before the callback lets the callback call play again
        // without releaseSink touching this sink.
        _sink->deleteLater();
        _sink.clear();
        if (finishedCallback) {
            finishedCallback();
        }
    });
    _sink->start(&_source);
}

void AudioOutputSoundBackend::stop()
{
    releaseSink();
    _source.rewind(0);
}

}
