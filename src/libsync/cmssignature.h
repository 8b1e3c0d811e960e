#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>
#include <QList>

namespace VRN {

class CertificateInformation;

namespace EncryptionHelper {

    // Detached CMS signature (DER) of data, made with the certificate and
    // its private key (software or token); empty when none could be made.
    QUILLMOORSYNC_EXPORT QByteArray generateSignatureCryptographicMessageSyntax(
        const CertificateInformation &certificate, const QByteArray &data);

    // True when signature is a valid detached CMS signature of data made
    // with the key of one of the given PEM certificates. Certificates
    // carried inside the signature are not trusted for this.
    QUILLMOORSYNC_EXPORT bool verifySignatureCryptographicMessageSyntax(const QByteArray &signature,
        const QByteArray &data, const QList<QByteArray> &certificatePems);
}

}
