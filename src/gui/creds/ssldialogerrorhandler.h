#pragma once

#include "abstractsslerrorhandler.h"

namespace VRN {

// Decides on certificates the system does not trust: those the user
// approved before pass; for others it asks the user in the modal
// certificate-error dialog. A host under a strict-transport-security
// policy is refused without asking. GUI thread only.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

}
