// PreferencesBase: the typed and Variant operations of IPreferences, written
// once over ten load and save hooks that a concrete store implements against
// its backing storage, with a write cache in front of them.
//
// Every value written through WriteVariant (the typed writes included) is
// kept in the cache for the life of the object; reads look there first and
// ask a Load hook only when the cache holds no value of the kind they want.
// Cached names are matched exactly (letter case counts), whatever the
// storage does. In immediate mode a write also goes to the storage at once;
// in deferred mode it waits for SavePreferences. Only bool, 32-bit integer,
// double and string values are ever saved; other kinds are cached only.
// Byte strings bypass the cache and go straight to their hooks. No call
// throws: when memory runs out (or a hook throws), a read gives its default
// value (a string read, an empty string), a write false.
//
// Threads: every call may be made from several threads at once. The cache is
// guarded by the store's lock (tessel/api/store_lock.h), which is held only
// while the cache is read or changed, never while a hook runs: the hooks
// reach the backing storage, which may have to wait for another process.
// A typed read that misses the cache therefore asks its Load hook after
// letting go of the lock, and a hook must guard whatever state of its own it
// uses. Writes of the cache and their saves in immediate mode keep one
// order: a write's save ends before the next write's cache update starts, so
// the storage and the cache end with the same value for each pair.
#ifndef TESSEL_REGISTRY_STORE_PREFERENCES_BASE_H_
#define TESSEL_REGISTRY_STORE_PREFERENCES_BASE_H_

#include <cstdint>
#include <map>
#include <mutex>

#include "tessel/api/export.h"
#include "tessel/api/preferences.h"
#include "tessel/api/store_lock.h"
#include "tessel/foundation/ustring.h"
#include "tessel/values/variant.h"

namespace tessel {
namespace prefs {

class TESSEL_PREFS_EXPORT PreferencesBase : public IPreferences {
 public:
  // `write_immediately` fixes the write mode for the object's life.
  explicit PreferencesBase(bool write_immediately);
  PreferencesBase(const PreferencesBase& other);
  // Replaces the cache by a copy of the other's (unless it is this object)
  // and takes its write mode.
  PreferencesBase& operator=(const PreferencesBase& other);

  // The typed reads return the cached value when it is of the kind named,
  // and otherwise what the Load hook gives (`default_value` when the
  // storage holds nothing usable). A cached value of another kind is never
  // converted.
  int ReadInt(const tessel_ustring& category, const tessel_ustring& key,
              int default_value) override;
  double ReadDouble(const tessel_ustring& category, const tessel_ustring& key,
                    double default_value) override;
  tessel_ustring ReadString(const tessel_ustring& category,
                            const tessel_ustring& key,
                            const tessel_ustring& default_value) override;
  bool ReadBool(const tessel_ustring& category, const tessel_ustring& key,
                bool default_value) override;
  // The typed writes store a Variant of their kind through WriteVariant.
  bool WriteInt(const tessel_ustring& category, const tessel_ustring& key,
                int value) override;
  bool WriteDouble(const tessel_ustring& category, const tessel_ustring& key,
                   double value) override;
  bool WriteString(const tessel_ustring& category, const tessel_ustring& key,
                   const tessel_ustring& value) override;
  bool WriteBool(const tessel_ustring& category, const tessel_ustring& key,
                 bool value) override;
  // Straight to LoadBinary and SaveBinary; never cached.
  ByteString ReadBinary(const tessel_ustring& category,
                        const tessel_ustring& key,
                        const ByteString& default_value) override;
  bool WriteBinary(const tessel_ustring& category, const tessel_ustring& key,
                   const ByteString& value) override;
  // A copy of the cached value, or an empty Variant: the storage is not
  // asked.
  Variant ReadVariant(const tessel_ustring& category,
                      const tessel_ustring& key) override;
  // Caches a copy of the value (any kind), replacing what was cached. In
  // deferred mode returns true; in immediate mode also saves it and returns
  // whether the save succeeded (false for the kinds that are never saved;
  // the value stays cached either way).
  bool WriteVariant(const tessel_ustring& category, const tessel_ustring& key,
                    const Variant& value) override;
  // Always 0.
  std::uint64_t ReadTimestamp() override;

  // Releases the cache; saves nothing.
  virtual ~PreferencesBase();

 protected:
  // Does nothing.
  void LoadPreferences() override;
  // Saves every cached value of a savable kind, in name order, whether or
  // not it reached the storage before. Failures are ignored and the cache is
  // left as it is; when memory runs out, the values not yet saved are left
  // unsaved. What is saved is the cache as it was when the save began.
  void SavePreferences() override;

  // The store's lock, for state that a subclass keeps beside the cache.
  // Never hold it while calling a hook or the backing storage.
  const StoreLock& store_lock() const { return lock_; }

  // The hooks. A Load hook returns what the storage holds for the pair, or
  // `default_value`; a Save hook returns whether it stored the value.
  virtual int LoadInt(const tessel_ustring& category, const tessel_ustring& key,
                      int default_value) = 0;
  virtual bool SaveInt(const tessel_ustring& category,
                       const tessel_ustring& key, int value) = 0;
  virtual double LoadDouble(const tessel_ustring& category,
                            const tessel_ustring& key,
                            double default_value) = 0;
  virtual bool SaveDouble(const tessel_ustring& category,
                          const tessel_ustring& key, double value) = 0;
  virtual tessel_ustring LoadStringW(const tessel_ustring& category,
                                     const tessel_ustring& key,
                                     const tessel_ustring& default_value) = 0;
  virtual bool SaveString(const tessel_ustring& category,
                          const tessel_ustring& key,
                          const tessel_ustring& value) = 0;
  virtual bool LoadBool(const tessel_ustring& category,
                        const tessel_ustring& key, bool default_value) = 0;
  virtual bool SaveBool(const tessel_ustring& category,
                        const tessel_ustring& key, bool value) = 0;
  virtual ByteString LoadBinary(const tessel_ustring& category,
                                const tessel_ustring& key,
                                const ByteString& default_value) = 0;
  virtual bool SaveBinary(const tessel_ustring& category,
                          const tessel_ustring& key,
                          const ByteString& value) = 0;

 private:
  // write_immediately_, read under the lock (an assignment may change it).
  bool WritesImmediately() const;
  // Saves one value through the hook of its kind; false for the other kinds.
  bool SaveVariant(const tessel_ustring& category, const tessel_ustring& key,
                   const Variant& value);

  // Every value written since construction, by category and key, both
  // ordered by exact comparison.
  std::map<tessel_ustring, utils::VariantMap> values_;
  bool write_immediately_;

  // Guards values_ and write_immediately_.
  StoreLock lock_;
  // Held by each write from its cache update to the end of its save, and by
  // SavePreferences, so that the saves reach the storage in the order in
  // which the cache took the values. Recursive: a hook may write again.
  std::recursive_mutex write_order_;
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_REGISTRY_STORE_PREFERENCES_BASE_H_
