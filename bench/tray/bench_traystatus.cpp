// 100 sync folders report 10,000 progress steps while their files transfer,
// each delivered through the event loop as a running sync delivers them. The
// tray recomputes its icon and tool tip over all folders on each report.
// Measures the longest stall of the GUI thread (the largest gap between
// ticks of a 1 ms timer) and the total time, beside the same reports
// delivered to a receiver that computes nothing. Prints both and the ratios.
//
//   tray_bench_traystatus [--folders N] [--reports N]

#include "bestof.h"
#include "folderfixture.h"
#include "harrowfieldgui.h"
#include "progressdispatcher.h"
#include "stallwatch.h"
#include "tray/systray.h"

#include <QApplication>

#include <cstdio>

using namespace VRN;

namespace {
// Delivers the reports one per event-loop turn while a 1 ms timer ticks.
Bench::StallFigures deliver(int reports)
{
    ProgressInfo progress;
    progress._runStatus = ProgressInfo::Propagating;
    int sent = 0;
    return Bench::measureStepStall([&] {
        if (sent == reports) {
            return false;
        }
        ++sent;
        emit ProgressDispatcher::instance()->progressInfo(QStringLiteral("f%1").arg(sent % 100), progress);
        return true;
    });
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int folders = Bench::intArgument(app.arguments(), QStringLiteral("--folders"), 100);
    const int reports = Bench::intArgument(app.arguments(), QStringLiteral("--reports"), 10000);

    QTemporaryDir config;
    QTemporaryDir work;
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);
    FolderMan::instance()->setSyncEnabled(false);
    auto state = Test::offlineAccount();
    for (int i = 0; i < folders; ++i) {
        const auto path = work.filePath(QStringLiteral("f%1").arg(i));
        QDir().mkpath(path);
        Test::addFolder(state, path);
    }

    // Delivery alone: a receiver that only counts.
    int received = 0;
    auto counter = QObject::connect(ProgressDispatcher::instance(), &ProgressDispatcher::progressInfo,
        [&received](const QString &, const ProgressInfo &) { ++received; });
    const auto bare = deliver(reports);
    QObject::disconnect(counter);

    harrowfieldGui gui;
    const auto tray = deliver(reports);

    std::printf("tray status over %d folders, %d progress reports (%d delivered)\n", folders, reports, received);
    std::printf("  longest GUI stall: tray %.2f ms, delivery alone %.2f ms, ratio %.2f\n", tray.longestStallMs, bare.longestStallMs,
        bare.longestStallMs > 0 ? tray.longestStallMs / bare.longestStallMs : 0.0);
    std::printf("  total time:        tray %.0f ms, delivery alone %.0f ms, ratio %.2f\n", tray.totalMs, bare.totalMs,
        bare.totalMs > 0 ? tray.totalMs / bare.totalMs : 0.0);
    std::printf("  per report:        tray %.1f us\n", 1000.0 * tray.totalMs / std::max(1, reports));
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return 0;
}
