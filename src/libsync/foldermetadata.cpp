/*
 * Holds the state of one encrypted folder's metadata: its keys, the users who may open it, its
 * file entries and its version. An object starts from existing metadata or empty; a subfolder
 * built without keys first fetches the root folder's metadata and takes the keys from there. Each
 * of these paths ends in setupComplete, emitted later from the event loop, and isValid then tells
 * whether the setup worked. Users belong to the root folder alone, and adding or removing one
 * makes a new metadata key that is encrypted again for everyone on the list.
 */
#include "foldermetadata.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "encryptionstatusmapping.h"
#include "foldermetadatalogging.h"
#include "clientstatusreportingstatus.h"

#include <QTimer>

namespace VRN {

// Info is the lowest level shown by default, so the debug lines here need the category switched
// on.
Q_LOGGING_CATEGORY(lcCseMetadata, "brightmere.sync.clientsideencryption.metadata", QtInfoMsg)

namespace {
    constexpr int metadataKeySize = 16;

    // Strips one slash at each end, so "/Docs/" becomes "Docs". The size checks keep a lone "/" as
    // it is, so the root never turns into an empty string.
    QString normalisedRemoteFolderRoot(const QString &path)
    {
        auto result = path;
        if (result.size() > 1 && result.endsWith(QLatin1Char('/'))) {
            result.chop(1);
        }
        if (result.size() > 1 && result.startsWith(QLatin1Char('/'))) {
            result.remove(0, 1);
        }
        return result;
    }
}

// An entry without a mimetype counts as a folder too, so a file must carry one to be told apart.
bool FolderMetadata::EncryptedFile::isDirectory() const
{
    return mimetype.isEmpty() || mimetype == QByteArrayLiteral("inode/directory")
        || mimetype == QByteArrayLiteral("httpd/unix-directory");
}

FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadata,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature, FolderType folderType,
    QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _remoteFolderRoot(normalisedRemoteFolderRoot(remoteFolderRoot))
    , _initialMetadata(metadata)
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _minimumCounter(_isRootEncryptedFolder ? rootEncryptedFolderInfo.counter : 0)
    , _initialSignature(signature)
{
    // Has to come first: when the root's keys arrive, the version decides which of them are taken
    // over.
    _existingMetadataVersion = setupVersionFromExistingMetadata(metadata);
    // The root folder needs no one else's keys, and keys handed in make a fetch pointless. Only a
    // subfolder with a known root path and no keys goes to the server, and its setup then
    // continues in slotRootE2eeFolderMetadataReceived.
    if (_isRootEncryptedFolder || rootEncryptedFolderInfo.keysSet() || rootEncryptedFolderInfo.path.isEmpty()) {
        initMetadata();
    } else {
        startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo.path);
    }
}

// For a folder that has no metadata yet; nothing is fetched or parsed.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType)
    : _account(std::move(account))
    , _remoteFolderRoot(normalisedRemoteFolderRoot(remoteFolderRoot))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
{
    initEmptyMetadata();
}

FolderMetadata::~FolderMetadata() = default;

// Without an account there is nowhere to report to, so the call does nothing.
void FolderMetadata::reportError() const
{
    if (_account) {
        _account->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
    }
}

// Reached from the constructor or after the root fetch, once the keys that could be had are in
// place. Empty input means a new folder.
void FolderMetadata::initMetadata()
{
    if (_initialMetadata.isEmpty()) {
        initEmptyMetadata();
        return;
    }
    qCDebug(lcCseMetadata) << "Setting up existing metadata";
    setupExistingMetadata(_initialMetadata);
    if (_metadataKeyForEncryption.isEmpty() || _metadataKeyForDecryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    }
    emitSetupComplete();
}

// A server below encryption version 2.0, or a missing account, leads to the older form in which
// each folder has its own key. From 2.0 on only the root makes a key, while a subfolder keeps what
// it was given.
void FolderMetadata::initEmptyMetadata()
{
    if (!_account || _account->capabilities().clientSideEncryptionVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    if (_isRootEncryptedFolder) {
        const auto e2e = _account->e2e();
        const auto type = e2e->useTokenBasedEncryption() ? CertificateType::HardwareCertificate
                                                         : CertificateType::SoftwareBrightmereCertificate;
        // Adding the first user also creates the metadata key, so the root has none before this
        // call.
        if (!addUser(_account->davUser(), e2e->getCertificate(), type)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportError();
            // Emitted on failure as well, so that whoever waits for the setup is not left hanging;
            // the metadata is not marked valid.
            emitSetupComplete();
            return;
        }
        // Nothing has been written with an older key yet, so reading and writing start with the
        // same one.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    _isMetadataValid = true;
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    // An empty key means that no random bytes could be had, and the metadata then stays invalid.
    _isMetadataValid = !_metadataKeyForEncryption.isEmpty();
    emitSetupComplete();
}

// Setup can finish inside the constructor, before anyone could connect to the signal. The zero
// timer delays it until the event loop runs, and with this object as context it is dropped if the
// object is destroyed first.
void FolderMetadata::emitSetupComplete()
{
    QTimer::singleShot(0, this, [this] { emit setupComplete(); });
}

// Joins both parts with exactly one slash: "Docs" and "/Secret" give "Docs/Secret", and a root of
// "/" gives "/Secret".
void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    auto folderPath = _remoteFolderRoot;
    if (!folderPath.endsWith(QLatin1Char('/'))) {
        folderPath += QLatin1Char('/');
    }
    folderPath += path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    // Kept as a member because the request outlives this call and the slot reads the result from
    // the handler.
    _rootFetchHandler = std::make_unique<EncryptedFolderMetadataHandler>(_account, folderPath, _remoteFolderRoot,
        nullptr, QStringLiteral("/"));
    // Connected before the fetch starts, so that no answer can be missed.
    connect(_rootFetchHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    _rootFetchHandler->fetchMetadata(RootEncryptedFolderInfo::makeDefault(),
        EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

// Takes the keys only from a root that is valid and at version 2 or above. Setup goes on after a
// failed fetch too, so setupComplete still follows.
void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    if (statusCode != 200) {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportError();
    }
    const auto rootMetadata = _rootFetchHandler ? _rootFetchHandler->folderMetadata() : QSharedPointer<FolderMetadata>();
    if (statusCode == 200 && rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
        _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
        // Metadata below version 2 was not written with the root's key. It takes over only the key
        // for writing, and the one for reading stays as it was.
        if (isVersion2AndUp()) {
            _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
            _keyChecksums = rootMetadata->keyChecksums();
        }
    }
    initMetadata();
}

bool FolderMetadata::isValid() const
{
    return _isMetadataValid;
}

bool FolderMetadata::isRootEncryptedFolder() const
{
    return _isRootEncryptedFolder;
}

bool FolderMetadata::isVersion2AndUp() const
{
    // Relies on the enumerators rising with the version, as encryptedMetadataNeedUpdate does.
    return _existingMetadataVersion >= MetadataVersion::Version2_0;
}

bool FolderMetadata::isFileDropPresent() const
{
    return !_fileDropEntries.isEmpty();
}

// Compares with what the server supports: existing Version1_2 on a server whose latest is
// Version2_0 gives true.
bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    return _existingMetadataVersion < latestSupportedMetadataVersion();
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

QList<FolderMetadata::EncryptedFile> FolderMetadata::files() const
{
    return _files;
}

// A reference to the member, valid only as long as this object; copy the set to keep it longer.
const QSet<QByteArray> &FolderMetadata::keyChecksums() const
{
    return _keyChecksums;
}

QByteArray FolderMetadata::binaryMetadataKeyForEncryption() const
{
    return _metadataKeyForEncryption;
}

QByteArray FolderMetadata::binaryMetadataKeyForDecryption() const
{
    return _metadataKeyForDecryption;
}

QByteArray FolderMetadata::initialMetadata() const
{
    return _initialMetadata;
}

QByteArray FolderMetadata::metadataSignature() const
{
    return _metadataSignature;
}

// Only computes the next value and does not store it, so with a counter of 4 repeated calls all
// give 5.
quint64 FolderMetadata::newCounter() const
{
    return _counter + 1;
}

quint64 FolderMetadata::counter() const
{
    return _counter;
}

QStringList FolderMetadata::folderUserIds() const
{
    return _folderUsers.keys();
}

FolderMetadata::MetadataVersion FolderMetadata::existingMetadataVersion() const
{
    return _existingMetadataVersion;
}

// Goes through the status enum, which has a single value for all of version 2, so the result is
// Version2_0 at most and never Version2_1. Without an account the version is taken as 0.0.
FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    const auto apiVersion = _account ? _account->capabilities().clientSideEncryptionVersion() : 0.0;
    return fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::fromEndToEndEncryptionApiVersion(apiVersion));
}

// Version2_0 and Version2_1 share one status, so converting there and back turns Version2_1 into
// Version2_0.
EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(MetadataVersion version)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (version) {
    case MetadataVersion::Version1:
        return Status::Encrypted;
    case MetadataVersion::Version1_2:
        return Status::EncryptedMigratedV1_2;
    case MetadataVersion::Version2_0:
    case MetadataVersion::Version2_1:
        return Status::EncryptedMigratedV2_0;
    case MetadataVersion::VersionUndefined:
        break;
    }
    return Status::NotEncrypted;
}

FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(
    EncryptionStatusEnums::ItemEncryptionStatus status)
{
    using Status = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (status) {
    case Status::Encrypted:
        return MetadataVersion::Version1;
    case Status::EncryptedMigratedV1_2:
        return MetadataVersion::Version1_2;
    case Status::EncryptedMigratedV2_0:
        return MetadataVersion::Version2_0;
    case Status::NotEncrypted:
        break;
    }
    return MetadataVersion::VersionUndefined;
}

// Also replaces the entry of a user who is already on the list. All checks come before the new key
// is made, so a refused user leaves the key and the list as they were.
bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    // The cast hands over the bare number, so the two enums must give the same values to the same
    // kinds.
    const CertificateInformation information(static_cast<CertificateInformation::CertificateType>(certificateType),
        QByteArray(), QSslCertificate(certificate));
    if (userId.isEmpty() || certificate.isNull() || !information.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (information.canEncrypt() ? "certificate of share receiver user can encrypt"
                                                              : "certificate of share receiver user cannot encrypt");
        return false;
    }
    // Changes only the key for writing. The key for reading stays, because the existing metadata
    // is still encrypted with it.
    createNewMetadataKeyForEncryption();
    FolderUser user;
    user.userId = userId;
    user.certificatePem = certificate.toPem();
    user.encryptedMetadataKey = encryptDataWithPublicKey(_metadataKeyForEncryption, information);
    _folderUsers[userId] = user;
    // The key is new for everyone, so the other users' copies have to be encrypted again as well.
    updateUsersEncryptedMetadataKey();
    return true;
}

// An id that is not on the list still leads to a new key and a result of true.
bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    // The removed user knows the former key, so the remaining users get a new one. The entry goes
    // before the copies are renewed, so none is made for that user.
    createNewMetadataKeyForEncryption();
    _folderUsers.remove(userId);
    updateUsersEncryptedMetadataKey();
    return true;
}

// Encrypts the current metadata key once for each user, with the certificate stored in the user's
// entry. It must run after each change of that key, as addUser and removeUser do.
void FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return;
    }
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        const CertificateInformation information(CertificateInformation::SoftwareBrightmereCertificate, QByteArray(),
            QSslCertificate(it->certificatePem, QSsl::Pem));
        const auto encryptedKey = encryptDataWithPublicKey(_metadataKeyForEncryption, information);
        if (encryptedKey.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!";
            // One failure does not stop the others; this user's entry keeps the copy it had.
            continue;
        }
        it->encryptedMetadataKey = encryptedKey;
    }
}

// Swaps only the stored certificate. The user's copy of the key is encrypted with it the next time
// updateUsersEncryptedMetadataKey runs. If the account's user is not on the list, nothing changes.
void FolderMetadata::updateSelfCertificate()
{
    if (!_account) {
        return;
    }
    const auto it = _folderUsers.find(_account->davUser());
    if (it != _folderUsers.end()) {
        it->certificatePem = _account->e2e()->getCertificate().toPem();
    }
}

void FolderMetadata::createNewMetadataKeyForEncryption()
{
    if (!_isRootEncryptedFolder) {
        return;
    }
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    if (!_metadataKeyForEncryption.isEmpty()) {
        // Checksums of earlier keys stay in the set; a key that could not be made leaves no entry.
        _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
    }
}

// Returns an empty array on failure, which covers a missing account as well as a failed
// encryption, so callers check for emptiness.
QByteArray FolderMetadata::encryptDataWithPublicKey(const QByteArray &data, const CertificateInformation &certificate) const
{
    const auto e2e = _account ? _account->e2e() : nullptr;
    std::optional<QByteArray> result;
    if (e2e) {
        result = EncryptionHelper::encryptStringAsymmetric(certificate, e2e->paddingMode(), *e2e, data);
    }
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportError();
        return {};
    }
    return *result;
}

QByteArray FolderMetadata::decryptDataWithPrivateKey(const QByteArray &data, const QByteArray &certificateFingerprint) const
{
    const auto e2e = _account ? _account->e2e() : nullptr;
    std::optional<QByteArray> result;
    if (e2e) {
        // The fingerprint selects the certificate whose private key has to open the data.
        const auto information = e2e->getCertificateInformationByFingerprint(certificateFingerprint);
        result = EncryptionHelper::decryptStringAsymmetric(information, e2e->paddingMode(), *e2e, data);
    }
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportError();
        return {};
    }
    return *result;
}

// Works only once the setup has marked the metadata valid, so callers wait for setupComplete
// first.
bool FolderMetadata::addEncryptedFile(const EncryptedFile &f)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    if (!isOriginalFilenameValid(f.originalFilename)) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
        reportError();
        return false;
    }
    // Keeps one entry for a name: adding it again replaces the old entry and moves it to the end.
    // It runs after the checks, so a refused file does not cost the entry that was there.
    removeEncryptedFile(f.originalFilename);
    _files.append(f);
    return true;
}

bool FolderMetadata::removeEncryptedFile(const QString &originalFilename)
{
    for (auto it = _files.begin(); it != _files.end(); ++it) {
        if (it->originalFilename == originalFilename) {
            _files.erase(it);
            // Leaves at once because erase invalidates the iterator; only the first match is
            // removed.
            return true;
        }
    }
    return false;
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

}
