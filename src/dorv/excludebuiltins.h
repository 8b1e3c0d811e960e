#pragma once

#include "dorvlib.h"
#include "excludetype.h"

#include <QStringView>

// Whether Windows reserves `filename` (device names, drive names, CLOCK$,
// $Recycle.Bin); case is ignored.
DORV_EXPORT bool dorv_is_windows_reserved_word(QStringView filename);

// The rules that apply whatever the exclude lists say, for a folder-relative
// path ('/' separated, no leading or trailing '/').
DORV_EXPORT DORV_EXCLUDE_TYPE dorv_builtin_exclude_type(QStringView path, bool excludeConflictFiles);
