// One large download on loopback through the propagator, beside curl
// fetching the same file from the same server: MB/s and the client's peak
// memory.
//
// Usage: bench_download_large [MiB]   (default 1024)

#include "../../test/propagation/propagationfixture.h"
#include "benchprocess.h"
#include "testserver.h"

#include "getfilejob.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>

using namespace VRN;

namespace {

Bench::ProcessRun curlDownload(const Test::TestServer &server, const QString &name, const QString &output)
{
    const auto user = server.user();
    QUrl url = server.davUrl(user.name);
    url.setPath(url.path() + name);
    return Bench::runMeasured(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), output,
                                                          QStringLiteral("-u"), user.name + QLatin1Char(':') + user.password,
                                                          url.toString()});
}

// Seconds for the item through the propagator, -1 on failure.
double propagatorSeconds(Test::TestServer &server, const QString &name)
{
    const auto user = server.user();
    const auto node = server.tree(user.name).value(name).toObject();
    Test::PropagationFolder folder(Test::makeAccount(server.url(), user.name, user.password));
    auto item = Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_NEW);
    item->_etag = node.value(QStringLiteral("etag")).toString().toUtf8();
    item->_size = node.value(QStringLiteral("size")).toInteger();
    item->_modtime = node.value(QStringLiteral("mtime")).toInteger();
    QElapsedTimer timer;
    timer.start();
    const auto status = folder.run({item}, 1200000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    return status == SyncFileItem::Success ? seconds : -1;
}

// Seconds for the GET job alone streaming into a file, -1 on failure.
double getJobSeconds(Test::TestServer &server, const QString &name, const QString &output)
{
    const auto user = server.user();
    auto account = Test::makeAccount(server.url(), user.name, user.password);
    QFile file(output);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    auto *job = new GETFileJob(account, name, &file, {}, QByteArray(), 0);
    QSignalSpy finished(job, &GETFileJob::finishedSignal);
    job->start();
    if (!finished.wait(1200000)) {
        return -1;
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = job->reply() && job->reply()->error() == QNetworkReply::NoError;
    file.close();
    QFile::remove(output);
    return ok ? seconds : -1;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;

    Test::TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const auto user = server.user();
    const qint64 small = 64LL << 20;
    const qint64 large = mib << 20;
    if (!Bench::writeRandomFile(server.filesPath(user.name, QStringLiteral("small.bin")), small)
        || !Bench::writeRandomFile(server.filesPath(user.name, QStringLiteral("large.bin")), large)) {
        std::fprintf(stderr, "could not write the test files\n");
        return 1;
    }
    server.rescan();

    QTemporaryDir scratch;
    const qint64 baseline = Bench::peakRssKiB();
    const double smallSeconds = propagatorSeconds(server, QStringLiteral("small.bin"));
    const qint64 afterSmall = Bench::peakRssKiB();
    const auto curlRun = curlDownload(server, QStringLiteral("large.bin"), scratch.filePath(QStringLiteral("curl.bin")));
    const double curl = curlRun.ok() ? curlRun.seconds : -1;
    QFile::remove(scratch.filePath(QStringLiteral("curl.bin")));
    const double getOnly = getJobSeconds(server, QStringLiteral("large.bin"), scratch.filePath(QStringLiteral("get.bin")));
    const double ours = propagatorSeconds(server, QStringLiteral("large.bin"));
    const qint64 afterLarge = Bench::peakRssKiB();

    const double mb = large / 1e6;
    std::printf("file: %lld MiB\n", static_cast<long long>(mib));
    std::printf("curl:       %.2f s, %.0f MB/s, peak RSS %lld KiB\n", curl, mb / curl, static_cast<long long>(curlRun.peakKiB));
    std::printf("propagator: %.2f s, %.0f MB/s (download, checksum validation, rename and journal), %.2fx curl\n", ours, mb / ours,
        curl / ours);
    std::printf("GET job alone: %.2f s, %.0f MB/s, %.2fx curl\n", getOnly, mb / getOnly, curl / getOnly);
    std::printf("64 MiB through the propagator: %.2f s\n", smallSeconds);
    std::printf("peak RSS: %lld KiB before, %lld KiB after 64 MiB, %lld KiB after %lld MiB\n", static_cast<long long>(baseline),
        static_cast<long long>(afterSmall), static_cast<long long>(afterLarge), static_cast<long long>(mib));
    return curl > 0 && ours > 0 ? 0 : 1;
}
