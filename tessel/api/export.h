// Symbol visibility of the preferences library: TESSEL_PREFS_EXPORT.
//
// The macro is defined in tessel/foundation/export.h, below every layer that
// uses it; this header stays so that hosts and the interface headers can keep
// including it here.
#ifndef TESSEL_API_EXPORT_H_
#define TESSEL_API_EXPORT_H_

#include "tessel/foundation/export.h"  // IWYU pragma: export

#endif  // TESSEL_API_EXPORT_H_
