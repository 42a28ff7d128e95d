// The floors that the benchmarks measure the library against: the cheapest
// honest way to do the same work in the same process.
//
// - Reads: a category map of key maps over std::u16string, ordered by the
//   same case-insensitive rule as the store's maps (units compared until
//   they differ, differing units folded to upper case: ASCII letters
//   arithmetically, other units with towupper, surrogates not at all).
// - Loads into the same shape: RapidJSON's DOM parse, then one such map per
//   level filled from it, each insertion hinted at the end (the files are
//   written in the maps' order). What a loader of this shape cannot avoid.
// - Saves: the durable replace of a file done directly with the system
//   calls: a new file beside the old one, written, flushed, renamed over the
//   old one, and the folder flushed.
#ifndef TESSEL_BENCH_FLOOR_H_
#define TESSEL_BENCH_FLOOR_H_

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench/workload.h"

namespace tessel {
namespace bench {

struct U16NoCaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

using FloorValue = std::variant<bool, std::int32_t, double, std::u16string>;
using FloorKeys = std::map<std::u16string, FloorValue, U16NoCaseLess>;
using FloorMap = std::map<std::u16string, FloorKeys, U16NoCaseLess>;

// Every preference of the workload, all levels together, in one map.
FloorMap BuildFloorMap(const Workload& workload);

// The units of a name as the floor keeps them.
inline std::u16string FloorName(const tessel_ustring& name) {
  return std::u16string(name.GetUnits().begin(), name.GetUnits().end());
}

// The value stored under category and key when it holds a T, else
// `default_value`.
template <typename T>
T FloorRead(const FloorMap& map, const std::u16string& category,
            const std::u16string& key, const T& default_value) {
  const auto category_it = map.find(category);
  if (category_it == map.end()) return default_value;
  const auto key_it = category_it->second.find(key);
  if (key_it == category_it->second.end()) return default_value;
  const T* value = std::get_if<T>(&key_it->second);
  return value != nullptr ? *value : default_value;
}

// The UTF-16 form of `size` bytes of UTF-8; empty when they are not
// well-formed UTF-8.
std::u16string FloorDecodeUtf8(const char* bytes, std::size_t size);

// Fills `map` from a level object of a preference file: categories whose
// value is an object, their members converted to FloorValue (numbers that fit
// 32 bits as ints, other numbers as doubles, bools, strings; nothing else
// occurs in the workload).
void FloorReadLevel(const rapidjson::Value& level, FloorMap& map);

// The floor of a flat representation of the store: every pair of every
// level in one open-addressing hash on its case-folded category and key
// (folded as U16NoCaseLess folds), names and string values in one buffer of
// units, scalars inline: a handful of allocations per store instead of
// several per pair, and one hash and one comparison per lookup instead of
// two tree walks. What the store's maps could become.
class FloorHashIndex {
 public:
  struct Value {
    enum Kind : std::uint8_t { kNone, kInt, kBool, kDouble, kString };
    Kind kind = kNone;
    union {  // the member that `kind` names
      std::int32_t int_value;
      bool bool_value;
      double double_value = 0.0;
      std::uint32_t text[2];  // kString: offset and length of its units
    };
  };

  // Room for `pairs` pairs and `units` units of names and texts.
  void Reserve(std::size_t pairs, std::size_t units);
  // Appends a name or text to the buffer; returns its offset.
  std::uint32_t AddText(std::u16string_view text);
  // Appends the UTF-16 form of `size` bytes of well-formed UTF-8; returns
  // its offset, and its length in `*length`.
  std::uint32_t AddUtf8(const char* bytes, std::size_t size,
                        std::uint32_t* length);
  // Adds a pair whose names were added with AddText; a pair already present
  // (in any letter case) keeps its first spelling and takes the new value.
  void Insert(std::uint32_t category_offset, std::uint32_t category_length,
              std::uint32_t key_offset, std::uint32_t key_length,
              const Value& value);
  // The value of the pair, or nullptr.
  const Value* Find(std::u16string_view category,
                    std::u16string_view key) const;
  std::u16string_view Text(const Value& value) const {
    return std::u16string_view(units_).substr(value.text[0], value.text[1]);
  }
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint64_t hash;
    std::uint32_t category_offset, category_length;
    std::uint32_t key_offset, key_length;
    Value value;
  };
  static std::uint64_t Hash(std::u16string_view category,
                            std::u16string_view key);
  std::u16string_view Name(std::uint32_t offset, std::uint32_t length) const {
    return std::u16string_view(units_).substr(offset, length);
  }
  // The slot that holds the pair, or the empty slot where it would go.
  std::size_t Slot(std::uint64_t hash, std::u16string_view category,
                   std::u16string_view key) const;
  void Grow();

  std::u16string units_;
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
};

// Fills `index` from a level object of a preference file, as FloorReadLevel
// fills a map.
void FloorHashReadLevel(const rapidjson::Value& level, FloorHashIndex& index);

// Fills `index` from the whole text of a preference file as
// FloorHashReadLevel does from a document, but straight from RapidJSON's
// reader, with no document built: the root members named in `levels` are
// read, names and texts decoded into the index as they come. The reader
// works in situ: `text` (NUL-terminated) is changed. False when the text
// does not parse.
bool FloorHashReadFile(char* text, const std::vector<std::string>& levels,
                       FloorHashIndex& index);

// The floor of a flat representation that keeps the files' own UTF-8: the
// index holds the text of both files, parsed in situ, and each pair points at
// its names and string value inside it, so that loading copies no name and
// decodes nothing but the numbers. Lookups take UTF-16 names, as the store's
// do, and compare them with the stored UTF-8 under the same folding as
// U16NoCaseLess (a name outside ASCII is decoded for the comparison). What a
// store that stopped holding names in UTF-16 could reach.
class FloorInPlaceIndex {
 public:
  // As the other index's; a text is AddUtf8's offset and length here.
  using Value = FloorHashIndex::Value;
  // Takes the two files' texts and reads the level members named in
  // `private_levels` from the first and `shared_levels` from the second.
  // False when a text does not parse.
  bool Read(const std::string& private_text, const std::string& shared_text,
            const std::vector<std::string>& private_levels,
            const std::vector<std::string>& shared_levels);
  // The value of the pair, or nullptr.
  const Value* Find(std::u16string_view category,
                    std::u16string_view key) const;
  // The UTF-16 form of a string value.
  std::u16string Text(const Value& value) const;
  std::size_t size() const { return entries_.size(); }

  // For the reader: the offset of a name or text in the buffer, and its
  // length with kAscii set when all its bytes are ASCII.
  static constexpr std::uint32_t kAscii = 0x80000000u;
  std::uint32_t AddUtf8(const char* bytes, std::size_t size,
                        std::uint32_t* length) const;
  // Adds a pair; one already present (in any letter case) keeps its first
  // spelling and takes the new value.
  void Insert(std::uint32_t category_offset, std::uint32_t category_length,
              std::uint32_t key_offset, std::uint32_t key_length,
              const Value& value);

 private:
  // 32 bytes: the names' lengths keep AddUtf8's kAscii in their top bit
  // (names of up to 32767 bytes, which the workload's are).
  struct Entry {
    std::uint32_t hash;
    std::uint32_t category_offset, key_offset;
    std::uint16_t category_length, key_length;
    Value value;
  };
  static std::uint32_t Length(std::uint16_t packed) {
    return (packed & 0x7FFFu) | ((packed & 0x8000u) != 0 ? kAscii : 0);
  }
  static std::uint16_t Pack(std::uint32_t length) {
    return static_cast<std::uint16_t>((length & 0x7FFFu) |
                                      ((length & kAscii) != 0 ? 0x8000u : 0));
  }
  std::uint64_t HashName(std::uint64_t start, std::uint32_t offset,
                         std::uint32_t length) const;
  std::u16string Decode(std::uint32_t offset, std::uint32_t length) const;
  bool NameEquals(std::uint32_t offset, std::uint32_t length,
                  std::u16string_view name) const;
  void Grow();
  std::string text_;  // both files, each followed by a NUL
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry index + 1; 0 is empty
};

// Replaces `folder`/`name` by `bytes` durably (see above). False on failure;
// the new file is removed then.
bool DurableReplace(const std::string& folder, const std::string& name,
                    const std::string& bytes);

}  // namespace bench
}  // namespace tessel

#endif  // TESSEL_BENCH_FLOOR_H_
