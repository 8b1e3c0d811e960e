/*
 * Accepts a list of TLS errors only if the certificate of each is among those approved for the
 * account; the first that is not ends the check.
 */
#include "ssldialogerrorhandler.h"

#include "account.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcSslErrorHandler, "brightmere.gui.sslerrorhandler", QtInfoMsg)

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *,
    AccountPtr account)
{
    // Without an account there is no approved list to compare with.
    if (!account) {
        return false;
    }
    const auto approved = account->approvedCerts();
    for (const auto &error : std::as_const(errors)) {
        if (!approved.contains(error.certificate())) {
            qCWarning(lcSslErrorHandler) << "Refusing untrusted certificate:" << error.errorString();
            return false;
        }
    }
    return true;
}

}
