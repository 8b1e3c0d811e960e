/*
 * Takes a bm: link apart, decides whether it is acceptable and hands it to the part of the program
 * that carries it out. handleUri relies on parseUri, which returns either an action or a refusal
 * with its message. A login server must pass isValidServerUrl and then isServerUrlAllowed, which
 * compares URLs in the form normalizedServerUrl gives them. No state is kept here between calls.
 */
#include "urischemehandler.h"

#include "configfile.h"
#include "socketapi/editlocallymanager.h"
#include "tray/systray.h"
#include "theme.h"
#include "wizard/harrowfieldsetupwizard.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VRN::UriSchemeHandler {

Q_LOGGING_CATEGORY(lcUriSchemeHandler, "brightmere.gui.urischemehandler", QtInfoMsg)

namespace {
    const QString serverPrefix = QStringLiteral("/server:");

    // Works on a copy in which url is already filled in. serverUrl is still empty in a refusal,
    // because parseUri sets it only on success.
    ParsedUri refuse(ParsedUri parsed, const char *message)
    {
        parsed.action = Action::Invalid;
        parsed.errorMessage = QString::fromLatin1(message);
        return parsed;
    }

    void showUriError(const QString &message)
    {
        Systray::instance()->showMessage(QCoreApplication::translate("UriSchemeHandler", "Could not handle link"), message,
            QSystemTrayIcon::Warning);
    }
}

// A host is required as well as an http or https scheme, so "example.com" without a scheme fails,
// and so does "https:" followed by a path alone.
bool isValidServerUrl(const QUrl &url)
{
    return url.isValid() && !url.isRelative() && !url.host(QUrl::FullyDecoded).isEmpty()
        && (url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
            || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0);
}

QUrl normalizedServerUrl(const QUrl &url)
{
    auto normalized = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
        | QUrl::StripTrailingSlash | QUrl::NormalizePathSegments);
    normalized.setScheme(normalized.scheme().toLower());
    normalized.setHost(normalized.host().toLower());
    if ((normalized.port() == 80 && normalized.scheme() == QLatin1String("http"))
        || (normalized.port() == 443 && normalized.scheme() == QLatin1String("https"))) {
        normalized.setPort(-1);
    }
    if (normalized.path() == QLatin1String("/")) {
        normalized.setPath(QString());
    }
    return normalized;
}

QList<QUrl> allowedServerUrls(const QString &text)
{
    QList<QUrl> candidates;
    QJsonParseError error;
    const auto json = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError && json.isArray()) {
        for (const auto &entry : json.array()) {
            candidates.append(QUrl(entry.toObject().value(QStringLiteral("url")).toString()));
        }
    } else {
        candidates.append(QUrl(text));
    }
    QList<QUrl> allowed;
    for (const auto &candidate : std::as_const(candidates)) {
        if (isValidServerUrl(candidate)) {
            allowed.append(candidate);
        }
    }
    return allowed;
}

// A restriction in the configuration comes first; the theme's URL counts only when the theme also
// forces it. With neither, every URL passes. A restriction that holds no valid URL gives an empty
// list, for which any_of is false, so no server is accepted then.
bool isServerUrlAllowed(const QUrl &url)
{
    auto restriction = ConfigFile().overrideServerUrl();
    if (restriction.isEmpty()) {
        const auto theme = Theme::instance();
        if (theme->overrideServerUrl().isEmpty() || !theme->forceOverrideServerUrl()) {
            return true;
        }
        restriction = theme->overrideServerUrl();
    }
    const auto wanted = normalizedServerUrl(url);
    const auto allowed = allowedServerUrls(restriction);
    return std::any_of(allowed.cbegin(), allowed.cend(), [&wanted](const QUrl &entry) { return normalizedServerUrl(entry) == wanted; });
}

ParsedUri parseUri(const QUrl &url)
{
    ParsedUri parsed;
    parsed.url = url;
    if (!url.isValid()) {
        return refuse(parsed, "The supplied URL is invalid.");
    }
    if (url.scheme() != QLatin1String("bm")) {
        return refuse(parsed, "The supplied URL does not use the supported scheme.");
    }
    const auto action = url.host().toCaseFolded();
    // Only the host part decides here; handleUri passes the whole link on.
    if (action == QLatin1String("open")) {
        parsed.action = Action::Open;
        return parsed;
    }
    if (action != QLatin1String("login")) {
        return refuse(parsed, "The supplied URL action is not supported.");
    }
    const auto path = url.path(QUrl::FullyDecoded);
    if (!path.startsWith(serverPrefix)) {
        return refuse(parsed, "The login URL must use the bm://login/server:{server} path.");
    }
    const QUrl server(path.mid(serverPrefix.size()), QUrl::TolerantMode);
    if (!isValidServerUrl(server)) {
        return refuse(parsed, "The login URL contains an invalid server URL.");
    }
    if (!isServerUrlAllowed(server)) {
        return refuse(parsed, "The login URL is not allowed by the configured server restriction.");
    }
    parsed.action = Action::Login;
    parsed.serverUrl = server;
    return parsed;
}

bool handleUri(const QUrl &url)
{
    const auto parsed = parseUri(url);
    switch (parsed.action) {
    case Action::Open:
        EditLocallyManager::instance()->handleRequest(url);
        return true;
    case Action::Login:
        // SLOT() turns the name into a string that is looked up at run time, so renaming the slot
        // on the application object gives no compile error here.
        HarrowfieldSetupWizard::runWizardForLoginFlow(QCoreApplication::instance(), SLOT(slotharrowfieldWizardDone(int)),
            parsed.serverUrl, nullptr);
        return true;
    case Action::Invalid:
        break;
    }
    qCWarning(lcUriSchemeHandler) << "Could not handle URI scheme request:" << parsed.errorMessage;
    showUriError(parsed.errorMessage);
    return false;
}

}
