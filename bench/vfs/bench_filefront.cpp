// The file front beside the real folder under it: reading a full file with
// cat, and counting (find | wc -l) and stat-ing every one of many
// placeholders of online-only files, each best of three with warm caches;
// then the same once more while 70 programs wait for hydrations that a
// provider holds (each bounded to 30 s).
//
// Usage: bench_filefront [--size MiB] [--files N]   (default 1024 MiB, 100000)

#include "benchprocess.h"

#include "platform/cloudfiles.h"
#include "platform/filefront.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <QProcess>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

using namespace VRN;

namespace {
double bestOf(const QString &program, const QStringList &arguments)
{
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const auto run = Bench::runMeasured(program, arguments, QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev/null"));
        if (!run.ok()) {
            return -1;
        }
        best = best < 0 ? run.seconds : qMin(best, run.seconds);
    }
    return best;
}

// A provider whose downloads wait until it lets them go.
struct HeldFetches
{
    std::mutex mutex;
    std::condition_variable released;
    bool letGo = false;
    std::atomic<int> arrived { 0 };
} held;

void holdFetch(const Platform::CloudFiles::CallbackInfo *, const Platform::CloudFiles::CallbackParameters *)
{
    ++held.arrived;
    std::unique_lock lock(held.mutex);
    held.released.wait(lock, [] { return held.letGo; });
}

// One run bounded to 30 s; -1 when it failed or did not end in time.
double onceBounded(const QString &command, const QString &path)
{
    const auto run = Bench::runMeasured(QStringLiteral("timeout"),
        { QStringLiteral("-s"), QStringLiteral("KILL"), QStringLiteral("30"), QStringLiteral("sh"), QStringLiteral("-c"), command,
            QStringLiteral("sh"), path },
        QProcessEnvironment::systemEnvironment(), QStringLiteral("/dev/null"));
    return run.ok() ? run.seconds : -1;
}

void printRow(const char *what, double front, double below)
{
    std::printf("%-40s front %8.3f s   real folder %8.3f s   ratio (real/front) %.2f\n", what, front, below,
        front > 0 ? below / front : 0.0);
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 1024;
    int files = 100000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--size")) {
            sizeMiB = args.at(i + 1).toLongLong();
        } else if (args.at(i) == QLatin1String("--files")) {
            files = args.at(i + 1).toInt();
        }
    }
    QString reason;
    if (!Platform::FileFront::isAvailable(&reason)) {
        std::printf("no FUSE: %s\n", qPrintable(reason));
        return 1;
    }

    QTemporaryDir folder;
    const QString root = QDir(folder.path()).canonicalPath();
    {
        QFile big(root + QStringLiteral("/big.bin"));
        if (!big.open(QIODevice::WriteOnly)) {
            return 1;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < block.size(); ++i) {
            block[i] = char(i * 31 + 7);
        }
        for (qint64 i = 0; i < sizeMiB; ++i) {
            big.write(block);
        }
    }
    // A sync root whose folders hold dehydrated placeholders of 100 KB, as
    // the engine makes them.
    Platform::CloudFiles::SyncRegistration registration;
    registration.providerName = L"bench";
    const Platform::CloudFiles::SyncPolicies policies;
    if (Platform::CloudFiles::registerSyncRoot(root, &registration, &policies, Platform::CloudFiles::RegisterNone)
        != Platform::CloudFiles::Success) {
        std::printf("could not register the folder\n");
        return 1;
    }
    const auto unregister = qScopeGuard([&] { Platform::CloudFiles::unregisterSyncRoot(root); });
    for (int first = 0; first < files; first += 1000) {
        const QString dir = root + QStringLiteral("/many/d%1").arg(first / 1000);
        QDir().mkpath(dir);
        const int count = qMin(1000, files - first);
        std::vector<std::wstring> names(count);
        std::vector<QByteArray> identities(count);
        std::vector<Platform::CloudFiles::PlaceholderCreateInfo> entries(count);
        for (int i = 0; i < count; ++i) {
            names[i] = QStringLiteral("f%1").arg(first + i).toStdWString();
            identities[i] = QByteArray::number(first + i);
            entries[i].relativeFileName = names[i].c_str();
            entries[i].fsMetadata.fileSize = 100000;
            entries[i].fsMetadata.basicInfo.lastWriteTime = 133000000000000000LL;
            entries[i].fileIdentity = identities[i].constData();
            entries[i].fileIdentityLength = quint32(identities[i].size());
        }
        quint32 processed = 0;
        if (Platform::CloudFiles::createPlaceholders(dir, entries.data(), quint32(count), Platform::CloudFiles::CreateNone, &processed)
                != Platform::CloudFiles::Success
            || processed != quint32(count)) {
            std::printf("could not create placeholders\n");
            return 1;
        }
    }

    QString error;
    auto front = Platform::FileFront::mount(root, &error);
    if (!front) {
        std::printf("mount failed: %s\n", qPrintable(error));
        return 1;
    }
    // The real folder as another process reaches it: through our descriptor.
    const QString below = Platform::FileFront::pathBelow(root).replace(QStringLiteral("/proc/self/"),
        QStringLiteral("/proc/%1/").arg(::getpid()));

    std::printf("file front benchmark: %lld MiB file, %d files in %d folders\n", sizeMiB, files, (files + 999) / 1000);
    const QString bigFront = root + QStringLiteral("/big.bin");
    const QString bigBelow = below.left(below.size() - 2) + QStringLiteral("/big.bin");
    bestOf(QStringLiteral("cat"), { bigBelow });
    printRow("read a full file (cat)", bestOf(QStringLiteral("cat"), { bigFront }), bestOf(QStringLiteral("cat"), { bigBelow }));
    const QString manyFront = root + QStringLiteral("/many");
    const QString manyBelow = below.left(below.size() - 2) + QStringLiteral("/many");
    const auto shell = [](const QString &command, const QString &dir) {
        return bestOf(QStringLiteral("sh"), { QStringLiteral("-c"), command, QStringLiteral("sh"), dir });
    };
    const QString count = QStringLiteral("find \"$1\" -type f | wc -l");
    printRow("find -type f | wc -l of the placeholders", shell(count, manyFront), shell(count, manyBelow));
    const QString statAll = QStringLiteral("find \"$1\" -type f -print0 | xargs -0 stat -c '%s %Y %A'");
    printRow("stat of every placeholder", shell(statAll, manyFront), shell(statAll, manyBelow));

    // Programs that wait for held downloads, and the folder meanwhile.
    constexpr int waiting = 70;
    const Platform::CloudFiles::CallbackRegistration callbacks[] = {
        { Platform::CloudFiles::CallbackFetchData, holdFetch },
        { Platform::CloudFiles::CallbackNone, nullptr },
    };
    Platform::CloudFiles::ConnectionKey key = 0;
    if (files < 2000
        || Platform::CloudFiles::connectSyncRoot(root, callbacks, nullptr, Platform::CloudFiles::ConnectNone, &key)
            != Platform::CloudFiles::Success) {
        std::printf("no run with waiting hydrations (needs --files 2000 or more and a provider)\n");
        front->unmount();
        return 0;
    }
    std::vector<std::unique_ptr<QProcess>> readers;
    for (int i = 0; i < waiting; ++i) {
        readers.push_back(std::make_unique<QProcess>());
        readers.back()->setStandardOutputFile(QProcess::nullDevice());
        readers.back()->start(QStringLiteral("cat"), { root + QStringLiteral("/many/d1/f%1").arg(1000 + i) });
    }
    QElapsedTimer arriving;
    arriving.start();
    while (held.arrived < 16 && !arriving.hasExpired(10000)) {
        QThread::msleep(10);
    }
    QThread::msleep(500);
    std::printf("while %d programs wait for hydrations (%d reached the provider), one run each, 30 s at most:\n", waiting,
        int(held.arrived));
    const QString otherFront = root + QStringLiteral("/many/d0");
    const QString otherBelow = below.left(below.size() - 2) + QStringLiteral("/many/d0");
    const auto bounded = [](const char *what, double front, double below) {
        if (front < 0) {
            std::printf("%-40s front did not answer in 30 s   real folder %8.3f s\n", what, below);
        } else {
            printRow(what, front, below);
        }
    };
    bounded("  stat of a folder's placeholders", onceBounded(QStringLiteral("find \"$1\" -type f -print0 | xargs -0 stat -c '%s %Y %A'"), otherFront),
        onceBounded(QStringLiteral("find \"$1\" -type f -print0 | xargs -0 stat -c '%s %Y %A'"), otherBelow));
    bounded("  find -type f | wc -l of the folder", onceBounded(QStringLiteral("find \"$1\" -type f | wc -l"), otherFront),
        onceBounded(QStringLiteral("find \"$1\" -type f | wc -l"), otherBelow));
    bounded("  cat of the hydrated file", onceBounded(QStringLiteral("cat \"$1\""), bigFront), onceBounded(QStringLiteral("cat \"$1\""), bigBelow));
    {
        std::lock_guard lock(held.mutex);
        held.letGo = true;
    }
    held.released.notify_all();
    Platform::CloudFiles::disconnectSyncRoot(key);
    for (const auto &reader : readers) {
        if (!reader->waitForFinished(60000)) {
            reader->kill();
            reader->waitForFinished();
        }
    }
    front->unmount();
    return 0;
}
