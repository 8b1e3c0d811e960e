// The folder tree of the account page against the test server, on the GUI
// thread, with the tree view showing it (offscreen):
//  1. expanding a folder with 5,000 sub-folders that the journal knows: the
//     time, the longest stall of the event loop (largest gap between ticks of
//     a 1 ms timer) and the SQL statements run, beside one journal lookup
//     per entry (as a per-entry search by server name would do);
//  2. a folder with 10,000 sub-folders listed into the tree: the time until
//     the rows are shown and the longest stall, beside the bare listing
//     request of the same folder with the same properties (whose reply is
//     read in one piece by the listing job);
//  3. the GUI time per progress report at 1,000 reports a second, beside a
//     bare change notification of the same row, both repainted;
//  4. on the account page in a scrolled settings window: expanding and
//     collapsing the level of 10,000 sub-folders, and the account
//     disconnecting with it expanded (the page collapses its folders): the
//     longest stall of the GUI thread and the growth of peak memory, beside
//     the tree as it was before (animated and as high as all its rows, so
//     that a collapse paints every row below into one image).
// Prints both sides and the ratios.
//
//   settings_bench_folderstatus [--expand N] [--list N] [--reports N] [--no-old]

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "keychainsession.h"
#include "lscoljob.h"
#include "benchprocess.h"
#include "progressinfo.h"
#include "settings/accountsettings.h"
#include "settings/folderstatusdelegate.h"
#include "settings/folderstatusmodel.h"
#include "settings/folderstatusview.h"
#include "stallwatch.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "testserver.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <functional>

using namespace VRN;

namespace {

std::atomic<long long> statements { 0 };

int countStatement(unsigned, void *, void *, void *)
{
    ++statements;
    return 0;
}

// Every connection opened from now on counts the statements it runs.
int installCounter(sqlite3 *db, const char **, const struct sqlite3_api_routines *)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, countStatement, nullptr);
    return SQLITE_OK;
}

// The folder tree as it was: animated, and always as high as all its rows
// (the page scrolls, not the tree).
class AllRowsView : public QTreeView
{
public:
    AllRowsView()
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setAnimated(true);
        header()->hide();
    }

    // Only the height matters here; the window gives the width.
    QSize sizeHint() const override { return { 300, rowsHeight(rootIndex()) + 2 * frameWidth() }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int rowsHeight(const QModelIndex &parent) const
    {
        int height = 0;
        for (int row = 0; row < model()->rowCount(parent); ++row) {
            const auto index = model()->index(row, 0, parent);
            height += rowHeight(index);
            if (isExpanded(index)) {
                height += rowsHeight(index);
            }
        }
        return height;
    }
};

// The longest stall and the peak memory growth of one operation, watched
// until its animation has surely ended.
struct Figures
{
    double stallMs = 0;
    double memoryMb = 0;
};

Figures measureOperation(const std::function<void()> &operation)
{
    QCoreApplication::processEvents();
    Bench::resetPeakRss();
    const auto peakBefore = Bench::peakRssKiB();
    Bench::StallWatch watch;
    watch.start();
    operation();
    // The animation and the repaints that follow.
    QTest::qWait(1000);
    const auto stallMs = watch.stop();
    return { stallMs, double(Bench::peakRssKiB() - peakBefore) / 1024.0 };
}

bool makeServerFolders(Test::TestServer &server, const QString &user, const QString &parent, int count)
{
    for (int i = 0; i < count; ++i) {
        if (!QDir().mkpath(server.filesPath(user, QStringLiteral("%1/d%2").arg(parent).arg(i, 5, 10, QLatin1Char('0'))))) {
            return false;
        }
    }
    return server.rescan() >= 0;
}

}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(installCounter));
    QApplication app(argc, argv);
    const auto arguments = app.arguments();
    const auto option = [&](const QString &name, int fallback) {
        const auto index = arguments.indexOf(name);
        return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
    };
    const int expandCount = option(QStringLiteral("--expand"), 5000);
    const int listCount = option(QStringLiteral("--list"), 10000);
    const int reports = option(QStringLiteral("--reports"), 1000);
    const bool withOld = !arguments.contains(QStringLiteral("--no-old"));

    Test::KeychainSession keychain;
    Test::TestServer server;
    QTemporaryDir config;
    QTemporaryDir local;
    if (!keychain.start() || !server.start({ false, {}, { QStringLiteral("--no-push") }, 10000 })) {
        std::fprintf(stderr, "%s%s\n", qPrintable(keychain.errorString()), qPrintable(server.errorString()));
        return 1;
    }
    ConfigFile::setConfDir(config.path());
    const auto user = server.user(0);
    if (!makeServerFolders(server, user.name, QStringLiteral("Expand"), expandCount)
        || !makeServerFolders(server, user.name, QStringLiteral("List"), listCount)) {
        std::fprintf(stderr, "cannot make the server's folders\n");
        return 1;
    }
    auto account = AccountManager::createAccount();
    account->setCredentials(new WebFlowCredentials(user.name, user.appPassword));
    account->setUrl(server.url());
    account->setDavUser(user.name);
    account->setCredentialSetting(QStringLiteral("user"), user.name);
    auto state = AccountManager::instance()->addAccount(account);
    state->checkConnectivity();
    if (!QTest::qWaitFor([state] { return state->isConnected(); }, 30000)) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    auto folderMan = FolderMan::instance();
    folderMan->setSyncEnabled(false);
    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(local.path());
    definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/"));
    auto folder = folderMan->addFolder(state, definition);
    if (!folder) {
        return 1;
    }
    // The journal knows the expanded level, as after a sync.
    auto journal = folder->journalDb();
    for (int i = 0; i < expandCount; ++i) {
        SyncJournalFileRecord record;
        record._path = QStringLiteral("Expand/d%1").arg(i, 5, 10, QLatin1Char('0')).toUtf8();
        record._type = DorvEnums::ItemTypeDirectory;
        record._etag = "etag";
        record._fileId = QByteArray::number(100000 + i);
        record._inode = quint64(100000 + i);
        (void)journal->setFileRecord(record);
    }
    journal->commit(QStringLiteral("bench"));

    QWidget page;
    auto model = new FolderStatusModel;
    model->setAccountState(state);
    model->setParent(&page);
    FolderStatusDelegate delegate;
    FolderStatusView view(&page);
    view.setItemDelegate(&delegate);
    view.setModel(model);
    view.resize(720, 600);
    page.resize(720, 600);
    page.show();
    const auto root = model->index(0);
    if (!QTest::qWaitFor([&] { return model->infoForIndex(root)->_fetched; }, 30000)) {
        return 1;
    }
    view.expand(root);
    QCoreApplication::processEvents();

    Bench::StallWatch stall;
    const auto fetched = [model](const QModelIndex &index) {
        const auto info = model->infoForIndex(index);
        return info && info->_fetched;
    };

    // 1. Expanding the folder the journal knows.
    {
        const auto node = model->indexForPath(folder, QStringLiteral("Expand"));
        const auto before = statements.load();
        stall.start();
        QElapsedTimer wall;
        wall.start();
        view.expand(node);
        if (!QTest::qWaitFor([&] { return fetched(node) && model->rowCount(node) == expandCount; }, 60000)) {
            std::fprintf(stderr, "the level did not arrive\n");
            return 1;
        }
        QCoreApplication::processEvents();
        const double ms = wall.nsecsElapsed() / 1e6;
        const double longest = stall.stop();
        const auto ours = statements.load() - before;

        const auto lookupsBefore = statements.load();
        QElapsedTimer lookups;
        lookups.start();
        for (int i = 0; i < expandCount; ++i) {
            SyncJournalFileRecord record;
            (void)journal->getFileRecordByE2eMangledName(QStringLiteral("Expand/d%1").arg(i, 5, 10, QLatin1Char('0')), &record);
        }
        const double lookupMs = lookups.nsecsElapsed() / 1e6;
        const auto perEntry = statements.load() - lookupsBefore;
        std::printf("expand a folder of %d known sub-folders: %.1f ms, longest stall %.1f ms, %lld SQL statements; "
                    "one lookup per entry: %lld SQL statements, %.1f ms; ratio of statements %.4f\n",
            expandCount, ms, longest, ours, perEntry, lookupMs, perEntry ? double(ours) / double(perEntry) : 0.0);
    }

    // 2. Listing a large folder into the tree.
    {
        QElapsedTimer bare;
        stall.start();
        bare.start();
        auto job = new LsColJob(account, QStringLiteral("/List/"));
        // The properties the tree asks for.
        job->setProperties({ QByteArrayLiteral("resourcetype"), QByteArrayLiteral("http://harrowfield.org/ns:size"),
            QByteArrayLiteral("http://harrowfield.org/ns:permissions"), QByteArrayLiteral("http://brightmere.org/ns:is-mount-root"),
            QByteArrayLiteral("http://harrowfield.org/ns:fileid"), QByteArrayLiteral("http://brightmere.org/ns:is-encrypted") });
        QSignalSpy done(job, &LsColJob::directoryListingSubfolders);
        job->start();
        if (!done.wait(60000)) {
            return 1;
        }
        const double bareMs = bare.nsecsElapsed() / 1e6;
        const double bareStall = stall.stop();

        const auto node = model->indexForPath(folder, QStringLiteral("List"));
        stall.start();
        QElapsedTimer wall;
        wall.start();
        view.expand(node);
        if (!QTest::qWaitFor([&] { return fetched(node) && model->rowCount(node) == listCount; }, 60000)) {
            std::fprintf(stderr, "the listing did not arrive\n");
            return 1;
        }
        view.repaint();
        QCoreApplication::processEvents();
        const double ms = wall.nsecsElapsed() / 1e6;
        const double longest = stall.stop();
        std::printf("list %d server folders into the tree: shown in %.1f ms, longest stall %.1f ms; bare listing: %.1f ms, "
                    "longest stall %.1f ms; ratio time %.2fx, stall %.2fx\n",
            listCount, ms, longest, bareMs, bareStall, ms / bareMs, bareStall > 0 ? longest / bareStall : 0.0);
        view.collapse(node);
        view.collapse(model->indexForPath(folder, QStringLiteral("Expand")));
        QCoreApplication::processEvents();
    }

    // 3. Progress reports at 1,000 a second.
    {
        ProgressInfo progress;
        progress._runStatus = ProgressInfo::Propagating;
        SyncFileItem item;
        item._file = QStringLiteral("Documents/big.bin");
        item._size = 500000000;
        item._type = DorvEnums::ItemTypeFile;
        item._instruction = DorvEnums::DORV_INSTRUCTION_NEW;
        item._direction = SyncFileItem::Down;
        progress.adjustTotalsForFile(item);

        const auto run = [&](const std::function<void(int)> &report) {
            QElapsedTimer busy;
            qint64 busyNs = 0;
            int sent = 0;
            QEventLoop loop;
            QTimer timer;
            timer.setTimerType(Qt::PreciseTimer);
            timer.setInterval(1);
            QObject::connect(&timer, &QTimer::timeout, [&] {
                busy.start();
                report(sent);
                view.viewport()->repaint();
                busyNs += busy.nsecsElapsed();
                if (++sent == reports) {
                    loop.quit();
                }
            });
            timer.start();
            loop.exec();
            return busyNs / 1e3 / reports;
        };
        const double oursUs = run([&](int i) {
            progress.setProgressItem(item, qint64(i) * 100000);
            emit folder->progressInfo(progress);
        });
        const double bareUs = run([&](int) { emit model->dataChanged(root, root, { FolderStatusModel::ItemProgressTextRole }); });
        std::printf("%d progress reports at 1000/s: %.1f us of GUI time each; bare row change with repaint: %.1f us; ratio %.2fx\n",
            reports, oursUs, bareUs, bareUs > 0 ? oursUs / bareUs : 0.0);
    }
    page.hide();

    // 4. The account page in a scrolled window, with the listed level of
    // `listCount` sub-folders.
    {
        QScrollArea window;
        window.setWidgetResizable(true);
        window.resize(950, 700);
        auto accountPage = new AccountSettings(state);
        window.setWidget(accountPage);
        window.show();
        auto pageModel = accountPage->model();
        auto pageView = accountPage->findChild<FolderStatusView *>(QStringLiteral("_folderList"));
        const auto pageRoot = pageModel->index(0);
        const auto pageFetched = [pageModel](const QModelIndex &index) {
            const auto info = pageModel->infoForIndex(index);
            return info && info->_fetched;
        };
        if (!QTest::qWaitFor([&] { return pageFetched(pageRoot); }, 30000)) {
            return 1;
        }
        const auto big = QPersistentModelIndex(pageModel->indexForPath(folder, QStringLiteral("List")));
        pageView->setExpandedQuickly(pageRoot, true);
        pageView->expand(big);
        if (!QTest::qWaitFor([&] { return pageFetched(big) && pageModel->rowCount(big) == listCount; }, 60000)) {
            std::fprintf(stderr, "the page's listing did not arrive\n");
            return 1;
        }
        pageView->collapse(big);
        QTest::qWait(500);

        Figures oldExpand, oldCollapse, oldDisconnect;
        if (withOld) {
            // The same rows in the tree as it was, in the same window.
            QScrollArea oldWindow;
            oldWindow.setWidgetResizable(true);
            oldWindow.resize(950, 700);
            auto holder = new QWidget;
            auto layout = new QVBoxLayout(holder);
            auto oldView = new AllRowsView;
            FolderStatusDelegate oldDelegate;
            oldView->setItemDelegate(&oldDelegate);
            oldView->setModel(pageModel);
            layout->addWidget(oldView);
            layout->addStretch();
            oldWindow.setWidget(holder);
            QObject::connect(oldView, &QTreeView::expanded, oldView, &QWidget::updateGeometry);
            QObject::connect(oldView, &QTreeView::collapsed, oldView, &QWidget::updateGeometry);
            window.hide();
            oldWindow.show();
            oldView->expand(pageRoot);
            QTest::qWait(500);
            oldExpand = measureOperation([&] { oldView->expand(big); });
            oldCollapse = measureOperation([&] { oldView->collapse(big); });
            oldView->expand(big);
            QTest::qWait(1000);
            // Disconnected, the page collapsed every expanded folder row.
            oldDisconnect = measureOperation([&] { oldView->setExpanded(pageRoot, false); });
            oldWindow.hide();
            window.show();
            QTest::qWait(500);
        }

        const auto expand = measureOperation([&] { pageView->expand(big); });
        const auto collapse = measureOperation([&] { pageView->collapse(big); });
        pageView->expand(big);
        QTest::qWait(1000);
        const auto disconnect = measureOperation([&] { state->setState(AccountState::Disconnected); });
        const auto collapsed = !pageView->isExpanded(pageRoot);

        const auto print = [&](const char *what, const Figures &ours, const Figures &old) {
            if (withOld) {
                std::printf("%s %d sub-folders: longest stall %.1f ms, memory +%.1f MB; the tree as it was: %.1f ms, +%.1f MB; "
                            "ratio stall %.3f, memory %.3f\n",
                    what, listCount, ours.stallMs, ours.memoryMb, old.stallMs, old.memoryMb, old.stallMs > 0 ? ours.stallMs / old.stallMs : 0.0,
                    old.memoryMb > 0 ? ours.memoryMb / old.memoryMb : 0.0);
            } else {
                std::printf("%s %d sub-folders: longest stall %.1f ms, memory +%.1f MB\n", what, listCount, ours.stallMs, ours.memoryMb);
            }
        };
        print("expand", expand, oldExpand);
        print("collapse", collapse, oldCollapse);
        print(collapsed ? "disconnect with expanded" : "disconnect (the page did not collapse!) with expanded", disconnect, oldDisconnect);
        std::printf("limits: longest stall < 100 ms, memory growth < 50 MB\n");
    }
    return 0;
}
