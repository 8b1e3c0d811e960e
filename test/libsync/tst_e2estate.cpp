// The account's encryption state without a server: API path, certificate
// request, refusals while not set up, settings glue.

#include "bio.h"
#include "certificatefactory.h"
#include "certificatesigningrequest.h"
#include "configfile.h"
#include "e2eebaseurl.h"
#include "e2etestsupport.h"
#include "encryptionhelper.h"
#include "testutils.h"

#include <QTemporaryDir>
#include <QtTest>

#include <openssl/bio.h>

using namespace VRN;
using namespace VRN::Test;

namespace {
// OpenSSL reads PEM through a BIO, so the text is first written to one held in memory. The cast is
// needed because BIO_write() takes its length as an int.
PKey readKey(const QByteArray &pem)
{
    Bio bio;
    BIO_write(bio, pem.constData(), static_cast<int>(pem.size()));
    return PKey::readPrivateKey(bio);
}
}

// Covers what the account and its encryption object decide locally. The accounts made here point
// at an example address, and the checks look at return values and signals without waiting for any
// reply. Where output has to be judged from outside, as with the certificate request, the openssl
// tool does it.
class TestE2eState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The major version picks the path: 2.0 and 2.1 both lead to v2, 1.2 leads to v1. Without the
    // capability the path falls back to v1.
    void testApiBasePath_data()
    {
        QTest::addColumn<QVariantMap>("capabilities");
        QTest::addColumn<QString>("expected");
        const QString v1 = QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/");
        const QString v2 = QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/");
        QTest::newRow("1.2") << e2eCapabilities(QStringLiteral("1.2")) << v1;
        QTest::newRow("2.0") << e2eCapabilities(QStringLiteral("2.0")) << v2;
        QTest::newRow("2.1") << e2eCapabilities(QStringLiteral("2.1")) << v2;
        QTest::newRow("no capability") << QVariantMap() << v1;
    }

    void testApiBasePath()
    {
        QFETCH(QVariantMap, capabilities);
        QFETCH(QString, expected);
        auto account = Account::create();
        account->setCapabilities(capabilities);
        QCOMPARE(e2eeBaseUrl(account), expected);
    }

    void testApiBasePathWithoutAccount()
    {
        // ignoreMessage() also demands the message: the test fails if the warning doesn't come.
        // The text has to match exactly.
        QTest::ignoreMessage(QtWarningMsg, "Account must be not null!");
        QCOMPARE(e2eeBaseUrl({}), QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v1/"));
    }

    void testCertificateSigningRequest()
    {
        const auto keyPem = makeRsaKeyPem();
        const auto keyPair = readKey(keyPem);
        // The same PEM is read twice because the request takes the key pair and the signing key as
        // separate arguments. Here they are one key, as the check of the signature below requires.
        const auto signingKey = readKey(keyPem);
        const auto csr = EncryptionHelper::generateCertificateSigningRequest(keyPair, signingKey, "jane.doe");
        QVERIFY(csr.startsWith("-----BEGIN CERTIFICATE REQUEST-----"));

        QTemporaryDir dir;
        const auto csrFile = dir.filePath(QStringLiteral("request.csr"));
        const auto keyFile = dir.filePath(QStringLiteral("key.pem"));
        QVERIFY(writeFile(csrFile, csr));
        QVERIFY(writeFile(keyFile, keyPem));
        // Signature, subject in the order C, ST, L, O, CN (RFC 2253 lists
        // it the other way round), and the key pair's public key.
        const auto verified = openssl({QStringLiteral("req"), QStringLiteral("-in"), csrFile, QStringLiteral("-noout"),
            QStringLiteral("-verify"), QStringLiteral("-subject"), QStringLiteral("-nameopt"), QStringLiteral("RFC2253")});
        QVERIFY(verified);
        QCOMPARE(verified->trimmed(), QByteArray("subject=CN=jane.doe,O=Brightmere,L=Berlin,ST=Berlin,C=DE"));
        const auto requestKey = openssl({QStringLiteral("req"), QStringLiteral("-in"), csrFile, QStringLiteral("-noout"), QStringLiteral("-pubkey")});
        const auto ownKey = openssl({QStringLiteral("pkey"), QStringLiteral("-in"), keyFile, QStringLiteral("-pubout")});
        QVERIFY(requestKey && ownKey);
        // Both commands print the public key as PEM, so equal text means that the request carries
        // the key pair's own public key.
        QCOMPARE(*requestKey, *ownKey);
        const auto version = openssl({QStringLiteral("req"), QStringLiteral("-in"), csrFile, QStringLiteral("-noout"), QStringLiteral("-text")});
        // The encoded version counts from zero: version 1 is stored as 0, which is why the tool
        // prints both.
        QVERIFY(version && version->contains("Version: 1 (0x0)"));
    }

    void testRefusedWhileNotSetUp()
    {
        auto account = makeE2eAccount(QUrl(QStringLiteral("https://cloud.example.org")), QStringLiteral("alice"),
            QStringLiteral("pw"), QStringLiteral("1"));
        const auto e2e = account->e2e();
        const auto certificate = makeCertificate({});
        // Certificate and private key are set but no mnemonic, so the state still counts as not
        // set up. The refusals below thus don't come from a missing key.
        e2e->setCertificate(certificate.certificate());
        e2e->setPrivateKey(certificate.privateKeyPem);
        QVERIFY(!e2e->isInitialized());
        QVERIFY(!e2e->canEncrypt());
        QVERIFY(!e2e->canDecrypt());
        QCOMPARE(e2e->paddingMode(), 4);

        QTest::ignoreMessage(QtWarningMsg, "end-to-end encryption is disabled");
        QVERIFY(!EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), 4, *e2e, "data"));
        // Each ignoreMessage() call covers one message, so the second refusal needs its own.
        QTest::ignoreMessage(QtWarningMsg, "end-to-end encryption is disabled");
        QVERIFY(!EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(), 4, *e2e, "ZGF0YQ=="));

        // Signatures need no set-up, only the certificate and its key.
        const QByteArray data = "metadata";
        const auto signature = e2e->generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(e2e->verifySignatureCryptographicMessageSyntax(signature, data, {certificate.certificatePem}));
        // The signature and data are the same as above; with no certificate to match the signer,
        // even an intact signature is refused.
        QVERIFY(!e2e->verifySignatureCryptographicMessageSyntax(signature, data, {}));
    }

    void testForgettingWhenNothingIsHeld()
    {
        auto account = makeE2eAccount(QUrl(QStringLiteral("https://cloud.example.org")), QStringLiteral("alice"),
            QStringLiteral("pw"), QStringLiteral("1"));
        QSignalSpy forgotten(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        account->e2e()->forgetSensitiveData();
        // Checked without waiting: with nothing to delete, the signal comes before
        // forgetSensitiveData() returns. Code that waits for it has to connect before the call.
        QCOMPARE(forgotten.count(), 1);
    }

    void testAccountGlue()
    {
        auto account = Account::create();
        QSignalSpy saved(account.data(), &Account::wantsAccountSaved);
        // The setter passes the fingerprint on to the token information and asks once for the
        // account to be saved, which the two checks below confirm.
        account->setEncryptionCertificateFingerprint("ZmluZ2VycHJpbnQ=");
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), QByteArray("ZmluZ2VycHJpbnQ="));
        QCOMPARE(saved.count(), 1);

        // "{}" is the value while nothing is configured, so this has to come before the path is
        // written.
        QCOMPARE(account->encryptionHardwareTokenDriverPath(), QStringLiteral("{}"));
        ConfigFile().setEncryptionHardwareTokenDriverPath(QStringLiteral("/usr/lib/token/pkcs11.so"));
        // The same account object gives the new path at once, so the setting is read from the
        // configuration on each call and not kept from the first one.
        QCOMPARE(account->encryptionHardwareTokenDriverPath(), QStringLiteral("/usr/lib/token/pkcs11.so"));
    }

    void testTokenResetErrorTexts()
    {
        QVERIFY(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState("error:4100:PKCS11:Session handle invalid:"));
        // Differs from the text above only in the small "s" of "session": the comparison is
        // case-sensitive.
        QVERIFY(!ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState("error:4100:PKCS11:session handle invalid:"));
    }
};

QUILLMOOR_TEST_MAIN(TestE2eState)
#include "tst_e2estate.moc"
