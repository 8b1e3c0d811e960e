// The notification sound player with a recording back end: loop counting
// for back ends that loop by themselves and for those that do not, late end
// notices, and turning sources into files.

#include "tray/notificationsoundplayer.h"
#include "guitestmain.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace VRN;

namespace {
// Kept apart from the back end because the player owns and deletes the back end; a test declares
// its recorder before the player, so the list is still there after both are gone.
struct Recorder
{
    QStringList calls;
};

// Plays nothing and ends nothing by itself: a play lasts until the test calls finish(), so the
// test decides when an end notice reaches the player. The two flags choose which path the player
// takes, looping by itself or not and resolving the source to a file or not.
class RecordingBackend : public NotificationSoundPlayer::Backend
{
public:
    // The recorder is borrowed, not owned, and must outlive the back end.
    RecordingBackend(Recorder *recorder, bool loopsItself, bool localFile)
        : _recorder(recorder)
        , _loopsItself(loopsItself)
        , _localFile(localFile)
    {
    }
    void setSource(const QString &filePath) override { _recorder->calls.append(QStringLiteral("source ") + filePath); }
    void play(int loops) override { _recorder->calls.append(QStringLiteral("play %1").arg(loops)); }
    void stop() override { _recorder->calls.append(QStringLiteral("stop")); }
    bool handlesLoops() const override { return _loopsItself; }
    bool needsFilesystemPath() const override { return _localFile; }
    // Runs the callback directly in the caller's turn, as a back end does at the end of a sound.
    // The callback has to be set by then.
    void finish() { finishedCallback(); }

private:
    Recorder *_recorder;
    bool _loopsItself;
    bool _localFile;
};

// The platform's back end, with what reaches it, its ends and its deletion
// written to a list that outlives it.
class SilentRecordingBackend : public NotificationSoundPlayer::Backend
{
public:
    // The inner back end is made here, so QUILLMOOR_SOUND_BACKEND must already be set when this
    // constructor runs.
    explicit SilentRecordingBackend(std::shared_ptr<QStringList> calls)
        : _calls(std::move(calls))
        , _inner(NotificationSoundPlayer::createPlatformBackend())
    {
        // The end is written down before it is passed on, so "end" stands ahead of whatever the
        // player does in answer to it.
        _inner->finishedCallback = [this] {
            _calls->append(QStringLiteral("end"));
            finishedCallback();
        };
    }
    // A destructor's body runs before the members go, so the list can still be written to here,
    // and "deleted" is noted while the inner back end still exists.
    ~SilentRecordingBackend() override { _calls->append(QStringLiteral("deleted")); }
    // Not recorded, so the expected lists hold no path of a temporary directory.
    void setSource(const QString &filePath) override { _inner->setSource(filePath); }
    void play(int loops) override
    {
        _calls->append(QStringLiteral("play"));
        _inner->play(loops);
    }
    void stop() override
    {
        _calls->append(QStringLiteral("stop"));
        _inner->stop();
    }
    // Both answers come from the inner back end, so the player treats this wrapper just as it
    // would treat the platform's own.
    bool handlesLoops() const override { return _inner->handlesLoops(); }
    bool needsFilesystemPath() const override { return _inner->needsFilesystemPath(); }

private:
    // Shared with the test, which reads the list after the player has deleted this object.
    std::shared_ptr<QStringList> _calls;
    std::unique_ptr<NotificationSoundPlayer::Backend> _inner;
};
}

class TestNotificationSoundPlayer : public QObject
{
    Q_OBJECT

private slots:
    void testLoops_data()
    {
        QTest::addColumn<bool>("loopsItself");
        QTest::addColumn<int>("loops");
        // The play calls expected after the source call. The test sends one end notice for each
        // entry.
        QTest::addColumn<QStringList>("plays");
        // One call carries the whole count, and a single end notice finishes it.
        QTest::newRow("back end loops") << true << 9 << QStringList { "play 9" };
        // The player hands over the passes still to go, so after the first end of 3 it asks for 2,
        // then for 1.
        QTest::newRow("player loops") << false << 3 << QStringList { "play 3", "play 2", "play 1" };
        QTest::newRow("once") << false << 1 << QStringList { "play 1" };
        // A replay always ends: the count is cut to the most passes.
        QTest::newRow("huge count") << true << std::numeric_limits<int>::max() << QStringList { "play 255" };
    }

    void testLoops()
    {
        QFETCH(bool, loopsItself);
        QFETCH(int, loops);
        QFETCH(QStringList, plays);
        Recorder recorder;
        // The player takes ownership on the next line; this plain pointer is kept only to call
        // finish() and is valid as long as the player.
        auto backend = new RecordingBackend(&recorder, loopsItself, false);
        NotificationSoundPlayer player { std::unique_ptr<NotificationSoundPlayer::Backend>(backend) };
        QSignalSpy playing(&player, &NotificationSoundPlayer::playingChanged);
        player.setSource(QStringLiteral("qrc:///client/theme/add.svg"));
        player.setLoops(loops);
        player.play();
        QVERIFY(player.isPlaying());
        // The back end gets the source unchanged when it needs no file.
        QCOMPARE(recorder.calls.first(), QStringLiteral("source qrc:///client/theme/add.svg"));
        for (int i = 0; i < plays.size(); ++i) {
            QVERIFY(player.isPlaying());
            backend->finish();
            if (i + 1 < plays.size()) {
                // The next play may come on a later turn, so wait for it. After the first end (i =
                // 0) the list holds the source, "play 3" and "play 2", which is i + 3 = 3 entries.
                QTRY_COMPARE(recorder.calls.size(), i + 3);
            }
        }
        QTRY_VERIFY(!player.isPlaying());
        // Leaving out the source call, nothing but plays may remain: a replay that runs out by
        // itself sends no "stop".
        QCOMPARE(recorder.calls.mid(1), plays);
        // One change at the start and one at the end; the passes in between do not signal.
        QCOMPARE(playing.count(), 2);
    }

    void testNothingToPlay()
    {
        Recorder recorder;
        // This back end needs a file, so the missing path below has to be resolved and fails
        // before anything reaches the back end.
        auto backend = new RecordingBackend(&recorder, false, true);
        NotificationSoundPlayer player { std::unique_ptr<NotificationSoundPlayer::Backend>(backend) };
        QSignalSpy playing(&player, &NotificationSoundPlayer::playingChanged);
        QSignalSpy source(&player, &NotificationSoundPlayer::sourceChanged);
        player.play();
        player.setSource(QStringLiteral("/no/such/sound.wav"));
        player.play();
        // Setting the same source again is no change, hence one signal for two calls.
        player.setSource(QStringLiteral("/no/such/sound.wav"));
        QCOMPARE(source.count(), 1);
        player.setLoops(0);
        player.play();
        player.stop();
        QCOMPARE(playing.count(), 0);
        QVERIFY(recorder.calls.isEmpty());
    }

    // An end notice after stop() is ignored; play() while playing restarts.
    void testStopAndRestart()
    {
        Recorder recorder;
        auto backend = new RecordingBackend(&recorder, false, false);
        NotificationSoundPlayer player { std::unique_ptr<NotificationSoundPlayer::Backend>(backend) };
        player.setSource(QStringLiteral("sound"));
        player.setLoops(2);
        player.play();
        player.play();
        // The second play() stops the first and starts again with the full count of 2; the source
        // is not handed over again.
        QCOMPARE(recorder.calls, (QStringList { "source sound", "play 2", "stop", "play 2" }));
        player.stop();
        // Were this late end obeyed, one of the two passes would still be due and "play 1" would
        // follow the "stop".
        backend->finish();
        // Lets an end that was queued be handled before the checks.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(!player.isPlaying());
        QCOMPARE(recorder.calls.last(), QStringLiteral("stop"));
    }

    // Without audio output every play ends on the next turn; a back end
    // deleted with its player before then reports nothing.
    void testSilentEndGoesWithItsBackend()
    {
        qputenv("QUILLMOOR_SOUND_BACKEND", "silent");
        auto backend = NotificationSoundPlayer::createPlatformBackend();
        // The variable matters only while the back end is made; unset, it does not reach the other
        // tests.
        qunsetenv("QUILLMOOR_SOUND_BACKEND");
        auto ends = std::make_shared<int>(0);
        backend->finishedCallback = [ends] { ++*ends; };
        backend->play(1);
        QTRY_COMPARE(*ends, 1);

        backend->play(1);
        backend.reset();
        // Delivers what the second play may have left in the queue; the count must stay at 1.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(*ends, 1);

        // The same through a player: a play ends by itself; a player that
        // goes while its end is pending stops and deletes its back end, and
        // no end arrives after it.
        auto calls = std::make_shared<QStringList>();
        qputenv("QUILLMOOR_SOUND_BACKEND", "silent");
        auto player = std::make_unique<NotificationSoundPlayer>(std::make_unique<SilentRecordingBackend>(calls));
        qunsetenv("QUILLMOOR_SOUND_BACKEND");
        QTemporaryDir dir;
        const auto sound = dir.filePath(QStringLiteral("beep.wav"));
        // An empty file will do, as the source only has to exist.
        QFile file(sound);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        player->setSource(sound);
        player->play();
        QVERIFY(player->isPlaying());
        QTRY_VERIFY(!player->isPlaying());
        QCOMPARE(*calls, (QStringList { "play", "end" }));

        player->play();
        QVERIFY(player->isPlaying());
        // The end of the second play is still pending here, since no event loop has run after
        // play().
        player.reset();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(*calls, (QStringList { "play", "end", "play", "stop", "deleted" }));
    }

    void testResolvingSources()
    {
        // Both resource spellings give the same extracted copy, named by the
        // path and the size.
        const auto a = NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/client/theme/add.svg"));
        const auto b = NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:///client/theme/add.svg"));
        // A failure gives an empty string, and two failures would compare equal below.
        QVERIFY(!a.isEmpty());
        QCOMPARE(a, b);
        QFile resource(QStringLiteral(":/client/theme/add.svg"));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        const auto bytes = resource.readAll();
        QCOMPARE(Test::readFile(a), bytes);
        // The hashed text is the prefix, a colon, the resource path with its own leading colon, a
        // colon and the size: for 300 bytes it ends in "::/client/theme/add.svg:300". A resource
        // of another size therefore gets another file.
        const auto name = QCryptographicHash::hash("notificationsoundplayer::/client/theme/add.svg:" + QByteArray::number(bytes.size()),
            QCryptographicHash::Sha1).toHex();
        // The suffix of the source is kept after the hash.
        QCOMPARE(QFileInfo(a).fileName(), QString::fromLatin1(name) + QStringLiteral(".svg"));
        QVERIFY(a.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/sounds/")));

        // A copy that vanished is extracted again.
        QVERIFY(QFile::remove(a));
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral(":/client/theme/add.svg")), a);
        QVERIFY(QFile::exists(a));

        QTemporaryDir dir;
        const auto local = dir.filePath(QStringLiteral("ring.wav"));
        Test::writeFile(local, "RIFF");
        // A local file is used where it lies, whether given as a URL or as a path; no copy is
        // made.
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QUrl::fromLocalFile(local).toString()), local);
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(local), local);
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(dir.filePath(QStringLiteral("missing.wav"))), QString());
        QCOMPARE(NotificationSoundPlayer::resolveToFilesystemPath(QStringLiteral("qrc:/no/such/resource.wav")), QString());
    }
};

QUILLMOOR_GUI_TEST_MAIN(TestNotificationSoundPlayer)
#include "tst_notificationsoundplayer.moc"
