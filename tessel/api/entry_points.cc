#include "tessel/api/entry_points.h"

#include <atomic>
#include <mutex>

#include "tessel/api/preferences_json.h"
#include "tessel/registry_store/preferences_registry.h"

// Exported as the header declares it.
template class tessel::utils::Singleton<tessel::prefs::PreferencesJson>;

namespace tessel {
namespace prefs {
namespace {

// true: Get hands out the JSON store; false: the registry store. Only SetPath
// clears it and only SetPaths sets it again.
std::atomic<bool> use_json_store_{true};

// Held by SetPaths and SetPath, so that a store selection, the comparison of
// the paths and the load that follows are not interleaved with another
// thread's. Constant-initialized and trivially destructible in the C++
// libraries the library is built with, so it is usable during exit too.
std::mutex selection_mutex;

std::mutex& SelectionMutex() { return selection_mutex; }

using JsonSingleton = utils::Singleton<PreferencesJson>;
using RegistrySingleton = utils::Singleton<PreferencesRegistry>;

}  // namespace

IPreferences& Get() {
  if (use_json_store_) return JsonSingleton::Get();
  return RegistrySingleton::Get();
}

void Destroy() {
  // The registry store lives until the module is unloaded.
  if (!use_json_store_) return;
  // Obtained first as Get does, so that a call with no store in existence
  // behaves like one with a fresh store (unless there is no memory for it).
  try {
    JsonSingleton::Get();
  } catch (...) {
  }
  JsonSingleton::Destroy();
}

void SetPaths(const tessel_ustring& private_path,
              const tessel_ustring& shared_path, const tessel_ustring&) {
  const std::lock_guard<std::mutex> selection(SelectionMutex());
  use_json_store_ = true;
  try {
    // One step under the store's lock: a save on another thread never
    // meets the new paths with the old files' content.
    JsonSingleton::Get().OpenFiles(private_path, shared_path);
  } catch (...) {
    // No memory to create the store: there is nothing to set the paths of.
  }
}

// The entry points below that create the store when there is none do
// nothing (or answer as for a fresh store) when there is no memory for it.

void SetSavePrefsFlag(bool save_flag, bool delete_flag) {
  if (!use_json_store_) return;
  try {
    JsonSingleton::Get().SetSavePrefsFlag(save_flag, delete_flag);
  } catch (...) {
  }
}

bool GetSavePrefsFlag() {
  if (!use_json_store_) return true;
  try {
    return JsonSingleton::Get().GetSavePrefsFlag();
  } catch (...) {
    return true;
  }
}

EPrefsBits PreferencesExist(EPrefsBits) {
  if (!use_json_store_) {
    return PreferencesRegistry::PathExists() ? kAllPrefsBits : kNoPrefsBits;
  }
  std::int32_t bits = kNoPrefsBits;
  try {
    // The JSON store itself, even when another thread selects the registry
    // meanwhile (whose IsLevelEmpty would say every level holds something).
    IPreferences& store = JsonSingleton::Get();
    for (int level = 0; level < kShareLevelCount; ++level) {
      if (!store.IsLevelEmpty(static_cast<EShareLevel>(level))) {
        bits |= 1 << level;
      }
    }
  } catch (...) {
    // No memory for a store: none holds anything.
  }
  return static_cast<EPrefsBits>(bits);
}

void SetPath(const tessel_ustring& path) {
  const std::lock_guard<std::mutex> selection(SelectionMutex());
  // The path first: a Get on another thread that sees the registry selected
  // must find it at the host's path, never at the one before. Without memory
  // for the store or the path, nothing changes.
  if (PreferencesRegistry::TrySetPath(path)) use_json_store_ = false;
}

void SetWriteImmediately(bool write_immediately) {
  if (use_json_store_) return;
  PreferencesRegistry::SetWriteImmediately(write_immediately);
}

}  // namespace prefs
}  // namespace tessel
