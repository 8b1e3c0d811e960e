#pragma once

#include "quillmoorsynclib.h"

#include "dorvenums.h"

namespace VRN::EncryptionStatusEnums {

// The item's state for what the journal stored; an invalid 1.2 migration
// counts as plainly encrypted.
QUILLMOORSYNC_EXPORT ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus encryptionStatus);

// What the journal stores for the item's state; never the invalid 1.2 value.
QUILLMOORSYNC_EXPORT JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus encryptionStatus);

// The newest state the server's end-to-end encryption API version supports.
QUILLMOORSYNC_EXPORT ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version);

}
