/*
 * Checks update channels as values: parsing from text and back, their order, and the lists offered
 * by default and to enterprises. The numbers 0 to 4 run from invalid to enterprise and agree with
 * the order, so the most stable of two channels is the greater one.
 */
#include "testutils.h"
#include "updatechannel.h"

#include <QtTest>

class TestUpdateChannel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void testFromString_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("canonical");

        QTest::newRow("stable") << "stable" << 3 << "stable";
        QTest::newRow("daily") << "daily" << 1 << "daily";
        QTest::newRow("beta") << "beta" << 2 << "beta";
        QTest::newRow("enterprise") << "enterprise" << 4 << "enterprise";
        // Matching is exact: another case, an empty text or a leading space gives the invalid
        // channel with value 0, with no attempt to correct the text.
        QTest::newRow("capital") << "Stable" << 0 << "invalid";
        QTest::newRow("empty") << "" << 0 << "invalid";
        QTest::newRow("padded") << " stable" << 0 << "invalid";
        // The canonical text of an invalid channel parses to an invalid channel again, so a round
        // trip cannot turn it into a usable one.
        QTest::newRow("invalid") << "invalid" << 0 << "invalid";
    }

    void testFromString()
    {
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(QString, canonical);
        const auto channel = UpdateChannel::fromString(text);
        QCOMPARE(static_cast<int>(channel.channelName()), value);
        QCOMPARE(channel.toString(), canonical);
        QCOMPARE(channel.isValid(), value != 0);
    }

    void testOrderAndMostStable()
    {
        QVERIFY(UpdateChannel::Invalid < UpdateChannel::Daily);
        QVERIFY(UpdateChannel::Daily < UpdateChannel::Beta);
        QVERIFY(UpdateChannel::Beta < UpdateChannel::Stable);
        QVERIFY(UpdateChannel::Stable < UpdateChannel::Enterprise);
        QVERIFY(UpdateChannel::Stable == UpdateChannel::fromString(QStringLiteral("stable")));
        QVERIFY(UpdateChannel::Stable != UpdateChannel::Beta);

        // The result must not depend on the order of the arguments: Stable wins over Beta from the
        // second place here and from the first place below.
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Beta, UpdateChannel::Stable), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Stable, UpdateChannel::Enterprise), UpdateChannel::Enterprise);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Invalid, UpdateChannel::Daily), UpdateChannel::Daily);
        QCOMPARE(UpdateChannel::mostStable(UpdateChannel::Stable, UpdateChannel::Beta), UpdateChannel::Stable);
    }

    void testDefaultsAndLists()
    {
        QCOMPARE(UpdateChannel::defaultUpdateChannel(), UpdateChannel::Stable);
        QCOMPARE(UpdateChannel::defaultEnterpriseChannel(), UpdateChannel::Enterprise);
        // The comparison covers the order too. This list runs from most to least stable, while the
        // enterprise list below begins with Stable although Enterprise ranks higher.
        QCOMPARE(UpdateChannel::defaultUpdateChannelList(),
            (QList<UpdateChannel> { UpdateChannel::Stable, UpdateChannel::Beta, UpdateChannel::Daily }));
        QCOMPARE(UpdateChannel::enterpriseUpdateChannelsList(),
            (QList<UpdateChannel> { UpdateChannel::Stable, UpdateChannel::Enterprise }));
        // The same objects are handed out every time.
        QCOMPARE(&UpdateChannel::defaultUpdateChannelList(), &UpdateChannel::defaultUpdateChannelList());
    }
};

QUILLMOOR_TEST_MAIN(TestUpdateChannel)
#include "tst_updatechannel.moc"
