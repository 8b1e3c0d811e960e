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
//
// "replay" runs every round known to have failed, from
// randomsync-replay.tsv beside this file (or the list named by
// QUILLMOOR_RANDOMSYNC_REPLAY): one line a round, tab-separated mode,
// seed, kinds, what failed then and its operations (none: the seed's own).
// CTest runs it as a test of its own; QUILLMOOR_RANDOMSYNC_NO_REPLAY=1
// leaves it out of the seeds' test.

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

QString kindName(bool onlineOnly)
{
    return onlineOnly ? QStringLiteral("online-only") : QStringLiteral("ordinary");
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
        std::optional<QList<Op>> ops;
        if (qEnvironmentVariableIsSet("QUILLMOOR_RANDOMSYNC_OPS")) {
            QString error;
            ops = parseOps(qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_OPS"), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        check(seed, onlineOnly, mode, ops, false);
    }

    void replay_data()
    {
        QTest::addColumn<quint64>("seed");
        QTest::addColumn<bool>("onlineOnly");
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("ops");
        QTest::addColumn<QString>("lineError");
        if (qEnvironmentVariableIntValue("QUILLMOOR_RANDOMSYNC_NO_REPLAY") == 1)
            QSKIP("The replay list runs as a test of its own");
        QString listFile = qEnvironmentVariable("QUILLMOOR_RANDOMSYNC_REPLAY");
        if (listFile.isEmpty())
            listFile = qEnvironmentVariable("QUILLMOOR_TEST_SOURCE_DIR") + QStringLiteral("/test/syncengine/randomsync-replay.tsv");
        // A line that cannot be read is a failing row of its own: the rows
        // after it still run.
        const auto badLine = [](const QString &where, const QString &error) {
            QTest::newRow(qPrintable(where)) << quint64(0) << false << Mode::Between << QString() << error;
        };
        QFile file(listFile);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            return badLine(listFile, file.errorString());
        QSet<QString> rows;
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (qsizetype number = 1; number <= lines.size(); ++number) {
            const QString &line = lines.at(number - 1);
            if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            const QString where = QStringLiteral("%1:%2").arg(listFile).arg(number);
            const QStringList fields = line.split(QLatin1Char('\t'));
            if (fields.size() != 4 && fields.size() != 5) {
                badLine(where, QStringLiteral("not tab-separated mode, seed, kinds, failure and operations"));
                continue;
            }
            const auto mode = modeFromName(fields.at(0));
            bool isNumber = false;
            const quint64 seed = fields.at(1).toULongLong(&isNumber);
            const QStringList kinds = fields.at(2).split(QLatin1Char(','));
            if (!mode || !isNumber || !std::all_of(kinds.cbegin(), kinds.cend(), [](const QString &kind) {
                    return kind == kindName(false) || kind == kindName(true);
                })) {
                badLine(where, QStringLiteral("no such mode, seed or kind of files: ") + fields.mid(0, 3).join(QLatin1Char(' ')));
                continue;
            }
            for (const auto &kind : kinds) {
                const QString row = QStringLiteral("%1 %2 %3").arg(fields.at(0)).arg(seed).arg(kind);
                if (rows.contains(row)) {
                    badLine(where, QStringLiteral("a second line for ") + row);
                    continue;
                }
                rows.insert(row);
                QTest::newRow(qPrintable(row)) << seed << (kind == kindName(true)) << *mode << fields.value(4).trimmed() << QString();
            }
        }
        if (rows.isEmpty())
            badLine(listFile, QStringLiteral("no rounds in the replay list"));
    }

    // A round that failed once, with the operations it failed with: each
    // of them must still apply, or the line replays another round now.
    void replay()
    {
        QFETCH(quint64, seed);
        QFETCH(bool, onlineOnly);
        QFETCH(Mode, mode);
        QFETCH(QString, ops);
        QFETCH(QString, lineError);
        QVERIFY2(lineError.isEmpty(), qPrintable(lineError));
        std::optional<QList<Op>> given;
        if (!ops.isEmpty()) {
            QString error;
            given = parseOps(ops, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        check(seed, onlineOnly, mode, given, true);
    }

private:
    // The round's checks; a failure is reported with its operations (and
    // the shortest list that still fails, when asked for). With
    // `allMustApply`, given operations that no longer apply fail the round.
    void check(quint64 seed, bool onlineOnly, Mode mode, const std::optional<QList<Op>> &ops, bool allMustApply)
    {
        if (onlineOnly && !_noFrontReason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No FUSE front on this machine: ") + _noFrontReason));
        const auto outcome = Round(_server, seed, onlineOnly, mode).run(ops);
        QStringList unapplied;
        if (ops && allMustApply) {
            QStringList applied;
            for (const auto &op : outcome.ops)
                applied.append(op.text());
            for (const auto &op : *ops) {
                if (!applied.removeOne(op.text()))
                    unapplied.append(op.text());
            }
        }
        if (outcome.passed() && unapplied.isEmpty())
            return;
        auto shortest = outcome;
        QString failure = outcome.failure;
        QString message = outcome.message;
        if (!unapplied.isEmpty()) {
            failure = QStringLiteral("operations no longer apply");
            message = QStringLiteral("these operations no longer apply: %1 (shorten the round again from its seed)").arg(unapplied.join(QStringLiteral("; ")))
                + (outcome.passed() ? QString() : QStringLiteral("\nthe round failed too: %1\n%2").arg(outcome.failure, outcome.message));
        } else if (qEnvironmentVariableIntValue("QUILLMOOR_RANDOMSYNC_SHORTEN") == 1) {
            shortest = shorten(_server, seed, onlineOnly, mode, outcome);
            // The shortened round's findings: they name only what its own
            // operations did.
            message = shortest.message;
        }
        const QString text = QStringLiteral("seed: %1\nmode: %2\nkind: %3\nfailure: %4\nrights: %5\noperations: %6\nshortened: %7\n%8\n")
                                 .arg(seed)
                                 .arg(modeName(mode), kindName(onlineOnly), failure, outcome.setup, opsText(outcome.ops), opsText(shortest.ops),
                                     message);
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
