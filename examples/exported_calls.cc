// A host that calls every entry point and exported class of the preferences
// library through the shared library's exports (on Windows, through the
// import library), the way a host built against the installed package does.
// A symbol that the library fails to export makes this program fail to link.
//
//   exported_calls FOLDER
//
// FOLDER must exist; the program keeps its two preference files there,
// replacing those of an earlier run. The registry store writes below
// Software\TesselPrefsExportedCalls in the current user's hive and deletes
// what it wrote. Prints each failed check; the exit status is 1 when one
// failed.
#include <cstdio>
#include <string>

#include "tessel/prefs.h"

namespace prefs = tessel::prefs;
using tessel::utils::Registry;
using tessel::utils::Singleton;
using tessel::utils::tessel_ustring;
using tessel::utils::Variant;

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "exported_calls: failed: %s\n", what);
    ++failures;
  }
}

#define CHECK(condition) Check((condition), #condition)

// The compiled-in share-level table, declared in tessel/prefs.h.
void ShareLevelTable() {
  CHECK(prefs::BuildShareLevelTable().size() == 577);
  CHECK(prefs::ShareLevelTable().size() == 577);
  prefs::EShareLevel level = prefs::kThisComputerOnly;
  CHECK(prefs::FindListedLevel("PREFERENCES", "autosave", &level));
  CHECK(level == prefs::kSharedForAllComputers);
  CHECK(!prefs::FindListedLevel("Preferences", "Unlisted", nullptr));
}

void JsonStore(const std::string& folder) {
  const tessel_ustring private_path(folder + "/private.json");
  const tessel_ustring shared_path(folder + "/shared.json");
  std::remove((folder + "/private.json").c_str());
  std::remove((folder + "/shared.json").c_str());

  prefs::SetPaths(private_path, shared_path);
  prefs::IPreferences& store = prefs::Get();
  CHECK(prefs::PreferencesExist() == prefs::kNoPrefsBits);
  CHECK(store.WriteInt("Units", "Decimals", 3));
  CHECK(store.WriteBool("Preferences", "AutoSave", true));
  CHECK(store.GetLevel("Preferences", "AutoSave") ==
        prefs::kSharedForAllComputers);
  CHECK(prefs::PreferencesExist() == ((1 << prefs::kThisComputerOnly) |
                                      (1 << prefs::kSharedForAllComputers)));
  CHECK(prefs::kShareLevelNames[prefs::kWindowsOnly] ==
        tessel_ustring("Windows Only"));

  // The scoped overrides and the defaults they change.
  CHECK(prefs::GetDefaultShareLevel() == prefs::kShareLevelUnset);
  CHECK(prefs::GetDefaultOverwriteFlag());
  {
    prefs::ShareLevelOverride level(prefs::kWindowsOnly);
    CHECK(prefs::GetDefaultShareLevel() == prefs::kWindowsOnly);
    CHECK(store.WriteDouble("Exported Calls", "Scale", 2.5));
    prefs::OverwriteOverride overwrite(false);
    CHECK(!prefs::GetDefaultOverwriteFlag());
    store.WriteDouble("Exported Calls", "Scale", 4.0);
    CHECK(store.ReadDouble("Exported Calls", "Scale", 0) == 2.5);
  }
  CHECK(prefs::GetDefaultShareLevel() == prefs::kShareLevelUnset);
  CHECK(prefs::GetDefaultOverwriteFlag());

  // JsonCommon: the store behind the interface, and how its saves went.
  auto* json = dynamic_cast<prefs::JsonCommon*>(&store);
  CHECK(json != nullptr);
  if (json != nullptr) {
    tessel::utils::Dictionary options;
    options.SetValue("Format", Variant("STEP"));
    CHECK(json->WriteDictionary("Export", options));
    json->SavePreferences();
    CHECK(json->GetPrivateFileStatus().save == prefs::FileSaveResult::kSaved);
    CHECK(json->GetSharedFileStatus().save == prefs::FileSaveResult::kSaved);
    CHECK(!json->IsDirty());
  }

  CHECK(prefs::GetSavePrefsFlag());
  prefs::SetSavePrefsFlag(true, false);
  CHECK(store.WriteString("Units", "Name", "millimetre"));
  prefs::Destroy();  // saves the change made after the save above

  prefs::SetPaths(private_path, shared_path);
  prefs::IPreferences& again = prefs::Get();
  CHECK(again.ReadInt("Units", "Decimals", 0) == 3);
  CHECK(again.ReadBool("Preferences", "AutoSave", false));
  CHECK(again.ReadString("Units", "Name", "") == tessel_ustring("millimetre"));
  CHECK(again.GetLevel("Exported Calls", "Scale") == prefs::kThisComputerOnly);
  prefs::Destroy();
}

void RegistryStore() {
  const tessel_ustring path("Software\\TesselPrefsExportedCalls");
  using RegistrySingleton = Singleton<prefs::PreferencesRegistry>;

  RegistrySingleton::Destroy();
  CHECK(RegistrySingleton::Peek() == nullptr);
  prefs::SetWriteImmediately(true);
  prefs::SetPath(path);
  CHECK(RegistrySingleton::Peek() != nullptr);
  prefs::IPreferences& store = prefs::Get();
  CHECK(&store == &RegistrySingleton::Get());
  CHECK(prefs::PreferencesRegistry::GetPath() == path);
  CHECK(prefs::GetSavePrefsFlag());

  // PreferencesBase's typed access over the registry.
  prefs::PreferencesBase& base = RegistrySingleton::Get();
  CHECK(base.WriteInt("Window", "Width", 1280));
  CHECK(base.ReadInt("Window", "Width", 0) == 1280);
  CHECK(store.IsPreferenceSet("Window", "Width"));
  CHECK(prefs::PreferencesExist() == prefs::kAllPrefsBits);
  store.Synchronize();

  // Registry's static operations on the same values.
  CHECK(Registry::ValueExists(Registry::kCurrentUser, path, "Window", "Width"));
  CHECK(Registry::LoadInt(Registry::kCurrentUser, path, "Window", "Width", 0) ==
        1280);
  CHECK(Registry::SaveString(Registry::kCurrentUser, path, "Window", "Title",
                             "exported"));
  CHECK(Registry::LoadStringW(Registry::kCurrentUser, path, "Window", "Title",
                              "") == tessel_ustring("exported"));
  CHECK(Registry::DeleteValue(Registry::kCurrentUser, path, "Window", "Title"));
  CHECK(Registry::DeleteKey(Registry::kCurrentUser, path, "Window"));
  CHECK(!Registry::KeyExists(Registry::kCurrentUser, path, "Window"));
  CHECK(Registry::DeleteKey(Registry::kCurrentUser, path, ""));
  Registry::ClearLastFailure();
  CHECK(!Registry::PathExists(Registry::kCurrentUser, path));
  // A missing key is no failure.
  CHECK(Registry::LastFailure() == 0);
  CHECK(Registry::FailureText(5) == "access denied");

  prefs::Destroy();  // does nothing in registry mode
  CHECK(RegistrySingleton::Peek() == &store);
  RegistrySingleton::Destroy();
  CHECK(RegistrySingleton::Peek() == nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: exported_calls FOLDER\n");
    return 2;
  }
  ShareLevelTable();
  JsonStore(argv[1]);
  RegistryStore();
  if (failures != 0) return 1;
  std::printf("exported_calls: every check passed (library %s)\n",
              TESSEL_PREFS_VERSION_STRING);
  return 0;
}
