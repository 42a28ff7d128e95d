// The process-wide defaults that steer the JSON store, and the scoped
// overrides through which a host changes them.
//
// The default share level places every category/key pair that the JSON
// store's share-level table does not list; while no ShareLevelOverride is
// active it is kShareLevelUnset, which the store treats as level 0. The
// default overwrite flag says whether a write may replace a value that is
// already stored; it is true while no OverwriteOverride is active. The
// registry store ignores both.
//
// Each override restores, when it ends, the value that was current when it
// was built, so nested overrides must end in the reverse order of their
// construction. The defaults are process-wide, not per thread: an override
// made on one thread is seen by every thread while it lives (a store call
// reads the defaults when it runs). Reading and changing them from several
// threads at once is safe, but overrides built on different threads at the
// same time do not nest: each restores what it found, so one may undo
// another. Keep overrides on one thread, or let them not overlap.
#ifndef TESSEL_API_OVERRIDES_H_
#define TESSEL_API_OVERRIDES_H_

#include "tessel/api/export.h"
#include "tessel/api/preferences.h"

namespace tessel {
namespace prefs {

// The current default share level (kShareLevelUnset while no override is
// active). The value is returned as it was set, even outside 0 to 7.
TESSEL_PREFS_EXPORT EShareLevel GetDefaultShareLevel();
// The current default overwrite flag (true while no override is active).
TESSEL_PREFS_EXPORT bool GetDefaultOverwriteFlag();

// Sets the default share level for the lifetime of the object.
class TESSEL_PREFS_EXPORT ShareLevelOverride {
 public:
  explicit ShareLevelOverride(EShareLevel level);
  // Restores the default share level that was current at construction.
  ~ShareLevelOverride();
  // Takes over the level that `other` will restore; changes nothing else.
  ShareLevelOverride& operator=(const ShareLevelOverride& other);

 private:
  EShareLevel previous_level_;
};

// Sets the default overwrite flag for the lifetime of the object.
class TESSEL_PREFS_EXPORT OverwriteOverride {
 public:
  explicit OverwriteOverride(bool flag);
  // Restores the default overwrite flag that was current at construction.
  ~OverwriteOverride();
  // Takes over the flag that `other` will restore; changes nothing else.
  OverwriteOverride& operator=(const OverwriteOverride& other);

 private:
  bool previous_flag_;
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_API_OVERRIDES_H_
