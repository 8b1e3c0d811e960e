#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace VRN::Utility {

// --- Paths, URLs, ETags and file names ---------------------------------

// "a" -> "a/"; unchanged when it already ends with "/"; "" -> "/".
DORV_EXPORT QString trailingSlashPath(const QString &path);
// "a" -> "/a"; unchanged when it already starts with "/".
DORV_EXPORT QString leadingSlashPath(const QString &path);
// Drops one leading "/" from paths longer than one character.
DORV_EXPORT QString noLeadingSlashPath(const QString &path);
// Drops one trailing "/" from paths longer than one character.
DORV_EXPORT QString noTrailingSlashPath(const QString &path);

// Appends `concatPath` to the URL's path with exactly one "/" between them and
// replaces the URL's query with `queryItems`.
DORV_EXPORT QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems = {});
DORV_EXPORT QUrl concatUrlPath(const QString &url, const QString &concatPath, const QUrlQuery &queryItems = {});

// The part of `fullRemotePath` below the sync folder's remote root, without
// slashes around it; the full path unchanged when it lies outside the root.
DORV_EXPORT QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot);

// "D:", "d:/" or "E:\".
DORV_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);

// Both paths name the same existing file (canonical paths compared, without
// regard to case on case-preserving file systems).
DORV_EXPORT bool fileNamesEqual(const QString &fn1, const QString &fn2);

// Whether the local file system is treated as case-preserving (case-insensitive).
// Fixed for the process; "HARROWFIELD_TEST_CASE_PRESERVING" can switch it off.
DORV_EXPORT bool fsCasePreserving();

// The bare ETag: without surrounding double quotes and a "-gzip" suffix.
DORV_EXPORT QByteArray normalizeEtag(QByteArray etag);

// Drops characters that cannot appear in a file name.
DORV_EXPORT QString sanitizeForFileName(const QString &name);

// Locale-aware, numeric, case-insensitive sort of file names.
DORV_EXPORT void sortFilenames(QList<QString> &fileNames);

DORV_EXPORT QString fileNameForGuiUse(const QString &fName);

// HTML escaping of texts put into rich-text labels.
DORV_EXPORT QString escape(const QString &text);

// Splits "--option=value" arguments into "--option" and "value".
DORV_EXPORT QList<QString> expandCommandLineOptionValues(const QList<QString> &optionValues);

namespace detail {
    // How the case-preserving switch reads its environment value.
    DORV_EXPORT bool casePreservingFromEnvironmentValue(const QByteArray &value);
}

} // namespace VRN::Utility
