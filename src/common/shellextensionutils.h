#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The messages between the program and the file manager's thumbnail and
// custom-state extensions: one compact JSON object each way per connection.
// Compiled into the program, not the library.
namespace VfsShellExtensions {

QString serverNameForAppName(const QString &appName);
QString defaultServerName();

namespace Protocol {
    inline constexpr auto ThumbnailProviderRequestKey = "thumbnailProviderRequest";
    inline constexpr auto ThumbnailProviderRequestFilePathKey = "filePath";
    inline constexpr auto ThumbnailProviderRequestFileSizeKey = "fileSize";
    inline constexpr auto ThumbnailProviderResponseKey = "thumbnailData";
    inline constexpr auto CustomStateProviderRequestKey = "customStateProviderRequest";
    inline constexpr auto CustomStateProviderFilePathKey = "filePath";
    inline constexpr auto CustomStateDataKey = "customStateData";
    inline constexpr auto CustomStateStatesKey = "states";
    inline constexpr auto Version = "2.0";

    // The message with "version" set, compact, members sorted by name.
    QByteArray toJsonMessage(const QVariantMap &message);
    // Whether "version" holds the text "2.0"; warns otherwise.
    bool validateProtocolVersion(const QVariantMap &message);
}

}
