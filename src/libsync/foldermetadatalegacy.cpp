// The legacy 1.x form of the encrypted folder metadata document.

#include "foldermetadata.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "foldermetadatalogging.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <algorithm>

namespace VRN {

// Hashes the mnemonic without its spaces, then the encrypted names of _files in sorted order, then
// the key text, and returns the SHA-256 as hex. The key text is the encrypted metadataKey string
// as it stands in the document, not the decrypted key. Since the names are part of the hash,
// _files has to be complete before this is called.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKeyText) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto mnemonic = _account ? _account->e2e()->getMnemonic() : QString();
    mnemonic.remove(QLatin1Char(' '));
    hash.addData(mnemonic.toUtf8());

    // Sorting makes the result independent of the order in _files: entries b, a and entries a, b
    // both hash as a, then b. Reading and writing share this method, so a change to the order or
    // the parts breaks checksums already stored.
    QStringList names;
    names.reserve(_files.size());
    for (const auto &file : _files) {
        names.append(file.encryptedFilename);
    }
    std::sort(names.begin(), names.end());
    for (const auto &name : std::as_const(names)) {
        hash.addData(name.toUtf8());
    }
    hash.addData(metadataKeyText);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &metadataKeyText, const QByteArray &checksum) const
{
    return computeMetadataKeyChecksum(metadataKeyText) == checksum;
}

// The parameters are swapped on the way: callers give the text first and the key second, while the
// helper takes the key first. Both are QByteArray, so the compiler does not catch a mix-up.
QByteArray FolderMetadata::encryptJsonObject(const QByteArray &json, const QByteArray &key) const
{
    return EncryptionHelper::encryptStringSymmetric(key, json);
}

QByteArray FolderMetadata::decryptJsonObject(const QByteArray &encrypted, const QByteArray &key) const
{
    return EncryptionHelper::decryptStringSymmetric(key, encrypted);
}

// Works in stages that depend on each other: the metadata key, the file entries decrypted with it,
// then the checksum over the names just collected. _isMetadataValid is set only at the accepting
// ends. An early return reports the error but leaves entries already appended in _files, so the
// list means nothing without that flag.
void FolderMetadata::setupExistingMetadataLegacy(const QByteArray &metadata)
{
    qCDebug(lcCseMetadata) << "Setting up legacy existing metadata version" << _existingMetadataVersion;

    const auto document = QJsonDocument::fromJson(documentFromReply(metadata)).object();
    const auto metadataObject = document.value(QStringLiteral("metadata")).toObject();
    // Cleared first, so that an empty key further down can only mean that this document gave no
    // usable one.
    _metadataKeyForDecryption.clear();

    const auto ownFingerprint = _account ? _account->e2e()->certificateSha256Fingerprint() : QByteArray();
    const auto wrappedKey = metadataObject.value(QStringLiteral("metadataKey")).toString().toUtf8();
    if (!wrappedKey.isEmpty()) {
        const auto decrypted = decryptDataWithPrivateKey(wrappedKey, ownFingerprint);
        if (!decrypted.isEmpty()) {
            _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(decrypted)));
        }
    }

    // Only a Version1 document may fall back on the metadataKeys object, and only when the single
    // metadataKey gave nothing.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == MetadataVersion::Version1) {
        qCDebug(lcCseMetadata) << "Migrating from" << _existingMetadataVersion << "to" << latestSupportedMetadataVersion();
        const auto keys = metadataObject.value(QStringLiteral("metadataKeys")).toObject();
        if (keys.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not migrate. No metadata keys found!";
            reportError();
            return;
        }
        // Of several keys, the one whose name comes last in text order is taken: with the names 0,
        // 1 and 2 it is the key under 2.
        auto names = keys.keys();
        std::sort(names.begin(), names.end());
        const auto lastName = names.last();
        const auto lastKey = keys.value(lastName).toString().toUtf8();
        if (!lastName.isEmpty() && !lastKey.isEmpty()) {
            const auto decrypted = decryptDataWithPrivateKey(lastKey, ownFingerprint);
            _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(decrypted));
        }
    }

    if (_metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not setup existing metadata with missing metadataKeys!";
        reportError();
        return;
    }
    // A key already set for writing is kept. Otherwise the next write reuses the key just read.
    if (_metadataKeyForEncryption.isEmpty()) {
        _metadataKeyForEncryption = _metadataKeyForDecryption;
    }

    // Taken in its encrypted text form, because that is what the checksum covers.
    const auto metadataKeyText = metadataObject.value(QStringLiteral("metadataKey")).toString().toUtf8();
    const auto checksum = metadataObject.value(QStringLiteral("checksum")).toString().toUtf8();
    // Kept as it is, without looking inside: encryptedMetadataLegacy puts it back, so that
    // rewriting the document does not lose it.
    _fileDrop = document.value(QStringLiteral("filedrop")).toObject();

    const auto filesObject = document.value(QStringLiteral("files")).toObject();
    for (auto it = filesObject.constBegin(); it != filesObject.constEnd(); ++it) {
        const auto entry = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.authenticationTag = QByteArray::fromBase64(entry.value(QStringLiteral("authenticationTag")).toString().toLatin1());
        file.initializationVector =
            QByteArray::fromBase64(entry.value(QStringLiteral("initializationVector")).toString().toLatin1());

        const auto decrypted = decryptJsonObject(entry.value(QStringLiteral("encrypted")).toString().toLatin1(),
            _metadataKeyForDecryption);
        const auto description = QJsonDocument::fromJson(decrypted).object();
        const auto name = description.value(QStringLiteral("filename")).toString();
        // Bytes that do not parse as JSON give an empty object, so a failed decryption ends here
        // too, as an empty name. One bad entry rejects the whole document: if it were merely
        // skipped, the next write from _files would drop that file.
        if (name.isEmpty()) {
            // The description carries the file's key: log only its names.
            qCWarning(lcCseMetadata) << "decrypted metadata" << description.keys()
                                     << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << "metadata has an empty file name.";
            reportError();
            return;
        }
        if (!isOriginalFilenameValid(name)) {
            qCWarning(lcCseMetadata) << "Could not setup legacy metadata. Encrypted file" << it.key()
                                     << "metadata has an invalid file name.";
            reportError();
            return;
        }
        file.originalFilename = name;
        file.encryptionKey = QByteArray::fromBase64(description.value(QStringLiteral("key")).toString().toLatin1());
        file.mimetype = description.value(QStringLiteral("mimetype")).toString().toUtf8();
        // Two spellings for a directory are folded into one, so entries read here carry just the
        // second.
        if (file.mimetype == QByteArrayLiteral("inode/directory")) {
            file.mimetype = QByteArrayLiteral("httpd/unix-directory");
        }
        qCDebug(lcCseMetadata) << "encrypted file" << name << file.encryptedFilename;
        _files.append(file);
    }

    // Has to follow the loop, since the checksum includes the names in _files. A Version1 document
    // is accepted whatever the comparison says; for other versions a mismatch is left to the
    // account's setting below.
    if (checkMetadataKeyChecksum(metadataKeyText, checksum) || _existingMetadataVersion == MetadataVersion::Version1) {
        _isMetadataValid = true;
        return;
    }
    if (_account && _account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                                 << "shouldSkipE2eeMetadataChecksumValidation is set. Allowing invalid checksum until next sync.";
        _isMetadataValid = true;
        return;
    }
    qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!"
                             << "checksum comparison failed"
                             << "server value" << checksum << "client value" << computeMetadataKeyChecksum(metadataKeyText);
    reportError();
}

// Builds the document from _metadataKeyForEncryption, _files and _fileDrop, and needs _account to
// be set. A failure gives an empty array, not a partial document, and _encryptedMetadataVersion
// changes only once everything has succeeded.
QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportError();
        return {};
    }
    const auto e2e = _account->e2e();
    const auto wrappedKey = encryptDataWithPublicKey(_metadataKeyForEncryption.toBase64().toBase64(),
        e2e->getCertificateInformation());
    if (wrappedKey.isEmpty()) {
        return {};
    }
    const auto apiVersion = _account->capabilities().clientSideEncryptionVersion();
    // The checksum is computed over wrappedKey exactly as it is stored under metadataKey, because
    // the reader recomputes it from that string.
    const QJsonObject metadataObject{
        {QStringLiteral("version"), apiVersion},
        {QStringLiteral("metadataKey"), QString::fromUtf8(wrappedKey)},
        {QStringLiteral("checksum"), QString::fromLatin1(computeMetadataKeyChecksum(wrappedKey))},
    };

    QJsonObject files;
    for (const auto &file : std::as_const(_files)) {
        // The same test as on reading: a name that setupExistingMetadataLegacy would refuse must
        // not be written, or the whole document would be rejected the next time.
        if (!isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name for encrypted file"
                                     << file.encryptedFilename;
            reportError();
            return {};
        }
        const QJsonObject description{
            {QStringLiteral("key"), QString::fromLatin1(file.encryptionKey.toBase64())},
            {QStringLiteral("filename"), file.originalFilename},
            {QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype)},
        };
        const auto sealed = encryptJsonObject(QJsonDocument(description).toJson(QJsonDocument::Compact),
            _metadataKeyForEncryption);
        if (sealed.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            reportError();
            return {};
        }
        // Entries are keyed by encrypted name, so of two with the same name only the later one
        // would remain. The vector and the tag are raw bytes, hence the Base64 for JSON.
        files.insert(file.encryptedFilename, QJsonObject{
            {QStringLiteral("encrypted"), QString::fromLatin1(sealed)},
            {QStringLiteral("initializationVector"), QString::fromLatin1(file.initializationVector.toBase64())},
            {QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64())},
        });
    }

    QJsonObject document{{QStringLiteral("metadata"), metadataObject}};
    // Empty sections are left out. The reader takes a missing section as an empty object, so
    // nothing is lost.
    if (!files.isEmpty()) {
        document.insert(QStringLiteral("files"), files);
    }
    if (!_fileDrop.isEmpty()) {
        document.insert(QStringLiteral("filedrop"), _fileDrop);
    }
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

}
