// Notification sound files: what the WAV reader accepts and refuses, and how
// the samples of an accepted file are played a number of times.

#include "guitestmain.h"
#include "tray/wavfile.h"
#ifdef QUILLMOOR_HAVE_AUDIO_OUTPUT
#include "tray/notificationsoundplayer_qt.h"
#include "tray/pcmloopsource.h"
#endif

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using namespace VRN;

namespace {
// The buffer has its full size before qToLittleEndian writes, as that call stores two raw bytes
// and cannot grow an array. u16(0x0102) gives 02 01 on any host.
QByteArray u16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray u32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(value, bytes.data());
    return bytes;
}

// The size field counts the body alone, while an odd body takes one more byte in the file: "INFOx"
// is stored with size 5 but fills 8 + 5 + 1 = 14 bytes. A reader that skips by the size alone
// would land one byte before the next chunk.
QByteArray chunk(const QByteArray &id, const QByteArray &body, bool pad = true)
{
    return id + u32(quint32(body.size())) + body + (pad && body.size() % 2 ? QByteArray(1, '\0') : QByteArray());
}

QByteArray fmt(quint16 tag, quint16 channels, quint16 bits, const QByteArray &extra = {})
{
    // Bytes per frame, by integer division: stereo at 16 bits gives 4, mono at 12 bits gives 1.
    const quint16 align = quint16(channels * bits / 8);
    return chunk("fmt ", u16(tag) + u16(channels) + u32(8000) + u32(8000u * align) + u16(align) + u16(bits) + extra);
}

QByteArray wav(const QByteArray &chunks)
{
    // The RIFF size leaves out the eight bytes before "WAVE": the plain row has 44 bytes of
    // chunks, so the field says 48 in a file of 56.
    return "RIFF" + u32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// Twelve bytes make whole frames in each accepted layout: three for 16-bit stereo, four for 24-bit
// mono, twelve for 8-bit mono.
const QByteArray samples = QByteArray::fromHex("0102030405060708090a0b0c");
}

class TestWavFile : public QObject
{
    Q_OBJECT

private slots:
    // Offsets are sums of 12 for the RIFF header, 24 for a 16-byte fmt chunk with its header and 8
    // for the data header. Refused rows carry 0, 0 and -1 as fillers, since testParse returns
    // before comparing them.
    void testParse_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("bits");
        QTest::addColumn<int>("dataOffset"); // where `samples` start; -1: none

        const auto pcm16 = fmt(1, 2, 16);
        QTest::newRow("plain") << wav(pcm16 + chunk("data", samples)) << QString() << 2 << 16 << 12 + 24 + 8;
        QTest::newRow("odd list chunk first") << wav(pcm16 + chunk("LIST", "INFOx") + chunk("data", samples)) << QString() << 2 << 16
                                              << 12 + 24 + 14 + 8;
        QTest::newRow("data before fmt") << wav(chunk("data", samples) + fmt(1, 1, 24)) << QString() << 1 << 24 << 12 + 8;
        QTest::newRow("long fmt, 8-bit") << wav(fmt(1, 1, 8, u16(0)) + chunk("data", samples)) << QString() << 1 << 8 << 12 + 26 + 8;
        // The expected values are those of the trailing chunk, so the format is not settled yet
        // when the data chunk is met.
        QTest::newRow("later fmt wins") << wav(fmt(1, 1, 8) + chunk("data", samples) + pcm16) << QString() << 2 << 16 << 12 + 24 + 8;
        QTest::newRow("short tail ignored") << wav(pcm16 + chunk("data", samples) + "abc") << QString() << 2 << 16 << 12 + 24 + 8;

        // The length is given because the literal holds zero bytes, at which a plain conversion
        // would stop.
        QTest::newRow("too short") << QByteArray("RIFF\0\0\0\0WAVE", 12) << "file is shorter than the smallest possible RIFF/WAVE header"
                                   << 0 << 0 << -1;
        QTest::newRow("not riff") << QByteArray("RIFX") + wav(pcm16 + chunk("data", samples)).mid(4) << "not a RIFF/WAVE file" << 0 << 0 << -1;
        // This chunk is appended after the RIFF size was computed and still counts: it claims 1000
        // bytes where 12 follow.
        QTest::newRow("data past end") << wav(pcm16) + "data" + u32(1000) + samples << "chunk extends past end of file" << 0 << 0 << -1;
        // Adding the 8 header bytes to this size in 32 bits gives 0, so a wrapped sum would seem
        // to fit in the file.
        QTest::newRow("huge chunk size") << wav(pcm16 + "junk" + u32(0xfffffff8u) + samples) << "chunk extends past end of file" << 0 << 0 << -1;
        // Fourteen bytes end just before the bits-per-sample field, which takes bytes 14 and 15.
        QTest::newRow("fmt too small") << wav(chunk("fmt ", QByteArray(14, '\1')) + chunk("data", samples + samples + samples))
                                       << "fmt chunk too small" << 0 << 0 << -1;
        // Tag and depth are both unsupported here; the expected text shows that the tag is judged
        // first.
        QTest::newRow("float") << wav(fmt(3, 1, 32) + chunk("data", samples)) << "only uncompressed PCM is supported" << 0 << 0 << -1;
        QTest::newRow("extensible") << wav(fmt(0xfffe, 2, 16, QByteArray(24, '\0')) + chunk("data", samples))
                                    << "only uncompressed PCM is supported" << 0 << 0 << -1;
        QTest::newRow("three channels") << wav(fmt(1, 3, 16) + chunk("data", samples)) << "only mono and stereo are supported" << 0 << 0 << -1;
        QTest::newRow("32-bit") << wav(fmt(1, 2, 32) + chunk("data", samples)) << "only 8-, 16- and 24-bit PCM are supported" << 0 << 0 << -1;
        QTest::newRow("12-bit") << wav(fmt(1, 1, 12) + chunk("data", samples)) << "only 8-, 16- and 24-bit PCM are supported" << 0 << 0 << -1;
        QTest::newRow("no data") << wav(pcm16 + chunk("LIST", samples + samples)) << "no data chunk" << 0 << 0 << -1;
        // Three copies bring the file to 56 bytes. One copy would leave 32, and a file that is too
        // short has an error of its own.
        QTest::newRow("no fmt") << wav(chunk("data", samples + samples + samples)) << "no fmt chunk" << 0 << 0 << -1;
    }

    void testParse()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        QFETCH(int, channels);
        QFETCH(int, bits);
        QFETCH(int, dataOffset);
        WavFormat format;
        quint32 offset = 0;
        quint32 size = 0;
        QString reason;
        if (!error.isEmpty()) {
            // Registered before the call, since the warning comes during it; QtTest also fails the
            // row if the announced message never appears.
            QTest::ignoreMessage(QtWarningMsg, qPrintable(QStringLiteral("Cannot parse WAV file: %1").arg(error)));
        }
        QCOMPARE(parseWavFile(file, &format, &offset, &size, &reason), error.isEmpty());
        QCOMPARE(reason, error);
        if (!error.isEmpty()) {
            return;
        }
        QCOMPARE(format.formatTag, quint16(1));
        QCOMPARE(int(format.channels), channels);
        QCOMPARE(int(format.bitsPerSample), bits);
        QCOMPARE(format.extraSize, quint16(0));
        QCOMPARE(int(offset), dataOffset);
        QCOMPARE(file.mid(offset, size), samples);
    }

#ifdef QUILLMOOR_HAVE_AUDIO_OUTPUT
    // Every pass delivers the samples whole; a huge count is cut to the
    // most passes one play makes, so a replay always ends.
    void testLoopedSamples()
    {
        const auto file = wav(fmt(1, 2, 16) + chunk("data", samples));
        WavFormat format;
        quint32 offset = 0;
        quint32 size = 0;
        QVERIFY(parseWavFile(file, &format, &offset, &size));
        PcmLoopSource source;
        QVERIFY(source.setSound(file, format, offset, size));
        QCOMPARE(source.audioFormat().sampleFormat(), QAudioFormat::Int16);
        QCOMPARE(source.audioFormat().channelCount(), 2);

        source.rewind(3);
        QCOMPARE(source.bytesAvailable(), 3 * samples.size());
        QByteArray played;
        // Five does not divide 12: the third read starts at byte 10 of a pass with two bytes left
        // in it, so the loop checks that nothing is lost or repeated where passes meet.
        char buffer[5];
        for (qint64 n; (n = source.read(buffer, sizeof buffer)) > 0;) {
            played.append(buffer, n);
        }
        QCOMPARE(played, samples + samples + samples);
        QVERIFY(source.atEnd());

        source.rewind(std::numeric_limits<int>::max());
        QCOMPARE(source.remainingPasses(), NotificationSoundPlayer::maxLoops);
        QCOMPARE(source.bytesAvailable(), qint64(NotificationSoundPlayer::maxLoops) * samples.size());
        source.rewind(0);
        QVERIFY(source.atEnd());
    }

    // 24-bit samples are widened to 32 bits, whole frames only.
    void testWidened24BitSamples()
    {
        // Seven bytes: two whole frames of three and one byte left over.
        const auto file = wav(fmt(1, 1, 24) + chunk("data", QByteArray::fromHex("563412" "fdfeff" "aa")));
        WavFormat format;
        quint32 offset = 0;
        quint32 size = 0;
        QVERIFY(parseWavFile(file, &format, &offset, &size));
        PcmLoopSource source;
        QVERIFY(source.setSound(file, format, offset, size));
        QCOMPARE(source.audioFormat().sampleFormat(), QAudioFormat::Int32);
        source.rewind(1);
        // Each sample moves up by one byte, which keeps its sign: 0x123456 becomes 0x12345600 and
        // the negative 0xfffefd becomes 0xfffefd00. The left-over aa makes no frame and is
        // dropped.
        QCOMPARE(source.readAll(), QByteArray::fromHex("00563412" "00fdfeff"));
    }

    // A file that cannot be read keeps the sound loaded before; one that
    // cannot be parsed leaves none.
    void testBackendSources()
    {
        QTemporaryDir dir;
        const auto good = dir.filePath(QStringLiteral("good.wav"));
        const auto bad = dir.filePath(QStringLiteral("bad.wav"));
        QVERIFY(Test::writeFile(good, wav(fmt(1, 1, 8) + chunk("data", samples))));
        QVERIFY(Test::writeFile(bad, wav(fmt(3, 1, 32) + chunk("data", samples))));
        AudioOutputSoundBackend backend { QAudioDevice() };
        QVERIFY(backend.handlesLoops());
        QVERIFY(backend.needsFilesystemPath());
        backend.setSource(good);
        QCOMPARE(backend.source().sampleBytes(), samples.size());
        // A pattern, because the temporary directory in the message differs from run to run.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Could not open .*missing.wav")));
        backend.setSource(dir.filePath(QStringLiteral("missing.wav")));
        QCOMPARE(backend.source().sampleBytes(), samples.size());
        QTest::ignoreMessage(QtWarningMsg, "Cannot parse WAV file: only uncompressed PCM is supported");
        backend.setSource(bad);
        QVERIFY(!backend.source().hasSound());
    }
#endif
};

QUILLMOOR_GUI_TEST_MAIN(TestWavFile)
#include "tst_wavfile.moc"
