// Version 2 of the encrypted folder metadata document: version detection,
// reading, writing, file-drop entries and the signature input.

#include "foldermetadata.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "foldermetadatalogging.h"

#include <QDir>
#include <QJsonArray>

namespace VRN {

namespace {
    // A longer key is cut to this length before its checksum is compared, and a shorter one is
    // refused. Changing the value would make the checksums in existing documents stop matching.
    constexpr int metadataKeySize = 16;
    constexpr int nonceSize = 16;

    const auto directoryMimeType = QByteArrayLiteral("httpd/unix-directory");

    // Fixes the version at one decimal so that it can be compared as text instead of as a
    // floating-point number: 2 becomes "2.0" and 1.2 becomes "1.2". Reading and writing share it,
    // so a written version is recognised when it is read back.
    QString versionText(double version)
    {
        return QString::number(version, 'f', 1);
    }

    // The stored ciphertext has the form "<sealed data>|<nonce>", both in base64. That alphabet
    // has no '|', so the first one is the separator: "QUJD|MTIz" gives "QUJD". Text without a
    // separator is returned whole.
    QByteArray sealedPart(const QByteArray &cipherText)
    {
        const auto separator = cipherText.indexOf('|');
        return separator < 0 ? cipherText : cipherText.left(separator);
    }
}

QByteArray FolderMetadata::documentFromReply(const QByteArray &reply)
{
    const auto json = QJsonDocument::fromJson(reply);
    // The document sits in the reply as a JSON string, so the result is text that the caller has
    // to parse a second time. If a level is missing or has another type, the chain falls through
    // to an empty result instead of failing.
    return json.object()
        .value(QStringLiteral("ocs"))
        .toObject()
        .value(QStringLiteral("data"))
        .toObject()
        .value(QStringLiteral("meta-data"))
        .toString()
        .toUtf8();
}

FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    const auto document = QJsonDocument::fromJson(documentFromReply(metadata)).object();
    const auto metadataObject = document.value(QStringLiteral("metadata")).toObject();

    QString version;
    // A version inside "metadata" wins over one at the top level, which is where
    // encryptedMetadata() writes it. If the inner one exists but is neither text nor a number, the
    // top level is not consulted and the version stays empty.
    if (metadataObject.contains(QStringLiteral("version"))) {
        const auto value = metadataObject.value(QStringLiteral("version"));
        if (value.isString()) {
            version = value.toString();
        } else if (value.isDouble()) {
            version = versionText(value.toDouble());
        }
    } else if (document.contains(QStringLiteral("version"))) {
        const auto value = document.value(QStringLiteral("version"));
        if (value.isString()) {
            version = value.toString();
        } else if (value.isDouble()) {
            version = versionText(value.toDouble());
        }
    }

    if (version == QLatin1String("1.2")) {
        return MetadataVersion::Version1_2;
    }
    // The number 2 already arrives here as "2.0" through versionText(); the bare "2" matches only
    // a version stored as text.
    if (version == QLatin1String("2.0") || version == QLatin1String("2")) {
        return MetadataVersion::Version2_0;
    }
    if (version == QLatin1String("2.1")) {
        return MetadataVersion::Version2_1;
    }
    return MetadataVersion::Version1;
}

bool FolderMetadata::isOriginalFilenameValid(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) {
        return false;
    }
    // The leading slash makes the name an absolute path, and the name passes only if normalising
    // that path changes nothing: "/report.txt" stays the same.
    const auto path = QLatin1Char('/') + name;
    return QDir::cleanPath(path) == path;
}

QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &doc)
{
    auto object = doc.object();
    // File-drop data is left out of the signature input, so entries can be added or taken away
    // without making the existing signature invalid. Reader and writer both go through this
    // function, so any change here has to suit documents that are already signed.
    object.remove(QStringLiteral("filedrop"));
    if (object.contains(QStringLiteral("users"))) {
        auto users = object.value(QStringLiteral("users")).toArray();
        for (int i = 0; i < users.size(); ++i) {
            auto user = users.at(i).toObject();
            user.remove(QStringLiteral("encryptedFiledropKey"));
            // toArray() and toObject() return copies, so the trimmed user has to be put back into
            // the array, and the array back into the object below.
            users.replace(i, user);
        }
        object.insert(QStringLiteral("users"), users);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Decides whether a metadata key belongs to this folder by looking up the checksum of its first 16
// bytes. Legacy versions pass without a check. The checksums have to be loaded before this is
// called, as they come from the decrypted inner object.
bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        return true;
    }
    if (metadataKey.size() < metadataKeySize) {
        return false;
    }
    if (_keyChecksums.contains(calcSha256(metadataKey.left(metadataKeySize)))) {
        return true;
    }
    // A top-level folder always lists the checksums of its keys; only a
    // nested folder may come without them.
    return _keyChecksums.isEmpty() && !_isRootEncryptedFolder;
}

FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(const QString &encryptedFilename,
    const QJsonValue &fileJson) const
{
    const auto object = fileJson.toObject();
    const auto name = object.value(QStringLiteral("filename")).toString();
    // An empty name is only logged here, and the callers report the error. In both failure cases
    // the returned entry has an empty originalFilename, which is what they test.
    if (name.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    if (!isOriginalFilenameValid(name)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an invalid file name";
        reportError();
        return {};
    }
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.originalFilename = name;
    file.authenticationTag = QByteArray::fromBase64(object.value(QStringLiteral("authenticationTag")).toString().toLatin1());
    // Both field names are accepted, with "initializationVector" preferred.
    // convertFileToJsonObject() writes the value as "nonce", so documents written by this code are
    // read back through the second branch.
    const auto iv = QByteArray::fromBase64(object.value(QStringLiteral("initializationVector")).toString().toLatin1());
    file.initializationVector = iv.isEmpty()
        ? QByteArray::fromBase64(object.value(QStringLiteral("nonce")).toString().toLatin1())
        : iv;
    file.encryptionKey = QByteArray::fromBase64(object.value(QStringLiteral("key")).toString().toLatin1());
    file.mimetype = object.value(QStringLiteral("mimetype")).toString().toUtf8();
    // Two spellings of the directory type are in use; they are reduced to one here so that later
    // code meets a single value.
    if (file.mimetype == QByteArrayLiteral("inode/directory")) {
        file.mimetype = directoryMimeType;
    }
    return file;
}

QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile *encryptedFile) const
{
    // An empty object is the failure sign. encryptedMetadata() then gives up the whole document
    // instead of leaving out the entry, which would lose the file's key.
    if (!encryptedFile || !isOriginalFilenameValid(encryptedFile->originalFilename)) {
        qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name.";
        return {};
    }
    return {
        {QStringLiteral("key"), QString::fromLatin1(encryptedFile->encryptionKey.toBase64())},
        {QStringLiteral("filename"), encryptedFile->originalFilename},
        {QStringLiteral("mimetype"), QString::fromUtf8(encryptedFile->mimetype)},
        {QStringLiteral("nonce"), QString::fromLatin1(encryptedFile->initializationVector.toBase64())},
        {QStringLiteral("authenticationTag"), QString::fromLatin1(encryptedFile->authenticationTag.toBase64())},
    };
}

// Collects the file-drop entries meant for the own user and decrypts their keys, leaving the
// contents sealed until moveFromFileDropToFiles(). A document without a file drop succeeds with an
// empty list. One malformed entry fails the whole part, even if it is addressed to somebody else,
// and the member list is replaced only after every entry has passed.
bool FolderMetadata::parseFileDropPart(const QJsonDocument &doc)
{
    const auto fileDrop = doc.object().value(QStringLiteral("filedrop")).toObject();
    const auto ownUserId = _account ? _account->davUser() : QString();
    const auto fingerprint = _account ? _account->e2e()->certificateSha256Fingerprint() : QByteArray();
    QList<FileDropEntry> entries;

    for (auto it = fileDrop.constBegin(); it != fileDrop.constEnd(); ++it) {
        const auto entryObject = it.value().toObject();
        FileDropEntry entry;
        entry.encryptedFilename = it.key();
        entry.cipherText = entryObject.value(QStringLiteral("ciphertext")).toString().toLatin1();
        entry.nonce = QByteArray::fromBase64(entryObject.value(QStringLiteral("nonce")).toString().toLatin1());
        entry.authenticationTag =
            QByteArray::fromBase64(entryObject.value(QStringLiteral("authenticationTag")).toString().toLatin1());

        bool forLocalUser = false;
        const auto users = entryObject.value(QStringLiteral("users")).toArray();
        for (const auto &userValue : users) {
            const auto user = userValue.toObject();
            // Only the first record for the own user counts, as the loop ends after it.
            if (user.value(QStringLiteral("userId")).toString() != ownUserId) {
                continue;
            }
            forLocalUser = true;
            entry.userId = ownUserId;
            const auto decrypted = decryptDataWithPrivateKey(
                user.value(QStringLiteral("encryptedFiledropKey")).toString().toLatin1(), fingerprint);
            entry.decryptedFiledropKey = QByteArray::fromBase64(decrypted);
            // Without an account ownUserId is empty and would match a record that has no userId,
            // so an empty id is refused together with a key that did not decrypt.
            if (entry.userId.isEmpty() || entry.decryptedFiledropKey.isEmpty()) {
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
                reportError();
                return false;
            }
            break;
        }

        if (entry.cipherText.isEmpty() || entry.nonce.isEmpty() || entry.authenticationTag.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId" << entry.userId;
            reportError();
            return false;
        }
        if (forLocalUser) {
            entries.append(entry);
        }
    }
    _fileDropEntries = entries;
    return true;
}

bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty()) {
        return false;
    }
    for (const auto &entry : std::as_const(_fileDropEntries)) {
        // The ciphertext was kept as base64 by parseFileDropPart() and is decoded here; the nonce
        // and the key are raw bytes already.
        const auto plain = EncryptionHelper::decryptThenUnGzipData(entry.decryptedFiledropKey,
            QByteArray::fromBase64(entry.cipherText), entry.nonce);
        if (plain.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not decrypt filedrop metadata.";
            reportError();
            return false;
        }
        // The decrypted text has the same shape as one value of the "files" object, so the
        // ordinary file parser can read it, including its file name check.
        const auto file = parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(plain).object());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. Encrypted file" << entry.encryptedFilename
                                     << "metadata is invalid";
            reportError();
            return false;
        }
        if (file.mimetype.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could parse filedrop metadata. mimetype is empty for file" << file.originalFilename;
            reportError();
            return false;
        }
        if (!addEncryptedFile(file)) {
            return false;
        }
    }
    // The pending entries are dropped only after all of them have been added; any earlier return
    // keeps them.
    _fileDropEntries.clear();
    _fileDrop = {};
    return true;
}

void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    // Only VersionUndefined is below Version1, so this stops a set-up that starts before the
    // version was detected.
    if (_existingMetadataVersion < MetadataVersion::Version1) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        reportError();
        return;
    }
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        // The legacy path takes no signature. A signature that comes with a legacy version
        // therefore means the two do not belong together, and reading the document as legacy would
        // bypass the version 2 checks.
        if (!_initialSignature.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata with a V2 signature.";
            reportError();
            return;
        }
        setupExistingMetadataLegacy(metadata);
        return;
    }

    qCDebug(lcCseMetadata) << "Setting up latest metadata version" << _existingMetadataVersion;
    const auto document = QJsonDocument::fromJson(documentFromReply(metadata));
    const auto outer = document.object();
    const auto users = outer.value(QStringLiteral("users")).toArray();

    // The two values must differ. A top-level folder without users gives true == true and a nested
    // folder with users gives false == false, and both are refused.
    if (_isRootEncryptedFolder == users.isEmpty()) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder")
                                  << users;
        qCWarning(lcCseMetadata) << "Could not decrypt metadata key. Users array is invalid!";
        reportError();
        return;
    }

    QHash<QString, FolderUser> folderUsers;
    for (const auto &userValue : users) {
        const auto user = userValue.toObject();
        FolderUser folderUser;
        folderUser.userId = user.value(QStringLiteral("userId")).toString();
        folderUser.certificatePem = user.value(QStringLiteral("certificate")).toString().toUtf8();
        folderUser.encryptedMetadataKey = user.value(QStringLiteral("encryptedMetadataKey")).toString().toUtf8();
        // If a userId occurs twice, the later record replaces the earlier one.
        folderUsers.insert(folderUser.userId, folderUser);
    }
    // Set before the signature check, which collects its certificates from this member.
    _folderUsers = folderUsers;

    if (_initialSignature.isEmpty()) {
        qCWarning(lcCseMetadata) << "Signature is empty";
        reportError();
        return;
    }
    if (_isRootEncryptedFolder) {
        QList<QByteArray> certificates;
        for (const auto &user : std::as_const(_folderUsers)) {
            certificates.append(user.certificatePem);
        }
        // The signature covers the base64 form of the compact JSON, not the JSON itself.
        // encryptedMetadata() signs the same form, and the two have to stay in step or no document
        // would verify.
        const auto signatureInput = prepareMetadataForSignature(document).toBase64();
        if (!_account
            || !_account->e2e()->verifySignatureCryptographicMessageSyntax(QByteArray::fromBase64(_initialSignature),
                signatureInput, certificates)) {
            qCWarning(lcCseMetadata) << "Could not parse encrypred folder metadata. Failed to verify signature!";
            reportError();
            return;
        }
    }

    // A nested folder lists no users, so its keys must have been set before this method runs. The
    // same holds for a top-level folder that does not list the own user; if the keys are still
    // empty, the check further down ends the set-up.
    const auto ownUser = _account ? _folderUsers.constFind(_account->davUser()) : _folderUsers.constEnd();
    if (ownUser != _folderUsers.constEnd()) {
        const QSslCertificate certificate(ownUser->certificatePem, QSsl::Pem);
        // The private key is chosen by the fingerprint of the certificate stored in the document,
        // because that is the certificate the metadata key was encrypted for.
        const auto fingerprint = certificate.digest(QCryptographicHash::Sha256).toBase64();
        const auto key = QByteArray::fromBase64(decryptDataWithPrivateKey(ownUser->encryptedMetadataKey, fingerprint));
        _metadataKeyForEncryption = key;
        _metadataKeyForDecryption = key;
    }

    if (!parseFileDropPart(document)) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }

    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup metadata key!";
        reportError();
        return;
    }

    const auto metadataObject = outer.value(QStringLiteral("metadata")).toObject();
    _metadataNonce = QByteArray::fromBase64(metadataObject.value(QStringLiteral("nonce")).toString().toLatin1());
    // The part after '|' has to be cut off before decoding, since the nonce is taken from its own
    // field.
    const auto sealed = QByteArray::fromBase64(
        sealedPart(metadataObject.value(QStringLiteral("ciphertext")).toString().toLatin1()));
    const auto plain = EncryptionHelper::decryptThenUnGzipData(_metadataKeyForDecryption, sealed, _metadataNonce);
    if (plain.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not decrypt cipher text!";
        reportError();
        return;
    }

    const auto inner = QJsonDocument::fromJson(plain).object();
    const auto checksums = inner.value(QStringLiteral("keyChecksums")).toArray();
    // Checksums known beforehand are replaced only if the document lists some. A nested folder is
    // written without any, so it keeps what it already had, and verifyMetadataKey() can still use
    // that.
    if (!checksums.isEmpty()) {
        _keyChecksums.clear();
        for (const auto &checksum : checksums) {
            const auto text = checksum.toString().toUtf8();
            if (!text.isEmpty()) {
                _keyChecksums.insert(text);
            }
        }
    }

    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        qCWarning(lcCseMetadata) << "Could not verify metadataKey!";
        reportError();
        return;
    }

    const auto counterValue = inner.value(QStringLiteral("counter"));
    if (counterValue.isDouble() && counterValue.toDouble() >= 0) {
        // An equal counter is accepted, so the same document can be read again: with a minimum of
        // 7, a counter of 7 passes and 6 is refused.
        const auto counter = static_cast<quint64>(counterValue.toInteger());
        // A document older than one already seen is a replay.
        if (counter < _minimumCounter) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Counter went backwards" << counter << "<" << _minimumCounter;
            reportError();
            return;
        }
        _counter = counter;
    }

    // Entries are gathered in a local list, so a bad entry in the middle leaves _files as it was.
    QList<EncryptedFile> files;
    const auto filesObject = inner.value(QStringLiteral("files")).toObject();
    for (auto it = filesObject.constBegin(); it != filesObject.constEnd(); ++it) {
        const auto file = parseEncryptedFileFromJson(it.key(), it.value());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted file" << it.key() << "metadata is invalid.";
            reportError();
            return;
        }
        files.append(file);
    }
    // A folder is stored as just its encrypted name mapped to its original name. Its key, vector,
    // tag and mimetype therefore stay empty here.
    const auto foldersObject = inner.value(QStringLiteral("folders")).toObject();
    for (auto it = foldersObject.constBegin(); it != foldersObject.constEnd(); ++it) {
        const auto name = it.value().toString();
        if (name.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an empty file name.";
            reportError();
            return;
        }
        if (!isOriginalFilenameValid(name)) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return;
        }
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = name;
        files.append(folder);
    }

    _files = files;
    // Has to remain the last step. Each refusal above returns before it, and encryptedMetadata()
    // relies on the flag to avoid writing from a half-read state.
    _isMetadataValid = true;
}

QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    if (latestSupportedMetadataVersion() < MetadataVersion::Version2_0) {
        return encryptedMetadataLegacy();
    }
    // Covers a new folder as well as one moving up from a legacy version, as both have an existing
    // version below Version2_0 and no users yet. It must come before the test for an empty key,
    // which would otherwise reject a new folder.
    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && _existingMetadataVersion < MetadataVersion::Version2_0) {
        createNewMetadataKeyForEncryption();
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }
    // The "users" array below is copied from _folderUsers, so certificates and encrypted keys have
    // to be up to date by this point.
    if (_isRootEncryptedFolder) {
        updateSelfCertificate();
        updateUsersEncryptedMetadataKey();
    }

    QJsonObject files;
    QJsonObject folders;
    for (const auto &file : std::as_const(_files)) {
        // Folders are converted too, although only their two names are stored, because the
        // conversion also checks the original name.
        const auto fileObject = convertFileToJsonObject(&file);
        if (fileObject.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed for file" << file.encryptedFilename;
            return {};
        }
        if (file.isDirectory()) {
            folders.insert(file.encryptedFilename, file.originalFilename);
        } else {
            files.insert(file.encryptedFilename, fileObject);
        }
    }

    // QJsonValue has no constructor for unsigned 64-bit numbers, hence the cast to qint64.
    QJsonObject inner{
        {QStringLiteral("counter"), static_cast<qint64>(newCounter())},
        {QStringLiteral("files"), files},
        {QStringLiteral("folders"), folders},
    };
    if (_isRootEncryptedFolder) {
        // verifyMetadataKey() refuses a top-level folder without checksums, so a document written
        // without them could not be read again.
        if (_keyChecksums.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
            return {};
        }
        QJsonArray checksums;
        for (const auto &checksum : std::as_const(_keyChecksums)) {
            checksums.append(QString::fromUtf8(checksum));
        }
        inner.insert(QStringLiteral("keyChecksums"), checksums);
    }

    // A new nonce is drawn for every write, since the same key seals many successive documents and
    // a nonce must not repeat under one key.
    const auto nonce = EncryptionHelper::generateRandom(nonceSize);
    QByteArray tag;
    const auto sealed = EncryptionHelper::gzipThenEncryptData(_metadataKeyForEncryption,
        QJsonDocument(inner).toJson(QJsonDocument::Compact), nonce, tag);
    // The size test catches a random generator that did not deliver, so that no document leaves
    // with a short nonce.
    if (nonce.size() != nonceSize || sealed.isEmpty() || tag.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not encrypt the metadata.";
        return {};
    }
    // The nonce is stored twice, after the '|' and in its own field. The reader uses the field and
    // removes the suffix with sealedPart().
    const QJsonObject metadataObject{
        {QStringLiteral("ciphertext"), QString::fromLatin1(sealed.toBase64() + '|' + nonce.toBase64())},
        {QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64())},
        {QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64())},
    };

    // The version comes from the server's capabilities, not from the document that was read, so an
    // older document is raised to the server's version when it is next written.
    QJsonObject outer{
        {QStringLiteral("metadata"), metadataObject},
        {QStringLiteral("version"), versionText(_account->capabilities().clientSideEncryptionVersion())},
    };
    if (_isRootEncryptedFolder) {
        if (_folderUsers.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
            return {};
        }
        QJsonArray users;
        for (const auto &user : std::as_const(_folderUsers)) {
            users.append(QJsonObject{
                {QStringLiteral("userId"), user.userId},
                {QStringLiteral("certificate"), QString::fromUtf8(user.certificatePem)},
                {QStringLiteral("encryptedMetadataKey"), QString::fromUtf8(user.encryptedMetadataKey)},
            });
        }
        outer.insert(QStringLiteral("users"), users);
    }
    if (!_fileDrop.isEmpty()) {
        outer.insert(QStringLiteral("filedrop"), _fileDrop);
    }

    const QJsonDocument document(outer);
    // The users come from a hash and have no fixed order, so the signature must be made from this
    // very document and not from one built a second time.
    const auto signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(
        prepareMetadataForSignature(document).toBase64());
    if (signature.isEmpty()) {
        // Every reader refuses a version-2 document without its signature.
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not sign the metadata.";
        return {};
    }
    // Set only on success, so a failed attempt keeps the previous signature. The signature is not
    // part of the returned text and has to be passed on together with it.
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    // The indentation does not affect the signature, because the reader parses the text and
    // rebuilds the compact form before verifying.
    return document.toJson(QJsonDocument::Indented);
}

}
