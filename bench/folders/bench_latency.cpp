// How long a change takes to reach the other side through a sync folder of
// the real folder manager, with the program's default timings: a local
// write until the file is on the server, and a server write until the file
// is local, once found by the ETag poll (server without push, poll interval
// 5 s, the shortest the settings allow) and once announced by push. Beside
// each, the same transfer as one direct WebDAV request. Prints the median
// of the repeats of each side and the ratio.
//
//   folders_bench_latency [--repeat N]

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folders/folderwatcher.h"
#include "keychainsession.h"
#include "pushnotifications.h"
#include "syncengine.h"
#include "testserver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>

using namespace VRN;

namespace {

// Gives empty contents for a file that cannot be opened. The waits below rely on this: a file that
// has not arrived yet just compares unequal, as the contents they wait for are never empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file. The QFile closes when the function returns, so the contents have left
// its buffer before the caller begins to wait.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 10, 20, 30, 40 gives index 2, so 30. An empty list gives -1.
double median(QList<qint64> values)
{
    if (values.isEmpty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    return double(values.at(values.size() / 2));
}

// One direct WebDAV request with the user's app password; its time in ms.
qint64 directRequest(QNetworkAccessManager &network, const QByteArray &verb, const QUrl &url, const Test::TestServerUser &user,
    const QByteArray &body = {})
{
    QNetworkRequest request(url);
    // Sent with the first request, so that no extra round trip for an authentication challenge is
    // counted in the time.
    request.setRawHeader("Authorization", "Basic " + (user.name + QLatin1Char(':') + user.appPassword).toUtf8().toBase64());
    QElapsedTimer timer;
    timer.start();
    auto reply = network.sendCustomRequest(request, verb, body);
    // Connecting after the request was sent misses nothing, since the reply finishes from the
    // event loop, which first runs again in the wait below.
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(30000);
    const auto elapsed = timer.elapsed();
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok ? elapsed : -1;
}

struct Side
{
    // Milliseconds, one value per repeat in both lists; -1 in this one stands for a wait that ran
    // out.
    QList<qint64> sync;
    QList<qint64> direct;
};

// One test server with one account and one sync folder on it. start() must have succeeded before
// anything is measured. The folder and account managers are shared by the whole process, so stop()
// has to empty them before another Run starts.
class Run
{
public:
    bool start(bool push)
    {
        Test::TestServer::Options options;
        // Without push, a change on the server can only be found by the ETag poll.
        if (!push) {
            options.extraArguments << QStringLiteral("--no-push");
        }
        if (!_server.start(options)) {
            std::fprintf(stderr, "%s\n", qPrintable(_server.errorString()));
            return false;
        }
        const auto user = _server.user(0);
        auto account = AccountManager::createAccount();
        account->setCredentials(new WebFlowCredentials(user.name, user.appPassword));
        account->setUrl(_server.url());
        account->setDavUser(user.name);
        account->setCredentialSetting(QStringLiteral("user"), user.name);
        _state = AccountManager::instance()->addAccount(account);
        _state->checkConnectivity();
        if (!QTest::qWaitFor([this] { return _state->isConnected(); }, 30000)) {
            return false;
        }
        // Measuring before push is ready could time a change that the poll found and count it as
        // push.
        if (push && !QTest::qWaitFor([&] { return FolderMan::instance()->isFilesPushReady(account); }, 30000)) {
            std::fprintf(stderr, "push did not become ready\n");
            return false;
        }
        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(_local.path());
        // The whole file tree of the user is synced, so up.txt and down.txt lie at the top on both
        // sides. The direct requests write into the same tree.
        definition.targetPath = QStringLiteral("/");
        _folder = FolderMan::instance()->addFolder(_state, definition);
        if (!_folder) {
            return false;
        }
        FolderMan::instance()->scheduleFolder(_folder);
        // The first sync has to be over, or its work would be counted in the first repeat. The
        // watcher has to be ready, or a local write could go unnoticed.
        return QTest::qWaitFor([this] { return _folder->syncResult().status() == SyncResult::Success && !busy(); }, 60000)
            && QTest::qWaitFor([this] { return _folder->folderWatcher() && _folder->folderWatcher()->isReady(); }, 10000);
    }

    // True also while the folder manager has any current sync folder, not just when this folder is
    // running.
    bool busy() const { return _folder->isSyncRunning() || FolderMan::instance()->currentSyncFolder(); }

    // Local write until the server has it.
    qint64 upLatency(int i)
    {
        // The number makes the contents differ in each repeat, so the file left by the previous
        // one cannot end the wait early.
        const auto contents = QByteArray("local change ") + QByteArray::number(i);
        // The arrival is read from the server's storage on disk, so the check adds no request of
        // its own.
        const auto remote = _server.filesPath(_server.user(0).name, QStringLiteral("up.txt"));
        QElapsedTimer timer;
        timer.start();
        writeFile(_local.filePath(QStringLiteral("up.txt")), contents);
        if (!QTest::qWaitFor([&] { return readFile(remote) == contents; }, 60000)) {
            return -1;
        }
        return timer.elapsed();
    }

    // Server write until the local folder has it.
    qint64 downLatency(int i)
    {
        // An upload counts as arrived once its contents are on the server, when the sync run may
        // still be going, and a direct PUT changes the synced tree too. Starting while idle keeps
        // such a run from picking up the new change early.
        QTest::qWaitFor([this] { return !busy(); }, 60000);
        const auto contents = QByteArray("server change ") + QByteArray::number(i);
        QElapsedTimer timer;
        timer.start();
        _server.writeFile(_server.user(0).name, QStringLiteral("down.txt"), contents);
        if (!QTest::qWaitFor([&] { return readFile(_local.filePath(QStringLiteral("down.txt"))) == contents; }, 120000)) {
            return -1;
        }
        return timer.elapsed();
    }

    qint64 directPut(QNetworkAccessManager &network, int i)
    {
        return directRequest(network, "PUT", QUrl(_server.davUrl(_server.user(0).name).toString() + QStringLiteral("direct.txt")),
            _server.user(0), QByteArray("direct ") + QByteArray::number(i));
    }

    // Reads what directPut() stored, so a PUT must have come first on the same server.
    qint64 directGet(QNetworkAccessManager &network)
    {
        return directRequest(network, "GET", QUrl(_server.davUrl(_server.user(0).name).toString() + QStringLiteral("direct.txt")),
            _server.user(0));
    }

    // Goes from the user to the used: folders first, then the accounts they sync with, then the
    // server. The pointers to the folder and the account state must not be used afterwards.
    void stop()
    {
        FolderMan::instance()->unloadAndDeleteAllFolders();
        AccountManager::instance()->shutdown();
        _server.stop();
    }

private:
    Test::TestServer _server;
    QTemporaryDir _local;
    AccountState *_state = nullptr;
    Folder *_folder = nullptr;
};

// The direct median counts as at least 1 ms, so a request too quick for the millisecond timer does
// not divide by zero: 5200 ms against 0 ms prints 5200.0x.
void print(const char *name, const Side &side)
{
    const auto sync = median(side.sync);
    const auto direct = median(side.direct);
    std::printf("%-34s sync %8.0f ms   direct request %6.0f ms   ratio %7.1fx\n", name, sync, direct, sync / std::max(1.0, direct));
}

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const auto arguments = app.arguments();
    const auto repeatIndex = arguments.indexOf(QStringLiteral("--repeat"));
    // The index is -1 when the option is missing, and an option without a value after it is
    // ignored; both leave 5 repeats.
    const int repeat = repeatIndex > 0 && repeatIndex + 1 < arguments.size() ? arguments.at(repeatIndex + 1).toInt() : 5;

    Test::KeychainSession keychain;
    QTemporaryDir config;
    if (!keychain.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(keychain.errorString()));
        return 1;
    }
    // Keeps the benchmark's settings in a temporary directory. It must precede the first use of
    // ConfigFile and of the managers.
    ConfigFile::setConfDir(config.path());
    {
        // The block ends the life of the QSettings object, which writes the interval to the file
        // before a Run starts the folder manager.
        QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Quillmoor/remotePollInterval"), 5000);
    }
    // Shared by all direct requests, so later ones can reuse an open connection, as a running
    // client would.
    QNetworkAccessManager network;

    Side up;
    Side poll;
    Side push;
    {
        Run run;
        if (!run.start(false)) {
            return 1;
        }
        // The order matters: the GET at the end fetches the file that the PUT of the same repeat
        // stored. Taking both sides in turn also exposes them to the same load on the machine.
        for (int i = 0; i < repeat; ++i) {
            up.sync.append(run.upLatency(i));
            up.direct.append(run.directPut(network, i));
            poll.sync.append(run.downLatency(i));
            poll.direct.append(run.directGet(network));
        }
        run.stop();
    }
    {
        Run run;
        if (!run.start(true)) {
            return 1;
        }
        // Uploads are not timed again here; push only changes how server changes are found.
        for (int i = 0; i < repeat; ++i) {
            push.sync.append(run.downLatency(i));
            // This server has no file of the direct requests yet.
            run.directPut(network, i);
            push.direct.append(run.directGet(network));
        }
        run.stop();
    }
    // The quiet period is printed because a local write has to reach that age before it is
    // uploaded, which sets a floor under the first figure.
    std::printf("change latency, median of %d; quiet period %lld ms, remote poll interval 5000 ms\n", repeat,
        qlonglong(SyncEngine::minimumFileAgeForUpload.count()));
    print("local write -> server", up);
    print("server write -> local (ETag poll)", poll);
    print("server write -> local (push)", push);
    return 0;
}
