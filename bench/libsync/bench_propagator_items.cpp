// Items per second through the propagator: folder metadata updates on the
// local disk, and small downloads from the test server on loopback.
//
// Usage: bench_propagator_items [count]   (default 10000)

#include "../../test/propagation/propagationfixture.h"
#include "testserver.h"

#include "syncjournalfilerecord.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>

using namespace VRN;

namespace {

// Reads the status back from the same items that were handed to the run, so it says something only
// once that run has returned.
int countSuccesses(const SyncFileItemVector &items)
{
    int ok = 0;
    for (const auto &item : items) {
        ok += item->_status == SyncFileItem::Success ? 1 : 0;
    }
    return ok;
}

// Makes each folder on disk before the run, which leaves only the metadata update to be measured.
// The outcome is printed and not returned, so it has no effect on the exit code.
void localOperations(int count)
{
    Test::PropagationFolder folder;
    SyncFileItemVector items;
    items.reserve(count);
    for (int i = 0; i < count; ++i) {
        // Zero-padding to five digits (7 becomes "d00007") keeps the unsorted list in name order
        // up to 100,000 items.
        const auto name = QStringLiteral("d%1").arg(i, 5, 10, QLatin1Char('0'));
        QDir().mkpath(folder.path(name));
        auto item = Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_UPDATE_METADATA, DorvEnums::ItemTypeDirectory);
        item->_etag = "etag";
        items.append(item);
    }
    QElapsedTimer timer;
    timer.start();
    const auto status = folder.run(items, 600000);
    // Taken before the journal is read back, so the lookups below stay out of the figure.
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Folder items report through their journal records.
    int recorded = 0;
    for (const auto &item : std::as_const(items)) {
        SyncJournalFileRecord record;
        // Adds 1 only when the lookup succeeds and the record it filled in is valid.
        recorded += folder.journal()->getFileRecord(item->_file, &record) && record.isValid() ? 1 : 0;
    }
    std::printf("local folder metadata updates: %d items, %d recorded, status %d, %.2f s, %.0f items/s\n", count, recorded,
        int(status), seconds, count / seconds);
}

// Returns false only when the server or its files cannot be set up; failed downloads show in the
// printed ok count and status.
bool smallDownloads(int count)
{
    Test::TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return false;
    }
    const auto user = server.user();
    for (int i = 0; i < count; ++i) {
        const auto path = server.filesPath(user.name, QStringLiteral("small/f%1.txt").arg(i, 5, 10, QLatin1Char('0')));
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // The letter cycles with the index: file 27 is 1024 times 'b'.
        if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(1024, char('a' + i % 26))) != 1024) {
            return false;
        }
    }
    // The files were written straight into the server's folder, so it has to rescan before its
    // tree is read.
    server.rescan();
    const auto tree = server.tree(user.name);

    Test::PropagationFolder folder(Test::makeAccount(server.url(), user.name, user.password));
    // Folders are skipped below, so no item stands for "small" and it is made here.
    QDir().mkpath(folder.path(QStringLiteral("small")));
    SyncFileItemVector items;
    for (auto it = tree.begin(); it != tree.end(); ++it) {
        const auto node = it.value().toObject();
        if (node.value(QStringLiteral("is_dir")).toBool() || !it.key().startsWith(QLatin1String("small/"))) {
            continue;
        }
        auto item = Test::makeItem(it.key(), DorvEnums::DORV_INSTRUCTION_NEW);
        // Etag, size and time come from the server's own listing, so each item describes the file
        // as the server knows it.
        item->_etag = node.value(QStringLiteral("etag")).toString().toUtf8();
        item->_size = node.value(QStringLiteral("size")).toInteger();
        item->_modtime = node.value(QStringLiteral("mtime")).toInteger();
        items.append(item);
    }
    std::sort(items.begin(), items.end());
    QElapsedTimer timer;
    timer.start();
    const auto status = folder.run(items, 600000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    std::printf("small GETs (1 KiB): %lld items, %d ok, status %d, %.2f s, %.0f items/s\n", static_cast<long long>(items.size()),
        countSuccesses(items), int(status), seconds, items.size() / seconds);
    return true;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Keeps log output below critical from adding to the measured times.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false\n*.warning=false"));
    // Text that is not a number gives 0, which leaves both runs without items.
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    localOperations(count);
    return smallDownloads(count) ? 0 : 1;
}
