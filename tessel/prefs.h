// The one header a host includes to use the preferences library.
#ifndef TESSEL_PREFS_H_
#define TESSEL_PREFS_H_

#include "tessel/api/entry_points.h"
#include "tessel/api/export.h"
#include "tessel/api/overrides.h"
#include "tessel/api/preferences.h"
#include "tessel/foundation/ustring.h"
#include "tessel/values/variant.h"

#endif  // TESSEL_PREFS_H_
