#include "result.h"
#include "testutils.h"

#include <QtTest>

#include <memory>

using namespace VRN;

namespace {
QStringList criticalMessages;
void captureCriticals(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg) {
        criticalMessages.append(message);
    }
}
}

class TestResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        criticalMessages.clear();
        qInstallMessageHandler(captureCriticals);
    }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void testValueAndError()
    {
        Result<int, QString> ok = 42;
        QVERIFY(ok);
        QCOMPARE(*ok, 42);
        QCOMPARE(ok.get(), 42);

        Result<int, QString> failed = QStringLiteral("broken");
        QVERIFY(!failed);
        QCOMPARE(failed.error(), QStringLiteral("broken"));
        QVERIFY(criticalMessages.isEmpty());

        // Copies and moves keep the side that was held.
        Result<int, QString> copy = failed;
        QCOMPARE(copy.error(), QStringLiteral("broken"));
        copy = ok;
        QCOMPARE(*copy, 42);
    }

    void testVoidResult()
    {
        Result<void, QString> success;
        QVERIFY(success);
        success.error();
        QCOMPARE(criticalMessages.size(), 1);
        QVERIFY(criticalMessages.first().startsWith(QStringLiteral("ASSERT: \"_isError\" in file ")));

        // The flag decides, not the text: an empty error is still a failure.
        Result<void, QString> failure = QString();
        QVERIFY(!failure);
    }

    void testOptional()
    {
        Optional<int> empty;
        QVERIFY(!empty);
        *empty;
        QCOMPARE(criticalMessages.size(), 1);
        QVERIFY(criticalMessages.first().startsWith(QStringLiteral("ASSERT: \"!_isError\" in file ")));

        // A held zero is a value, not emptiness.
        Optional<int> zero = 0;
        QVERIFY(zero);
        QCOMPARE(*zero, 0);
    }

    void testMoveOut()
    {
        auto make = [] { return Result<std::shared_ptr<int>, QString>(std::make_shared<int>(7)); };
        std::weak_ptr<int> weak;
        {
            std::shared_ptr<int> value = *make();
            weak = value;
            QCOMPARE(value.use_count(), 1);
        }
        QVERIFY(weak.expired());
    }
};

QUILLMOOR_TEST_MAIN(TestResult)
#include "tst_result.moc"
