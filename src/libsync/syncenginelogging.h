#pragma once

#include <QLoggingCategory>

// Every part of the sync engine logs to "brightmere.sync.engine".
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
