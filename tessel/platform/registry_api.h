// The registry operations that tessel::utils::Registry is built on, the same
// on every platform.
//
// On Windows each call forwards to the registry API of the same purpose
// (registry_win.cc). Elsewhere a stand-in keeps one hive per root in an
// SQLite database (registry_posix.cc) and follows the registry's rules:
//
// - Key and value names are compared without regard to letter case and keep
//   the case they were created with. Each unit folds to its simple upper
//   case where the two form one of Unicode's one-to-one case pairs of the
//   Basic Multilingual Plane; every other unit compares exactly.
// - A key name (one level of a path) holds at most kRegistryMaxKeyNameUnits
//   units and a value name at most kRegistryMaxValueNameUnits; longer ones
//   are refused (kRegistryInvalidParameter).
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
#include "tessel/platform/registry_key.h"

namespace tessel {
namespace platform {

using RegistryStatus = std::int32_t;
using RegistryUnit = utils::tessel_ustring::Unit;

inline constexpr RegistryStatus kRegistryOk = 0;
inline constexpr RegistryStatus kRegistryInvalidParameter = 87;

// Access rights asked for by RegistryCreateKey (KEY_READ and KEY_WRITE).
enum RegistryAccess : std::uint32_t {
  kRegistryRead = 1,
  kRegistryWrite = 2,
};

// The predefined roots: the current user's hive and the machine's hive (the
// same handles as the constants of registry_key.h).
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

// --- Enumeration (RegEnumKeyExW and RegEnumValueW on Windows) ---------------
//
// Index i names the i-th sub-key or value of a key; indexes run from 0 until
// a call returns kRegistryNoMoreItems. The order is the registry's own: it
// stays the same while the key is not changed, and callers that need an
// order sort the names themselves. A change to the key while it is being
// enumerated may skip or repeat an entry.
//
// Name buffers hold units: *name_size is the buffer's size in units on
// entry, counting the terminating NUL; on success the name and its NUL are
// written and *name_size is the name's length without the NUL. A buffer of
// kRegistryMaxKeyNameUnits + 1 (keys) or kRegistryMaxValueNameUnits + 1
// (values) units always fits. When the name does not fit, the call fails
// with kRegistryMoreData.

inline constexpr RegistryStatus kRegistryMoreData = 234;  // ERROR_MORE_DATA
inline constexpr RegistryStatus kRegistryNoMoreItems =
    259;  // ERROR_NO_MORE_ITEMS

// The registry's limits on name lengths, in units: a key name (one level of
// a path) and a value name.
inline constexpr std::uint32_t kRegistryMaxKeyNameUnits = 255;
inline constexpr std::uint32_t kRegistryMaxValueNameUnits = 16383;

// The name of sub-key `index` of `key`.
RegistryStatus RegistryEnumKey(RegistryKey key, std::uint32_t index,
                               RegistryUnit* name, std::uint32_t* name_size);
// The name, type and data of value `index` of `key` (the default value has
// an empty name). type, data and data_size may each be null; data needs
// data_size, which works as in RegistryQueryValue: with data, *data_size is
// the buffer's size in bytes on entry and, when the data does not fit, the
// call fails with kRegistryMoreData and sets it to the length needed;
// without data it receives the data's length.
RegistryStatus RegistryEnumValue(RegistryKey key, std::uint32_t index,
                                 RegistryUnit* name, std::uint32_t* name_size,
                                 std::uint32_t* type, std::uint8_t* data,
                                 std::uint32_t* data_size);

}  // namespace platform
}  // namespace tessel

#endif  // TESSEL_PLATFORM_REGISTRY_API_H_
