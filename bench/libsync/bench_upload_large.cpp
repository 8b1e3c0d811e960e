// One large whole-file upload on loopback through the propagator, beside
// "curl -T" sending the same file to the same server: MB/s and peak memory
// of each side. The test server takes both uploads alike (it hashes what it
// receives), so it may well bound both rates; the ratio is what counts.
// Two comparisons show where the propagator's time goes: the content
// checksum beside "openssl dgst" of the same file, and a bare
// QNetworkAccessManager PUT of the file beside curl (Qt's path without the
// job around it; no bound: the propagator's PUT may take less).
//
// Usage: bench_upload_large [MiB] [--repeat N]   (default 1024 MiB, 3 runs;
// each side's median is printed)

#include "../../test/propagation/propagationfixture.h"
#include "benchprocess.h"
#include "testserver.h"

#include "bestof.h"
#include "davrequest.h"
#include "checksums.h"
#include "computechecksum.h"
#include "filesystem.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace VRN;

namespace {

// Given both to the files on disk and to the item in propagatorUpload, so that the item describes
// the file as it lies in the folder.
constexpr qint64 fileModtime = 1600000000;

// Result of one propagator upload. The defaults stand for a failure: seconds stays at -1 unless
// the upload is confirmed, and main tests just that.
struct Upload
{
    double seconds = -1;
    double serverSeconds = 0; // the server's time answering the PUT
    // Set even when the upload fails, unlike the two times above.
    qint64 peakKiB = -1;
};

// Marks a place in the server's log: the number of its last entry, or 0 while the log is empty.
// Take it before an upload and hand it to putSeconds afterwards, so that earlier uploads are not
// counted again.
int lastLogSeq(Test::TestServer &server)
{
    const auto log = server.requestLog(0);
    return log.isEmpty() ? 0 : log.last().toObject().value(QStringLiteral("seq")).toInt();
}

// Adds up the durations of the PUT requests logged from the mark on and skips other methods. Two
// PUTs of 1500 ms and 500 ms would give 2.0; with no PUT in the log the result is 0.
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
    // The item is marked as a new local file going up, so the server should not hold the name yet;
    // main removes the copy of the round before.
    auto item = Test::makeItem(name, DorvEnums::DORV_INSTRUCTION_NEW, DorvEnums::ItemTypeFile, SyncFileItem::Up);
    item->_size = size;
    item->_modtime = fileModtime;
    const int since = lastLogSeq(server);
    Bench::resetPeakRss();
    QElapsedTimer timer;
    timer.start();
    const auto status = folder.run({item}, 1200000);
    Upload result;
    // Read straight after the run, before the server's tree and log are fetched, so that parsing
    // those replies cannot raise the figure.
    result.peakKiB = Bench::peakRssKiB();
    // A status of Success is not enough: the server must also list the file at its full size. A
    // name missing from the tree gives an empty object, whose size reads as 0, and so counts as a
    // failure.
    const auto node = server.tree(server.user().name).value(name).toObject();
    if (status == SyncFileItem::Success && node.value(QStringLiteral("size")).toInteger() == size) {
        result.seconds = double(timer.nsecsElapsed()) / 1e9;
        result.serverSeconds = putSeconds(server, since);
    } else {
        std::fprintf(stderr, "upload of %s failed: %s\n", qPrintable(name), qPrintable(item->_errorString));
    }
    return result;
}

// serverSeconds is written even when curl fails, so callers check ok() on the returned run before
// they use either time.
Bench::ProcessRun curlUpload(Test::TestServer &server, const QString &file, const QString &name, double *serverSeconds)
{
    const int since = lastLogSeq(server);
    const auto user = server.user();
    QUrl url = server.davUrl(user.name);
    // The name is appended as it is, so the path from davUrl has to end with a slash.
    url.setPath(url.path() + name);
    // With -f curl exits with an error code when the server answers 400 or above; without it a
    // refused upload would pass as a good run. -s keeps the progress meter quiet.
    const auto run = Bench::runMeasured(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-T"), file,
                                                                   QStringLiteral("-u"), user.name + QLatin1Char(':') + user.password,
                                                                   url.toString()});
    *serverSeconds = putSeconds(server, since);
    return run;
}

// Seconds for a bare QNetworkAccessManager PUT of the file, -1 on failure.
double barePutSeconds(Test::TestServer &server, const QString &file, const QString &name)
{
    const auto user = server.user();
    const QNetworkRequest request = Bench::davRequest(server, name);
    // The manager reads from this file during the transfer, so it must stay open until the reply
    // has finished. It is declared before the manager because locals are destroyed in reverse
    // order: on an early return the manager takes its reply down first, while the file still
    // exists.
    QFile body(file);
    if (!body.open(QIODevice::ReadOnly)) {
        return -1;
    }
    QNetworkAccessManager manager;
    QElapsedTimer timer;
    timer.start();
    auto *reply = manager.put(request, &body);
    // Connecting after put() loses nothing, since the reply finishes from the event loop, which
    // first runs again inside wait(). The limit is 20 minutes.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!finished.wait(1200000) || reply->error() != QNetworkReply::NoError) {
        return -1;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    delete reply;
    // The time has been taken by now, so the cleanup is not measured. The file is removed directly
    // on disk, and the rescan lets the server notice, so the next round uploads a new file again.
    QFile::remove(server.filesPath(user.name, name));
    server.rescan();
    return seconds;
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops info and debug messages of all categories, whose output would otherwise add to our
    // side of the timings.
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    const auto arguments = app.arguments();
    // The size counts only as the first argument: "256 --repeat 5" uploads 256 MiB, while
    // "--repeat 5" alone keeps 1024.
    const qint64 mib = argc > 1 && !arguments.at(1).startsWith(QLatin1String("--")) ? arguments.at(1).toLongLong() : 1024;
    // At least one round: with 0 the completeness test after the loop would hold although nothing
    // was measured.
    const int repeat = std::max(1, Bench::intArgument(arguments, QStringLiteral("--repeat"), 3));
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        std::fprintf(stderr, "curl and openssl are needed\n");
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
    // Comes after the initial size is set, so that it works on the new value. By default that is
    // 1,073,741,825 bytes, one more than the large file. With 16 MiB asked for, the small file
    // decides and it is 67,108,865.
    folder.options().verifyChunkSizes();
    const auto smallName = QStringLiteral("small.bin");
    const auto largeName = QStringLiteral("large.bin");
    if (!Bench::writeRandomFile(folder.path(smallName), small, 3) || !Bench::writeRandomFile(folder.path(largeName), large, 7)) {
        std::fprintf(stderr, "could not write the test files\n");
        return 1;
    }
    // Set after writing, because writing the content changes the modification time.
    FileSystem::setModTime(folder.path(smallName), fileModtime);
    FileSystem::setModTime(folder.path(largeName), fileModtime);

    // Taken before the first upload. Together with the 64 MiB run it shows whether peak memory
    // grows with the file's size or stays level.
    const qint64 baseline = Bench::peakRssKiB();
    const auto smallUpload = propagatorUpload(server, folder, smallName, small);
    std::vector<double> curlRuns, curlServer, ourRuns, ourServer, sumRuns, opensslRuns, bareRuns;
    qint64 curlPeak = 0, ourPeak = 0;
    int curlExit = 0;
    const QByteArray checksumType = folder.account()->capabilities().preferredUploadChecksumType();
    // Each round runs the five measurements in a fixed order, so slow drifts of the machine touch
    // all sides alike. A failure ends the loop, but the values gathered so far are kept and still
    // printed.
    for (int round = 0; round < repeat; ++round) {
        double serverSeconds = 0;
        const auto curl = curlUpload(server, folder.path(largeName), QStringLiteral("curl.bin"), &serverSeconds);
        // The server's copy of curl's upload is not needed any more.
        QFile::remove(server.filesPath(user.name, QStringLiteral("curl.bin")));
        if (!curl.ok()) {
            // Kept for the report, which prints it only if no curl run succeeded at all.
            curlExit = curl.exitCode;
            break;
        }
        curlRuns.push_back(curl.seconds);
        curlServer.push_back(serverSeconds);
        curlPeak = std::max(curlPeak, curl.peakKiB);

        // A new file each round: the server's copy is taken away.
        QFile::remove(server.filesPath(user.name, largeName));
        // Makes the server notice both removals, curl's copy and our own from the last round,
        // before the propagator uploads the name as new. In the first round there is no copy of
        // ours to remove.
        server.rescan();
        const auto ours = propagatorUpload(server, folder, largeName, large);
        if (ours.seconds < 0) {
            break;
        }
        ourRuns.push_back(ours.seconds);
        ourServer.push_back(ours.serverSeconds);
        ourPeak = std::max(ourPeak, ours.peakKiB);

        QElapsedTimer timer;
        timer.start();
        if (ComputeChecksum::computeNow(folder.path(largeName), checksumType).isEmpty()) {
            break;
        }
        sumRuns.push_back(double(timer.nsecsElapsed()) / 1e9);
        // openssl takes the digest's name as a lower-case option, so a type of "SHA1" becomes
        // "-sha1".
        const auto openssl = Bench::runMeasured(QStringLiteral("openssl"),
            {QStringLiteral("dgst"), QLatin1String("-") + QString::fromLatin1(checksumType).toLower(), folder.path(largeName)});
        if (!openssl.ok()) {
            break;
        }
        opensslRuns.push_back(openssl.seconds);
        const double bare = barePutSeconds(server, folder.path(largeName), QStringLiteral("bare.bin"));
        if (bare < 0) {
            break;
        }
        bareRuns.push_back(bare);
    }
    // The bare PUT is the last step of a round, so a full count here means that every step of
    // every round succeeded.
    const bool complete = int(bareRuns.size()) == repeat;

    // Megabytes of 10^6 bytes, not MiB: 1024 MiB are about 1073.7 MB, which in 2 s makes 537 MB/s.
    const double mb = large / 1e6;
    const double curlSeconds = Bench::median(curlRuns);
    const double ourSeconds = Bench::median(ourRuns);
    std::printf("file: %lld MiB, one PUT; medians of %d runs, each side alternating\n", static_cast<long long>(mib), repeat);
    if (!curlRuns.empty()) {
        std::printf("curl -T:    %.2f s, %.0f MB/s, peak RSS %lld KiB; the server's PUT took %.2f s\n", curlSeconds, mb / curlSeconds,
            static_cast<long long>(curlPeak), Bench::median(curlServer));
    } else {
        std::printf("curl -T failed (exit %d)\n", curlExit);
    }
    if (!ourRuns.empty()) {
        // The ratio is curl's time over ours, so above 1 we are faster: 2 s for curl and 4 s for
        // us print 0.50x. The ratios below divide the same way, with the outside tool's time on
        // top.
        std::printf("propagator: %.2f s, %.0f MB/s (content checksum, PUT, journal), %.2fx curl; the server's PUT took %.2f s\n",
            ourSeconds, mb / ourSeconds, curlRuns.empty() ? 0.0 : curlSeconds / ourSeconds, Bench::median(ourServer));
    }
    if (complete) {
        const double sum = Bench::median(sumRuns);
        const double openssl = Bench::median(opensslRuns);
        const double bare = Bench::median(bareRuns);
        std::printf("content checksum (%s) alone: %.2f s; openssl dgst of the file: %.2f s, %.2fx\n", checksumType.constData(), sum,
            openssl, openssl / sum);
        std::printf("bare QNetworkAccessManager PUT of the file: %.2f s, %.2fx curl\n", bare, curlSeconds / bare);
    }
    std::printf("64 MiB through the propagator: %.2f s\n", smallUpload.seconds);
    std::printf("our peak RSS: %lld KiB before, %lld KiB during the 64 MiB upload, %lld KiB during the %lld MiB upload\n",
        static_cast<long long>(baseline), static_cast<long long>(smallUpload.peakKiB), static_cast<long long>(ourPeak),
        static_cast<long long>(mib));
    // Partial figures are printed all the same, but the exit code is 0 only if all rounds and the
    // small upload succeeded; a failed small upload has -1 seconds.
    return complete && smallUpload.seconds > 0 ? 0 : 1;
}
