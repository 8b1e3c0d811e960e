#pragma once

#include "quillmoorsynclib.h"

#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

namespace VRN {

// Trust anchors for checking certificates found on hardware tokens: the
// system's trusted certificates plus the PEM certificates of an optional
// extra folder. The extra certificates serve these checks only; they are
// never added to the TLS configuration of the process.
class QUILLMOORSYNC_EXPORT TokenCertificateTrust
{
public:
    // Folder whose *.pem, *.crt and *.cer files (PEM) are extra trust
    // anchors; empty for none (the default).
    static void setExtraCaFolder(const QString &folder);
    static QString extraCaFolder();

    // The certificates currently found in the extra folder.
    static QList<QSslCertificate> extraCaCertificates();

    // Verifies the one-certificate chain without a host name and returns the
    // errors found, in the terms of QSslError.
    static QList<QSslError> verify(const QSslCertificate &certificate);
};

}
