#pragma once

// What the virtual-file benchmarks share: a sync folder on the test server
// whose virtual-file object comes from the plug-in loader, with the
// registry kept in a temporary folder.

#include "discoveryharness.h"
#include "testserver.h"

#include "platform/cloudfilesrequests.h"
#include "platform/registry.h"
#include "syncengine.h"
#include "vfs.h"
#include "vfspluginloader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace VRN::Bench {

struct VfsFolder
{
    explicit VfsFolder(Test::TestServer &server, Vfs::Mode mode)
    {
        harness.useServer(server.url(), server.user(0).name, server.user(0).password);
        harness.remotePath = QStringLiteral("/sync");
        vfs.reset(createVfsFromPlugin(mode).release());
        if (!vfs) {
            return;
        }
        VfsSetupParams params;
        params.localPath = harness.localPath();
        params.displayName = QStringLiteral("Quillmoor - bench");
        params.alias = QStringLiteral("bench%1").arg(int(mode));
        params.navigationPaneClsid = QStringLiteral("{0d2e6b53-9b4c-4a8e-b1d0-3f0d8b62b0a1}");
        params.targetPath = QStringLiteral("/sync/");
        params.account = harness.account();
        params.journal = &harness.journal();
        params.providerName = QStringLiteral("Quillmoor");
        params.providerVersion = QStringLiteral("bench");
        vfs->start(params);
        harness.options._vfs = vfs;
    }
    ~VfsFolder()
    {
        if (vfs) {
            vfs->stop();
            vfs->unregisterFolder();
        }
    }
    Q_DISABLE_COPY_MOVE(VfsFolder)

    // Seconds of one sync run, -1 when it failed.
    double sync()
    {
        SyncEngine engine(harness.account(), harness.localPath(), harness.options, harness.remotePath, &harness.journal());
        QSignalSpy finished(&engine, &SyncEngine::finished);
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(&engine, "startSync", Qt::QueuedConnection);
        if (!finished.wait(3600000) || !finished.first().first().toBool()) {
            return -1;
        }
        return timer.nsecsElapsed() / 1e9;
    }

    Test::DiscoveryHarness harness;
    QSharedPointer<Vfs> vfs;
};

// Keeps the registry of sync roots out of the system's.
struct PrivateRegistry
{
    PrivateRegistry()
    {
        QStandardPaths::setTestModeEnabled(true);
        Platform::Registry::setHiveFile(Platform::Registry::LocalMachine, dir.filePath(QStringLiteral("machine.ini")));
        Platform::Registry::setHiveFile(Platform::Registry::CurrentUser, dir.filePath(QStringLiteral("user.ini")));
    }
    QTemporaryDir dir;
};

// A test server of its own; false with the reason printed.
inline bool startServer(Test::TestServer &server)
{
    if (server.start()) {
        return true;
    }
    std::fprintf(stderr, "test server: %s\n", qPrintable(server.errorString()));
    return false;
}

// No log lines, and hydrations that may take long.
inline void quietAndPatient()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.info=false\n*.debug=false"));
    qputenv("HARROWFIELD_HYDRATION_TIMEOUT", "600");
}

// A program other than this one asks the cloud-files service.
inline Platform::CloudFiles::Requester otherProgram()
{
    Platform::CloudFiles::Requester requester;
    requester.processId = quint32(::getpid()) + 1;
    requester.applicationId = QStringLiteral("bench");
    return requester;
}

// Waits for a request while this thread serves the plug-in's callbacks.
inline bool finish(const Platform::CloudFiles::RequestPtr &request)
{
    // An event loop that sleeps while there is nothing to do, as the
    // program's does, and looks at the request now and then.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (request->isDone()) {
            loop.quit();
        }
    });
    poll.start(10);
    if (!request->isDone()) {
        loop.exec();
    }
    QCoreApplication::processEvents();
    return request->result() == Platform::CloudFiles::Success;
}

}
