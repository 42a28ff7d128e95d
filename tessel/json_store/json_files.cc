// The file operations of JsonCommon are not built yet: loading and saving do
// nothing, and the destructor leaves the files alone. The save and delete
// flags are kept so that callers can set and read them.
#include "tessel/json_store/json_common.h"

namespace tessel {
namespace prefs {

JsonCommon::~JsonCommon() = default;

void JsonCommon::LoadPreferences() {}
void JsonCommon::SavePreferences() {}
void JsonCommon::Synchronize() {}

std::uint64_t JsonCommon::ReadTimestamp() { return timestamp_; }

void JsonCommon::LoadSharedPreferences() {}
void JsonCommon::LoadPrivatePreferences() {}
void JsonCommon::SaveSharedPreferences() {}
void JsonCommon::SavePrivatePreferences() {}

void JsonCommon::DeletePreferences() {}

void JsonCommon::SetSavePrefsFlag(bool save_flag, bool delete_flag) {
  save_prefs_flag_ = save_flag;
  delete_prefs_flag_ = delete_flag;
}

bool JsonCommon::GetSavePrefsFlag() const { return save_prefs_flag_; }

}  // namespace prefs
}  // namespace tessel
