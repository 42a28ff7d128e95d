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

// Replaces `folder`/`name` by `bytes` durably (see above). False on failure;
// the new file is removed then.
bool DurableReplace(const std::string& folder, const std::string& name,
                    const std::string& bytes);

}  // namespace bench
}  // namespace tessel

#endif  // TESSEL_BENCH_FLOOR_H_
