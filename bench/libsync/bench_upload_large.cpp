// One large whole-file upload on loopback through the propagator, beside
// "curl -T" sending the same file to the same server: MB/s and peak memory
// of each side. The test server takes both uploads alike (it hashes what it
// receives), so it may well bound both rates; the ratio is what counts.
//
// Usage: bench_upload_large [MiB]   (default 1024)

#include "../../test/propagation/propagationfixture.h"
#include "benchprocess.h"
#include "testserver.h"

#include "filesystem.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cstdio>

using namespace VRN;

namespace {

constexpr qint64 fileModtime = 1600000000;

struct Upload
{
    double seconds = -1;
    double serverSeconds = 0; // the server's time answering the PUT
    qint64 peakKiB = -1;
};

int lastLogSeq(Test::TestServer &server)
{
    const auto log = server.requestLog(0);
    return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
}

double putSeconds(Test::TestServer &server, int since)
{
    double ms = 0;
    for (const auto &entry : server.requestLog(since)) {
        const auto request = entry.toObject();
        if (request.value(QStringLiteral("method")).toString() == QLatin1String("PUT")) {
            ms += request.value(QStringLiteral("duration_ms")).toDouble();
        }
    }
    return ms / 1000;
}

// The file through the propagator's upload job (content checksum, PUT,
// journal record), with our peak memory during it.
Upload propagatorUpload(Test::TestServer &server, Test::PropagationFolder &folder, const QString &name, qint64 size)
{
    auto item = Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, SyncFileItem::Up);
    item->_size = size;
    item->_modtime = fileModtime;
    const int since = lastLogSeq(server);
    Bench::resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    const auto status = folder.run({item}, 1200000);
    Upload result;
    result.peakKiB = Bench::peakRssKiB();
    const auto node = server.tree(server.user().name).value(name).toObject();
    if (status == SyncFileItem::Success && node.value(QStringLiteral("size")).toInteger() == size) {
        result.seconds = double(timer.nsecsElapsed()) / 1e9;
        result.serverSeconds = putSeconds(server, since);
    } else {
        std::fprintf(stderr, "upload of %s failed: %s\n", qPrintable(name), qPrintable(item->_errorString));
    }
    return result;
}

Bench::ProcessRun curlUpload(Test::TestServer &server, const QString &file, const QString &name, double *serverSeconds)
{
    const int since = lastLogSeq(server);
    const auto user = server.user();
    QUrl url = server.davUrl(user.name);
    url.setPath(url.path() + name);
    const auto run = Bench::runMeasured(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-T"), file,
                                                                   QStringLiteral("-u"), user.name + QLatin1Char(':') + user.password,
                                                                   url.toString()});
    *serverSeconds = putSeconds(server, since);
    return run;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        std::fprintf(stderr, "curl is not installed\n");
        return 1;
    }

    Test::TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const auto user = server.user();
    Test::PropagationFolder folder(Test::makeAccount(server.url(), user.name, user.password));
    const qint64 small = 64LL << 20;
    const qint64 large = mib << 20;
    // One PUT for the whole file, however large.
    folder.options()._initialChunkSize = std::max(small, large) + 1;
    folder.options().verifyChunkSizes();
    const auto smallName = QStringLiteral("small.bin");
    const auto largeName = QStringLiteral("large.bin");
    if (!Bench::writeRandomFile(folder.path(smallName), small, 3) || !Bench::writeRandomFile(folder.path(largeName), large, 7)) {
        std::fprintf(stderr, "could not write the test files\n");
        return 1;
    }
    FileSystem::setModTime(folder.path(smallName), fileModtime);
    FileSystem::setModTime(folder.path(largeName), fileModtime);

    const qint64 baseline = Bench::peakRssKiB();
    const auto smallUpload = propagatorUpload(server, folder, smallName, small);
    double curlServerSeconds = 0;
    const auto curl = curlUpload(server, folder.path(largeName), QStringLiteral("curl.bin"), &curlServerSeconds);
    // The server's copy of curl's upload is not needed any more.
    QFile::remove(server.filesPath(user.name, QStringLiteral("curl.bin")));
    const auto ours = propagatorUpload(server, folder, largeName, large);

    const double mb = large / 1e6;
    std::printf("file: %lld MiB, one PUT\n", static_cast<long long>(mib));
    if (curl.ok()) {
        std::printf("curl -T:    %.2f s, %.0f MB/s, peak RSS %lld KiB; the server's PUT took %.2f s\n", curl.seconds, mb / curl.seconds,
            static_cast<long long>(curl.peakKiB), curlServerSeconds);
    } else {
        std::printf("curl -T failed (exit %d)\n", curl.exitCode);
    }
    if (ours.seconds > 0) {
        std::printf("propagator: %.2f s, %.0f MB/s (content checksum, PUT, journal), %.2fx curl; the server's PUT took %.2f s\n",
            ours.seconds, mb / ours.seconds, curl.ok() ? curl.seconds / ours.seconds : 0.0, ours.serverSeconds);
    }
    std::printf("64 MiB through the propagator: %.2f s\n", smallUpload.seconds);
    std::printf("our peak RSS: %lld KiB before, %lld KiB during the 64 MiB upload, %lld KiB during the %lld MiB upload\n",
        static_cast<long long>(baseline), static_cast<long long>(smallUpload.peakKiB), static_cast<long long>(ours.peakKiB),
        static_cast<long long>(mib));
    return curl.ok() && ours.seconds > 0 && smallUpload.seconds > 0 ? 0 : 1;
}
