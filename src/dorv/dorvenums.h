/*
 * Gives the sync components one set of numeric codes and registers them with Qt's meta-object
 * system, so that a value can be turned into its name. The enumerations have a fixed 32-bit base
 * type.
 */
#pragma once

#include "dorvlib.h"

#include <QObject>

// Enumerations shared by every sync component: the kind of an item, the
// instruction discovery gives a path and the low-level status codes.
namespace DorvEnums {
Q_NAMESPACE_EXPORT(DORV_EXPORT)

enum ItemType : qint32 {
    // Exclude patterns apply to ItemTypeFile and ItemTypeDirectory only; the other kinds meet just
    // the built-in rules.
    ItemTypeFile = 0,
    ItemTypeSoftLink = 1,
    ItemTypeDirectory = 2,
    ItemTypeSkip = 3,
    ItemTypeVirtualFile = 4,
    ItemTypeVirtualFileDownload = 5,
    ItemTypeVirtualFileDehydration = 6,
    ItemTypeVirtualDirectory = 7,
};
Q_ENUM_NS(ItemType)

enum SyncInstructions : qint32 {
    // Each instruction other than NONE is a bit of its own, so one mask can test for several. The
    // list is not in bit order: EVAL_RENAME is 1 << 11, and a new entry needs the next unused bit.
    DORV_INSTRUCTION_NONE = 0,
    DORV_INSTRUCTION_EVAL = 1 << 0,
    DORV_INSTRUCTION_REMOVE = 1 << 1,
    DORV_INSTRUCTION_RENAME = 1 << 2,
    DORV_INSTRUCTION_EVAL_RENAME = 1 << 11,
    DORV_INSTRUCTION_NEW = 1 << 3,
    DORV_INSTRUCTION_CONFLICT = 1 << 4,
    DORV_INSTRUCTION_IGNORE = 1 << 5,
    DORV_INSTRUCTION_SYNC = 1 << 6,
    DORV_INSTRUCTION_STAT_ERROR = 1 << 7,
    DORV_INSTRUCTION_ERROR = 1 << 8,
    DORV_INSTRUCTION_TYPE_CHANGE = 1 << 9,
    DORV_INSTRUCTION_UPDATE_METADATA = 1 << 10,
    DORV_INSTRUCTION_CASE_CLASH_CONFLICT = 1 << 12,
    DORV_INSTRUCTION_UPDATE_VFS_METADATA = 1 << 13,
    DORV_INSTRUCTION_UPDATE_ENCRYPTION_METADATA = 1 << 14,
};
Q_ENUM_NS(SyncInstructions)

enum dorv_status_codes_e : qint32 {
    DORV_STATUS_OK = 0,
    DORV_STATUS_ERROR = 1024,
    // Counts on from 1024, so this is 1025 and the next 1026; an entry put in between renumbers
    // all that follow.
    DORV_STATUS_UNSUCCESSFUL,
    DORV_STATUS_STATEDB_LOAD_ERROR,
    DORV_STATUS_UPDATE_ERROR,
    DORV_STATUS_TIMEOUT,
    DORV_STATUS_HTTP_ERROR,
    DORV_STATUS_PERMISSION_DENIED,
    DORV_STATUS_NOT_FOUND,
    DORV_STATUS_FILE_EXISTS,
    DORV_STATUS_OUT_OF_SPACE,
    DORV_STATUS_SERVICE_UNAVAILABLE,
    DORV_STATUS_STORAGE_UNAVAILABLE,
    DORV_STATUS_FILE_SIZE_ERROR,
    DORV_STATUS_OPENDIR_ERROR,
    DORV_STATUS_READDIR_ERROR,
    DORV_STATUS_OPEN_ERROR,
    DORV_STATUS_ABORTED,
    DORV_STATUS_INDIVIDUAL_IS_SYMLINK,
    DORV_STATUS_INDIVIDUAL_IGNORE_LIST,
    DORV_STATUS_INDIVIDUAL_IS_INVALID_CHARS,
    DORV_STATUS_INDIVIDUAL_TRAILING_SPACE,
    DORV_STATUS_INDIVIDUAL_EXCLUDE_LONG_FILENAME,
    DORV_STATUS_INDIVIDUAL_EXCLUDE_HIDDEN,
    DORV_STATUS_INVALID_CHARACTERS,
    DORV_STATUS_INDIVIDUAL_STAT_FAILED,
    DORV_STATUS_FORBIDDEN,
    DORV_STATUS_INDIVIDUAL_TOO_DEEP,
    DORV_STATUS_INDIVIDUAL_IS_CONFLICT_FILE,
    DORV_STATUS_INDIVIDUAL_CANNOT_ENCODE,
};
Q_ENUM_NS(dorv_status_codes_e)
}

namespace VRN {
namespace EncryptionStatusEnums {
    // The nested namespace needs its own meta-object for the Q_ENUM_NS lines below.
    Q_NAMESPACE_EXPORT(DORV_EXPORT)

    enum class ItemEncryptionStatus : qint32 {
        NotEncrypted = 0,
        Encrypted = 1,
        EncryptedMigratedV1_2 = 2,
        EncryptedMigratedV2_0 = 3,
    };
    Q_ENUM_NS(ItemEncryptionStatus)

    enum class JournalDbEncryptionStatus : qint32 {
        NotEncrypted = 0,
        Encrypted = 1,
        // From here on the numbers differ from ItemEncryptionStatus: 2 is EncryptedMigratedV1_2
        // there but the Invalid state here. Convert by name, never by cast.
        EncryptedMigratedV1_2Invalid = 2,
        EncryptedMigratedV1_2 = 3,
        EncryptedMigratedV2_0 = 4,
    };
    Q_ENUM_NS(JournalDbEncryptionStatus)
}
}
