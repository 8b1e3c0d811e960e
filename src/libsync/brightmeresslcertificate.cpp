/*
 * Constructs the thin wrapper around QSslCertificate, either without input or by copying or moving
 * an existing certificate.
 */
#include "brightmeresslcertificate.h"

namespace VRN {

BrightmereSslCertificate::BrightmereSslCertificate()
    : _certificate(QByteArray(), QSsl::Pem)
{
}

BrightmereSslCertificate::BrightmereSslCertificate(const QSslCertificate &certificate)
    : _certificate(certificate)
{
}

BrightmereSslCertificate::BrightmereSslCertificate(QSslCertificate &&certificate)
    : _certificate(std::move(certificate))
{
}

}
