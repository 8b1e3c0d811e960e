#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::Platform {

// Facts about the volume a path lies on.
class DORV_EXPORT VolumeInfo
{
public:
    // The file system's name as Windows would give it for the common ones
    // ("NTFS", "FAT32", "exFAT"), the usual lower-case name for others
    // ("ext4", "btrfs", ...); empty when it cannot be told. A path that does
    // not exist yet is looked up through its nearest existing parent.
    // The name set with setFileSystemNameOverride(), else the environment
    // variable QUILLMOOR_TEST_FILESYSTEM_NAME, takes the place of the real one.
    static QString fileSystemName(const QString &path);
    static void setFileSystemNameOverride(const QString &name);

    // Bytes free for the calling user (quotas and reserved blocks count);
    // -1 when the volume cannot be asked.
    static qint64 freeBytesForUser(const QString &path);
};

} // namespace VRN::Platform
