#pragma once

#include <QLoggingCategory>

namespace VRN {
// Category of the journal database ("brightmere.sync.database").
Q_DECLARE_LOGGING_CATEGORY(lcDb)
}
