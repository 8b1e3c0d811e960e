#pragma once

#include <QString>

namespace VRN {

// Paths, identifiers and settings keys that several parts of the program share.
inline const QString notificationsApiPath = QStringLiteral("ocs/v2.php/apps/notifications/api/v2/notifications");
inline const QString internalLinkShareId = QStringLiteral("__internalLinkShareId__");
inline const QString placeholderLinkShareId = QStringLiteral("__placeholderLinkShareId__");
inline const QString secureFileDropPlaceholderLinkShareId = QStringLiteral("__secureFileDropPlaceholderLinkShareId__");
inline const QString sharesApiPath = QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares");
inline const QString autoUpdateAttemptedKey = QStringLiteral("Updater/autoUpdateAttempted");
inline const QString updateAvailableKey = QStringLiteral("Updater/updateAvailable");
inline const QString updateTargetVersionKey = QStringLiteral("Updater/updateTargetVersion");
inline const QString updateTargetVersionStringKey = QStringLiteral("Updater/updateTargetVersionString");
// The settings groups of the accounts and of their folders, and the version key each group carries.
inline const QString accountsSettingsGroup = QStringLiteral("Accounts");
inline const QString foldersSettingsGroup = QStringLiteral("Folders");
inline const QString multifoldersSettingsGroup = QStringLiteral("Multifolders");
inline const QString foldersWithPlaceholdersSettingsGroup = QStringLiteral("FoldersWithPlaceholders");
inline const QString settingsVersionKey = QStringLiteral("version");

}
