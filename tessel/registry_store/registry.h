// Registry: static operations that test, read, write and delete keys and
// values of the system registry (on platforms without one, of the library's
// own stand-in for it).
//
// Every operation names a predefined root, a key path below it, a sub-key
// below that path (each may hold several levels separated by backslashes)
// and, for values, a value name. Each call opens the keys it needs, does one
// thing and closes them again; nothing is kept between calls. Names are
// compared without regard to letter case. Failures are never thrown: tests
// answer false, loads give the caller's default value, saves return false.
// Running out of memory is such a failure too (LastFailure gives 14, "out of
// memory"), except that a string or byte load then gives an empty one.
// Every operation may run on several threads at once: the Windows registry
// API allows that, and the stand-in runs each of its calls under a lock of
// its own. An operation is several registry calls, so another thread (or
// process) may change the keys between them, as it may on Windows.
//
// Stored formats: an int or bool is a REG_DWORD of 4 bytes, least
// significant first (a bool as 0 or 1); a string is a REG_SZ of its UTF-16
// units up to its first NUL unit, then one NUL unit; a double is the REG_SZ
// text of "%lf" (fixed notation, six decimals); a byte string is a
// REG_BINARY of its bytes.
#ifndef TESSEL_REGISTRY_STORE_REGISTRY_H_
#define TESSEL_REGISTRY_STORE_REGISTRY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/api/export.h"
#include "tessel/foundation/ustring.h"
#include "tessel/platform/registry_key.h"

namespace tessel {
namespace utils {

class TESSEL_PREFS_EXPORT Registry {
 public:
  // The platform's registry key handle (HKEY on Windows).
  using Key = platform::RegistryKey;
  using ByteString = std::string;

  // The predefined roots: the current user's hive and the machine's.
  static const Key kCurrentUser;
  static const Key kLocalMachine;

  // Value type codes.
  static constexpr std::uint32_t kRegSz = 1;
  static constexpr std::uint32_t kRegBinary = 3;
  static constexpr std::uint32_t kRegDword = 4;

  Registry() = default;
  Registry(const Registry&) = default;
  Registry(Registry&&) = default;
  // There is nothing to assign: both change nothing.
  Registry& operator=(const Registry&) { return *this; }
  Registry& operator=(Registry&&) noexcept { return *this; }

  // Whether the key `path` exists below `root`.
  static bool PathExists(Key root, const tessel_ustring& path);
  // Whether the key path\subkey exists (an empty part is left out).
  static bool KeyExists(Key root, const tessel_ustring& path,
                        const tessel_ustring& subkey);
  // Whether the value exists; false also when its key does not.
  static bool ValueExists(Key root, const tessel_ustring& path,
                          const tessel_ustring& subkey,
                          const tessel_ustring& value_name);
  // Deletes the key path\subkey with its values. False when it does not
  // exist or its parent path cannot be opened; true once the deletion was
  // asked for, even when the registry refused it (a key with sub-keys of its
  // own is never deleted).
  static bool DeleteKey(Key root, const tessel_ustring& path,
                        const tessel_ustring& subkey);
  // Deletes one value. False when the key cannot be opened or the value is
  // missing; true once the deletion was asked for.
  static bool DeleteValue(Key root, const tessel_ustring& path,
                          const tessel_ustring& subkey,
                          const tessel_ustring& value_name);

  // The loads read the value `value_name` of the key path\subkey. Below an
  // existing path a missing sub-key is created, empty; below a missing path
  // nothing is created. They do not check the stored type.
  //
  // The value's data as a signed 32-bit integer; `default_value` when it is
  // missing or longer than 4 bytes. Shorter data counts its missing high
  // bytes as 0.
  static int LoadInt(Key root, const tessel_ustring& path,
                     const tessel_ustring& subkey,
                     const tessel_ustring& value_name, int default_value);
  // LoadInt not 0.
  static bool LoadBool(Key root, const tessel_ustring& path,
                       const tessel_ustring& subkey,
                       const tessel_ustring& value_name, bool default_value);
  // The number that the value's text starts with (after white space, read as
  // strtod reads it in the current locale, which is also the one SaveDouble
  // formats in); `default_value` when the value is missing or empty or its
  // text does not start with a number.
  static double LoadDouble(Key root, const tessel_ustring& path,
                           const tessel_ustring& subkey,
                           const tessel_ustring& value_name,
                           double default_value);
  // The value's data as UTF-16 units, up to the first NUL unit (an odd last
  // byte is dropped); a copy of `default_value` when it is missing, or when
  // it changed between measuring and reading it.
  static tessel_ustring LoadStringW(Key root, const tessel_ustring& path,
                                    const tessel_ustring& subkey,
                                    const tessel_ustring& value_name,
                                    const tessel_ustring& default_value);
  // The value's data bytes; a copy of `default_value` when it is missing, or
  // when it changed between measuring and reading it.
  static ByteString LoadBinary(Key root, const tessel_ustring& path,
                               const tessel_ustring& subkey,
                               const tessel_ustring& value_name,
                               const ByteString& default_value);

  // The saves create the path and the sub-key when missing and write the
  // value, replacing its type and data. False when a key cannot be opened or
  // created, or the value cannot be written.
  static bool SaveInt(Key root, const tessel_ustring& path,
                      const tessel_ustring& subkey,
                      const tessel_ustring& value_name, int value);
  static bool SaveBool(Key root, const tessel_ustring& path,
                       const tessel_ustring& subkey,
                       const tessel_ustring& value_name, bool value);
  static bool SaveDouble(Key root, const tessel_ustring& path,
                         const tessel_ustring& subkey,
                         const tessel_ustring& value_name, double value);
  static bool SaveString(Key root, const tessel_ustring& path,
                         const tessel_ustring& subkey,
                         const tessel_ustring& value_name,
                         const tessel_ustring& value);
  static bool SaveBinary(Key root, const tessel_ustring& path,
                         const tessel_ustring& subkey,
                         const tessel_ustring& value_name,
                         const ByteString& value);

  // Writes the changes below `root` to permanent storage; reports nothing.
  static void Synchronize(Key root);

  // --- Listing, for tools that show what a key holds ------------------------
  //
  // A host reads values by name and needs none of these. The lists come in
  // the registry's own order; a tool that shows them sorts them as it likes.
  // A key changed while it is listed may be listed with an entry missing or
  // twice. Both return false (and leave *out empty) when the key `path`
  // below `root` does not exist or cannot be listed; they create nothing.

  // One value of a key: its name (empty for the key's default value), its
  // type code and its data exactly as stored.
  struct ValueEntry {
    tessel_ustring name;
    std::uint32_t type = 0;
    ByteString data;
  };

  // The names of the sub-keys of the key `path` (one level below it).
  static bool ListSubKeys(Key root, const tessel_ustring& path,
                          std::vector<tessel_ustring>* out);
  // The values of the key `path`.
  static bool ListValues(Key root, const tessel_ustring& path,
                         std::vector<ValueEntry>* out);

  // Why a call above failed. Each registry operation that fails for another
  // reason than a missing key or value (which the tests and loads answer as
  // such) records its error code for the calling thread: the system's code
  // on Windows (5 access denied, 1009 a damaged registry database, ...), the
  // same codes from the stand-in elsewhere. LastFailure gives the code
  // recorded last on this thread, 0 when none was since ClearLastFailure;
  // FailureText describes a code in English ("access denied").
  static std::uint32_t LastFailure();
  static void ClearLastFailure();
  static std::string FailureText(std::uint32_t code);

 private:
  // FailureText's answer; may throw std::bad_alloc.
  static std::string DescribeFailure(std::uint32_t code);
  // The existing key path\subkey, or null. Creates nothing.
  static Key OpenKey(Key root, const tessel_ustring& path,
                     const tessel_ustring& subkey);
  // The sub-key opened for reading, created when missing below an existing
  // path; null when the path is missing or the sub-key cannot be had.
  static Key OpenKeyForLoad(Key root, const tessel_ustring& path,
                            const tessel_ustring& subkey);
  // The sub-key opened for reading and writing, path and sub-key created
  // when missing; null on failure.
  static Key OpenKeyForSave(Key root, const tessel_ustring& path,
                            const tessel_ustring& subkey);
  // Writes one value into the key OpenKeyForSave gives.
  static bool SaveValue(Key root, const tessel_ustring& path,
                        const tessel_ustring& subkey,
                        const tessel_ustring& value_name, std::uint32_t type,
                        const std::uint8_t* data, std::uint32_t size);
  // The data of a value of any length, queried as size and then as data.
  static bool LoadData(Key root, const tessel_ustring& path,
                       const tessel_ustring& subkey,
                       const tessel_ustring& value_name, ByteString* data);
};

}  // namespace utils
}  // namespace tessel

#endif  // TESSEL_REGISTRY_STORE_REGISTRY_H_
