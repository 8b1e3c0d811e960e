// The shares of one file, 34,000 of them on the test server: from setting
// the path until every share is a row of the share model and sorted by the
// sorted share model, and the longest stall of the GUI thread meanwhile,
// beside the same list fetched as one plain request whose reply is only
// parsed. Prints both and the ratios.
//
//   filedetails_bench_sharelist [--rounds N]

#include "bestof.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "sharebench.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

using namespace VRN;

namespace {
// Used both to build the list and to check the results, so the server's answer and the expected
// counts cannot drift apart.
constexpr int shareCount = 34000;
}

int main(int argc, char *argv[])
{
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    // With offscreen the benchmark needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = Bench::intArgument(app.arguments(), QStringLiteral("--rounds"), 5);

    Test::SharingFixture fixture;
    if (!Bench::startSharingFixture(fixture)) {
        return 1;
    }
    QJsonArray shares;
    for (int i = 0; i < shareCount; ++i) {
        // Cycles through four share types: i = 0, 1, 2, 3 give 3, 0, 1, 4, then it starts again,
        // so each type gets 8,500 of the 34,000 shares.
        const int type = i % 4 == 0 ? 3 : (i % 4 == 1 ? 0 : (i % 4 == 2 ? 1 : 4));
        // Recipients repeat after 977 shares while tokens stay unique. Labels count down from
        // "Link 34000" to "Link 1", against the order of the list.
        shares.append(QJsonObject { { QStringLiteral("owner"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") },
            { QStringLiteral("share_type"), type }, { QStringLiteral("share_with"), QStringLiteral("recipient%1").arg(i % 977) },
            { QStringLiteral("share_with_displayname"), QStringLiteral("Recipient %1").arg(i % 977) },
            { QStringLiteral("token"), QStringLiteral("token%1").arg(i) }, { QStringLiteral("label"), QStringLiteral("Link %1").arg(shareCount - i) } });
    }
    fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("shares"), shares } });
    const int expectedRows = shareCount + 1; // with the internal link

    Bench::StallRounds model;
    Bench::StallRounds plain;
    for (int round = 0; round < rounds; ++round) {
        {
            // New models each round, so that every load starts empty. The sorted model is declared
            // second and therefore destroyed before its source.
            ShareModel shareModel;
            SortedShareModel sorted;
            // Connected before the path is set, so the sorted model follows the load and its work
            // falls inside the measured time.
            sorted.setSourceModel(&shareModel);
            shareModel.setAccountState(fixture.accountState());
            // The row count alone is not enough: the fetch must also have ended. Waits at most ten
            // minutes.
            const auto figures = Bench::measureUntil([&] { shareModel.setLocalPath(fixture.file()); },
                [&] { return sorted.rowCount() == expectedRows && !shareModel.fetchOngoing(); }, 600000);
            if (!figures.success) {
                std::fprintf(stderr, "share model did not load: %d rows\n", sorted.rowCount());
                return 1;
            }
            model.add(figures);
        }
        const auto request = Bench::measurePlainRequest(fixture.account(), QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares"),
            { { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") }, { QStringLiteral("reshares"), QStringLiteral("true") } },
            [](const QJsonDocument &json) {
                // A reply without these keys yields an empty array, hence 0 results, which the
                // check below rejects.
                return int(json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().size());
            });
        // Compared with shareCount and not expectedRows, because the raw reply has no row for the
        // internal link.
        if (!request.figures.success || request.results != shareCount) {
            std::fprintf(stderr, "plain request failed: %d\n", request.results);
            return 1;
        }
        plain.add(request.figures);
    }
    std::printf("share list of one file, %d shares, %d rounds\n", shareCount, rounds);
    std::printf("  share model + sorted:  %8.1f ms per load, longest stall %.1f ms (target < 100 ms)\n", model.totalMs / rounds, model.longestStallMs);
    std::printf("  plain request + parse: %8.1f ms per load, longest stall %.1f ms\n", plain.totalMs / rounds, plain.longestStallMs);
    // A plain side of zero prints a ratio of 0 instead of dividing by it.
    std::printf("  ratio model/plain: time %.2f, stall %.2f\n", plain.totalMs > 0 ? model.totalMs / plain.totalMs : 0.0,
        plain.longestStallMs > 0 ? model.longestStallMs / plain.longestStallMs : 0.0);
    std::printf("  longest stall of the model: %s the 100 ms target\n", model.longestStallMs < 100 ? "within" : "above");
    fixture.clear();
    return 0;
}
