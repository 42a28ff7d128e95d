// Internal settings of the JSON store's saves, and their test seams. Not
// installed; only json_files.cc and tests include this.
#ifndef TESSEL_JSON_STORE_JSON_FILES_TESTING_H_
#define TESSEL_JSON_STORE_JSON_FILES_TESTING_H_

#include <chrono>

namespace tessel {
namespace prefs {

// How long a save waits for another process's save of the same file to end
// before it fails (the store then stays dirty and the file status says why).
// A save takes milliseconds; this is long enough for a slow disk and short
// enough that a host is never stuck at exit.
inline constexpr std::chrono::milliseconds kSaveLockWait{5000};

// Test seams, for one thread, like the rest of the library's seams.
//
// `hook` runs in every save once the lock files of the files it writes are
// held, before the files are looked at; null removes it.
void SetSaveLockedHookForTesting(void (*hook)());
// Replaces kSaveLockWait; zero restores it.
void SetSaveLockWaitForTesting(std::chrono::milliseconds wait);

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_JSON_STORE_JSON_FILES_TESTING_H_
