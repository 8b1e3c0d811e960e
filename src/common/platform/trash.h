#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// The desktop's trash: only ever the user's home trash ($XDG_DATA_HOME/Trash
// when that is an absolute path, else ~/.local/share/Trash) with its files/
// and info/, in the freedesktop.org layout, never a trash at the top of
// another file system (that one can lie inside the very folder a sync
// removes, or be prepared by another user).
//
// The trash and its two folders must be real folders of the effective user
// that nobody else may enter: missing ones are made with mode 0700, one of
// the user that others may enter is closed to 0700, a symbolic link or a
// folder of someone else is refused. The checks are made on the opened
// folders, and the move goes relative to them.
//
// A name in the trash is taken by making its info file (never replacing
// one) and the entry never replaces anything in files/. From the same file
// system the entry is renamed into the trash. From another one it is
// copied (files with bytes, mode and modification time, folders as whole
// trees, links as links; nothing followed), the copy flushed to disk, and
// only then the source removed, and of it only what the copy holds. When
// something in the source changed or appeared during the copy, or cannot
// be removed, the source stays as it is and the copy goes again (the move
// fails); only a change in the short moment between the last check and a
// removal leaves part of the source in place, and then the copy stays in
// the trash with its info file, since it holds what was removed. Any other
// failure leaves the source as it was and no trace in the trash.
class DORV_EXPORT Trash
{
public:
    // Moves a file, link or folder into the trash; true only once it is in
    // files/ with its info file (original path and deletion date) written
    // and both flushed to disk. With a `syncRoot`, a trash that lies at or
    // below that folder (canonical paths) is refused. `trashedPath`
    // receives its place in the trash. On failure the reason goes to
    // `errorString` and SystemError::lastError().
    static bool moveToTrash(const QString &path, const QString &syncRoot, QString *trashedPath, QString *errorString);
};

} // namespace VRN::Platform
