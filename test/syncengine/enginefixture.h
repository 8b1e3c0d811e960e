#pragma once

// A sync folder on the in-process server with its sync engine.

#include "discoveryharness.h"
#include "fakeserver.h"

#include "account.h"
#include "syncengine.h"
#include "vfsoff.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace VRN::Test {

class EngineFixture
{
public:
    EngineFixture()
    {
        harness.useFakeServer(&server);
        harness.options._vfs = QSharedPointer<VfsOff>::create();
        recreateEngine();
    }

    void recreateEngine()
    {
        engine.reset();
        engine = std::make_unique<SyncEngine>(harness.account(), harness.localPath(), harness.options, harness.remotePath,
            &harness.journal());
    }

    // Starts a run as the folder does and waits for its end: its success, or
    // nothing when no run ended in time.
    std::optional<bool> run(int timeoutMs = 30000)
    {
        QSignalSpy finished(engine.get(), &SyncEngine::finished);
        QMetaObject::invokeMethod(engine.get(), "startSync", Qt::QueuedConnection);
        if (!finished.wait(timeoutMs)) {
            return std::nullopt;
        }
        return finished.first().first().toBool();
    }

    FakeServer server;
    DiscoveryHarness harness;
    std::unique_ptr<SyncEngine> engine;
};

}
