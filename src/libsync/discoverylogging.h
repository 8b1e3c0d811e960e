#pragma once

#include <QLoggingCategory>

// Every part of a discovery run logs to "brightmere.sync.discovery".
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
