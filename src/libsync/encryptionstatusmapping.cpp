/*
 * Translates encryption states between the journal's stored form and the sync item's form, and
 * derives an item state from a server API version. The two journal mappings are not exact
 * inverses, because two journal values share one item state.
 */
#include "encryptionstatusmapping.h"

namespace VRN::EncryptionStatusEnums {

ItemEncryptionStatus fromDbEncryptionStatus(JournalDbEncryptionStatus encryptionStatus)
{
    switch (encryptionStatus) {
    case JournalDbEncryptionStatus::Encrypted:
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2Invalid:
        return ItemEncryptionStatus::Encrypted;
    case JournalDbEncryptionStatus::EncryptedMigratedV1_2:
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    case JournalDbEncryptionStatus::EncryptedMigratedV2_0:
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    // Without a default label the compiler can warn about an enumerator left out; anything
    // unmatched ends as NotEncrypted.
    case JournalDbEncryptionStatus::NotEncrypted:
        break;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

JournalDbEncryptionStatus toDbEncryptionStatus(ItemEncryptionStatus encryptionStatus)
{
    switch (encryptionStatus) {
    case ItemEncryptionStatus::Encrypted:
        return JournalDbEncryptionStatus::Encrypted;
    case ItemEncryptionStatus::EncryptedMigratedV1_2:
        return JournalDbEncryptionStatus::EncryptedMigratedV1_2;
    case ItemEncryptionStatus::EncryptedMigratedV2_0:
        return JournalDbEncryptionStatus::EncryptedMigratedV2_0;
    case ItemEncryptionStatus::NotEncrypted:
        break;
    }
    return JournalDbEncryptionStatus::NotEncrypted;
}

ItemEncryptionStatus fromEndToEndEncryptionApiVersion(double version)
{
    // The thresholds run from highest to lowest, so the first match is the newest state: 1.9 fails
    // 2.0 and gives EncryptedMigratedV1_2, while 0.5 gives NotEncrypted.
    if (version >= 2.0) {
        return ItemEncryptionStatus::EncryptedMigratedV2_0;
    }
    if (version >= 1.2) {
        return ItemEncryptionStatus::EncryptedMigratedV1_2;
    }
    if (version >= 1.0) {
        return ItemEncryptionStatus::Encrypted;
    }
    return ItemEncryptionStatus::NotEncrypted;
}

}
