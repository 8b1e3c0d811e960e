// On-demand hydration of placeholders through the cloud-files plug-in (the
// service's callbacks, the hydration job's socket and the GET), beside curl
// fetching the same file from the same loopback test server: time, MB/s and
// peak memory of both. The GET job alone, streaming the same file into a
// file, shows what of the hydration's time is the download's own.
//
// Usage: bench_hydration [MiB ...]   (default 1 100 1024)

#include "benchprocess.h"
#include "getjobtime.h"
#include "vfsbench.h"

#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>

#include <cstdio>

using namespace VRN;

// Writes all test files before the single sync, so that one folder holds an entry for each size,
// then takes curl, the hydration and the GET job in turn for each. A failed setup step returns 1
// at once; a failed measurement lets the remaining sizes run and only turns the exit code to 1.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Bench::quietAndPatient();
    QList<qint64> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.append(QByteArray(argv[i]).toLongLong());
    }
    if (sizes.isEmpty()) {
        sizes = { 1, 100, 1024 };
    }

    Bench::PrivateRegistry registry;
    Test::TestServer server;
    if (!Bench::startServer(server)) {
        return 1;
    }
    const auto user = server.user();
    for (const auto mib : std::as_const(sizes)) {
        // The shift turns MiB into bytes: 100 becomes 104857600.
        if (!Bench::writeRandomFile(server.filesPath(user.name, QStringLiteral("sync/h%1.bin").arg(mib)), mib << 20)) {
            std::fprintf(stderr, "could not write the test files\n");
            return 1;
        }
    }
    // The files went straight to the server's storage, not through an upload, so the rescan has to
    // come after the last write and before the sync.
    server.rescan();

    Bench::VfsFolder folder(server, Vfs::WindowsCfApi);
    if (!folder.vfs || folder.sync() < 0) {
        std::fprintf(stderr, "could not set up the cloud-files folder\n");
        return 1;
    }

    QTemporaryDir scratch;
    bool ok = true;
    std::printf("%-8s %-34s %-44s %-16s %s\n", "file", "curl", "hydration", "curl/hydration", "GET job alone, GET/hydration");
    for (const auto mib : std::as_const(sizes)) {
        const QString name = QStringLiteral("h%1.bin").arg(mib);
        // Rates are in decimal megabytes, so 100 MiB counts as 104.8576 MB.
        const double mb = double(mib << 20) / 1e6;

        QUrl url = server.davUrl(user.name);
        url.setPath(url.path() + QStringLiteral("sync/") + name);
        // With -f, curl exits with an error on an HTTP failure instead of storing the error page
        // as if it were the file.
        const auto curl = Bench::runMeasured(QStringLiteral("curl"), { QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"),
                                                                        scratch.filePath(name), QStringLiteral("-u"),
                                                                        user.name + QLatin1Char(':') + user.password, url.toString() });
        // The GET job below is given this same path, so curl's copy has to be gone first.
        QFile::remove(scratch.filePath(name));

        // Reset for each size, so that the peak of an earlier, larger file does not hide this
        // one's. The second reading comes before the GET job starts, which keeps that job's memory
        // out of the figure.
        Bench::resetPeakRss();
        const qint64 before = Bench::peakRssKiB();
        QElapsedTimer timer;
        timer.start();
        const auto request = Platform::CloudFiles::requestData(folder.harness.localPath() + name, Bench::otherProgram());
        const bool hydrated = Bench::finish(request);
        const double seconds = timer.nsecsElapsed() / 1e9;
        const qint64 peak = Bench::peakRssKiB();
        const double get = Bench::getJobSeconds(folder.harness.account(), QStringLiteral("sync/") + name, scratch.filePath(name));
        ok = ok && hydrated && curl.ok() && get > 0;

        // The ratios are against the hydration's time: with curl at 2 s, the hydration at 4 s and
        // the GET at 3 s, they print as 0.50x and 0.75x. The value in brackets is the growth since
        // the reset, while curl's is its whole peak.
        std::printf("%5lld MiB curl %7.2f s %6.0f MB/s %7lld KiB | hydration %7.2f s %6.0f MB/s peak %7lld KiB (+%lld) | %.2fx%s"
                    " | GET %7.2f s %.2fx\n",
            static_cast<long long>(mib), curl.seconds, mb / curl.seconds, static_cast<long long>(curl.peakKiB), seconds, mb / seconds,
            static_cast<long long>(peak), static_cast<long long>(peak - before), curl.seconds / seconds, hydrated ? "" : " FAILED", get,
            get / seconds);
    }
    return ok ? 0 : 1;
}
