/*
 * Runs ConfigFile against a working keychain and follows each secret from its old place, the
 * settings file or the machine registry hive, into the keychain. The keychain session starts once,
 * while settings directory and hive file are new for each test. Checks look at three sides: what
 * the getters return, what the raw file holds and what a direct keychain read finds.
 */
#include "configfile.h"
#include "keychainchunk.h"
#include "keychainsession.h"
#include "platform/registry.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;
using Platform::Registry;

namespace {

// Reads the entry without going through ConfigFile, so a getter cannot hide a value that was not
// stored. A failed read gives the marker text, which keeps a missing entry apart from one with
// empty text.
QString keychainText(const QString &key)
{
    auto job = new KeychainChunk::ReadJob(key);
    job->setEntryNotFoundExpected(true);
    return job->exec() ? job->textData() : QStringLiteral("<missing>");
}

} // namespace

class TestConfigFileSecrets : public QObject
{
    Q_OBJECT

    Test::KeychainSession _keychain;
    QTemporaryDir _dir;
    int _round = 0;
    QString _confDir;

    QString settingsPath() const { return _confDir + QStringLiteral("/quillmoor.cfg"); }
    QByteArray rawFile() const { return Test::readFile(settingsPath()); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        ConfigFile(); // sets the application name the keychain keys start with
    }

    // Runs before each test and each data row. The counter makes new paths, conf1 and machine1.ini
    // on the first round, but the keychain is shared by all rounds, so both entries have to be
    // deleted here or a password from an earlier test would answer first.
    void init()
    {
        _confDir = _dir.filePath(QStringLiteral("conf%1").arg(++_round));
        QVERIFY(ConfigFile::setConfDir(_confDir));
        Registry::setHiveFile(Registry::LocalMachine, _dir.filePath(QStringLiteral("machine%1.ini").arg(_round)));
        (new KeychainChunk::DeleteJob(QStringLiteral("proxy-password")))->exec();
        (new KeychainChunk::DeleteJob(QStringLiteral("client-certificate-password")))->exec();
    }

    void testProxyPasswordMovesFromFileToKeychain()
    {
        {
            QSettings raw(settingsPath(), QSettings::IniFormat);
            // The literal is split because a hex escape takes in as many hex digits as follow:
            // without the break the "c" of "cret" would become part of the escape. The two bytes
            // are the UTF-8 form of the accented letter expected below.
            raw.setValue(QStringLiteral("Proxy/pass"), QByteArray("s\xc3\xa9" "cret").toBase64());
        }
        ConfigFile cfg;
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("s\u00e9cret"));
        QVERIFY(!QSettings(settingsPath(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
        QCOMPARE(keychainText(QStringLiteral("proxy-password")), QStringLiteral("s\u00e9cret"));
        // From now on the keychain answers.
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("s\u00e9cret"));
    }

    void testSetProxyTypeKeepsPasswordOutOfTheFile()
    {
        ConfigFile cfg;
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 3128, true, QStringLiteral("me"), QStringLiteral("hunter2"));
        QCOMPARE(cfg.proxyType(), 3);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyPort(), 3128);
        QVERIFY(cfg.proxyNeedsAuth());
        QCOMPARE(cfg.proxyUser(), QStringLiteral("me"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("hunter2"));
        QVERIFY(!rawFile().contains("hunter2"));
        QVERIFY(!rawFile().contains(QByteArray("hunter2").toBase64()));

        // Without a proxy the rest stays as it was.
        cfg.setProxyType(2, QStringLiteral("other.example"), 1, false, QStringLiteral("you"), QStringLiteral("x"));
        // Only the type changed. The host, user and password passed along with type 2 are dropped,
        // and the values from the type 3 call are still returned.
        QCOMPARE(cfg.proxyType(), 2);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QCOMPARE(cfg.proxyUser(), QStringLiteral("me"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("hunter2"));

        // An empty password removes the keychain entry.
        cfg.setProxyType(1, QStringLiteral("socks.example"), 1080, false, QString(), QString());
        QCOMPARE(cfg.proxyPassword(), QString());
        // The empty getter result above would also fit an entry holding empty text; the marker
        // proves that the entry itself is gone.
        QCOMPARE(keychainText(QStringLiteral("proxy-password")), QStringLiteral("<missing>"));
    }

    void testProxyPasswordFromSystemDefault()
    {
        // The registry default is base64 text, the same form as Proxy/pass in the settings file.
        const auto encoded = QString::fromLatin1(QByteArray("fromregistry").toBase64());
        QCOMPARE(Registry::writeValue(Registry::LocalMachine, QStringLiteral("Software\\Quill&Moor\\Quillmoor\\Proxy"),
                     QStringLiteral("pass"), Registry::stringValue(encoded)),
            Registry::Success);
        ConfigFile cfg;
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("fromregistry"));
        // One read is enough to copy the system default into the keychain.
        QCOMPARE(keychainText(QStringLiteral("proxy-password")), QStringLiteral("fromregistry"));
    }

    void testCertificatePassword_data()
    {
        // The old password may sit in either of two places in the settings file, outside any group
        // or inside the Quillmoor group, and both have to be found.
        QTest::addColumn<QString>("fileKey");
        QTest::newRow("top level") << "http_certificatePasswd";
        QTest::newRow("connection group") << "Quillmoor/http_certificatePasswd";
    }

    void testCertificatePassword()
    {
        QFETCH(QString, fileKey);
        // The temporary QSettings is destroyed at the end of the statement and writes the file
        // before ConfigFile looks. Unlike the proxy password, this one is stored as plain text.
        QSettings(settingsPath(), QSettings::IniFormat).setValue(fileKey, QStringLiteral("p12pass"));
        ConfigFile cfg;
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("p12pass"));
        // The first read has to take the value out of the file, so the second read below can only
        // be answered from elsewhere.
        QVERIFY(!rawFile().contains("p12pass"));
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("p12pass"));

        QVERIFY(cfg.setCertificatePasswd(QStringLiteral("newpass")));
        QVERIFY(!rawFile().contains("newpass"));
        QCOMPARE(cfg.certificatePasswd(), QStringLiteral("newpass"));
        QVERIFY(cfg.setCertificatePasswd(QString()));
        QCOMPARE(cfg.certificatePasswd(), QString());
    }
};

QUILLMOOR_TEST_MAIN(TestConfigFileSecrets)
#include "tst_configfilesecrets.moc"
