/*
 * Checks the making and checking of detached CMS signatures over a piece of metadata.
 * initTestCase() issues two users from one CA, and a forger whose certificate carries the same
 * issuer name and serial number as the first user's but another key. The tests sign with one of
 * these and verify against lists of candidate certificates, where a signature counts only if the
 * signer's own certificate is among them. Refusals on the signing side show as an empty result,
 * those on the verifying side as false.
 */
#include "certificatefactory.h"
#include "certificateinformation.h"
#include "cmssignature.h"
#include "testutils.h"

#include <QtTest>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>

using namespace VRN;
using namespace VRN::EncryptionHelper;
using namespace VRN::Test;

namespace {
// Pairs a test certificate with its private key, as signing needs both.
CertificateInformation software(const TestCertificate &certificate)
{
    return CertificateInformation(CertificateInformation::SoftwareBrightmereCertificate, certificate.privateKeyPem,
        certificate.certificate());
}
}

class TestCmsSignature : public QObject
{
    Q_OBJECT

    TestCertificate _ca;
    TestCertificate _signer;
    TestCertificate _otherUser;
    // Shares issuer name and serial number with _signer but not the key, so a check that compares
    // just those two fields would mistake one for the other.
    TestCertificate _forger;
    const QByteArray _data = QByteArray("{\"metadata\":{\"version\":\"2.0\"},\n\"users\":[]}\n");

private Q_SLOTS:
    void initTestCase()
    {
        CertificateOptions ca;
        ca.commonName = QStringLiteral("Users CA");
        ca.isCa = true;
        _ca = makeCertificate(ca);

        CertificateOptions user;
        // Both users come from the same CA, so a common issuer alone cannot make one pass for the
        // other.
        user.issuer = &_ca;
        user.serial = 4242;
        user.commonName = QStringLiteral("alice");
        _signer = makeCertificate(user);
        user.serial = 4243;
        user.commonName = QStringLiteral("bob");
        _otherUser = makeCertificate(user);

        // A certificate of another key that copies the signer's issuer name
        // and serial number.
        CertificateOptions fakeCaOptions = ca;
        // The same options give the same CA name, but this is a separate certificate and not the
        // CA that issued the users.
        const TestCertificate fakeCa = makeCertificate(fakeCaOptions);
        CertificateOptions forged;
        forged.issuer = &fakeCa;
        forged.serial = 4242;
        forged.commonName = QStringLiteral("alice");
        _forger = makeCertificate(forged);
        // Guards the premise of the forgery row in testRefusals_data(). If name or serial
        // differed, that row would be refused for a trivial reason.
        QCOMPARE(_forger.certificate().issuerInfo(QSslCertificate::CommonName),
            _signer.certificate().issuerInfo(QSslCertificate::CommonName));
        QCOMPARE(_forger.certificate().serialNumber(), _signer.certificate().serialNumber());
    }

    void testSignAndVerify()
    {
        const QByteArray signature = generateSignatureCryptographicMessageSyntax(software(_signer), _data);
        QVERIFY(!signature.isEmpty());
        QCOMPARE(static_cast<unsigned char>(signature.at(0)), 0x30); // DER sequence

        QVERIFY(verifySignatureCryptographicMessageSyntax(signature, _data, {_signer.certificatePem}));
        // The matching certificate comes last, so verification has to get past an unreadable entry
        // and a wrong user instead of giving up at the first failure.
        QVERIFY(verifySignatureCryptographicMessageSyntax(signature, _data,
            {"not a certificate", _otherUser.certificatePem, _signer.certificatePem}));
    }

    void testRefusals_data()
    {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QList<QByteArray>>("candidates");

        const QByteArray signature = generateSignatureCryptographicMessageSyntax(software(_signer), _data);
        QByteArray changed = _data;
        // Turns "metadata" into "mXtadata". The length stays the same, so the content itself has
        // to be checked.
        changed[3] = 'X';

        QTest::newRow("no candidates") << signature << _data << QList<QByteArray>{};
        QTest::newRow("unreadable candidates only") << signature << _data << QList<QByteArray>{"junk"};
        QTest::newRow("one byte changed") << signature << changed << QList<QByteArray>{_signer.certificatePem};
        // The CA that issued the signer is a candidate here and still does not help: the list must
        // hold the signer's certificate, not one that leads to it.
        QTest::newRow("other users only") << signature << _data << QList<QByteArray>{_otherUser.certificatePem, _ca.certificatePem};
        QTest::newRow("base64 instead of der") << signature.toBase64() << _data << QList<QByteArray>{_signer.certificatePem};
        QTest::newRow("empty signature") << QByteArray() << _data << QList<QByteArray>{_signer.certificatePem};

        // Valid signature by another key whose embedded certificate claims
        // the signer's issuer and serial number.
        const QByteArray forged = generateSignatureCryptographicMessageSyntax(software(_forger), _data);
        // Shows that the forged signature is sound in itself. Its refusal in the next row then
        // comes from the signer's identity and not from damage.
        QVERIFY(verifySignatureCryptographicMessageSyntax(forged, _data, {_forger.certificatePem}));
        QTest::newRow("forged signer identity") << forged << _data << QList<QByteArray>{_signer.certificatePem};
    }

    void testRefusals()
    {
        QFETCH(QByteArray, signature);
        QFETCH(QByteArray, data);
        QFETCH(QList<QByteArray>, candidates);
        QVERIFY(!verifySignatureCryptographicMessageSyntax(signature, data, candidates));
    }

    void testSigningNeedsCertificateAndKey()
    {
        // Each refusal logs its own text, which has to be announced before the call. The different
        // texts also show which check stopped the signing.
        QTest::ignoreMessage(QtInfoMsg, "Client certificate is invalid. Could not check it against the server public key");
        QVERIFY(generateSignatureCryptographicMessageSyntax(CertificateInformation(), _data).isEmpty());

        const CertificateInformation withoutKey(CertificateInformation::SoftwareBrightmereCertificate, {},
            _signer.certificate());
        QTest::ignoreMessage(QtWarningMsg, "Private key is empty. Could not encrypt.");
        QVERIFY(generateSignatureCryptographicMessageSyntax(withoutKey, _data).isEmpty());

        // A key that does not belong to the certificate makes no signature.
        const CertificateInformation mismatched(CertificateInformation::SoftwareBrightmereCertificate,
            _otherUser.privateKeyPem, _signer.certificate());
        QVERIFY(generateSignatureCryptographicMessageSyntax(mismatched, _data).isEmpty());
    }

    void testSignatureIsDetachedAndNamesTheSigner()
    {
        const QByteArray signature = generateSignatureCryptographicMessageSyntax(software(_signer), _data);
        // This BIO reads from the byte array without copying it, so signature has to outlive it.
        BIO *bio = BIO_new_mem_buf(signature.constData(), signature.size());
        CMS_ContentInfo *cms = d2i_CMS_bio(bio, nullptr);
        QVERIFY(cms);
        // Detached means that the signed data is not inside the structure, which is why
        // verification takes the data as a separate argument.
        QVERIFY(CMS_is_detached(cms));
        STACK_OF(X509) *certificates = CMS_get1_certs(cms);
        // Exactly one certificate is embedded, so the issuing CA is not sent along.
        QCOMPARE(sk_X509_num(certificates), 1);
        // CMS_get1_certs() hands out its own references, so the entries have to be released
        // together with the stack.
        sk_X509_pop_free(certificates, X509_free);
        CMS_ContentInfo_free(cms);
        BIO_free(bio);
    }
};

QUILLMOOR_TEST_MAIN(TestCmsSignature)
#include "tst_cmssignature.moc"
