#pragma once

#include <QLoggingCategory>

namespace VRN {

// The account wizard controller's one category, shared by its source files.
Q_DECLARE_LOGGING_CATEGORY(lcAccountWizardController)

}
