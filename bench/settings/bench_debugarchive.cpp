// A debug archive of two sync folders whose journals hold 200 MB together.
// Measures the longest stall of the GUI thread (the largest gap between
// ticks of a 1 ms timer) and the total time while the archive is written
// the program's way, on a pool thread, beside the same archive written on
// the GUI thread itself. Prints both, the ratio, and the 100 ms target.
//
//   settings_bench_debugarchive [--journal-mb N]

#include "bestof.h"
#include "folderfixture.h"
#include "settings/debugarchive.h"
#include "stallwatch.h"
#include "syncjournalfilerecord.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

using namespace VRN;

namespace {
// Fills a journal with records of long paths until its files hold `megabytes`.
bool fillJournal(Folder *folder, int megabytes)
{
    const QByteArray padding(3000, 'p');
    auto journal = folder->journalDb();
    const auto db = journal->databaseFilePath();
    const auto size = [&db] { return QFileInfo(db).size() + QFileInfo(db + QStringLiteral("-wal")).size(); };
    for (qint64 i = 0; size() < qint64(megabytes) * 1048576; ++i) {
        SyncJournalFileRecord record;
        record._path = "dir/" + padding + QByteArray::number(i);
        record._type = DorvEnums::ItemTypeFile;
        record._etag = "etag" + QByteArray::number(i);
        record._fileId = QByteArray::number(i);
        record._remotePerm = RemotePermissions::fromDbValue("WDNVR");
        record._modtime = 1;
        if (!journal->setFileRecord(record)) {
            return false;
        }
        if (i % 1000 == 999) {
            journal->commit(QStringLiteral("bench"));
        }
    }
    journal->commit(QStringLiteral("bench"));
    return true;
}
}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int journalMb = Bench::intArgument(app.arguments(), QStringLiteral("--journal-mb"), 200);

    QTemporaryDir config;
    QTemporaryDir work;
    ConfigFile::setConfDir(config.path());
    AccountState::setAutomaticChecksEnabled(false);
    FolderMan::instance()->setSyncEnabled(false);
    auto state = Test::offlineAccount();
    qint64 journalBytes = 0;
    for (const auto name : { "One", "Two" }) {
        const auto path = work.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        auto folder = Test::addFolder(state, path);
        if (!folder || !fillJournal(folder, journalMb / 2)) {
            std::fprintf(stderr, "could not fill the journal of %s\n", name);
            return 1;
        }
        const auto db = folder->journalDb()->databaseFilePath();
        journalBytes += QFileInfo(db).size() + QFileInfo(db + QStringLiteral("-wal")).size();
    }

    // The same timer with nothing to do, for the machine's own noise.
    const auto idle = Bench::measureGuiStall([](const std::function<void(bool)> &done) { QTimer::singleShot(2000, [done] { done(true); }); });
    const auto pooled = Bench::measureGuiStall([&](const std::function<void(bool)> &done) {
        auto job = DebugArchive::start(work.filePath(QStringLiteral("pooled.zip")));
        QObject::connect(job, &DebugArchive::finished, done);
    });
    const auto blocking = Bench::measureGuiStall([&](const std::function<void(bool)> &done) {
        const auto result = writeDebugArchive(createDebugArchiveFileList(), debugArchiveParameters(), debugArchiveBuildInfo(),
            work.filePath(QStringLiteral("blocking.zip")));
        done(result.success);
    });

    std::printf("debug archive of 2 folders, %.0f MB of journals, archive %.1f MB\n", journalBytes / 1048576.0,
        QFileInfo(work.filePath(QStringLiteral("pooled.zip"))).size() / 1048576.0);
    if (!pooled.success || !blocking.success) {
        std::printf("  failed: pool thread %d, GUI thread %d\n", pooled.success, blocking.success);
        return 1;
    }
    std::printf("  longest GUI stall: pool thread %.1f ms, on the GUI thread %.1f ms, ratio %.3f (target below 100 ms)\n",
        pooled.longestStallMs, blocking.longestStallMs, blocking.longestStallMs > 0 ? pooled.longestStallMs / blocking.longestStallMs : 0.0);
    std::printf("  idle event loop for 2 s: longest gap %.1f ms\n", idle.longestStallMs);
    std::printf("  total time:        pool thread %.0f ms, on the GUI thread %.0f ms, ratio %.2f\n", pooled.totalMs, blocking.totalMs,
        blocking.totalMs > 0 ? pooled.totalMs / blocking.totalMs : 0.0);
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return pooled.longestStallMs < 100 ? 0 : 2;
}
