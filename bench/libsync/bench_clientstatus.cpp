// 10,000 client-status reports through the account, one per event-loop
// turn as the sync code makes them, beside the same upsert run directly
// with QSqlQuery on a file of its own, once with the store's settings and
// once with SQLite's defaults (an fsync per statement). Prints the longest
// stall one call puts on the event loop, the mean and the total, and the
// ratios.
// Usage: libsync_bench_clientstatus [calls]

#include "account.h"
#include "clientstatusreportingdatabase.h"
#include "clientstatusreportingstatus.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// `longestNs` and `sumNs` cover only the time inside the calls. `totalSeconds` is the wall time of
// the whole loop, so it also holds work that a call puts off to a later turn.
struct Stalls
{
    qint64 longestNs = 0;
    qint64 sumNs = 0;
    double totalSeconds = 0;
};

// Runs `call` `count` times, each in its own turn of the event loop.
Stalls runInEventLoop(int count, const std::function<void(int)> &call)
{
    Stalls stalls;
    QElapsedTimer total;
    total.start();
    int done = 0;
    QEventLoop loop;
    // The function schedules itself again through its own variable. It and the counters are
    // captured by reference, which holds because exec() returns before they go out of scope.
    std::function<void()> next = [&] {
        QElapsedTimer one;
        one.start();
        call(done);
        const auto ns = one.nsecsElapsed();
        stalls.longestNs = std::max(stalls.longestNs, ns);
        stalls.sumNs += ns;
        // Counted after the call, so `call` sees 0 to count - 1 and `count` must be at least 1.
        // The last turn quits without setting another timer.
        if (++done == count) {
            loop.quit();
            return;
        }
        // A zero timer goes back through the event loop instead of calling directly, so other
        // pending events get their turn between two calls.
        QTimer::singleShot(0, &loop, next);
    };
    QTimer::singleShot(0, &loop, next);
    loop.exec();
    stalls.totalSeconds = double(total.nsecsElapsed()) / 1e9;
    return stalls;
}

// The mean is the time inside the calls divided by their number; the total is wall time, so it can
// be larger than mean times count.
void print(const char *name, const Stalls &s, int count)
{
    std::printf("%-28s longest %8.3f ms   mean %8.3f ms   total %8.3f s\n", name, double(s.longestNs) / 1e6,
        double(s.sumNs) / 1e6 / count, s.totalSeconds);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return 1;
    }

    // Set before the account is created and given its capabilities, so that the store is already
    // directed to the temporary folder when reports come in.
    VRN::ClientStatusReportingDatabase::dbPathForTesting = dir.filePath(QStringLiteral("facade.db"));
    const auto account = VRN::Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example.org")));
    account->setCapabilities({ { QStringLiteral("security_guard"), QVariantMap { { QStringLiteral("diagnostics"), true } } } });
    const auto facade = runInEventLoop(calls, [&](int i) {
        // Cycles through the status values 0 to 6, so the reports keep coming back to the same few
        // kinds.
        account->reportClientStatus(static_cast<VRN::ClientStatusReportingStatus>(i % 7));
    });

    // The bare statement, with the store's settings and with SQLite's defaults.
    const auto bareUpserts = [&](const QString &name, const QStringList &pragmas, Stalls *stalls) {
        // The name serves as connection name and file name, which keeps the two bare runs apart in
        // both.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dir.filePath(name + QStringLiteral(".db")));
        bool ok = db.open();
        for (const auto &pragma : pragmas) {
            // Once a step has failed, the chain skips the ones after it, and the check below
            // reports it.
            ok = ok && QSqlQuery(db).exec(pragma);
        }
        ok = ok && QSqlQuery(db).exec(QStringLiteral("CREATE TABLE clientstatusreporting(name VARCHAR(4096) PRIMARY KEY,"
                                                     "status INTEGER(8),count INTEGER,lastOccurrence INTEGER(8))"));
        if (!ok) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(db.lastError().text()));
            return false;
        }
        QSqlQuery query(db);
        // Prepared once outside the loop, so a timed call holds only the binding and the
        // execution.
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO clientstatusreporting (name, status, count, lastOccurrence) "
                                     "VALUES(:name, :status, :count, :lastOccurrence) ON CONFLICT(name) DO UPDATE SET "
                                     "count = count + 1, lastOccurrence = :lastOccurrence;"));
        *stalls = runInEventLoop(calls, [&](int i) {
            // Seven names in turn: call 0 inserts "kind-0", and call 7 meets the same key and
            // raises its count through the DO UPDATE branch. The table never grows beyond seven
            // rows, so nearly all calls of a long run measure the update.
            query.bindValue(QStringLiteral(":name"), QByteArray("kind-") + QByteArray::number(i % 7));
            query.bindValue(QStringLiteral(":status"), i % 7);
            query.bindValue(QStringLiteral(":count"), 1);
            query.bindValue(QStringLiteral(":lastOccurrence"), QDateTime::currentMSecsSinceEpoch());
            query.exec();
        });
        return true;
    };
    Stalls bare;
    Stalls defaults;
    if (!bareUpserts(QStringLiteral("bare"), { QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=NORMAL") }, &bare)
        || !bareUpserts(QStringLiteral("defaults"), {}, &defaults)) {
        return 1;
    }

    // Divides `a` by `b`, so a longest call of 2 ms against 0.5 ms prints 4.00x. The lower bound
    // of 1 ns keeps the divisor from being zero.
    const auto ratio = [](const char *name, const Stalls &a, const Stalls &b) {
        std::printf("%-28s longest %8.2fx   mean %8.2fx   total %8.2fx\n", name,
            double(a.longestNs) / double(std::max<qint64>(1, b.longestNs)), double(a.sumNs) / double(std::max<qint64>(1, b.sumNs)),
            a.totalSeconds / b.totalSeconds);
    };
    std::printf("%d reports, one per event-loop turn\n", calls);
    print("Account::reportClientStatus", facade, calls);
    print("bare upsert, store's pragmas", bare, calls);
    print("bare upsert, SQLite defaults", defaults, calls);
    ratio("account / bare upsert", facade, bare);
    ratio("account / SQLite defaults", facade, defaults);
    return 0;
}
