// JsonCommon's typed values and composite values.
//
// Every typed read and write goes through ReadVariant and WriteVariant, and
// composites through GetLevel, ReadVariant, WriteVariant and DeleteCategory,
// all by virtual call, so a subclass that replaces one of those changes every
// operation built on it. Each typed pair stores and accepts exactly one
// Variant kind; nothing is converted.
//
// A string vector fills the category it is given: "count" (kInt32) and
// "value0".."value<count-1>" (kString). A dictionary named N fills the
// category N + ".dictionary", one key per entry.
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tessel/json_store/json_common.h"

namespace tessel {
namespace prefs {
namespace {

using utils::EVariantType;

// The key of the i-th element of a string vector: "value" and the decimal
// index.
tessel_ustring ElementKey(std::int32_t index) {
  tessel_ustring key;
  key.Format("value%d", static_cast<int>(index));
  return key;
}

tessel_ustring DictionaryCategory(const tessel_ustring& name) {
  tessel_ustring category = name;
  category.Append(".dictionary");
  return category;
}

bool IsStorableDictionaryKind(EVariantType type) {
  return type == utils::kBool || type == utils::kInt32 ||
         type == utils::kDouble || type == utils::kString;
}

}  // namespace

int JsonCommon::ReadInt(const tessel_ustring& category,
                        const tessel_ustring& key, int default_value) {
  const auto guard = lock_.Shared();
  const Variant value = ReadVariant(category, key);
  return value.GetType() == utils::kInt32 ? value.ToInt32() : default_value;
}

bool JsonCommon::WriteInt(const tessel_ustring& category,
                          const tessel_ustring& key, int value) {
  const auto guard = lock_.Exclusive();
  return WriteVariant(category, key, Variant(static_cast<std::int32_t>(value)));
}

double JsonCommon::ReadDouble(const tessel_ustring& category,
                              const tessel_ustring& key, double default_value) {
  const auto guard = lock_.Shared();
  const Variant value = ReadVariant(category, key);
  return value.GetType() == utils::kDouble ? value.ToDouble() : default_value;
}

bool JsonCommon::WriteDouble(const tessel_ustring& category,
                             const tessel_ustring& key, double value) {
  const auto guard = lock_.Exclusive();
  return WriteVariant(category, key, Variant(value));
}

tessel_ustring JsonCommon::ReadString(const tessel_ustring& category,
                                      const tessel_ustring& key,
                                      const tessel_ustring& default_value) {
  const auto guard = lock_.Shared();
  tessel_ustring result = default_value;
  const Variant value = ReadVariant(category, key);
  if (value.GetType() == utils::kString) result = value.GetString();
  return result;
}

bool JsonCommon::WriteString(const tessel_ustring& category,
                             const tessel_ustring& key,
                             const tessel_ustring& value) {
  const auto guard = lock_.Exclusive();
  return WriteVariant(category, key, Variant(value));
}

bool JsonCommon::ReadBool(const tessel_ustring& category,
                          const tessel_ustring& key, bool default_value) {
  const auto guard = lock_.Shared();
  const Variant value = ReadVariant(category, key);
  return value.GetType() == utils::kBool ? value.ToBool() : default_value;
}

bool JsonCommon::WriteBool(const tessel_ustring& category,
                           const tessel_ustring& key, bool value) {
  const auto guard = lock_.Exclusive();
  return WriteVariant(category, key, Variant(value));
}

// This store keeps no byte strings.
IPreferences::ByteString JsonCommon::ReadBinary(
    const tessel_ustring& /*category*/, const tessel_ustring& /*key*/,
    const ByteString& /*default_value*/) {
  return ByteString();
}

bool JsonCommon::WriteBinary(const tessel_ustring& /*category*/,
                             const tessel_ustring& /*key*/,
                             const ByteString& /*value*/) {
  return true;
}

bool JsonCommon::WriteStringVector(const tessel_ustring& category,
                                   const StringVector& values) {
  const auto guard = lock_.Exclusive();
  // Emptying the category first drops stale elements and unrelated keys, and
  // keeps the overwrite flag from preserving any old element.
  JsonCommon::DeleteCategory(category);
  const auto count = static_cast<std::int32_t>(values.size());
  WriteVariant(category, tessel_ustring("count"), Variant(count));
  for (std::int32_t i = 0; i < count; ++i) {
    WriteVariant(category, ElementKey(i),
                 Variant(values[static_cast<std::size_t>(i)]));
  }
  return true;
}

bool JsonCommon::ReadStringVector(const tessel_ustring& category,
                                  StringVector& out) {
  const auto guard = lock_.Shared();
  const Variant count_value = ReadVariant(category, tessel_ustring("count"));
  if (count_value.GetType() != utils::kInt32) return false;
  const std::int32_t count = count_value.ToInt32();
  if (count < 0) return false;
  for (std::int32_t i = 0; i < count; ++i) {
    const tessel_ustring key = ElementKey(i);
    // A missing element leaves no gap; one of another kind reads as empty.
    const CategoryValueMap& level_values = LevelMap(GetLevel(category, key));
    const auto category_it = level_values.find(category);
    if (category_it == level_values.end() ||
        category_it->second.find(key) == category_it->second.end()) {
      continue;
    }
    const Variant element = ReadVariant(category, key);
    out.push_back(element.GetType() == utils::kString ? element.GetString()
                                                      : tessel_ustring());
  }
  return true;
}

bool JsonCommon::WriteDictionary(const tessel_ustring& name,
                                 const utils::Dictionary& dictionary) {
  const auto guard = lock_.Exclusive();
  const tessel_ustring category = DictionaryCategory(name);
  DeleteCategory(category);
  bool all_written = true;
  for (const auto& [key, value] : dictionary.GetValues()) {
    if (IsStorableDictionaryKind(value.GetType())) {
      WriteVariant(category, key, value);
    } else {
      all_written = false;
    }
  }
  return all_written;
}

bool JsonCommon::ReadDictionary(const tessel_ustring& name,
                                utils::Dictionary& dictionary) {
  const tessel_ustring category = DictionaryCategory(name);
  // Not routed: every level contributes, lowest first. The entries are
  // copied under the lock and handed to the host's SetValue after it is
  // released: SetValue may call this store, from this thread or another,
  // and change the maps that the copy came from.
  std::vector<std::pair<tessel_ustring, Variant>> entries;
  {
    const auto guard = lock_.Shared();
    for (const CategoryValueMap& level_values : level_values_) {
      const auto category_it = level_values.find(category);
      if (category_it == level_values.end()) continue;
      entries.insert(entries.end(), category_it->second.begin(),
                     category_it->second.end());
    }
  }
  for (const auto& [key, value] : entries) dictionary.SetValue(key, value);
  return true;
}

}  // namespace prefs
}  // namespace tessel
