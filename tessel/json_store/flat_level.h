// FlatLevel: one storage level of a loaded preference file, kept in the
// file's own text. Internal to the library.
//
// A load parses the file in place and keeps its bytes: each pair is one
// small entry that points at its key (and string value) in the text, and
// one open-addressing table over the pairs' folded names finds it. Nothing
// is decoded while loading. The JSON store answers reads from it, keeps
// what it writes or takes out of it in the level's map beside it, writes
// its saves from both, and turns the level into its maps (ToMap) only for a
// walk or a merge (see json_common.h). Once built, a FlatLevel never
// changes, so that copies of a store and readers on several threads can
// share it.
//
// It holds what the maps built from the same file would hold: a category or
// key equal, ignoring letter case, to an earlier one of the level replaces
// it and keeps the earlier letter case. Its names and texts are always UTF-8
// that tessel_ustring accepts: the reader checked the whole file, and the
// parse writes only such sequences (a lone surrogate escape as the three
// bytes of the surrogate, which decode to that unit).
#ifndef TESSEL_JSON_STORE_FLAT_LEVEL_H_
#define TESSEL_JSON_STORE_FLAT_LEVEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "tessel/json_store/json_common.h"
#include "tessel/values/variant.h"

namespace tessel {
namespace prefs {

class FlatLevel {
 public:
  // The bytes that names and texts point into, shared by the levels of one
  // file.
  using Text = std::shared_ptr<const char>;
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // An empty level over the `size` bytes of text starting at `base` (see
  // Seal).
  FlatLevel(const char* base, std::size_t size) noexcept
      : base_(base), size_(size) {}
  FlatLevel(const FlatLevel&) = delete;
  FlatLevel& operator=(const FlatLevel&) = delete;

  // Building, in the order of the file; each may throw std::bad_alloc. The
  // names and texts lie in the text at `base`.
  void BeginCategory(const char* name, std::size_t length);
  void AddString(const char* key, std::size_t key_length, const char* text,
                 std::size_t text_length);
  // A scalar as its kind (kEmpty, kBool, kInt32, kInt64 or kDouble) and
  // its bits as the entry keeps them (see Entry::bits).
  void AddScalar(const char* key, std::size_t key_length,
                 utils::EVariantType kind, std::uint64_t bits);
  // Any other value; a scalar takes no memory beyond its entry.
  void AddValue(const char* key, std::size_t key_length, Variant&& value);
  // Ends the building: finds repeated keys (the first keeps its name and
  // takes the last value), builds the table, keeps the text alive for as
  // long as the level lives and lets the vectors' spare room go. May throw
  // std::bad_alloc.
  void Seal(Text text);

  bool Empty() const noexcept { return categories_.empty(); }
  std::size_t PairCount() const noexcept { return live_; }

  // The entry of the pair, or kNone; `hash` is the pair's NoCasePairHash.
  std::uint32_t Find(const tessel_ustring& category, const tessel_ustring& key,
                     std::uint32_t hash) const noexcept;
  // The category's number, or kNone.
  std::uint32_t FindCategory(const tessel_ustring& category) const noexcept;
  std::size_t CategoryCount() const noexcept { return categories_.size(); }
  // The entries of the category numbered `category`: [*first, *end), of
  // which only those IsLive gives are the category's.
  void EntriesOf(std::uint32_t category, std::uint32_t* first,
                 std::uint32_t* end) const noexcept;
  bool IsLive(std::uint32_t entry) const noexcept {
    return entries_[entry].kind() != kDead;
  }
  // The number of the category that an entry belongs to.
  std::uint32_t CategoryOf(std::uint32_t entry) const noexcept {
    return entries_[entry].category;
  }

  // An entry's kind and value. The typed getters are for entries of their
  // kind only; TextOf, KeyOf, CategoryNameOf, ValueOf may throw
  // std::bad_alloc.
  utils::EVariantType TypeOf(std::uint32_t entry) const noexcept;
  std::int32_t Int32Of(std::uint32_t entry) const noexcept;
  double DoubleOf(std::uint32_t entry) const noexcept;
  bool BoolOf(std::uint32_t entry) const noexcept;
  tessel_ustring TextOf(std::uint32_t entry) const;
  tessel_ustring KeyOf(std::uint32_t entry) const;
  tessel_ustring CategoryNameOf(std::uint32_t category) const;
  Variant ValueOf(std::uint32_t entry) const;

  // Categories that a store took out of the level (into its map), by
  // number: a store's own, beside the level that its copies share.
  using Hidden = std::vector<bool>;

  // The whole level as the store's map, but for the categories `hidden`
  // marks. May throw std::bad_alloc.
  CategoryValueMap ToMap(const Hidden& hidden = Hidden()) const;

  // For writing the level without its map: the categories' numbers and the
  // live entries of a category in the store's order (usually the file's own,
  // which is checked first), and the UTF-8 bytes of names and string values
  // as the file holds them. Each may throw std::bad_alloc.
  void CategoriesInOrder(std::vector<std::uint32_t>* out,
                         const Hidden& hidden) const;
  void EntriesInOrder(std::uint32_t category,
                      std::vector<std::uint32_t>* out) const;
  std::string_view CategoryNameBytes(std::uint32_t category) const noexcept {
    return NameAt(categories_[category].name_offset,
                  categories_[category].name_length);
  }
  std::string_view KeyBytes(std::uint32_t entry) const noexcept {
    return NameAt(entries_[entry].key_offset, entries_[entry].key_length());
  }
  // The bytes of a kString entry that the entry holds itself (not kHeld);
  // false for any other entry.
  bool TextBytes(std::uint32_t entry, std::string_view* bytes) const noexcept;

 private:
  // An entry's kind: an EVariantType that the entry holds itself (empty,
  // bool, int32, int64, double, string), or one of these.
  static constexpr std::uint32_t kHeld = 14;  // a Variant in held_
  // Of a category replaced later, or a key repeated later in its category.
  static constexpr std::uint32_t kDead = 15;
  static constexpr std::uint32_t kKindBits = 4;

  struct Entry {
    std::uint32_t hash;      // NoCasePairHash
    std::uint32_t category;  // the category's number
    std::uint32_t key_offset;
    // The key's length << kKindBits | the kind (no file is large enough for
    // a length to need more than 28 bits).
    std::uint32_t key_length_kind;
    // bool, int32, int64 and double: the value's bits; string: offset in
    // the low half, length in the high half; kHeld: the number of the value
    // in held_.
    std::uint64_t bits;

    std::uint32_t kind() const { return key_length_kind & 15u; }
    std::uint32_t key_length() const { return key_length_kind >> kKindBits; }
    void set_kind(std::uint32_t kind) {
      key_length_kind = (key_length_kind & ~15u) | kind;
    }
  };
  static_assert(sizeof(Entry) == 24, "an entry takes 24 bytes");
  struct Category {
    std::uint32_t name_offset;
    std::uint32_t name_length;
    std::uint32_t hash;  // NoCaseHash of the name
    std::uint32_t first;  // its entries: [first, first + count)
    std::uint32_t count;
    std::uint64_t start;  // NoCaseHashStart of the name
  };

  std::string_view NameAt(std::uint32_t offset, std::uint32_t length) const {
    return std::string_view(base_ + offset, length);
  }
  // Where a name or text starts in the text.
  std::uint32_t OffsetOf(const char* bytes) const;
  // A new entry of the category open, its kind still to be set.
  Entry& EntryFor(const char* key, std::size_t key_length);
  // Makes room for one more category in category_slots_.
  void GrowCategorySlots();

  const char* base_;
  std::size_t size_;
  Text text_;
  std::vector<Entry> entries_;
  std::vector<Category> categories_;
  std::vector<Variant> held_;
  // Open addressing, a power of two long or empty, at most three quarters
  // full; 0 is an empty slot. A pair's slot holds the top 8 bits of its hash
  // above 1 + the number of its entry (see flat_level.cc), a category's
  // 1 + its number.
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> category_slots_;
  std::size_t live_ = 0;
  std::uint32_t open_ = kNone;  // the category being built
};

// A value as a read of the store finds it: in a level's map, in a flat
// level, or nowhere.
class StoredValue {
 public:
  StoredValue() = default;
  explicit StoredValue(const Variant* value) noexcept : value_(value) {}
  StoredValue(const FlatLevel* flat, std::uint32_t entry) noexcept
      : flat_(flat), entry_(entry) {}

  bool Exists() const noexcept { return value_ != nullptr || flat_ != nullptr; }
  // kEmpty when there is no value.
  utils::EVariantType Type() const noexcept {
    if (value_ != nullptr) return value_->GetType();
    return flat_ != nullptr ? flat_->TypeOf(entry_) : utils::kEmpty;
  }
  // The value of a kInt32, kDouble or kBool value; of that kind only.
  std::int32_t Int32() const noexcept {
    return value_ != nullptr ? value_->ToInt32() : flat_->Int32Of(entry_);
  }
  double Double() const noexcept {
    return value_ != nullptr ? value_->ToDouble() : flat_->DoubleOf(entry_);
  }
  bool Bool() const noexcept {
    return value_ != nullptr ? value_->ToBool() : flat_->BoolOf(entry_);
  }
  // The text of a kString value. May throw std::bad_alloc.
  tessel_ustring Text() const {
    return value_ != nullptr ? tessel_ustring(value_->GetString())
                             : flat_->TextOf(entry_);
  }
  // A copy of the value; kEmpty when there is none. May throw
  // std::bad_alloc.
  Variant ToVariant() const {
    if (value_ != nullptr) return *value_;
    return flat_ != nullptr ? flat_->ValueOf(entry_) : Variant();
  }

 private:
  const Variant* value_ = nullptr;
  const FlatLevel* flat_ = nullptr;
  std::uint32_t entry_ = 0;
};

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_JSON_STORE_FLAT_LEVEL_H_
