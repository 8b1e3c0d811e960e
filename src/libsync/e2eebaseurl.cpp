/*
 * Fills "v1" or "v2" into a fixed path template, chosen by the encryption version in the account's
 * capabilities.
 */
#include "e2eebaseurl.h"

#include "account.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcE2eeBaseUrl, "brightmere.sync.clientsideencryption", QtInfoMsg)

QString e2eeBaseUrl(const AccountPtr &account)
{
    const auto base = QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/");
    // A null account is logged and gets the "v1" path, not an empty one.
    if (!account) {
        qCWarning(lcE2eeBaseUrl) << "Account must be not null!";
        return base.arg(QStringLiteral("v1"));
    }
    return base.arg(account->capabilities().clientSideEncryptionVersion() >= 2.0 ? QStringLiteral("v2")
                                                                                  : QStringLiteral("v1"));
}

}
