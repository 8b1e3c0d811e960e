// A recipient search with 350 results (50 of each of seven kinds) against a
// block list of 200 recipients: from the search's start until the rows are
// in the sharee model, and the longest stall of the GUI thread meanwhile
// (target: below 100 ms), beside the same request sent as a plain job whose
// reply is only parsed. Prints both and the ratios.
//
//   filedetails_bench_shareesearch [--rounds N]

#include "bestof.h"
#include "filedetails/shareemodel.h"
#include "sharebench.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

using namespace VRN;

namespace {
constexpr int perKind = 50;
const int kinds[] = { 0, 1, 4, 6, 7, 10 };
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = Bench::intArgument(app.arguments(), QStringLiteral("--rounds"), 5);

    Test::SharingFixture fixture;
    if (!Bench::startSharingFixture(fixture)) {
        return 1;
    }
    // Six kinds in the directory plus the lookup list: 350 results for "member".
    QJsonArray directory;
    QJsonArray lookup;
    QVariantList blocklist;
    for (const int kind : kinds) {
        for (int i = 0; i < perKind + 34; ++i) {
            const auto id = QStringLiteral("member-%1-%2").arg(kind).arg(i);
            directory.append(QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("name"), QStringLiteral("Member %1 %2").arg(kind).arg(i) },
                { QStringLiteral("type"), kind } });
            // 200 blocked in all: some of them among the results.
            if (i % 3 == 0 && blocklist.size() < 200) {
                blocklist.append(QVariant::fromValue(ShareePtr::create(id, QString(), static_cast<Sharee::Type>(kind))));
            }
        }
    }
    for (int i = 0; i < perKind; ++i) {
        lookup.append(QJsonObject { { QStringLiteral("id"), QStringLiteral("member%1@far.example").arg(i) }, { QStringLiteral("name"), QStringLiteral("Far member %1").arg(i) } });
    }
    while (blocklist.size() < 200) {
        blocklist.append(QVariant::fromValue(ShareePtr::create(QStringLiteral("other%1").arg(blocklist.size()), QString(), Sharee::User)));
    }
    fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("directory"), directory }, { QStringLiteral("lookup"), lookup } });

    Bench::StallRounds model;
    Bench::StallRounds plain;
    int shownRows = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            ShareeModel sharees;
            sharees.setAccountState(fixture.accountState());
            sharees.setShareeBlocklist(blocklist);
            sharees.setSearchDelay(1);
            sharees.setLookupMode(ShareeModel::LookupMode::GlobalSearch);
            const auto figures = Bench::measureUntil([&] { sharees.setSearchString(QStringLiteral("member")); },
                [&] { return sharees.rowCount() > 0 && !sharees.fetchOngoing(); }, 60000);
            if (!figures.success) {
                std::fprintf(stderr, "sharee search did not finish\n");
                return 1;
            }
            model.add(figures);
            shownRows = sharees.rowCount();
        }
        const auto request = Bench::measurePlainRequest(fixture.account(), QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"),
            { { QStringLiteral("search"), QStringLiteral("member") }, { QStringLiteral("itemType"), QStringLiteral("file") },
                { QStringLiteral("page"), QStringLiteral("1") }, { QStringLiteral("perPage"), QStringLiteral("50") },
                { QStringLiteral("lookup"), QStringLiteral("true") } },
            [](const QJsonDocument &json) {
                const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
                int results = 0;
                for (auto it = data.begin(); it != data.end(); ++it) {
                    results += int(it.value().toArray().size());
                }
                return results;
            });
        if (!request.figures.success || request.results != 350) {
            std::fprintf(stderr, "plain request: %d results\n", request.results);
            return 1;
        }
        plain.add(request.figures);
    }
    std::printf("recipient search, 350 results, 200 blocked recipients, %d rounds (%d rows shown)\n", rounds, shownRows);
    std::printf("  sharee model:          %8.1f ms per search, longest stall %.1f ms (target < 100 ms)\n", model.totalMs / rounds, model.longestStallMs);
    std::printf("  plain request + parse: %8.1f ms per search, longest stall %.1f ms\n", plain.totalMs / rounds, plain.longestStallMs);
    std::printf("  ratio model/plain: time %.2f, stall %.2f\n", plain.totalMs > 0 ? model.totalMs / plain.totalMs : 0.0,
        plain.longestStallMs > 0 ? model.longestStallMs / plain.longestStallMs : 0.0);
    fixture.clear();
    return model.longestStallMs < 100 ? 0 : 2;
}
