// One search over 20 providers with 25 results each on the test server.
// Measures the time from the end of the edit wait until all 500 rows are in
// the model, and the longest stall of the GUI thread meanwhile (the largest
// gap between ticks of a 1 ms timer), beside the same 20 requests sent as
// plain JSON jobs whose replies are only parsed. Prints both and the ratios.
//
//   search_bench_unifiedsearch [--rounds N]

#include "bestof.h"
#include "jsonapijob.h"
#include "search/searchfixture.h"
#include "search/unifiedsearchresultslistmodel.h"
#include "stallwatch.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace VRN;

namespace {
// The two constants fix both the served data and the expected total: 20 x 25 = 500 rows, which
// both sides must reach.
constexpr int providerCount = 20;
constexpr int resultCount = 25;
}

int main(int argc, char *argv[])
{
    // Has to be set before the QApplication is created, which picks its platform plugin then. With
    // "offscreen" no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = Bench::intArgument(app.arguments(), QStringLiteral("--rounds"), 5);

    Test::SearchServerFixture fixture;
    if (!fixture.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(fixture.server().errorString()));
        return 1;
    }
    QJsonArray providers;
    for (int p = 0; p < providerCount; ++p) {
        QJsonArray entries;
        for (int r = 0; r < resultCount; ++r) {
            // The number in the link is unique for each entry as long as resultCount is at most
            // 100: result 4 of provider 3 gets 304.
            auto entry = Test::searchEntry(QStringLiteral("Result %1 of provider %2").arg(r).arg(p),
                QStringLiteral("/Folder %1").arg(r), QStringLiteral("/index.php/f/%1").arg(p * 100 + r));
            // Depends on the result alone, so the 500 entries share 25 different thumbnail
            // addresses.
            entry.insert(QStringLiteral("thumbnailUrl"), QStringLiteral("/index.php/core/preview?fileId=%1").arg(r));
            entry.insert(QStringLiteral("icon"), QStringLiteral("icon-folder"));
            entries.append(entry);
        }
        auto provider = Test::searchProvider(QStringLiteral("provider-%1").arg(p), QStringLiteral("Provider %1").arg(p), entries, p % 7);
        // One page has room for all the entries of a provider, matching the single request per
        // provider on the plain side.
        provider.insert(QStringLiteral("pageSize"), resultCount);
        providers.append(provider);
    }
    fixture.setProviders(providers);
    auto state = fixture.addAccount();

    // One sum for each side, filled once per round, so that both are averaged over the same number
    // of rounds.
    Bench::StallRounds modelRounds;
    Bench::StallRounds plainRounds;
    for (int round = 0; round < rounds; ++round) {
        {
            // A new model each round, in a scope of its own, so that it is gone before the plain
            // requests are measured.
            UnifiedSearchResultsListModel model(state);
            model.setEditWaitForTest(std::chrono::milliseconds(1));
            // The provider list once, outside the measurement.
            model.setSearchTerm(QStringLiteral("warm"));
            // "warm" is in none of the titles, so this search is expected to end with no rows and
            // the state NothingFound.
            QTest::qWaitFor([&model] { return !model.waitingForSearchTermEditEnd() && !model.isSearchInProgress() && model.rowCount() == 0; }, 10000);
            QTest::qWaitFor([&model] { return model.searchState() == UnifiedSearchResultsListModel::SearchState::NothingFound; }, 10000);
            // Lets the event loop work off what the warm-up left behind, so that it does not count
            // as a stall of the real search.
            QTest::qWait(200);

            // Started before the term is set, so that work done inside setSearchTerm itself shows
            // up as a stall. The clock starts only after that call has returned.
            Bench::StallWatch stalls;
            stalls.start();
            model.setSearchTerm(QStringLiteral("result"));
            QElapsedTimer clock;
            clock.start();
            // Both conditions are needed: all rows present and no search still running. The count
            // must match exactly, so one row too many ends in the timeout as well. Events are
            // processed while waiting, which lets the replies arrive.
            if (!QTest::qWaitFor([&model] { return model.rowCount() == providerCount * resultCount && !model.isSearchInProgress(); }, 30000)) {
                std::fprintf(stderr, "model search did not finish: %d rows\n", model.rowCount());
                return 1;
            }
            modelRounds.add({ true, double(clock.nsecsElapsed()) / 1e6, stalls.longestStallMs() });
        }
        {
            // The reply handlers change these two by reference. The measurement succeeds once
            // pending is 0, when all 20 replies have been handled.
            int pending = providerCount;
            int rows = 0;
            const auto figures = Bench::measureUntil(
                [&] {
                    for (int p = 0; p < providerCount; ++p) {
                        auto job = new JsonApiJob(state->account(), QStringLiteral("ocs/v2.php/search/providers/provider-%1/search").arg(p));
                        QUrlQuery query;
                        query.addQueryItem(QStringLiteral("term"), QStringLiteral("result"));
                        job->addQueryParams(query);
                        QObject::connect(job, &JsonApiJob::jsonReceived, [&pending, &rows](const QJsonDocument &json, int) {
                            // A missing key gives an empty object or array at each step, so a
                            // reply without entries adds 0 rows but still counts as answered.
                            rows += int(json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject()
                                            .value(QStringLiteral("entries")).toArray().size());
                            --pending;
                        });
                        // All jobs are started in one go without waiting for replies, each after
                        // its handler is connected.
                        job->start();
                    }
                },
                [&pending] { return pending == 0; }, 30000);
            // pending counts only replies, so the row total is checked too; otherwise empty
            // answers would pass as a fast run.
            if (!figures.success || rows != providerCount * resultCount) {
                std::fprintf(stderr, "plain requests did not finish\n");
                return 1;
            }
            plainRounds.add(figures);
        }
    }
    // The model's figure includes its 1 ms edit wait.
    std::printf("unified search, %d providers x %d results, %d rounds\n", providerCount, resultCount, rounds);
    // The time is a mean over the rounds, while the stall is printed undivided.
    std::printf("  model:          %8.1f ms per search, longest stall %.1f ms\n", modelRounds.totalMs / rounds, modelRounds.longestStallMs);
    std::printf("  plain requests: %8.1f ms per search, longest stall %.1f ms\n", plainRounds.totalMs / rounds, plainRounds.longestStallMs);
    // Above 1 the model is slower than the bare requests: 60 ms against 40 ms prints 1.50. A plain
    // figure of 0 prints 0.00 instead of dividing by it.
    std::printf("  ratio model/plain: time %.2f, stall %.2f\n", plainRounds.totalMs > 0 ? modelRounds.totalMs / plainRounds.totalMs : 0.0,
        plainRounds.longestStallMs > 0 ? modelRounds.longestStallMs / plainRounds.longestStallMs : 0.0);
    // Done while the application object and the test server still exist, as both are destroyed
    // only when main returns.
    AccountManager::instance()->shutdown();
    return 0;
}
