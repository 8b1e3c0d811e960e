#pragma once

#include "quillmoorsynclib.h"

#include <QSslCertificate>

namespace VRN {

// A certificate as the value of the user-id to certificate table of the key
// exchange; the default value is a null certificate.
class QUILLMOORSYNC_EXPORT BrightmereSslCertificate
{
public:
    BrightmereSslCertificate();
    BrightmereSslCertificate(const QSslCertificate &certificate);
    BrightmereSslCertificate(QSslCertificate &&certificate);

    BrightmereSslCertificate(const BrightmereSslCertificate &) = default;
    BrightmereSslCertificate(BrightmereSslCertificate &&) = default;
    BrightmereSslCertificate &operator=(const BrightmereSslCertificate &) = default;
    BrightmereSslCertificate &operator=(BrightmereSslCertificate &&) = default;

    operator QSslCertificate() const { return _certificate; }
    operator QSslCertificate() { return _certificate; }

    QSslCertificate &get() { return _certificate; }
    const QSslCertificate &get() const { return _certificate; }

private:
    QSslCertificate _certificate;
};

}
