/*
 * Keeps the values of PreferencesBase in the registry of the current user, below a path that can
 * be changed at run time. The hooks and the direct queries work alike: CurrentPath copies the path
 * under the store's lock, the lock is released, and Registry is called with that copy. The static
 * path functions act on the one instance that Singleton gives. The write mode comes from a static
 * flag, which the constructor hands to the base and the destructor reads again.
 */
#include "tessel/registry_store/preferences_registry.h"

#include <utility>

#include "tessel/registry_store/registry.h"

// Exported as the header declares it.
template class tessel::utils::Singleton<tessel::prefs::PreferencesRegistry>;

namespace tessel {
namespace prefs {
namespace {

using utils::Registry;

// The version in the default path, Software\Brixel\Brixel 2023.
constexpr int kRegistryPathVersion = 23;

}  // namespace

// Atomic because it belongs to no instance and so is not covered by a store's lock.
std::atomic<bool> PreferencesRegistry::static_write_immediately_{true};

PreferencesRegistry::PreferencesRegistry()
    : PreferencesBase(static_write_immediately_) {
  // The century is part of the format, so the constant holds two digits: 23 gives 2023. A number
  // below 10 would lose its leading zero, 5 giving "205".
  path_.Format("Software\\Brixel\\Brixel 20%d", kRegistryPathVersion);
  // The qualified name binds to the base version, which does nothing. Values are not loaded up
  // front; the typed reads ask the registry when the cache has no match.
  PreferencesBase::LoadPreferences();
}

PreferencesRegistry::~PreferencesRegistry() {
  // The save has to happen here and not in the base destructor: the Save hooks are pure virtual
  // there, and by then this class's overrides and path_ are gone.
  if (!static_write_immediately_) PreferencesBase::SavePreferences();
}

bool PreferencesRegistry::IsPreferenceSet(const tessel_ustring& category,
                                          const tessel_ustring& key) {
  try {
    const tessel_ustring path = CurrentPath();
    // Asks the registry and not the cache, so a value written in deferred mode does not count
    // until it has been saved.
    return Registry::ValueExists(Registry::kCurrentUser, path, category, key);
  } catch (...) {
    return false;  // out of memory
  }
}

bool PreferencesRegistry::CategoryExists(const tessel_ustring& category) {
  try {
    const tessel_ustring path = CurrentPath();
    return Registry::KeyExists(Registry::kCurrentUser, path, category);
  } catch (...) {
    return false;  // out of memory
  }
}

void PreferencesRegistry::DeleteCategory(const tessel_ustring& category) {
  try {
    const tessel_ustring path = CurrentPath();
    // Works on the registry alone; the cache is not touched.
    Registry::DeleteKey(Registry::kCurrentUser, path, category);
  } catch (...) {
    // Out of memory: nothing is done.
  }
}

void PreferencesRegistry::DeletePreference(const tessel_ustring& category,
                                           const tessel_ustring& key) {
  try {
    const tessel_ustring path = CurrentPath();
    Registry::DeleteValue(Registry::kCurrentUser, path, category, key);
  } catch (...) {
    // Out of memory: nothing is done.
  }
}

void PreferencesRegistry::RemoveAllPreferencesExcept(const tessel_ustring&,
                                                     const tessel_ustring&) {}

EShareLevel PreferencesRegistry::GetLevel(const tessel_ustring&,
                                          const tessel_ustring&) {
  return kThisComputerOnly;
}

bool PreferencesRegistry::IsLevelEmpty(EShareLevel) const { return false; }

bool PreferencesRegistry::ReadStringVector(const tessel_ustring&,
                                           StringVector&) {
  return false;
}

bool PreferencesRegistry::WriteStringVector(const tessel_ustring&,
                                            const StringVector&) {
  return false;
}

void PreferencesRegistry::Synchronize() {
  // Comes first so that cached values have reached the registry before the two roots are
  // synchronised. It writes the whole cache in either write mode.
  SavePreferences();
  Registry::Synchronize(Registry::kCurrentUser);
  Registry::Synchronize(Registry::kLocalMachine);
}

tessel_ustring PreferencesRegistry::CurrentPath() const {
  const auto guard = store_lock().Shared();
  // Returns a copy because a reference would outlive the guard. The caller then works with one
  // unchanging path, even if TrySetPath runs on another thread meanwhile.
  return path_;
}

void PreferencesRegistry::SetPath(const tessel_ustring& path) {
  // Drops the result, so a caller that must know whether the path changed uses TrySetPath.
  TrySetPath(path);
}

bool PreferencesRegistry::TrySetPath(const tessel_ustring& path) {
  try {
    PreferencesRegistry& store = Singleton<PreferencesRegistry>::Get();
    // The copy, which may run out of memory, is made before the lock is taken; only the move
    // happens under it. The cache is not tied to a path: values cached earlier stay, and a later
    // SavePreferences writes them below the new path.
    tessel_ustring copy = path;
    const auto guard = store.store_lock().Exclusive();
    store.path_ = std::move(copy);
    return true;
  } catch (...) {
    return false;  // out of memory: the path stays as it was
  }
}

tessel_ustring PreferencesRegistry::GetPath() {
  try {
    return Singleton<PreferencesRegistry>::Get().CurrentPath();
  } catch (...) {
    // A caller cannot tell this from a path that was set to an empty string.
    return tessel_ustring();  // out of memory
  }
}

bool PreferencesRegistry::PathExists() {
  try {
    const tessel_ustring path =
        Singleton<PreferencesRegistry>::Get().CurrentPath();
    return Registry::PathExists(Registry::kCurrentUser, path);
  } catch (...) {
    return false;  // out of memory
  }
}

void PreferencesRegistry::SetWriteImmediately(bool write_immediately) {
  // Read by the next construction and by the destructor. An existing store keeps its own copy of
  // the mode in the base, and WriteVariant goes by that copy.
  static_write_immediately_ = write_immediately;
}

bool PreferencesRegistry::GetWriteImmediately() {
  return static_write_immediately_;
}

int PreferencesRegistry::LoadInt(const tessel_ustring& category,
                                 const tessel_ustring& key, int default_value) {
  // The hooks have no try of their own: if this copy throws, the calling method in PreferencesBase
  // catches it, and ReadInt returns its default. CurrentPath takes the store's lock, so a hook
  // must not be called by code that holds it exclusively.
  const tessel_ustring path = CurrentPath();
  return Registry::LoadInt(Registry::kCurrentUser, path, category, key,
                           default_value);
}

bool PreferencesRegistry::SaveInt(const tessel_ustring& category,
                                  const tessel_ustring& key, int value) {
  // The path is read anew for each save, so a change made while SavePreferences is running applies
  // to the values still to come.
  const tessel_ustring path = CurrentPath();
  return Registry::SaveInt(Registry::kCurrentUser, path, category, key, value);
}

double PreferencesRegistry::LoadDouble(const tessel_ustring& category,
                                       const tessel_ustring& key,
                                       double default_value) {
  const tessel_ustring path = CurrentPath();
  return Registry::LoadDouble(Registry::kCurrentUser, path, category, key,
                              default_value);
}

bool PreferencesRegistry::SaveDouble(const tessel_ustring& category,
                                     const tessel_ustring& key, double value) {
  const tessel_ustring path = CurrentPath();
  return Registry::SaveDouble(Registry::kCurrentUser, path, category, key,
                              value);
}

tessel_ustring PreferencesRegistry::LoadStringW(
    const tessel_ustring& category, const tessel_ustring& key,
    const tessel_ustring& default_value) {
  const tessel_ustring path = CurrentPath();
  return Registry::LoadStringW(Registry::kCurrentUser, path, category, key,
                               default_value);
}

bool PreferencesRegistry::SaveString(const tessel_ustring& category,
                                     const tessel_ustring& key,
                                     const tessel_ustring& value) {
  // If this throws during SavePreferences, the loop there skips this one value; during an
  // immediate write, WriteVariant returns false.
  const tessel_ustring path = CurrentPath();
  return Registry::SaveString(Registry::kCurrentUser, path, category, key,
                              value);
}

bool PreferencesRegistry::LoadBool(const tessel_ustring& category,
                                   const tessel_ustring& key,
                                   bool default_value) {
  const tessel_ustring path = CurrentPath();
  return Registry::LoadBool(Registry::kCurrentUser, path, category, key,
                            default_value);
}

bool PreferencesRegistry::SaveBool(const tessel_ustring& category,
                                   const tessel_ustring& key, bool value) {
  const tessel_ustring path = CurrentPath();
  return Registry::SaveBool(Registry::kCurrentUser, path, category, key, value);
}

IPreferences::ByteString PreferencesRegistry::LoadBinary(
    const tessel_ustring& category, const tessel_ustring& key,
    const ByteString& default_value) {
  // Reached straight from ReadBinary, with no look at the cache.
  const tessel_ustring path = CurrentPath();
  return Registry::LoadBinary(Registry::kCurrentUser, path, category, key,
                              default_value);
}

bool PreferencesRegistry::SaveBinary(const tessel_ustring& category,
                                     const tessel_ustring& key,
                                     const ByteString& value) {
  // WriteBinary calls this in both write modes. SavePreferences does not, since byte strings are
  // not in the cache, so the result returned here is the only report of a failure.
  const tessel_ustring path = CurrentPath();
  return Registry::SaveBinary(Registry::kCurrentUser, path, category, key,
                              value);
}

}  // namespace prefs
}  // namespace tessel
