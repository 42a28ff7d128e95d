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
#include <variant>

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

// Replaces `folder`/`name` by `bytes` durably (see above). False on failure;
// the new file is removed then.
bool DurableReplace(const std::string& folder, const std::string& name,
                    const std::string& bytes);

}  // namespace bench
}  // namespace tessel

#endif  // TESSEL_BENCH_FLOOR_H_
