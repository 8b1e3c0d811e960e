/*
 * Plays a sound through a replaceable back end and keeps the state that QML sees. Setting a source
 * only marks it as not yet applied; play() resolves it to a file, hands it to the back end and
 * starts. The back end reports each end through its callback, which is queued to the player's
 * thread, where onBackendFinished() either starts the next pass or ends the playback. Sounds from
 * the program's resources are copied to disk first, and a silent back end stands in where there is
 * no audio output.
 */
#include "notificationsoundplayer.h"

#ifdef QUILLMOOR_HAVE_AUDIO_OUTPUT
#include "notificationsoundplayer_qt.h"
#endif

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace VRN {

Q_LOGGING_CATEGORY(lcNotificationSoundPlayer, "brightmere.gui.notificationsoundplayer", QtInfoMsg)

namespace {
    // No audio output: every playback ends at once, on the next turn of the
    // event loop, so the player's loop counting still runs.
    class SilentSoundBackend : public NotificationSoundPlayer::Backend
    {
    public:
        void setSource(const QString &) override { }
        void play(int) override
        {
            // The pending end goes with the back end: the player that owns
            // it may be deleted before the next turn.
            if (finishedCallback) {
                QTimer::singleShot(0, &_endContext, finishedCallback);
            }
        }
        void stop() override { }
        bool handlesLoops() const override { return false; }
        // Makes a silent player resolve its source like an audible one, so a missing sound doesn't
        // count as playing here either.
        bool needsFilesystemPath() const override { return true; }

    private:
        QObject _endContext;
    };

    // Returns a file with the resource's content, or an empty string if none could be made. Tries
    // the table of known files first, then the cache folder, and last a temporary file.
    QString extractQrcToCache(const QString &resourcePath)
    {
        static QMutex mutex;
        static QHash<QString, QString> extracted;
        QMutexLocker locker(&mutex);

        const auto known = extracted.value(resourcePath);
        if (!known.isEmpty()) {
            // The cache folder may be emptied while the program runs, so a remembered path counts
            // only as long as its file exists.
            if (QFile::exists(known)) {
                return known;
            }
            extracted.remove(resourcePath);
        }
        QFile resource(resourcePath);
        if (!resource.open(QIODevice::ReadOnly)) {
            qCWarning(lcNotificationSoundPlayer) << "Cannot open embedded resource" << resourcePath << ":" << resource.errorString();
            return {};
        }
        const auto bytes = resource.readAll();
        resource.close();

        const auto hashInput = QByteArray("notificationsoundplayer:") + resourcePath.toUtf8() + ':' + QByteArray::number(bytes.size());
        const auto name = QString::fromLatin1(QCryptographicHash::hash(hashInput, QCryptographicHash::Sha1).toHex());
        const auto folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sounds");
        const auto suffix = QFileInfo(resourcePath).suffix();
        // The file keeps the resource's suffix: ":/a/ring.wav" gives a name ending in ".wav".
        const auto extension = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
        const auto target = folder + QLatin1Char('/') + name + extension;

        if (QFile::exists(target)) {
            extracted.insert(resourcePath, target);
            return target;
        }
        if (!QDir().mkpath(folder)) {
            qCWarning(lcNotificationSoundPlayer) << "Cannot create cache directory" << folder
                                                 << "for extracted sounds; falling back to QTemporaryFile";
        } else {
            // QSaveFile puts the file under its final name only at commit(), so a write that
            // breaks off leaves no partial sound for the exists() check above to find.
            QSaveFile file(target);
            if (!file.open(QIODevice::WriteOnly)) {
                qCWarning(lcNotificationSoundPlayer) << "Failed to open" << target << "for writing:" << file.errorString();
            } else if (file.write(bytes) != bytes.size() || !file.commit()) {
                qCWarning(lcNotificationSoundPlayer) << "Failed to write extracted sound to" << target << ":" << file.errorString();
            } else {
                extracted.insert(resourcePath, target);
                return target;
            }
        }
        QTemporaryFile temporary(QDir::tempPath() + QStringLiteral("/bm-sound-XXXXXX") + extension);
        // The path is used after this object is gone, so the file must outlive it.
        temporary.setAutoRemove(false);
        if (temporary.open() && temporary.write(bytes) == bytes.size()) {
            temporary.close();
            extracted.insert(resourcePath, temporary.fileName());
            return temporary.fileName();
        }
        qCWarning(lcNotificationSoundPlayer) << "Could not materialise embedded sound" << resourcePath << "to a filesystem path";
        return {};
    }
}

namespace {
    // Wrapped in a function so that the setter and createPlatformBackend() share one factory,
    // which is empty until a test sets it.
    std::function<std::unique_ptr<NotificationSoundPlayer::Backend>()> &backendFactoryForTest()
    {
        static std::function<std::unique_ptr<NotificationSoundPlayer::Backend>()> factory;
        return factory;
    }
}

void NotificationSoundPlayer::setBackendFactoryForTest(std::function<std::unique_ptr<Backend>()> factory)
{
    backendFactoryForTest() = std::move(factory);
}

std::unique_ptr<NotificationSoundPlayer::Backend> NotificationSoundPlayer::createPlatformBackend()
{
    // Asked each time a back end is created, and before the environment variable, so a test's
    // factory wins over both.
    if (const auto &factory = backendFactoryForTest()) {
        return factory();
    }
#ifdef QUILLMOOR_HAVE_AUDIO_OUTPUT
    if (qEnvironmentVariable("QUILLMOOR_SOUND_BACKEND") != QLatin1String("silent")) {
        // A null result means there is no usable output, and the silent back end below takes over.
        if (auto backend = AudioOutputSoundBackend::createForDefaultOutput()) {
            return backend;
        }
    }
#endif
    return std::make_unique<SilentSoundBackend>();
}

NotificationSoundPlayer::NotificationSoundPlayer(QObject *parent)
    : NotificationSoundPlayer(createPlatformBackend(), parent)
{
}

// The back end must not be null: bindBackend() uses it at once.
NotificationSoundPlayer::NotificationSoundPlayer(std::unique_ptr<Backend> backend, QObject *parent)
    : QObject(parent)
    , _backend(std::move(backend))
{
    bindBackend();
}

NotificationSoundPlayer::~NotificationSoundPlayer()
{
    if (_backend) {
        _backend->stop();
    }
}

void NotificationSoundPlayer::bindBackend()
{
    _backend->finishedCallback = [this] {
        // The callback may come from another thread, and even from inside the back end's play().
        // Queuing moves the work to the player's thread and out of that call; Qt drops it if the
        // player has been deleted by then.
        QMetaObject::invokeMethod(this, [this] { onBackendFinished(); }, Qt::QueuedConnection);
    };
}

// Neither loads the sound nor stops one that is playing. The new source takes effect with the next
// play().
void NotificationSoundPlayer::setSource(const QString &source)
{
    if (source == _source) {
        return;
    }
    _source = source;
    _sourceApplied = false;
    emit sourceChanged();
}

void NotificationSoundPlayer::setLoops(int loops)
{
    if (loops == _loops) {
        return;
    }
    // A running playback keeps its count, since play() has copied it to _remainingLoops.
    _loops = loops;
    emit loopsChanged();
}

void NotificationSoundPlayer::play()
{
    if (_source.isEmpty() || _loops <= 0) {
        return;
    }
    if (!_sourceApplied) {
        if (_backend->needsFilesystemPath()) {
            const auto path = resolveToFilesystemPath(_source);
            // _sourceApplied stays false here, so the next play() looks for the file again.
            if (path.isEmpty()) {
                return;
            }
            _backend->setSource(path);
        } else {
            _backend->setSource(_source);
        }
        _sourceApplied = true;
    }
    // A restart: the current pass is cut short, but `playing` stays true and playingChanged()
    // isn't emitted.
    if (_playing) {
        _backend->stop();
    }
    // A huge count would replay for ever.
    const int loops = std::min(_loops, maxLoops);
    _remainingLoops = loops;
    setPlaying(true);
    _backend->play(loops);
}

void NotificationSoundPlayer::stop()
{
    if (!_playing) {
        return;
    }
    _remainingLoops = 0;
    _backend->stop();
    setPlaying(false);
}

void NotificationSoundPlayer::onBackendFinished()
{
    // An end that was still queued when stop() ran finds nothing playing and is dropped.
    if (!_playing) {
        return;
    }
    // Such a back end plays one pass per call, so passes are counted here. With three loops, the
    // first end leaves 2 and the second leaves 1, each starting another pass; the third leaves 0
    // and ends the playback. A back end that handles loops itself reports only once, after the
    // last pass.
    if (!_backend->handlesLoops()) {
        --_remainingLoops;
        if (_remainingLoops > 0) {
            _backend->play(_remainingLoops);
            return;
        }
    }
    _remainingLoops = 0;
    setPlaying(false);
}

// The one place that changes _playing, so that playingChanged() is emitted exactly when the value
// changes.
void NotificationSoundPlayer::setPlaying(bool playing)
{
    if (playing == _playing) {
        return;
    }
    _playing = playing;
    emit playingChanged();
}

QString NotificationSoundPlayer::resolveToFilesystemPath(const QString &source)
{
    if (source.isEmpty()) {
        return {};
    }
    QString path;
    if (source.startsWith(QLatin1String("qrc://"))) {
        path = QLatin1Char(':') + source.mid(6);
    } else if (source.startsWith(QLatin1String("qrc:"))) {
        path = QLatin1Char(':') + source.mid(4);
    } else if (source.startsWith(QLatin1String("file://"))) {
        path = QUrl(source, QUrl::TolerantMode).toLocalFile();
    } else {
        path = source;
    }
    // Also reached by a source that was given as a resource path, with the colon already in front.
    if (path.startsWith(QLatin1Char(':'))) {
        return extractQrcToCache(path);
    }
    if (QFile::exists(path)) {
        return path;
    }
    qCWarning(lcNotificationSoundPlayer) << "Sound source does not exist:" << source;
    return {};
}

}
