/*
 * Fills an in-process server with 80 files, lets discovery list them, and hands the resulting
 * items to a propagator that downloads them. Both stages share the harness's account, local folder
 * and journal, so what the first leaves behind is what the second works on. Contents and etags are
 * then compared path by path with the server. A second discovery over the same journal closes the
 * circle: it reports changes if a file was recorded wrongly.
 */
#include "discoveryharness.h"
#include "fakeserver.h"
#include "testutils.h"

#include "harrowfieldpropagator.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"

#include <QSignalSpy>

using namespace VRN;

// A discovery run on the in-process server, then its items through the
// propagator: what discovery decides comes down complete and recorded.
class TestDiscoverThenPropagate : public QObject
{
    Q_OBJECT

private slots:
    void serverTreeComesDown()
    {
        Test::FakeServer server;
        server.mkdir(QStringLiteral("sub"));
        for (int i = 0; i < 40; ++i) {
            server.insert(QStringLiteral("f%1.txt").arg(i), 100 + i, char('a' + i % 26));
            server.insert(QStringLiteral("sub/g%1.bin").arg(i), 200000 + i, 'z');
        }
        Test::DiscoveryHarness harness;
        harness.useFakeServer(&server);
        // Folders are made locally by a job this build lacks: have it already.
        harness.mkdirLocal(QStringLiteral("sub"));

        const auto discovered = harness.run();
        QVERIFY(discovered.finished);
        SyncFileItemVector items = discovered.items;
        std::sort(items.begin(), items.end());

        QSet<QString> bulkBlackList;
        HarrowfieldPropagator propagator(harness.account(), harness.localPath(), harness.remotePath, &harness.journal(), bulkBlackList);
        propagator.setSyncOptions(harness.options);
        int maxActive = 0;
        // The server runs in this process, so its hook can look at the propagator's job list at
        // the moment a GET arrives. Returning nullopt leaves the normal reply in place. The
        // highest count seen must be at least 1, which also proves that the hook ran, and at most
        // the propagator's own limit.
        server.setErrorHook([&](const QByteArray &verb, const QString &) -> std::optional<Test::FakeResponse> {
            if (verb == "GET") {
                maxActive = std::max(maxActive, int(propagator._activeJobList.size()));
            }
            return std::nullopt;
        });
        QSignalSpy finished(&propagator, &HarrowfieldPropagator::finished);
        propagator.start(std::move(items));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().value<SyncFileItem::Status>(), SyncFileItem::Success);
        QVERIFY(maxActive >= 1 && maxActive <= propagator.hardMaximumActiveJob());

        for (const auto &path : server.paths()) {
            const auto *item = server.find(path);
            if (item->isDirectory) {
                continue;
            }
            QCOMPARE(Test::readFile(harness.localPath() + path), item->content());
            SyncJournalFileRecord record;
            QVERIFY(harness.journal().getFileRecord(path, &record));
            QCOMPARE(record._etag, item->etag);
        }
        // 40 files at the top and 40 in sub make 80 GETs: one for each file, with no repeated
        // download.
        QCOMPARE(server.countRequests("GET"), 80);

        // The next discovery finds nothing left to do.
        QVERIFY(harness.run().changes().isEmpty());
    }
};

QUILLMOOR_TEST_MAIN(TestDiscoverThenPropagate)
#include "tst_discoverthenpropagate.moc"
