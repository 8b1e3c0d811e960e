#pragma once

#include <QList>
#include <QString>
#include <QUrl>

namespace VRN::UriSchemeHandler {

// Links of the program's scheme "bm": "bm://open/..." opens a server file
// for local editing, "bm://login/server:<url>" starts the account wizard
// for that server.
enum class Action {
    Invalid = 0,
    Open = 1,
    Login = 2,
};

struct ParsedUri
{
    Action action = Action::Invalid;
    QUrl url;
    QUrl serverUrl;
    QString errorMessage;
};

ParsedUri parseUri(const QUrl &url);
// True when the link was valid and handed over; a refused link is logged
// and shown as a tray message.
bool handleUri(const QUrl &url);

bool isValidServerUrl(const QUrl &url);
bool isServerUrlAllowed(const QUrl &url);
QUrl normalizedServerUrl(const QUrl &url);
QList<QUrl> allowedServerUrls(const QString &text);

}
