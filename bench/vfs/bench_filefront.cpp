// The file front beside the real folder under it: reading a full file with
// cat, and counting (find | wc -l) and stat-ing every one of many
// placeholders of online-only files, each best of three with warm caches.
//
// Usage: bench_filefront [--size MiB] [--files N]   (default 1024 MiB, 100000)

#include "benchprocess.h"

#include "platform/cloudfiles.h"
#include "platform/filefront.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <cstdio>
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
    front->unmount();
    return 0;
}
