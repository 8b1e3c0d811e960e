#include "remotepermissions.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;
using P = RemotePermissions;

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testDbValues_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<QByteArray>("roundTrip");
        QTest::newRow("empty") << QByteArray() << true << QByteArray();
        QTest::newRow("space") << QByteArray(" ") << false << QByteArray(" ");
        QTest::newRow("reordered") << QByteArray("DWG") << false << QByteArray("GWD");
        QTest::newRow("all") << QByteArray("mMSRKCVNDWG") << false << QByteArray("GWDNVCKRSMm");
        QTest::newRow("unknown letters") << QByteArray("gxZ") << false << QByteArray(" ");
    }
    void testDbValues()
    {
        QFETCH(QByteArray, stored);
        const P permissions = P::fromDbValue(stored);
        QTEST(permissions.isNull(), "isNull");
        QTEST(permissions.toDbValue(), "roundTrip");
        QCOMPARE(permissions.toString(), QString::fromUtf8(permissions.toDbValue()));
    }

    void testServerString()
    {
        const P p = P::fromServerString(QStringLiteral("DWG"), P::MountedAsReported, QMap<QString, QString>());
        QVERIFY(p.hasPermission(P::ReadAllowed));
        QVERIFY(p.hasPermission(P::WriteAllowed));
        QVERIFY(p.hasPermission(P::DeleteAllowed));
        QVERIFY(!p.hasPermission(P::RenameAllowed));
        QCOMPARE(p.toDbValue(), QByteArray("GWD"));
        QCOMPARE(p, P::fromDbValue("GWD"));

        const P empty = P::fromServerString(QString(), P::MountedAsReported, QMap<QString, QString>());
        QVERIFY(!empty.isNull());
        QVERIFY(empty != P());
        QCOMPARE(empty.toDbValue(), QByteArray(" "));

        // Only exact letters count; "m" is its own letter.
        const P odd = P::fromServerString(QStringLiteral("g\u0147m"), P::MountedAsReported, QMap<QString, QString>());
        QCOMPARE(odd.toDbValue(), QByteArray("m"));
    }

    void testShareAttributes_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<bool>("readAllowed");
        QTest::newRow("download false") << R"([{"scope":"permissions","key":"download","value":false}])" << false;
        QTest::newRow("download true") << R"([{"scope":"permissions","key":"download","value":true}])" << true;
        QTest::newRow("no value") << R"([{"scope":"permissions","key":"download"}])" << true;
        QTest::newRow("first counts") << R"([{"scope":"permissions","key":"download","value":true},{"scope":"permissions","key":"download","value":false}])" << true;
        QTest::newRow("other keys skipped") << R"([{"scope":"other","key":"download","value":false},{"scope":"permissions","key":"download","value":false}])" << false;
        QTest::newRow("not a boolean") << R"([{"scope":"permissions","key":"download","value":"yes"}])" << false;
        QTest::newRow("malformed") << "[{" << true;
        QTest::newRow("object") << R"({"scope":"permissions","key":"download","value":false})" << true;
    }
    void testShareAttributes()
    {
        QFETCH(QString, attributes);
        QFETCH(bool, readAllowed);
        const QMap<QString, QString> text { { QStringLiteral("share-attributes"), attributes } };
        const QVariantMap variants { { QStringLiteral("share-attributes"), attributes } };
        QCOMPARE(P::fromServerString(QStringLiteral("GW"), P::MountedAsReported, text).hasPermission(P::ReadAllowed), readAllowed);
        QCOMPARE(P::fromServerString(QStringLiteral("GW"), P::MountedAsReported, variants).hasPermission(P::ReadAllowed), readAllowed);
    }

    void testMountRoot_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("mountRoot"); // "-" for no property
        QTest::addColumn<bool>("mounted");
        QTest::newRow("child, no property") << int(P::MountedChildFromMountRoot) << "-" << false;
        QTest::newRow("child, false") << int(P::MountedChildFromMountRoot) << "false" << false;
        QTest::newRow("child, true") << int(P::MountedChildFromMountRoot) << "true" << true;
        QTest::newRow("as reported, no property") << int(P::MountedAsReported) << "-" << true;
        QTest::newRow("as reported, false") << int(P::MountedAsReported) << "false" << true;
    }
    void testMountRoot()
    {
        QFETCH(int, algorithm);
        QFETCH(QString, mountRoot);
        QFETCH(bool, mounted);
        QMap<QString, QString> text;
        QVariantMap variants;
        if (mountRoot != QLatin1String("-")) {
            text.insert(QStringLiteral("is-mount-root"), mountRoot);
            variants.insert(QStringLiteral("is-mount-root"), mountRoot);
        }
        for (const P p : { P::fromServerString(QStringLiteral("GM"), P::MountedPermissionAlgorithm(algorithm), text),
                 P::fromServerString(QStringLiteral("GM"), P::MountedPermissionAlgorithm(algorithm), variants) }) {
            QCOMPARE(p.hasPermission(P::MountedItem), mounted);
            QCOMPARE(p.hasPermission(P::MountedChildItem), !mounted);
            QVERIFY(!p.isNull());
        }
    }

    void testSetAndUnset()
    {
        P p;
        QVERIFY(p.isNull());
        p.setPermission(P::WriteAllowed);
        QVERIFY(!p.isNull());
        p.unsetPermission(P::WriteAllowed);
        QVERIFY(!p.isNull());
        QCOMPARE(p.toDbValue(), QByteArray(" "));
    }

    void testReadWrite()
    {
        QVERIFY(!P::fromDbValue("GRSM").hasPermissionsForReadWrite());
        QVERIFY(!P::fromDbValue("m").hasPermissionsForReadWrite());
        for (const char *letter : { "W", "D", "N", "V", "C", "K" }) {
            QVERIFY2(P::fromDbValue(letter).hasPermissionsForReadWrite(), letter);
        }
    }

    void testMetaType()
    {
        const QVariant v = QVariant::fromValue(P::fromDbValue("GW"));
        QCOMPARE(QMetaType::fromType<P>().name(), "VRN::RemotePermissions");
        QCOMPARE(v.value<P>().toDbValue(), QByteArray("GW"));
    }
};

QUILLMOOR_TEST_MAIN(TestRemotePermissions)
#include "tst_remotepermissions.moc"
