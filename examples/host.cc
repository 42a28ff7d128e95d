// A host of the preferences library: keeps a few preferences of several
// kinds in two files in the folder given (creating it: the library never
// creates folders), saves them and checks that the save reached the disk,
// ends the store, starts again and reads them back.
//
//   host FOLDER
//
// Prints what it read; the exit status is 1 when a save failed or a value
// did not come back.
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "tessel/prefs.h"

namespace prefs = tessel::prefs;
using tessel::utils::Dictionary;
using tessel::utils::tessel_ustring;
using tessel::utils::Variant;

namespace {

// Text for the terminal.
std::string Show(const tessel_ustring& text) {
  return "\"" + text.ToUtf8() + "\"";
}

void Start(const std::string& folder) {
  prefs::SetPaths(tessel_ustring(folder + "/private.json"),
                  tessel_ustring(folder + "/shared.json"));
}

// The JSON store behind the interface, for its dictionaries and the status
// of its files.
prefs::JsonCommon& JsonStore() {
  return dynamic_cast<prefs::JsonCommon&>(prefs::Get());
}

// Saves both files now. A failed save is not an exception: the store says
// so in the status of each file, and stays dirty, so that the save when the
// store ends tries again.
bool Save() {
  prefs::JsonCommon& json = JsonStore();
  json.SavePreferences();
  bool saved = true;
  for (const auto& [path, status] :
       {std::make_pair(json.GetPrivatePath(), json.GetPrivateFileStatus()),
        std::make_pair(json.GetSharedPath(), json.GetSharedFileStatus())}) {
    if (status.save != prefs::FileSaveResult::kSaved) {
      std::cerr << "host: could not save " << path.ToUtf8() << "\n";
      saved = false;
    }
  }
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: host FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::cerr << "host: cannot create " << folder << ": " << error.message()
              << "\n";
    return 1;
  }

  // First run: write, save, then end the store (which would also save both
  // files, since its save flag is set, had they unsaved changes).
  Start(folder);
  prefs::IPreferences& store = prefs::Get();
  store.WriteBool("Preferences", "AutoSave", true);  // a shared level (1)
  store.WriteInt("Preferences", "AutoSaveFreq", 5);
  store.WriteDouble("Units", "GridSpacing", 0.25);
  store.WriteString("Units", "Name", "millimetre");
  store.WriteStringVector("Recent Files", {"bracket.model", "hinge.model"});
  Dictionary export_options;
  export_options.SetValue("Format", Variant("STEP"));
  export_options.SetValue("Scale", Variant(2.5));
  export_options.SetValue("Binary", Variant(false));
  JsonStore().WriteDictionary("Export", export_options);
  const bool saved = Save();
  prefs::Destroy();
  if (!saved) return 1;

  // Second run: a fresh store loads the files.
  Start(folder);
  prefs::IPreferences& again = prefs::Get();
  const bool auto_save = again.ReadBool("Preferences", "AutoSave", false);
  const int frequency = again.ReadInt("Preferences", "AutoSaveFreq", 0);
  const double spacing = again.ReadDouble("Units", "GridSpacing", 0);
  const tessel_ustring name = again.ReadString("Units", "Name", "");
  std::vector<tessel_ustring> recent;
  again.ReadStringVector("Recent Files", recent);
  Dictionary read_options;
  JsonStore().ReadDictionary("Export", read_options);

  std::cout << "Preferences/AutoSave      " << std::boolalpha << auto_save
            << " (share level " << again.GetLevel("Preferences", "AutoSave")
            << ")\n"
            << "Preferences/AutoSaveFreq  " << frequency << "\n"
            << "Units/GridSpacing         " << spacing << "\n"
            << "Units/Name                " << Show(name) << "\n"
            << "Recent Files              ";
  for (const tessel_ustring& file : recent) std::cout << Show(file) << " ";
  std::cout << "\nExport (dictionary)      ";
  for (const auto& entry : read_options.GetValues()) {
    std::cout << " " << entry.first.ToUtf8() << "=";
    const Variant& v = entry.second;
    if (v.GetType() == tessel::utils::kString) {
      std::cout << Show(v.GetString());
    } else if (v.GetType() == tessel::utils::kBool) {
      std::cout << v.ToBool();
    } else {
      std::cout << v.ToDouble();
    }
  }
  std::cout << "\n";

  const bool all_back =
      auto_save && frequency == 5 && spacing == 0.25 &&
      name == tessel_ustring("millimetre") && recent.size() == 2 &&
      again.GetLevel("Preferences", "AutoSave") ==
          prefs::kSharedForAllComputers &&
      read_options.GetValues().size() == 3 &&
      read_options.GetValues().count("Format") == 1 &&
      read_options.GetValues().at("Format") == Variant("STEP");
  prefs::Destroy();
  if (!all_back) {
    std::cerr << "host: a preference did not come back as written\n";
    return 1;
  }
  return 0;
}
