#pragma once

#include "dorvlib.h"

#include <QString>

namespace VRN::ServerText {

// The most characters of a one-line text from a server (a subject, a
// label, a name, a status message) that the windows lay out.
inline constexpr qsizetype maxLength = 512;

// `text` when it has at most `maxChars` characters; otherwise its start,
// cut between two graphemes, and an ellipsis, `maxChars` characters at
// most: a text of megabytes costs no layout.
DORV_EXPORT QString elided(const QString &text, qsizetype maxChars = maxLength);

}
