// JsonCommon in memory: construction and copying, the level map and the
// share-level routing, and the operations on single pairs and whole
// categories. The file operations live in json_files.cc, the typed and
// composite values in json_values.cc.
#include "tessel/json_store/json_common.h"

#include <deque>
#include <iterator>
#include <set>
#include <typeinfo>
#include <utility>
#include <vector>

#include "tessel/api/overrides.h"
#include "tessel/foundation/thread_local.h"
#include "tessel/foundation/unit_lanes.h"
#include "tessel/json_store/flat_level.h"
#include "tessel/json_store/no_case_hash.h"
#include "tessel/json_store/share_level_table.h"

namespace tessel {
namespace prefs {

JsonCommon::JsonCommon() = default;

JsonCommon::JsonCommon(const JsonCommon& other) = default;

JsonCommon& JsonCommon::operator=(const JsonCommon& other) = default;

namespace {

// The names that the last JsonCommon::GetLevel of this thread routed by the
// share-level table, and the pair hash it computed for them. A lookup that
// routes a pair and then finds it takes the hash from here when the routing
// was of the very same name objects (which the lookup holds for its whole
// length), instead of hashing both names again. Every lookup forgets it
// before it routes.
struct RoutedPair {
  const tessel_ustring* category;
  const tessel_ustring* key;
  std::uint32_t hash;
};
thread_local RoutedPair routed_pair TESSEL_INITIAL_EXEC_TLS = {nullptr, nullptr,
                                                               0};

void ForgetRoutedPair() noexcept { routed_pair.category = nullptr; }

// NoCasePairHash of the pair, taken from the routing when it hashed the
// same names.
std::uint32_t PairHash(const tessel_ustring& category,
                       const tessel_ustring& key) noexcept {
  if (routed_pair.category == &category && routed_pair.key == &key) {
    return routed_pair.hash;
  }
  return NoCasePairHash(category, key);
}

// NoCaseLess::Equal(a, b), with names of one length that differ at most in
// the case of ASCII letters (the usual find) told inline.
inline bool SameName(const tessel_ustring& a, const tessel_ustring& b) {
  const tessel_ustring::Units& x = a.GetUnits();
  const tessel_ustring::Units& y = b.GetUnits();
  if (x.size() == y.size() &&
      utils::SameUnitsAscii(x.data(), y.data(), x.size())) {
    return true;
  }
  return NoCaseLess::Equal(a, b);
}

// Open addressing with linear probing over a power-of-two table of slots
// that carry their hash; Used() tells a taken slot.
template <typename Slot>
void PlaceSlot(std::vector<Slot>& slots, const Slot& slot) noexcept {
  const std::size_t mask = slots.size() - 1;
  std::size_t at = slot.hash & mask;
  while (slots[at].Used()) at = (at + 1) & mask;
  slots[at] = slot;
}

// Empties the slot at `at`; later slots of its run move up where their
// probe would reach them, so that no tombstone is needed.
template <typename Slot>
void EraseSlot(std::vector<Slot>& slots, std::size_t at) noexcept {
  const std::size_t mask = slots.size() - 1;
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & mask; slots[next].Used();
       next = (next + 1) & mask) {
    const std::size_t home = slots[next].hash & mask;
    const bool reachable = hole <= next ? (home <= hole || home > next)
                                        : (home <= hole && home > next);
    if (reachable) {
      slots[hole] = slots[next];
      hole = next;
    }
  }
  slots[hole] = Slot();
}

// The smallest table for `count` slots: a power of two, at least 16, at
// most three quarters full.
std::size_t TableSizeFor(std::size_t count) {
  std::size_t size = 16;
  while (size * 3 < count * 4) size *= 2;
  return size;
}

}  // namespace

const CategoryValueMap::value_type* JsonCommon::LevelIndex::Find(
    const CategoryValueMap& map, const tessel_ustring& name) const noexcept {
  if (!on_) {
    const auto found = map.find(name);
    return found == map.end() ? nullptr : &*found;
  }
  if (slots_.empty()) return nullptr;
  const std::uint32_t hash = NoCaseHash(name);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask; slots_[at].Used(); at = (at + 1) & mask) {
    if (slots_[at].hash == hash && SameName(name, slots_[at].entry->first)) {
      return slots_[at].entry;
    }
  }
  return nullptr;
}

const KeyValueMap::value_type* JsonCommon::LevelIndex::FindPair(
    const CategoryValueMap& map, const tessel_ustring& category,
    const tessel_ustring& key, std::uint32_t hash) const noexcept {
  if (!on_) {
    const CategoryValueMap::value_type* entry = Find(map, category);
    if (entry == nullptr) return nullptr;
    const auto found = entry->second.find(key);
    return found == entry->second.end() ? nullptr : &*found;
  }
  if (pair_tags_.empty()) return nullptr;
  const std::uint32_t tag = PairTag(hash);
  const std::size_t bit = FilterBit(tag, pair_filter_.size());
  if ((pair_filter_[bit / 64] >> (bit % 64) & 1) == 0) return nullptr;
  const std::size_t mask = pair_tags_.size() - 1;
  for (std::size_t at = hash & mask; pair_tags_[at] != 0;
       at = (at + 1) & mask) {
    if (pair_tags_[at] != tag) continue;
    const PairRef& ref = pair_refs_[at];
    if (SameName(key, ref.pair->first) &&
        SameName(category, ref.entry->first)) {
      return ref.pair;
    }
  }
  return nullptr;
}

// A tag holds the hash's low bits, so a slot's home is its tag's.
void JsonCommon::LevelIndex::PlacePairSlot(std::vector<std::uint32_t>& tags,
                                           std::vector<PairRef>& refs,
                                           std::vector<std::uint64_t>& filter,
                                           std::uint32_t tag,
                                           const PairRef& ref) noexcept {
  const std::size_t mask = tags.size() - 1;
  std::size_t at = tag & mask;
  while (tags[at] != 0) at = (at + 1) & mask;
  tags[at] = tag;
  refs[at] = ref;
  const std::size_t bit = FilterBit(tag, filter.size());
  filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
}

void JsonCommon::LevelIndex::ErasePairSlot(std::size_t at) noexcept {
  // As EraseSlot: later slots of the run move up where their probe would
  // reach them.
  const std::size_t mask = pair_tags_.size() - 1;
  std::size_t hole = at;
  for (std::size_t next = (hole + 1) & mask; pair_tags_[next] != 0;
       next = (next + 1) & mask) {
    const std::size_t home = pair_tags_[next] & mask;
    const bool reachable = hole <= next ? (home <= hole || home > next)
                                        : (home <= hole && home > next);
    if (reachable) {
      pair_tags_[hole] = pair_tags_[next];
      pair_refs_[hole] = pair_refs_[next];
      hole = next;
    }
  }
  pair_tags_[hole] = 0;
  pair_refs_[hole] = PairRef();
}

bool JsonCommon::LevelIndex::ReservePairs(std::size_t more) noexcept {
  const std::size_t wanted = pair_count_ + more;
  if (wanted * 4 <= pair_tags_.size() * 3) return true;
  try {
    const std::size_t size = TableSizeFor(wanted);
    std::vector<std::uint32_t> tags(size, 0);
    std::vector<PairRef> refs(size);
    std::vector<std::uint64_t> filter(size / 8, 0);
    for (std::size_t i = 0; i < pair_tags_.size(); ++i) {
      if (pair_tags_[i] != 0) {
        PlacePairSlot(tags, refs, filter, pair_tags_[i], pair_refs_[i]);
      }
    }
    pair_tags_.swap(tags);
    pair_refs_.swap(refs);
    pair_filter_.swap(filter);
    return true;
  } catch (...) {
    return false;
  }
}

void JsonCommon::LevelIndex::PlacePair(std::uint32_t hash,
                                       CategoryValueMap::value_type* entry,
                                       KeyValueMap::value_type* pair) noexcept {
  PlacePairSlot(pair_tags_, pair_refs_, pair_filter_, PairTag(hash),
                PairRef{entry, pair});
  ++pair_count_;
}

void JsonCommon::LevelIndex::ErasePair(
    std::uint32_t hash, const KeyValueMap::value_type* pair) noexcept {
  if (pair_tags_.empty()) return;
  const std::uint32_t tag = PairTag(hash);
  const std::size_t mask = pair_tags_.size() - 1;
  for (std::size_t at = hash & mask; pair_tags_[at] != 0;
       at = (at + 1) & mask) {
    if (pair_tags_[at] == tag && pair_refs_[at].pair == pair) {
      ErasePairSlot(at);
      --pair_count_;
      return;
    }
  }
}

void JsonCommon::LevelIndex::Add(CategoryValueMap::value_type& entry) noexcept {
  if (!on_) return;
  try {
    if ((count_ + 1) * 2 > slots_.size()) {
      std::vector<Slot> grown(slots_.empty() ? 16 : slots_.size() * 2);
      for (const Slot& slot : slots_) {
        if (slot.Used()) PlaceSlot(grown, slot);
      }
      slots_.swap(grown);
    }
  } catch (...) {
    TurnOff();  // out of memory: lookups walk the trees
    return;
  }
  if (!ReservePairs(entry.second.size())) {
    TurnOff();
    return;
  }
  Slot slot;
  slot.hash = NoCaseHash(entry.first);
  slot.entry = &entry;
  PlaceSlot(slots_, slot);
  ++count_;
  const std::uint64_t start = NoCaseHashStart(entry.first);
  for (auto& pair : entry.second) {
    PlacePair(NoCasePairHash(start, pair.first), &entry, &pair);
  }
}

void JsonCommon::LevelIndex::Remove(
    const CategoryValueMap::value_type& entry) noexcept {
  if (!on_ || slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = NoCaseHash(entry.first) & mask;
  while (slots_[at].Used() && slots_[at].entry != &entry) {
    at = (at + 1) & mask;
  }
  if (!slots_[at].Used()) return;
  EraseSlot(slots_, at);
  --count_;
  const std::uint64_t start = NoCaseHashStart(entry.first);
  for (const auto& pair : entry.second) {
    ErasePair(NoCasePairHash(start, pair.first), &pair);
  }
}

void JsonCommon::LevelIndex::AddPair(CategoryValueMap::value_type& entry,
                                     KeyValueMap::value_type& pair,
                                     std::uint32_t hash) noexcept {
  if (!on_) return;
  if (!ReservePairs(1)) {
    TurnOff();
    return;
  }
  PlacePair(hash, &entry, &pair);
}

void JsonCommon::LevelIndex::RemovePair(
    const CategoryValueMap::value_type& entry,
    const KeyValueMap::value_type& pair) noexcept {
  if (!on_) return;
  ErasePair(NoCasePairHash(entry.first, pair.first), &pair);
}

void JsonCommon::LevelIndex::Rebuild(CategoryValueMap& map) noexcept {
  try {
    std::size_t pairs = 0;
    for (const auto& entry : map) pairs += entry.second.size();
    std::size_t size = 16;
    while (size < map.size() * 2) size *= 2;
    std::vector<Slot> slots(map.empty() ? 0 : size);
    const std::size_t pair_size = pairs == 0 ? 0 : TableSizeFor(pairs);
    std::vector<std::uint32_t> tags(pair_size, 0);
    std::vector<PairRef> refs(pair_size);
    std::vector<std::uint64_t> filter(pair_size / 8, 0);
    for (auto& entry : map) {
      Slot slot;
      slot.hash = NoCaseHash(entry.first);
      slot.entry = &entry;
      PlaceSlot(slots, slot);
      const std::uint64_t start = NoCaseHashStart(entry.first);
      for (auto& pair : entry.second) {
        PlacePairSlot(tags, refs, filter,
                      PairTag(NoCasePairHash(start, pair.first)),
                      PairRef{&entry, &pair});
      }
    }
    slots_.swap(slots);
    count_ = map.size();
    pair_tags_.swap(tags);
    pair_refs_.swap(refs);
    pair_filter_.swap(filter);
    pair_count_ = pairs;
    on_ = true;
  } catch (...) {
    TurnOff();
  }
}

void JsonCommon::LevelIndex::TurnOff() noexcept {
  std::vector<Slot>().swap(slots_);
  count_ = 0;
  std::vector<std::uint32_t>().swap(pair_tags_);
  std::vector<PairRef>().swap(pair_refs_);
  std::vector<std::uint64_t>().swap(pair_filter_);
  pair_count_ = 0;
  on_ = false;
}

int JsonCommon::RoutedIndex(EShareLevel level) {
  const bool in_range = level >= 0 && level < kShareLevelCount;
  return in_range ? level : kThisComputerOnly;
}

const CategoryValueMap& JsonCommon::GetLevelValues(EShareLevel level) const {
  // Never destroyed, so it stays valid for stores that outlive static
  // destruction (the singletons are destroyed at exit).
  static const CategoryValueMap* const kNoValues = new CategoryValueMap();
  if (level < 0 || level >= kShareLevelCount) return *kNoValues;
  const auto guard = lock_.Exclusive();
  try {
    // Only the form of the level changes, which no call can tell.
    const_cast<JsonCommon*>(this)->Materialize(level);
  } catch (...) {
    return *kNoValues;
  }
  return level_values_[level];
}

CategoryValueMap JsonCommon::CopyLevelValues(EShareLevel level) const {
  const auto guard = lock_.Shared();
  if (level < 0 || level >= kShareLevelCount) return CategoryValueMap();
  try {
    if (flat_[level] == nullptr) return level_values_[level];
    CategoryValueMap copy = flat_[level]->ToMap(hidden_[level]);
    // The pairs written since the load, over what the file held.
    for (const auto& [category, keys] : level_values_[level]) {
      KeyValueMap& target = copy[category];
      for (const auto& [key, value] : keys) target[key] = value;
    }
    return copy;
  } catch (...) {
    return CategoryValueMap();
  }
}

void JsonCommon::Materialize(int level) {
  if (flat_[level] == nullptr) return;
  CategoryValueMap merged = flat_[level]->ToMap(hidden_[level]);
  // Nothing below fails. The pairs written since the load move over what
  // the file held as nodes, which keeps their addresses (written_ knows them
  // by those) and needs no memory.
  CategoryValueMap& written = level_values_[level];
  while (!written.empty()) {
    const auto category = written.begin();
    const auto target = merged.find(category->first);
    if (target == merged.end()) {
      merged.insert(written.extract(category));
      continue;
    }
    KeyValueMap& keys = category->second;
    while (!keys.empty()) {
      const auto key = keys.begin();
      const auto old = target->second.find(key->first);
      if (old != target->second.end()) target->second.erase(old);
      target->second.insert(keys.extract(key));
    }
    written.erase(category);
  }
  written.swap(merged);
  index_[level].Rebuild(written);
  flat_[level].reset();
  hidden_[level].clear();
  hidden_count_[level] = 0;
}

bool JsonCommon::LevelEmpty(int level) const noexcept {
  return level_values_[level].empty() &&
         (flat_[level] == nullptr ||
          flat_[level]->CategoryCount() == hidden_count_[level]);
}

std::uint32_t JsonCommon::FlatCategory(int level,
                                       const tessel_ustring& category) const {
  const FlatLevel* flat = flat_[level].get();
  if (flat == nullptr) return FlatLevel::kNone;
  const std::uint32_t number = flat->FindCategory(category);
  if (number != FlatLevel::kNone && number < hidden_[level].size() &&
      hidden_[level][number]) {
    return FlatLevel::kNone;
  }
  return number;
}

std::uint32_t JsonCommon::FlatPair(int level, const tessel_ustring& category,
                                   const tessel_ustring& key,
                                   std::uint32_t hash) const {
  const FlatLevel* flat = flat_[level].get();
  if (flat == nullptr) return FlatLevel::kNone;
  const std::uint32_t entry = flat->Find(category, key, hash);
  if (entry == FlatLevel::kNone || hidden_count_[level] == 0) return entry;
  const std::uint32_t number = flat->CategoryOf(entry);
  return number < hidden_[level].size() && hidden_[level][number]
             ? FlatLevel::kNone
             : entry;
}

void JsonCommon::TakeCategoryFromText(int level,
                                      const tessel_ustring& category) {
  const FlatLevel* flat = flat_[level].get();
  const std::uint32_t number = FlatCategory(level, category);
  if (number == FlatLevel::kNone) return;
  // Everything that needs memory comes first.
  std::vector<bool>& hidden = hidden_[level];
  if (hidden.empty()) hidden.resize(flat->CategoryCount(), false);
  KeyValueMap keys;
  std::uint32_t entry;
  std::uint32_t end;
  for (flat->EntriesOf(number, &entry, &end); entry != end; ++entry) {
    if (flat->IsLive(entry)) {
      keys.emplace_hint(keys.end(), flat->KeyOf(entry), flat->ValueOf(entry));
    }
  }
  CategoryValueMap& values = level_values_[level];
  CategoryValueMap::value_type* held = index_[level].Find(values, category);
  if (held != nullptr) {
    // Nothing below fails. The pairs written since the load stay; the
    // file's others join them as nodes.
    while (!keys.empty()) {
      auto inserted = held->second.insert(keys.extract(keys.begin()));
      if (inserted.inserted) {
        index_[level].AddPair(*held, *inserted.position,
                              NoCasePairHash(held->first,
                                             inserted.position->first));
      }
    }
  } else {
    const auto taken =
        values.emplace(flat->CategoryNameOf(number), std::move(keys)).first;
    index_[level].Add(*taken);
  }
  hidden[number] = true;
  ++hidden_count_[level];
}

bool JsonCommon::LevelHoldsCategory(int level,
                                    const tessel_ustring& category) const {
  return level_values_[level].find(category) != level_values_[level].end() ||
         FlatCategory(level, category) != FlatLevel::kNone;
}

bool JsonCommon::LevelHoldsPair(int level, const tessel_ustring& category,
                                const tessel_ustring& key) const {
  const auto category_it = level_values_[level].find(category);
  if (category_it != level_values_[level].end() &&
      category_it->second.find(key) != category_it->second.end()) {
    return true;
  }
  return FlatPair(level, category, key, NoCasePairHash(category, key)) !=
         FlatLevel::kNone;
}

void JsonCommon::SetFilePaths(const tessel_ustring& private_path,
                              const tessel_ustring& shared_path) {
  const auto guard = lock_.Exclusive();
  if (private_path.Compare(private_path_) == 0 &&
      shared_path.Compare(shared_path_) == 0) {
    return;  // the same files: what the store knows of them still holds
  }
  try {
    tessel_ustring new_private = private_path;
    tessel_ustring new_shared = shared_path;
    private_path_ = std::move(new_private);
    shared_path_ = std::move(new_shared);
  } catch (...) {
    return;  // out of memory: the old paths stay
  }
  // Nothing in memory came from the new files yet: all of it is the store's
  // to write, merged with whatever they hold.
  private_seen_ = FileSeen();
  shared_seen_ = FileSeen();
  written_.MarkAll();
}

tessel_ustring JsonCommon::GetPrivatePath() const {
  const auto guard = lock_.Shared();
  try {
    return private_path_;
  } catch (...) {
    return tessel_ustring();  // out of memory
  }
}

tessel_ustring JsonCommon::GetSharedPath() const {
  const auto guard = lock_.Shared();
  try {
    return shared_path_;
  } catch (...) {
    return tessel_ustring();  // out of memory
  }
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

void JsonCommon::SetMergeOnSave(bool merge) {
  const auto guard = lock_.Exclusive();
  merge_on_save_ = merge;
}

bool JsonCommon::GetMergeOnSave() const {
  const auto guard = lock_.Shared();
  return merge_on_save_;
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
    const int order = NoCaseLess::Compare(name, last->first);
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
  const bool listed = level_table_ && FindListedLevel(category, key, nullptr);
  return SetPairLevel(level_map_, category, key, data.level) && !listed;
}

bool JsonCommon::LoadLevel(tessel_ustring&& category, tessel_ustring&& key,
                           const PrefsData& data) {
  const auto guard = lock_.Exclusive();
  const bool listed = level_table_ && FindListedLevel(category, key, nullptr);
  return SetPairLevel(level_map_, std::move(category), std::move(key),
                      data.level) &&
         !listed;
}

void JsonCommon::LoadLevelData() {
  const auto guard = lock_.Exclusive();
  level_table_ = true;
  level_map_.clear();
}

EShareLevel JsonCommon::GetLevel(const tessel_ustring& category,
                                 const tessel_ustring& key) {
  const auto guard = lock_.Shared();
  std::uint32_t hash;
  const EShareLevel level = RouteUnguarded(category, key, &hash);
  routed_pair = RoutedPair{&category, &key, hash};
  return level;
}

// Route, RouteUnguarded: inline, only this file calls them.
inline EShareLevel JsonCommon::RouteUnguarded(
    const tessel_ustring& category, const tessel_ustring& key,
    std::uint32_t* hash) const noexcept {
  *hash = NoCasePairHash(category, key);
  if (!level_map_.empty()) {
    const auto category_it = level_map_.find(category);
    if (category_it != level_map_.end()) {
      const auto key_it = category_it->second.find(key);
      if (key_it != category_it->second.end()) return key_it->second;
    }
  }
  EShareLevel listed;
  if (level_table_ && FindListedLevel(category, key, *hash, &listed)) {
    return listed;
  }
  const EShareLevel level = GetDefaultShareLevel();
  return level == kShareLevelUnset ? kThisComputerOnly : level;
}

bool JsonCommon::IsOwnClass() const noexcept {
  std::uint8_t kind = class_kind_.value.load(std::memory_order_relaxed);
  if (kind == kClassUnknown) {
    kind = typeid(*this) == typeid(JsonCommon) ? kClassOwn : kClassOther;
    class_kind_.value.store(kind, std::memory_order_relaxed);
  }
  return kind == kClassOwn;
}

inline int JsonCommon::Route(const tessel_ustring& category,
                             const tessel_ustring& key, std::uint32_t* hash) {
  if (IsOwnClass()) return RoutedIndex(RouteUnguarded(category, key, hash));
  ForgetRoutedPair();
  const int level = RoutedIndex(GetLevel(category, key));
  *hash = PairHash(category, key);
  return level;
}

int JsonCommon::Route(const tessel_ustring& category,
                      const tessel_ustring& key) {
  std::uint32_t hash;
  return Route(category, key, &hash);
}

StoredValue JsonCommon::FindRouted(const tessel_ustring& category,
                                   const tessel_ustring& key) {
  std::uint32_t hash;
  const int level = Route(category, key, &hash);
  // A level still in its file's text holds in its map what was written
  // since the load and the categories taken out of the text: they come
  // first.
  const auto* pair = index_[level].FindPair(std::as_const(level_values_[level]),
                                            category, key, hash);
  if (pair != nullptr) return StoredValue(&pair->second);
  const std::uint32_t entry = FlatPair(level, category, key, hash);
  if (entry != FlatLevel::kNone) return StoredValue(flat_[level].get(), entry);
  return StoredValue();
}

bool JsonCommon::IsLevelEmpty(EShareLevel level) const {
  const auto guard = lock_.Shared();
  if (level < 0 || level >= kShareLevelCount) return true;
  return LevelEmpty(level);
}

Variant JsonCommon::ReadVariant(const tessel_ustring& category,
                                const tessel_ustring& key) {
  const auto guard = lock_.Shared();
  try {
    return FindRouted(category, key).ToVariant();
  } catch (...) {
    return Variant();
  }
}

namespace {

// Undoes, unless dismissed, the record of a change that an operation made
// before the change itself, so that a failure of the change leaves no record
// of what did not happen.
template <typename Changes>
class ChangeRecord {
 public:
  ChangeRecord(Changes& changes, const tessel_ustring& category,
               const tessel_ustring& key)
      : changes_(changes) {
    auto [category_it, category_new] = changes.try_emplace(category);
    category_it_ = category_it;
    category_new_ = category_new;
    try {
      auto [key_it, key_new] = category_it->second.keys.insert(key);
      key_it_ = key_it;
      key_new_ = key_new;
    } catch (...) {
      if (category_new_) changes_.erase(category_it_);
      throw;
    }
  }
  ~ChangeRecord() {
    if (dismissed_) return;
    if (key_new_) category_it_->second.keys.erase(key_it_);
    if (category_new_) changes_.erase(category_it_);
  }
  ChangeRecord(const ChangeRecord&) = delete;
  ChangeRecord& operator=(const ChangeRecord&) = delete;

  void Dismiss() { dismissed_ = true; }

 private:
  Changes& changes_;
  typename Changes::iterator category_it_;
  std::set<tessel_ustring, NoCaseLess>::iterator key_it_;
  bool category_new_ = false;
  bool key_new_ = false;
  bool dismissed_ = false;
};

}  // namespace

bool JsonCommon::WriteVariant(const tessel_ustring& category,
                              const tessel_ustring& key, const Variant& value) {
  const auto guard = lock_.Exclusive();
  try {
    return WriteVariantUnguarded(category, key, value);
  } catch (...) {
    write_out_of_memory_ = true;
    return false;
  }
}

bool JsonCommon::WriteVariantUnguarded(const tessel_ustring& category,
                                       const tessel_ustring& key,
                                       const Variant& value) {
  std::uint32_t hash;
  const int level = Route(category, key, &hash);
  CategoryValueMap& values = level_values_[level];
  std::unordered_set<const void*>& written = written_.nodes[level];
  if (KeyValueMap::value_type* pair =
          index_[level].FindPair(values, category, key, hash)) {
    // With the overwrite flag off an existing value stays, and the write
    // still counts as accepted.
    if (!GetDefaultOverwriteFlag()) return true;
    const auto [node, recorded] = written.insert(pair);
    try {
      pair->second = value;
    } catch (...) {
      if (recorded) written.erase(node);
      throw;
    }
    dirty_ = true;
    return true;
  }
  // A level still in its file's text takes the pair into its map, under the
  // names of the file's pair or category where it has them (the letter case
  // of first use), and keeps the rest of the level as it is.
  const FlatLevel* flat = flat_[level].get();
  const std::uint32_t in_file = FlatPair(level, category, key, hash);
  if (in_file != FlatLevel::kNone && !GetDefaultOverwriteFlag()) return true;
  tessel_ustring file_key;
  if (in_file != FlatLevel::kNone) file_key = flat->KeyOf(in_file);
  const tessel_ustring& key_name =
      in_file != FlatLevel::kNone ? file_key : key;
  CategoryValueMap::value_type* entry = index_[level].Find(values, category);
  if (entry == nullptr) {
    tessel_ustring file_category;
    std::uint32_t number = FlatLevel::kNone;
    if (in_file != FlatLevel::kNone) {
      number = flat->CategoryOf(in_file);
    } else {
      number = FlatCategory(level, category);
    }
    if (number != FlatLevel::kNone) {
      file_category = flat->CategoryNameOf(number);
    }
    const auto category_it =
        values
            .emplace(number != FlatLevel::kNone ? file_category : category,
                     KeyValueMap{{key_name, value}})
            .first;
    try {
      written.insert(&*category_it->second.begin());
    } catch (...) {
      values.erase(category_it);
      throw;
    }
    index_[level].Add(*category_it);
    dirty_ = true;
    return true;
  }
  // The category holds no such key: the pair is new.
  KeyValueMap& keys = entry->second;
  const auto key_it = keys.emplace_hint(keys.lower_bound(key), key_name, value);
  try {
    written.insert(&*key_it);
  } catch (...) {
    keys.erase(key_it);
    throw;
  }
  index_[level].AddPair(*entry, *key_it, hash);
  dirty_ = true;
  return true;
}

void JsonCommon::ForgetWritten(int level, const KeyValueMap& keys) noexcept {
  std::unordered_set<const void*>& written = written_.nodes[level];
  if (written.empty()) return;
  for (const auto& entry : keys) written.erase(&entry);
}

bool JsonCommon::IsPreferenceSet(const tessel_ustring& category,
                                 const tessel_ustring& key) {
  const auto guard = lock_.Shared();
  return FindRouted(category, key).Exists();
}

bool JsonCommon::CategoryExists(const tessel_ustring& category) {
  const auto guard = lock_.Shared();
  return HoldsCategory(category);
}

void JsonCommon::DeleteCategory(const tessel_ustring& category) {
  const auto guard = lock_.Exclusive();
  try {
    DeleteCategoryUnguarded(category);
  } catch (...) {
    // Out of memory before anything was deleted.
  }
}

void JsonCommon::DeleteCategoryUnguarded(const tessel_ustring& category) {
  // Every level is looked up before any entry goes: `category` may be the
  // name held by one of the entries (from GetLevelValues, say).
  for (int level = 0; level < kShareLevelCount; ++level) {
    TakeCategoryFromText(level, category);
  }
  CategoryValueMap::iterator found[kShareLevelCount];
  bool any = false;
  for (int level = 0; level < kShareLevelCount; ++level) {
    found[level] = level_values_[level].find(category);
    any = any || found[level] != level_values_[level].end();
  }
  if (!any) return;
  RecordCategoryDeleted(category);
  // Nothing below fails.
  for (int level = 0; level < kShareLevelCount; ++level) {
    if (found[level] == level_values_[level].end()) continue;
    ForgetWritten(level, found[level]->second);
    index_[level].Remove(*found[level]);
    level_values_[level].erase(found[level]);
  }
  dirty_ = true;
}

bool JsonCommon::HoldsCategory(const tessel_ustring& category) const {
  for (int level = 0; level < kShareLevelCount; ++level) {
    if (LevelHoldsCategory(level, category)) return true;
  }
  return false;
}

void JsonCommon::RecordCategoryDeleted(const tessel_ustring& category) {
  // The deletion is recorded for every level, so that a save removes the
  // category from the files whichever levels it reached there. Records are
  // made first and completed only once all of them exist.
  LevelChanges::iterator records[kShareLevelCount];
  bool made[kShareLevelCount] = {};
  int level = 0;
  try {
    for (; level < kShareLevelCount; ++level) {
      auto [it, is_new] = changes_[level].try_emplace(category);
      records[level] = it;
      made[level] = is_new;
    }
  } catch (...) {
    while (level-- > 0) {
      if (made[level]) changes_[level].erase(records[level]);
    }
    throw;
  }
  for (level = 0; level < kShareLevelCount; ++level) {
    // Keys deleted before are gone with the category.
    records[level]->second.deleted = true;
    records[level]->second.keys.clear();
  }
}

void JsonCommon::DeletePreference(const tessel_ustring& category,
                                  const tessel_ustring& key) {
  const auto guard = lock_.Exclusive();
  try {
    DeletePreferenceUnguarded(category, key);
  } catch (...) {
    // Out of memory before anything was deleted.
  }
}

void JsonCommon::DeletePreferenceUnguarded(const tessel_ustring& category,
                                           const tessel_ustring& key) {
  const int level = Route(category, key);
  // A deletion in a category of the level's file text works on the
  // category in the level's map: it may empty the category, which then goes.
  TakeCategoryFromText(level, category);
  CategoryValueMap& values = level_values_[level];
  const auto category_it = values.find(category);
  if (category_it == values.end()) return;
  const auto key_it = category_it->second.find(key);
  if (key_it == category_it->second.end()) return;
  ChangeRecord<LevelChanges> record(changes_[level], category, key);
  record.Dismiss();
  written_.nodes[level].erase(&*key_it);
  index_[level].RemovePair(*category_it, *key_it);
  category_it->second.erase(key_it);
  if (category_it->second.empty()) {
    index_[level].Remove(*category_it);
    values.erase(category_it);
  }
  dirty_ = true;
}

void JsonCommon::RemoveAllPreferencesExcept(const tessel_ustring& category,
                                            const tessel_ustring& key) {
  const auto guard = lock_.Exclusive();
  try {
    RemoveAllExceptUnguarded(category, key);
  } catch (...) {
    // Out of memory before anything was removed.
  }
}

void JsonCommon::RemoveAllExceptUnguarded(const tessel_ustring& category,
                                          const tessel_ustring& key) {
  for (int level = 0; level < kShareLevelCount; ++level) Materialize(level);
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
  // The removals are recorded before the first one, so that none of them
  // needs memory and the call removes all or nothing.
  std::deque<ChangeRecord<LevelChanges>> records;
  try {
    for (const auto& [doomed_category, doomed_key] : doomed) {
      // Only a pair that its routed level holds is removed: a level-0 pair
      // that the routing sends elsewhere stays, and records no removal.
      const int level = Route(doomed_category, doomed_key);
      const auto category_it = level_values_[level].find(doomed_category);
      if (category_it == level_values_[level].end() ||
          category_it->second.find(doomed_key) == category_it->second.end()) {
        continue;
      }
      records.emplace_back(changes_[level], doomed_category, doomed_key);
    }
  } catch (...) {
    // Undone newest first: an older record may have made the category entry
    // that a newer one added its key to.
    while (!records.empty()) records.pop_back();
    throw;
  }
  for (auto& record : records) record.Dismiss();
  for (const auto& [doomed_category, doomed_key] : doomed) {
    DeletePreference(doomed_category, doomed_key);
  }
}

}  // namespace prefs
}  // namespace tessel
