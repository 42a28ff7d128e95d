// The registry operations that tessel::utils::Registry is built on, the same
// on every platform.
//
// On Windows each call forwards to the registry API of the same purpose
// (registry_win.cc). Elsewhere a stand-in keeps one hive per root in an
// SQLite database (registry_posix.cc) and follows the registry's rules:
//
// - Key and value names are compared without regard to letter case and keep
//   the case they were created with. The stand-in folds ASCII, Latin-1,
//   Latin Extended-A, Greek and Cyrillic letters; other units compare
//   exactly.
// - A path holds one key name per level, separated by backslashes; empty
//   levels (doubled or trailing backslashes) are skipped, a leading
//   backslash is an error, and an empty path names the parent itself.
// - Each value keeps its type code and its bytes exactly as set; setting a
//   value replaces its type and data as a whole, atomically.
// - A key that has sub-keys is not deleted. Deleting a key deletes its
//   values; handles still open on it then fail.
// - Several processes may use the same hive at once; each call sees what
//   the others committed before it.
//
// Every call returns 0 on success and a non-zero status otherwise (the
// platform's own codes on Windows). Handles come from RegistryOpenKey and
// RegistryCreateKey and must be closed with RegistryCloseKey; the two
// predefined roots need no closing (closing them does nothing). Internal to
// the library.
#ifndef TESSEL_PLATFORM_REGISTRY_API_H_
#define TESSEL_PLATFORM_REGISTRY_API_H_

#include <cstdint>

#include "tessel/foundation/ustring.h"
#include "tessel/registry_store/registry_key.h"

namespace tessel {
namespace platform {

using RegistryStatus = std::int32_t;
using RegistryUnit = utils::tessel_ustring::Unit;

inline constexpr RegistryStatus kRegistryOk = 0;

// Access rights asked for by RegistryCreateKey (KEY_READ and KEY_WRITE).
enum RegistryAccess : std::uint32_t {
  kRegistryRead = 1,
  kRegistryWrite = 2,
};

// The predefined roots: the current user's hive and the machine's hive. The
// platform file also defines utils::Registry::kCurrentUser and kLocalMachine
// with these values, as constants initialised before any code runs.
RegistryKey RegistryCurrentUser();
RegistryKey RegistryLocalMachine();

// Opens the existing key `path` below `parent` with full access and stores
// its handle in *out (null on failure). Creates nothing.
RegistryStatus RegistryOpenKey(RegistryKey parent, const RegistryUnit* path,
                               RegistryKey* out);
// Opens the key `path` below `parent` with the access asked for, creating it
// and every missing level first. *out is null on failure.
RegistryStatus RegistryCreateKey(RegistryKey parent, const RegistryUnit* path,
                                 std::uint32_t access, RegistryKey* out);
// Reads the value `name` of `key` (an empty or null name is the key's
// default value). Each of type, data and size may be null; data needs size.
// With data, *size is the buffer's size in bytes on entry; when the value
// does not fit, the call fails, writes nothing into data and sets *size to
// the length needed. On success *size is the value's length in bytes. With
// all three null it only tells whether the value exists.
RegistryStatus RegistryQueryValue(RegistryKey key, const RegistryUnit* name,
                                  std::uint32_t* type, std::uint8_t* data,
                                  std::uint32_t* size);
// Creates the value `name` of `key`, or replaces its type and data.
RegistryStatus RegistrySetValue(RegistryKey key, const RegistryUnit* name,
                                std::uint32_t type, const std::uint8_t* data,
                                std::uint32_t size);
// Deletes the key `subkey` below `parent` with its values; fails when it has
// sub-keys of its own.
RegistryStatus RegistryDeleteKey(RegistryKey parent,
                                 const RegistryUnit* subkey);
// Deletes the value `name` of `key`.
RegistryStatus RegistryDeleteValue(RegistryKey key, const RegistryUnit* name);
// Makes every change made to the hive of `key` durable.
RegistryStatus RegistryFlushKey(RegistryKey key);
// Releases a handle. A null handle is refused without effect.
RegistryStatus RegistryCloseKey(RegistryKey key);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_API_H_
