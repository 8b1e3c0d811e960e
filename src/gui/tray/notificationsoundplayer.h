#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace VRN {

// Plays a notification sound a number of times, for QML. Turns the source
// into a file (sounds compiled into the program are extracted into the cache
// folder) and leaves decoding and output to its back end. GUI thread only;
// the back end may report the end of a playback from its own thread.
class NotificationSoundPlayer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(int loops READ loops WRITE setLoops NOTIFY loopsChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)

public:
    class Backend
    {
    public:
        virtual ~Backend() = default;
        virtual void setSource(const QString &filePath) = 0;
        // Plays `loops` times when handlesLoops(), else once.
        virtual void play(int loops) = 0;
        virtual void stop() = 0;
        virtual bool handlesLoops() const = 0;
        virtual bool needsFilesystemPath() const = 0;

        // Called at the end of a playback, from any thread.
        std::function<void()> finishedCallback;
    };

    explicit NotificationSoundPlayer(QObject *parent = nullptr);
    NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent = nullptr);
    ~NotificationSoundPlayer() override;
    Q_DISABLE_COPY_MOVE(NotificationSoundPlayer)

    QString source() const { return _source; }
    int loops() const { return _loops; }
    bool isPlaying() const { return _playing; }

    // The most passes one play() makes: a replay always ends.
    static constexpr int maxLoops = 255;

    // The file for a source ("qrc:", "file://" or a path); empty when none.
    static QString resolveToFilesystemPath(const QString &source);
    // The back end of this platform: the desktop's audio output, or silence
    // that ends at once when there is none or QUILLMOOR_SOUND_BACKEND is
    // "silent".
    static std::unique_ptr<Backend> createPlatformBackend();
    // The back end of the players created from now on, for tests; an empty
    // function goes back to the platform's.
    static void setBackendFactoryForTest(std::function<std::unique_ptr<Backend>()> factory);

signals:
    void sourceChanged();
    void loopsChanged();
    void playingChanged();

public slots:
    void setSource(const QString &source);
    void setLoops(int loops);
    void play();
    void stop();

private:
    void bindBackend();
    void onBackendFinished();
    void setPlaying(bool playing);

    std::unique_ptr<Backend> _backend;
    QString _source;
    int _loops = 1;
    int _remainingLoops = 0;
    bool _playing = false;
    bool _sourceApplied = false;
};

}
