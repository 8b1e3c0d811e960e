/*
 * Turns a type name into a new credentials object. The comparison is case-sensitive, and an
 * unknown name gives a warning and DummyCredentials, so callers get an object in every case.
 */
#include "credentialsfactory.h"

#include "dummycredentials.h"
#include "httpcredentialsgui.h"
#include "webflowcredentials.h"

#include <QLoggingCategory>

namespace VRN {

Q_LOGGING_CATEGORY(lcCredentialsFactory, "brightmere.gui.credentials", QtInfoMsg)

AbstractCredentials *CredentialsFactory::create(const QString &type)
{
    // An empty type counts as "http".
    if (type == QLatin1String("http") || type.isEmpty()) {
        return new HttpCredentialsGui;
    }
    if (type == QLatin1String("dummy")) {
        return new DummyCredentials;
    }
    if (type == QLatin1String("webflow")) {
        return new WebFlowCredentials;
    }
    qCWarning(lcCredentialsFactory, "Unknown credentials type: %s", qPrintable(type));
    return new DummyCredentials;
}

}
