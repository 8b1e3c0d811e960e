#pragma once

#include "quillmoorsynclib.h"
#include "syncfwd.h"

#include <QString>

namespace VRN {

// Path of the end-to-end-encryption API relative to the account's server
// URL, with the API version the server offers ("v2" from version 2.0 on,
// else "v1"); ends with "/".
QUILLMOORSYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

}
