/*
 * Settles certificate errors in a fixed order: a strict-transport-security policy refuses, earlier
 * approvals accept, and what is left goes to the user. When it returns true, certs holds the
 * certificates newly accepted.
 */
#include "ssldialogerrorhandler.h"

#include "account.h"
#include "sslerrordialog.h"

#include <QHstsPolicy>
#include <QLoggingCategory>
#include <QNetworkAccessManager>

namespace VRN {

Q_LOGGING_CATEGORY(lcSslErrorHandler, "brightmere.gui.sslerrorhandler", QtInfoMsg)

bool SslDialogErrorHandler::handleErrors(QList<QSslError> errors, const QSslConfiguration &, QList<QSslCertificate> *certs,
    AccountPtr account)
{
    if (!certs) {
        qCCritical(lcSslErrorHandler) << "Certs parameter required but is NULL!";
        return false;
    }
    if (!account) {
        return false;
    }
    // A policy counts if it names exactly the account's host and has not expired.
    if (const auto manager = account->networkAccessManager(); manager && manager->isStrictTransportSecurityEnabled()) {
        const auto host = account->url().host(QUrl::FullyDecoded);
        const auto policies = manager->strictTransportSecurityHosts();
        for (const auto &policy : policies) {
            if (policy.host(QUrl::FullyDecoded) == host && !policy.isExpired()) {
                qCInfo(lcSslErrorHandler) << "SSL certificate error, but HSTS is active. Rejecting connection.";
                return false;
            }
        }
    }
    SslErrorDialog dialog(account);
    // This has to run before exec(), because it also fills the report the dialog shows. If it
    // returns true, no error is open and the list handed back is empty.
    if (dialog.examineErrors(errors)) {
        *certs = dialog.unapprovedCertificates();
        return true;
    }
    // Pressing OK is not enough; the trust box must be ticked as well.
    if (dialog.exec() == QDialog::Accepted && dialog.trustConnection()) {
        *certs = dialog.unapprovedCertificates();
        return true;
    }
    return false;
}

}
