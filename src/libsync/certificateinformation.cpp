/*
 * Ties an encryption certificate to its private key, which sits either on a PKCS#11 token or as
 * bytes in memory, and converts both into the key objects that OpenSSL code uses. Four flags
 * record what is wrong with the certificate; true means a problem. Constructors set them,
 * canEncrypt() and userCertificateNeedsMigration() read them, and decryption ignores them.
 * verify() is separate: it returns a new list of errors and leaves the flags alone.
 */
#include "certificateinformation.h"

#include "bio.h"
#include "tokencertificatetrust.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QSslCertificateExtension>

#include <libp11.h>
#include <openssl/bio.h>

Q_LOGGING_CATEGORY(lcCertificateInformation, "brightmere.sync.clientsideencryption", QtInfoMsg)

namespace VRN {

namespace {
    const auto extendedKeyUsageOid = QStringLiteral("2.5.29.37");
    const auto emailProtectionUsage = QStringLiteral("E-mail Protection");
}

// An empty certificate gets the invalid flag, so a default-constructed value can't encrypt.
CertificateInformation::CertificateInformation()
{
    checkEncryptionCertificate();
}

// The token pointer is only stored, and clear() merely nulls it, so the PKCS#11 structure has to
// outlive this object.
CertificateInformation::CertificateInformation(PKCS11_cert_st *tokenCertificate, QSslCertificate &&certificate)
    : _tokenCertificate(tokenCertificate)
    , _certificate(std::move(certificate))
    , _certificateType(HardwareCertificate)
{
    checkEncryptionCertificate();
}

CertificateInformation::CertificateInformation(CertificateType type, const QByteArray &privateKey, QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
    , _certificateType(type)
{
    if (!privateKey.isEmpty()) {
        _privateKeyData = privateKey;
    }
    if (_certificateType == SoftwareBrightmereCertificate) {
        // Software certificates come from the server and are trusted as they are.
        clearCertificateValidityFlags();
    } else {
        checkEncryptionCertificate();
    }
}

// Compares certificates alone: the token pointer, private key and flags play no part, and two
// values without a certificate are equal.
bool CertificateInformation::operator==(const CertificateInformation &other) const
{
    return _certificate.digest(QCryptographicHash::Sha256) == other._certificate.digest(QCryptographicHash::Sha256);
}

// Setting the flags matters if the object is used again: after setPrivateKeyData() it can decrypt,
// but it still can't encrypt.
void CertificateInformation::clear()
{
    _tokenCertificate = nullptr;
    _privateKeyData.clear();
    _certificate.clear();
    setAllValidityFlags();
}

void CertificateInformation::setPrivateKeyData(const QByteArray &privateKey)
{
    _privateKeyData = privateKey;
}

bool CertificateInformation::canEncrypt() const
{
    return (_tokenCertificate || !_certificate.isNull()) && !_certificateExpired && !_certificateNotYetValid
        && !_certificateRevoked && !_certificateInvalid;
}

// Validity is left out on purpose of the test: an expired certificate whose key is present still
// reports true, so data encrypted earlier stays readable.
bool CertificateInformation::canDecrypt() const
{
    return _tokenCertificate || !_privateKeyData.isEmpty();
}

bool CertificateInformation::isSelfSigned() const
{
    return _certificate.isSelfSigned();
}

bool CertificateInformation::sensitiveDataRemaining() const
{
    return _tokenCertificate && !_privateKeyData.isEmpty() && !_certificate.isNull();
}

// Concerns token certificates only; a software certificate reports false whatever its flags say.
bool CertificateInformation::userCertificateNeedsMigration() const
{
    return _tokenCertificate
        && (_certificateExpired || _certificateNotYetValid || _certificateRevoked || _certificateInvalid);
}

PKey CertificateInformation::getEvpPrivateKey() const
{
    if (_tokenCertificate) {
        // libp11 looks up the private key that belongs to this certificate on the token; it
        // returns null if there is none.
        return PKey::readHardwareTokenPrivateKey(PKCS11_find_key(_tokenCertificate));
    }
    // An empty key is logged but not returned early, so callers must check the key they get back.
    if (_privateKeyData.isEmpty()) {
        qCWarning(lcCertificateInformation) << "Private key is empty. Could not encrypt.";
    }
    Bio privateKeyBio;
    BIO_write(privateKeyBio, _privateKeyData.constData(), static_cast<int>(_privateKeyData.size()));
    return PKey::readPrivateKey(privateKeyBio);
}

// Works for token and software certificates alike, since the public key is part of the
// certificate. It goes from Qt to OpenSSL as PEM text through a memory buffer.
PKey CertificateInformation::getEvpPublicKey() const
{
    const auto publicKey = _certificate.publicKey();
    if (publicKey.isNull()) {
        qCWarning(lcCertificateInformation) << "Public key is null. Could not encrypt.";
    }
    Bio publicKeyBio;
    const auto publicKeyPem = publicKey.toPem();
    BIO_write(publicKeyBio, publicKeyPem.constData(), static_cast<int>(publicKeyPem.size()));
    return PKey::readPublicKey(publicKeyBio);
}

// Returns null for a software certificate even when it can decrypt; getEvpPrivateKey() covers both
// kinds.
PKCS11_key_st *CertificateInformation::getPkcs11PrivateKey() const
{
    if (!canDecrypt() || !_tokenCertificate) {
        return nullptr;
    }
    return PKCS11_find_key(_tokenCertificate);
}

QSslKey CertificateInformation::getSslPublicKey() const
{
    return _certificate.publicKey();
}

// Base64 of the raw 32-byte digest, thus 44 characters, and not the usual hexadecimal form.
QByteArray CertificateInformation::sha256Fingerprint() const
{
    return _certificate.digest(QCryptographicHash::Sha256).toBase64();
}

QList<QSslError> CertificateInformation::verify() const
{
    auto errors = TokenCertificateTrust::verify(_certificate);

    bool emailProtection = false;
    const auto extensions = _certificate.extensions();
    for (const auto &extension : extensions) {
        if (extension.oid() != extendedKeyUsageOid) {
            continue;
        }
        const auto usages = extension.value().toList();
        for (const auto &usage : usages) {
            // Compares the display text that OpenSSL gives for this usage, so the constant must
            // match it to the letter.
            if (usage.toString() == emailProtectionUsage) {
                emailProtection = true;
                break;
            }
        }
    }
    // A certificate without the extension ends here too. This purpose test exists only in
    // verify(); the validity flags don't reflect it.
    if (!emailProtection) {
        errors.append(QSslError(QSslError::InvalidPurpose, _certificate));
    }
    return errors;
}

void CertificateInformation::checkEncryptionCertificate()
{
    // Reset first, so that a repeated check doesn't keep the result of an earlier one.
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;

    // Nothing to verify: an empty value is simply unusable.
    if (_certificate.isNull()) {
        _certificateInvalid = true;
        return;
    }

    const auto errors = TokenCertificateTrust::verify(_certificate);
    for (const auto &error : errors) {
        qCWarning(lcCertificateInformation) << "certificate validation error" << error;
        // Flags add up over the list: an expired and self-signed certificate gets both the expired
        // flag and, through the default branch, the invalid flag.
        switch (error.error()) {
        case QSslError::CertificateNotYetValid:
            _certificateNotYetValid = true;
            break;
        case QSslError::CertificateExpired:
            _certificateExpired = true;
            break;
        case QSslError::CertificateRevoked:
            _certificateRevoked = true;
            break;
        case QSslError::NoError:
            break;
        default:
            _certificateInvalid = true;
            break;
        }
    }
}

void CertificateInformation::clearCertificateValidityFlags()
{
    _certificateExpired = false;
    _certificateNotYetValid = false;
    _certificateRevoked = false;
    _certificateInvalid = false;
}

// Marks the certificate unusable without running any verification.
void CertificateInformation::setAllValidityFlags()
{
    _certificateExpired = true;
    _certificateNotYetValid = true;
    _certificateRevoked = true;
    _certificateInvalid = true;
}

}
