/*
 * Fills one SoftHSM token with four certificates and checks which of them a selector lists, which
 * one it chooses and what happens when the PKCS#11 module does not load. The token is set up once
 * and shared by the tests, so what differs between them is mostly the extra CA folder, a static
 * setting that decides which certificates verify. A test that needs trust sets that folder before
 * it searches, and cleanup clears it again. The last test leaves the selector out and uses a token
 * key through libp11 directly, for decrypting and signing.
 */
#include "certificatefactory.h"
#include "certificateinformation.h"
#include "clientsideencryptiontokenselector.h"
#include "cmssignature.h"
#include "encryptionhelper.h"
#include "pkcs11context.h"
#include "softhsmtoken.h"
#include "testutils.h"
#include "tokencertificatetrust.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <libp11.h>

using namespace VRN;
using namespace VRN::Test;

namespace {
// Initialises the token, unlocks it for the imports and logs in again in the last test, so all of
// these have to use the same value.
const QByteArray userPin = "1234";

// Base64 text of the SHA-256 digest over the DER bytes: 32 bytes become 44 characters. The
// selector reports this form, so a hex digest would not compare equal.
QByteArray fingerprintOf(const TestCertificate &certificate)
{
    return QCryptographicHash::hash(certificate.certificateDer(), QCryptographicHash::Sha256).toBase64();
}
}

class TestTokenSelector : public QObject
{
    Q_OBJECT

    SoftHsm _hsm;
    // With both CAs trusted, the 2023 and the 2024 certificate verify and the newer one is chosen.
    QTemporaryDir _bothCas;
    // Lacks the issuer of the 2024 certificate, so the 2023 one is the newest that still verifies.
    QTemporaryDir _olderCaOnly;
    TestCertificate _olderCa;
    TestCertificate _newerCa;
    TestCertificate _since2023;
    TestCertificate _since2024;
    TestCertificate _clientAuthOnly;
    TestCertificate _selfSigned;

    // Runs a search and waits for it.
    static void search(ClientSideEncryptionTokenSelector &selector, const QString &modulePath = SoftHsm::modulePath())
    {
        // Blocking here lets a test read the results and the signal counts on its next line,
        // without running an event loop.
        auto future = selector.searchForCertificates(modulePath);
        future.waitForFinished();
    }

private Q_SLOTS:
    // QtTest runs this once before the first test, and a failed check in it keeps the tests from
    // running. The CAs are made first because user certificates are signed with them; the imports
    // come last.
    void initTestCase()
    {
        QVERIFY(_hsm.setUp());
        QVERIFY(_hsm.initToken(QStringLiteral("alpha"), userPin));

        CertificateOptions ca;
        ca.isCa = true;
        ca.extendedKeyUsages = {};
        // The CA lifetime encloses that of the certificates it issues: it starts in 2020, before
        // the earliest user certificate of 2023, and ends ten years ahead, well past their three.
        ca.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        ca.notAfter = QDateTime::currentDateTimeUtc().addYears(10);
        ca.commonName = QStringLiteral("Older CA");
        _olderCa = makeCertificate(ca);
        ca.commonName = QStringLiteral("Newer CA");
        _newerCa = makeCertificate(ca);
        QVERIFY(writeFile(_bothCas.filePath(QStringLiteral("older.pem")), _olderCa.certificatePem));
        // The two CA files have different endings on purpose of coverage: the 2024 certificate can
        // only be chosen in the first search test if this .crt file is read as well as the .pem
        // one.
        QVERIFY(writeFile(_bothCas.filePath(QStringLiteral("newer.crt")), _newerCa.certificatePem));
        QVERIFY(writeFile(_olderCaOnly.filePath(QStringLiteral("older.pem")), _olderCa.certificatePem));

        // One options object serves all four certificates, so a field that is not set again keeps
        // its value from the block before.
        CertificateOptions user;
        user.notAfter = QDateTime::currentDateTimeUtc().addYears(3);
        user.extendedKeyUsages = {QStringLiteral("clientAuth"), QStringLiteral("emailProtection")};

        user.issuer = &_olderCa;
        user.commonName = QStringLiteral("user 2023");
        user.notBefore = QDateTime(QDate(2023, 3, 1), QTime(0, 0), Qt::UTC);
        user.serial = 2023;
        _since2023 = makeCertificate(user);

        user.issuer = &_newerCa;
        user.commonName = QStringLiteral("user 2024");
        user.notBefore = QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC);
        user.serial = 2024;
        _since2024 = makeCertificate(user);

        // The start date is still March 2024 here and the older CA is in both trust folders, so it
        // is the missing emailProtection usage that keeps this certificate out of the results.
        user.issuer = &_olderCa;
        user.commonName = QStringLiteral("client only");
        user.extendedKeyUsages = {QStringLiteral("clientAuth")};
        user.serial = 3;
        _clientAuthOnly = makeCertificate(user);

        // Without an issuer the certificate signs itself. It has the right usage and the latest
        // start date, so it would head the list if the search did not drop self-signed
        // certificates.
        user.issuer = nullptr;
        user.commonName = QStringLiteral("self signed");
        user.extendedKeyUsages = {QStringLiteral("emailProtection")};
        user.notBefore = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        user.serial = 4;
        _selfSigned = makeCertificate(user);

        const QString token = QStringLiteral("alpha");
        // The one-byte id matters later: testTokenCertificateKeyUse finds this certificate again
        // by 0x01. The 2023 certificate is imported before the 2024 one, so newest first is not
        // the order of import.
        QVERIFY(_hsm.importCertificate(token, userPin, _since2023, "\x01", QStringLiteral("Signing 2023"), true));
        QVERIFY(_hsm.importCertificate(token, userPin, _clientAuthOnly, "\x02", QStringLiteral("client"), false));
        QVERIFY(_hsm.importCertificate(token, userPin, _since2024, "\x03", QStringLiteral("Signing 2024"), true));
        QVERIFY(_hsm.importCertificate(token, userPin, _selfSigned, "\x04", QStringLiteral("self"), false));
    }

    // Runs after each test, also a failed one. The folder is a static setting, so without this
    // reset the trust of one test would leak into testNothingVerifiesKeepsTheChoice, which relies
    // on having none.
    void cleanup()
    {
        TokenCertificateTrust::setExtraCaFolder(QString());
    }

    // Of the four certificates on the token two are listed, sorted by start date: 2024, then 2023.
    // The first entry also verifies, so it becomes the choice.
    void testSearchListsFitCertificatesNewestFirst()
    {
        TokenCertificateTrust::setExtraCaFolder(_bothCas.path());
        ClientSideEncryptionTokenSelector selector;
        QSignalSpy setupSpy(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy fingerprintSpy(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy failedSpy(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);

        search(selector);

        const auto found = selector.discoveredCertificates();
        QCOMPARE(found.size(), 2);
        const auto newest = found.at(0).toMap();
        QCOMPARE(newest.value(QStringLiteral("sha256Fingerprint")).toByteArray(), fingerprintOf(_since2024));
        QCOMPARE(newest.value(QStringLiteral("label")).toString(), QStringLiteral("Signing 2024"));
        QCOMPARE(newest.value(QStringLiteral("subject")).toString(), QStringLiteral("user 2024"));
        QCOMPARE(newest.value(QStringLiteral("issuer")).toString(), QStringLiteral("Newer CA"));
        QCOMPARE(newest.value(QStringLiteral("serialNumber")).toByteArray(), _since2024.certificate().serialNumber());
        QCOMPARE(newest.value(QStringLiteral("validSince")).toDateTime(), QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(newest.value(QStringLiteral("validUntil")).toDateTime(), _since2024.certificate().expiryDate());
        QCOMPARE(newest.value(QStringLiteral("certificate")).value<QSslCertificate>(), _since2024.certificate());
        const auto older = found.at(1).toMap();
        QCOMPARE(older.value(QStringLiteral("sha256Fingerprint")).toByteArray(), fingerprintOf(_since2023));
        QCOMPARE(older.value(QStringLiteral("label")).toString(), QStringLiteral("Signing 2023"));

        QVERIFY(selector.isSetup());
        QCOMPARE(selector.sha256Fingerprint(), fingerprintOf(_since2024));
        // The selector started empty, so the search makes one step from not set up to set up, and
        // the fingerprint goes straight to the final choice without passing through other
        // candidates.
        QCOMPARE(setupSpy.count(), 1);
        QCOMPARE(fingerprintSpy.count(), 1);
        QCOMPARE(failedSpy.count(), 0);
    }

    // Listing and choosing are separate steps: the 2024 certificate stays in the list although its
    // CA is not trusted, and the choice moves on to the next one that verifies.
    void testChoiceSkipsCertificatesThatDoNotVerify()
    {
        TokenCertificateTrust::setExtraCaFolder(_olderCaOnly.path());
        ClientSideEncryptionTokenSelector selector;
        search(selector);
        QCOMPARE(selector.discoveredCertificates().size(), 2);
        QCOMPARE(selector.sha256Fingerprint(), fingerprintOf(_since2023));
    }

    // With no extra CA folder neither listed certificate verifies. The search then leaves the
    // fingerprint as it was, even though that value matches nothing on the token.
    void testNothingVerifiesKeepsTheChoice()
    {
        ClientSideEncryptionTokenSelector selector;
        selector.setSha256Fingerprint("earlier");
        // Attached after the fingerprint is set, so it counts only what the search itself emits.
        QSignalSpy setupSpy(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        search(selector);
        QCOMPARE(selector.discoveredCertificates().size(), 2);
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("earlier"));
        QCOMPARE(setupSpy.count(), 0);
    }

    void testModuleFailures_data()
    {
        QTest::addColumn<QString>("modulePath");
        QTest::newRow("missing module") << QStringLiteral("/nonexistent/pkcs11-module.so");
        // A shared library that can be loaded but offers no PKCS#11 entry point. On a system
        // without this path the row fails like the missing module.
        QTest::newRow("not a module") << QStringLiteral("/usr/lib/x86_64-linux-gnu/libz.so.1");
        QTest::newRow("default placeholder") << ClientSideEncryptionTokenSelector::defaultModulePath();
    }

    void testModuleFailures()
    {
        QFETCH(QString, modulePath);
        // Trust is in place, so an unchanged choice here is due to the module and not to
        // certificates that do not verify.
        TokenCertificateTrust::setExtraCaFolder(_bothCas.path());
        ClientSideEncryptionTokenSelector selector;
        selector.setSha256Fingerprint("earlier");
        QSignalSpy failedSpy(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        QSignalSpy fingerprintSpy(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        // The warning is required and not just tolerated: QtTest fails the test if an expected
        // message does not appear.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^loading pkcs11 engine failed:")));
        search(selector, modulePath);
        QCOMPARE(failedSpy.count(), 1);
        QCOMPARE(fingerprintSpy.count(), 0);
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("earlier"));
    }

    void testDefaultModulePath()
    {
        QCOMPARE(ClientSideEncryptionTokenSelector::defaultModulePath(), QStringLiteral("{}"));
        TokenCertificateTrust::setExtraCaFolder(_bothCas.path());
        ClientSideEncryptionTokenSelector::setDefaultModulePath(SoftHsm::modulePath());
        ClientSideEncryptionTokenSelector selector;
        selector.searchForCertificates().waitForFinished();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the SoftHSM path as the default for later tests.
        ClientSideEncryptionTokenSelector::setDefaultModulePath(QStringLiteral("{}"));
        QCOMPARE(selector.sha256Fingerprint(), fingerprintOf(_since2024));
    }

    void testFingerprintAndClear()
    {
        ClientSideEncryptionTokenSelector selector;
        QVERIFY(!selector.isSetup());
        QSignalSpy fingerprintSpy(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        QSignalSpy setupSpy(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        selector.setSha256Fingerprint("abc");
        // Setting the same value again emits nothing, so the count below stays at one.
        selector.setSha256Fingerprint("abc");
        QCOMPARE(fingerprintSpy.count(), 1);
        QVERIFY(selector.isSetup());
        QCOMPARE(selector.property("sha256Fingerprint").toByteArray(), QByteArray("abc"));

        selector.clear();
        QVERIFY(!selector.isSetup());
        QVERIFY(selector.discoveredCertificates().isEmpty());
        // clear() empties the state silently: the count is still the one from setting "abc", and
        // isSetupChanged was not emitted at all, unlike after a search.
        QCOMPARE(fingerprintSpy.count(), 1);
        QCOMPARE(setupSpy.count(), 0);
    }

    // The key of a token certificate decrypts and signs through libp11.
    void testTokenCertificateKeyUse()
    {
        TokenCertificateTrust::setExtraCaFolder(_olderCaOnly.path());
        Pkcs11Context ctx(Pkcs11Context::CreateContext);
        QCOMPARE(PKCS11_CTX_load(ctx, SoftHsm::modulePath().toLatin1().constData()), 0);
        PKCS11_SLOT *slotList = nullptr;
        unsigned int slotCount = 0;
        QVERIFY(PKCS11_enumerate_slots(ctx, &slotList, &slotCount) >= 0);
        PKCS11_SLOT *slot = nullptr;
        for (unsigned int i = 0; i < slotCount; ++i) {
            // A slot without a token has a null token pointer, so that is tested before its fields
            // are read.
            if (slotList[i].token && slotList[i].token->initialized && qstrcmp(slotList[i].token->label, "alpha") == 0) {
                slot = &slotList[i];
            }
        }
        QVERIFY(slot);
        QCOMPARE(PKCS11_open_session(slot, 0), 0);
        // The zeros ask for a read-only session and for a login as the normal user, not the
        // security officer. Private keys on the token can be used only after the login.
        QCOMPARE(PKCS11_login(slot, 0, userPin.constData()), 0);

        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        QCOMPARE(PKCS11_enumerate_certs(slot->token, &certificates, &certificateCount), 0);
        PKCS11_CERT *handle = nullptr;
        for (unsigned int i = 0; i < certificateCount; ++i) {
            // The length is checked first so that the id byte is read only where there is one.
            if (certificates[i].id_len == 1 && certificates[i].id[0] == 0x01) {
                handle = &certificates[i];
            }
        }
        QVERIFY(handle);

        {
            // This inner scope ends the objects built on the libp11 handle before the slots, and
            // the certificates that belong to them, are released below.
            const CertificateInformation token(handle, _since2023.certificate());
            QCOMPARE(token.certificateType(), CertificateInformation::HardwareCertificate);
            QVERIFY(token.canEncrypt());
            QVERIFY(token.canDecrypt());
            QVERIFY(token.getPkcs11PrivateKey());
            QVERIFY(!token.getEvpPrivateKey().isNull());
            QVERIFY(!token.userCertificateNeedsMigration());
            QVERIFY(token.verify().isEmpty());

            const QByteArray folderKey = EncryptionHelper::generateRandom(16);
            const auto encrypted = EncryptionHelper::encryptStringAsymmetric(token, 1, folderKey);
            QVERIFY(encrypted);
            const auto decrypted = EncryptionHelper::decryptStringAsymmetric(token, 1, *encrypted);
            QVERIFY(decrypted);
            // The decrypted result comes back as base64 text and has to be decoded before it
            // equals the 16 raw bytes.
            QCOMPARE(QByteArray::fromBase64(*decrypted), folderKey);

            const QByteArray data("signed on the token");
            const QByteArray signature = EncryptionHelper::generateSignatureCryptographicMessageSyntax(token, data);
            QVERIFY(!signature.isEmpty());
            QVERIFY(EncryptionHelper::verifySignatureCryptographicMessageSyntax(signature, data, {_since2023.certificatePem}));
            // The signature is sound, but it has to be refused when the signer's certificate is
            // not among those given.
            QVERIFY(!EncryptionHelper::verifySignatureCryptographicMessageSyntax(signature, data, {_since2024.certificatePem}));

            // Without its trust anchor the token certificate must be replaced.
            TokenCertificateTrust::setExtraCaFolder(QString());
            // Same handle and same certificate as above; only the trust folder has changed, and
            // that alone turns canEncrypt() to false.
            const CertificateInformation untrusted(handle, _since2023.certificate());
            QVERIFY(!untrusted.canEncrypt());
            QVERIFY(untrusted.userCertificateNeedsMigration());
        }

        PKCS11_release_all_slots(ctx, slotList, slotCount);
    }
};

QUILLMOOR_TEST_MAIN(TestTokenSelector)
#include "tst_tokenselector.moc"
