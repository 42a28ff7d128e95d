// IPreferences: the one interface through which a host reads and writes its
// preferences, whichever store stands behind it.
//
// A preference is addressed by a category and a key. The JSON store compares
// both without regard to letter case; the registry store's write cache does
// not (the registry itself does). Expected failures are never exceptions:
// reads give the caller's default value or an empty value, writes return
// bool, removing what is absent does nothing.
//
// Both stores may be called from several threads at once; each call acts as
// a whole (see the stores' headers and the README's "Threads" section).
#ifndef TESSEL_API_PREFERENCES_H_
#define TESSEL_API_PREFERENCES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessel/api/export.h"
#include "tessel/foundation/ustring.h"
#include "tessel/values/variant.h"

namespace tessel {
namespace prefs {

using utils::tessel_ustring;
using utils::Variant;

// Where a preference is stored and with whom it is shared. Levels 0 to 6 are
// storage levels: 0 is private to this computer, 1 to 6 travel with the user.
// 7 is the default share level while no ShareLevelOverride is active and
// counts as 0 wherever a level is needed.
enum EShareLevel : std::int32_t {
  kThisComputerOnly = 0,
  kSharedForAllComputers = 1,
  kWindowsOnly = 2,
  kMacOnly = 3,
  kWebOnly = 4,
  kIOSOnly = 5,
  kAndroidOnly = 6,
  kShareLevelUnset = 7,
};

// Bit i is set when share level i holds data (returned by PreferencesExist).
enum EPrefsBits : std::int32_t {
  kNoPrefsBits = 0,
  kAllPrefsBits = 127,
};

// Number of storage levels (0 to 6).
inline constexpr int kShareLevelCount = 7;

// The labels of the storage levels, indexed by level: "This Computer Only",
// "Shared for All Computers", "Windows Only", "Mac Only", "Web Only",
// "iOS Only", "Android Only". They name the members of the preference files
// and live until after the stores have been destroyed at unload.
extern TESSEL_PREFS_EXPORT const tessel_ustring
    kShareLevelNames[kShareLevelCount];

// The preferences interface. Stores are owned by their singletons and never
// destroyed through this interface, so its destructor is protected.
class TESSEL_PREFS_EXPORT IPreferences {
 public:
  using ByteString = std::string;
  using StringVector = std::vector<tessel_ustring>;

  // True when a value is stored under category and key.
  virtual bool IsPreferenceSet(const tessel_ustring& category,
                               const tessel_ustring& key) = 0;
  // True when the category exists.
  virtual bool CategoryExists(const tessel_ustring& category) = 0;
  // Removes the category with everything in it; absent is no error.
  virtual void DeleteCategory(const tessel_ustring& category) = 0;
  // Removes one value; absent is no error.
  virtual void DeletePreference(const tessel_ustring& category,
                                const tessel_ustring& key) = 0;
  // JSON store: removes every private (level 0) preference except the one
  // named, matched exactly. Registry store: does nothing.
  virtual void RemoveAllPreferencesExcept(const tessel_ustring& category,
                                          const tessel_ustring& key) = 0;
  // The share level in which the pair is stored; never kShareLevelUnset. In
  // the JSON store, a default share level outside 0 to 6 (an override of
  // one) is returned as it is, while the pair is stored in level 0: check
  // the range before indexing with it.
  virtual EShareLevel GetLevel(const tessel_ustring& category,
                               const tessel_ustring& key) = 0;
  // True when the level (0 to 6) holds no category.
  virtual bool IsLevelEmpty(EShareLevel level) const = 0;

  // Typed reads return the stored value when one of the named kind is stored
  // and `default_value` otherwise. Typed writes return whether the store
  // accepted the value.
  virtual int ReadInt(const tessel_ustring& category, const tessel_ustring& key,
                      int default_value) = 0;
  virtual bool WriteInt(const tessel_ustring& category,
                        const tessel_ustring& key, int value) = 0;
  virtual double ReadDouble(const tessel_ustring& category,
                            const tessel_ustring& key,
                            double default_value) = 0;
  virtual bool WriteDouble(const tessel_ustring& category,
                           const tessel_ustring& key, double value) = 0;
  virtual tessel_ustring ReadString(const tessel_ustring& category,
                                    const tessel_ustring& key,
                                    const tessel_ustring& default_value) = 0;
  virtual bool WriteString(const tessel_ustring& category,
                           const tessel_ustring& key,
                           const tessel_ustring& value) = 0;
  virtual bool ReadBool(const tessel_ustring& category,
                        const tessel_ustring& key, bool default_value) = 0;
  virtual bool WriteBool(const tessel_ustring& category,
                         const tessel_ustring& key, bool value) = 0;
  // Byte strings: the JSON store keeps none (reads give an empty string,
  // writes store nothing and return true).
  virtual ByteString ReadBinary(const tessel_ustring& category,
                                const tessel_ustring& key,
                                const ByteString& default_value) = 0;
  virtual bool WriteBinary(const tessel_ustring& category,
                           const tessel_ustring& key,
                           const ByteString& value) = 0;
  // A copy of the stored value of any kind, or an empty Variant.
  virtual Variant ReadVariant(const tessel_ustring& category,
                              const tessel_ustring& key) = 0;
  virtual bool WriteVariant(const tessel_ustring& category,
                            const tessel_ustring& key,
                            const Variant& value) = 0;
  // String vectors, kept as the category's "count" and "value0".. entries.
  // ReadStringVector appends to `out`; false when there is no vector (the
  // registry store supports none).
  virtual bool ReadStringVector(const tessel_ustring& category,
                                StringVector& out) = 0;
  virtual bool WriteStringVector(const tessel_ustring& category,
                                 const StringVector& values) = 0;
  // The shared file's save time as last loaded, in milliseconds since
  // 1970-01-01 UTC; 0 when none (always 0 for the registry store).
  virtual std::uint64_t ReadTimestamp() = 0;
  // (Re)reads the store's backing files; the registry store does nothing.
  virtual void LoadPreferences() = 0;
  // Writes the store to its backing storage now.
  virtual void SavePreferences() = 0;
  // Saves, and for the registry store flushes the registry.
  virtual void Synchronize() = 0;

 protected:
  IPreferences() = default;
  IPreferences(const IPreferences&) = default;
  IPreferences& operator=(const IPreferences&) = default;
  ~IPreferences() = default;
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_API_PREFERENCES_H_
