/*
 * Holds the end-to-end key state of an account, based on either a hardware token or a mnemonic,
 * and starts its setup. initialize() first checks the account, then reads the certificate from the
 * key chain or, where hardware tokens are enforced, uses the token already set up or searches for
 * one on a pool thread. Refusals emit initializationFinished(false) before initialize() returns,
 * so receivers must be connected beforehand. Padding and certificate type follow the kind of key
 * in use, and the CMS work is passed on to EncryptionHelper.
 */
#include "clientsideencryption.h"

#include "account.h"
#include "clientsideencryptioninternal.h"
#include "cmssignature.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>

#include <openssl/rsa.h>

namespace VRN {

Q_LOGGING_CATEGORY(lcCse, "brightmere.sync.clientsideencryption", QtInfoMsg)

ClientSideEncryption::ClientSideEncryption()
    : _prompts(ClientSideEncryptionPrompts::dialogs())
{
}

ClientSideEncryption::~ClientSideEncryption()
{
    // The search writes into the selector from a pool thread.
    _tokenSearch.waitForFinished();
    // The order matters: token certificates hold handles that are usable only while the libp11
    // context lives, so they are dropped first, then the slots, and the context last.
    _tokenCertificates.clear();
    _encryptionCertificate.clear();
    _tokenSlots.reset();
    _tokenContext.clear();
}

void ClientSideEncryption::setAccount(const AccountPtr &account)
{
    _account = account;
}

AccountPtr ClientSideEncryption::account() const
{
    // The account is not kept alive from here; the result is null once it is gone, and callers
    // have to check.
    return _account.toStrongRef();
}

void ClientSideEncryption::setPrompts(const ClientSideEncryptionPrompts &prompts)
{
    _prompts = prompts;
}

bool ClientSideEncryption::isInitialized() const
{
    return useTokenBasedEncryption() || !_mnemonic.isEmpty();
}

bool ClientSideEncryption::canDecrypt() const
{
    return isInitialized();
}

bool ClientSideEncryption::canEncrypt() const
{
    if (!isInitialized()) {
        return false;
    }
    // A token's certificate has to allow encryption itself; with a mnemonic, being initialized is
    // enough.
    if (useTokenBasedEncryption()) {
        return _encryptionCertificate.canEncrypt();
    }
    return true;
}

int ClientSideEncryption::paddingMode() const
{
    // Encrypting and decrypting must use the same padding, so values written for a token key
    // cannot be read with the mnemonic's mode, or the other way round.
    return useTokenBasedEncryption() ? RSA_PKCS1_PADDING : RSA_PKCS1_OAEP_PADDING;
}

QString ClientSideEncryption::getMnemonic() const
{
    return _mnemonic;
}

QByteArray ClientSideEncryption::getPrivateKey() const
{
    return _encryptionCertificate.getPrivateKeyData();
}

void ClientSideEncryption::setPrivateKey(const QByteArray &privateKey)
{
    _encryptionCertificate.setPrivateKeyData(privateKey);
}

QSslCertificate ClientSideEncryption::getCertificate() const
{
    return _encryptionCertificate.getCertificate();
}

const CertificateInformation &ClientSideEncryption::getCertificateInformation() const
{
    return _encryptionCertificate;
}

QSslKey ClientSideEncryption::getPublicKey() const
{
    return _encryptionCertificate.getSslPublicKey();
}

void ClientSideEncryption::setCertificate(const QSslCertificate &certificate)
{
    // Rebuilds the whole entry but carries the private key data over, so setPrivateKey() and
    // setCertificate() may come in either order. The type is the one that applies at the time of
    // this call.
    _encryptionCertificate = CertificateInformation(currentCertificateType(), _encryptionCertificate.getPrivateKeyData(),
        QSslCertificate(certificate));
}

CertificateInformation::CertificateType ClientSideEncryption::currentCertificateType() const
{
    return useTokenBasedEncryption() ? CertificateInformation::HardwareCertificate
                                     : CertificateInformation::SoftwareBrightmereCertificate;
}

ClientSideEncryptionTokenSelector *ClientSideEncryption::usbTokenInformation()
{
    return &_usbTokenInformation;
}

QByteArray ClientSideEncryption::generateSignatureCryptographicMessageSyntax(const QByteArray &data) const
{
    return EncryptionHelper::generateSignatureCryptographicMessageSyntax(_encryptionCertificate, data);
}

bool ClientSideEncryption::verifySignatureCryptographicMessageSyntax(const QByteArray &cmsContent,
    const QByteArray &data, const QList<QByteArray> &certificatePems) const
{
    return EncryptionHelper::verifySignatureCryptographicMessageSyntax(cmsContent, data, certificatePems);
}

bool ClientSideEncryption::checkEncryptionIsWorking(const CertificateInformation &candidate)
{
    // No token reset from here: the self-test runs while a token is being
    // set up, with the candidate's own context.
    return EncryptionHelper::checkEncryptionIsWorking(candidate, paddingMode());
}

void ClientSideEncryption::setMnemonic(const QString &mnemonic)
{
    // Setting the same words again neither raises the generation nor emits signals.
    if (_mnemonic == mnemonic) {
        return;
    }
    _mnemonic = mnemonic;
    // Raised before the signals, so connected slots already see the new generation along with the
    // new mnemonic.
    ++_mnemonicGeneration;
    emit canEncryptChanged();
    emit canDecryptChanged();
}

void ClientSideEncryption::initialize(QWidget *settingsDialog)
{
    qCInfo(lcCse) << "Initializing";

    // This strong reference keeps the account alive for the rest of the call.
    const auto account = this->account();
    if (!account) {
        qCWarning(lcCse) << "No account, cannot set up end-to-end encryption";
        emit initializationFinished(false);
        return;
    }
    if (!account->capabilities().clientSideEncryptionAvailable()) {
        qCInfo(lcCse) << "No Client side encryption available on server.";
        emit initializationFinished(false);
        return;
    }

    // Cleared for each run that passes the checks above, so nothing carries over from an earlier
    // one.
    _certificateRefetched = false;

    if (!account->enforceUseHardwareTokenEncryption()) {
        if (!account->credentials()) {
            qCWarning(lcCse) << "No credentials, cannot read the end-to-end keys";
            emit initializationFinished(false);
            return;
        }
        fetchCertificateFromKeyChain();
        return;
    }

    addExtraRootCertificates();
    // With a token already set up, no search is needed.
    if (_usbTokenInformation.isSetup()) {
        initializeHardwareTokenEncryption(settingsDialog);
        return;
    }
    if (account->e2eEncryptionKeysGenerationAllowed() && account->askUserForMnemonic()) {
        // The selector takes one search at a time; the running one reports.
        if (_tokenSearch.isRunning()) {
            qCInfo(lcCse) << "The search for token certificates is still running";
            emit initializationFinished(false);
            return;
        }
        emit startingDiscoveryEncryptionUsbToken();
        // The dialog may be closed while the search runs; the QPointer then turns null instead of
        // dangling.
        const QPointer<QWidget> dialog = settingsDialog;
        auto watcher = new QFutureWatcher<void>(this);
        // Connected before setFuture(), so that even a search that ends at once is noticed. With
        // this object as context, the lambda runs in its thread rather than on the pool, and no
        // longer once the object is destroyed.
        connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher, dialog] {
            completeHardwareTokenInitialization(dialog);
            watcher->deleteLater();
            emit finishedDiscoveryEncryptionUsbToken();
        });
        // Kept in a member so that the check above sees a running search and the destructor can
        // wait for it.
        _tokenSearch = _usbTokenInformation.searchForCertificates(account);
        watcher->setFuture(_tokenSearch);
        return;
    }
    // Reached when a token is enforced but none is set up, and either key generation or asking the
    // user is not allowed.
    emit initializationFinished(false);
}

void ClientSideEncryption::failedToInitialize()
{
    // The secrets are dropped before the signal, so receivers no longer find the old keys.
    forgetSensitiveData();
    emit initializationFinished(false);
}

void ClientSideEncryption::endRunKeepingKeys(const char *what, const QString &reason)
{
    // Unlike failedToInitialize(), this ends the run without forgetting anything, so keys from an
    // earlier run stay usable.
    qCWarning(lcCse) << what << reason << "- keeping the keys held so far";
    emit initializationFinished(false);
}

}
