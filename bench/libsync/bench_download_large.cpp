// One large download on loopback through the propagator, beside curl
// fetching the same file from the same server into the same temporary
// folder: MB/s and the client's peak memory. A bare QNetworkAccessManager
// GET into a file shows what Qt's path costs without the job around it.
//
// Usage: bench_download_large [MiB] [--repeat N]   (default 1024 MiB, 3
// runs; each side's median is printed)

#include "../../test/propagation/propagationfixture.h"
#include "benchprocess.h"
#include "bestof.h"
#include "davrequest.h"
#include "getjobtime.h"
#include "replyreadbuffer.h"
#include "testserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace VRN;

namespace {

// Runs curl as a child process, so the time and peak memory in the result are curl's own and not
// this program's. With -f an HTTP error gives a failing exit code instead of a saved error page,
// which is what lets the caller's ok() check notice it. The output file is left for the caller to
// remove.
Bench::ProcessRun curlDownload(const Test::TestServer &server, const QString &name, const QString &output)
{
    const auto user = server.user();
    QUrl url = server.davUrl(user.name);
    // The name is appended with no separator, so the URL from davUrl() has to end in a slash.
    url.setPath(url.path() + name);
    return Bench::runMeasured(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), output,
                                                          QStringLiteral("-u"), user.name + QLatin1Char(':') + user.password,
                                                          url.toString()});
}

// Seconds for the item through the propagator, -1 on failure.
double propagatorSeconds(Test::TestServer &server, const QString &name)
{
    const auto user = server.user();
    // The server's own record of the file supplies etag, size and time, so the item describes
    // exactly what the download will deliver. The server must have scanned the file before this is
    // called.
    const auto node = server.tree(user.name).value(name).toObject();
    // A fresh folder and account for every call, made before the timer starts, so their setup
    // stays out of the figure.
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

// Seconds for a bare QNetworkAccessManager GET written to a file as it
// arrives, its reply's buffer bounded at `bufferSize` (without a bound Qt's
// network thread outruns the writes and the body piles up in memory), -1 on
// failure. With the GET job's own 16 KiB bound it shows what Qt costs at
// that size; with 1 MiB what a larger bound would give.
double bareGetSeconds(const Test::TestServer &server, const QString &name, const QString &output, qint64 bufferSize)
{
    const QNetworkRequest request = Bench::davRequest(server, name);
    QFile file(output);
    // Unbuffered passes each write straight to the system, without a copy through QFile's own
    // buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return -1;
    }
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    auto *reply = manager.get(request);
    // Set before the event loop runs again, so the bound is in place before any of the body is
    // handled here.
    ReplyReadBuffer::setSize(reply, bufferSize);
    bool written = true;
    // The write stands before `&& written`, so the reply is still drained after a failed write;
    // with a bounded buffer an unread reply would stall. One failure keeps the flag false to the
    // end.
    QObject::connect(reply, &QIODevice::readyRead, reply, [&] { written = file.write(reply->readAll()) >= 0 && written; });
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // Runs the event loop that drives the download, for at most 1,200,000 ms, which is 20 minutes.
    if (!finished.wait(1200000)) {
        return -1;
    }
    // Takes what is still in the reply's buffer when it finishes; without this the end of the file
    // could be missing.
    written = file.write(reply->readAll()) >= 0 && written;
    // Read before the clean-up below, so closing and removing the file are not timed.
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = written && reply->error() == QNetworkReply::NoError;
    delete reply;
    file.close();
    QFile::remove(output);
    return ok ? seconds : -1;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const auto arguments = app.arguments();
    // The first argument counts as the size only when it is not an option: "512 --repeat 5" gives
    // 512 MiB, "--repeat 5" alone keeps 1024.
    const qint64 mib = argc > 1 && !arguments.at(1).startsWith(QLatin1String("--")) ? arguments.at(1).toLongLong() : 1024;
    // At least one round, so that the medians below have a value to work on.
    const int repeat = std::max(1, Bench::intArgument(arguments, QStringLiteral("--repeat"), 3));

    Test::TestServer server;
    if (!server.start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const auto user = server.user();
    const qint64 small = 64LL << 20;
    // Shifting by 20 turns MiB into bytes: 1024 becomes 1,073,741,824.
    const qint64 large = mib << 20;
    if (!Bench::writeRandomFile(server.filesPath(user.name, QStringLiteral("small.bin")), small)
        || !Bench::writeRandomFile(server.filesPath(user.name, QStringLiteral("large.bin")), large)) {
        std::fprintf(stderr, "could not write the test files\n");
        return 1;
    }
    // The files were put into the data folder directly, so the server has to look again before
    // propagatorSeconds() can find their entries in its tree.
    server.rescan();

    QTemporaryDir scratch;
    // A peak only records the highest level reached, so the order matters: first the baseline,
    // then the small file, then the large ones. Run the other way round, the small file's figure
    // would be hidden under the large one's.
    const qint64 baseline = Bench::peakRssKiB();
    const double smallSeconds = propagatorSeconds(server, QStringLiteral("small.bin"));
    const qint64 afterSmall = Bench::peakRssKiB();
    std::vector<double> curlRuns, ourRuns, getRuns, bareRuns, bareSmallRuns;
    qint64 curlPeak = 0;
    // The sides take turns within a round, so a slow spell of the machine does not fall on one
    // side alone.
    for (int round = 0; round < repeat; ++round) {
        const auto curlRun = curlDownload(server, QStringLiteral("large.bin"), scratch.filePath(QStringLiteral("curl.bin")));
        QFile::remove(scratch.filePath(QStringLiteral("curl.bin")));
        const double ours = propagatorSeconds(server, QStringLiteral("large.bin"));
        const double getOnly = Bench::getJobSeconds(Test::makeAccount(server.url(), user.name, user.password), QStringLiteral("large.bin"),
            scratch.filePath(QStringLiteral("get.bin")));
        const double bare = bareGetSeconds(server, QStringLiteral("large.bin"), scratch.filePath(QStringLiteral("bare.bin")), 1024 * 1024);
        const double bareSmall = bareGetSeconds(server, QStringLiteral("large.bin"), scratch.filePath(QStringLiteral("bare.bin")), 16 * 1024);
        // One failed download ends the benchmark before anything is stored, so a -1 does not get
        // into a median.
        if (!curlRun.ok() || ours < 0 || getOnly < 0 || bare < 0 || bareSmall < 0) {
            std::fprintf(stderr, "a download failed\n");
            return 1;
        }
        curlRuns.push_back(curlRun.seconds);
        curlPeak = std::max(curlPeak, curlRun.peakKiB);
        ourRuns.push_back(ours);
        getRuns.push_back(getOnly);
        bareRuns.push_back(bare);
        bareSmallRuns.push_back(bareSmall);
    }
    // Covers whatever ran in this process during the rounds, the GET job and the bare requests as
    // well as the propagator. Curl's memory is counted apart, in curlPeak.
    const qint64 afterLarge = Bench::peakRssKiB();
    const double curl = Bench::median(curlRuns);
    const double ours = Bench::median(ourRuns);
    const double getOnly = Bench::median(getRuns);
    const double bare = Bench::median(bareRuns);
    const double bareSmall = Bench::median(bareSmallRuns);

    // Megabytes of 1,000,000 bytes, unlike the MiB of the argument: 1024 MiB are about 1073.7 MB,
    // so a run of 2 s prints 537 MB/s.
    const double mb = large / 1e6;
    std::printf("file: %lld MiB; medians of %d runs, each side alternating\n", static_cast<long long>(mib), repeat);
    std::printf("curl:       %.2f s, %.0f MB/s, peak RSS %lld KiB\n", curl, mb / curl, static_cast<long long>(curlPeak));
    // The ratio is curl's time over ours, so it compares speed: 2 s for curl and 4 s here print
    // 0.50x, and above 1 means faster than curl.
    std::printf("propagator: %.2f s, %.0f MB/s (download, checksum validation, rename and journal), %.2fx curl\n", ours, mb / ours,
        curl / ours);
    std::printf("GET job alone: %.2f s, %.0f MB/s, %.2fx curl\n", getOnly, mb / getOnly, curl / getOnly);
    std::printf("bare QNetworkAccessManager GET into a file, 16 KiB buffer as the GET job's: %.2f s, %.0f MB/s, %.2fx curl\n", bareSmall,
        mb / bareSmall, curl / bareSmall);
    std::printf("bare QNetworkAccessManager GET into a file, 1 MiB buffer: %.2f s, %.0f MB/s, %.2fx curl\n", bare, mb / bare, curl / bare);
    std::printf("64 MiB through the propagator: %.2f s\n", smallSeconds);
    std::printf("peak RSS: %lld KiB before, %lld KiB after 64 MiB, %lld KiB after %lld MiB\n", static_cast<long long>(baseline),
        static_cast<long long>(afterSmall), static_cast<long long>(afterLarge), static_cast<long long>(mib));
    return curl > 0 && ours > 0 ? 0 : 1;
}
