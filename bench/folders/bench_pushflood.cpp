// A push endpoint that floods the program with messages (notify_file,
// notify_file_id, notify_activity and notify_notification in turn, as fast
// as loopback carries them) while the real folder manager holds sync folders
// of the account. The push client beside a bare websocket that hands every
// frame to the folder manager, as each message was handled before it was
// coalesced. Prints for each the longest stall of the GUI thread, the checks
// per folder (the file and file-id messages that reached the folder manager:
// each has it check every folder of the account, scheduling it or looking
// the ids up in its journal) and the time until the flood was read, and the
// ratios.
//
//   folders_bench_pushflood [--rounds N] [--folders N]

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "folderfixture.h"
#include "keychainsession.h"
#include "pushnotifications.h"
#include "rawwebsocketserver.h"

#include "stallwatch.h"

#include <QApplication>
#include <QAtomicInt>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <cstdio>

using namespace VRN;

namespace {

int option(const QStringList &arguments, const QString &name, int fallback)
{
    const auto index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
}

int checks = 0;
QAtomicInt floodRead;
const QString endMarker = QStringLiteral("err: Invalid credentials");

// Notes the end of the flood. The lines themselves are dropped: the program
// writes them to its log, which costs more, so the bare side's figures are,
// if anything, too kind.
void logHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains(QLatin1String("Invalid credentials submitted to websocket"))) {
        floodRead.storeRelease(1);
    }
}

QByteArray floodFrames(int rounds)
{
    using Raw = Test::RawWebSocketServer;
    QByteArray flood;
    for (int i = 1; i <= rounds; ++i) {
        flood += Raw::textFrame("notify_file") + Raw::textFrame("notify_file_id [" + QByteArray::number(1000000 + i) + "]")
            + Raw::textFrame("notify_activity") + Raw::textFrame("notify_notification");
    }
    // Handled at once by both sides: the flood before it has been read.
    return flood + Raw::textFrame(endMarker.toUtf8());
}

struct Figures
{
    bool success = false;
    double longestStallMs = 0;
    double totalMs = 0;
    int checksPerFolder = 0;
    // Of them, the ones passed on after the flood was read; -1 when none came.
    int checksAfterFlood = -1;
};

// Every frame straight to the folder manager's push slots.
void handFrameToFolderManager(Account *account, const QString &message)
{
    static const QLatin1String fileIdPrefix("notify_file_id ");
    if (message.startsWith(fileIdPrefix)) {
        QList<qint64> ids;
        const auto array = QJsonDocument::fromJson(message.mid(fileIdPrefix.size()).toUtf8()).array();
        for (const auto &value : array) {
            ids.append(value.toInteger());
        }
        ++checks;
        QMetaObject::invokeMethod(FolderMan::instance(), "slotProcessFileIdsPushNotification", Qt::DirectConnection,
            Q_ARG(VRN::Account *, account), Q_ARG(QList<qint64>, ids));
    } else if (message == QLatin1String("notify_file")) {
        ++checks;
        QMetaObject::invokeMethod(FolderMan::instance(), "slotProcessFilesPushNotification", Qt::DirectConnection,
            Q_ARG(VRN::Account *, account));
    } else if (message == endMarker) {
        floodRead.storeRelease(1);
    }
}

// An endpoint that sends the flood to its first client, logging it in first
// when asked; the counts start again from zero.
bool listenWithFlood(Test::RawWebSocketServer &endpoint, const QByteArray &flood, bool login)
{
    Test::RawWebSocketServer::Script script;
    script.login = login;
    script.frames = flood;
    endpoint.setScripts({ script });
    checks = 0;
    floodRead.storeRelease(0);
    return endpoint.listen();
}

Figures bareWebSocket(Account *account, const QByteArray &flood)
{
    Test::RawWebSocketServer endpoint;
    if (!listenWithFlood(endpoint, flood, false)) {
        return {};
    }
    QWebSocket socket;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [account](const QString &message) { handFrameToFolderManager(account, message); });
    const auto stall = Bench::measureUntil([&] { socket.open(endpoint.url()); }, [] { return floodRead.loadAcquire() != 0; }, 600000);
    return { stall.success, stall.longestStallMs, stall.totalMs, checks };
}

Figures pushClient(Account *account, const QByteArray &flood)
{
    Test::RawWebSocketServer endpoint;
    if (!listenWithFlood(endpoint, flood, true)) {
        return {};
    }
    // What reaches the folder manager: it is connected to the same signals.
    QObject::connect(account, &Account::pushNotificationsReady, account, [](const AccountPtr &ready) {
        const auto push = ready->pushNotifications();
        QObject::connect(push, &PushNotifications::filesChanged, push, [] { ++checks; });
        QObject::connect(push, &PushNotifications::fileIdsChanged, push, [] { ++checks; });
    });
    const auto stall = Bench::measureUntil(
        [&] {
            account->setCapabilities({ { QStringLiteral("notify_push"),
                QVariantMap { { QStringLiteral("type"), QStringList { QStringLiteral("files"), QStringLiteral("activities"), QStringLiteral("notifications") } },
                    { QStringLiteral("endpoints"), QVariantMap { { QStringLiteral("websocket"), endpoint.url().toString() } } } } } });
        },
        [] { return floodRead.loadAcquire() != 0; }, 600000);
    // What the flood left waiting is passed on when the interval under way
    // ends, two seconds at most: those checks count too. None are left when
    // the last interval began with the last round.
    const auto atEnd = checks;
    const bool passedOn = QTest::qWaitFor([atEnd] { return checks > atEnd; }, 10000);
    // The login's own files change, which the bare side does not have, is
    // no check of the flood.
    return { stall.success, stall.longestStallMs, stall.totalMs, checks - 1, passedOn ? checks - atEnd : -1 };
}

}

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const auto arguments = app.arguments();
    const int rounds = option(arguments, QStringLiteral("--rounds"), 50000);
    const int folderCount = option(arguments, QStringLiteral("--folders"), 3);

    Test::KeychainSession keychain;
    QTemporaryDir config;
    QTemporaryDir local;
    if (!keychain.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(keychain.errorString()));
        return 1;
    }
    ConfigFile::setConfDir(config.path());

    // An account whose server is never reached; its folders stay queued,
    // so that the folder manager's own runs do not mix into the figures.
    auto state = Test::offlineAccount();
    const auto account = state->account();
    FolderMan::instance()->setSyncEnabled(false);
    for (int i = 0; i < folderCount; ++i) {
        const auto path = local.filePath(QStringLiteral("folder%1").arg(i));
        QDir().mkpath(path);
        FolderDefinition definition;
        definition.localPath = FolderDefinition::prepareLocalPath(path);
        definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("/f%1").arg(i));
        if (!FolderMan::instance()->addFolder(state, definition)) {
            std::fprintf(stderr, "could not add a folder\n");
            return 1;
        }
    }

    const auto flood = floodFrames(rounds);
    qInstallMessageHandler(logHandler);
    const auto bare = bareWebSocket(account.data(), flood);
    const auto push = pushClient(account.data(), flood);
    qInstallMessageHandler(nullptr);
    if (!bare.success || !push.success) {
        std::fprintf(stderr, "a flood was not read to its end\n");
        return 1;
    }

    std::printf("push flood: %d frames (%d rounds of four kinds, %lld bytes) to %d sync folders\n", rounds * 4 + 1, rounds,
        qlonglong(flood.size()), folderCount);
    std::printf("%-44s %14s %18s %12s\n", "", "longest stall", "checks per folder", "read in");
    std::printf("%-44s %11.0f ms %18d %9.0f ms\n", "bare websocket, every frame handed on", bare.longestStallMs, bare.checksPerFolder,
        bare.totalMs);
    std::printf("%-44s %11.0f ms %18d %9.0f ms\n", "push client", push.longestStallMs, push.checksPerFolder, push.totalMs);
    if (push.checksAfterFlood >= 0) {
        std::printf("%-44s %14s %18d\n", "  of them passed on after the flood", "", push.checksAfterFlood);
    } else {
        std::printf("  no check was left waiting after the flood (none came within 10 s of its end)\n");
    }
    std::printf("%-44s %13.1fx %17.1fx %11.1fx\n", "ratio (bare / push client)", bare.longestStallMs / std::max(1.0, push.longestStallMs),
        double(bare.checksPerFolder) / std::max(1, push.checksPerFolder), bare.totalMs / std::max(1.0, push.totalMs));
    FolderMan::instance()->unloadAndDeleteAllFolders();
    AccountManager::instance()->shutdown();
    return 0;
}
