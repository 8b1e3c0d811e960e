/*
 * Builds the names of conflict and case-clash copies, recognises such names and recovers the
 * original name from a conflict copy. Both builders share the date format and the helper that
 * places the marker, and both recognisers scan for telltale characters before searching for the
 * marker text. The wording of the markers ties these functions together, so a change in a builder
 * has to be matched where names are recognised or taken apart.
 */
#include "utility.h"

namespace VRN::Utility {

namespace {
    const QString timeFormat = QStringLiteral("yyyy-MM-dd hhmmss");

    // Before the extension of the file name, else at the end of the path.
    QString insertMarker(const QString &path, const QString &marker)
    {
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        QString result = path;
        // A dot starts an extension only after the first character of the file name. In
        // "dir/a.txt" the slash is at 3 and the dot at 5, so the marker goes before ".txt"; in
        // "dir/.rc" the dot is at 4, so the marker is appended.
        if (dot > slash + 1) {
            result.insert(dot, marker);
        } else {
            result.append(marker);
        }
        return result;
    }

    // Sets `fileName` to the last path component and tells whether it holds
    // a '(' or a '_', which every marker does and most names do not: one pass,
    // as every file of every run is asked about.
    bool mayHoldMarker(QStringView path, QStringView *fileName)
    {
        qsizetype start = path.size();
        bool candidate = false;
        for (; start > 0; --start) {
            const char16_t c = path[start - 1].unicode();
            if (c == u'/')
                break;
            candidate = candidate || c == u'(' || c == u'_';
        }
        *fileName = path.sliced(start);
        return candidate;
    }
}

QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
{
    QString marker = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        QString userName = sanitizeForFileName(user);
        // conflictFileBaseNameFromPattern() takes the first ')' after the start as the end of the
        // marker, so the user name must not contain one.
        userName.replace(QLatin1Char('('), QLatin1Char('_')).replace(QLatin1Char(')'), QLatin1Char('_'));
        marker += userName + QLatin1Char(' ');
    }
    marker += dt.toString(timeFormat) + QLatin1Char(')');
    return insertMarker(fn, marker);
}

QString makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime)
{
    return insertMarker(filename, QStringLiteral(" (case clash from ") + datetime.toString(timeFormat) + QLatin1Char(')'));
}

bool isCaseClashConflictFile(QStringView name)
{
    QStringView fileName;
    return mayHoldMarker(name, &fileName) && fileName.contains(u"(case clash from");
}

bool isConflictFile(QStringView name)
{
    QStringView fileName;
    if (!mayHoldMarker(name, &fileName))
        return false;
    return fileName.contains(u"_conflict-") || fileName.contains(u"(conflicted copy")
        || fileName.contains(u"(case clash from");
}

QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    const qsizetype oldScheme = conflictName.lastIndexOf("_conflict-");
    qsizetype newScheme = conflictName.lastIndexOf("(conflicted copy");
    // The space before the parenthesis was added with the marker and has to go with it.
    if (newScheme > 0 && conflictName.at(newScheme - 1) == ' ') {
        --newScheme;
    }
    const qsizetype start = qMax(oldScheme, newScheme);
    if (start == -1) {
        return {};
    }

    const qsizetype dot = conflictName.lastIndexOf('.');
    qsizetype end = dot > start ? dot : conflictName.size();
    // The closing parenthesis is a better end than the last dot, as a user name may contain dots:
    // "a (conflicted copy j.d X).txt" gives "a.txt". The older form has no such end, so
    // "a_conflict-1.txt" is cut from 1 up to its last dot.
    if (start == newScheme) {
        const qsizetype paren = conflictName.indexOf(')', start);
        if (paren != -1) {
            end = paren + 1;
        }
    }
    return conflictName.left(start) + conflictName.mid(end);
}

} // namespace VRN::Utility
