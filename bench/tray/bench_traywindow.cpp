// The activities window over an account with 10,000 activity rows: how long
// opening it holds the GUI thread (beside an account without rows, whose
// window is opened first so that the documents are loaded), and the longest stall (largest gap
// between ticks of a 1 ms timer) while 1,000 further rows arrive one per
// event-loop turn and the window scrolls through the list, beside the same
// rows arriving with no window open. Prints both sides and the ratios.
// Run with QT_QPA_PLATFORM=offscreen (and QT_QUICK_BACKEND=software) when
// there is no display.
//
//   tray_bench_traywindow [--rows N] [--more N]

#include "activity/activitylistmodel.h"
#include "bestof.h"
#include "folderfixture.h"
#include "harrowfieldgui.h"
#include "stallwatch.h"
#include "tray/systray.h"
#include "tray/user.h"
#include "tray/usermodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace VRN;

namespace {
Activity row(int i, const QString &account)
{
    Activity activity;
    activity._type = Activity::ActivityType;
    activity._id = i;
    activity._accountDisplayName = account;
    activity._objectType = QStringLiteral("files");
    activity._eventType = QStringLiteral("file_changed");
    activity._subject = QStringLiteral("Bob changed report%1.odt").arg(i);
    activity._message = QStringLiteral("Documents/report%1.odt").arg(i);
    activity._dateTime = QDateTime::currentDateTime().addSecs(-(i % 86400));
    return activity;
}

QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (!root) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    for (auto child : root->childItems()) {
        if (auto found = itemNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int rows = Bench::intArgument(app.arguments(), QStringLiteral("--rows"), 10000);
    const int more = Bench::intArgument(app.arguments(), QStringLiteral("--more"), 1000);

    QTemporaryDir config;
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);
    auto state = Test::offlineAccount();
    // A second account without rows: its window loads the documents first,
    // so that the first account's opening is the rows' cost alone.
    Test::offlineAccount(QStringLiteral("bob"));
    harrowfieldGui gui;
    emit AccountManager::instance()->accountListInitialized();
    auto user = UserModel::instance()->user(0);
    auto model = user->getActivityModel();
    const auto account = state->account()->displayName();
    for (int i = 0; i < rows; ++i) {
        model->addSyncFileItemToActivityList(row(i + 1, account));
    }
    const int loaded = model->rowCount();

    // The same rows arriving without a window.
    int next = rows;
    const auto arrive = [&] {
        model->addSyncFileItemToActivityList(row(++next, account));
        return next < rows + more;
    };
    const double withoutWindow = Bench::measureStepStall(arrive).longestStallMs;

    QElapsedTimer emptyOpening;
    emptyOpening.start();
    Systray::instance()->showActivitiesWindow(1);
    QCoreApplication::processEvents();
    const double emptyOpenMs = double(emptyOpening.nsecsElapsed()) / 1e6;
    // Made anew, for a fair comparison with the same work but no rows.
    delete Systray::instance()->activitiesWindow(1);
    emptyOpening.restart();
    Systray::instance()->showActivitiesWindow(1);
    QCoreApplication::processEvents();
    const double emptyAgainMs = double(emptyOpening.nsecsElapsed()) / 1e6;
    if (auto empty = Systray::instance()->activitiesWindow(1)) {
        empty->close();
    }

    QElapsedTimer opening;
    opening.start();
    Systray::instance()->showActivitiesWindow(0);
    auto window = Systray::instance()->activitiesWindow(0);
    if (!window) {
        std::fprintf(stderr, "the activities window did not open\n");
        return 1;
    }
    QCoreApplication::processEvents();
    const double openMs = double(opening.nsecsElapsed()) / 1e6;
    auto list = itemNamed(window->contentItem(), QStringLiteral("activityList"));

    int steps = 0;
    const double withWindow = Bench::measureStepStall([&] {
        ++steps;
        // Now and then the user scrolls on.
        if (list && steps % 10 == 0) {
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, (steps * 37) % std::max(1, model->rowCount())), Q_ARG(int, 0));
        }
        return arrive();
    }).longestStallMs;

    std::printf("activities window over %d rows (%d in the model at the end)\n", loaded, model->rowCount());
    std::printf("  opening the window:   %.1f ms with the rows; %.1f ms for an account without rows (%.1f ms the very first time)\n",
        openMs, emptyAgainMs, emptyOpenMs);
    std::printf("  longest GUI stall while %d rows arrive: window open %.2f ms, no window %.2f ms, ratio %.2f\n", more, withWindow,
        withoutWindow, withoutWindow > 0 ? withWindow / withoutWindow : 0.0);
    window->close();
    AccountManager::instance()->shutdown();
    return 0;
}
