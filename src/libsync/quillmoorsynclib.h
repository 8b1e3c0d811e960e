#pragma once

#include <QtCore/qglobal.h>

// Export macro of the library quillmoorsync.
#ifdef QUILLMOORSYNC_LIB
#define QUILLMOORSYNC_EXPORT Q_DECL_EXPORT
#else
#define QUILLMOORSYNC_EXPORT Q_DECL_IMPORT
#endif
