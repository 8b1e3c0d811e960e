// One server listing of many sub-folders in the folder trees: the
// selective-sync tree and the folder wizard's remote-folder page, each fed
// the listing as a canned server answer. Measures the time from the request
// until the tree shows every folder, the longest stall of the event loop
// (the largest gap between ticks of a 1 ms timer, up to a second after the
// tree was shown) and how far the process's
// memory peaked above where it started, beside a plain QTreeWidget filled
// with the same names. Each tree is measured in a process of its own. Prints
// both sides and the ratios.
//
//   folders_bench_foldertrees [--folders N]

#include "account.h"
#include "benchprocess.h"
#include "configfile.h"
#include "fakenetwork.h"
#include "folderdialogs/folderwizardremotepath.h"
#include "folderdialogs/selectivesyncdialog.h"
#include "folders/folderman.h"
#include "stallwatch.h"
#include "testcredentials.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <optional>

using namespace VRN;

namespace {

struct Figures
{
    double shownMs = 0;
    double longestStallMs = 0;
    double peakGrowthMiB = 0;
    int items = 0;
    double processPeakMiB = 0;
};

QString folderName(int i)
{
    return QStringLiteral("Folder %1").arg(i, 5, 10, QLatin1Char('0'));
}

QByteArray listing(const QString &davPath, int folders)
{
    const QByteArray collection = "<d:propstat><d:prop><d:resourcetype><d:collection/></d:resourcetype><hf:size>4096</hf:size></d:prop>"
                                  "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>";
    QByteArray body = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:hf=\"http://harrowfield.org/ns\" "
                      "xmlns:bm=\"http://brightmere.org/ns\">";
    body += "<d:response><d:href>" + QUrl::toPercentEncoding(davPath, "/") + "</d:href>" + collection + "</d:response>";
    for (int i = 0; i < folders; ++i) {
        body += "<d:response><d:href>" + QUrl::toPercentEncoding(davPath + folderName(i) + QLatin1Char('/'), "/") + "</d:href>"
            + collection + "</d:response>";
    }
    return body + "</d:multistatus>";
}

AccountPtr listingAccount(const QByteArray &body)
{
    auto account = Account::create();
    account->setUrl(QUrl(QStringLiteral("https://cloud.example")));
    account->setDavUser(QStringLiteral("alice"));
    account->setCredentials(new Test::TestCredentials(QStringLiteral("alice"), QStringLiteral("secret"), [body] {
        auto manager = new Test::FakeAccessManager;
        manager->setHandler([body](const Test::FakeAccessManager::Request &) {
            return Test::FakeResponse(207, { { "Content-Type", "application/xml; charset=utf-8" } }, body);
        });
        return manager;
    }));
    return account;
}

// Runs `start`, then the event loop until the tree shows `expected` items
// and one more turn has laid out and painted them.
Figures measure(const std::function<void()> &start, const std::function<int()> &shownItems, int expected)
{
    // The peak starts again from where the process is now.
    Bench::resetPeakRss();
    const auto startKiB = Bench::peakRssKiB();
    Bench::StallWatch stalls;
    stalls.start();
    start();
    while (shownItems() < expected && stalls.elapsedMs() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
    const auto shownMs = stalls.elapsedMs();
    // Work that follows the first showing (a second listing, say) stalls
    // the user as well.
    while (stalls.elapsedMs() - shownMs < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    const auto longestStallMs = stalls.stop();
    return { shownMs, longestStallMs, double(Bench::peakRssKiB() - startKiB) / 1024.0, shownItems(),
        double(Bench::peakRssKiB()) / 1024.0 };
}

void report(const char *what, int folders, const Figures &ours, const Figures &plain)
{
    std::printf("%s, %d sub-folders: shown %s in %.0f ms, longest stall %.0f ms, memory peak +%.1f MiB (process %.1f MiB); "
                "plain tree %.0f ms, stall %.0f ms, +%.1f MiB (process %.1f MiB); ratio time %.1fx, memory growth %.1fx\n",
        what, folders, ours.items >= folders ? "all" : "NOT all", ours.shownMs, ours.longestStallMs, ours.peakGrowthMiB, ours.processPeakMiB,
        plain.shownMs, plain.longestStallMs, plain.peakGrowthMiB, plain.processPeakMiB, plain.shownMs > 0 ? ours.shownMs / plain.shownMs : 0.0,
        plain.peakGrowthMiB > 0 ? ours.peakGrowthMiB / plain.peakGrowthMiB : 0.0);
}

// Each tree in a process of its own, so that one's freed memory does not
// hide the next one's growth.
Figures runScenario(const QString &scenario, int folders)
{
    if (scenario == QLatin1String("plain")) {
        // The lower bound: the same names as items of a plain tree, one icon.
        QTreeWidget tree;
        tree.setSortingEnabled(true);
        tree.show();
        const QIcon icon = QFileIconProvider().icon(QFileIconProvider::Folder);
        QTreeWidgetItem *root = nullptr;
        return measure(
            [&] {
                root = new QTreeWidgetItem(&tree, { QStringLiteral("root") });
                for (int i = 0; i < folders; ++i) {
                    auto item = new QTreeWidgetItem(root, { folderName(i) });
                    item->setIcon(0, icon);
                }
                root->setExpanded(true);
            },
            [&] { return root ? root->childCount() : 0; }, folders);
    }
    auto account = listingAccount(listing(QStringLiteral("/remote.php/dav/files/alice/"), folders));
    if (scenario == QLatin1String("selective")) {
        SelectiveSyncWidget widget(account);
        widget.show();
        return measure([&] { widget.setRemoteFolder(QString(), QStringLiteral("alice"), {}); },
            [&] { return widget.folderTree()->topLevelItem(0) ? widget.folderTree()->topLevelItem(0)->childCount() : 0; }, folders);
    }
    FolderWizardRemotePath page(account);
    page.show();
    const auto tree = page.folderTreeWidget();
    return measure([&] { page.initializePage(); }, [&] { return tree->topLevelItem(0) ? tree->topLevelItem(0)->childCount() : 0; },
        folders);
}

std::optional<Figures> inChildProcess(const QString &scenario, int folders)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--folders"), QString::number(folders), QStringLiteral("--scenario"), scenario });
    if (!child.waitForFinished(300000) || child.exitCode() != 0) {
        return std::nullopt;
    }
    const auto fields = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
    if (fields.size() != 5) {
        return std::nullopt;
    }
    return Figures { fields.at(0).toDouble(), fields.at(1).toDouble(), fields.at(2).toDouble(), fields.at(3).toInt(), fields.at(4).toDouble() };
}

}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto arguments = app.arguments();
    const auto value = [&arguments](const QString &option) {
        const auto index = arguments.indexOf(option);
        return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
    };
    const int folders = value(QStringLiteral("--folders")).isEmpty() ? 20000 : value(QStringLiteral("--folders")).toInt();
    const auto scenario = value(QStringLiteral("--scenario"));

    if (!scenario.isEmpty()) {
        QTemporaryDir config;
        ConfigFile::setConfDir(config.path());
        FolderMan::instance();
        const auto figures = runScenario(scenario, folders);
        std::fflush(stderr);
        std::printf("%f %f %f %d %f\n", figures.shownMs, figures.longestStallMs, figures.peakGrowthMiB, figures.items, figures.processPeakMiB);
        return 0;
    }

    const auto plain = inChildProcess(QStringLiteral("plain"), folders);
    const auto selective = inChildProcess(QStringLiteral("selective"), folders);
    const auto page = inChildProcess(QStringLiteral("page"), folders);
    if (!plain || !selective || !page) {
        std::printf("a scenario failed\n");
        return 1;
    }
    report("selective sync tree", folders, *selective, *plain);
    report("remote folder page", folders, *page, *plain);
    return 0;
}
