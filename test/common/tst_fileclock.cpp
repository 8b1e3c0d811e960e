/*
 * Checks that a clock mark taken between the creation of two folders separates them by birth time.
 * Each round makes one folder, takes the mark, makes another and compares both birth times with it
 * in milliseconds.
 */
#include "platform/fileclock.h"
#include "testutils.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;

class TestFileClock : public QObject
{
    Q_OBJECT

private slots:
    // A folder made just before the mark is born before it, one made just
    // after it at or after it, every time.
    void separatesEntriesMadeBeforeAndAfter()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QDir root(dir.path());
        // Repeated because the outcome depends on where in a clock tick the calls fall; a single
        // round could pass by luck.
        for (int i = 0; i < 200; ++i) {
            const QString before = QStringLiteral("before%1").arg(i);
            const QString after = QStringLiteral("after%1").arg(i);
            QVERIFY(root.mkdir(before));
            const qint64 mark = Platform::fileClockMarkMs();
            QVERIFY(root.mkdir(after));
            const QDateTime bornBefore = QFileInfo(root.filePath(before)).birthTime();
            const QDateTime bornAfter = QFileInfo(root.filePath(after)).birthTime();
            if (!bornBefore.isValid() || !bornAfter.isValid()) {
                QSKIP("This file system gives no birth times");
            }
            // Strictly earlier, while the later folder may share the mark's millisecond: with mark
            // 1000, the first must be born by 999 and the second from 1000 on.
            QVERIFY2(bornBefore.toMSecsSinceEpoch() < mark,
                qPrintable(QStringLiteral("%1 born at %2, mark %3").arg(before).arg(bornBefore.toMSecsSinceEpoch()).arg(mark)));
            QVERIFY2(bornAfter.toMSecsSinceEpoch() >= mark,
                qPrintable(QStringLiteral("%1 born at %2, mark %3").arg(after).arg(bornAfter.toMSecsSinceEpoch()).arg(mark)));
        }
    }
};

QUILLMOOR_TEST_MAIN(TestFileClock)
#include "tst_fileclock.moc"
