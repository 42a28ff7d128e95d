#include "tessel/api/entry_points.h"

#include "tessel/api/preferences_json.h"

namespace tessel {
namespace prefs {
namespace {

using JsonSingleton = utils::Singleton<PreferencesJson>;

}  // namespace

IPreferences& Get() { return JsonSingleton::Get(); }

void Destroy() {
  // Obtained first as Get does, so that a call with no store in existence
  // behaves like one with a fresh store.
  JsonSingleton::Get();
  JsonSingleton::Destroy();
}

void SetPaths(const tessel_ustring& private_path,
              const tessel_ustring& shared_path, const tessel_ustring&) {
  PreferencesJson& store = JsonSingleton::Get();
  if (store.GetPrivatePath().Compare(private_path) == 0 &&
      store.GetSharedPath().Compare(shared_path) == 0) {
    return;
  }
  store.SetFilePaths(private_path, shared_path);
  store.LoadPreferences();
}

void SetSavePrefsFlag(bool save_flag, bool delete_flag) {
  JsonSingleton::Get().SetSavePrefsFlag(save_flag, delete_flag);
}

bool GetSavePrefsFlag() { return JsonSingleton::Get().GetSavePrefsFlag(); }

EPrefsBits PreferencesExist(EPrefsBits) {
  IPreferences& store = Get();
  std::int32_t bits = kNoPrefsBits;
  for (int level = 0; level < kShareLevelCount; ++level) {
    if (!store.IsLevelEmpty(static_cast<EShareLevel>(level))) {
      bits |= 1 << level;
    }
  }
  return static_cast<EPrefsBits>(bits);
}

}  // namespace prefs
}  // namespace tessel
