#pragma once

#include "quillmoorsynclib.h"

#include <QByteArray>

namespace VRN {

class PKey;

namespace EncryptionHelper {

    // A PKCS#10 certificate signing request in PEM for the public key of
    // keyPair, signed with SHA-256 by signingKey. The subject is C, ST, L, O
    // and CN (commonName, as given), each in its own relative distinguished
    // name. Empty on failure.
    QUILLMOORSYNC_EXPORT QByteArray generateCertificateSigningRequest(const PKey &keyPair, const PKey &signingKey,
        const QByteArray &commonName);
}

}
