// The benchmark workload: deterministic pairs of preference files in three
// sizes, written in exactly the layout the JSON store itself writes, together
// with the names that the read benchmarks look up.
//
// Mix of the stored values, by count of entries: about 40% ints, 20% bools,
// 15% doubles, 20% strings (a fifth of them non-ASCII: accented letters, CJK,
// an emoji) and 5% string vectors (a category holding "count" and "value0"..).
// Categories hold about 20 keys; their names carry spaces, backslashes and
// long shared prefixes, keys carry dots. 10% of the categories live in
// "Shared for All Computers", 5% in "Windows Only", the rest in the private
// file, and a few dozen pairs of the compiled-in share-level table sit in the
// level that the table gives them.
#ifndef TESSEL_BENCH_WORKLOAD_H_
#define TESSEL_BENCH_WORKLOAD_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tessel/json_store/json_common.h"

namespace tessel {
namespace bench {

using utils::tessel_ustring;

enum class WorkloadSize { kSmall, kTypical, kLarge };

// "small", "typical" or "large".
const char* SizeName(WorkloadSize size);

struct StoredValue {
  enum Kind { kInt, kBool, kDouble, kString };
  Kind kind = kInt;
  std::int32_t int_value = 0;
  bool bool_value = false;
  double double_value = 0.0;
  std::string string_value;  // UTF-8
};

using KeyValues = std::map<tessel_ustring, StoredValue, prefs::NoCaseLess>;
using CategoryValues = std::map<tessel_ustring, KeyValues, prefs::NoCaseLess>;

// A category/key pair as a host names it in a call.
struct PairName {
  tessel_ustring category;
  tessel_ustring key;
};

struct Workload {
  WorkloadSize size = WorkloadSize::kSmall;
  // The content by storage level; only levels 0 to 2 are used.
  CategoryValues levels[3];
  std::size_t preference_count = 0;   // entries of all levels
  std::size_t count_by_kind[4] = {};  // entries by StoredValue::Kind
  std::size_t vector_entries = 0;     // entries that belong to string vectors

  // The two files, in the store's format.
  std::string private_text;
  std::string shared_text;

  // Names of stored pairs that the store's routing reaches (level 0 pairs
  // outside the share-level table, and table pairs in their table level),
  // by kind, in a shuffled order; about half of them are spelled in a letter
  // case different from the stored one.
  std::vector<PairName> existing[4];
  // Pairs that are stored nowhere: half in existing categories, half in
  // categories that do not exist.
  std::vector<PairName> missing;
  // Keys that no category holds yet, in existing level-0 categories.
  std::vector<PairName> fresh;
};

// Builds the workload of one size. The same size always gives the same bytes.
Workload MakeWorkload(WorkloadSize size);

// Writes `text` to `path`, replacing it. False on failure.
bool WriteWholeFile(const std::string& path, const std::string& text);

// Typical texts of the workload (category names, keys and string values) as
// UTF-8, for the text benchmarks; about one in five is non-ASCII.
std::vector<std::string> TypicalTexts(const Workload& workload,
                                      std::size_t count);

}  // namespace bench
}  // namespace tessel

#endif  // TESSEL_BENCH_WORKLOAD_H_
