// Recipient searches: from the search's start until the rows are in the
// sharee model, and the longest stall of the GUI thread meanwhile (target:
// below 100 ms), beside the same request sent as a plain job whose reply is
// only parsed. Prints both and the ratios, for three searches:
//   - the test server's directory: 350 results (50 of each of seven kinds)
//     against a block list of 200 recipients;
//   - an item with 34,000 shares (a block list of 34,000 recipients) and a
//     server that answers with 6,000 results, beyond the page of 50 per
//     kind that was asked for but within the size of a small answer: the
//     model lists the page, the plain side parses them all;
//   - the same item and 90,000 results: the model stops reading such an
//     answer and reports it, the plain side parses it whole.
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

struct Search
{
    QString name;
    QVariantList blocklist;
    int results = 0; // what the server sends
};

int countResults(const QJsonDocument &json)
{
    const auto data = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    int results = 0;
    for (auto it = data.begin(); it != data.end(); ++it) {
        results += int(it.value().toArray().size());
    }
    return results;
}

// Runs `search` `rounds` times through the sharee model and as a plain
// request, and prints the figures; false when a side failed.
bool measure(Test::SharingFixture &fixture, const Search &search, int rounds, double *longestStallMs)
{
    Bench::StallRounds model;
    Bench::StallRounds plain;
    int shownRows = 0;
    QString refusal;
    QElapsedTimer blocking;
    qint64 blocklistNsecs = 0;
    for (int round = 0; round < rounds; ++round) {
        {
            ShareeModel sharees;
            sharees.setAccountState(fixture.accountState());
            blocking.start();
            sharees.setShareeBlocklist(search.blocklist);
            blocklistNsecs = std::max(blocklistNsecs, blocking.nsecsElapsed());
            sharees.setSearchDelay(1);
            sharees.setLookupMode(ShareeModel::LookupMode::GlobalSearch);
            bool failed = false;
            QObject::connect(&sharees, &ShareeModel::displayErrorMessage, [&](int, const QString &message) {
                failed = true;
                refusal = message;
            });
            const auto figures = Bench::measureUntil([&] { sharees.setSearchString(QStringLiteral("member")); },
                [&] { return (sharees.rowCount() > 0 || failed) && !sharees.fetchOngoing(); }, 600000);
            if (!figures.success) {
                std::fprintf(stderr, "%s: sharee search did not finish\n", qPrintable(search.name));
                return false;
            }
            model.add(figures);
            shownRows = sharees.rowCount();
        }
        const auto request = Bench::measurePlainRequest(fixture.account(), QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/sharees"),
            { { QStringLiteral("search"), QStringLiteral("member") }, { QStringLiteral("itemType"), QStringLiteral("file") },
                { QStringLiteral("page"), QStringLiteral("1") }, { QStringLiteral("perPage"), QString::number(perKind) },
                { QStringLiteral("lookup"), QStringLiteral("true") } },
            countResults);
        if (!request.figures.success || request.results != search.results) {
            std::fprintf(stderr, "%s: plain request: %d results\n", qPrintable(search.name), request.results);
            return false;
        }
        plain.add(request.figures);
    }
    std::printf("%s, %d rounds (%d rows shown%s%s)\n", qPrintable(search.name), rounds, shownRows, refusal.isEmpty() ? "" : "; refused: ",
        qPrintable(refusal));
    std::printf("  block list of %lld set: %8.1f ms\n", static_cast<long long>(search.blocklist.size()), double(blocklistNsecs) / 1e6);
    std::printf("  sharee model:          %8.1f ms per search, longest stall %.1f ms (target < 100 ms)\n", model.totalMs / rounds, model.longestStallMs);
    std::printf("  plain request + parse: %8.1f ms per search, longest stall %.1f ms\n", plain.totalMs / rounds, plain.longestStallMs);
    std::printf("  ratio model/plain: time %.2f, stall %.2f\n", plain.totalMs > 0 ? model.totalMs / plain.totalMs : 0.0,
        plain.longestStallMs > 0 ? model.longestStallMs / plain.longestStallMs : 0.0);
    *longestStallMs = std::max(*longestStallMs, model.longestStallMs);
    return true;
}

// The server's directory: six kinds plus the lookup list, 350 results for
// "member"; 200 recipients blocked, some of them among the results.
Search directorySearch(Test::SharingFixture &fixture)
{
    Search search { QStringLiteral("recipient search, 350 results, 200 blocked recipients"), {}, 350 };
    QJsonArray directory;
    QJsonArray lookup;
    for (const int kind : kinds) {
        for (int i = 0; i < perKind + 34; ++i) {
            const auto id = QStringLiteral("member-%1-%2").arg(kind).arg(i);
            directory.append(QJsonObject { { QStringLiteral("id"), id }, { QStringLiteral("name"), QStringLiteral("Member %1 %2").arg(kind).arg(i) },
                { QStringLiteral("type"), kind } });
            if (i % 3 == 0 && search.blocklist.size() < 200) {
                search.blocklist.append(QVariant::fromValue(ShareePtr::create(id, QString(), static_cast<Sharee::Type>(kind))));
            }
        }
    }
    for (int i = 0; i < perKind; ++i) {
        lookup.append(QJsonObject { { QStringLiteral("id"), QStringLiteral("member%1@far.example").arg(i) }, { QStringLiteral("name"), QStringLiteral("Far member %1").arg(i) } });
    }
    while (search.blocklist.size() < 200) {
        search.blocklist.append(QVariant::fromValue(ShareePtr::create(QStringLiteral("other%1").arg(search.blocklist.size()), QString(), Sharee::User)));
    }
    fixture.server().control("POST", QStringLiteral("sharing"), { { QStringLiteral("directory"), directory }, { QStringLiteral("lookup"), lookup } });
    return search;
}

// `results` in one answer, as many of each of six kinds; the item's 34,000
// shares block every other result of each kind, up to the 11,333rd.
Search floodedSearch(Test::SharingFixture &fixture, int results, const char *resultsText)
{
    constexpr int shares = 34000;
    Search search { QStringLiteral("recipient search, %1 results sent, 34,000 shares blocked").arg(QLatin1String(resultsText)), {}, results };
    const char *const keys[] = { "users", "groups", "emails", "remotes", "circles", "rooms" };
    QJsonObject data;
    for (int k = 0; k < 6; ++k) {
        QJsonArray entries;
        for (int i = 0; i < results / 6; ++i) {
            entries.append(QJsonObject { { QStringLiteral("label"), QStringLiteral("Member %1 %2").arg(kinds[k]).arg(i) },
                { QStringLiteral("value"), QJsonObject { { QStringLiteral("shareType"), kinds[k] }, { QStringLiteral("shareWith"), QStringLiteral("member-%1-%2").arg(kinds[k]).arg(i) } } } });
        }
        data.insert(QLatin1String(keys[k]), entries);
    }
    for (int i = 0; i < shares; ++i) {
        const int kind = kinds[i % 6];
        search.blocklist.append(QVariant::fromValue(ShareePtr::create(QStringLiteral("member-%1-%2").arg(kind).arg(i / 6 * 2), QString(), static_cast<Sharee::Type>(kind))));
    }
    const QJsonObject reply { { QStringLiteral("ocs"), QJsonObject { { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), 200 } } }, { QStringLiteral("data"), data } } } };
    fixture.server().addFault({ { QStringLiteral("path"), QStringLiteral("/sharees") }, { QStringLiteral("times"), 0 }, { QStringLiteral("status"), 200 },
        { QStringLiteral("content_type"), QStringLiteral("application/json") },
        { QStringLiteral("body"), QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)) } });
    return search;
}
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
    double longestStallMs = 0;
    if (!measure(fixture, directorySearch(fixture), rounds, &longestStallMs)) {
        return 1;
    }
    fixture.server().clearFaults();
    if (!measure(fixture, floodedSearch(fixture, 6000, "6,000"), rounds, &longestStallMs)) {
        return 1;
    }
    fixture.server().clearFaults();
    if (!measure(fixture, floodedSearch(fixture, 90000, "90,000"), rounds, &longestStallMs)) {
        return 1;
    }
    fixture.server().clearFaults();
    fixture.clear();
    return longestStallMs < 100 ? 0 : 2;
}
