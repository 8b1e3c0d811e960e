// Results of the encryption code checked against the openssl command line
// and against published or independently computed AES-GCM values.

#include "certificatefactory.h"
#include "certificateinformation.h"
#include "cmssignature.h"
#include "encryptionhelper.h"
#include "streamingdecryptor.h"
#include "testutils.h"
#include "tokencertificatetrust.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace VRN;
using namespace VRN::EncryptionHelper;
using namespace VRN::Test;

namespace {
constexpr int pkcs1 = 1;
constexpr int oaep = 4;
constexpr int tagLength = 16;

const QStringList oaepSha256Options = {QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep"),
    QStringLiteral("-pkeyopt"), QStringLiteral("rsa_oaep_md:sha256"), QStringLiteral("-pkeyopt"),
    QStringLiteral("rsa_mgf1_md:sha256")};
const QStringList oaepSha1Options = {QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:oaep")};
const QStringList pkcs1Options = {QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")};

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

QByteArray flipped(QByteArray data, qsizetype index)
{
    data[index] = static_cast<char>(data.at(index) ^ 0x01);
    return data;
}

QByteArray pattern(int size)
{
    QByteArray result(size, '\0');
    for (int i = 0; i < size; ++i) {
        result[i] = static_cast<char>((i * 7 + 3) % 256);
    }
    return result;
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray toPem(const QByteArray &der)
{
    QByteArray pem = "-----BEGIN CERTIFICATE-----\n";
    const QByteArray base64 = der.toBase64();
    for (qsizetype i = 0; i < base64.size(); i += 64) {
        pem += base64.mid(i, 64) + '\n';
    }
    return pem + "-----END CERTIFICATE-----\n";
}
}

class TestEncryptionCrossCheck : public QObject
{
    Q_OBJECT

    QString _openssl;
    QTemporaryDir _dir;
    TestCertificate _own;
    TestCertificate _ca;
    TestCertificate _otherCa;
    TestCertificate _leaf;

    // 3000 bytes: several pieces and a partial one.
    const QByteArray _longKey = QByteArray::fromHex("feffe9928665731c6d6a8f9467308308");
    const QByteArray _longIv = QByteArray::fromHex("cafebabefacedbaddecaf888cafebabe");

    QByteArray encryptLong() const
    {
        QByteArray encrypted;
        QByteArray tag;
        return dataEncryption(_longKey, _longIv, pattern(3000), encrypted, tag) ? encrypted : QByteArray();
    }

    CertificateInformation own() const
    {
        return CertificateInformation(CertificateInformation::SoftwareBrightmereCertificate, _own.privateKeyPem,
            _own.certificate());
    }

    QString path(const QString &name) const { return _dir.filePath(name); }

    QString write(const QString &name, const QByteArray &contents) const
    {
        const QString file = path(name);
        if (!writeFile(file, contents)) {
            qWarning() << "could not write" << file;
        }
        return file;
    }

    Run openssl(const QStringList &arguments) const
    {
        QProcess process;
        process.start(_openssl, arguments);
        process.closeWriteChannel();
        Run run;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            return run;
        }
        run.exitCode = process.exitCode();
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    // Ciphertext and tag of every way this code offers to encrypt or
    // decrypt AES-128-GCM data, each checked against the expected bytes.
    void checkEveryPath(const QByteArray &key, const QByteArray &iv, const QByteArray &plaintext,
        const QByteArray &expected)
    {
        if (plaintext.isEmpty()) {
            QTest::ignoreMessage(QtWarningMsg, "Could not use empty input data");
        }
        QByteArray buffer;
        QByteArray bufferTag;
        QVERIFY(dataEncryption(key, iv, plaintext, buffer, bufferTag));
        QCOMPARE(buffer, expected);
        QCOMPARE(bufferTag, expected.right(tagLength));
        QByteArray decrypted;
        QVERIFY(dataDecryption(key, iv, expected, decrypted));
        QCOMPARE(decrypted, plaintext);

        QFile plainFile(write(QStringLiteral("plain"), plaintext));
        QFile encryptedFile(path(QStringLiteral("encrypted")));
        QByteArray fileTag;
        QVERIFY(fileEncryption(key, iv, &plainFile, &encryptedFile, fileTag));
        QCOMPARE(readFile(encryptedFile.fileName()), expected);
        QCOMPARE(fileTag, expected.right(tagLength));
        QFile encryptedInput(write(QStringLiteral("received"), expected));
        QFile decryptedFile(path(QStringLiteral("decrypted")));
        QVERIFY(fileDecryption(key, iv, &encryptedInput, &decryptedFile));
        QCOMPARE(readFile(decryptedFile.fileName()), plaintext);

        // Pieces of 700 bytes as a network might deliver them; the last one
        // carries the rest with the tag.
        StreamingDecryptor decryptor(key, iv, static_cast<quint64>(expected.size()));
        QVERIFY(decryptor.isInitialized());
        QByteArray streamed;
        qsizetype position = 0;
        while (expected.size() - position > 700 + tagLength) {
            streamed += decryptor.chunkDecryption(expected.constData() + position, 700);
            position += 700;
        }
        streamed += decryptor.chunkDecryption(expected.constData() + position,
            static_cast<quint64>(expected.size() - position));
        QVERIFY(decryptor.isFinished());
        QCOMPARE(streamed, plaintext);
    }

private Q_SLOTS:
    void initTestCase()
    {
        _openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
        if (_openssl.isEmpty()) {
            QSKIP("the openssl command is not installed");
        }
        QVERIFY(_dir.isValid());

        _own = makeCertificate({});

        const auto now = QDateTime::currentDateTimeUtc();
        CertificateOptions ca;
        ca.commonName = QStringLiteral("Cross Check CA");
        ca.isCa = true;
        ca.extendedKeyUsages = {};
        ca.notBefore = now.addYears(-1);
        ca.notAfter = now.addYears(1);
        _ca = makeCertificate(ca);
        ca.commonName = QStringLiteral("Other CA");
        _otherCa = makeCertificate(ca);

        CertificateOptions leaf;
        leaf.issuer = &_ca;
        leaf.commonName = QStringLiteral("Leaf User");
        leaf.serial = 20;
        _leaf = makeCertificate(leaf);
    }

    // NIST test vectors (96-bit, 8-bit and 1024-bit IVs, no additional
    // data), one vector of the GCM paper, and values for the 16-byte IV
    // that uploads use, computed with two other AES-GCM implementations.
    void testAesGcmKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("ciphertext");
        QTest::addColumn<QByteArray>("tag");

        const auto row = [](const char *name, const char *key, const char *iv, const QByteArray &plaintext,
                             const char *ciphertext, const char *tag) {
            QTest::newRow(name) << QByteArray::fromHex(key) << QByteArray::fromHex(iv) << plaintext
                                << QByteArray::fromHex(ciphertext) << QByteArray::fromHex(tag);
        };
        row("nist, 96-bit iv, empty", "11754cd72aec309bf52f7687212e8957", "3c819d9a9bed087615030b65", {}, "",
            "250327c674aaf477aef2675748cf6971");
        row("nist, 96-bit iv, 16 bytes", "7fddb57453c241d03efbed3ac44e371c", "ee283a3fc75575e33efd4887",
            QByteArray::fromHex("d5de42b461646c255c87bd2962d3b9a2"), "2ccda4a5415cb91e135c2a0f78c9b2fd",
            "b36d1df9b9d5e596f83e8b7f52971cb3");
        row("nist, 8-bit iv, 51 bytes", "effebcbeacf4a97ca217d6ec39e2182b", "00",
            QByteArray::fromHex("2ad27f9a94f1385e5ef2f56019fa5a8d19998370183aff6cb4c9859e8c3b23277493485e27158abc18"
                                "3790652d1ceecbf0bbbf"),
            "039865e7df43efb57207ed9f796dd9dc95be55dd8b754dc0f554baa4491c5a0b1749b8c4aa99eae210c43b1576f8ad297e189f",
            "5a69a006b3285aa78878c6531e3aed2f");
        row("nist, 1024-bit iv, 51 bytes", "705f69e89bcaba68c4c26a9f7bf6944c",
            "15b3bea26780db690eb2f78354207209c6c6f70a1d18cb5ed654a81a6da3300d653cfb54b5ce8c324f5e78474d80de9380ca77a8"
            "037c2a7a160ff38a8b23a20a688fd8a5d1ffce5af7ba371e94de38b6658471d2ccaf684fad7aeae8b80df1a0956b1c767de3d686"
            "ef56ab7741b5f15bbf7bb0024b362ea97940d69378a9b1e4",
            QByteArray::fromHex("6a0006a35f11510d13fee5822bda908576ee9743b95eea9eaba2c457a8a5838e56f6ea6b85d332849d"
                                "c66a02dec292556428af"),
            "8cfaaf97ff27aa73fdbabd03879b937f668dba79ed9d73c7ca46317516617c9b384d9338b1a087b2688765a0dde6387f6350c0",
            "17cf37639932f4ce0e42df066353756c");
        row("gcm paper, test case 3", "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
            QByteArray::fromHex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532f"
                                "cf0e2449a6b525b16aedf5aa0de657ba637b391aafd255"),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b39"
            "6a0aac973d58e091473f5985",
            "4d5c2af327cd64a62cf35abd2ba6fab4");
        row("16-byte iv, empty", "000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b1c1d1e1f", {}, "",
            "48e8c88eadb042bfce785187d01fbdd4");
        row("16-byte iv, 43 bytes", "000102030405060708090a0b0c0d0e0f", "101112131415161718191a1b1c1d1e1f",
            "The quick brown fox jumps over the lazy dog",
            "91f692960cc74debbd38a1f0ce5841f7939258bf0773ca88daa6e8e0263153944b414b6b80630d6e88ea8b",
            "dd7500ac587b638b7ab8189779351c1a");
    }

    void testAesGcmKnownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, ciphertext);
        QFETCH(QByteArray, tag);
        checkEveryPath(key, iv, plaintext, ciphertext + tag);
    }

    // Against a digest of the reference ciphertext.
    void testAesGcmLongKnownAnswer()
    {
        const QByteArray encrypted = encryptLong();
        QCOMPARE(sha256(encrypted.chopped(tagLength)).toHex(),
            QByteArray("a8c1cad938db3b214961cd34fc423d51c42d9adfd5076ce02619479eee9488bd"));
        QCOMPARE(encrypted.right(tagLength).toHex(), QByteArray("1f77dc45c6cd1687662e1b2077d51833"));
        checkEveryPath(_longKey, _longIv, pattern(3000), encrypted);
    }

    void testAesGcmTampering_data()
    {
        QTest::addColumn<int>("index"); // from the end when negative
        QTest::newRow("first ciphertext byte") << 0;
        QTest::newRow("byte of the second piece") << 1500;
        QTest::newRow("last ciphertext byte") << -(tagLength + 1);
        QTest::newRow("first tag byte") << -tagLength;
        QTest::newRow("last tag byte") << -1;
    }

    void testAesGcmTampering()
    {
        QFETCH(int, index);
        const QByteArray &key = _longKey;
        const QByteArray &iv = _longIv;
        const QByteArray encrypted = encryptLong();
        const QByteArray damaged = flipped(encrypted, index < 0 ? encrypted.size() + index : index);

        QByteArray decrypted;
        QTest::ignoreMessage(QtWarningMsg, "Could not finalize decryption");
        QVERIFY(!dataDecryption(key, iv, damaged, decrypted));
        QVERIFY(decrypted.isEmpty());

        QFile input(write(QStringLiteral("damaged"), damaged));
        QFile output(path(QStringLiteral("damaged.out")));
        QTest::ignoreMessage(QtInfoMsg, "Could finalize decryption");
        QVERIFY(!fileDecryption(key, iv, &input, &output));
        QVERIFY(!output.exists());

        StreamingDecryptor decryptor(key, iv, static_cast<quint64>(damaged.size()));
        decryptor.chunkDecryption(damaged.constData(), 2000);
        QTest::ignoreMessage(QtCriticalMsg, "Could finalize decryption");
        QVERIFY(decryptor.chunkDecryption(damaged.constData() + 2000, damaged.size() - 2000).isEmpty());
        QVERIFY(!decryptor.isFinished());
    }

    // The text forms of folder-metadata strings (AES-128, 16-byte IV) and of
    // the protected private key (AES-256, 12-byte IV, salt last), with
    // values computed with two other AES-GCM implementations.
    void testTextFormKnownAnswers_data()
    {
        QTest::addColumn<bool>("privateKey");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");

        const QByteArray stringKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
        const QByteArray stringCipher = QByteArray::fromHex(
            "9ff3cec527f572f19f5ff2eec56869bcaca572f72441d394ccd5c6d76c344edd3f036864f50a8283714ce732d47a5a03");
        const QByteArray stringIv = QByteArray::fromHex("101112131415161718191a1b1c1d1e1f").toBase64();
        const QByteArray stringData("folder metadata key \x00\xff", 22);
        QTest::newRow("string") << false << stringKey << (stringCipher.toBase64() + '|' + stringIv) << stringData;
        QTest::newRow("string, old separator")
            << false << stringKey << (stringCipher.toBase64() + "fA==" + stringIv) << stringData;
        QTest::newRow("string, ciphertext byte changed")
            << false << stringKey << (flipped(stringCipher, 3).toBase64() + '|' + stringIv) << QByteArray();
        QTest::newRow("string, tag byte changed")
            << false << stringKey << (flipped(stringCipher, stringCipher.size() - 1).toBase64() + '|' + stringIv)
            << QByteArray();

        const QByteArray privateKeyKey = QByteArray::fromHex(
            "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
        const QByteArray privateKeyCipher = QByteArray::fromHex(
            "cf41afac5a3c1c33151a9b9990947bc1061049f2891b7912f8336dfbc81d6856b75fe073bcea1355262396003ea70401afd9fb64"
            "33fc33abc0a4800b80a6f890dd945049c73bf84920e19a6bd10987642decf2af7b5cd8fe4977aabfb2a6e5d929e288e1");
        const QByteArray privateKeyRest = '|' + QByteArray::fromHex("0a0b0c0d0e0f101112131415").toBase64() + '|'
            + QByteArray("salt").toBase64();
        const QByteArray pem = "-----BEGIN PRIVATE KEY-----\nMIIBVQ==\n-----END PRIVATE KEY-----\n";
        QTest::newRow("private key") << true << privateKeyKey << (privateKeyCipher.toBase64() + privateKeyRest) << pem;
        QTest::newRow("private key, tag byte changed")
            << true << privateKeyKey
            << (flipped(privateKeyCipher, privateKeyCipher.size() - 5).toBase64() + privateKeyRest)
            << QByteArray();
        QTest::newRow("private key, wrong key")
            << true << flipped(privateKeyKey, 0) << (privateKeyCipher.toBase64() + privateKeyRest) << QByteArray();
    }

    void testTextFormKnownAnswers()
    {
        QFETCH(bool, privateKey);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        if (expected.isEmpty()) {
            QTest::ignoreMessage(QtInfoMsg, "Tag did not match!");
        }
        QCOMPARE(privateKey ? decryptPrivateKey(key, text) : decryptStringSymmetric(key, text), expected);
    }

    void testRsaReadByCli_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("cliOptions");
        QTest::addColumn<bool>("cliAccepts");
        QTest::newRow("oaep, 16 bytes") << oaep << 16 << oaepSha256Options << true;
        QTest::newRow("oaep, largest") << oaep << 190 << oaepSha256Options << true;
        QTest::newRow("oaep, read with sha-1 digests") << oaep << 16 << oaepSha1Options << false;
        QTest::newRow("pkcs1, 16 bytes") << pkcs1 << 16 << pkcs1Options << true;
        QTest::newRow("pkcs1, largest") << pkcs1 << 245 << pkcs1Options << true;
    }

    void testRsaReadByCli()
    {
        QFETCH(int, padding);
        QFETCH(int, size);
        QFETCH(QStringList, cliOptions);
        QFETCH(bool, cliAccepts);
        const QByteArray data = generateRandom(size);
        const auto encrypted = encryptStringAsymmetric(own(), padding, data);
        QVERIFY(encrypted);
        const QString keyFile = write(QStringLiteral("key.pem"), _own.privateKeyPem);
        const QString cipherFile = write(QStringLiteral("rsa.bin"), QByteArray::fromBase64(*encrypted));

        const QStringList decrypt = QStringList{QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"),
                                        QStringLiteral("-inkey"), keyFile, QStringLiteral("-in"), cipherFile}
            + cliOptions;
        const Run run = openssl(decrypt);
        QCOMPARE(run.ok(), cliAccepts);
        if (cliAccepts) {
            QCOMPARE(run.out, data);
        }

        // One changed byte is refused by the command line too.
        if (padding == oaep && cliAccepts) {
            write(QStringLiteral("rsa.bin"), flipped(QByteArray::fromBase64(*encrypted), 100));
            QVERIFY(!openssl(decrypt).ok());
        }
    }

    void testRsaFromCli_data()
    {
        QTest::addColumn<int>("padding");
        QTest::addColumn<QStringList>("cliOptions");
        QTest::addColumn<int>("flippedIndex"); // -1: none
        QTest::addColumn<bool>("accepted");
        QTest::newRow("oaep") << oaep << oaepSha256Options << -1 << true;
        QTest::newRow("pkcs1") << pkcs1 << pkcs1Options << -1 << true;
        QTest::newRow("oaep with sha-1 digests") << oaep << oaepSha1Options << -1 << false;
        QTest::newRow("oaep, first byte changed") << oaep << oaepSha256Options << 0 << false;
        QTest::newRow("oaep, last byte changed") << oaep << oaepSha256Options << 255 << false;
    }

    void testRsaFromCli()
    {
        QFETCH(int, padding);
        QFETCH(QStringList, cliOptions);
        QFETCH(int, flippedIndex);
        QFETCH(bool, accepted);
        const QByteArray data = generateRandom(32);
        const QString certificateFile = write(QStringLiteral("certificate.pem"), _own.certificatePem);
        const QString plainFile = write(QStringLiteral("rsa.plain"), data);
        const QString cipherFile = path(QStringLiteral("rsa.cli"));
        const Run run = openssl(QStringList{QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"),
                                    QStringLiteral("-certin"), QStringLiteral("-inkey"), certificateFile,
                                    QStringLiteral("-in"), plainFile, QStringLiteral("-out"), cipherFile}
            + cliOptions);
        QVERIFY2(run.ok(), run.err.constData());
        QByteArray encrypted = readFile(cipherFile);
        QCOMPARE(encrypted.size(), 256);
        if (flippedIndex >= 0) {
            encrypted = flipped(encrypted, flippedIndex);
        }

        if (!accepted) {
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("^Could not decrypt the data\\.")));
            QTest::ignoreMessage(QtWarningMsg, "decrypt failed");
        }
        const auto decrypted = decryptStringAsymmetric(own(), padding, encrypted.toBase64());
        QCOMPARE(decrypted.has_value(), accepted);
        if (accepted) {
            QCOMPARE(QByteArray::fromBase64(*decrypted), data);
        }
    }

    void testKeyDerivation_data()
    {
        QTest::addColumn<int>("function");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<int>("iterations");
        QTest::newRow("current") << 0 << QStringLiteral("SHA256") << 600000;
        QTest::newRow("older, sha-1") << 1 << QStringLiteral("SHA1") << 600000;
        QTest::newRow("oldest") << 2 << QStringLiteral("SHA1") << 1024;
    }

    void testKeyDerivation()
    {
        QFETCH(int, function);
        QFETCH(QString, digest);
        QFETCH(int, iterations);
        // A mnemonic as the key management writes it: lower case, no spaces.
        const QString passphrase =
            QStringLiteral("abandonabilityableaboutaboveabsentabsorbabstractabsurdabuseaccessaccident");
        const QByteArray salt = QByteArray::fromHex(
            "5f1d0e7a93c2b4a8d6e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f7081920a1b2c3d4");
        QCOMPARE(salt.size(), 40);

        const QByteArray key = function == 0 ? generatePassword(passphrase, salt)
            : function == 1                  ? deprecatedSha1GeneratePassword(passphrase, salt)
                                             : deprecatedGeneratePassword(passphrase, salt);

        const Run run = openssl({QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"),
            QStringLiteral("-kdfopt"), QStringLiteral("digest:") + digest, QStringLiteral("-kdfopt"),
            QStringLiteral("hexpass:") + QString::fromLatin1(passphrase.toLocal8Bit().toHex()),
            QStringLiteral("-kdfopt"), QStringLiteral("hexsalt:") + QString::fromLatin1(salt.toHex()),
            QStringLiteral("-kdfopt"), QStringLiteral("iter:") + QString::number(iterations),
            QStringLiteral("PBKDF2")});
        QVERIFY2(run.ok(), run.err.constData());
        QCOMPARE(key.toHex(), run.out.trimmed().replace(':', "").toLower());
    }

    void testSignatureReadByCli_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("binaryModeAgrees");
        QTest::newRow("bytes without line ends") << QByteArray("\x01\x02\x03metadata\xff", 12) << true;
        QTest::newRow("text with LF") << QByteArray("{\n  \"version\": \"2.0\"\n}\n") << false;
        QTest::newRow("text with CRLF") << QByteArray("{\r\n  \"version\": \"2.0\"\r\n}\r\n") << true;
    }

    // Line ends are canonicalised on both sides, so the command line agrees
    // in its default text mode and disagrees in binary mode only where the
    // data has bare LF line ends.
    void testSignatureReadByCli()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, binaryModeAgrees);
        const QByteArray signature = generateSignatureCryptographicMessageSyntax(own(), data);
        QVERIFY(!signature.isEmpty());
        QVERIFY(verifySignatureCryptographicMessageSyntax(signature, data, {_own.certificatePem}));

        const QStringList verify{QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
            QStringLiteral("DER"), QStringLiteral("-in"), write(QStringLiteral("signature.der"), signature),
            QStringLiteral("-content"), write(QStringLiteral("signed.data"), data), QStringLiteral("-noverify"),
            QStringLiteral("-out"), path(QStringLiteral("verified.data"))};
        const Run textMode = openssl(verify);
        QVERIFY2(textMode.ok(), textMode.err.constData());
        QCOMPARE(openssl(verify + QStringList{QStringLiteral("-binary")}).ok(), binaryModeAgrees);
    }

    void testCliSignatureReadByUs_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("signOptions");
        QTest::addColumn<bool>("accepted");
        const QByteArray lf("{\n  \"version\": \"2.0\"\n}\n");
        const QByteArray crlf("{\r\n  \"version\": \"2.0\"\r\n}\r\n");
        QTest::newRow("text mode") << lf << QStringList() << true;
        QTest::newRow("binary mode, CRLF") << crlf << QStringList{QStringLiteral("-binary")} << true;
        QTest::newRow("binary mode, LF") << lf << QStringList{QStringLiteral("-binary")} << false;
        QTest::newRow("PEM instead of DER")
            << lf << QStringList{QStringLiteral("-outform"), QStringLiteral("PEM")} << false;
    }

    void testCliSignatureReadByUs()
    {
        QFETCH(QByteArray, data);
        QFETCH(QStringList, signOptions);
        QFETCH(bool, accepted);
        const QString signatureFile = path(QStringLiteral("cli-signature"));
        const Run run = openssl(QStringList{QStringLiteral("cms"), QStringLiteral("-sign"), QStringLiteral("-in"),
                                    write(QStringLiteral("cli.data"), data), QStringLiteral("-signer"),
                                    write(QStringLiteral("signer.pem"), _own.certificatePem), QStringLiteral("-inkey"),
                                    write(QStringLiteral("signer.key"), _own.privateKeyPem), QStringLiteral("-outform"),
                                    QStringLiteral("DER"), QStringLiteral("-out"), signatureFile}
            + signOptions);
        QVERIFY2(run.ok(), run.err.constData());
        QCOMPARE(verifySignatureCryptographicMessageSyntax(readFile(signatureFile), data, {_own.certificatePem}),
            accepted);
    }

    void testSignatureTampering_data()
    {
        QTest::addColumn<QString>("part");
        QTest::newRow("signature byte") << QStringLiteral("signature");
        QTest::newRow("signed data byte") << QStringLiteral("data");
        QTest::newRow("certificate key byte") << QStringLiteral("certificate");
    }

    // Both sides check against the given certificate only, so a changed
    // certificate stands for a forged signer.
    void testSignatureTampering()
    {
        QFETCH(QString, part);
        const QByteArray data("encrypted folder metadata");
        QByteArray signature = generateSignatureCryptographicMessageSyntax(own(), data);
        QVERIFY(!signature.isEmpty());
        QByteArray signedData = data;
        QByteArray certificatePem = _own.certificatePem;
        if (part == QLatin1String("signature")) {
            signature = flipped(signature, signature.size() - 10); // inside the RSA signature value
        } else if (part == QLatin1String("data")) {
            signedData = flipped(signedData, 5);
        } else {
            const QByteArray der = _own.certificateDer();
            const QByteArray publicKey = _own.certificate().publicKey().toDer();
            const qsizetype at = der.indexOf(publicKey);
            QVERIFY(at > 0);
            certificatePem = toPem(flipped(der, at + publicKey.size() / 2)); // a modulus byte
            QVERIFY(!QSslCertificate(certificatePem, QSsl::Pem).isNull());
        }

        QVERIFY(!verifySignatureCryptographicMessageSyntax(signature, signedData, {certificatePem}));
        const Run run = openssl({QStringLiteral("cms"), QStringLiteral("-verify"), QStringLiteral("-inform"),
            QStringLiteral("DER"), QStringLiteral("-in"), write(QStringLiteral("tampered.der"), signature),
            QStringLiteral("-content"), write(QStringLiteral("tampered.data"), signedData), QStringLiteral("-noverify"),
            QStringLiteral("-nointern"), QStringLiteral("-certfile"),
            write(QStringLiteral("tampered.pem"), certificatePem),
            QStringLiteral("-out"), path(QStringLiteral("tampered.out"))});
        QVERIFY(run.exitCode > 0);
    }

    void testCertificateFacts()
    {
        const QString certificateFile = write(QStringLiteral("facts.pem"), _own.certificatePem);
        const Run fingerprint = openssl({QStringLiteral("x509"), QStringLiteral("-in"), certificateFile,
            QStringLiteral("-noout"), QStringLiteral("-fingerprint"), QStringLiteral("-sha256")});
        QVERIFY2(fingerprint.ok(), fingerprint.err.constData());
        const QByteArray cliFingerprint = fingerprint.out.trimmed().split('=').last().replace(':', "").toLower();
        QCOMPARE(QByteArray::fromBase64(own().sha256Fingerprint()).toHex(), cliFingerprint);

        const Run publicKey = openssl({QStringLiteral("x509"), QStringLiteral("-in"), certificateFile,
            QStringLiteral("-noout"), QStringLiteral("-pubkey")});
        QVERIFY2(publicKey.ok(), publicKey.err.constData());
        const QSslKey cliKey(publicKey.out, QSsl::Rsa, QSsl::Pem, QSsl::PublicKey);
        QVERIFY(!cliKey.isNull());
        QCOMPARE(own().getSslPublicKey().toDer(), cliKey.toDer());
    }

    void testCertificateVerification_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("issued by the trusted CA") << QStringLiteral("leaf") << true;
        QTest::newRow("subject byte changed") << QStringLiteral("tampered") << false;
        QTest::newRow("another CA") << QStringLiteral("other") << false;
    }

    // The trust check of token certificates and "openssl verify" with the
    // same CA come to the same verdict.
    void testCertificateVerification()
    {
        QFETCH(QString, which);
        QFETCH(bool, trusted);
        QTemporaryDir caFolder;
        QVERIFY(writeFile(caFolder.filePath(QStringLiteral("ca.pem")), _ca.certificatePem));
        TokenCertificateTrust::setExtraCaFolder(caFolder.path());
        const auto restore = qScopeGuard([] { TokenCertificateTrust::setExtraCaFolder(QString()); });

        QByteArray pem = _leaf.certificatePem;
        if (which == QLatin1String("tampered")) {
            const QByteArray der = _leaf.certificateDer();
            const qsizetype at = der.indexOf("Leaf User");
            QVERIFY(at > 0);
            pem = toPem(flipped(der, at));
        } else if (which == QLatin1String("other")) {
            CertificateOptions options;
            options.issuer = &_otherCa;
            options.commonName = QStringLiteral("Leaf User");
            options.serial = 20;
            pem = makeCertificate(options).certificatePem;
        }
        const QSslCertificate certificate(pem, QSsl::Pem);
        QVERIFY(!certificate.isNull());

        QCOMPARE(TokenCertificateTrust::verify(certificate).isEmpty(), trusted);
        const Run run = openssl({QStringLiteral("verify"), QStringLiteral("-CAfile"),
            write(QStringLiteral("trusted-ca.pem"), _ca.certificatePem), write(QStringLiteral("candidate.pem"), pem)});
        QCOMPARE(run.ok(), trusted);
    }
};

QUILLMOOR_TEST_MAIN(TestEncryptionCrossCheck)
#include "tst_encryptioncrosscheck.moc"
