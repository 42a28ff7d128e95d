// The one header a host includes to use the preferences library: the entry
// points, the preferences interface and its vocabulary, both stores, the
// scoped overrides, the text type, Variant, the file and registry helpers and
// the version macros.
#ifndef TESSEL_PREFS_H_
#define TESSEL_PREFS_H_

#include "tessel/api/entry_points.h"
#include "tessel/api/export.h"
#include "tessel/api/overrides.h"
#include "tessel/api/preferences.h"
#include "tessel/api/singleton.h"
#include "tessel/foundation/file_access.h"
#include "tessel/foundation/ustring.h"
#include "tessel/json_store/json_common.h"
#include "tessel/json_store/share_level_table.h"
#include "tessel/registry_store/preferences_base.h"
#include "tessel/registry_store/preferences_registry.h"
#include "tessel/registry_store/registry.h"
#include "tessel/values/variant.h"
#include "tessel/version.h"

#endif  // TESSEL_PREFS_H_
