// The socket API under load, over its real local socket: 10,000 status
// requests (p50 and p99 latency, beside the same number of VERSION requests,
// which do no path work), 10,000 status pushes to 1, 10 and 50 clients
// (beside one client), and one context menu of 1,000 paths (beside a menu
// of one path). Prints both sides of each comparison and the ratio.
//
//   integration_bench_socketapi

#include "configfile.h"
#include "folderfixture.h"
#include "socketapi/socketapi.h"
#include "testutils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace VRN;

namespace {

// Filled by requestLatency() in microseconds. Both values stay 0 when not one answer came back.
struct Latency
{
    double p50 = 0;
    double p99 = 0;
};

// Wakes the event loop of the main thread from another thread.
void wakeEventLoop()
{
    // The empty functor does no work; its arrival as a queued event is what counts. It makes a
    // processEvents() call that waits for more events return, so the loop around it reads its
    // atomic flag or counter again.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
}

// Runs `work` on a thread of its own, with a socket in blocking use, while
// the server's event loop runs here.
template <typename Work>
void onClientThread(Work work)
{
    // Set by the client thread and read by this one, hence atomic.
    std::atomic<bool> done { false };
    std::thread thread([&] {
        work();
        // The flag is set before the wake-up. In the other order this thread could wake, still
        // read false and go back to sleep with no further event due.
        done = true;
        wakeEventLoop();
    });
    while (!done.load()) {
        // Sleeps until an event comes in, instead of spinning. The server answers from this
        // thread, so a plain join() here would leave the client waiting until its own timeouts.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    thread.join();
}

// Waits up to five seconds for the connection, without an event loop in the calling thread. False
// means that the socket must not be used.
bool connectBlocking(QLocalSocket &socket, const QString &path)
{
    socket.connectToServer(path);
    return socket.waitForConnected(5000);
}

// Returns one line with its newline, so an empty result can only mean failure: ten seconds without
// new data, or a closed connection. The buffer is checked before waiting because one arrival can
// bring several lines, and waiting first could then block on data already here.
QByteArray readLineBlocking(QLocalSocket &socket)
{
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(10000)) {
            return QByteArray();
        }
    }
    return socket.readLine();
}

// Microseconds per request and answer, one request at a time.
Latency requestLatency(const QString &serverPath, const QString &line, int count)
{
    // Filled on the client thread and read here only after onClientThread() has joined it, so it
    // needs no lock.
    std::vector<double> samples;
    onClientThread([&] {
        QLocalSocket socket;
        if (!connectBlocking(socket, serverPath)) {
            return;
        }
        readLineBlocking(socket); // the folder's announcement
        const auto bytes = line.toUtf8() + '\n';
        QElapsedTimer timer;
        for (int i = 0; i < count; ++i) {
            timer.start();
            socket.write(bytes);
            socket.waitForBytesWritten(1000);
            // A lost answer ends the run, but the samples taken so far are kept and still give a
            // result.
            if (readLineBlocking(socket).isEmpty()) {
                return;
            }
            samples.push_back(timer.nsecsElapsed() / 1000.0);
        }
    });
    // Without a sample the indexes below would reach into an empty vector.
    if (samples.empty()) {
        return {};
    }
    std::sort(samples.begin(), samples.end());
    // Of 10,000 sorted samples these are the ones at index 5,000 and 9,900. For a single sample
    // both indexes are 0, and neither can reach size().
    return { samples[samples.size() / 2], samples[samples.size() * 99 / 100] };
}

// Milliseconds from the first push until every client has read them all.
double pushTime(SocketApi *api, const QString &directory, int clients, int pushes)
{
    // `ready` holds back the pushes until the clients are set up, and `finished` ends the
    // measurement. Each change is followed by a wake-up, as the main thread sleeps between looks.
    std::atomic<int> ready { 0 };
    std::atomic<int> finished { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < clients; ++i) {
        readers.emplace_back([&, i] {
            QLocalSocket socket;
            if (!connectBlocking(socket, api->serverPath())) {
                // A client without a connection counts itself in both, or the two waiting loops
                // below would never end.
                ++ready;
                ++finished;
                wakeEventLoop();
                return;
            }
            readLineBlocking(socket);
            // Asking about a file watches its directory.
            socket.write((QStringLiteral("RETRIEVE_FILE_STATUS:") + directory + QStringLiteral("/a.txt\n")).toUtf8());
            socket.waitForBytesWritten(1000);
            // Takes the answer off the socket so that it isn't counted as the first push.
            readLineBlocking(socket);
            ++ready;
            wakeEventLoop();
            int received = 0;
            // A read that fails ends the count early, so the client still reports itself finished.
            while (received < pushes && !readLineBlocking(socket).isEmpty()) {
                ++received;
            }
            ++finished;
            wakeEventLoop();
        });
    }
    while (ready.load() < clients) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QElapsedTimer timer;
    // The clock starts after all clients are ready, which keeps connecting and the first status
    // request out of the result.
    timer.start();
    for (int i = 0; i < pushes; ++i) {
        api->broadcastStatusPushMessage(directory + QStringLiteral("/file%1.txt").arg(i), SyncFileStatus(SyncFileStatus::StatusInSync));
    }
    // Events must go on being handled here while the clients read, because the server's side of
    // the sockets belongs to this thread.
    while (finished.load() < clients) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    for (auto &reader : readers) {
        reader.join();
    }
    return ms;
}

// Milliseconds per menu request.
double menuTime(const QString &serverPath, const QStringList &paths, int repeats)
{
    double ms = 0;
    onClientThread([&] {
        QLocalSocket socket;
        if (!connectBlocking(socket, serverPath)) {
            return;
        }
        readLineBlocking(socket);
        // The paths are joined by the ASCII record separator and closed by one newline, so even
        // 1,000 of them travel as a single request line.
        const auto bytes = (QStringLiteral("GET_MENU_ITEMS:") + paths.join(QChar(0x1E)) + QLatin1Char('\n')).toUtf8();
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < repeats; ++i) {
            socket.write(bytes);
            socket.waitForBytesWritten(1000);
            // A menu comes as several lines. They are read up to the end line, so that nothing of
            // this menu is left over for the next repeat.
            while (readLineBlocking(socket) != "GET_MENU_ITEMS:END\n") {
            }
        }
        ms = timer.nsecsElapsed() / 1e6 / repeats;
    });
    return ms;
}

}

int main(int argc, char *argv[])
{
    Test::isolateUserFolders();
    QApplication app(argc, argv);
    QTemporaryDir config;
    QTemporaryDir local;
    // Comes before the first call to FolderMan::instance() in main(), so that the configuration is
    // already pointed at the temporary folder.
    ConfigFile::setConfDir(config.path());
    auto api = FolderMan::instance()->socketApi();
    if (api->serverPath().isEmpty()) {
        std::fprintf(stderr, "the socket API does not listen\n");
        return 1;
    }
    const auto root = local.path() + QStringLiteral("/Sync");
    QStringList paths;
    // The files are on disk before the folder is added, so the paths that are asked about exist
    // from the start.
    for (int i = 0; i < 1000; ++i) {
        paths.append(root + QStringLiteral("/Docs/file%1.txt").arg(i));
        Test::writeFile(paths.last(), "x");
    }
    if (!Test::addFolder(Test::offlineAccount(), root)) {
        std::fprintf(stderr, "no folder\n");
        return 1;
    }

    const int requests = 10000;
    const auto version = requestLatency(api->serverPath(), QStringLiteral("VERSION"), requests);
    const auto status = requestLatency(api->serverPath(), QStringLiteral("RETRIEVE_FILE_STATUS:") + paths.first(), requests);
    std::printf("%d RETRIEVE_FILE_STATUS requests: p50 %.1f us, p99 %.1f us\n", requests, status.p50, status.p99);
    std::printf("%d VERSION requests:              p50 %.1f us, p99 %.1f us\n", requests, version.p50, version.p99);
    std::printf("ratio status/version: p50 %.2f, p99 %.2f\n\n", status.p50 / version.p50, status.p99 / version.p99);

    const int pushes = 10000;
    const auto one = pushTime(api, root + QStringLiteral("/Docs"), 1, pushes);
    std::printf("%d pushes to  1 client:  %.1f ms\n", pushes, one);
    // The last figure divides the ratio by the number of clients: if 10 clients take 5 times as
    // long as one, it prints 5.00 and 0.50 per client. A value of 1.00 means that the cost grows
    // in step with the clients.
    for (int clients : { 10, 50 }) {
        const auto many = pushTime(api, root + QStringLiteral("/Docs"), clients, pushes);
        std::printf("%d pushes to %2d clients: %.1f ms, ratio to 1 client %.2f (%.2f per client)\n", pushes, clients, many, many / one,
            many / one / clients);
    }

    // The small menu is repeated more often to steady its short time. Both calls return the time
    // of one menu, so the different repeat counts don't affect the ratio.
    const auto single = menuTime(api->serverPath(), { paths.first() }, 100);
    const auto large = menuTime(api->serverPath(), paths, 10);
    std::printf("\ncontext menu of 1000 paths: %.2f ms, of 1 path: %.3f ms, ratio %.1f\n", large, single, large / single);
    return 0;
}
