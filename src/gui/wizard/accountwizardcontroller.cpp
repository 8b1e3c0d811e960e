#include "accountwizardcontroller.h"

#include "configfile.h"
#include "urischemehandler.h"

namespace VRN {

AccountWizardController::AccountWizardController(QObject *parent)
    : QObject(parent)
{
}

bool AccountWizardController::setServerUrl(const QUrl &url)
{
    const auto overrides = ConfigFile().overrideServerUrl();
    if (!overrides.isEmpty()) {
        const auto wanted = UriSchemeHandler::normalizedServerUrl(url);
        const auto allowed = UriSchemeHandler::allowedServerUrls(overrides);
        if (std::none_of(allowed.cbegin(), allowed.cend(),
                [&wanted](const QUrl &entry) { return UriSchemeHandler::normalizedServerUrl(entry) == wanted; })) {
            return false;
        }
    }
    _serverUrl = url;
    return true;
}

void AccountWizardController::submitServerUrl()
{
}

}
