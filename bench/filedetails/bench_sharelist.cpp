// The shares of one file, 1,000 of them on the test server: from setting
// the path until every share is a row of the share model and sorted by the
// sorted share model, and the longest stall of the GUI thread meanwhile,
// beside the same list fetched as one plain request whose reply is only
// parsed. Prints both and the ratios.
//
//   filedetails_bench_sharelist [--rounds N]

#include "filedetails/sharingfixture.h"
#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "stallmeter.h"

#include <QApplication>
#include <QTest>

#include <cstdio>

using namespace VRN;

namespace {
constexpr int shareCount = 1000;
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = roundsArgument(app.arguments(), 5);

    Test::SharingFixture fixture;
    if (!fixture.start()) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(fixture.errorString()));
        return 1;
    }
    QJsonArray shares;
    for (int i = 0; i < shareCount; ++i) {
        const int type = i % 4 == 0 ? 3 : (i % 4 == 1 ? 0 : (i % 4 == 2 ? 1 : 4));
        shares.append(QJsonObject { { QStringLiteral("owner"), QStringLiteral("alice") }, { QStringLiteral("path"), QStringLiteral("/Shared/report.txt") },
            { QStringLiteral("share_type"), type }, { QStringLiteral("share_with"), QStringLiteral("recipient%1").arg(i % 977) },
            { QStringLiteral("share_with_displayname"), QStringLiteral("Recipient %1").arg(i % 977) },
            { QStringLiteral("token"), QStringLiteral("token%1").arg(i) }, { QStringLiteral("label"), QStringLiteral("Link %1").arg(shareCount - i) } });
    }
    fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("shares"), shares } });
    const int expectedRows = shareCount + 1; // with the internal link

    qint64 modelTotal = 0;
    qint64 modelStall = 0;
    qint64 plainTotal = 0;
    qint64 plainStall = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            ShareModel model;
            SortedShareModel sorted;
            sorted.setSourceModel(&model);
            model.setAccountState(fixture.accountState());
            StallMeter meter;
            QElapsedTimer clock;
            clock.start();
            model.setLocalPath(fixture.file());
            if (!QTest::qWaitFor([&] { return sorted.rowCount() == expectedRows && !model.fetchOngoing(); }, 60000)) {
                std::fprintf(stderr, "share model did not load: %d rows\n", sorted.rowCount());
                return 1;
            }
            modelTotal += clock.elapsed();
            modelStall = std::max(modelStall, meter.longest);
        }
        {
            StallMeter meter;
            QElapsedTimer clock;
            clock.start();
            auto job = new JsonApiJob(fixture.account(), QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("path"), QStringLiteral("/Shared/report.txt"));
            query.addQueryItem(QStringLiteral("reshares"), QStringLiteral("true"));
            job->addQueryParams(query);
            int rows = -1;
            QObject::connect(job, &JsonApiJob::jsonReceived, [&rows](const QJsonDocument &json) {
                rows = int(json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toArray().size());
            });
            job->start();
            if (!QTest::qWaitFor([&rows] { return rows >= 0; }, 60000) || rows != shareCount) {
                std::fprintf(stderr, "plain request failed: %d\n", rows);
                return 1;
            }
            plainTotal += clock.elapsed();
            plainStall = std::max(plainStall, meter.longest);
        }
    }
    std::printf("share list of one file, %d shares, %d rounds\n", shareCount, rounds);
    std::printf("  share model + sorted:  %8.1f ms per load, longest stall %lld ms\n", double(modelTotal) / rounds, modelStall);
    std::printf("  plain request + parse: %8.1f ms per load, longest stall %lld ms\n", double(plainTotal) / rounds, plainStall);
    std::printf("  ratio model/plain: time %.2f, stall %.2f\n", plainTotal ? double(modelTotal) / plainTotal : 0.0,
        plainStall ? double(modelStall) / plainStall : 0.0);
    fixture.clear();
    return 0;
}
