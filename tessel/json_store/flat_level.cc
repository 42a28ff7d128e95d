/*
 * Builds and queries one level as small entries that hold offsets into the file's text.
 * BeginCategory opens a category, the Add methods append entries to it through EntryFor, and Seal
 * enters those entries in the pair table and takes a share of the text. Find and FindCategory then
 * turn names into numbers, and the getters decode a value from the numbered entry only when asked.
 * A category must be open before a pair is added, and Find gives kNone until Seal has run. Entries
 * are never moved or erased while building; a replaced one is marked kDead, so numbers stay valid.
 */
#include "tessel/json_store/flat_level.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tessel/json_store/no_case_hash.h"

namespace tessel {
namespace prefs {

// Offsets and lengths are narrowed from size_t to 32 bits without a check at run time, and a key's
// length gives up 4 of its bits to the kind. This bound is what makes both lossless.
static_assert(kMaxPreferenceFileSize < (std::uint64_t{1} << 28),
              "every offset and length in a loaded file fits 28 bits");

// The pointer must lie in the text that starts at base_, as the difference is taken and narrowed
// unchecked.
std::uint32_t FlatLevel::OffsetOf(const char* bytes) const {
  return static_cast<std::uint32_t>(bytes - base_);
}

// A pair's slot holds the top bits of its hash above 1 + the number of its
// entry, so that a probe looks at an entry only when those bits match. Every
// pair takes at least 5 bytes of its file ("":0,), so the numbers fit.
constexpr int kSlotNumberBits = 24;
// Splits a slot into 8 bits of hash and 24 of number: hash 0xAB123456 with entry 4 gives the slot
// 0xAB000005.
constexpr std::uint32_t kSlotNumberMask = (1u << kSlotNumberBits) - 1;
static_assert(kMaxPreferenceFileSize / 5 < kSlotNumberMask,
              "every entry's number fits its slot");

// Adding 1 keeps the slot of entry 0 from being 0, the mark of an empty slot, when the top bits of
// its hash are 0 too.
inline std::uint32_t SlotOf(std::uint32_t hash, std::size_t number) {
  return (hash & ~kSlotNumberMask) | static_cast<std::uint32_t>(number + 1);
}

// Only 8 bits are compared, so a match still needs the full hash and the names checked. An empty
// slot matches a hash whose top bits are 0, so callers test for 0 first.
inline bool SlotTagMatches(std::uint32_t slot, std::uint32_t hash) {
  return ((slot ^ hash) & ~kSlotNumberMask) == 0;
}

// For occupied slots only: an empty one would wrap around to 0xFFFFFFFF.
inline std::uint32_t SlotNumber(std::uint32_t slot) {
  return (slot & kSlotNumberMask) - 1;
}

// Must run before the new category is appended, since it tests for count + 1. With 16 slots, 11
// categories leave room for a twelfth (48 <= 48), while 12 make the table grow to 32 (52 > 48).
void FlatLevel::GrowCategorySlots() {
  std::vector<std::uint32_t>& slots = category_slots_;
  const std::size_t count = categories_.size();
  // At most three quarters full.
  if ((count + 1) * 4 <= slots.size() * 3) return;
  std::size_t size = slots.empty() ? 16 : slots.size() * 2;
  while ((count + 1) * 4 > size * 3) size *= 2;
  std::vector<std::uint32_t> grown(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < count; ++i) {
    // No names are compared here: BeginCategory admits no two equal ones, so each category just
    // takes the next free slot from its home.
    std::size_t at = categories_[i].hash & mask;
    while (grown[at] != 0) at = (at + 1) & mask;
    grown[at] = static_cast<std::uint32_t>(i + 1);
  }
  // Swapped in only when complete, so a failed allocation above leaves the old table as it was.
  slots.swap(grown);
}

// Looks the name up among the categories so far. A new name gets the next number; a repeated one
// reopens the earlier number with an empty range, so one name never has two numbers, which Seal
// relies on.
void FlatLevel::BeginCategory(const char* name, std::size_t length) {
  const std::uint32_t offset = OffsetOf(name);
  const auto kept = static_cast<std::uint32_t>(length);
  const std::string_view text = NameAt(offset, kept);
  std::uint32_t name_hash;
  // One pass gives both the hash for category_slots_ and the start value from which EntryFor
  // continues the hash of every pair in this category.
  const std::uint64_t start = NoCaseHashStartUtf8(text, &name_hash);
  if (!category_slots_.empty()) {
    const std::size_t mask = category_slots_.size() - 1;
    for (std::size_t at = name_hash & mask; category_slots_[at] != 0;
         at = (at + 1) & mask) {
      const std::uint32_t number = category_slots_[at] - 1;
      Category& earlier = categories_[number];
      if (earlier.hash != name_hash ||
          !EqualsNoCaseFixedUtf8(NameAt(earlier.name_offset,
                                        earlier.name_length),
                                 text)) {
        continue;
      }
      // The later category replaces the earlier one's keys and keeps its
      // name.
      for (std::uint32_t e = earlier.first; e < earlier.first + earlier.count;
           ++e) {
        // Nothing in this range is dead yet, because only Seal kills single keys, so each entry
        // takes exactly one off live_.
        entries_[e].set_kind(kDead);
        --live_;
      }
      // The range restarts at the end of entries_, which keeps it contiguous. For
      // {"Cat":{"a","b"},"x":{"y"},"CAT":{"b"}}, entries 0 and 1 die and Cat, still number 0,
      // covers [3, 4).
      earlier.first = static_cast<std::uint32_t>(entries_.size());
      earlier.count = 0;
      open_ = number;
      return;
    }
  }
  // Growing comes before push_back: a rebuild enters all of categories_, so a category already
  // appended would be entered there and again by the probe below.
  GrowCategorySlots();
  categories_.push_back(Category{offset, kept, name_hash,
                                 static_cast<std::uint32_t>(entries_.size()),
                                 0, start});
  // Taken after push_back, so this is the index plus 1, the form a slot holds; open_ takes the 1
  // off again.
  const std::uint32_t number = static_cast<std::uint32_t>(categories_.size());
  const std::size_t mask = category_slots_.size() - 1;
  // The search starts over because growing may have changed the mask and moved every slot.
  std::size_t at = name_hash & mask;
  while (category_slots_[at] != 0) at = (at + 1) & mask;
  category_slots_[at] = number;
  open_ = number - 1;
}

// Appends an empty-valued entry to the open category, whose number must be valid. The reference
// holds only until the next entry is appended, so callers fill it in at once.
FlatLevel::Entry& FlatLevel::EntryFor(const char* key,
                                      std::size_t key_length) {
  const std::uint32_t offset = OffsetOf(key);
  const auto kept = static_cast<std::uint32_t>(key_length);
  // This has to equal the hash that Find is given for the same names in any letter case, or the
  // pair could not be found.
  const std::uint32_t hash =
      NoCasePairHashUtf8(categories_[open_].start, NameAt(offset, kept));
  // True only for the level's first pair. With 4000 bytes left it reserves 108 entries; a denser
  // file just makes the vector grow.
  if (entries_.capacity() == 0) {
    // Room for what the rest of the text may hold, at the 40-odd bytes that
    // a pretty-printed pair takes; Seal gives back what is left over.
    entries_.reserve((size_ - offset) / 40 + 8);
  }
  // A repeated key is found when the table is built (Seal).
  entries_.push_back(Entry{hash, open_, offset,
                           kept << kKindBits | utils::kEmpty, 0});
  ++categories_[open_].count;
  ++live_;
  return entries_.back();
}

void FlatLevel::AddString(const char* key, std::size_t key_length,
                          const char* text, std::size_t text_length) {
  const std::uint32_t offset = OffsetOf(text);
  const auto kept = static_cast<std::uint32_t>(text_length);
  Entry& entry = EntryFor(key, key_length);
  // A text of 5 bytes at offset 100 is kept as 5 << 32 | 100; TextOf and TextBytes take the halves
  // apart again.
  entry.bits = std::uint64_t{kept} << 32 | offset;
  entry.set_kind(utils::kString);
}

void FlatLevel::AddScalar(const char* key, std::size_t key_length,
                          utils::EVariantType kind, std::uint64_t bits) {
  Entry& entry = EntryFor(key, key_length);
  entry.bits = bits;
  entry.set_kind(static_cast<std::uint32_t>(kind));
}

// Scalars are packed into the entry in the form the typed getters undo. Whatever is left, strings
// included, is moved into held_ and the entry keeps its index.
void FlatLevel::AddValue(const char* key, std::size_t key_length,
                         Variant&& value) {
  switch (value.GetType()) {
    case utils::kEmpty:
      AddScalar(key, key_length, utils::kEmpty, 0);
      return;
    case utils::kBool:
      AddScalar(key, key_length, utils::kBool, value.ToBool() ? 1 : 0);
      return;
    case utils::kInt32:
      // Going through uint32_t stops sign extension: -1 is kept as 0x00000000FFFFFFFF, and Int32Of
      // turns the low half back.
      AddScalar(key, key_length, utils::kInt32,
                static_cast<std::uint32_t>(value.ToInt32()));
      return;
    case utils::kInt64:
      AddScalar(key, key_length, utils::kInt64,
                static_cast<std::uint64_t>(value.ToInt64()));
      return;
    case utils::kDouble: {
      const double number = value.ToDouble();
      std::uint64_t bits;
      // Copies the bit pattern rather than converting the number; DoubleOf copies it back the same
      // way.
      std::memcpy(&bits, &number, sizeof number);
      AddScalar(key, key_length, utils::kDouble, bits);
      return;
    }
    default:
      break;
  }
  Entry& entry = EntryFor(key, key_length);
  held_.push_back(std::move(value));
  // Values are only ever appended to held_, even when their entry dies later, so this index stays
  // good.
  entry.bits = held_.size() - 1;
  entry.set_kind(kHeld);
}

void FlatLevel::Seal(Text text) {
  // The table is built once, at its final size: at most three quarters full.
  std::size_t size = 16;
  while (live_ * 4 > size * 3) size *= 2;
  // Sized from live_ before repeated keys are found, so it can only be roomier than needed: 12
  // pairs fit 16 slots, 100 pairs need 256, as 128 would be over three quarters full.
  std::vector<std::uint32_t>(size, 0).swap(slots_);
  const std::size_t mask = size - 1;
  // In the file's order, so that a repeated key meets the first of its
  // category, which keeps its name and takes the later value. A large
  // level's table does not stay in the nearest caches while the entries
  // stream past: each entry's home slot is fetched some entries ahead.
  constexpr std::size_t kAhead = 32;
  for (std::size_t number = 0; number < entries_.size(); ++number) {
#if defined(__GNUC__)
    // The check keeps the look-ahead inside entries_. The prefetch is a hint for a coming write
    // and changes no result.
    if (number + kAhead < entries_.size()) {
      __builtin_prefetch(&slots_[entries_[number + kAhead].hash & mask], 1);
    }
#endif
    Entry& entry = entries_[number];
    if (entry.kind() == kDead) continue;
    const std::string_view key = NameAt(entry.key_offset, entry.key_length());
    std::size_t at = entry.hash & mask;
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      if (!SlotTagMatches(slots_[at], entry.hash)) continue;
      Entry& first = entries_[SlotNumber(slots_[at])];
      // Comparing category numbers is enough, as equal category names share one number.
      if (first.hash == entry.hash && first.category == entry.category &&
          EqualsNoCaseFixedUtf8(NameAt(first.key_offset, first.key_length()),
                                key)) {
        // The first entry keeps its key and length and takes the value and kind, so
        // {"Key":1,"KEY":"two","kEy":3.5} ends as Key with 3.5. A held value is passed on by its
        // index.
        first.bits = entry.bits;
        first.set_kind(entry.kind());
        // Marked only after its kind was copied above; the other way round the first entry would
        // turn dead as well.
        entry.set_kind(kDead);
        --live_;
        break;
      }
    }
    // The probe ended either at a repeated key, now dead and left out of the table, or at the
    // empty slot this entry takes.
    if (entry.kind() != kDead) slots_[at] = SlotOf(entry.hash, number);
  }
  // Offsets are still resolved through base_, so `text` must own the very bytes that base_ points
  // into.
  text_ = std::move(text);
  // The room the vectors grew by is given back when it is worth a copy.
  if (entries_.capacity() - entries_.size() > entries_.size() / 16) {
    // With 1600 entries this happens when more than 100 are spare. Entries may move, but
    // everything refers to them by number.
    entries_.shrink_to_fit();
  }
  if (categories_.capacity() - categories_.size() > categories_.size() / 16) {
    categories_.shrink_to_fit();
  }
}

// Tests the cheapest things first: tag, full hash, key, then category. Different pairs may share a
// hash, so both names must match before the number is returned.
std::uint32_t FlatLevel::Find(const tessel_ustring& category,
                              const tessel_ustring& key,
                              std::uint32_t hash) const noexcept {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  // Ends because the table is never full: a missing pair leads to an empty slot.
  for (std::size_t at = hash & mask; slots_[at] != 0; at = (at + 1) & mask) {
    if (!SlotTagMatches(slots_[at], hash)) continue;
    const std::uint32_t number = SlotNumber(slots_[at]);
    const Entry& entry = entries_[number];
    if (entry.hash != hash || entry.kind() == kDead) continue;
    if (!EqualsNoCaseFixedUtf8(
            key, NameAt(entry.key_offset, entry.key_length()))) {
      continue;
    }
    const Category& owner = categories_[entry.category];
    if (EqualsNoCaseFixedUtf8(category,
                              NameAt(owner.name_offset, owner.name_length))) {
      return number;
    }
  }
  return kNone;
}

// Searches the categories' own table, so it also finds a category without any pairs, which has
// nothing in slots_.
std::uint32_t FlatLevel::FindCategory(
    const tessel_ustring& category) const noexcept {
  if (category_slots_.empty()) return kNone;
  const std::uint32_t hash = NoCaseHash(category);
  const std::size_t mask = category_slots_.size() - 1;
  for (std::size_t at = hash & mask; category_slots_[at] != 0;
       at = (at + 1) & mask) {
    const std::uint32_t number = category_slots_[at] - 1;
    const Category& candidate = categories_[number];
    if (candidate.hash == hash &&
        EqualsNoCaseFixedUtf8(category, NameAt(candidate.name_offset,
                                               candidate.name_length))) {
      return number;
    }
  }
  return kNone;
}

void FlatLevel::EntriesOf(std::uint32_t category, std::uint32_t* first,
                          std::uint32_t* end) const noexcept {
  *first = categories_[category].first;
  *end = *first + categories_[category].count;
}

// A held value reports its own type, so kHeld never gets out. The other kinds of a live entry are
// EVariantType values already.
utils::EVariantType FlatLevel::TypeOf(std::uint32_t entry) const noexcept {
  const Entry& e = entries_[entry];
  if (e.kind() == kHeld) return held_[e.bits].GetType();
  return static_cast<utils::EVariantType>(e.kind());
}

std::int32_t FlatLevel::Int32Of(std::uint32_t entry) const noexcept {
  const Entry& e = entries_[entry];
  if (e.kind() == kHeld) return held_[e.bits].ToInt32();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(e.bits));
}

double FlatLevel::DoubleOf(std::uint32_t entry) const noexcept {
  const Entry& e = entries_[entry];
  if (e.kind() == kHeld) return held_[e.bits].ToDouble();
  double number;
  std::memcpy(&number, &e.bits, sizeof number);
  return number;
}

bool FlatLevel::BoolOf(std::uint32_t entry) const noexcept {
  const Entry& e = entries_[entry];
  if (e.kind() == kHeld) return held_[e.bits].ToBool();
  return e.bits != 0;
}

tessel_ustring FlatLevel::TextOf(std::uint32_t entry) const {
  const Entry& e = entries_[entry];
  if (e.kind() == kHeld) return held_[e.bits].GetString();
  tessel_ustring text;
  // The narrowing cast drops the length in the high half and leaves the offset.
  text.AssignUtf8(base_ + static_cast<std::uint32_t>(e.bits),
                  static_cast<std::size_t>(e.bits >> 32));
  return text;
}

tessel_ustring FlatLevel::KeyOf(std::uint32_t entry) const {
  const Entry& e = entries_[entry];
  tessel_ustring key;
  key.AssignUtf8(base_ + e.key_offset, e.key_length());
  return key;
}

tessel_ustring FlatLevel::CategoryNameOf(std::uint32_t category) const {
  const Category& c = categories_[category];
  tessel_ustring name;
  name.AssignUtf8(base_ + c.name_offset, c.name_length);
  return name;
}

// Gives a copy, held values included, so the caller cannot change the shared level. Empty entries
// fall to the default.
Variant FlatLevel::ValueOf(std::uint32_t entry) const {
  const Entry& e = entries_[entry];
  switch (e.kind()) {
    case utils::kBool:
      return Variant(e.bits != 0);
    case utils::kInt32:
      return Variant(Int32Of(entry));
    case utils::kInt64:
      return Variant(static_cast<std::int64_t>(e.bits));
    case utils::kDouble:
      return Variant(DoubleOf(entry));
    case utils::kString:
      return Variant(TextOf(entry));
    case kHeld:
      return held_[e.bits];
    default:
      return Variant();
  }
}

CategoryValueMap FlatLevel::ToMap(const Hidden& hidden) const {
  CategoryValueMap map;
  for (std::uint32_t c = 0; c < categories_.size(); ++c) {
    // `hidden` may be shorter than the list of categories; those beyond its end count as visible.
    if (c < hidden.size() && hidden[c]) continue;
    KeyValueMap keys;
    const Category& category = categories_[c];
    for (std::uint32_t e = category.first; e < category.first + category.count;
         ++e) {
      if (!IsLive(e)) continue;
      // Files are written in the maps' order: the end is the usual place.
      keys.emplace_hint(keys.end(), KeyOf(e), ValueOf(e));
    }
    // A category without live entries still gets its empty map, as it exists in the file. The hint
    // affects speed only: names out of order still land in their place.
    map.emplace_hint(map.end(), CategoryNameOf(c), std::move(keys));
  }
  return map;
}

namespace {

// Fills `out` with `count` numbers put in order by `less`, taking them as
// they come when they are in order already.
template <typename Less>
void InOrder(std::vector<std::uint32_t>* out, const Less& less) {
  // Checks neighbours until one pair is out of order; lists of none or one need no comparison.
  bool ordered = true;
  for (std::size_t i = 1; ordered && i < out->size(); ++i) {
    ordered = less((*out)[i - 1], (*out)[i]);
  }
  if (!ordered) std::sort(out->begin(), out->end(), less);
}

}  // namespace

void FlatLevel::CategoriesInOrder(std::vector<std::uint32_t>* out,
                                  const Hidden& hidden) const {
  out->clear();
  for (std::uint32_t c = 0; c < categories_.size(); ++c) {
    if (c >= hidden.size() || !hidden[c]) out->push_back(c);
  }
  // Compares the stored bytes ignoring letter case, so no name is decoded to sort them.
  InOrder(out, [this](std::uint32_t a, std::uint32_t b) {
    return CompareNoCaseFixedUtf8(CategoryNameBytes(a), CategoryNameBytes(b)) <
           0;
  });
}

// For keys z, A, m in entries 0, 1, 2 the result is 1, 2, 0. Dead entries are left out first.
void FlatLevel::EntriesInOrder(std::uint32_t category,
                               std::vector<std::uint32_t>* out) const {
  out->clear();
  const Category& c = categories_[category];
  for (std::uint32_t e = c.first; e < c.first + c.count; ++e) {
    if (IsLive(e)) out->push_back(e);
  }
  InOrder(out, [this](std::uint32_t a, std::uint32_t b) {
    return CompareNoCaseFixedUtf8(KeyBytes(a), KeyBytes(b)) < 0;
  });
}

// The view points into the level's text and must not outlive it. A string kept in held_ gives
// false too, and `bytes` is then left untouched.
bool FlatLevel::TextBytes(std::uint32_t entry,
                          std::string_view* bytes) const noexcept {
  const Entry& e = entries_[entry];
  if (e.kind() != utils::kString) return false;
  *bytes = NameAt(static_cast<std::uint32_t>(e.bits),
                  static_cast<std::uint32_t>(e.bits >> 32));
  return true;
}

}  // namespace prefs
}  // namespace tessel
