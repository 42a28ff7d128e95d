// PreferencesRegistry: the store that keeps every preference as a value in
// the current user's registry hive.
//
// A preference's category names a key below the store's path (a backslash in
// it makes nested keys) and its key names a value of that key: an int or bool
// as REG_DWORD, a double as the REG_SZ text of "%lf", a string as REG_SZ, a
// byte string as REG_BINARY. Reads and writes go through the write cache of
// PreferencesBase; the tests and deletes ask the registry directly, and the
// deletes leave cached values cached (the next save writes them back). The
// registry compares names without regard to case; the cache does not.
//
// A singleton: Singleton<PreferencesRegistry>::Get creates it; it lives
// until the module is unloaded (or Singleton<PreferencesRegistry>::Destroy).
//
// Threads: every call, the static ones included, may be made from several
// threads at once (see PreferencesBase). The path is guarded by the store's
// lock; the registry is reached without it, and from several threads at
// once: the registry helper is safe for that on every platform. Another
// process may change the same keys at any time. Destroying the store must
// not overlap any other use of it.
#ifndef TESSEL_REGISTRY_STORE_PREFERENCES_REGISTRY_H_
#define TESSEL_REGISTRY_STORE_PREFERENCES_REGISTRY_H_

#include <atomic>

#include "tessel/api/export.h"
#include "tessel/api/preferences.h"
#include "tessel/api/singleton.h"
#include "tessel/foundation/ustring.h"
#include "tessel/registry_store/preferences_base.h"

namespace tessel {
namespace prefs {
class PreferencesRegistry;
}  // namespace prefs
}  // namespace tessel

// The library exports its instantiation, so that the library and its host
// share one instance pointer. Declared before the class, which instantiates
// it as a base.
extern template class TESSEL_PREFS_EXPORT
    tessel::utils::Singleton<tessel::prefs::PreferencesRegistry>;

namespace tessel {
namespace prefs {

class TESSEL_PREFS_EXPORT PreferencesRegistry
    : public PreferencesBase,
      public utils::Singleton<PreferencesRegistry> {
 public:
  // Whether the value / the category key exists in the registry; values
  // still only cached (deferred mode) are not seen.
  bool IsPreferenceSet(const tessel_ustring& category,
                       const tessel_ustring& key) override;
  bool CategoryExists(const tessel_ustring& category) override;
  // Delete the category key (refused by the registry while it has nested
  // keys) or one value, at once; nothing is reported.
  void DeleteCategory(const tessel_ustring& category) override;
  void DeletePreference(const tessel_ustring& category,
                        const tessel_ustring& key) override;
  // Does nothing.
  void RemoveAllPreferencesExcept(const tessel_ustring& category,
                                  const tessel_ustring& key) override;
  // kThisComputerOnly for every pair.
  EShareLevel GetLevel(const tessel_ustring& category,
                       const tessel_ustring& key) override;
  // False for every level.
  bool IsLevelEmpty(EShareLevel level) const override;
  // Saves the whole cache, then flushes the current user's and the
  // machine's hives.
  void Synchronize() override;

  // Set and get the key path below the current user's hive (default
  // Software\Brixel\Brixel 2023); each creates the store if needed. Values
  // already stored stay under the old path.
  static void SetPath(const tessel_ustring& path);
  // As SetPath; false when memory ran out (for the store or the path) and
  // nothing changed.
  static bool TrySetPath(const tessel_ustring& path);
  static tessel_ustring GetPath();
  // Whether the path key exists; creates the store if needed.
  static bool PathExists();
  // The write mode that a store created later takes, and that the store's
  // destructor checks: when it is false then, the destructor saves the
  // cache. Creates no store and leaves an existing store's mode alone.
  static void SetWriteImmediately(bool write_immediately);
  static bool GetWriteImmediately();

 protected:
  // No string vectors: false, and `out` is left alone / nothing is written.
  bool ReadStringVector(const tessel_ustring& category,
                        StringVector& out) override;
  bool WriteStringVector(const tessel_ustring& category,
                         const StringVector& values) override;

  // Registry::Load* and Save* on the current user's hive, with path_, the
  // category as sub-key and the key as value name.
  int LoadInt(const tessel_ustring& category, const tessel_ustring& key,
              int default_value) override;
  bool SaveInt(const tessel_ustring& category, const tessel_ustring& key,
               int value) override;
  double LoadDouble(const tessel_ustring& category, const tessel_ustring& key,
                    double default_value) override;
  bool SaveDouble(const tessel_ustring& category, const tessel_ustring& key,
                  double value) override;
  tessel_ustring LoadStringW(const tessel_ustring& category,
                             const tessel_ustring& key,
                             const tessel_ustring& default_value) override;
  bool SaveString(const tessel_ustring& category, const tessel_ustring& key,
                  const tessel_ustring& value) override;
  bool LoadBool(const tessel_ustring& category, const tessel_ustring& key,
                bool default_value) override;
  bool SaveBool(const tessel_ustring& category, const tessel_ustring& key,
                bool value) override;
  ByteString LoadBinary(const tessel_ustring& category,
                        const tessel_ustring& key,
                        const ByteString& default_value) override;
  bool SaveBinary(const tessel_ustring& category, const tessel_ustring& key,
                  const ByteString& value) override;

 private:
  friend class utils::Singleton<PreferencesRegistry>;

  // Takes the write mode from static_write_immediately_ and the default
  // path; reads and creates nothing.
  PreferencesRegistry();
  // Saves the cache when static_write_immediately_ is false at this moment.
  ~PreferencesRegistry() override;

  // A copy of path_, taken under the store's lock.
  tessel_ustring CurrentPath() const;

  tessel_ustring path_;

  static std::atomic<bool> static_write_immediately_;
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_REGISTRY_STORE_PREFERENCES_REGISTRY_H_
