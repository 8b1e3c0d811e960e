#include "brightmeretheme.h"

namespace VRN {

BrightmereTheme::BrightmereTheme()
    : Theme()
{
}

QString BrightmereTheme::wizardUrlHint() const
{
    // A public server on which a new user can try the product out.
    return QStringLiteral("https://try.quillmoor.example");
}

} // namespace VRN
