#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// The file manager's favourite places, where each sync folder gets an entry.
// Here they are the GTK bookmarks ($XDG_CONFIG_HOME/gtk-3.0/bookmarks, by
// default ~/.config/gtk-3.0/bookmarks) that GTK file managers and file
// dialogs list: one line per entry, the folder's file URL and the name
// shown. Nothing is written into the sync folder itself.
class DORV_EXPORT FavouriteLinks
{
public:
    // The file that holds the entries; empty when it cannot be had.
    static QString location();

    // Whether the file manager takes a folder's icon and shown name from a
    // Desktop.ini inside the folder (not here).
    static bool usesFolderIni();

    // Adds the entry `name` for `folder`; one that is there already stays.
    static bool add(const QString &folder, const QString &name);
    // Removes the entry `name` of `folder`; false when there is none.
    static bool remove(const QString &folder, const QString &name);
    static bool exists(const QString &folder, const QString &name);
    // Gives the entry `oldName` of `folder` the name `newName`; false when
    // there is no such entry.
    static bool rename(const QString &folder, const QString &oldName, const QString &newName);
};

} // namespace VRN::Platform
