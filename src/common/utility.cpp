/*
 * Small helpers for paths, URLs, etags, file names and command-line options. They take their input
 * by value or const reference and return a new value, except sortFilenames, which reorders the
 * caller's list. The slash helpers are the base for the remote path conversion. The one piece of
 * process-wide state is the case switch, set from the environment or the platform default;
 * fsCasePreserving hands it out and fileNamesEqual compares by it.
 */
#include "utility.h"

#include "filenamesorter.h"

#include <QChar>
#include <QFileInfo>
#include <QRegularExpression>

namespace VRN::Utility {

namespace {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    constexpr bool platformIsCasePreserving = true;
#else
    // Linux file systems tell names apart by letter case.
    constexpr bool platformIsCasePreserving = false;
#endif

    // Computed while the library loads, before any caller can run.
    const bool casePreservingSwitch = detail::casePreservingFromEnvironmentValue(qgetenv("HARROWFIELD_TEST_CASE_PRESERVING"));
}

// An unset or empty variable selects the platform default. Otherwise only a non-zero decimal
// number turns the switch on: "1" gives true, while "0", "yes" or a number too large for 64 bits
// gives false.
bool detail::casePreservingFromEnvironmentValue(const QByteArray &value)
{
    if (value.isEmpty()) {
        return platformIsCasePreserving;
    }
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok, 10);
    return ok && number != 0;
}

QString trailingSlashPath(const QString &path)
{
    static const QString slash(QLatin1Char('/'));
    return path.endsWith(slash) ? path : QString(path + slash);
}

QString leadingSlashPath(const QString &path)
{
    static const QString slash(QLatin1Char('/'));
    return path.startsWith(slash) ? path : QString(slash + path);
}

QString noLeadingSlashPath(const QString &path)
{
    // The length check keeps a lone "/" as it is, so the root does not turn into an empty path.
    if (path.size() > 1 && path.startsWith(QLatin1Char('/'))) {
        return path.mid(1);
    }
    return path;
}

QString noTrailingSlashPath(const QString &path)
{
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        return path.chopped(1);
    }
    return path;
}

// Joins with exactly one slash at the seam: "/a/" and "/b", or "/a" and "b", both give "/a/b". An
// empty concatPath leaves the path alone. The query of url is replaced by queryItems in either
// case.
QUrl concatUrlPath(const QUrl &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    QString path = url.path(QUrl::FullyDecoded);
    if (!concatPath.isEmpty()) {
        const bool urlEndsWithSlash = path.endsWith(QLatin1Char('/'));
        const bool appendStartsWithSlash = concatPath.startsWith(QLatin1Char('/'));
        if (urlEndsWithSlash && appendStartsWithSlash) {
            path.chop(1);
        } else if (!urlEndsWithSlash && !appendStartsWithSlash) {
            path += QLatin1Char('/');
        }
        path += concatPath;
    }

    QUrl result = url;
    // The path is handled in decoded form, so a "%" or "#" in a file name is taken literally and
    // gets encoded, not read as URL syntax.
    result.setPath(path, QUrl::DecodedMode);
    result.setQuery(queryItems);
    return result;
}

QUrl concatUrlPath(const QString &url, const QString &concatPath, const QUrlQuery &queryItems)
{
    return concatUrlPath(QUrl(url), concatPath, queryItems);
}

QString removeUrlUserInfo(const QString &text)
{
    if (!text.contains(QLatin1Char('@')) || !text.contains(QLatin1String("://"))) {
        return text;
    }
    // The authority ends at the first "/", "?", "#" or blank; the user
    // information is what comes before its last "@".
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#\\s]*@"));
    QString result = text;
    return result.replace(userInfo, QStringLiteral("\\1"));
}

// With the root "/files/me", the path "/files/me/a/b/" becomes "a/b". A path outside the root is
// returned unchanged.
QString fullRemotePathToRemoteSyncRootRelative(const QString &fullRemotePath, const QString &remoteSyncRoot)
{
    // The closing slash in the prefix keeps "files/me2/a" from matching the root "files/me". An
    // empty root and "/" both end up as "/".
    const QString prefix = trailingSlashPath(noLeadingSlashPath(remoteSyncRoot));
    if (prefix == QLatin1String("/")) {
        return noLeadingSlashPath(noTrailingSlashPath(fullRemotePath));
    }
    const QString candidate = noLeadingSlashPath(fullRemotePath);
    if (candidate.startsWith(prefix)) {
        return noLeadingSlashPath(noTrailingSlashPath(candidate.mid(prefix.size())));
    }
    return fullRemotePath;
}

// Accepts "C:", "C:/" and "C:\", but not "C:a" or a longer path.
bool isPathWindowsDrivePartitionRoot(const QString &path)
{
    if (path.size() != 2 && path.size() != 3) {
        return false;
    }
    if (!path.at(0).isLetter() || path.at(1) != QLatin1Char(':')) {
        return false;
    }
    return path.size() == 2 || path.at(2) == QLatin1Char('/') || path.at(2) == QLatin1Char('\\');
}

bool fileNamesEqual(const QString &fn1, const QString &fn2)
{
    const QString c1 = QFileInfo(fn1).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so two missing files never count
    // as equal, even under the same name.
    if (c1.isEmpty()) {
        return false;
    }
    const QString c2 = QFileInfo(fn2).canonicalFilePath();
    return c1.compare(c2, fsCasePreserving() ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

bool fsCasePreserving()
{
    return casePreservingSwitch;
}

QByteArray normalizeEtag(QByteArray etag)
{
    // The suffix can sit inside or outside the quotes. "abc-gzip" in quotes loses its last six
    // characters and the first quote here; a suffix after the closing quote is cut next, and the
    // quotes left over go last.
    if (etag.startsWith('"') && etag.endsWith("-gzip\"")) {
        etag.chop(6);
        etag.remove(0, 1);
    }
    if (etag.endsWith("-gzip")) {
        etag.chop(5);
    }
    if (etag.startsWith('"') && etag.endsWith('"')) {
        etag.chop(1);
        etag.remove(0, 1);
    }
    etag.squeeze();
    return etag;
}

// Drops characters without a substitute, so "a/b:c" becomes "abc", different names can become
// equal, and the result can be empty.
QString sanitizeForFileName(const QString &name)
{
    static const QString forbidden = QStringLiteral("/?<>\\:*|\"");
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (forbidden.contains(c)) {
            continue;
        }
        const auto category = c.category();
        // Format characters are invisible, for example zero-width joiners and text direction
        // marks.
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            continue;
        }
        result.append(c);
    }
    return result;
}

void sortFilenames(QList<QString> &fileNames)
{
    FileNameSorter sorter;
    for (const auto &name : std::as_const(fileNames)) {
        sorter.add(name);
    }
    fileNames = sorter.take();
}

QString fileNameForGuiUse(const QString &fName)
{
    return fName;
}

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

// Splits "--name=value" into "--name" and "value" at the first "=", so "--a=b=c" gives "--a" and
// "b=c". "--name=" gives only "--name".
QList<QString> expandCommandLineOptionValues(const QList<QString> &optionValues)
{
    QList<QString> result;
    result.reserve(optionValues.size());
    for (const QString &argument : optionValues) {
        const int eq = argument.indexOf(QLatin1Char('='));
        // An index above 2 means that at least one character follows the dashes; "--=x" is passed
        // on whole.
        if (argument.startsWith(QLatin1String("--")) && eq > 2) {
            result.append(argument.left(eq));
            const QString value = argument.mid(eq + 1);
            if (!value.isEmpty()) {
                result.append(value);
            }
        } else {
            result.append(argument);
        }
    }
    return result;
}

} // namespace VRN::Utility
