// An account's end-to-end keys on a SoftHSM 2 token: PIN, choice among
// several certificates, publication on the test server, use of the key.

#include "certificatefactory.h"
#include "configfile.h"
#include "e2etestsupport.h"
#include "encryptionhelper.h"
#include "keychainsession.h"
#include "softhsmtoken.h"
#include "testserver.h"
#include "testutils.h"
#include "tokencertificatetrust.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;
using namespace VRN::Test;

namespace {
const QByteArray userPin = "1234";

QByteArray fingerprintOf(const TestCertificate &certificate)
{
    return QCryptographicHash::hash(certificate.certificateDer(), QCryptographicHash::Sha256).toBase64();
}
}

class TestE2eToken : public QObject
{
    Q_OBJECT

    KeychainSession _keychain;
    TestServer _server;
    SoftHsm _hsm;
    QTemporaryDir _trustedCas;
    TestCertificate _ca;
    TestCertificate _valid;
    TestCertificate _expired;
    TestCertificate _withoutKey;
    TestCertificate _selfSigned;
    int _nextId = 1;

    AccountPtr account()
    {
        return makeE2eAccount(_server.url(), QStringLiteral("alice"), QStringLiteral("alice-password"),
            QString::number(_nextId++));
    }

    std::optional<bool> setUpToken(const AccountPtr &account)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initializeHardwareTokenEncryption(nullptr);
        if (!waitForSignals(finished)) {
            return {};
        }
        return finished.first().first().toBool();
    }

    QString serverCertificate()
    {
        return _server.control("GET", QStringLiteral("e2ee"))
            .value(QStringLiteral("users")).toObject()
            .value(QStringLiteral("alice")).toObject()
            .value(QStringLiteral("public_key")).toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(_keychain.start(), qPrintable(_keychain.errorString()));
        TestServer::Options options;
        options.extraArguments = {QStringLiteral("--e2ee")};
        QVERIFY2(_server.start(options), qPrintable(_server.errorString()));

        QVERIFY(_hsm.setUp());
        QVERIFY(_hsm.initToken(QStringLiteral("alpha"), userPin));

        CertificateOptions ca;
        ca.isCa = true;
        ca.extendedKeyUsages = {};
        ca.commonName = QStringLiteral("Token CA");
        ca.notBefore = QDateTime(QDate(2019, 1, 1), QTime(0, 0), Qt::UTC);
        ca.notAfter = QDateTime::currentDateTimeUtc().addYears(10);
        _ca = makeCertificate(ca);
        QVERIFY(writeFile(_trustedCas.filePath(QStringLiteral("ca.pem")), _ca.certificatePem));
        TokenCertificateTrust::setExtraCaFolder(_trustedCas.path());

        CertificateOptions user;
        user.issuer = &_ca;
        user.extendedKeyUsages = {QStringLiteral("clientAuth"), QStringLiteral("emailProtection")};
        user.commonName = QStringLiteral("alice");
        user.notBefore = QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC);
        user.notAfter = QDateTime::currentDateTimeUtc().addYears(3);
        user.serial = 10;
        _valid = makeCertificate(user);

        user.commonName = QStringLiteral("alice (old)");
        user.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        user.notAfter = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
        user.serial = 11;
        _expired = makeCertificate(user);

        user.commonName = QStringLiteral("alice (no key)");
        user.notBefore = QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC);
        user.notAfter = QDateTime::currentDateTimeUtc().addYears(3);
        user.serial = 12;
        _withoutKey = makeCertificate(user);

        user.issuer = nullptr;
        user.commonName = QStringLiteral("alice (self signed)");
        user.serial = 13;
        _selfSigned = makeCertificate(user);

        const auto token = QStringLiteral("alpha");
        QVERIFY(_hsm.importCertificate(token, userPin, _selfSigned, "\x01", QStringLiteral("self"), true));
        QVERIFY(_hsm.importCertificate(token, userPin, _withoutKey, "\x02", QStringLiteral("no key"), false));
        QVERIFY(_hsm.importCertificate(token, userPin, _valid, "\x03", QStringLiteral("current"), true));
        QVERIFY(_hsm.importCertificate(token, userPin, _expired, "\x04", QStringLiteral("old"), true));

        ConfigFile().setEncryptionHardwareTokenDriverPath(SoftHsm::modulePath());
    }

    void init()
    {
        QVERIFY(_server.reset());
        ConfigFile().setEncryptionHardwareTokenDriverPath(SoftHsm::modulePath());
    }

    void testTokenSetUp_data()
    {
        QTest::addColumn<QByteArray>("fingerprint");
        QTest::addColumn<QList<std::optional<QString>>>("pins");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<int>("pinPrompts");
        QTest::addColumn<int>("warnings");

        const QList<std::optional<QString>> right {QString::fromLatin1(userPin)};
        QTest::newRow("certificate by fingerprint") << fingerprintOf(_valid) << right << true << fingerprintOf(_valid) << 1 << 0;
        QTest::newRow("wrong PIN, then the right one")
            << fingerprintOf(_valid) << QList<std::optional<QString>>{QStringLiteral("0000"), QString::fromLatin1(userPin)}
            << true << fingerprintOf(_valid) << 2 << 1;
        QTest::newRow("expired certificate") << fingerprintOf(_expired) << right << true << fingerprintOf(_expired) << 1 << 0;
        QTest::newRow("no certificate has the fingerprint")
            << QByteArray("bm90IGEgZmluZ2VycHJpbnQ=") << right << false << QByteArray() << 1 << 0;
        QTest::newRow("self-signed certificate is never chosen")
            << fingerprintOf(_selfSigned) << right << false << QByteArray() << 1 << 0;
        QTest::newRow("PIN dialog cancelled") << fingerprintOf(_valid) << QList<std::optional<QString>>() << false
                                             << fingerprintOf(_valid) << 1 << 0;
    }

    void testTokenSetUp()
    {
        QFETCH(QByteArray, fingerprint);
        QFETCH(QList<std::optional<QString>>, pins);
        QFETCH(bool, usable);
        QFETCH(QByteArray, chosen);
        QFETCH(int, pinPrompts);
        QFETCH(int, warnings);

        auto device = account();
        device->setEncryptionCertificateFingerprint(fingerprint);
        ScriptedPrompts prompts;
        prompts.answers = pins;
        device->e2e()->setPrompts(prompts.prompts());

        QCOMPARE(setUpToken(device), std::optional<bool>(false));
        QCOMPARE(prompts.labels.size(), pinPrompts);
        QCOMPARE(prompts.labels.first(), QStringLiteral("Enter Certificate USB Token PIN:"));
        QCOMPARE(prompts.warnings, warnings);

        const auto e2e = device->e2e();
        QCOMPARE(e2e->isInitialized(), usable);
        QCOMPARE(e2e->useTokenBasedEncryption(), usable);
        // Failing set-ups forget the choice; a cancelled PIN forgets nothing.
        QCOMPARE(device->encryptionCertificateFingerprint(), chosen);
        if (!usable) {
            QVERIFY(e2e->getCertificate().isNull());
            QVERIFY(serverCertificate().isEmpty());
            return;
        }

        QCOMPARE(e2e->certificateSha256Fingerprint(), chosen);
        QCOMPARE(e2e->paddingMode(), 1);
        QCOMPARE(QSslCertificate(serverCertificate().toLatin1(), QSsl::Pem), e2e->getCertificate());
        const bool expired = chosen == fingerprintOf(_expired);
        QCOMPARE(e2e->canEncrypt(), !expired);
        QCOMPARE(e2e->userCertificateNeedsMigration(), expired);
        QCOMPARE(e2e->getTokenCertificateByFingerprint(fingerprintOf(_valid)).getCertificate(), _valid.certificate());
        QVERIFY(e2e->getTokenCertificateByFingerprint(fingerprintOf(_withoutKey)).getCertificate().isNull());
        QVERIFY(e2e->getTokenCertificateByFingerprint(fingerprintOf(_selfSigned)).getCertificate().isNull());
    }

    void testTokenKeyEncryptsAndSigns()
    {
        auto device = account();
        device->setEncryptionCertificateFingerprint(fingerprintOf(_valid));
        ScriptedPrompts prompts;
        prompts.answers = {QString::fromLatin1(userPin)};
        device->e2e()->setPrompts(prompts.prompts());
        QCOMPARE(setUpToken(device), std::optional<bool>(false));
        const auto e2e = device->e2e();
        QVERIFY(e2e->useTokenBasedEncryption());

        const QByteArray secret = "metadata key";
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(),
            e2e->paddingMode(), *e2e, secret);
        QVERIFY(encrypted);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(e2e->getCertificateInformation(),
            e2e->paddingMode(), *e2e, *encrypted);
        QVERIFY(decrypted);
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);

        const QByteArray data = "{\"metadata\":1}";
        const auto signature = e2e->generateSignatureCryptographicMessageSyntax(data);
        QVERIFY(!signature.isEmpty());
        QVERIFY(e2e->verifySignatureCryptographicMessageSyntax(signature, data, {_valid.certificatePem}));
        QVERIFY(!e2e->verifySignatureCryptographicMessageSyntax(signature, data, {_expired.certificatePem}));

        // A second set-up takes the cached PIN, and the server already
        // holding the certificate (409) is no failure.
        QCOMPARE(setUpToken(device), std::optional<bool>(false));
        QCOMPARE(prompts.labels.size(), 1);
        QVERIFY(e2e->useTokenBasedEncryption());

        // Forgetting drops the token and the choice.
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        e2e->forgetSensitiveData();
        QVERIFY(!e2e->useTokenBasedEncryption());
        QVERIFY(!e2e->isInitialized());
        QVERIFY(device->encryptionCertificateFingerprint().isEmpty());
        QVERIFY(waitForSignals(forgotten));
    }

    void testModuleThatCannotBeLoaded()
    {
        ConfigFile().setEncryptionHardwareTokenDriverPath(QStringLiteral("/nonexistent/libpkcs11.so"));
        auto device = account();
        ScriptedPrompts prompts;
        device->e2e()->setPrompts(prompts.prompts());
        QCOMPARE(setUpToken(device), std::optional<bool>(false));
        QVERIFY(prompts.labels.isEmpty());
        QVERIFY(!device->e2e()->isInitialized());
    }

    void testSearchUsesTheAccountsModule()
    {
        auto device = account();
        auto future = device->e2e()->usbTokenInformation()->searchForCertificates(device);
        future.waitForFinished();
        QVERIFY(device->e2e()->usbTokenInformation()->isSetup());
        QCOMPARE(device->e2e()->usbTokenInformation()->sha256Fingerprint(), fingerprintOf(_valid));
    }
};

QUILLMOOR_TEST_MAIN(TestE2eToken)
#include "tst_e2etoken.moc"
