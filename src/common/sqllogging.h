#pragma once

#include "dorvlib.h"

#include <QLoggingCategory>

namespace VRN {
// Category of the SQLite access layer ("brightmere.sync.database.sql").
DORV_EXPORT Q_DECLARE_LOGGING_CATEGORY(lcSql)
}
