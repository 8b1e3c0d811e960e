// Placeholders for a folder of many entries: the first sync in suffix mode
// and in cloud-files mode, and the cloud-files on-demand population of a
// folder, beside curl listing the same folder (PROPFIND, depth 1) on the
// same loopback test server.
//
// Usage: bench_placeholders [entries]   (default 10000)

#include "benchprocess.h"
#include "testutils.h"
#include "vfsbench.h"

#include <QDir>
#include <QLoggingCategory>

#include <cstdio>

using namespace VRN;

namespace {
// The listing alone, as curl asks for it.
Bench::ProcessRun curlListing(const Test::TestServer &server, const QString &folder)
{
    const auto user = server.user();
    QUrl url = server.davUrl(user.name);
    url.setPath(url.path() + folder);
    // Depth 1 returns the folder and its direct children only, so the files inside a subfolder are
    // not part of the listing. The answer is discarded; only the run's figures matter.
    return Bench::runMeasured(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                                                         QStringLiteral("/dev/null"), QStringLiteral("-X"), QStringLiteral("PROPFIND"),
                                                         QStringLiteral("-H"), QStringLiteral("Depth: 1"), QStringLiteral("-u"),
                                                         user.name + QLatin1Char(':') + user.password, url.toString() });
}

int countFiles(const QString &folder)
{
    // QDir::Files without QDir::Hidden leaves out subfolders and hidden files, so "lazy" does not
    // add to the top folder's count. A folder that does not exist counts as 0.
    return QDir(folder).entryList(QDir::Files).size();
}
}

// Puts the same number of files in "sync" and in "sync/lazy", so that one curl listing of "sync"
// can be the yardstick for both first syncs and for the population of "lazy". Times start at -1
// and keep a negative value when a step fails, and the report is still printed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Bench::quietAndPatient();
    const int entries = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;

    Bench::PrivateRegistry registry;
    Test::TestServer server;
    if (!Bench::startServer(server)) {
        return 1;
    }
    const auto user = server.user();
    QDir().mkpath(server.filesPath(user.name, QStringLiteral("sync/lazy")));
    for (int i = 0; i < entries; ++i) {
        // Sizes vary with the index and are never zero: file 0 holds "0", file 17 holds "17"
        // twice, 4 bytes, and file 15 holds "15" sixteen times, 32 bytes.
        const QByteArray content = QByteArray::number(i).repeated(1 + i % 16);
        Test::writeFile(server.filesPath(user.name, QStringLiteral("sync/f%1.txt").arg(i)), content);
        Test::writeFile(server.filesPath(user.name, QStringLiteral("sync/lazy/f%1.txt").arg(i)), content);
    }
    server.rescan();

    const auto curl = curlListing(server, QStringLiteral("sync/"));

    double suffixSeconds = -1;
    int suffixCount = 0;
    {
        // The block ends this folder's life before the cloud-files folder is set up, so the two
        // modes never run side by side.
        Bench::VfsFolder folder(server, Vfs::WithSuffix);
        suffixSeconds = folder.vfs ? folder.sync() : -1;
        suffixCount = countFiles(folder.harness.localPath());
    }

    double cfapiSeconds = -1;
    double populateSeconds = -1;
    int cfapiCount = 0;
    int populated = 0;
    {
        Bench::VfsFolder folder(server, Vfs::WindowsCfApi);
        cfapiSeconds = folder.vfs ? folder.sync() : -1;
        cfapiCount = countFiles(folder.harness.localPath());
        QElapsedTimer timer;
        // Started after the first sync and the count, so that only the population of "lazy" is
        // timed.
        timer.start();
        const auto request = Platform::CloudFiles::requestPlaceholders(folder.harness.localPath() + QStringLiteral("lazy"),
            Bench::otherProgram());
        if (Bench::finish(request)) {
            populateSeconds = timer.nsecsElapsed() / 1e9;
        }
        // Counted even when the request failed, so the report shows how far the population got.
        populated = countFiles(folder.harness.localPath() + QStringLiteral("lazy"));
    }

    std::printf("entries: %d\n", entries);
    std::printf("curl PROPFIND of the folder:        %7.2f s, peak %lld KiB\n", curl.seconds, static_cast<long long>(curl.peakKiB));
    std::printf("suffix first sync:                  %7.2f s, %d placeholders, %.2fx the listing\n", suffixSeconds, suffixCount,
        suffixSeconds / curl.seconds);
    std::printf("cloud-files first sync:             %7.2f s, %d placeholders, %.2fx the listing\n", cfapiSeconds, cfapiCount,
        cfapiSeconds / curl.seconds);
    std::printf("cloud-files on-demand population:   %7.2f s, %d placeholders, %.2fx the listing\n", populateSeconds, populated,
        populateSeconds / curl.seconds);
    // Nothing in this function resets the peak between the modes, so the figure is not split by
    // mode.
    std::printf("peak RSS of this process: %lld KiB\n", static_cast<long long>(Bench::peakRssKiB()));
    // The top folder may hold more files than were written, but "lazy" has to match exactly. A
    // failed population leaves its time at -1 and fails the run even if the count is right.
    const bool ok = curl.ok() && suffixCount >= entries && cfapiCount >= entries && populated == entries && populateSeconds > 0;
    return ok ? 0 : 1;
}
