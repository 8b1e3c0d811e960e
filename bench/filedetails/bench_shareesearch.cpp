// A recipient search with 350 results (50 of each of seven kinds) against a
// block list of 200 recipients: from the search's start until the rows are
// in the sharee model, and the longest stall of the GUI thread meanwhile
// (target: below 100 ms), beside the same request sent as a plain job whose
// reply is only parsed. Prints both and the ratios.
//
//   filedetails_bench_shareesearch [--rounds N]

#include "filedetails/sharingfixture.h"
#include "filedetails/shareemodel.h"
#include "stallmeter.h"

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
    const int rounds = roundsArgument(app.arguments(), 5);

    Test::SharingFixture fixture;
    if (!fixture.start()) {
        std::fprintf(stderr, "fixture: %s\n", qPrintable(fixture.errorString()));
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

    qint64 modelTotal = 0;
    qint64 modelStall = 0;
    qint64 plainTotal = 0;
    qint64 plainStall = 0;
    int shownRows = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            ShareeModel model;
            model.setAccountState(fixture.accountState());
            model.setShareeBlocklist(blocklist);
            model.setSearchDelay(1);
            model.setLookupMode(ShareeModel::LookupMode::GlobalSearch);
            StallMeter meter;
            QElapsedTimer clock;
            clock.start();
            model.setSearchString(QStringLiteral("member"));
            if (!QTest::qWaitFor([&] { return model.rowCount() > 0 && !model.fetchOngoing(); }, 60000)) {
                std::fprintf(stderr, "sharee search did not finish\n");
                return 1;
            }
            modelTotal += clock.elapsed();
            modelStall = std::max(modelStall, meter.longest);
            shownRows = model.rowCount();
        }
        {
            StallMeter meter;
            QElapsedTimer clock;
            clock.start();
            auto job = new JsonApiJob(fixture.account(), QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("search"), QStringLiteral("member"));
            query.addQueryItem(QStringLiteral("itemType"), QStringLiteral("file"));
            query.addQueryItem(QStringLiteral("page"), QStringLiteral("1"));
            query.addQueryItem(QStringLiteral("perPage"), QStringLiteral("50"));
            query.addQueryItem(QStringLiteral("lookup"), QStringLiteral("true"));
            job->addQueryParams(query);
            int results = -1;
            QObject::connect(job, &JsonApiJob::jsonReceived, [&results](const QJsonDocument &json) {
                const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
                results = 0;
                for (auto it = data.begin(); it != data.end(); ++it) {
                    results += int(it.value().toArray().size());
                }
            });
            job->start();
            if (!QTest::qWaitFor([&results] { return results >= 0; }, 60000) || results != 350) {
                std::fprintf(stderr, "plain request: %d results\n", results);
                return 1;
            }
            plainTotal += clock.elapsed();
            plainStall = std::max(plainStall, meter.longest);
        }
    }
    std::printf("recipient search, 350 results, 200 blocked recipients, %d rounds (%d rows shown)\n", rounds, shownRows);
    std::printf("  sharee model:          %8.1f ms per search, longest stall %lld ms (target < 100 ms)\n", double(modelTotal) / rounds, modelStall);
    std::printf("  plain request + parse: %8.1f ms per search, longest stall %lld ms\n", double(plainTotal) / rounds, plainStall);
    std::printf("  ratio model/plain: time %.2f, stall %.2f\n", plainTotal ? double(modelTotal) / plainTotal : 0.0,
        plainStall ? double(modelStall) / plainStall : 0.0);
    fixture.clear();
    return modelStall < 100 ? 0 : 2;
}
