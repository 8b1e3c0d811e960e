/*
 * Checks how CertificateInformation judges, compares and hands out certificates and keys, and how
 * the owner classes for OpenSSL and PKCS#11 handles behave when moved. initTestCase() issues one
 * CA and a set of leaf certificates that each differ from a good one in a single respect, and the
 * later tests read them without changing them. The CA counts as trusted because its folder is
 * registered with TokenCertificateTrust. That registration outlives a single test, so a test that
 * changes it has to put it back, and cleanupTestCase() ends it.
 */
#include "bio.h"
#include "brightmeresslcertificate.h"
#include "certificateinformation.h"
#include "certificatefactory.h"
#include "pkcs11context.h"
#include "pkey.h"
#include "pkeyctx.h"
#include "testutils.h"
#include "tokencertificatetrust.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

using namespace VRN;
using namespace VRN::Test;

class TestCertificateInformation : public QObject
{
    Q_OBJECT

    QTemporaryDir _caFolder;
    TestCertificate _ca;
    TestCertificate _valid;
    TestCertificate _expired;
    TestCertificate _notYetValid;
    TestCertificate _clientAuthOnly;
    TestCertificate _untrusted;

    // Builds the certificate with no token handle. This constructor gives the type
    // HardwareCertificate, for which dates and trust are checked, unlike the software type.
    static CertificateInformation hardware(const TestCertificate &certificate)
    {
        return CertificateInformation(nullptr, certificate.certificate());
    }

private Q_SLOTS:
    void initTestCase()
    {
        const auto now = QDateTime::currentDateTimeUtc();
        CertificateOptions ca;
        ca.commonName = QStringLiteral("Token Test CA");
        ca.isCa = true;
        ca.extendedKeyUsages = {};
        // The CA is valid from five years ago to five years ahead, so the leaf periods (-2 to -1
        // and +1 to +2 years) lie within it. A date fault can then come from the leaf alone.
        ca.notBefore = now.addYears(-5);
        ca.notAfter = now.addYears(5);
        _ca = makeCertificate(ca);
        // The file is written before its folder is registered, so the CA is there whenever the
        // folder is read.
        QVERIFY(writeFile(_caFolder.filePath(QStringLiteral("ca.pem")), _ca.certificatePem));
        TokenCertificateTrust::setExtraCaFolder(_caFolder.path());

        // One key serves all the leaves. They differ in their certificates only, so a differing
        // result cannot come from the key.
        const QByteArray sharedKey = makeRsaKeyPem();
        CertificateOptions leaf;
        // The leaves are signed by this CA, so _ca has to be filled before any of them is made.
        leaf.issuer = &_ca;
        leaf.privateKeyPem = sharedKey;
        // Both purposes are set here because testVerifyChecksTheEmailPurpose() needs a leaf that
        // passes and one that lacks emailProtection.
        leaf.extendedKeyUsages = {QStringLiteral("clientAuth"), QStringLiteral("emailProtection")};
        leaf.serial = 10;
        _valid = makeCertificate(leaf);

        // Each variant starts as a copy of the good options and changes its own fields. The serial
        // changes too, since certificates of one issuer must not share a serial number.
        CertificateOptions expired = leaf;
        expired.notBefore = now.addYears(-2);
        expired.notAfter = now.addYears(-1);
        expired.serial = 11;
        _expired = makeCertificate(expired);

        CertificateOptions notYetValid = leaf;
        notYetValid.notBefore = now.addYears(1);
        notYetValid.notAfter = now.addYears(2);
        notYetValid.serial = 12;
        _notYetValid = makeCertificate(notYetValid);

        CertificateOptions clientAuthOnly = leaf;
        clientAuthOnly.extendedKeyUsages = {QStringLiteral("clientAuth")};
        clientAuthOnly.serial = 13;
        _clientAuthOnly = makeCertificate(clientAuthOnly);

        CertificateOptions untrusted = leaf;
        untrusted.issuer = nullptr; // self-signed, in no store
        untrusted.serial = 14;
        _untrusted = makeCertificate(untrusted);
    }

    void cleanupTestCase()
    {
        TokenCertificateTrust::setExtraCaFolder(QString());
    }

    // Uses the expired certificate on purpose. For the software type the dates are not held
    // against it: certificateExpired() stays false and both directions remain usable.
    void testSoftwareCertificatesAreTrustedAsTheyAre()
    {
        const CertificateInformation info(CertificateInformation::SoftwareBrightmereCertificate, _expired.privateKeyPem,
            _expired.certificate());
        QVERIFY(info.canEncrypt());
        QVERIFY(info.canDecrypt());
        QVERIFY(!info.certificateExpired());
        QCOMPARE(info.getPrivateKeyData(), _expired.privateKeyPem);
    }

    void testHardwareCertificateValidity_data()
    {
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("notYetValid");
        QTest::addColumn<bool>("invalid");

        // At most one flag is true in a row, so a fault must be reported under its own name and
        // must not raise the other flags.
        QTest::newRow("valid") << _valid.certificatePem << false << false << false;
        QTest::newRow("expired") << _expired.certificatePem << true << false << false;
        QTest::newRow("not yet valid") << _notYetValid.certificatePem << false << true << false;
        QTest::newRow("untrusted") << _untrusted.certificatePem << false << false << true;
    }

    void testHardwareCertificateValidity()
    {
        QFETCH(QByteArray, pem);
        QFETCH(bool, expired);
        QFETCH(bool, notYetValid);
        QFETCH(bool, invalid);

        // Both ways to make a hardware certificate, through a null handle or through the explicit
        // type with an empty key, must give the same verdicts.
        for (const auto &info : {CertificateInformation(nullptr, QSslCertificate(pem)),
                 CertificateInformation(CertificateInformation::HardwareCertificate, {}, QSslCertificate(pem))}) {
            QCOMPARE(info.certificateType(), CertificateInformation::HardwareCertificate);
            QCOMPARE(info.certificateExpired(), expired);
            QCOMPARE(info.certificateNotYetValid(), notYetValid);
            QCOMPARE(info.certificateInvalid(), invalid);
            QVERIFY(!info.certificateRevoked());
            // Any one fault blocks encryption. The expired row gives !true, hence false, while the
            // valid row has three false flags and gives true.
            QCOMPARE(info.canEncrypt(), !expired && !notYetValid && !invalid);
            QVERIFY(!info.userCertificateNeedsMigration()); // no token handle
        }
    }

    // The first check shows that the extra CA is in force. Without it, the CA's absence from Qt's
    // default configuration would prove nothing.
    void testExtraCaCertificatesStayOutOfTheTlsConfiguration()
    {
        QVERIFY(hardware(_valid).canEncrypt());
        QVERIFY(!QSslConfiguration::defaultConfiguration().caCertificates().contains(_ca.certificate()));

        TokenCertificateTrust::setExtraCaFolder(QString());
        // The same leaf turns invalid once the folder is gone, so its trust came from there. A new
        // object is built for the check rather than an earlier one reused.
        QVERIFY(hardware(_valid).certificateInvalid());
        // Later tests rely on the CA again, among them testVerifyChecksTheEmailPurpose().
        TokenCertificateTrust::setExtraCaFolder(_caFolder.path());
    }

    void testVerifyChecksTheEmailPurpose()
    {
        QVERIFY(hardware(_valid).verify().isEmpty());

        // This leaf has good dates and a trusted issuer, so the missing email purpose must be the
        // one error reported.
        const auto errors = hardware(_clientAuthOnly).verify();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().error(), QSslError::InvalidPurpose);
    }

    void testDefaultAndClear()
    {
        const CertificateInformation empty;
        QVERIFY(!empty.canEncrypt());
        QVERIFY(!empty.canDecrypt());

        CertificateInformation info(CertificateInformation::SoftwareBrightmereCertificate, _valid.privateKeyPem,
            _valid.certificate());
        QVERIFY(info.canEncrypt() && info.canDecrypt());
        info.clear();
        QVERIFY(!info.canEncrypt());
        QVERIFY(!info.canDecrypt());
        QVERIFY(info.getCertificate().isNull());
        // A cleared object reports every fault at once, so code that looks at a single flag still
        // sees it as unusable.
        QVERIFY(info.certificateExpired() && info.certificateNotYetValid() && info.certificateRevoked()
            && info.certificateInvalid());
    }

    void testEqualityComparesCertificatesOnly()
    {
        const CertificateInformation withKey(CertificateInformation::SoftwareBrightmereCertificate, _valid.privateKeyPem,
            _valid.certificate());
        const CertificateInformation withoutKey(CertificateInformation::SoftwareBrightmereCertificate, {}, _valid.certificate());
        QVERIFY(withKey == withoutKey);
        // The certificates differ here, and so do the types; the pair above differs in the key
        // alone and still compares equal.
        QVERIFY(!(withKey == hardware(_expired)));
    }

    void testKeys()
    {
        CertificateInformation info(CertificateInformation::SoftwareBrightmereCertificate, _valid.privateKeyPem,
            _valid.certificate());
        const PKey privateKey = info.getEvpPrivateKey();
        const PKey publicKey = info.getEvpPublicKey();
        QVERIFY(!privateKey.isNull());
        QVERIFY(!publicKey.isNull());
        // EVP_PKEY_eq() returns 1 for a match, 0 for different keys and negative values on errors,
        // so a plain truth test would accept an error.
        QCOMPARE(EVP_PKEY_eq(privateKey, publicKey), 1);
        // The fingerprint is the base64 text of the SHA-256 over the DER form, not over the PEM
        // text.
        QCOMPARE(info.sha256Fingerprint(),
            QCryptographicHash::hash(_valid.certificateDer(), QCryptographicHash::Sha256).toBase64());
        QVERIFY(!info.getSslPublicKey().isNull());
        QVERIFY(!info.getPkcs11PrivateKey());

        // Unreadable key data gives a null key; the data is replaced while the certificate stays.
        info.setPrivateKeyData("not a key");
        QVERIFY(info.getEvpPrivateKey().isNull());

        const CertificateInformation withoutKey(CertificateInformation::SoftwareBrightmereCertificate, {}, _valid.certificate());
        // The expected message has to be announced before the call that logs it, and the test
        // fails if it does not arrive.
        QTest::ignoreMessage(QtWarningMsg, "Private key is empty. Could not encrypt.");
        QVERIFY(withoutKey.getEvpPrivateKey().isNull());
    }

    void testOwners()
    {
        // A generated key moves between owners and is freed once.
        auto ctx = PKeyCtx::forAlgorithm(EVP_PKEY_RSA);
        QVERIFY(ctx);
        QCOMPARE(EVP_PKEY_keygen_init(ctx), 1);
        // This call reports success with a positive value, hence the comparison with zero instead
        // of with 1.
        QVERIFY(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 1024) > 0);
        PKey key = PKey::generate(ctx);
        QVERIFY(!key.isNull());
        // The raw pointer is noted before the moves, so the checks can tell that the same key was
        // handed on and not a copy.
        EVP_PKEY *raw = key;
        PKey moved(std::move(key));
        QVERIFY(key.isNull());
        QCOMPARE(static_cast<EVP_PKEY *>(moved), raw);
        PKey assigned;
        assigned = std::move(moved);
        QVERIFY(moved.isNull());
        QCOMPARE(static_cast<EVP_PKEY *>(assigned), raw);

        PKeyCtx movedCtx(std::move(ctx));
        QVERIFY(!ctx);
        QVERIFY(movedCtx);

        Pkcs11Context token(Pkcs11Context::CreateContext);
        QVERIFY(token);
        auto *rawToken = static_cast<PKCS11_ctx_st *>(token);
        // The reference turns the next assignment into a self-move. An assignment that released
        // its own handle first would lose the context here.
        auto &alias = token;
        token = std::move(alias);
        QCOMPARE(static_cast<PKCS11_ctx_st *>(token), rawToken);
        Pkcs11Context empty(Pkcs11Context::EmptyContext);
        QVERIFY(!empty);
        empty = std::move(token);
        QVERIFY(!token);
        QCOMPARE(static_cast<PKCS11_ctx_st *>(empty), rawToken);
        empty.clear();
        QVERIFY(!empty);

        Bio bio;
        BIO_write(bio, "abc", 3);
        QCOMPARE(bioToByteArray(bio), QByteArray("abc"));
        // Reading drains a memory BIO, so a second read finds nothing.
        QCOMPARE(bioToByteArray(bio), QByteArray());
    }

    void testBrightmereSslCertificate()
    {
        const BrightmereSslCertificate empty;
        QVERIFY(empty.get().isNull());
        BrightmereSslCertificate certificate(_valid.certificate());
        // Relies on the wrapper's implicit conversion to QSslCertificate; the assignment below
        // checks that a copied wrapper holds an equal certificate.
        const QSslCertificate copy = certificate;
        QCOMPARE(copy, _valid.certificate());
        BrightmereSslCertificate assigned;
        assigned = certificate;
        QCOMPARE(assigned.get(), _valid.certificate());
    }
};

QUILLMOOR_TEST_MAIN(TestCertificateInformation)
#include "tst_certificateinformation.moc"
