// One ETag poll pass of the folder manager over 50 folders of one account
// (each asks for the ETag of its own server folder; the manager runs the
// requests one at a time), beside the same 50 requests made one after the
// other by the request job alone. Prints the best time of each and the ratio.
//
//   folders_bench_pollpass [--folders N] [--repeat N]

#include "account.h"
#include "app/accountmanager.h"
#include "app/accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "folders/folder.h"
#include "folders/folderman.h"
#include "keychainsession.h"
#include "requestetagjob.h"
#include "testserver.h"

#include "bestof.h"

#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace VRN;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const auto arguments = app.arguments();
    const auto option = [&](const QString &name, int fallback) {
        const auto index = arguments.indexOf(name);
        return index > 0 && index + 1 < arguments.size() ? arguments.at(index + 1).toInt() : fallback;
    };
    const int folderCount = option(QStringLiteral("--folders"), 50);
    const int repeat = option(QStringLiteral("--repeat"), 5);

    Test::KeychainSession keychain;
    Test::TestServer server;
    QTemporaryDir config;
    QTemporaryDir local;
    if (!keychain.start() || !server.start({ false, {}, { QStringLiteral("--no-push") }, 10000 })) {
        std::fprintf(stderr, "%s%s\n", qPrintable(keychain.errorString()), qPrintable(server.errorString()));
        return 1;
    }
    ConfigFile::setConfDir(config.path());
    const auto user = server.user(0);
    auto account = AccountManager::createAccount();
    account->setCredentials(new WebFlowCredentials(user.name, user.appPassword));
    account->setUrl(server.url());
    account->setDavUser(user.name);
    account->setCredentialSetting(QStringLiteral("user"), user.name);
    auto state = AccountManager::instance()->addAccount(account);
    state->checkConnectivity();
    if (!QTest::qWaitFor([state] { return state->isConnected(); }, 30000)) {
        return 1;
    }
    // No run may start: the pass alone is measured.
    auto folderMan = FolderMan::instance();
    folderMan->setSyncEnabled(false);
    FolderMan::setRemotePollIntervalForTest(1);

    for (int i = 0; i < folderCount; ++i) {
        server.control("POST", QStringLiteral("fs"),
            { { QStringLiteral("op"), QStringLiteral("mkdir") }, { QStringLiteral("user"), user.name },
                { QStringLiteral("path"), QStringLiteral("f%1").arg(i) } });
        server.writeFile(user.name, QStringLiteral("f%1/a.txt").arg(i), "a");
        QDir().mkpath(local.filePath(QStringLiteral("f%1").arg(i)));
    }
    // Fresh folders know no ETag yet, so each answer makes its folder queue
    // itself: the pass is over when all are queued.
    const auto addFolders = [&] {
        folderMan->unloadAndDeleteAllFolders();
        for (int i = 0; i < folderCount; ++i) {
            FolderDefinition definition;
            definition.localPath = FolderDefinition::prepareLocalPath(local.filePath(QStringLiteral("f%1").arg(i)));
            definition.targetPath = FolderDefinition::prepareTargetPath(QStringLiteral("f%1").arg(i));
            definition.alias = QString::number(i);
            folderMan->addFolder(state, definition);
        }
    };
    const auto directPass = [&] {
        int answered = 0;
        for (int i = 0; i < folderCount; ++i) {
            auto job = new RequestEtagJob(account, QStringLiteral("/f%1").arg(i));
            QSignalSpy etag(job, &RequestEtagJob::etagRetrieved);
            job->start();
            if (etag.wait(30000)) {
                ++answered;
            }
        }
        return answered == folderCount;
    };

    std::optional<double> managerBest;
    for (int r = 0; r < repeat; ++r) {
        addFolders();
        QTest::qWait(2);
        QElapsedTimer wall;
        wall.start();
        QMetaObject::invokeMethod(folderMan, "slotEtagPollTimerTimeout");
        if (!QTest::qWaitFor([&] { return folderMan->scheduleQueue().size() == folderCount; }, 60000)) {
            std::fprintf(stderr, "only %lld of %d folders found their ETag\n", qlonglong(folderMan->scheduleQueue().size()), folderCount);
            return 1;
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        managerBest = managerBest ? std::min(*managerBest, seconds) : seconds;
    }
    const auto directBest = Bench::bestOf(repeat, directPass);
    if (!directBest) {
        return 1;
    }
    std::printf("one ETag poll pass over %d folders of one account; best of %d\n", folderCount, repeat);
    std::printf("%-44s %9.1f ms\n", "folder manager (poll pass to all queued)", *managerBest * 1e3);
    std::printf("%-44s %9.1f ms\n", "RequestEtagJob one after the other", *directBest * 1e3);
    std::printf("ratio (manager / direct)                     %9.2fx\n", *managerBest / *directBest);
    return 0;
}
