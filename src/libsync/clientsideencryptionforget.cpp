// Forgetting the account's end-to-end keys on this device: memory and
// keychain; the server's copies stay.

#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptioninternal.h"

#include <qt6keychain/keychain.h>

namespace VRN {

using namespace E2eKeychain;

namespace {
    // A missing entry counts as deleted.
    bool deletionSucceeded(const QKeychain::Job *job)
    {
        // An entry that was never written has to count too: otherwise handleMnemonicDeleted()
        // would return early, and a mnemonic held in memory alone would stay there.
        return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
    }
}

bool ClientSideEncryption::sensitiveDataRemaining() const
{
    // Looks at memory only, not at the keychain; one filled value is enough for true.
    return !_encryptionCertificate.getPrivateKeyData().isEmpty() || !_encryptionCertificate.getCertificate().isNull()
        || !_mnemonic.isEmpty() || !_usbTokenInformation.sha256Fingerprint().isEmpty()
        || _encryptionCertificate.sensitiveDataRemaining();
}

void ClientSideEncryption::forgetSensitiveData()
{
    // With nothing in memory no deletion is started, and the end is reported at once.
    if (!sensitiveDataRemaining()) {
        checkAllSensitiveDataDeleted();
        return;
    }

    const auto account = this->account();
    // The keychain keys contain the user name, so without credentials the deletions would aim at
    // other entries. Memory stays as it is too.
    if (!account || !account->credentials()) {
        return;
    }

    // These only start the deletions. The mnemonic is not cleared below: it stays in memory until
    // its own deletion is confirmed, which holds back sensitiveDataForgotten() until then.
    deleteKeychainEntry(account, privateKeySuffix, &ClientSideEncryption::handlePrivateKeyDeleted);
    deleteKeychainEntry(account, certificateSuffix, &ClientSideEncryption::handleCertificateDeleted);
    deleteKeychainEntry(account, mnemonicSuffix, &ClientSideEncryption::handleMnemonicDeleted);

    _usbTokenInformation.setSha256Fingerprint({});
    account->setEncryptionCertificateFingerprint({});

    _tokenCertificates.clear();
    _encryptionCertificate.clear();
    // libp11 releases slots through their context, so they have to go before the context is
    // cleared.
    _tokenSlots.reset();
    _tokenContext.clear();

    // Sent after the clearing, so that a listener reading the properties again sees the new state.
    emit canDecryptChanged();
    emit canEncryptChanged();
    emit userCertificateNeedsMigrationChanged();
}

// The key and the certificate were cleared when forgetting started; a
// reply does not clear them again, since by then they may hold keys that a
// later step of the set-up fetched.

void ClientSideEncryption::handlePrivateKeyDeleted(const QKeychain::Job *incoming)
{
    // A failed deletion is only logged; this reply then triggers neither the signal nor the check
    // for the end.
    if (!deletionSucceeded(incoming)) {
        qCWarning(lcCse) << "Private key could not be deleted:" << incoming->errorString();
        return;
    }
    qCDebug(lcCse) << "Private key successfully deleted from keychain. Clearing.";
    emit privateKeyDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleCertificateDeleted(const QKeychain::Job *incoming)
{
    if (!deletionSucceeded(incoming)) {
        qCWarning(lcCse) << "Certificate could not be deleted:" << incoming->errorString();
        return;
    }
    qCDebug(lcCse) << "Certificate successfully deleted from keychain. Clearing.";
    emit certificateDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handleMnemonicDeleted(const QKeychain::Job *incoming)
{
    if (!deletionSucceeded(incoming)) {
        qCWarning(lcCse) << "Mnemonic could not be deleted:" << incoming->errorString();
        return;
    }
    qCDebug(lcCse) << "Mnemonic successfully deleted from keychain. Clearing.";
    // Only the mnemonic this deletion was started for; a newer one stays.
    if (incoming->property("mnemonicGeneration").toULongLong() == _mnemonicGeneration) {
        // Reached when job and member both hold, say, 3; had a new mnemonic raised the member to 4
        // meanwhile, it would be kept.
        setMnemonic(QString());
    }
    emit mnemonicDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::handlePublicKeyDeleted(const QKeychain::Job *incoming)
{
    if (!deletionSucceeded(incoming)) {
        qCWarning(lcCse) << "Public key could not be deleted:" << incoming->errorString();
        return;
    }
    emit publicKeyDeleted();
    checkAllSensitiveDataDeleted();
}

void ClientSideEncryption::checkAllSensitiveDataDeleted()
{
    // Also true while the mnemonic's reply is still due, so the warning can appear during a normal
    // run. A remaining token fingerprint leads here too, though the log does not name it.
    if (sensitiveDataRemaining()) {
        qCWarning(lcCse) << "Some sensitive data emaining:"
                         << "Private key:" << (_encryptionCertificate.getPrivateKeyData().isEmpty() ? "is empty" : "is not empty")
                         << "Certificate is null:" << (_encryptionCertificate.getCertificate().isNull() ? "true" : "false")
                         << "Mnemonic:" << (_mnemonic.isEmpty() ? "is empty" : "is not empty");
        return;
    }
    emit sensitiveDataForgotten();
}

}
