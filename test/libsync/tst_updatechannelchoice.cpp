/*
 * Checks which update channels a client may use and which one applies, given branding,
 * subscription, the server's channel, the build suffix and the stored setting. A stored channel
 * that is not valid gives way to the default when it is read. The tests change the config after
 * building the choice object, so its answers have to be worked out at each call.
 */
#include "configfile.h"
#include "testutils.h"
#include "updatechannelchoice.h"

#include <QtTest>

using namespace VRN;

class TestUpdateChannelChoice : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Counts up for each test, so the first one uses conf1, the next conf2, and no stored setting
    // carries over.
    int _round = 0;

    void storeChannel(const QString &name)
    {
        // Writes past setUpdateChannel(), which would refuse an invalid name. The temporary
        // QSettings saves the value when it is destroyed at the end of the statement.
        QSettings(ConfigFile().configFile(), QSettings::IniFormat).setValue(QStringLiteral("updateChannel"), name);
    }

    QString storedChannel()
    {
        return QSettings(ConfigFile().configFile(), QSettings::IniFormat).value(QStringLiteral("updateChannel")).toString();
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(ConfigFile::setConfDir(_dir.filePath(QStringLiteral("conf%1").arg(++_round))));
    }

    // A branded client is held to stable: neither the beta suffix nor a stored daily changes that.
    void testBranded()
    {
        ConfigFile cfg;
        const UpdateChannelChoice choice(cfg, true, QStringLiteral("beta"));
        QCOMPARE(choice.validUpdateChannels(), QStringList { QStringLiteral("stable") });
        storeChannel(QStringLiteral("daily"));
        QCOMPARE(choice.currentUpdateChannel(), QStringLiteral("stable"));
        QCOMPARE(choice.defaultUpdateChannel(), QStringLiteral("stable"));
        QVERIFY(!choice.setUpdateChannel(QStringLiteral("beta")));
        // The refused call must leave the stored value alone.
        QCOMPARE(storedChannel(), QStringLiteral("daily"));
    }

    void testWithoutSubscription()
    {
        ConfigFile cfg;
        const UpdateChannelChoice choice(cfg, false, QString());
        QCOMPARE(choice.validUpdateChannels(), (QStringList { "stable", "beta", "daily" }));
        QCOMPARE(choice.currentUpdateChannel(), QStringLiteral("stable"));
        QVERIFY(choice.setUpdateChannel(QStringLiteral("daily")));
        QCOMPARE(choice.currentUpdateChannel(), QStringLiteral("daily"));
        // Valid only with a subscription, so the stored name is passed over here, as is the
        // capitalised one below.
        storeChannel(QStringLiteral("enterprise"));
        QCOMPARE(choice.currentUpdateChannel(), QStringLiteral("stable"));
        storeChannel(QStringLiteral("Beta"));
        QCOMPARE(choice.currentUpdateChannel(), QStringLiteral("stable"));
        QTest::ignoreMessage(QtWarningMsg,
            "Received invalid update channel: \"enterprise\" can only accept QList(\"stable\", \"beta\", \"daily\") . Ignoring.");
        QVERIFY(!choice.setUpdateChannel(QStringLiteral("enterprise")));

        // A build made for a channel defaults to it.
        QCOMPARE(UpdateChannelChoice(cfg, false, QStringLiteral("beta")).defaultUpdateChannel(), QStringLiteral("beta"));
        // The suffix rc1 names no channel, so the default falls back to stable.
        QCOMPARE(UpdateChannelChoice(cfg, false, QStringLiteral("rc1")).defaultUpdateChannel(), QStringLiteral("stable"));
    }

    void testWithSubscription()
    {
        ConfigFile cfg;
        cfg.setServerHasValidSubscription(true);
        const UpdateChannelChoice choice(cfg, false, QString());
        QCOMPARE(choice.validUpdateChannels(), (QStringList { "stable", "enterprise" }));

        // No channel from the server: the suffix if valid, else stable.
        QTest::ignoreMessage(QtInfoMsg, "Default update channel is \"stable\"");
        QCOMPARE(choice.defaultUpdateChannel(), QStringLiteral("stable"));

        cfg.setDesktopEnterpriseChannel(QStringLiteral("enterprise"));
        QTest::ignoreMessage(QtInfoMsg, "Default update channel is \"enterprise\" because it was provided by the server.");
        QCOMPARE(choice.defaultUpdateChannel(), QStringLiteral("enterprise"));
        storeChannel(QStringLiteral("stable"));
        // The stored stable is in the valid list, yet the server's enterprise channel takes its
        // place.
        QCOMPARE(choice.currentUpdateChannel(), QStringLiteral("enterprise"));

        // A server channel outside the valid list is ignored.
        cfg.setDesktopEnterpriseChannel(QStringLiteral("daily"));
        QTest::ignoreMessage(QtInfoMsg, "Ignoring invalid server-provided update channel \"daily\"");
        QCOMPARE(choice.defaultUpdateChannel(), QStringLiteral("stable"));
        QCOMPARE(choice.currentUpdateChannel(), QStringLiteral("stable"));
    }
};

QUILLMOOR_TEST_MAIN(TestUpdateChannelChoice)
#include "tst_updatechannelchoice.moc"
