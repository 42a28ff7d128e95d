// JsonCommon in memory: construction and copying, the level map and the
// share-level routing, and the operations on single pairs and whole
// categories. The file operations live in json_files.cc, the typed and
// composite values in json_values.cc.
#include "tessel/json_store/json_common.h"

#include <iterator>
#include <utility>
#include <vector>

#include "tessel/api/overrides.h"
#include "tessel/json_store/share_level_table.h"

namespace tessel {
namespace prefs {

JsonCommon::JsonCommon() = default;

JsonCommon::JsonCommon(const JsonCommon& other) = default;

JsonCommon& JsonCommon::operator=(const JsonCommon& other) = default;

CategoryValueMap& JsonCommon::LevelMap(EShareLevel level) {
  const bool in_range = level >= 0 && level < kShareLevelCount;
  return level_values_[in_range ? level : kThisComputerOnly];
}

const CategoryValueMap& JsonCommon::GetLevelValues(EShareLevel level) const {
  // Never destroyed, so it stays valid for stores that outlive static
  // destruction (the singletons are destroyed at exit).
  static const CategoryValueMap* const kNoValues = new CategoryValueMap();
  if (level < 0 || level >= kShareLevelCount) return *kNoValues;
  return level_values_[level];
}

CategoryValueMap JsonCommon::CopyLevelValues(EShareLevel level) const {
  const auto guard = lock_.Shared();
  if (level < 0 || level >= kShareLevelCount) return CategoryValueMap();
  return level_values_[level];
}

void JsonCommon::SetFilePaths(const tessel_ustring& private_path,
                              const tessel_ustring& shared_path) {
  const auto guard = lock_.Exclusive();
  private_path_ = private_path;
  shared_path_ = shared_path;
}

tessel_ustring JsonCommon::GetPrivatePath() const {
  const auto guard = lock_.Shared();
  return private_path_;
}

tessel_ustring JsonCommon::GetSharedPath() const {
  const auto guard = lock_.Shared();
  return shared_path_;
}

bool JsonCommon::IsDirty() const {
  const auto guard = lock_.Shared();
  return dirty_;
}

FileStatus JsonCommon::GetPrivateFileStatus() const {
  const auto guard = lock_.Shared();
  return private_status_;
}

FileStatus JsonCommon::GetSharedFileStatus() const {
  const auto guard = lock_.Shared();
  return shared_status_;
}

namespace {

// Where `name` is or would go in `map`: the entry holding it (`*found` set)
// or the position to insert it before. The last entry is tried first: the
// share-level table lists most names in ascending order, so an entry being
// filled is usually the last one, and a new one usually goes after it.
template <typename Map>
typename Map::iterator Locate(Map& map, const tessel_ustring& name,
                              bool* found) {
  if (!map.empty()) {
    const auto last = std::prev(map.end());
    const int order = name.CompareNoCase(last->first);
    *found = order == 0;
    if (order == 0) return last;
    if (order > 0) return map.end();
  }
  const auto position = map.lower_bound(name);
  *found = position != map.end() && !map.key_comp()(name, position->first);
  return position;
}

// LoadLevel for names that are copied (const references) or moved (rvalues)
// into the entries it creates.
template <typename Text>
bool SetPairLevel(CategoryLevelMap& level_map, Text&& category, Text&& key,
                  EShareLevel level) {
  bool found = false;
  const auto category_it = Locate(level_map, category, &found);
  if (!found) {
    KeyLevelMap keys;
    keys.emplace(std::forward<Text>(key), level);
    level_map.emplace_hint(category_it, std::forward<Text>(category),
                           std::move(keys));
    return true;
  }
  KeyLevelMap& keys = category_it->second;
  const auto key_it = Locate(keys, key, &found);
  if (!found) {
    keys.emplace_hint(key_it, std::forward<Text>(key), level);
    return true;
  }
  key_it->second = level;
  return false;
}

}  // namespace

bool JsonCommon::LoadLevel(const tessel_ustring& category,
                           const tessel_ustring& key, const PrefsData& data) {
  const auto guard = lock_.Exclusive();
  return SetPairLevel(level_map_, category, key, data.level);
}

bool JsonCommon::LoadLevel(tessel_ustring&& category, tessel_ustring&& key,
                           const PrefsData& data) {
  const auto guard = lock_.Exclusive();
  return SetPairLevel(level_map_, std::move(category), std::move(key),
                      data.level);
}

void JsonCommon::LoadLevelData() {
  const auto guard = lock_.Exclusive();
  level_map_.clear();
  std::vector<LevelTableRow> rows = BuildShareLevelTable();
  // The rows' names are fresh strings that die with the table: the entries
  // take their storage.
  for (LevelTableRow& row : rows) {
    if (row.level <= kWindowsOnly) {
      LoadLevel(std::move(row.category), std::move(row.key),
                PrefsData{row.level});
    }
  }
}

EShareLevel JsonCommon::GetLevel(const tessel_ustring& category,
                                 const tessel_ustring& key) {
  const auto guard = lock_.Shared();
  const auto category_it = level_map_.find(category);
  if (category_it != level_map_.end()) {
    const auto key_it = category_it->second.find(key);
    if (key_it != category_it->second.end()) return key_it->second;
  }
  const EShareLevel level = GetDefaultShareLevel();
  return level == kShareLevelUnset ? kThisComputerOnly : level;
}

bool JsonCommon::IsLevelEmpty(EShareLevel level) const {
  const auto guard = lock_.Shared();
  if (level < 0 || level >= kShareLevelCount) return true;
  return level_values_[level].empty();
}

Variant JsonCommon::ReadVariant(const tessel_ustring& category,
                                const tessel_ustring& key) {
  const auto guard = lock_.Shared();
  const CategoryValueMap& values = LevelMap(GetLevel(category, key));
  const auto category_it = values.find(category);
  if (category_it == values.end()) return Variant();
  const auto key_it = category_it->second.find(key);
  if (key_it == category_it->second.end()) return Variant();
  return key_it->second;
}

bool JsonCommon::WriteVariant(const tessel_ustring& category,
                              const tessel_ustring& key, const Variant& value) {
  const auto guard = lock_.Exclusive();
  CategoryValueMap& values = LevelMap(GetLevel(category, key));
  auto category_it = values.lower_bound(category);
  if (category_it == values.end() ||
      values.key_comp()(category, category_it->first)) {
    values.emplace_hint(category_it, category, KeyValueMap{{key, value}});
    dirty_ = true;
    return true;
  }
  KeyValueMap& keys = category_it->second;
  auto key_it = keys.lower_bound(key);
  const bool key_exists =
      key_it != keys.end() && !keys.key_comp()(key, key_it->first);
  if (key_exists) {
    // With the overwrite flag off an existing value stays, and the write
    // still counts as accepted.
    if (!GetDefaultOverwriteFlag()) return true;
    key_it->second = value;
  } else {
    keys.emplace_hint(key_it, key, value);
  }
  dirty_ = true;
  return true;
}

bool JsonCommon::IsPreferenceSet(const tessel_ustring& category,
                                 const tessel_ustring& key) {
  const auto guard = lock_.Shared();
  const CategoryValueMap& values = LevelMap(GetLevel(category, key));
  const auto category_it = values.find(category);
  return category_it != values.end() &&
         category_it->second.find(key) != category_it->second.end();
}

bool JsonCommon::CategoryExists(const tessel_ustring& category) {
  const auto guard = lock_.Shared();
  for (const CategoryValueMap& values : level_values_) {
    if (values.find(category) != values.end()) return true;
  }
  return false;
}

void JsonCommon::DeleteCategory(const tessel_ustring& category) {
  const auto guard = lock_.Exclusive();
  for (CategoryValueMap& values : level_values_) {
    if (values.erase(category) != 0) dirty_ = true;
  }
}

void JsonCommon::DeletePreference(const tessel_ustring& category,
                                  const tessel_ustring& key) {
  const auto guard = lock_.Exclusive();
  CategoryValueMap& values = LevelMap(GetLevel(category, key));
  const auto category_it = values.find(category);
  if (category_it == values.end()) return;
  if (category_it->second.erase(key) == 0) return;
  if (category_it->second.empty()) values.erase(category_it);
  dirty_ = true;
}

void JsonCommon::RemoveAllPreferencesExcept(const tessel_ustring& category,
                                            const tessel_ustring& key) {
  const auto guard = lock_.Exclusive();
  // Collected first: each removal is routed on its own and may act on a
  // level other than 0, or (in a subclass) change level 0 under the walk.
  std::vector<std::pair<tessel_ustring, tessel_ustring>> doomed;
  for (const auto& [stored_category, keys] : level_values_[kThisComputerOnly]) {
    const bool category_kept = stored_category.Compare(category) == 0;
    for (const auto& entry : keys) {
      if (category_kept && entry.first.Compare(key) == 0) continue;
      doomed.emplace_back(stored_category, entry.first);
    }
  }
  for (const auto& [doomed_category, doomed_key] : doomed) {
    DeletePreference(doomed_category, doomed_key);
  }
}

}  // namespace prefs
}  // namespace tessel
