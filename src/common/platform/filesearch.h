#pragma once

#include "dorvlib.h"

#include <QString>
#include <QStringList>

namespace VRN::Platform {

// Looking a name up in one folder the way a file system that ignores letter
// case does.
class DORV_EXPORT FileSearch
{
public:
    // The stored names of the entries of the path's folder whose name equals
    // the path's last part ignoring letter case; an entry spelled exactly as
    // asked comes first. Empty when there is none or the folder cannot be read.
    static QStringList findCaseInsensitive(const QString &path);
};

} // namespace VRN::Platform
