// An account submenu of the tray menu stays open while a sync of 5,000
// files reports one finished file per millisecond, each of which changes the
// account's recent activities. Counts how often the open submenu is filled
// again (per second of the sync), its smallest and largest height meanwhile
// and the longest stall of the GUI thread (largest gap between ticks of a
// 1 ms timer): once with the submenu following every change at once, once
// with the tray's own pace, and once with no menu open (what the sync costs
// the GUI thread anyway). Prints both sides and the ratios.
//
//   tray_bench_traysubmenu [--files N] [--interval MS]

#include "bestof.h"
#include "folderfixture.h"
#include "harrowfieldgui.h"
#include "progressdispatcher.h"
#include "stallwatch.h"
#include "tray/nativetraymenu.h"
#include "activity/activitylistmodel.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QMenu>
#include <QResizeEvent>
#include <QTimer>

#include <cstdio>

using namespace VRN;

namespace {
struct Figures
{
    double seconds = 0;
    int rebuilds = 0;
    int smallestHeight = 0;
    int largestHeight = 0;
    double longestStallMs = 0;
};

class HeightWatch : public QObject
{
public:
    explicit HeightWatch(QWidget *widget)
        : smallest(widget->height())
        , largest(widget->height())
    {
        widget->installEventFilter(this);
    }
    int smallest;
    int largest;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            const int height = static_cast<QResizeEvent *>(event)->size().height();
            smallest = std::min(smallest, height);
            largest = std::max(largest, height);
        }
        return QObject::eventFilter(watched, event);
    }
};

Figures runSync(Folder *folder, int files, int rebuildIntervalMs, bool menuOpen = true)
{
    // Every run starts from an empty activity list.
    UserModel::instance()->user(0)->getActivityModel()->slotRemoveAccount();
    NativeTrayMenu::setAccountMenuRebuildIntervalForTest(rebuildIntervalMs);
    QMenu trayMenu;
    NativeTrayMenu::buildTrayMenu(&trayMenu, Systray::instance());
    auto submenu = trayMenu.actions().first()->menu();
    if (menuOpen) {
        submenu->popup(QPoint(0, 0));
    }
    QCoreApplication::processEvents();
    HeightWatch heights(submenu);

    Bench::StallWatch stalls;

    static int serial = 0;
    int sent = 0;
    QEventLoop loop;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    feeder.setInterval(1);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        if (sent == files) {
            feeder.stop();
            // The last change is shown too.
            QTimer::singleShot(rebuildIntervalMs + 50, &loop, &QEventLoop::quit);
            return;
        }
        ++sent;
        auto item = SyncFileItemPtr::create();
        item->_file = QStringLiteral("upload/file%1.txt").arg(++serial);
        item->_originalFile = item->_file;
        item->_instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        item->_direction = SyncFileItem::Up;
        item->_status = SyncFileItem::Success;
        emit ProgressDispatcher::instance()->itemCompleted(folder->alias(), item, ErrorCategory::None);
    });
    const int rebuildsBefore = NativeTrayMenu::accountMenuRebuildCount();
    stalls.start();
    feeder.start();
    loop.exec();
    Figures figures;
    figures.longestStallMs = stalls.stop();
    figures.seconds = stalls.elapsedMs() / 1000.0;
    figures.rebuilds = NativeTrayMenu::accountMenuRebuildCount() - rebuildsBefore;
    figures.smallestHeight = heights.smallest;
    figures.largestHeight = heights.largest;
    submenu->close();
    return figures;
}

void print(const char *name, const Figures &figures)
{
    std::printf("  %-22s %6d fillings in %.2f s = %7.1f per second; height %d..%d px; longest GUI stall %.2f ms\n", name,
        figures.rebuilds, figures.seconds, figures.rebuilds / std::max(figures.seconds, 1e-9), figures.smallestHeight,
        figures.largestHeight, figures.longestStallMs);
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int files = Bench::intArgument(app.arguments(), QStringLiteral("--files"), 5000);
    const int interval = Bench::intArgument(app.arguments(), QStringLiteral("--interval"), 300);

    QTemporaryDir config;
    QTemporaryDir work;
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);
    FolderMan::instance()->setSyncEnabled(false);
    auto state = Test::offlineAccount();
    QMetaObject::invokeMethod(state, "slotConnectionValidatorResult", Q_ARG(VRN::ConnectionValidator::Status, ConnectionValidator::Connected),
        Q_ARG(QStringList, QStringList()));
    const auto path = work.filePath(QStringLiteral("Documents"));
    QDir().mkpath(path);
    auto folder = Test::addFolder(state, path);
    harrowfieldGui gui;
    emit AccountManager::instance()->accountListInitialized();

    const auto noMenu = runSync(folder, files, interval, false);
    const auto everyChange = runSync(folder, files, 0);
    const auto paced = runSync(folder, files, interval);

    std::printf("open account submenu during a sync of %d files, one finished file per ms\n", files);
    print("every change at once:", everyChange);
    print(QStringLiteral("tray (%1 ms pace):").arg(interval).toUtf8().constData(), paced);
    print("no menu open:", noMenu);
    const double before = everyChange.rebuilds / std::max(everyChange.seconds, 1e-9);
    const double after = paced.rebuilds / std::max(paced.seconds, 1e-9);
    std::printf("  fillings per second: %.1f -> %.1f, ratio %.1f\n", before, after, after > 0 ? before / after : 0.0);
    std::printf("  sync duration:       %.2f s -> %.2f s (no menu %.2f s), ratio %.2f\n", everyChange.seconds, paced.seconds, noMenu.seconds,
        paced.seconds > 0 ? everyChange.seconds / paced.seconds : 0.0);
    std::printf("  longest GUI stall:   %.2f ms -> %.2f ms (no menu %.2f ms)\n", everyChange.longestStallMs, paced.longestStallMs,
        noMenu.longestStallMs);
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return 0;
}
