/*
 * Works out the desktop autostart folders from the XDG environment variables and writes, removes
 * or looks up a program's ".desktop" entry in them. The user's folder is read and written, the
 * machine-wide ones are only searched. setUserEntry builds the entry text from the display name
 * and from execValue, which quotes the path before escapeString runs over it. Nothing is cached:
 * the folders are worked out again on each call, so a changed environment counts from the next
 * call on.
 */
#include "platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace VRN::Platform {

namespace {
    QString entryName(const QString &appName)
    {
        return appName + QStringLiteral(".desktop");
    }

    // Backslashes and line breaks as a desktop entry's string values write them.
    QString escapeString(const QString &text)
    {
        QString result;
        for (const QChar c : text) {
            switch (c.unicode()) {
            case '\\':
                result += QStringLiteral("\\\\");
                break;
            case '\n':
                result += QStringLiteral("\\n");
                break;
            case '\t':
                result += QStringLiteral("\\t");
                break;
            case '\r':
                result += QStringLiteral("\\r");
                break;
            default:
                result += c;
            }
        }
        return result;
    }
}

QString Autostart::userFolder()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated like an unset one, so the result does not depend on
    // the working directory.
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) {
        configHome = QDir::homePath() + QStringLiteral("/.config");
    }
    return configHome + QStringLiteral("/autostart");
}

QStringList Autostart::systemFolders()
{
    QStringList dirs = qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dirs.isEmpty()) {
        dirs.append(QStringLiteral("/etc/xdg"));
    }
    QStringList result;
    for (const QString &dir : std::as_const(dirs)) {
        if (QDir::isAbsolutePath(dir)) {
            result.append(dir + QStringLiteral("/autostart"));
        }
    }
    return result;
}

QString Autostart::execValue(const QString &executablePath)
{
    // Inside double quotes the characters ", `, $ and \ take a backslash.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    // A lone % would start a field code.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The string escape has to come last, because a reader undoes it before it undoes the quoting.
    // For /a$b the loop gives /a\$b, and the file then holds "/a\\$b" with the backslash doubled.
    return escapeString(QLatin1Char('"') + quoted + QLatin1Char('"'));
}

bool Autostart::setUserEntry(const QString &appName, const QString &displayName, const QString &executablePath, bool enable)
{
    const QString path = userFolder() + QLatin1Char('/') + entryName(appName);
    if (!enable) {
        return !QFile::exists(path) || QFile::remove(path);
    }
    if (!QDir().mkpath(userFolder())) {
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
    // earlier entry untouched. commit also returns false after a failed write, which is why the
    // result of write is not checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QString name = displayName.isEmpty() ? appName : displayName;
    // Both values go into one arg call: a "%2" inside the display name is then not taken for a
    // place to fill.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(escapeString(name), execValue(executablePath));
    file.write(text.toUtf8());
    return file.commit();
}

bool Autostart::hasUserEntry(const QString &appName)
{
    return QFile::exists(userFolder() + QLatin1Char('/') + entryName(appName));
}

bool Autostart::hasSystemEntry(const QString &appName)
{
    const QStringList folders = systemFolders();
    for (const QString &folder : folders) {
        if (QFile::exists(folder + QLatin1Char('/') + entryName(appName))) {
            return true;
        }
    }
    return false;
}

} // namespace VRN::Platform
