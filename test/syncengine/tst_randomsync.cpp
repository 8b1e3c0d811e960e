// Random operations on both sides, through the real engine against the
// test server, with ordinary and online-only files: nothing lost, nothing
// deleted comes back, both sides alike apart from the items with rows, and
// the runs settle. Each mode meets the runs another way: "between" (every
// operation before the runs), "during" (some while the first run waits
// for a held request), "kill" (the first run, as a process, killed -9),
// "edits" (one file edited and moved on both sides), "deep" (a deeper
// tree, more operations, files read and held open across the runs).
//
// CI runs the fixed seeds below. scripts/random-sync runs any number, and
// replays one: QUILLMOOR_RANDOMSYNC_MODE (one of the modes; "between" by
// default), QUILLMOOR_RANDOMSYNC_SEEDS ("1-500" or "3,17"),
// QUILLMOOR_RANDOMSYNC_KINDS ("ordinary", "online-only"; both by default),
// QUILLMOOR_RANDOMSYNC_OPS (an explicit list instead of the seed's),
// QUILLMOOR_RANDOMSYNC_SHORTEN (1: shorten each failure's list) and
// QUILLMOOR_RANDOMSYNC_REPORT (a file each failure is added to).

#include "localtools.h"
#include "randomsyncround.h"
#include "testserver.h"
#include "testutils.h"

#include "platform/registry.h"
#include "syncengine.h"

#include <QFile>
#include <QtTest>

using namespace VRN;
using namespace VRN::Test::RandomSync;

Q_DECLARE_METATYPE(VRN::Test::RandomSync::Mode)

namespace {

// Seeds 1-40 between runs and a few of each other mode, both kinds;
// scripts/random-sync runs any others.
const QList<QPair<Mode, QList<quint64>>> ciSeeds = [] {
    QList<quint64> between;
    for (quint64 seed = 1; seed <= 40; ++seed)
        between.append(seed);
    return QList<QPair<Mode, QList<quint64>>> { { Mode::Between, between }, { Mode::During, { 1, 2, 3, 4, 5, 6 } },
        { Mode::Kill, { 1, 2, 3, 4, 5, 6 } }, { Mode::Edits, { 1, 2, 3, 4, 5, 6 } }, { Mode::Deep, { 1, 2, 3, 4, 5, 6 } } };
}();

QList<quint64> seedsFrom(const QString &text)
{
    QList<quint64> seeds;
    for (const auto &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const auto range = part.split(QLatin1Char('-'));
        const quint64 from = range.first().trimmed().toULongLong();
        const quint64 to = range.size() > 1 ? range.last().trimmed().toULongLong() : from;
        for (quint64 seed = from; seed <= to; ++seed)
            seeds.append(seed);
    }
    return seeds;
}

}

class TestRandomSync : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _registry;
    Test::TestServer _server;
    QString _noFrontReason;

private slots:
    void initTestCase()
    {
        Platform::Registry::setHiveFile(Platform::Registry::LocalMachine, _registry.filePath(QStringLiteral("machine.ini")));
        Platform::Registry::setHiveFile(Platform::Registry::CurrentUser, _registry.filePath(QStringLiteral("user.ini")));
        _noFrontReason = Test::useFileFrontWhereAvailable();
        // Files count as the user left them at once, as after a pause.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
        QVERIFY2(_server.start(), qPrintable(_server.errorString()));
    }

    void rounds_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<Mode>("mode");
        const QString givenSeeds = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_SEEDS");
        const QString givenMode = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_MODE");
        auto plan = ciSeeds;
        if (!givenSeeds.isEmpty() || !givenMode.isEmpty()) {
            const auto mode = givenMode.isEmpty() ? std::optional<Mode>(Mode::Between) : modeFromName(givenMode);
            QVERIFY2(mode, qPrintable(QStringLiteral("no such mode: ") + givenMode));
            plan = { { *mode, givenSeeds.isEmpty() ? QList<quint64> { 1 } : seedsFrom(givenSeeds) } };
        }
        const QString kinds = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_KINDS");
        for (const auto &[mode, seeds] : std::as_const(plan)) {
            const QByteArray name = modeName(mode).toLatin1();
            for (const auto seed : seeds) {
                if (kinds.isEmpty() || kinds.contains(QLatin1String("ordinary")))
                    QTest::addRow("%s seed %llu, ordinary files", name.constData(), seed) << seed << false << mode;
                if (kinds.isEmpty() || kinds.contains(QLatin1String("online-only")))
                    QTest::addRow("%s seed %llu, online-only files", name.constData(), seed) << seed << true << mode;
            }
        }
    }

    void rounds()
    {
        QFETCH(quint64, seed);
        QFETCH(bool, onlineOnly);
        QFETCH(Mode, mode);
        if (onlineOnly && !_noFrontReason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        std::optional<QList<Op>> ops;
        if (qEnvironmentVariableIsSet("QUILLMOOR_RANDOMSYNC_OPS")) {
            QString error;
            ops = parseOps(qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_OPS"), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        const auto outcome = Round(_server, seed, onlineOnly, mode).run(ops);
        if (outcome.passed())
            return;
        auto shortest = outcome;
        if (qEnvironmentVariableIntValue("QUILLMOOR_RANDOMSYNC_SHORTEN") == 1)
            shortest = shorten(_server, seed, onlineOnly, mode, outcome);
        const QString kind = onlineOnly ? QStringLiteral("online-only") : QStringLiteral("ordinary");
        // The shortened round's findings: they name only what its own
        // operations did.
        const QString text = QStringLiteral("seed: %1\nmode: %2\nkind: %3\nfailure: %4\nrights: %5\noperations: %6\nshortened: %7\n%8\n")
                                 .arg(seed)
                                 .arg(modeName(mode), kind, outcome.failure, outcome.setup, opsText(outcome.ops), opsText(shortest.ops),
                                     shortest.message);
        const QString reportFile = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_REPORT");
        if (!reportFile.isEmpty()) {
            QFile file(reportFile);
            if (file.open(QIODevice::Append))
                file.write(text.toUtf8() + "----\n");
        }
        QFAIL(qPrintable(text));
    }
};

QUILLMOOR_TEST_MAIN(TestRandomSync)
#include "tst_randomsync.moc"
