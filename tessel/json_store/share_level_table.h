// The compiled-in share-level table of the JSON store: the category/key pairs
// whose share level is fixed, whatever the default share level says, once
// the store has put the table in force (a LoadPreferences or LoadLevelData;
// before that every pair follows the default share level).
#ifndef TESSEL_JSON_STORE_SHARE_LEVEL_TABLE_H_
#define TESSEL_JSON_STORE_SHARE_LEVEL_TABLE_H_

#include <vector>

#include "tessel/api/export.h"
#include "tessel/api/preferences.h"
#include "tessel/foundation/ustring.h"

namespace tessel {
namespace prefs {

struct LevelTableRow {
  tessel_ustring category;
  tessel_ustring key;
  EShareLevel level;
};

// The table, decoded once per process on first use and destroyed at exit or
// when the library is unloaded (an object destroyed then must not use it):
// 577 rows, grouped by level (237 rows of level 0, then 247 of level 1, then
// 93 of level 2). Names are exact, letter case included; no two rows name the
// same pair even when letter case is ignored, and no row has a level above 2.
// Safe to call from any thread.
TESSEL_PREFS_EXPORT const std::vector<LevelTableRow>& ShareLevelTable();

// A new copy of the table whose names are strings of the caller's own, free
// to be moved from.
TESSEL_PREFS_EXPORT std::vector<LevelTableRow> BuildShareLevelTable();

// Whether the table lists the pair, its names matched as the JSON store's
// maps compare them (NoCaseLess equality); when it does, its level goes to
// `*level` unless `level` is null. A lookup in a hash built at compile time:
// nothing is allocated or destroyed, so stores that outlive the exit-time
// destruction (singletons) still route by it. Safe from any thread.
TESSEL_PREFS_EXPORT bool FindListedLevel(const tessel_ustring& category,
                                         const tessel_ustring& key,
                                         EShareLevel* level) noexcept;
}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_JSON_STORE_SHARE_LEVEL_TABLE_H_
