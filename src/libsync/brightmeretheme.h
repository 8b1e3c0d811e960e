#pragma once

#include "theme.h"

namespace VRN {

// The branding of this build.
class QUILLMOORSYNC_EXPORT BrightmereTheme : public Theme
{
    Q_OBJECT
public:
    BrightmereTheme();

    QString wizardUrlHint() const override;
};

} // namespace VRN
