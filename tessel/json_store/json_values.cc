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
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "tessel/json_store/json_common.h"
#include "tessel/json_store/flat_level.h"
#include "tessel/json_store/no_case_hash.h"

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

// The index i for which ElementKey(i) names the same key as `key` under the
// store's comparison (letter case aside, up to the first NUL unit), or -1.
std::int32_t ElementIndex(const tessel_ustring& key) {
  static const char kPrefix[] = "value";
  constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
  const tessel_ustring::Unit* units = key.CStr();
  for (std::size_t i = 0; i < kPrefixLength; ++i) {
    const auto unit = units[i];
    if (unit != kPrefix[i] && unit != kPrefix[i] - 'a' + 'A') return -1;
  }
  const tessel_ustring::Unit* digits = units + kPrefixLength;
  if (*digits == 0 || (digits[0] == '0' && digits[1] != 0)) return -1;
  std::int64_t index = 0;
  for (const tessel_ustring::Unit* p = digits; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return -1;
    index = index * 10 + (*p - '0');
    if (index > INT32_MAX) return -1;
  }
  return static_cast<std::int32_t>(index);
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

struct JsonCommon::CategorySnapshot {
  // Each map holds the category's entry of its level, if it had one, taken
  // out of the level as a node (so that putting it back needs no memory and
  // keeps what is known of its entries).
  CategoryValueMap values[kShareLevelCount];
  LevelChanges changes[kShareLevelCount];
  const tessel_ustring* category = nullptr;
  bool dirty = false;
};

void JsonCommon::TakeCategorySnapshot(const tessel_ustring& category,
                                      CategorySnapshot& snapshot) {
  // A level whose file text holds the category takes it into its map
  // first, where the snapshot takes it from.
  for (int level = 0; level < kShareLevelCount; ++level) {
    TakeCategoryFromText(level, category);
  }
  snapshot.category = &category;
  snapshot.dirty = dirty_;
  for (int level = 0; level < kShareLevelCount; ++level) {
    const auto changes_it = changes_[level].find(category);
    if (changes_it != changes_[level].end()) {
      snapshot.changes[level].insert(*changes_it);
    }
  }
  const bool existed = HoldsCategory(category);
  // Recorded also when this store holds nothing of the category: the write
  // replaces the whole category, so a save removes what another process
  // keeps in it too (its elements beyond the new count, say).
  RecordCategoryDeleted(category);
  // Nothing below fails.
  for (int level = 0; level < kShareLevelCount; ++level) {
    const auto found = level_values_[level].find(category);
    if (found == level_values_[level].end()) continue;
    index_[level].Remove(*found);
    snapshot.values[level].insert(level_values_[level].extract(found));
  }
  if (existed) dirty_ = true;
}

void JsonCommon::RestoreCategorySnapshot(CategorySnapshot& snapshot) noexcept {
  for (int level = 0; level < kShareLevelCount; ++level) {
    const auto found = level_values_[level].find(*snapshot.category);
    if (found != level_values_[level].end()) {
      ForgetWritten(level, found->second);
      index_[level].Remove(*found);
      level_values_[level].erase(found);
    }
    if (!snapshot.values[level].empty()) {
      const auto restored = level_values_[level].insert(
          snapshot.values[level].extract(snapshot.values[level].begin()));
      index_[level].Add(*restored.position);
    }
    changes_[level].erase(*snapshot.category);
    if (!snapshot.changes[level].empty()) {
      changes_[level].insert(
          snapshot.changes[level].extract(snapshot.changes[level].begin()));
    }
  }
  dirty_ = snapshot.dirty;
}

void JsonCommon::DropCategorySnapshot(CategorySnapshot& snapshot) noexcept {
  for (int level = 0; level < kShareLevelCount; ++level) {
    for (const auto& entry : snapshot.values[level]) {
      ForgetWritten(level, entry.second);
    }
  }
}

void JsonCommon::RequireWritten(bool written) {
  const bool out_of_memory = !written && write_out_of_memory_;
  write_out_of_memory_ = false;
  if (out_of_memory) throw std::bad_alloc();
}

// The typed writes take no lock of their own: WriteVariant takes it, and
// what they add (a Variant made) touches nothing of the store. The typed
// reads of a store of the library's own class (see IsOwnClass) look at the
// stored value under their own guard instead of copying it out through
// ReadVariant; other classes go through their ReadVariant.
template <typename Read>
auto JsonCommon::ReadTyped(const tessel_ustring& category,
                           const tessel_ustring& key, Read read) {
  if (IsOwnClass()) {
    const auto guard = lock_.Shared();
    return read(FindRouted(category, key));
  }
  const Variant value = ReadVariant(category, key);
  return read(StoredValue(&value));
}

int JsonCommon::ReadInt(const tessel_ustring& category,
                        const tessel_ustring& key, int default_value) {
  return ReadTyped(category, key, [default_value](const StoredValue& value) {
    return value.Type() == utils::kInt32 ? value.Int32() : default_value;
  });
}

bool JsonCommon::WriteInt(const tessel_ustring& category,
                          const tessel_ustring& key, int value) {
  return WriteVariant(category, key, Variant(static_cast<std::int32_t>(value)));
}

double JsonCommon::ReadDouble(const tessel_ustring& category,
                              const tessel_ustring& key, double default_value) {
  return ReadTyped(category, key, [default_value](const StoredValue& value) {
    return value.Type() == utils::kDouble ? value.Double() : default_value;
  });
}

bool JsonCommon::WriteDouble(const tessel_ustring& category,
                             const tessel_ustring& key, double value) {
  return WriteVariant(category, key, Variant(value));
}

tessel_ustring JsonCommon::ReadString(const tessel_ustring& category,
                                      const tessel_ustring& key,
                                      const tessel_ustring& default_value) {
  try {
    return ReadTyped(category, key, [&default_value](const StoredValue& value) {
      return value.Type() == utils::kString ? value.Text() : default_value;
    });
  } catch (...) {
    return tessel_ustring();  // out of memory: not even the default fits
  }
}

bool JsonCommon::WriteString(const tessel_ustring& category,
                             const tessel_ustring& key,
                             const tessel_ustring& value) {
  try {
    return WriteVariant(category, key, Variant(value));
  } catch (...) {
    return false;
  }
}

bool JsonCommon::ReadBool(const tessel_ustring& category,
                          const tessel_ustring& key, bool default_value) {
  return ReadTyped(category, key, [default_value](const StoredValue& value) {
    return value.Type() == utils::kBool ? value.Bool() : default_value;
  });
}

bool JsonCommon::WriteBool(const tessel_ustring& category,
                           const tessel_ustring& key, bool value) {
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
  try {
    return WriteStringVectorUnguarded(category, values);
  } catch (...) {
    return false;
  }
}

bool JsonCommon::WriteStringVectorUnguarded(const tessel_ustring& category,
                                            const StringVector& values) {
  // Emptying the category first drops stale elements and unrelated keys, and
  // keeps the overwrite flag from preserving any old element.
  CategorySnapshot snapshot;
  TakeCategorySnapshot(category, snapshot);
  try {
    const auto count = static_cast<std::int32_t>(values.size());
    write_out_of_memory_ = false;
    RequireWritten(
        WriteVariant(category, tessel_ustring("count"), Variant(count)));
    for (std::int32_t i = 0; i < count; ++i) {
      RequireWritten(
          WriteVariant(category, ElementKey(i),
                       Variant(values[static_cast<std::size_t>(i)])));
    }
  } catch (...) {
    RestoreCategorySnapshot(snapshot);
    throw;
  }
  DropCategorySnapshot(snapshot);
  return true;
}

bool JsonCommon::ReadStringVector(const tessel_ustring& category,
                                  StringVector& out) {
  const auto guard = lock_.Shared();
  try {
    return ReadStringVectorUnguarded(category, out);
  } catch (...) {
    return false;
  }
}

bool JsonCommon::ReadStringVectorUnguarded(const tessel_ustring& category,
                                           StringVector& out) {
  const Variant count_value = ReadVariant(category, tessel_ustring("count"));
  if (count_value.GetType() != utils::kInt32) return false;
  const std::int32_t count = count_value.ToInt32();
  if (count < 0) return false;
  // Only the indices that some stored key names are visited, in order: the
  // others are missing, and a missing element leaves no gap. This bounds the
  // walk by what is stored, whatever the stored count says.
  std::vector<std::int32_t> indices;
  const auto take = [&indices, count](const tessel_ustring& key) {
    const std::int32_t index = ElementIndex(key);
    if (index >= 0 && index < count) indices.push_back(index);
  };
  for (int level = 0; level < kShareLevelCount; ++level) {
    if (const FlatLevel* flat = flat_[level].get()) {
      const std::uint32_t found = FlatCategory(level, category);
      std::uint32_t entry = 0;
      std::uint32_t end = 0;
      if (found != FlatLevel::kNone) flat->EntriesOf(found, &entry, &end);
      for (; entry != end; ++entry) {
        if (flat->IsLive(entry)) take(flat->KeyOf(entry));
      }
    }
    const auto category_it = level_values_[level].find(category);
    if (category_it == level_values_[level].end()) continue;
    for (const auto& entry : category_it->second) take(entry.first);
  }
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  StringVector result;
  for (const std::int32_t i : indices) {
    const tessel_ustring key = ElementKey(i);
    // A missing element leaves no gap; one of another kind reads as empty.
    if (!LevelHoldsPair(RoutedIndex(GetLevel(category, key)), category,
                        key)) {
      continue;
    }
    const Variant element = ReadVariant(category, key);
    result.push_back(element.GetType() == utils::kString ? element.GetString()
                                                         : tessel_ustring());
  }
  // Taken in whole: a failure midway adds nothing to `out`.
  out.insert(out.end(), std::make_move_iterator(result.begin()),
             std::make_move_iterator(result.end()));
  return true;
}

bool JsonCommon::WriteDictionary(const tessel_ustring& name,
                                 const utils::Dictionary& dictionary) {
  const auto guard = lock_.Exclusive();
  try {
    return WriteDictionaryUnguarded(name, dictionary);
  } catch (...) {
    return false;
  }
}

bool JsonCommon::WriteDictionaryUnguarded(const tessel_ustring& name,
                                          const utils::Dictionary& dictionary) {
  const tessel_ustring category = DictionaryCategory(name);
  bool all_written = true;
  if (!IsOwnClass()) {
    // A subclass decides through its DeleteCategory and WriteVariant what
    // goes and what is written; what was done before a failure stays done.
    DeleteCategory(category);
    write_out_of_memory_ = false;
    for (const auto& [key, value] : dictionary.GetValues()) {
      if (IsStorableDictionaryKind(value.GetType())) {
        RequireWritten(WriteVariant(category, key, value));
      } else {
        all_written = false;
      }
    }
    return all_written;
  }
  // The library's own class: the category is taken out of every level (as
  // its DeleteCategory would) and put back when a write runs out of memory.
  CategorySnapshot snapshot;
  TakeCategorySnapshot(category, snapshot);
  write_out_of_memory_ = false;
  try {
    for (const auto& [key, value] : dictionary.GetValues()) {
      if (IsStorableDictionaryKind(value.GetType())) {
        RequireWritten(WriteVariant(category, key, value));
      } else {
        all_written = false;
      }
    }
  } catch (...) {
    RestoreCategorySnapshot(snapshot);
    throw;
  }
  DropCategorySnapshot(snapshot);
  return all_written;
}

bool JsonCommon::ReadDictionary(const tessel_ustring& name,
                                utils::Dictionary& dictionary) {
  // Not routed: every level contributes, lowest first. The entries are
  // copied under the lock and handed to the host's SetValue after it is
  // released: SetValue may call this store, from this thread or another,
  // and change the maps that the copy came from.
  std::vector<std::pair<tessel_ustring, Variant>> entries;
  try {
    const tessel_ustring category = DictionaryCategory(name);
    const auto guard = lock_.Shared();
    for (int level = 0; level < kShareLevelCount; ++level) {
      const auto category_it = level_values_[level].find(category);
      const FlatLevel* flat = flat_[level].get();
      const std::uint32_t found = FlatCategory(level, category);
      if (found != FlatLevel::kNone) {
        // The level as its map would hold it: the file's pairs in the
        // store's order, with those written since the load on top.
        KeyValueMap keys;
        std::uint32_t entry;
        std::uint32_t end;
        for (flat->EntriesOf(found, &entry, &end); entry != end; ++entry) {
          if (flat->IsLive(entry)) {
            keys.emplace(flat->KeyOf(entry), flat->ValueOf(entry));
          }
        }
        if (category_it != level_values_[level].end()) {
          for (const auto& [key, value] : category_it->second) {
            keys[key] = value;
          }
        }
        entries.insert(entries.end(), keys.begin(), keys.end());
        continue;
      }
      if (category_it == level_values_[level].end()) continue;
      entries.insert(entries.end(), category_it->second.begin(),
                     category_it->second.end());
    }
  } catch (...) {
    return false;  // out of memory: nothing handed over
  }
  try {
    for (const auto& [key, value] : entries) dictionary.SetValue(key, value);
  } catch (...) {
    return false;  // out of memory in SetValue: the entries before it are in
  }
  return true;
}

}  // namespace prefs
}  // namespace tessel
