#pragma once

#include "abstractsslerrorhandler.h"

namespace VRN {

// Decides on certificates the system does not trust. The certificate dialog
// of the login flows will ask the user; until then only certificates the
// user approved before (kept with the account) pass.
class SslDialogErrorHandler : public AbstractSslErrorHandler
{
public:
    bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) override;
};

}
