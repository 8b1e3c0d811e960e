/*
 * Enumerations for governance labels, registered with Qt's meta-object system so that debug output
 * can print their names.
 */
#pragma once

#include <QObject>

namespace VRN::Governance {
Q_NAMESPACE

enum class EntityType {
    Files = 0,
    Mails = 1,
    Custom = 2,
};
Q_ENUM_NS(EntityType)

enum class LabelType {
    Sensitivity = 0,
    Retention = 1,
    LegalHold = 2,
    InvalidLabelType = 3,
};
Q_ENUM_NS(LabelType)

enum class ApiVersion {
    InvalidApiVersion = 0,
    Version_1 = 1,
};
Q_ENUM_NS(ApiVersion)

}
