/*
 * Each operation works on the whole bookmarks file: load() finds it and splits it into lines,
 * isEntry() picks the lines that match, and writeLines() puts the complete list back. No state is
 * kept between calls, so a change made by another program is seen the next time. Lines that do not
 * match stay in the list as text, which lets bookmarks of other kinds survive an edit.
 */
#include "platform/favouritelinks.h"

#include "platform/systemerror.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>

namespace VRN::Platform {

namespace {
    // A bookmarks file larger than this is not one GTK wrote; it is left alone.
    constexpr qint64 maxFileSize = 1024 * 1024;

    struct Entry
    {
        QString folder; // cleaned local path; empty for lines of another kind
        QString name;
    };

    QString cleanFolder(const QString &folder)
    {
        // Stored and requested folders both pass through here, so "/home/u/Sync/" and
        // "/home/u/Sync" compare equal.
        return QDir::cleanPath(QDir::fromNativeSeparators(folder));
    }

    // "URI[ name]"; without a name the file manager shows the last segment.
    Entry parse(const QString &line)
    {
        const auto space = line.indexOf(QLatin1Char(' '));
        const QUrl url(space < 0 ? line : line.left(space), QUrl::StrictMode);
        // Remote and malformed addresses end up with an empty folder, which isEntry() never
        // matches.
        if (!url.isLocalFile()) {
            return {};
        }
        const auto folder = cleanFolder(url.toLocalFile());
        const auto name = space < 0 ? folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1) : line.mid(space + 1);
        return { folder, name };
    }

    QString format(const QString &folder, const QString &name)
    {
        // One line per entry: a line break in a name would start another.
        auto shown = name;
        shown.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        // The encoded URL holds no plain space, so parse() finds the separator in the right place.
        return QString::fromUtf8(QUrl::fromLocalFile(cleanFolder(folder)).toEncoded()) + QLatin1Char(' ') + shown;
    }

    bool readLines(const QString &file, QStringList *lines)
    {
        QFile in(file);
        // A missing file counts as an empty list, so add() can create the first entry.
        if (!in.exists()) {
            return true;
        }
        if (in.size() > maxFileSize || !in.open(QIODevice::ReadOnly)) {
            SystemError::setLastError(SystemError::AccessDenied);
            return false;
        }
        *lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
        // The final newline makes split() yield an empty last piece: "a\nb\n" becomes "a", "b" and
        // "". Empty lines in the middle are kept.
        while (!lines->isEmpty() && lines->last().isEmpty()) {
            lines->removeLast();
        }
        return true;
    }

    // Written whole and moved into place: a crash leaves the old file.
    bool writeLines(const QString &file, const QStringList &lines)
    {
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly)) {
            SystemError::setLastError(SystemError::AccessDenied);
            return false;
        }
        // The last line is terminated too; an empty list gives an empty file, not a lone newline.
        const auto text = lines.isEmpty() ? QByteArray() : (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
        // After a short write commit() is not reached, and QSaveFile drops its temporary file.
        return out.write(text) == text.size() && out.commit();
    }

    bool isEntry(const QString &line, const QString &folder, const QString &name)
    {
        const auto entry = parse(line);
        // Without the check for an empty folder, an empty request would match every line parse()
        // could not use.
        return !entry.folder.isEmpty() && entry.folder == cleanFolder(folder) && entry.name == name;
    }

    // The bookmarks file and its lines; false when it cannot be had.
    bool load(QString *file, QStringList *lines)
    {
        *file = FavouriteLinks::location();
        return !file->isEmpty() && readLines(*file, lines);
    }
}

QString FavouriteLinks::location()
{
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored like an unset one, so the result does not depend on
    // the working directory.
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome)) {
        configHome = QDir::homePath() + QStringLiteral("/.config");
    }
    const auto folder = QDir::cleanPath(configHome + QStringLiteral("/gtk-3.0"));
    // The folder is created here, even when the caller only wants to look up an entry.
    if (!QDir::isAbsolutePath(folder) || !QDir().mkpath(folder)) {
        SystemError::setLastError(SystemError::PathNotFound);
        return {};
    }
    return folder + QStringLiteral("/bookmarks");
}

bool FavouriteLinks::usesFolderIni()
{
    return false;
}

bool FavouriteLinks::add(const QString &folder, const QString &name)
{
    QString file;
    QStringList lines;
    if (!load(&file, &lines)) {
        return false;
    }
    for (const auto &line : std::as_const(lines)) {
        if (isEntry(line, folder, name)) {
            // Nothing is written when the entry exists. The same folder under another name is a
            // different entry and is added.
            return true;
        }
    }
    lines.append(format(folder, name));
    return writeLines(file, lines);
}

bool FavouriteLinks::remove(const QString &folder, const QString &name)
{
    QString file;
    QStringList lines;
    if (!load(&file, &lines)) {
        return false;
    }
    // Duplicates of the entry all go in one pass.
    const auto removed = lines.removeIf([&](const QString &line) { return isEntry(line, folder, name); });
    if (removed == 0) {
        SystemError::setLastError(SystemError::FileNotFound);
        return false;
    }
    return writeLines(file, lines);
}

// False also covers a file that could not be loaded.
bool FavouriteLinks::exists(const QString &folder, const QString &name)
{
    QString file;
    QStringList lines;
    if (!load(&file, &lines)) {
        return false;
    }
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return isEntry(line, folder, name); });
}

bool FavouriteLinks::rename(const QString &folder, const QString &oldName, const QString &newName)
{
    QString file;
    QStringList lines;
    if (!load(&file, &lines)) {
        return false;
    }
    bool found = false;
    for (auto &line : lines) {
        if (isEntry(line, folder, oldName)) {
            // Replacing the line in place keeps the entry's position in the list.
            line = format(folder, newName);
            found = true;
        }
    }
    if (!found) {
        SystemError::setLastError(SystemError::FileNotFound);
        return false;
    }
    return writeLines(file, lines);
}

} // namespace VRN::Platform
