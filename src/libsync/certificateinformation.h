#pragma once

#include "quillmoorsynclib.h"

#include "pkey.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QSslKey>

struct PKCS11_cert_st;
struct PKCS11_key_st;

namespace VRN {

// One certificate with the means to use its private key: PEM key data in
// memory, or a key on a PKCS#11 hardware token.
class QUILLMOORSYNC_EXPORT CertificateInformation
{
public:
    enum CertificateType : int {
        SoftwareBrightmereCertificate = 0,
        HardwareCertificate = 1,
    };

    CertificateInformation();
    // A certificate on a hardware token; the handle is not owned and stays
    // usable while the libp11 context that found it lives.
    CertificateInformation(PKCS11_cert_st *tokenCertificate, QSslCertificate &&certificate);
    CertificateInformation(CertificateType type, const QByteArray &privateKey, QSslCertificate &&certificate);

    bool operator==(const CertificateInformation &other) const;

    void clear();
    void setPrivateKeyData(const QByteArray &privateKey);

    const QSslCertificate &getCertificate() const { return _certificate; }
    const QByteArray &getPrivateKeyData() const { return _privateKeyData; }
    CertificateType certificateType() const { return _certificateType; }
    PKCS11_cert_st *tokenCertificate() const { return _tokenCertificate; }

    bool canEncrypt() const;
    bool canDecrypt() const;
    bool isSelfSigned() const;
    bool sensitiveDataRemaining() const;
    bool userCertificateNeedsMigration() const;

    bool certificateExpired() const { return _certificateExpired; }
    bool certificateNotYetValid() const { return _certificateNotYetValid; }
    bool certificateRevoked() const { return _certificateRevoked; }
    bool certificateInvalid() const { return _certificateInvalid; }

    PKey getEvpPrivateKey() const;
    PKey getEvpPublicKey() const;
    PKCS11_key_st *getPkcs11PrivateKey() const;
    QSslKey getSslPublicKey() const;

    // Base64 of the SHA-256 digest of the certificate.
    QByteArray sha256Fingerprint() const;

    // Verification errors of the certificate, plus an invalid-purpose error
    // when it may not be used for e-mail protection.
    QList<QSslError> verify() const;

    void checkEncryptionCertificate();
    void clearCertificateValidityFlags();

private:
    void setAllValidityFlags();

    PKCS11_cert_st *_tokenCertificate = nullptr;
    QByteArray _privateKeyData;
    QSslCertificate _certificate;
    CertificateType _certificateType = SoftwareBrightmereCertificate;
    bool _certificateExpired = true;
    bool _certificateNotYetValid = true;
    bool _certificateRevoked = true;
    bool _certificateInvalid = true;
};

}
