/*
 * Defines shared strings as inline constants, so each source file that includes the header refers
 * to the same QString object instead of holding a copy of its own.
 */
#pragma once

#include <QString>

namespace VRN {

// Paths, identifiers and settings keys that several parts of the program share.
inline const QString notificationsApiPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
inline const QString internalLinkShareId = QStringLiteral("__internalLinkShareId__");
inline const QString placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
inline const QString secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");
// Like notificationsApiPath, this starts without a slash, unlike the request paths built by the
// governance jobs.
inline const QString sharesApiPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");
inline const QString autoUpdateAttemptedKey = QStringLiteral("Updater/autoUpdateAttempted");
inline const QString updateAvailableKey = QStringLiteral("Updater/updateAvailable");
inline const QString updateTargetVersionKey = QStringLiteral("Updater/updateTargetVersion");
inline const QString updateTargetVersionStringKey = QStringLiteral("Updater/updateTargetVersionString");

}
