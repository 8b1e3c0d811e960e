/*
 * Checks that a propagator's bandwidth manager picks up limits set after its construction and that
 * it drops transfers once they are unregistered or destroyed. No transfer is started: the limits
 * are applied in the event loop, and the quota timers' handlers are called by hand.
 */
#include "propagationfixture.h"
#include "testutils.h"

#include "bandwidthmanager.h"
#include "getfilejob.h"

#include <QBuffer>

using namespace VRN;

class TestBandwidthManager : public QObject
{
    Q_OBJECT

private slots:
    void takesLimitsOverAfterConstruction_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("limited");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("limit") << 50000 << true;
        // A negative limit is taken over as a value but does not count as an absolute limit.
        QTest::newRow("negative") << -1 << false;
    }

    void takesLimitsOverAfterConstruction()
    {
        QFETCH(int, limit);
        QFETCH(bool, limited);
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        // The engine writes the limits right after creating the propagator.
        p->_downloadLimit = limit;
        p->_uploadLimit = limit;
        // With a limit of 0 nothing changes and no message is due; expecting one would fail the
        // test.
        if (limit != 0) {
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Upload Bandwidth limit changed 0 %1").arg(limit)));
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("Download Bandwidth limit changed 0 %1").arg(limit)));
        }
        // The manager reads the limits from the event loop, so they show up only after this call.
        QCoreApplication::processEvents();
        QCOMPARE(p->_bandwidthManager.appliedDownloadLimit(), qint64(limit));
        QCOMPARE(p->_bandwidthManager.hasDownloadLimit(), limited);
        QCOMPARE(p->_bandwidthManager.hasUploadLimit(), limited);
    }

    void forgetsDestroyedTransfers()
    {
        Test::PropagationFolder folder;
        auto *p = folder.newPropagator();
        auto &manager = p->_bandwidthManager;
        QBuffer device;
        auto *first = new GETFileJob(folder.account(), QStringLiteral("a"), &device, {}, QByteArray(), 0);
        auto *second = new GETFileJob(folder.account(), QStringLiteral("b"), &device, {}, QByteArray(), 0);
        manager.registerDownloadJob(first);
        manager.registerDownloadJob(second);
        QCOMPARE(manager.downloadJobCount(), 2);
        // The buffer was never registered as a job, so removing it changes nothing.
        manager.unregisterDownloadJob(&device);
        QCOMPARE(manager.downloadJobCount(), 2);
        // Destroying a job has to remove it from the manager, which would otherwise keep a
        // dangling pointer.
        delete first;
        QCOMPARE(manager.downloadJobCount(), 1);
        manager.unregisterDownloadJob(second);
        // Unregistering twice is harmless.
        manager.unregisterDownloadJob(second);
        QCOMPARE(manager.downloadJobCount(), 0);
        // A quota tick with nothing registered does nothing.
        p->_downloadLimit = 100000;
        manager.switchingTimerExpired();
        manager.absoluteLimitTimerExpired();
        delete second;
    }
};

QUILLMOOR_TEST_MAIN(TestBandwidthManager)
#include "tst_bandwidthmanager.moc"
