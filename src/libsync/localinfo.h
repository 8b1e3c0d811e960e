#pragma once

#include "quillmoorsynclib.h"

#include "dorvenums.h"

#include <QList>
#include <QMetaType>
#include <QString>

namespace VRN {

// One entry of a local directory listing. Valid when it has a name.
struct QUILLMOORSYNC_EXPORT LocalInfo
{
    bool isValid() const { return !name.isNull(); }

    QString name;
    // Seconds since 1970-01-01 UTC.
    qint64 modtime = 0;
    qint64 size = 0;
    quint64 inode = 0;
    // Milliseconds since 1970-01-01 UTC; 0 where the file system does not say.
    qint64 birthMs = 0;
    DorvEnums::ItemType type = DorvEnums::ItemTypeSkip;
    bool isDirectory = false;
    bool isHidden = false;
    bool isVirtualFile = false;
    bool isSymLink = false;
    // The virtual-file system expected placeholder metadata the file lacks.
    bool isPlaceholderMissing = false;
    bool hasInvalidPermissions = false;
    // Another application holds the file.
    bool isLocked = false;
    // The entry is listed but could not be examined (it vanished or its
    // details could not be read); nothing about it is known but its name.
    bool isUnreadable = false;
};

}

Q_DECLARE_METATYPE(VRN::LocalInfo)
