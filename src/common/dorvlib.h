#pragma once

#include <QtCore/qglobal.h>

// Export macro of the library quillmoor_dorv.
#ifdef QUILLMOOR_DORV_LIB
#define DORV_EXPORT Q_DECL_EXPORT
#else
#define DORV_EXPORT Q_DECL_IMPORT
#endif
