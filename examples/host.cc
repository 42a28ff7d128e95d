// A host of the preferences library: keeps a few preferences of several
// kinds in two files in the folder given, ends the store (which saves the
// files), starts again and reads them back.
//
//   host FOLDER
//
// Prints what it read; the exit status is 1 when a value did not come back.
#include <iostream>
#include <string>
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

// The JSON store behind the interface, for its dictionaries.
prefs::JsonCommon& JsonStore() {
  return dynamic_cast<prefs::JsonCommon&>(prefs::Get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: host FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];

  // First run: write, then end the store; it saves both files because it
  // holds unsaved changes and its save flag is set.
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
  prefs::Destroy();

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
