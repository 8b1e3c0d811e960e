/*
 * Checks how ConfigFile treats secrets when no secret service can be reached. The bus address is
 * replaced before the first ConfigFile is used, and both tests then share one settings file in the
 * temporary directory, so what the first leaves behind is still there for the second.
 */
#include "configfile.h"
#include "testutils.h"

#include <QtTest>

using namespace VRN;

// Secrets with no keychain to hold them: nothing lands in the settings file,
// and a copy already there stays until the keychain takes it.
class TestConfigFileNoKeychain : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;

    QString settingsPath() const { return _dir.filePath(QStringLiteral("quillmoor.cfg")); }
    QByteArray rawFile() const { return Test::readFile(settingsPath()); }

private Q_SLOTS:
    void initTestCase()
    {
        // No session bus, so no secret service.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmoor-test-bus");
        QVERIFY(ConfigFile::setConfDir(_dir.path()));
    }

    void testProxyPasswordStaysInFileUntilKeychainTakesIt()
    {
        {
            // The inner scope ends the QSettings object, which writes the value out before
            // ConfigFile reads the same path.
            QSettings raw(settingsPath(), QSettings::IniFormat);
            raw.setValue(QStringLiteral("Proxy/pass"), QByteArray("kept").toBase64());
        }
        ConfigFile cfg;
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("kept"));
        QVERIFY(QSettings(settingsPath(), QSettings::IniFormat).contains(QStringLiteral("Proxy/pass")));
    }

    void testNewSecretsAreNotWrittenToTheFile()
    {
        ConfigFile cfg;
        cfg.setProxyType(3, QStringLiteral("proxy.example"), 8080, true, QStringLiteral("me"), QStringLiteral("notstored"));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.example"));
        QVERIFY(!rawFile().contains("notstored"));
        // The file form of a proxy password is base64, so a search for the plain text alone could
        // miss it.
        QVERIFY(!rawFile().contains(QByteArray("notstored").toBase64()));

        // The setter reports the failure, and the getter then gives an empty string instead of the
        // lost value.
        QVERIFY(!cfg.setCertificatePasswd(QStringLiteral("lost")));
        QVERIFY(!rawFile().contains("lost"));
        QCOMPARE(cfg.certificatePasswd(), QString());
    }
};

QUILLMOOR_TEST_MAIN(TestConfigFileNoKeychain)
#include "tst_configfilenokeychain.moc"
