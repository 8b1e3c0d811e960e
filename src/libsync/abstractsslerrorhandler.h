#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace VRN {

// Decides on the SSL errors of an account's requests; the application's
// implementation asks the user.
class QUILLMOORSYNC_EXPORT AbstractSslErrorHandler
{
public:
    virtual ~AbstractSslErrorHandler() = default;
    // True lets the request continue; `certs` may receive certificates to
    // approve permanently.
    virtual bool handleErrors(QList<QSslError> errors, const QSslConfiguration &conf, QList<QSslCertificate> *certs,
        AccountPtr account) = 0;
};

}
