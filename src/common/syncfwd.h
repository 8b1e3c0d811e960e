#pragma once

// Types of the sync library that the common library passes along without
// looking inside.

#include <QSharedPointer>

namespace VRN {

class Account;
using AccountPtr = QSharedPointer<Account>;

class SyncFileItem;
using SyncFileItemPtr = QSharedPointer<SyncFileItem>;

}
