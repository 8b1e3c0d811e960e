// The encrypted folder metadata document: writing and reading it back in
// both versions, sharing with a second user, and documents that were
// tampered with.

#include "e2efoldertestsupport.h"

#include "checksums.h"
#include "testutils.h"

#include <QJsonArray>
#include <QtTest>

using namespace VRN;
using namespace VRN::Test;

using Version = FolderMetadata::MetadataVersion;
using Type = FolderMetadata::FolderType;

namespace {
const QUrl serverUrl(QStringLiteral("https://cloud.example.org"));

// Gives each call a fresh random encrypted name, so two entries for the same original name still
// differ in names().
FolderMetadata::EncryptedFile entry(const QString &name, const QByteArray &mimetype = "text/plain")
{
    FolderMetadata::EncryptedFile file;
    file.originalFilename = name;
    file.encryptedFilename = QString::fromLatin1(EncryptionHelper::generateRandomFilename());
    file.mimetype = mimetype;
    // Folders stay without key material. names() compares key and initialization vector, and a
    // version-2 document has no place to store them for a folder, so filling them in here would
    // make a round trip look lossy.
    if (mimetype != "httpd/unix-directory") {
        file.encryptionKey = EncryptionHelper::generateRandom(16);
        file.initializationVector = EncryptionHelper::generateRandom(16);
        file.authenticationTag = EncryptionHelper::generateRandom(16);
    }
    return file;
}

// An empty document and an empty signature make FolderMetadata start a new folder instead of
// parsing one. The result of the wait is dropped, so a caller that cares checks isValid() itself.
std::unique_ptr<FolderMetadata> newFolder(const AccountPtr &account, Type type = Type::Root)
{
    auto metadata = std::make_unique<FolderMetadata>(account, QStringLiteral("/"), QByteArray(),
        RootEncryptedFolderInfo::makeDefault(), QByteArray(), type);
    waitForSetup(metadata.get());
    return metadata;
}

// Reads a document the way a client would after fetching it: the raw JSON goes through envelope()
// first and the signature is passed separately. A refused document is not an error here; it comes
// back as an object whose isValid() is false, which is what the negative tests look at. Nested
// folders need `root` to carry the top-level keys.
std::unique_ptr<FolderMetadata> readFolder(const AccountPtr &account, const QByteArray &document, const QByteArray &signature,
    Type type = Type::Root, const RootEncryptedFolderInfo &root = RootEncryptedFolderInfo::makeDefault())
{
    auto metadata = std::make_unique<FolderMetadata>(account, QStringLiteral("/"), envelope(document), root, signature, type);
    waitForSetup(metadata.get());
    return metadata;
}

// Turns a file list into a map keyed by original name, so that two lists compare equal whatever
// their order. The value joins encrypted name, type, key and initialization vector, and a
// difference in one of them is enough to fail the comparison.
QMap<QString, QString> names(const QList<FolderMetadata::EncryptedFile> &files)
{
    QMap<QString, QString> result;
    for (const auto &file : files) {
        // Version 2 stores folders by name only.
        const auto type = file.isDirectory() ? QByteArrayLiteral("folder") : file.mimetype;
        result.insert(file.originalFilename, file.encryptedFilename + QLatin1Char(' ') + QString::fromLatin1(type)
                + QLatin1Char(' ') + QString::fromLatin1(file.encryptionKey.toBase64() + file.initializationVector.toBase64()));
    }
    return result;
}

// A version-2 document made by hand: `inner` sealed under `key`, the key
// wrapped for each of `users`, signed by `signer`.
QByteArray buildDocument(const AccountPtr &signer, const QJsonObject &inner, const QByteArray &key,
    const QList<AccountPtr> &users, QByteArray *signature)
{
    const auto nonce = EncryptionHelper::generateRandom(16);
    QByteArray tag;
    // `tag` is an output argument filled by this call, so the sealing has to come before the outer
    // object that stores the tag.
    const auto sealed = EncryptionHelper::gzipThenEncryptData(key, QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);
    QJsonArray userArray;
    for (const auto &user : users) {
        // The one metadata key is encrypted separately with each user's own certificate, so each
        // listed user can unwrap it with their own private key.
        const auto wrapped = EncryptionHelper::encryptStringAsymmetric(user->e2e()->getCertificateInformation(), 4,
            *user->e2e(), key);
        // The array keeps the order of `users`; the tampering test relies on this when it drops
        // the last one. A failed wrap ends up as an empty encryptedMetadataKey rather than
        // stopping the build.
        userArray.append(QJsonObject{{QStringLiteral("userId"), user->davUser()},
            {QStringLiteral("certificate"), QString::fromLatin1(user->e2e()->getCertificate().toPem())},
            {QStringLiteral("encryptedMetadataKey"), QString::fromLatin1(wrapped.value_or(QByteArray()))}});
    }
    // The nonce is written twice: appended to the ciphertext after a '|', and again in its own
    // field. Both are base64, whose alphabet has no '|', so the separator is unambiguous.
    const QJsonObject outer{
        {QStringLiteral("metadata"),
            QJsonObject{{QStringLiteral("ciphertext"), QString::fromLatin1(sealed.toBase64() + '|' + nonce.toBase64())},
                {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())}}},
        {QStringLiteral("version"), QStringLiteral("2.0")},
        {QStringLiteral("users"), userArray},
    };
    // The signature is made over the form that prepareMetadataForSignature() derives from the
    // parsed document, not over the bytes returned below, so the indentation of toJson() plays no
    // part in it. `signature` is written without a check and must not be null.
    const QJsonDocument document(outer);
    *signature = signer->e2e()->generateSignatureCryptographicMessageSyntax(
        FolderMetadata::prepareMetadataForSignature(document).toBase64()).toBase64();
    return document.toJson();
}

// The content to be sealed: one file and one folder, which a reader reports together as two
// entries. The counter and checksums are left to the caller so that a test can make them wrong
// while the rest stays well formed.
QJsonObject innerDocument(const QByteArray &key, quint64 counter, const QJsonArray &checksums)
{
    // QJsonValue has no constructor for an unsigned 64-bit integer, so passing `counter` without
    // the cast would be ambiguous.
    QJsonObject inner{{QStringLiteral("counter"), static_cast<qint64>(counter)},
        {QStringLiteral("files"), QJsonObject{{QStringLiteral("abc123"),
            QJsonObject{{QStringLiteral("key"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
                {QStringLiteral("filename"), QStringLiteral("report.txt")}, {QStringLiteral("mimetype"), QStringLiteral("text/plain")},
                {QStringLiteral("nonce"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())},
                {QStringLiteral("authenticationTag"), QString::fromLatin1(EncryptionHelper::generateRandom(16).toBase64())}}}}},
        {QStringLiteral("folders"), QJsonObject{{QStringLiteral("def456"), QStringLiteral("Sub")}}}};
    Q_UNUSED(key)
    if (!checksums.isEmpty()) {
        // With an empty array the field is left out altogether, so the "no key checksums" row
        // tests a missing field and not an empty list.
        inner.insert(QStringLiteral("keyChecksums"), checksums);
    }
    return inner;
}
}

// Each test builds its own folder, while the three accounts are shared. The usual path is
// newFolder(), then addEncryptedFile(), then encryptedMetadata() with metadataSignature(), and
// finally readFolder() on the result. Tests that need a document with wrong content under a valid
// signature use buildDocument() instead.
class TestFolderMetadata : public QObject
{
    Q_OBJECT

    AccountPtr _alice;
    AccountPtr _bob;
    // Signs a document but is never put in its user list, which makes her the stranger of the
    // tampering test.
    AccountPtr _mallory;

private Q_SLOTS:
    void initTestCase()
    {
        // No server version is passed, and the tests below expect these accounts to write version
        // 2.0. The legacy test makes its own account with "1.2".
        _alice = e2eAccount(serverUrl, QStringLiteral("alice"));
        _bob = e2eAccount(serverUrl, QStringLiteral("bob"));
        _mallory = e2eAccount(serverUrl, QStringLiteral("mallory"));
    }

    // The version sits in two places: at the top level for version 2, as a string or a number, and
    // inside "metadata" for the legacy formats.
    void testVersionDetection_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<Version>("version");
        QTest::newRow("2.0 string") << QByteArray(R"({"metadata":{},"version":"2.0"})") << Version::Version2_0;
        QTest::newRow("2 string") << QByteArray(R"({"metadata":{},"version":"2"})") << Version::Version2_0;
        QTest::newRow("2.1 string") << QByteArray(R"({"metadata":{},"version":"2.1"})") << Version::Version2_1;
        QTest::newRow("integer 2") << QByteArray(R"({"metadata":{},"version":2})") << Version::Version2_0;
        QTest::newRow("legacy 1.2 number") << QByteArray(R"({"metadata":{"version":1.2}})") << Version::Version1_2;
        QTest::newRow("legacy 1 number") << QByteArray(R"({"metadata":{"version":1}})") << Version::Version1;
        // An unknown version, a missing one and text that is not JSON all fall back to Version1;
        // detection reports no error of its own.
        QTest::newRow("3.0") << QByteArray(R"({"version":"3.0"})") << Version::Version1;
        QTest::newRow("missing") << QByteArray(R"({"metadata":{}})") << Version::Version1;
        QTest::newRow("not json") << QByteArray("garbage") << Version::Version1;
    }

    void testVersionDetection()
    {
        QFETCH(QByteArray, document);
        QFETCH(Version, version);
        QCOMPARE(FolderMetadata::setupVersionFromExistingMetadata(envelope(document)), version);
    }

    void testRoundTrip()
    {
        const auto written = newFolder(_alice);
        QVERIFY(written->isValid());
        // newCounter() is the counter the next write will carry. A new folder stands at 0, so the
        // first write carries 1.
        QCOMPARE(written->newCounter(), quint64(1));
        QVERIFY(written->addEncryptedFile(entry(QStringLiteral("report.txt"))));
        QVERIFY(written->addEncryptedFile(entry(QStringLiteral("Photos"), "httpd/unix-directory")));
        // The same name again replaces the entry.
        QVERIFY(written->addEncryptedFile(entry(QStringLiteral("report.txt"))));
        // Three additions under two distinct names leave two entries.
        QCOMPARE(written->files().size(), 2);

        const auto document = written->encryptedMetadata();
        QVERIFY(!document.isEmpty());
        // Taken before the second write below, so that it belongs to `document` and not to
        // `again`.
        const auto signature = written->metadataSignature();
        QVERIFY(!signature.isEmpty());
        QCOMPARE(written->encryptedMetadataEncryptionStatus(), EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0);

        // A second write carries the same counter under a new nonce.
        const auto again = written->encryptedMetadata();
        const auto outer = QJsonDocument::fromJson(document).object();
        QVERIFY(QJsonDocument::fromJson(again).object().value(QStringLiteral("metadata")).toObject().value(QStringLiteral("nonce"))
            != outer.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("nonce")));
        QCOMPARE(outer.value(QStringLiteral("version")).toString(), QStringLiteral("2.0"));

        const auto read = readFolder(_alice, document, signature);
        QVERIFY(read->isValid());
        QCOMPARE(names(read->files()), names(written->files()));
        // The key alice unwraps from the user list must be the one the writer sealed the content
        // with.
        QCOMPARE(read->binaryMetadataKeyForDecryption(), written->binaryMetadataKeyForEncryption());
        QCOMPARE(read->keyChecksums(), written->keyChecksums());
        // The document was written with counter 1, so the next write after reading it has to carry
        // 2.
        QCOMPARE(read->newCounter(), quint64(2));
        QVERIFY(read->isVersion2AndUp());
        // The document already has the version this account writes, so no migration is asked for.
        // The legacy test covers the opposite case.
        QVERIFY(!read->encryptedMetadataNeedUpdate());
    }

    void testSharingWithASecondUser()
    {
        const auto folder = newFolder(_alice);
        QVERIFY(folder->addEncryptedFile(entry(QStringLiteral("plan.odt"))));
        const auto firstKey = folder->binaryMetadataKeyForEncryption();
        QVERIFY(folder->addUser(QStringLiteral("bob"), _bob->e2e()->getCertificate(),
            FolderMetadata::CertificateType::SoftwareBrightmereCertificate));
        // Adding bob again does not list him twice, but it still replaces the key, as the checksum
        // count below shows.
        QVERIFY(folder->addUser(QStringLiteral("bob"), _bob->e2e()->getCertificate(),
            FolderMetadata::CertificateType::SoftwareBrightmereCertificate));
        QCOMPARE(folder->folderUserIds().size(), 2);
        QVERIFY(folder->binaryMetadataKeyForEncryption() != firstKey);
        // One checksum per key so far: the initial key, the one from the first addition and the
        // one from the second make 3.
        QCOMPARE(folder->keyChecksums().size(), 3);
        // A null certificate offers nothing to encrypt the key with, so the addition has to fail.
        QVERIFY(!folder->addUser(QStringLiteral("carol"), QSslCertificate(),
            FolderMetadata::CertificateType::SoftwareBrightmereCertificate));

        // Written in a statement of its own because C++ does not fix the order in which arguments
        // are evaluated. Inside the readFolder() call, the signature could be fetched before the
        // document it belongs to was written.
        auto document = folder->encryptedMetadata();
        const auto bobsView = readFolder(_bob, document, folder->metadataSignature());
        QVERIFY(bobsView->isValid());
        QCOMPARE(names(bobsView->files()), names(folder->files()));

        // Once removed, bob can no longer read the folder; the old key
        // checksums stay.
        QVERIFY(folder->removeUser(QStringLiteral("bob")));
        // The removal makes a fourth key, 3 + 1 = 4. The refused addition of carol left no
        // checksum behind.
        QCOMPARE(folder->keyChecksums().size(), 4);
        document = folder->encryptedMetadata();
        // Alice reads the same document with the same signature right after, which shows that bob
        // is refused because of who he is and not because the document is broken.
        QVERIFY(!readFolder(_bob, document, folder->metadataSignature())->isValid());
        QVERIFY(readFolder(_alice, document, folder->metadataSignature())->isValid());
    }

    // Each row applies one change and leaves the rest correct, so a refusal can be traced to that
    // change. The first row changes nothing and shows that the hand-made document is accepted as
    // it stands.
    void testTamperedDocumentIsRefused_data()
    {
        QTest::addColumn<QString>("tampering");
        QTest::newRow("none") << QString();
        QTest::newRow("signed by a stranger") << QStringLiteral("stranger");
        QTest::newRow("signature of another document") << QStringLiteral("other signature");
        QTest::newRow("no signature") << QStringLiteral("no signature");
        QTest::newRow("users changed after signing") << QStringLiteral("users");
        QTest::newRow("counter going backwards") << QStringLiteral("counter");
        QTest::newRow("key not among the checksums") << QStringLiteral("checksum");
        QTest::newRow("no key checksums") << QStringLiteral("no checksums");
        QTest::newRow("invalid file name") << QStringLiteral("file name");
        QTest::newRow("ciphertext changed") << QStringLiteral("ciphertext");
    }

    void testTamperedDocumentIsRefused()
    {
        QFETCH(QString, tampering);
        const auto key = EncryptionHelper::generateRandom(16);
        // A reader accepts the metadata key when its SHA-256 is in this list, so the untouched
        // document lists the checksum of the key it is sealed under.
        auto checksums = QJsonArray{QString::fromLatin1(calcSha256(key))};
        if (tampering == QLatin1String("checksum")) {
            checksums = {QString::fromLatin1(calcSha256(EncryptionHelper::generateRandom(16)))};
        } else if (tampering == QLatin1String("no checksums")) {
            checksums = {};
        }
        auto inner = innerDocument(key, 3, checksums);
        if (tampering == QLatin1String("file name")) {
            // Replaces the whole folders object before sealing, so the signature and the
            // authentication tag are both valid and the name ".." is the only thing left to object
            // to.
            inner.insert(QStringLiteral("folders"), QJsonObject{{QStringLiteral("def456"), QStringLiteral("..")}});
        }
        QByteArray signature;
        const auto signer = tampering == QLatin1String("stranger") ? _mallory : _alice;
        auto document = buildDocument(signer, inner, key, {_alice, _bob}, &signature);

        if (tampering == QLatin1String("other signature")) {
            // The returned document is dropped and just the signature is kept. It is a genuine
            // signature by alice, but over a document with another nonce and a shorter user list.
            buildDocument(_alice, inner, key, {_alice}, &signature);
        } else if (tampering == QLatin1String("no signature")) {
            signature.clear();
        } else if (tampering == QLatin1String("users")) {
            auto outer = QJsonDocument::fromJson(document).object();
            auto users = outer.value(QStringLiteral("users")).toArray();
            // Drops bob, the last of the two users. Alice's wrapped key is untouched and would
            // still open the content, so it is the signature that no longer fits.
            users.removeLast();
            outer.insert(QStringLiteral("users"), users);
            document = QJsonDocument(outer).toJson();
        } else if (tampering == QLatin1String("ciphertext")) {
            auto outer = QJsonDocument::fromJson(document).object();
            auto metadata = outer.value(QStringLiteral("metadata")).toObject();
            auto text = metadata.value(QStringLiteral("ciphertext")).toString();
            // Changes one character to another letter of the base64 alphabet, so the text still
            // decodes but to different bytes. Having two replacements guarantees a real change:
            // 'Q' becomes 'A', and 'A' becomes 'B'.
            text[5] = text[5] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
            // QJsonObject hands out copies, so the change has to be put back from the inside out:
            // the text into `metadata`, then `metadata` into `outer`. Without both steps the
            // document would stay as it was.
            metadata.insert(QStringLiteral("ciphertext"), text);
            outer.insert(QStringLiteral("metadata"), metadata);
            document = QJsonDocument(outer).toJson();
        }

        RootEncryptedFolderInfo root = RootEncryptedFolderInfo::makeDefault();
        if (tampering == QLatin1String("counter")) {
            // The reader already knows counter 4 while the document carries 3. As 3 < 4, it is an
            // older state being presented again and has to be refused.
            root.counter = 4;
        }
        const auto read = readFolder(_alice, document, signature, Type::Root, root);
        QCOMPARE(read->isValid(), tampering.isEmpty());
        if (tampering.isEmpty()) {
            QCOMPARE(read->counter(), quint64(3));
            // One file and one folder from innerDocument().
            QCOMPARE(read->files().size(), 2);
        }
    }

    void testNestedFolderTakesTheTopLevelKeys()
    {
        const auto top = newFolder(_alice);
        // Carries the top-level folder's keys and checksums to the nested one, which has no user
        // list of its own to get them from.
        const RootEncryptedFolderInfo root(QStringLiteral("Top"), top->binaryMetadataKeyForEncryption(),
            top->binaryMetadataKeyForDecryption(), top->keyChecksums());
        // Built directly because newFolder() passes the default root information, which would
        // leave the nested folder without the keys of `top`.
        auto nested = std::make_unique<FolderMetadata>(_alice, QStringLiteral("/"), QByteArray(), root, QByteArray(), Type::Nested);
        QVERIFY(waitForSetup(nested.get()));
        QVERIFY(nested->isValid());
        QVERIFY(nested->addEncryptedFile(entry(QStringLiteral("deep.txt"))));
        const auto document = nested->encryptedMetadata();
        // With no user list in the document, a reader can get the key solely from the root
        // information it is given.
        QVERIFY(!QJsonDocument::fromJson(document).object().contains(QStringLiteral("users")));

        const auto read = readFolder(_alice, document, nested->metadataSignature(), Type::Nested, root);
        QVERIFY(read->isValid());
        QCOMPARE(names(read->files()), names(nested->files()));
        // Without the top-level keys, and read as a top-level folder, it is refused.
        QVERIFY(!readFolder(_alice, document, nested->metadataSignature(), Type::Root)->isValid());
    }

    void testLegacyDocument()
    {
        // The same user as _alice, but on a server that reports version 1.2, which makes
        // newFolder() write the legacy format.
        const auto legacyAccount = e2eAccount(serverUrl, QStringLiteral("alice"), QStringLiteral("1.2"));
        const auto written = newFolder(legacyAccount);
        QVERIFY(written->isValid());
        QVERIFY(written->addEncryptedFile(entry(QStringLiteral("notes.md"))));
        QVERIFY(written->addEncryptedFile(entry(QStringLiteral("Old"), "httpd/unix-directory")));
        const auto document = written->encryptedMetadata();
        QVERIFY(!document.isEmpty());
        QCOMPARE(written->encryptedMetadataEncryptionStatus(), EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV1_2);
        QCOMPARE(FolderMetadata::setupVersionFromExistingMetadata(envelope(document)), Version::Version1_2);

        // Legacy documents are read with an empty signature.
        const auto read = readFolder(legacyAccount, document, QByteArray());
        QVERIFY(read->isValid());
        QCOMPARE(names(read->files()), names(written->files()));
        QVERIFY(!read->encryptedMetadataNeedUpdate());

        // A legacy document may not come with a signature.
        QVERIFY(!readFolder(legacyAccount, document, QByteArrayLiteral("c2ln"))->isValid());

        // A wrong checksum is refused for 1.2 and tolerated for 1.0.
        auto outer = QJsonDocument::fromJson(document).object();
        auto metadata = outer.value(QStringLiteral("metadata")).toObject();
        metadata.insert(QStringLiteral("checksum"), QString::fromLatin1(calcSha256("other")));
        outer.insert(QStringLiteral("metadata"), metadata);
        QVERIFY(!readFolder(legacyAccount, QJsonDocument(outer).toJson(), QByteArray())->isValid());
        // `metadata` still holds the wrong checksum from above, so the version number is the one
        // difference between the refused document and this accepted one.
        metadata.insert(QStringLiteral("version"), 1.0);
        outer.insert(QStringLiteral("metadata"), metadata);
        QVERIFY(readFolder(legacyAccount, QJsonDocument(outer).toJson(), QByteArray())->isValid());

        // On a 2.0 server the legacy folder is migrated: a new key for the
        // user list, readable as version 2.
        const auto migrated = readFolder(_alice, document, QByteArray());
        QVERIFY(migrated->isValid());
        QVERIFY(migrated->encryptedMetadataNeedUpdate());
        // The version-2 reader finds its key through the user list, so alice has to be put on it
        // herself before the folder is written; otherwise she could not read it back.
        QVERIFY(migrated->addUser(QStringLiteral("alice"), _alice->e2e()->getCertificate(),
            FolderMetadata::CertificateType::SoftwareBrightmereCertificate));
        const auto v2 = migrated->encryptedMetadata();
        const auto reread = readFolder(_alice, v2, migrated->metadataSignature());
        QVERIFY(reread->isValid());
        QCOMPARE(names(reread->files()), names(written->files()));
        // Migration starts the counter afresh: from 0, the first version-2 write carries 1.
        QCOMPARE(reread->counter(), quint64(1));
    }

    void testFileNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("a.txt") << true;
        // Dots are refused only when they make up the whole name, as in the two rows below.
        QTest::newRow("dots inside") << QStringLiteral("a..b") << true;
        QTest::newRow("dot") << QStringLiteral(".") << false;
        QTest::newRow("dot dot") << QStringLiteral("..") << false;
        QTest::newRow("slash") << QStringLiteral("a/b") << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b") << false;
        // QString stores its length, so the NUL stays part of a two-character name instead of
        // ending it after "a".
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) << false;
        QTest::newRow("empty") << QString() << false;
    }

    void testFileNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(FolderMetadata::isOriginalFilenameValid(name), valid);
        const auto folder = newFolder(_alice);
        // The entry is complete apart from its name, so addEncryptedFile() has to agree with the
        // static check: a refused name must not get into a folder either.
        QCOMPARE(folder->addEncryptedFile(entry(name)), valid);
    }

    // A leading slash makes no difference when the two paths are compared. "/a/b" and "a/b" are
    // the same folder, so the result is "/". "a/b/c" lies below "/a", so the result is the
    // top-level path "/a".
    void testRootPath()
    {
        QCOMPARE(RootEncryptedFolderInfo::createRootPath(QStringLiteral("/a/b"), QStringLiteral("a/b")), QStringLiteral("/"));
        QCOMPARE(RootEncryptedFolderInfo::createRootPath(QStringLiteral("a/b/c"), QStringLiteral("/a")), QStringLiteral("/a"));
    }
};

// Q_OBJECT is used in a .cpp file here, so the moc output has to be included after the class;
// without it the meta-object code would be missing at link time.
QUILLMOOR_TEST_MAIN(TestFolderMetadata)
#include "tst_foldermetadata.moc"
