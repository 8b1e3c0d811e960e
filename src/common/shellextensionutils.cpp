/*
 * Builds the server name and the JSON messages for the shell extensions' IPC. Outgoing messages
 * get the protocol version stamped on them, and validateProtocolVersion checks the same field on a
 * received map.
 */
#include "shellextensionutils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace VfsShellExtensions {

Q_LOGGING_CATEGORY(lcShellExtensionUtils, "brightmere.gui.shellextensionutils", QtInfoMsg)

QString serverNameForAppName(const QString &appName)
{
    return appName + QStringLiteral(":VfsShellExtensionsServer");
}

QString defaultServerName()
{
    return serverNameForAppName(QStringLiteral("Quillmoor"));
}

QByteArray Protocol::toJsonMessage(const QVariantMap &message)
{
    // Works on a copy, so the caller's map stays unchanged; a "version" entry already in it is
    // replaced.
    auto withVersion = message;
    withVersion.insert(QStringLiteral("version"), QString::fromLatin1(Version));
    // A byte array (the thumbnail's Base64 text) goes as the string of its characters.
    for (auto it = withVersion.begin(); it != withVersion.end(); ++it) {
        if (it->typeId() == QMetaType::QByteArray) {
            *it = QString::fromLatin1(it->toByteArray());
        }
    }
    return QJsonDocument(QJsonObject::fromVariantMap(withVersion)).toJson(QJsonDocument::Compact);
}

bool Protocol::validateProtocolVersion(const QVariantMap &message)
{
    const auto version = message.value(QStringLiteral("version"));
    // The type is checked too: a JSON number 2.0 or a missing entry is refused, and just the
    // string "2.0" passes.
    if (version.typeId() == QMetaType::QString && version.toString() == QLatin1String(Version)) {
        return true;
    }
    qCWarning(lcShellExtensionUtils) << "Invalid shell extensions IPC protocol: " << version << " vs " << Version;
    return false;
}

}
