#pragma once

#include "quillmoorsynclib.h"

#include <QString>
#include <QStringList>

namespace VRN::FileSystem {

// The document a lock file belongs to, and whether the document is open.
struct QUILLMOORSYNC_EXPORT FileLockingInfo
{
    enum class Type : qint32 {
        Undefined = -1,
        Locked = 0, // the lock file exists: the document is open
        Unlocked = 1, // the lock file is gone: the document was closed
    };

    QString path; // absolute; empty when no document was found
    Type type = Type::Undefined;
};

// The pattern that makes the path's file name a lock file (a prefix of the
// office suites, "~lock~", or '.' and the lock extension), or a null string.
QUILLMOORSYNC_EXPORT QString filePathLockFilePatternMatch(const QString &path);

// The document of a lock file; `lockFileNamePattern` is what
// filePathLockFilePatternMatch() gave for it.
QUILLMOORSYNC_EXPORT FileLockingInfo lockFileTargetFilePath(const QString &lockFilePath, const QString &lockFileNamePattern);

// Paths of the lock files in a folder.
QUILLMOORSYNC_EXPORT QStringList findAllLockFilesInDir(const QString &dirPath);

// Whether a document of that kind can have a lock file.
QUILLMOORSYNC_EXPORT bool isMatchingOfficeFileExtension(const QString &path);
QUILLMOORSYNC_EXPORT bool isMatchingAdobeDocumentExtension(const QString &path);
QUILLMOORSYNC_EXPORT bool isMatchingAffinityDocumentExtension(const QString &path);
QUILLMOORSYNC_EXPORT bool isMatchingAutoCADDocumentExtension(const QString &path);

} // namespace VRN::FileSystem
