#pragma once

#include "dorvlib.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include "stopwatch.h"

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

// `text` with the user name and password taken out of every URL in it
// ("https://user:pw@host/a" becomes "https://host/a"): for log lines and
// error texts, which Qt fills with whole URLs.
DORV_EXPORT QString removeUrlUserInfo(const QString &text);

// The part of `fullRemotePath` below the sync folder's remote root, without
// slashes around it; the full path unchanged when it lies outside the root.
DORV_EXPORT QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot);

// "D:", "d:/" or "E:\".
DORV_EXPORT bool isPathWindowsDrivePartitionRoot(const QString &path);

// Both paths name the same existing file (canonical paths compared, without
// regard to case on case-preserving file systems).
DORV_EXPORT bool fileNamesEqual(const QString &fn1, const QString &fn2);

// Whether the local file system is treated as case-preserving (case-insensitive):
// on Windows and macOS, not on Linux. Fixed for the process;
// "HARROWFIELD_TEST_CASE_PRESERVING" overrides it either way.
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

// --- Conflict copies --------------------------------------------------------

// "docs/plan (conflicted copy Ann 2024-05-05 130501).txt": the name of the
// local copy kept in a conflict. `user` may be empty.
DORV_EXPORT QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user);
// "Readme (case clash from 2024-05-05 130501).md".
DORV_EXPORT QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime);
// The file name (last path component) marks a conflict copy of either scheme
// or a case-clash copy.
DORV_EXPORT bool isConflictFile(QStringView name);
DORV_EXPORT bool isCaseClashConflictFile(QStringView name);
// The path the conflict copy was made from; empty when it carries no marker.
DORV_EXPORT QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName);

// --- Texts for sizes, numbers and durations ----------------------------

// "1,000 B", "2 KB", "1.5 MB": a size in units of powers of 1024.
DORV_EXPORT QString octetsToString(qint64 octets);
// The number in the system locale with at most `prec` fraction digits,
// trailing zeros removed, followed by a space and the unit when one is given.
DORV_EXPORT QString compactFormatDouble(double value, int prec, const QString &unit = QString());
// "a1 b2 c3" (or "a1:b2:c3") from a hexadecimal digest text.
DORV_EXPORT QString formatFingerprint(const QByteArray &fmhash, bool colonSeparated = true);
// "2 minute(s)": one unit, rounded.
DORV_EXPORT QString durationToDescriptiveString1(quint64 msecs);
// "1 minute(s) 30 second(s)": up to two units.
DORV_EXPORT QString durationToDescriptiveString2(quint64 msecs);
// "now", "1min", "5min", "2h", "3d" or "in the future", seen from `from`
// (from now when `from` is not valid).
DORV_EXPORT QString timeAgoInWords(const QDateTime &dt, const QDateTime &from = QDateTime());

// --- Times ------------------------------------------------------------------

DORV_EXPORT QDateTime qDateTimeFromTime_t(qint64 t);
DORV_EXPORT qint64 qDateTimeToTime_t(const QDateTime &t);

// A Windows file time: 100 ns units since 1 January 1601.
union LARGE_INTEGER {
    struct
    {
        quint32 LowPart;
        qint32 HighPart;
    };
    qint64 QuadPart;
};
DORV_EXPORT void UnixTimeToLargeIntegerFiletime(qint64 t, LARGE_INTEGER *hundredNSecs);

// --- Numbers, files and waiting -------------------------------------------

// 0 to 32766 from the process's random generator.
DORV_EXPORT int rand();
// A text file of `size` random characters (a random size up to 32766 for -1).
DORV_EXPORT bool writeRandomFile(const QString &fname, int size = -1);
DORV_EXPORT void sleep(int sec);
DORV_EXPORT void usleep(int usec);

using DWORD = quint32;
// The value when it fits the smaller type; otherwise both the argument and
// the result become that type's largest value.
DORV_EXPORT int convertSizeToInt(size_t &convertVar);
DORV_EXPORT unsigned int convertSizeToUint(size_t &convertVar);
DORV_EXPORT DWORD convertSizeToDWORD(size_t &convertVar);
// Sizes from a server may be anything up to the 64-bit limits: these stop
// there instead of overflowing.
DORV_EXPORT qint64 saturatingAdd(qint64 a, qint64 b);
DORV_EXPORT qint64 saturatingMultiply(qint64 a, qint64 b);
// A number the server sent as a float, truncated and clamped to the 64-bit
// range; `fallback` when it is infinite or not a number.
DORV_EXPORT qint64 clampedInt64(double value, qint64 fallback);

// --- The client and its system ------------------------------------------

// The User-Agent of every request.
DORV_EXPORT QByteArray userAgentString();
// "<host name> (Desktop Client - Windows)".
DORV_EXPORT QByteArray friendlyUserAgentString();
// The operating system's name for display.
DORV_EXPORT QString platformName();

// Bytes free for the user on the volume of `path`; -1 when it cannot be told.
DORV_EXPORT qint64 freeDiskSpace(const QString &path);

// Ends the process at once with an access violation.
[[noreturn]] DORV_EXPORT void crash();

// --- Start-up entry and the sync folders' desktop integration ----------------

// Starts the program with the user's session (the registry's Run key and the
// desktop's autostart folder), with the executable's path in quotes.
DORV_EXPORT void setLaunchOnStartup(const QString &appName, const QString &guiName, bool enable);
DORV_EXPORT bool hasLaunchOnStartup(const QString &appName);
// A machine-wide start-up entry exists.
DORV_EXPORT bool hasSystemLaunchOnStartup(const QString &appName);
DORV_EXPORT bool launchOnStartupRequiresApproval();
DORV_EXPORT void registerUriHandlerForLocalEditing();

// Gives `folder` the program's icon, and a display name when one is given,
// through its Desktop.ini.
DORV_EXPORT void setupDesktopIni(const QString &folder, const QString &localizedResourceName = QString());
// The folder's entry among the file manager's favourite places (see
// Platform::FavouriteLinks).
DORV_EXPORT void setupFavLink(const QString &folder);
DORV_EXPORT void removeFavLink(const QString &folder);
// Renames an entry made under a name that starts with the family word.
DORV_EXPORT void migrateFavLink(const QString &folder);
// Where the favourite places live, looked up once per process ("/"
// separators); empty when the lookup failed.
DORV_EXPORT QString systemPathToLinks();
// "Brightmere2" with "Quillmoor" gives "Quillmoor2"; other names stay.
DORV_EXPORT QString syncFolderDisplayName(const QString &currentDisplayName, const QString &newName);

namespace detail {
    // How the case-preserving switch reads its environment value.
    DORV_EXPORT bool casePreservingFromEnvironmentValue(const QByteArray &value);
}

} // namespace VRN::Utility
