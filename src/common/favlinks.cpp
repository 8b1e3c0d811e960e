/*
 * Manages a folder's link among the system favourites and, where the platform uses one, the
 * Desktop.ini that gives the folder its icon and display name. Setup writes the file and adds a
 * link, migration rewrites the file with a localized name and renames the link, and removal takes
 * both away. The links themselves are handled by Platform::FavouriteLinks. Setup, migration and
 * removal return nothing, so their failures show only in the log.
 */
#include "utility.h"

#include "platform/favouritelinks.h"
#include "platform/fileattributes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFavLinks, "brightmere.sync.utility", QtInfoMsg)

namespace VRN::Utility {

namespace {
    using Platform::FileAttributes;

    const QString productName = QStringLiteral("Quillmoor");

    QString lastPathComponent(const QString &folder)
    {
        QString path = QDir::fromNativeSeparators(folder);
        // A trailing slash would make the last component empty: "/a/Sync/" is cut to "/a/Sync" and
        // gives "Sync". The size check stops at a lone "/", for which the result is empty.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
            path.chop(1);
        }
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
}

void setupDesktopIni(const QString &folder, const QString &localizedResourceName)
{
    const QString desktopIni = folder + QStringLiteral("/Desktop.ini");
    if (QFile::exists(desktopIni)) {
        // Without a localized name an existing file is kept and the folder's attributes are not
        // touched. With one, the file is replaced, unless it cannot be read or starts with a
        // UTF-16 byte order mark.
        if (localizedResourceName.isEmpty()) {
            qCWarning(lcFavLinks) << desktopIni << "already exists, not overwriting it to set the folder icon.";
            return;
        }
        QFile existing(desktopIni);
        if (!existing.open(QIODevice::ReadOnly)) {
            qCWarning(lcFavLinks) << "Cannot read" << desktopIni << "to check encoding; skipping icon migration.";
            return;
        }
        // Two bytes are enough to tell: FF FE marks little-endian and FE FF big-endian UTF-16. A
        // shorter file matches neither and is overwritten.
        const QByteArray bom = existing.read(2);
        existing.close();
        if (bom == QByteArray("\xFF\xFE", 2) || bom == QByteArray("\xFE\xFF", 2)) {
            qCWarning(lcFavLinks) << desktopIni << "is UTF-16 encoded (Windows Explorer custom icon), preserving it.";
            return;
        }
    }

    qCDebug(lcFavLinks) << "Creating" << desktopIni << "to set a folder icon in Explorer.";
    QFile file(desktopIni);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // The ",0" selects the first icon in the application's own executable.
        QByteArray text = "[.ShellClassInfo]\r\nIconResource=" + QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toUtf8() + ",0";
        if (!localizedResourceName.isEmpty()) {
            text += "\r\nLocalizedResourceName=" + localizedResourceName.toUtf8();
        }
        text += "\r\n";
        file.write(text);
        file.close();
    }

    // Explorer honours Desktop.ini only in a folder marked as system or read-only. The flag is
    // added to the current attributes so that the others survive, and an Invalid reading is not
    // written back as if it were a set of flags.
    const quint32 folderAttributes = FileAttributes::get(folder);
    if (folderAttributes != FileAttributes::Invalid) {
        FileAttributes::set(folder, folderAttributes | FileAttributes::System);
    }
    FileAttributes::set(desktopIni, FileAttributes::System | FileAttributes::Hidden);
}

QString systemPathToLinks()
{
    // The lookup runs once per process. An empty result is kept too, so a failed first lookup is
    // not tried again through this function.
    static const QString links = [] {
        const QString location = Platform::FavouriteLinks::location();
        if (location.isEmpty()) {
            qCWarning(lcFavLinks) << "SHGetKnownFolderPath failed.";
        }
        return location;
    }();
    return links;
}

void setupFavLink(const QString &folder)
{
    // This comes before the check of the links location, so the folder gets its icon even when no
    // link can be made.
    if (Platform::FavouriteLinks::usesFolderIni()) {
        setupDesktopIni(folder);
    }

    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCWarning(lcFavLinks) << "SHGetKnownFolderPath for " << folder << "has failed.";
        return;
    }
    const QString name = lastPathComponent(folder);
    qCDebug(lcFavLinks) << "Creating favorite link from" << folder << "to" << links << "named" << name;
    if (!Platform::FavouriteLinks::add(folder, name)) {
        qCWarning(lcFavLinks) << "linking" << folder << "to" << links << "failed!";
    }
}

void removeFavLink(const QString &folder)
{
    if (Platform::FavouriteLinks::usesFolderIni()) {
        // A failed removal is only logged; the system attribute and the link are still dealt with.
        if (!QFile::remove(folder + QStringLiteral("/Desktop.ini"))) {
            qCWarning(lcFavLinks) << "Remove Desktop.ini from" << folder
                                  << " has failed. Make sure it exists and is not locked by another process.";
        }
        const quint32 attributes = FileAttributes::get(folder);
        // Only the system flag that setupDesktopIni() added is cleared. The Invalid test has to
        // come first, as the mask would turn that value into ordinary-looking attributes.
        if (attributes == FileAttributes::Invalid || !FileAttributes::set(folder, attributes & ~quint32(FileAttributes::System))) {
            qCWarning(lcFavLinks) << "Remove system file attribute failed for:" << folder;
        }
    }

    const QString links = Platform::FavouriteLinks::location();
    if (links.isEmpty()) {
        qCWarning(lcFavLinks) << "SHGetKnownFolderPath for " << folder << "has failed.";
        return;
    }
    const QString name = syncFolderDisplayName(lastPathComponent(folder), productName);
    qCDebug(lcFavLinks) << "Removing favorite link from" << folder << "to" << links << "named" << name;
    if (!Platform::FavouriteLinks::remove(folder, name)) {
        qCWarning(lcFavLinks) << "Removing a favorite link from" << folder << "to" << links << "named" << name << "failed.";
    }
}

void migrateFavLink(const QString &folder)
{
    const QString folderName = lastPathComponent(folder);
    const QString newName = syncFolderDisplayName(folderName, productName);
    if (Platform::FavouriteLinks::usesFolderIni()) {
        // Passing a name that is not empty is what lets setupDesktopIni() replace an existing
        // file.
        setupDesktopIni(folder, newName);
    }

    const QString links = systemPathToLinks();
    if (links.isEmpty()) {
        qCWarning(lcFavLinks) << "SHGetKnownFolderPath for links has failed.";
        return;
    }
    // This keeps a rename from running into an existing link. When the folder name needs no
    // change, both names are equal and an existing link ends the migration here.
    if (Platform::FavouriteLinks::exists(folder, newName)) {
        qCWarning(lcFavLinks) << "New lnk file already exists" << newName;
        return;
    }
    qCDebug(lcFavLinks) << "Renaming favorite link from" << folderName << "to" << newName;
    if (!Platform::FavouriteLinks::rename(folder, folderName, newName)) {
        qCWarning(lcFavLinks) << "renaming" << folderName << "to" << newName << "failed!";
    }
}

QString syncFolderDisplayName(const QString &currentDisplayName, const QString &newName)
{
    // The prefix is compared with regard to case, and a name without it is returned unchanged.
    if (!currentDisplayName.startsWith(QLatin1String("Brightmere"))) {
        qCWarning(lcFavLinks) << "Nothings needs to be rename for" << currentDisplayName;
        return currentDisplayName;
    }
    qsizetype digitsStart = currentDisplayName.size();
    // Walks back over the trailing digits so that numbered folders stay distinct: "Brightmere2"
    // becomes "Quillmoor2" and "Brightmere" becomes "Quillmoor". Text between the prefix and the
    // digits is dropped, so "Brightmere Work" also becomes "Quillmoor".
    while (digitsStart > 0 && currentDisplayName.at(digitsStart - 1).isDigit()) {
        --digitsStart;
    }
    return newName + currentDisplayName.mid(digitsStart);
}

} // namespace VRN::Utility
