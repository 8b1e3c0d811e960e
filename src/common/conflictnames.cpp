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
        if (dot > slash + 1) {
            result.insert(dot, marker);
        } else {
            result.append(marker);
        }
        return result;
    }

    QStringView fileNamePart(const QString &path)
    {
        return QStringView(path).mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
}

QString makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
{
    QString marker = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        QString userName = sanitizeForFileName(user);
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

bool isCaseClashConflictFile(const QString &name)
{
    return fileNamePart(name).contains(QLatin1String("(case clash from"));
}

bool isConflictFile(const QString &name)
{
    const QStringView fileName = fileNamePart(name);
    if (fileName.contains(QLatin1String("_conflict-")) || fileName.contains(QLatin1String("(conflicted copy"))) {
        return true;
    }
    return isCaseClashConflictFile(name);
}

QByteArray conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    const qsizetype oldScheme = conflictName.lastIndexOf("_conflict-");
    qsizetype newScheme = conflictName.lastIndexOf("(conflicted copy");
    if (newScheme > 0 && conflictName.at(newScheme - 1) == ' ') {
        --newScheme;
    }
    const qsizetype start = qMax(oldScheme, newScheme);
    if (start == -1) {
        return {};
    }

    const qsizetype dot = conflictName.lastIndexOf('.');
    qsizetype end = dot > start ? dot : conflictName.size();
    if (start == newScheme) {
        const qsizetype paren = conflictName.indexOf(')', start);
        if (paren != -1) {
            end = paren + 1;
        }
    }
    return conflictName.left(start) + conflictName.mid(end);
}

} // namespace VRN::Utility
