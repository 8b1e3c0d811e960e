#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// The user's Links folder, whose entries the file manager lists among its
// places, and the links in it (symbolic links here).
class DORV_EXPORT ShellLinks
{
public:
    // $QUILLMOOR_LINKS_DIR, else $XDG_DATA_HOME/quillmoor/Links (by default
    // ~/.local/share/quillmoor/Links); created when missing. Empty when it
    // cannot be had.
    static QString linksFolder();

    // Makes `linkPath` a link to `target`, replacing an earlier link or file
    // of that name (never a folder).
    static bool createLink(const QString &target, const QString &linkPath);
    static bool removeLink(const QString &linkPath);
};

} // namespace VRN::Platform
