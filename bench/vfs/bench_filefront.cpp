// The file front beside the real folder under it: reading a full file with
// cat, and listing with the size and time of every entry (find -printf) of
// a folder of many files, each best of three with warm caches.
//
// Usage: bench_filefront [--size MiB] [--files N]   (default 1024 MiB, 100000)

#include "benchprocess.h"

#include "platform/filefront.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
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
    QDir().mkpath(root + QStringLiteral("/many"));
    for (int i = 0; i < files; ++i) {
        const int folderIndex = i / 1000;
        const QString dir = root + QStringLiteral("/many/d%1").arg(folderIndex);
        if (i % 1000 == 0) {
            QDir().mkpath(dir);
        }
        const int fd = ::open(QFile::encodeName(dir + QStringLiteral("/f%1").arg(i)).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ::close(fd);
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
    const QStringList findFront { root + QStringLiteral("/many"), QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
        QStringLiteral("%s %T@\\n") };
    QStringList findBelow = findFront;
    findBelow[0] = below.left(below.size() - 2) + QStringLiteral("/many");
    printRow("find -type f with size and time", bestOf(QStringLiteral("find"), findFront), bestOf(QStringLiteral("find"), findBelow));
    front->unmount();
    return 0;
}
