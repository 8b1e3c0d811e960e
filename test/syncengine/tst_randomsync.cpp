// Random operations on both sides between two syncs, through the real
// engine against the test server, with ordinary and online-only files:
// nothing lost, nothing deleted comes back, both sides alike apart from
// what has a row, and the runs settle.
//
// CI runs the fixed seeds below. scripts/random-sync runs any number, and
// replays one: QUILLMOOR_RANDOMSYNC_SEEDS ("1-500" or "3,17"),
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

namespace {

// Seeds 1-40, both kinds; scripts/random-sync runs any others.
const QList<quint64> ciSeeds = [] {
    QList<quint64> seeds;
    for (quint64 seed = 1; seed <= 40; ++seed)
        seeds.append(seed);
    return seeds;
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
        const QString given = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_SEEDS");
        const auto seeds = given.isEmpty() ? ciSeeds : seedsFrom(given);
        const QString kinds = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_KINDS");
        for (const auto seed : seeds) {
            if (kinds.isEmpty() || kinds.contains(QLatin1String("ordinary")))
                QTest::addRow("seed %llu, ordinary files", seed) << seed << false;
            if (kinds.isEmpty() || kinds.contains(QLatin1String("online-only")))
                QTest::addRow("seed %llu, online-only files", seed) << seed << true;
        }
    }

    void rounds()
    {
        QFETCH(quint64, seed);
        QFETCH(bool, onlineOnly);
        if (onlineOnly && !_noFrontReason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        std::optional<QList<Op>> ops;
        if (qEnvironmentVariableIsSet("QUILLMOOR_RANDOMSYNC_OPS")) {
            QString error;
            ops = parseOps(qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_OPS"), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        const auto outcome = Round(_server, seed, onlineOnly).run(ops);
        if (outcome.passed())
            return;
        auto shortest = outcome;
        if (qEnvironmentVariableIntValue("QUILLMOOR_RANDOMSYNC_SHORTEN") == 1)
            shortest = shorten(_server, seed, onlineOnly, outcome);
        const QString kind = onlineOnly ? QStringLiteral("online-only") : QStringLiteral("ordinary");
        // The shortened round's findings: they name only what its own
        // operations did.
        const QString text = QStringLiteral("seed: %1\nkind: %2\nfailure: %3\nrights: %4\noperations: %5\nshortened: %6\n%7\n")
                                 .arg(seed)
                                 .arg(kind, outcome.failure, outcome.setup, opsText(outcome.ops), opsText(shortest.ops), shortest.message);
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
