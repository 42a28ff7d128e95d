#include "tessel/api/preferences.h"

namespace tessel {
namespace prefs {

// Built when the module is loaded, before any store can exist, so it is
// destroyed after the stores that the exit-time destroy functions release
// (those are registered later, when a store is created).
const tessel_ustring kShareLevelNames[kShareLevelCount] = {
    "This Computer Only", "Shared for All Computers",
    "Windows Only",       "Mac Only",
    "Web Only",           "iOS Only",
    "Android Only",
};

}  // namespace prefs
}  // namespace tessel
