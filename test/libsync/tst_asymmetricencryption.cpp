/*
 * Checks RSA encryption with certificates, the stored form of an encrypted private key and the
 * derivation of keys from a passphrase, with software keys throughout. Two key pairs are made once
 * and shared: _own is the normal pair, and _other supplies a private key that does not fit _own's
 * certificate. Failures show as empty results, and where a log line is announced with
 * ignoreMessage() the test also fails if that line does not appear.
 */
#include "certificatefactory.h"
#include "certificateinformation.h"
#include "encryptionhelper.h"
#include "testutils.h"

#include <QRegularExpression>
#include <QtTest>

#include <openssl/evp.h>

using namespace VRN;
using namespace VRN::EncryptionHelper;
using namespace VRN::Test;

namespace {
// The same values as OpenSSL's RSA_PKCS1_PADDING and RSA_PKCS1_OAEP_PADDING.
constexpr int pkcs1 = 1;
constexpr int oaep = 4;

// Calls OpenSSL directly, so testKeyDerivation() compares the helpers with an independent result.
// The iteration count is a parameter because the oldest derivation uses far fewer rounds than the
// others.
QByteArray referencePbkdf2(const QByteArray &password, const QByteArray &salt, const EVP_MD *digest, int iterations)
{
    QByteArray key(32, '\0');
    PKCS5_PBKDF2_HMAC(password.constData(), password.size(), reinterpret_cast<const unsigned char *>(salt.constData()),
        salt.size(), iterations, digest, 32, reinterpret_cast<unsigned char *>(key.data()));
    return key;
}
}

class TestAsymmetricEncryption : public QObject
{
    Q_OBJECT

    TestCertificate _own;
    TestCertificate _other;

    CertificateInformation own() const
    {
        return CertificateInformation(CertificateInformation::SoftwareBrightmereCertificate, _own.privateKeyPem,
            _own.certificate());
    }

private Q_SLOTS:
    void initTestCase()
    {
        _own = makeCertificate({});
        _other = makeCertificate({});
    }

    void testRoundTrip_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("size");
        QTest::newRow("oaep, metadata key") << oaep << 16;
        // OAEP with SHA-256 takes 2 * 32 + 2 = 66 bytes of the 256-byte block, which leaves 190.
        QTest::newRow("oaep, largest") << oaep << 190;
        QTest::newRow("pkcs1, metadata key") << pkcs1 << 16;
        // PKCS#1 v1.5 padding takes at least 11 bytes: 256 - 11 = 245.
        QTest::newRow("pkcs1, largest") << pkcs1 << 245;
    }

    void testRoundTrip()
    {
        QFETCH(int, padding);
        QFETCH(int, size);
        const QByteArray data = generateRandom(size);

        const auto encrypted = encryptStringAsymmetric(own(), padding, data);
        QVERIFY(encrypted);
        QCOMPARE(QByteArray::fromBase64(*encrypted).size(), 256); // one RSA-2048 block

        const auto decrypted = decryptStringAsymmetric(own(), padding, *encrypted);
        QVERIFY(decrypted);
        // Decryption hands back the Base64 form of the plain data, not the raw bytes, so the input
        // is encoded before comparing.
        QCOMPARE(*decrypted, data.toBase64());
    }

    void testFailures_data()
    {
        QTest::addColumn<int>("encryptPadding");
        QTest::addColumn<int>("decryptPadding");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("otherKey");
        QTest::addColumn<bool>("encryptionFails");

        // This row and the next are one byte above the largest sizes in testRoundTrip_data(), so
        // encryption itself has to fail and the decryption columns go unused.
        QTest::newRow("oaep, too long") << oaep << oaep << 191 << false << true;
        QTest::newRow("pkcs1, too long") << pkcs1 << pkcs1 << 246 << false << true;
        QTest::newRow("wrong private key") << oaep << oaep << 16 << true << false;
        QTest::newRow("padding mismatch") << oaep << pkcs1 << 16 << false << false;
    }

    void testFailures()
    {
        QFETCH(int, encryptPadding);
        QFETCH(int, decryptPadding);
        QFETCH(int, size);
        QFETCH(bool, otherKey);
        QFETCH(bool, encryptionFails);

        int resets = 0;
        const TokenResetCallback reset = [&resets] { ++resets; };
        const QByteArray data(size, 'd');

        const auto encrypted = encryptStringAsymmetric(own(), encryptPadding, data, reset);
        if (encryptionFails) {
            QVERIFY(!encrypted);
        } else {
            QVERIFY(encrypted);
            // The certificate is _own's in either case; only the private key is exchanged, since
            // that is what decryption depends on.
            const CertificateInformation decryptor(CertificateInformation::SoftwareBrightmereCertificate,
                otherKey ? _other.privateKeyPem : _own.privateKeyPem, _own.certificate());
            // A block decoded with the wrong padding may pass its checks by
            // chance (PKCS#1 v1.5 does about once in 256 tries); it never
            // gives the data back.
            const auto decrypted = decryptStringAsymmetric(decryptor, decryptPadding, *encrypted, reset);
            QVERIFY(!decrypted || *decrypted != data.toBase64());
        }
        QCOMPARE(resets, 0); // software failures are never retried
    }

    void testNoKeys()
    {
        // A default-constructed object has no certificate to encrypt with. The second object has a
        // certificate but an empty private key, so it cannot decrypt.
        const CertificateInformation nothing;
        QVERIFY(!encryptStringAsymmetric(nothing, oaep, "data"));
        const CertificateInformation certificateOnly(CertificateInformation::SoftwareBrightmereCertificate, {},
            _own.certificate());
        QTest::ignoreMessage(QtWarningMsg, "invalid private key handle");
        QVERIFY(!decryptStringAsymmetric(certificateOnly, oaep, "AAAA"));
    }

    void testSelfTest()
    {
        QVERIFY(checkEncryptionIsWorking(own(), oaep));
        QVERIFY(checkEncryptionIsWorking(own(), pkcs1));
        // Each half is valid alone: data is encrypted for _own but decrypted with _other's key, so
        // only a full round trip reveals the mismatch.
        const CertificateInformation mismatched(CertificateInformation::SoftwareBrightmereCertificate,
            _other.privateKeyPem, _own.certificate());
        QTest::ignoreMessage(QtWarningMsg, "encryption error");
        QVERIFY(!checkEncryptionIsWorking(mismatched, oaep));
    }

    // The error text is searched for certain phrases with case respected: "Session handle invalid"
    // asks for a reset, "session handle invalid" does not.
    void testTokenResetErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reset");
        QTest::newRow("device") << QByteArray("error:41000032:PKCS#11 module::Device removed:p11_rsa.c") << true;
        QTest::newRow("session") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("object") << QByteArray("x:Object handle invalid:y") << true;
        QTest::newRow("case differs") << QByteArray("x:session handle invalid:y") << false;
        QTest::newRow("other") << QByteArray("error:02000079:rsa routines::oaep decoding error") << false;
    }

    void testTokenResetErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reset);
        QCOMPARE(isHardwareTokenResetError(text), reset);
    }

    // The stored form is three Base64 parts joined by "|": the cipher text with its tag, a 12-byte
    // IV and the salt. The key is random here, so the salt has no influence on it; it is stored so
    // that extractPrivateKeySalt() can give it back.
    void testPrivateKeyProtection()
    {
        const QByteArray key = generateRandom(32);
        const QByteArray privateKey = _own.privateKeyPem;

        // The old separator "fA==" is the Base64 form of "|", so a part that
        // happens to contain it cannot be told apart in the old form; draw
        // salt and IV again until no part does.
        QByteArray salt;
        QByteArray protectedKey;
        // A 40-byte salt leaves one byte for its last Base64 group, so it ends in "fA==" whenever
        // that byte is 0x7c, about once in 256 draws. Fifty attempts make a failure to find a
        // usable set practically impossible.
        for (int attempt = 0; attempt < 50; ++attempt) {
            salt = generateRandom(40);
            protectedKey = encryptPrivateKey(key, privateKey, salt);
            if (!protectedKey.contains("fA==")) {
                break;
            }
        }
        QVERIFY(!protectedKey.contains("fA=="));
        static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9+/]+=*\\|[A-Za-z0-9+/]+=*\\|[A-Za-z0-9+/]+=*$"));
        QVERIFY(form.match(QString::fromLatin1(protectedKey)).hasMatch());
        const auto parts = protectedKey.split('|');
        QCOMPARE(QByteArray::fromBase64(parts.at(1)).size(), 12);
        // The PEM text is Base64 encoded before it is encrypted. The cipher keeps the length, and
        // the 16 extra bytes are the tag.
        QCOMPARE(QByteArray::fromBase64(parts.at(0)).size(), privateKey.toBase64().size() + 16);
        QCOMPARE(QByteArray::fromBase64(parts.at(2)), salt);

        QCOMPARE(decryptPrivateKey(key, protectedKey), privateKey);
        QCOMPARE(extractPrivateKeySalt(protectedKey), salt);

        // The same parts joined with the old separator; both reading functions must still accept
        // them.
        const QByteArray oldForm = parts.at(0) + "fA==" + parts.at(1) + "fA==" + parts.at(2);
        QCOMPARE(decryptPrivateKey(key, oldForm), privateKey);
        QCOMPARE(extractPrivateKeySalt(oldForm), salt);

        QTest::ignoreMessage(QtInfoMsg, "Not enough parts found");
        QVERIFY(extractPrivateKeySalt(parts.at(0) + "|" + parts.at(1)).isEmpty());

        QTest::ignoreMessage(QtInfoMsg, "Tag did not match!");
        QVERIFY(decryptPrivateKey(generateRandom(32), protectedKey).isEmpty());
        // One flipped bit in the cipher text must give an empty result, not a slightly different
        // key.
        QByteArray damaged = QByteArray::fromBase64(parts.at(0));
        damaged[5] = static_cast<char>(damaged.at(5) ^ 1);
        QVERIFY(decryptPrivateKey(key, damaged.toBase64() + "|" + parts.at(1)).isEmpty());
        QVERIFY(decryptPrivateKey(key, "only one part").isEmpty());

        // A key of the wrong length is refused, not padded or cut.
        QVERIFY(encryptPrivateKey(key.left(16), privateKey, salt).isEmpty());
        QVERIFY(decryptPrivateKey(key.left(16), protectedKey).isEmpty());
    }

    // Three derivations must stay reproducible, because data protected with an older key can be
    // read only with that same key. They differ in digest and rounds: SHA-256 with 600000, SHA-1
    // with 600000 and SHA-1 with 1024.
    void testKeyDerivation()
    {
        const QString passphrase = QStringLiteral("abandonabilityableaboutaboveabsent");
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff0011223344556677");

        const QByteArray current = generatePassword(passphrase, salt);
        const QByteArray sha1 = deprecatedSha1GeneratePassword(passphrase, salt);
        const QByteArray oldest = deprecatedGeneratePassword(passphrase, salt);
        QCOMPARE(current.size(), 32);
        QVERIFY(current != sha1);
        QVERIFY(sha1 != oldest);

        const QByteArray password = passphrase.toLocal8Bit();
        QCOMPARE(current, referencePbkdf2(password, salt, EVP_sha256(), 600000));
        QCOMPARE(sha1, referencePbkdf2(password, salt, EVP_sha1(), 600000));
        QCOMPARE(oldest, referencePbkdf2(password, salt, EVP_sha1(), 1024));
    }
};

QUILLMOOR_TEST_MAIN(TestAsymmetricEncryption)
#include "tst_asymmetricencryption.moc"
