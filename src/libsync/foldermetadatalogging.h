#pragma once

#include <QLoggingCategory>

namespace VRN {
// The metadata object's sources share one category.
Q_DECLARE_LOGGING_CATEGORY(lcCseMetadata)
}
