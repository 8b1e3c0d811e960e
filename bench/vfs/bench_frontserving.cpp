// A cloud-files folder served by its front, against the loopback test
// server: the first read of an online-only file by a program (cat through
// the mount, which waits for the hydration) beside curl fetching the same
// file, and a sync run's local discovery of the folder with the front up
// beside the same run without a front.
//
// Usage: bench_frontserving [--size MiB] [--files N]   (default 1024 MiB, 10000)

#include "benchprocess.h"
#include "vfsbench.h"

#include "platform/filefront.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <cstdio>
#include <thread>

using namespace VRN;

namespace {
// Runs a program while this thread keeps serving the plug-in's callbacks.
Bench::ProcessRun runServing(const QString &program, const QStringList &arguments)
{
    Bench::ProcessRun run;
    QEventLoop loop;
    std::thread runner([&] {
        run = Bench::runMeasured(program, arguments);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    runner.join();
    return run;
}

double bestOfSyncs(Bench::VfsFolder &folder)
{
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        // Every run walks the whole local tree.
        const double seconds = folder.sync();
        if (seconds < 0) {
            return -1;
        }
        best = best < 0 ? seconds : qMin(best, seconds);
    }
    return best;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Bench::quietAndPatient();
    qint64 sizeMiB = 1024;
    int files = 10000;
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
    // The front is mounted here, so that the same folder runs with and
    // without it.
    qputenv("HARROWFIELD_FILE_FRONT", "off");

    Bench::PrivateRegistry registry;
    Test::TestServer server;
    if (!Bench::startServer(server)) {
        return 1;
    }
    const auto user = server.user();
    if (!Bench::writeRandomFile(server.filesPath(user.name, QStringLiteral("sync/big.bin")), sizeMiB << 20)) {
        std::fprintf(stderr, "could not write the test file\n");
        return 1;
    }
    for (int i = 0; i < files; ++i) {
        const QString dir = server.filesPath(user.name, QStringLiteral("sync/many/d%1").arg(i / 100));
        if (i % 100 == 0) {
            QDir().mkpath(dir);
        }
        QFile file(dir + QStringLiteral("/f%1.txt").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write("x\n") != 2) {
            return 1;
        }
    }
    server.rescan();

    std::printf("front serving benchmark: %lld MiB online-only file, %d files in %d folders\n", static_cast<long long>(sizeMiB), files,
        (files + 99) / 100);
    bool ok = true;
    {
        Bench::VfsFolder folder(server, Vfs::WindowsCfApi);
        if (!folder.vfs || folder.sync() < 0) {
            std::fprintf(stderr, "could not set up the cloud-files folder\n");
            return 1;
        }
        QString error;
        auto front = Platform::FileFront::mount(folder.harness.localPath(), &error);
        if (!front) {
            std::fprintf(stderr, "no front: %s\n", qPrintable(error));
            return 1;
        }

        QTemporaryDir scratch;
        QUrl url = server.davUrl(user.name);
        url.setPath(url.path() + QStringLiteral("sync/big.bin"));
        const auto curl = Bench::runMeasured(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                                                                        scratch.filePath(QStringLiteral("big.bin")), QStringLiteral("-u"),
                                                                        user.name + QLatin1Char(':') + user.password, url.toString() });
        QFile::remove(scratch.filePath(QStringLiteral("big.bin")));
        const auto first = runServing(QStringLiteral("cat"), { folder.harness.localPath() + QStringLiteral("big.bin") });
        ok = ok && curl.ok() && first.ok();
        const double mb = double(sizeMiB << 20) / 1e6;
        std::printf("%-44s cat %7.3f s %6.0f MB/s   curl %7.3f s %6.0f MB/s   ratio (curl/cat) %.2f%s\n",
            "first read of an online-only file", first.seconds, mb / first.seconds, curl.seconds, mb / curl.seconds,
            first.seconds > 0 ? curl.seconds / first.seconds : 0.0, first.ok() ? "" : " FAILED");

        // A listing through the front fills every folder before discovery.
        runServing(QStringLiteral("find"), { folder.harness.localPath(), QStringLiteral("-type"), QStringLiteral("f") });
        const double withFront = bestOfSyncs(folder);

        front->unmount();
        const double withoutFront = bestOfSyncs(folder);
        ok = ok && withFront > 0 && withoutFront > 0;
        std::printf("%-44s front %7.3f s   no front %7.3f s   ratio (no front/front) %.2f\n", "sync run, full local discovery, no changes",
            withFront, withoutFront, withFront > 0 ? withoutFront / withFront : 0.0);
    }
    return ok ? 0 : 1;
}
