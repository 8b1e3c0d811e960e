/*
 * Turns the stored document of an encrypted folder into an in-memory list of entries, and that
 * list back into an encrypted, signed document. Reading detects the version first; for version 2
 * the metadata key then opens an inner JSON object with the counter, files, folders and key
 * checksums. The object becomes valid only when version 2 reading has reached its end, and
 * encryptedMetadata() returns nothing before that. File-drop entries wait outside the file list
 * until moveFromFileDropToFiles() merges them. Changes stay in memory until encryptedMetadata()
 * builds a new document and its signature.
 */
#pragma once

#include "quillmoorsynclib.h"

#include "syncfwd.h"
#include "certificateinformation.h"
#include "dorvenums.h"
#include "rootencryptedfolderinfo.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslCertificate>
#include <QString>

#include <memory>

namespace VRN {

class EncryptedFolderMetadataHandler;

// The metadata of one end-to-end encrypted folder: its entries with their
// keys, and for a top-level folder the users that may read it and the
// checksums of every metadata key it used. Reads the stored document given
// at construction (version 2, or the legacy 1.x form) and writes the
// current state with encryptedMetadata(). The set-up ends with
// setupComplete() on a later event-loop turn, also when it failed; test
// isValid() then.
class QUILLMOORSYNC_EXPORT FolderMetadata : public QObject
{
    Q_OBJECT

public:
    enum class FolderType {
        Nested = 0,
        Root = 1,
    };
    Q_ENUM(FolderType)

    enum class CertificateType {
        SoftwareBrightmereCertificate = 0,
        HardwareCertificate = 1,
    };
    Q_ENUM(CertificateType)

    enum class MetadataVersion {
        // The numeric order matters: the code picks the legacy or the version 2 path with
        // comparisons such as `< Version2_0`. VersionUndefined has to stay below all the others,
        // because that is how setupExistingMetadata() recognises a version that was not set.
        VersionUndefined = -1,
        Version1 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
        Version2_1 = 3,
    };
    Q_ENUM(MetadataVersion)

    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;
        bool isDirectory() const;
    };

    // The certificate and the encrypted key are kept as the text found in the document. Decrypting
    // encryptedMetadataKey gives base64 text, which is decoded once more to get the metadata key.
    struct FolderUser
    {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey;
    };

    // The nonce, tag and key are already decoded, whereas cipherText is still base64 and is
    // decoded only when the entry is moved to the files. The parser keeps just the entries
    // addressed to the account's own user.
    struct FileDropEntry
    {
        QString encryptedFilename;
        QByteArray cipherText;
        QByteArray nonce;
        QByteArray authenticationTag;
        QString userId;
        QByteArray decryptedFiledropKey;
    };

    // Reads `metadata` (the fetch reply, or empty for a new folder).
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadata,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
        FolderType folderType = FolderType::Nested, QObject *parent = nullptr);
    // A new, empty folder.
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType = FolderType::Nested);
    // The destructor has to be defined where EncryptedFolderMetadataHandler is a complete type,
    // because destroying the unique_ptr member needs it and this header only forward-declares the
    // class.
    ~FolderMetadata() override;

    [[nodiscard]] bool isValid() const;
    [[nodiscard]] bool isRootEncryptedFolder() const;
    [[nodiscard]] bool isVersion2AndUp() const;
    [[nodiscard]] bool isFileDropPresent() const;
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    [[nodiscard]] QList<EncryptedFile> files() const;
    [[nodiscard]] const QSet<QByteArray> &keyChecksums() const;
    [[nodiscard]] QByteArray binaryMetadataKeyForEncryption() const;
    [[nodiscard]] QByteArray binaryMetadataKeyForDecryption() const;
    [[nodiscard]] QByteArray initialMetadata() const;
    [[nodiscard]] QByteArray metadataSignature() const;
    [[nodiscard]] quint64 newCounter() const;
    [[nodiscard]] quint64 counter() const;
    [[nodiscard]] QStringList folderUserIds() const;
    [[nodiscard]] MetadataVersion existingMetadataVersion() const;
    [[nodiscard]] MetadataVersion latestSupportedMetadataVersion() const;

    static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(MetadataVersion version);
    static MetadataVersion fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::ItemEncryptionStatus status);
    // Takes the whole fetch reply, not the document inside it. It gives Version1 when no known
    // version is found, so it never returns VersionUndefined.
    static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata);

    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    void updateSelfCertificate();
    // Returns false both when there is nothing to move and when an entry fails, so false alone
    // does not signal an error.
    bool moveFromFileDropToFiles();

    // The document of the current state; empty on failure.
    [[nodiscard]] QByteArray encryptedMetadata();

signals:
    void setupComplete();

public slots:
    bool addEncryptedFile(const VRN::FolderMetadata::EncryptedFile &f);
    bool removeEncryptedFile(const QString &originalFilename);
    void removeAllEncryptedFiles();

private slots:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QByteArray &metadata);
    void setupExistingMetadataLegacy(const QByteArray &metadata);
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    void updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();
    void emitSetupComplete();

private:
    [[nodiscard]] QByteArray encryptedMetadataLegacy();
    [[nodiscard]] QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKeyText) const;
    [[nodiscard]] bool checkMetadataKeyChecksum(const QByteArray &metadataKeyText, const QByteArray &checksum) const;
    [[nodiscard]] QByteArray encryptJsonObject(const QByteArray &json, const QByteArray &key) const;
    [[nodiscard]] QByteArray decryptJsonObject(const QByteArray &encrypted, const QByteArray &key) const;

    [[nodiscard]] EncryptedFile parseEncryptedFileFromJson(const QString &encryptedFilename, const QJsonValue &fileJson) const;
    [[nodiscard]] QJsonObject convertFileToJsonObject(const EncryptedFile *encryptedFile) const;
    bool parseFileDropPart(const QJsonDocument &doc);
    [[nodiscard]] bool verifyMetadataKey(const QByteArray &metadataKey) const;

    [[nodiscard]] QByteArray encryptDataWithPublicKey(const QByteArray &data, const CertificateInformation &certificate) const;
    [[nodiscard]] QByteArray decryptDataWithPrivateKey(const QByteArray &data, const QByteArray &certificateFingerprint) const;

    void reportError() const;

public:
    // The signature input of a document: the compact JSON with the
    // transport-only parts left out.
    [[nodiscard]] static QByteArray prepareMetadataForSignature(const QJsonDocument &doc);
    // Accepts a name only if it can stand as a single path component. It is applied on reading and
    // again on writing.
    [[nodiscard]] static bool isOriginalFilenameValid(const QString &name);
    // The document text inside the fetch reply.
    [[nodiscard]] static QByteArray documentFromReply(const QByteArray &reply);

private:
    AccountPtr _account;
    QString _remoteFolderRoot;
    QByteArray _initialMetadata;
    bool _isRootEncryptedFolder = false;
    // Seals the next document, while the decryption key opens the stored one. Reading a top-level
    // folder sets both to the own user's key.
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    // The nonce of the document that was read; writing draws a fresh one and does not store it
    // here.
    QByteArray _metadataNonce;
    // Checksums are taken over the first 16 bytes of a key. A top-level folder cannot be written
    // while this set is empty.
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    // Keyed by userId. A version 2 document must list users for a top-level folder and must list
    // none for a nested one.
    QHash<QString, FolderUser> _folderUsers;
    quint64 _counter = 0;
    // The lowest counter the stored document may carry (known from earlier reads).
    quint64 _minimumCounter = 0;
    MetadataVersion _existingMetadataVersion = MetadataVersion::VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    QByteArray _metadataSignature;
    // Base64 text. It has to be empty for a legacy document and present for a version 2 one,
    // otherwise the set-up stops.
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QList<FileDropEntry> _fileDropEntries;
    bool _isMetadataValid = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _rootFetchHandler;
};

}
