// Loading the two preference files: the library, its floors and the peers a
// host might pick instead, on the same generated content.
//
// Each load row is meant to run alone in a fresh process (scripts/bench
// starts this program once per row with --benchmark_filter), so that the
// heap that earlier rows left behind cannot slow it down or speed it up; the
// reads of one int, held to ratios of each other, run together in one
// process in random interleaving, one process for the typical files and one
// for the large ones. The rows named
// "...Fragmented" first fragment the heap on purpose, as a host that has run
// for a while has: many small blocks, two thirds of them freed in a random
// order, the rest kept until the process ends.
//
// Every peer is checked to hold every generated value, with its type, before
// it is timed; a peer that does not is reported as an error instead of a
// time. The JSON peers parse the bytes of the two files from memory, as the
// RapidJSON floor does; the INI peers (GKeyFile, QSettings) load the same
// values written by themselves in their own format. Peers are built only
// when their packages were found at configure time.
//
// Every row also reports the heap bytes (mallinfo2) that one loaded copy
// holds, per preference, as "heap_bytes_per_pref".
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "bench/floor.h"
#include "bench/workload.h"
#include "tessel/json_store/json_common.h"
#include "tessel/prefs.h"

#if TESSEL_BENCH_WITH_NLOHMANN
#include <nlohmann/json.hpp>
#endif
#if TESSEL_BENCH_WITH_SIMDJSON
#include <simdjson.h>
#endif
#if TESSEL_BENCH_WITH_QT
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QSettings>
#include <QtCore/QString>
#endif
#if TESSEL_BENCH_WITH_GLIB
#include <glib.h>
#endif

namespace tessel {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using prefs::JsonCommon;

// Gives fractional seconds, the unit that SetIterationTime takes.
double Seconds(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Owns the temporary folder and the workloads made in it, indexed by size: 0 small, 1 typical, 2
// large. A slot stays null when --workload left that size out. Members are destroyed in reverse
// order, so the workloads go before the folder object.
struct Environment {
  std::unique_ptr<TempFolder> root;
  std::unique_ptr<WorkloadFiles> files[3];
};

// Points at the Environment in main's frame. main sets it before RegisterAll, which reads it to
// choose the sizes; the rows then reach their workload through it.
Environment* env = nullptr;

// The row's first argument is the index of its size. The slot is not tested for null here:
// RegisterAll passes only sizes whose workload exists.
const WorkloadFiles& Files(const benchmark::State& state) {
  return *env->files[state.range(0)];
}

// This text is the top-level member name in the JSON files and the first part of the group or key
// names that the INI peers use, so writers and checks must both take it from here.
std::string LevelLabel(int level) {
  return prefs::kShareLevelNames[level].ToUtf8();
}

// Calls `visit(level, category, key, value)` for every stored value of the
// workload, names as UTF-8; stops and returns false at the first false.
bool ForEachValue(
    const Workload& workload,
    const std::function<bool(int, const std::string&, const std::string&,
                             const StoredValue&)>& visit) {
  // Levels are visited from 0 up, and a level without values adds no visit, so an empty workload
  // returns true.
  for (int level = 0; level < 3; ++level) {
    for (const auto& [category, keys] : workload.levels[level]) {
      // Converted once per category and reused for all of its keys.
      const std::string category_text = category.ToUtf8();
      for (const auto& [key, value] : keys) {
        if (!visit(level, category_text, key.ToUtf8(), value)) return false;
      }
    }
  }
  return true;
}

// Signed, so that the difference of two readings can be negative instead of wrapping round when
// the second is lower.
long long HeapInUse() { return static_cast<long long>(mallinfo2().uordblks); }

// `held_bytes` is the difference of two HeapInUse readings around one load. With 800,000 bytes
// held for 10,000 preferences, heap_bytes_per_pref is 80.
void SetCounters(benchmark::State& state, const WorkloadFiles& files,
                 long long held_bytes) {
  const double preferences =
      static_cast<double>(files.workload.preference_count);
  state.counters["file_bytes"] = static_cast<double>(files.file_bytes());
  state.counters["preferences"] = preferences;
  state.counters["heap_bytes_per_pref"] =
      static_cast<double>(held_bytes) / preferences;
}

// Runs one load row: `load` makes a loaded copy, `check` says whether it
// holds every value. The first copy is measured for heap use and checked;
// then each iteration times one load and frees the copy untimed.
template <typename Loaded>
void RunLoadRow(benchmark::State& state,
                const std::function<std::unique_ptr<Loaded>()>& load,
                const std::function<bool(const Loaded&)>& check) {
  const WorkloadFiles& files = Files(state);
  long long held = 0;
  {
    // The two readings enclose nothing but the load. The check runs after the second one, so the
    // strings it builds are not counted as part of the copy.
    const long long before = HeapInUse();
    // Lives only in this block, so the checked copy is freed before the timed loop begins.
    std::unique_ptr<Loaded> first = load();
    held = HeapInUse() - before;
    // A loader reports failure by returning null. That is tested first, so `check` is called only
    // with a real copy.
    if (first == nullptr || !check(*first)) {
      state.SkipWithError("the loaded copy does not hold every value");
      return;
    }
  }
  // The time reported is the one given to SetIterationTime, which is why RegisterAll sets
  // UseManualTime on the load rows.
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    // Destroyed at the end of the iteration, after the second clock reading, which keeps the cost
    // of freeing out of the time.
    std::unique_ptr<Loaded> loaded = load();
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
    // Makes the result count as used, so the compiler cannot drop the load.
    benchmark::DoNotOptimize(loaded.get());
  }
  SetCounters(state, files, held);
}

// Fragments the heap: about 64 MB in 400,000 blocks of 16 to 400 bytes, two
// thirds of them freed in a random order; the rest stay allocated for the
// life of the process.
void FragmentHeap() {
  // Created with new and not deleted, so the kept blocks stay reachable and no destructor frees
  // them at exit. A further call appends its own share to the same vector.
  static std::vector<void*>* kept = new std::vector<void*>();
  std::vector<void*> blocks(400000);
  // A fixed seed gives the same block sizes and the same freeing order on each call.
  std::uint64_t state = 0x5EED;
  auto next = [&state] {
    // A linear congruential generator that relies on unsigned 64-bit wraparound. The low bits of
    // such a generator repeat after short periods, so the result takes the high ones: shifting by
    // 33 leaves 31 bits.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(state >> 33);
  };
  for (void*& block : blocks) {
    // The remainder is 0 to 384, which gives the sizes 16 to 400.
    block = std::malloc(16 + next() % 385);
  }
  // A Fisher-Yates shuffle from the back: slot i - 1 is swapped with one of the slots 0 to i - 1.
  // Without it the blocks would be freed in the order they were allocated.
  for (std::size_t i = blocks.size(); i > 1; --i) {
    std::swap(blocks[i - 1], blocks[next() % i]);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Since the order is shuffled, keeping slots 0, 3, 6 and so on leaves live blocks scattered
    // between the freed ones. Of 400,000 blocks, 133,334 are kept.
    if (i % 3 == 0) {
      kept->push_back(blocks[i]);
    } else {
      std::free(blocks[i]);
    }
  }
}

// --- The library -------------------------------------------------------------

bool StoreHoldsEveryValue(const JsonCommon& store, const Workload& workload) {
  // Each value is looked up in the map of its own level, so one that was loaded into another level
  // counts as missing. Only the workload is walked; values that the store holds beyond it would
  // not be noticed.
  return ForEachValue(
      workload, [&store](int level, const std::string& category,
                         const std::string& key, const StoredValue& value) {
        const prefs::CategoryValueMap& values =
            store.GetLevelValues(static_cast<prefs::EShareLevel>(level));
        const auto category_it = values.find(tessel_ustring(category));
        if (category_it == values.end()) return false;
        const auto key_it = category_it->second.find(tessel_ustring(key));
        if (key_it == category_it->second.end()) return false;
        const utils::Variant& stored = key_it->second;
        // The type is compared before the value, so an int that came back as a double fails even
        // when the numbers are equal. Doubles are compared exactly, which means the file's text
        // must give back the very same double.
        switch (value.kind) {
          case StoredValue::kInt:
            return stored.GetType() == utils::kInt32 &&
                   stored.ToInt32() == value.int_value;
          case StoredValue::kBool:
            return stored.GetType() == utils::kBool &&
                   stored.ToBool() == value.bool_value;
          case StoredValue::kDouble:
            return stored.GetType() == utils::kDouble &&
                   stored.ToDouble() == value.double_value;
          case StoredValue::kString:
            return stored.GetType() == utils::kString &&
                   stored.GetString().ToUtf8() == value.string_value;
        }
        // Reached only for a kind outside the four cases, which then counts as not held.
        return false;
      });
}

void LibraryRow(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  RunLoadRow<JsonCommon>(
      state,
      [&files] {
        // Each load gets a new store, so nothing from an earlier iteration is already in its maps.
        auto store = std::make_unique<JsonCommon>();
        store->SetSavePrefsFlag(false, false);
        // LoadPreferences takes no path, so the paths must be set before it is called. The store
        // is given file paths rather than the texts in memory, so reading the files is part of the
        // time.
        store->SetFilePaths(files.private_path_text, files.shared_path_text);
        store->LoadPreferences();
        return store;
      },
      [&files](const JsonCommon& store) {
        return StoreHoldsEveryValue(store, files.workload);
      });
}

void BM_Load(benchmark::State& state) { LibraryRow(state); }

void BM_LoadFragmented(benchmark::State& state) {
  // Runs before LibraryRow takes its first heap reading, so the kept blocks are in both readings
  // and cancel out of the bytes held. It is also outside the timed loop.
  FragmentHeap();
  LibraryRow(state);
}

// --- RapidJSON: the parse, and the parse into maps of the store's shape -----

struct ParsedPair {
  // Holds level 0 alone; the other levels are in the shared document.
  rapidjson::Document private_document;
  rapidjson::Document shared_document;
};

// Walks down the nested objects, level, then category, then key, and matches names exactly.
// FindMember scans the members one by one by default, which makes this check slow on large
// objects, but RunLoadRow calls it outside the timing.
bool RapidJsonHoldsEveryValue(const ParsedPair& parsed,
                              const Workload& workload) {
  return ForEachValue(
      workload, [&parsed](int level, const std::string& category,
                          const std::string& key, const StoredValue& value) {
        const rapidjson::Document& document =
            level == 0 ? parsed.private_document : parsed.shared_document;
        const std::string label = LevelLabel(level);
        const auto level_it = document.FindMember(label.c_str());
        if (level_it == document.MemberEnd()) return false;
        const auto category_it = level_it->value.FindMember(category.c_str());
        if (category_it == level_it->value.MemberEnd()) return false;
        const auto key_it = category_it->value.FindMember(key.c_str());
        if (key_it == category_it->value.MemberEnd()) return false;
        const rapidjson::Value& v = key_it->value;
        // RapidJSON types a number by how it is written: 2 is an int and 2.0 a double. The type
        // tests therefore also show that the file kept ints and doubles apart.
        switch (value.kind) {
          case StoredValue::kInt:
            return v.IsInt() && v.GetInt() == value.int_value;
          case StoredValue::kBool:
            return v.IsBool() && v.GetBool() == value.bool_value;
          case StoredValue::kDouble:
            return v.IsDouble() && v.GetDouble() == value.double_value;
          case StoredValue::kString:
            return v.IsString() &&
                   std::string(v.GetString(), v.GetStringLength()) ==
                       value.string_value;
        }
        return false;
      });
}

void RapidJsonRow(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  RunLoadRow<ParsedPair>(
      state,
      [&files] {
        auto parsed = std::make_unique<ParsedPair>();
        const std::string& p = files.workload.private_text;
        const std::string& s = files.workload.shared_text;
        // Parse leaves its input unchanged and copies the strings it needs into the document, so
        // the same text serves every iteration.
        parsed->private_document.Parse(p.data(), p.size());
        parsed->shared_document.Parse(s.data(), s.size());
        if (parsed->private_document.HasParseError() ||
            parsed->shared_document.HasParseError()) {
          // Null is how the loader tells RunLoadRow that there is no usable copy.
          parsed.reset();
        }
        return parsed;
      },
      [&files](const ParsedPair& parsed) {
        return RapidJsonHoldsEveryValue(parsed, files.workload);
      });
}

void BM_FloorLoad(benchmark::State& state) { RapidJsonRow(state); }

void BM_FloorLoadFragmented(benchmark::State& state) {
  // The heap has to be fragmented before the shared row code takes its readings, as in
  // BM_LoadFragmented.
  FragmentHeap();
  RapidJsonRow(state);
}

// One map per share level, as the library's store has: index 0 is filled from the private file,
// the others from the shared file.
struct FloorLevels {
  FloorMap levels[prefs::kShareLevelCount];
};

void BM_FloorLoadMaps(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  // Built once, before the first heap reading, so it counts neither towards the time nor towards
  // the bytes held.
  const FloorMap expected = BuildFloorMap(files.workload);
  RunLoadRow<FloorLevels>(
      state,
      [&files] {
        auto result = std::make_unique<FloorLevels>();
        // Both documents are local to the loader. Building and freeing them is part of the timed
        // load, but only the maps remain to be counted as held.
        rapidjson::Document private_document;
        rapidjson::Document shared_document;
        const std::string& p = files.workload.private_text;
        const std::string& s = files.workload.shared_text;
        private_document.Parse(p.data(), p.size());
        shared_document.Parse(s.data(), s.size());
        FloorReadLevel(private_document[LevelLabel(0).c_str()],
                       result->levels[0]);
        // Starts at 1 because level 0 comes from the private document just above.
        for (int level = 1; level < prefs::kShareLevelCount; ++level) {
          FloorReadLevel(shared_document[LevelLabel(level).c_str()],
                         result->levels[level]);
        }
        return result;
      },
      [&expected](const FloorLevels& loaded) {
        // All levels together hold exactly the workload's values.
        FloorMap merged;
        for (const FloorMap& level : loaded.levels) {
          for (const auto& [category, keys] : level) {
            for (const auto& [key, value] : keys) {
              merged[category][key] = value;
            }
          }
        }
        // Comparing whole maps fails on an extra value as well as on a missing one, which a walk
        // with ForEachValue would not. Merging loses nothing, since no pair is stored in two
        // levels.
        return merged == expected;
      });
}

// The same parse into one flat case-insensitive hash index (floor.h): what
// a loader could cost if the maps became such an index.
std::unique_ptr<FloorHashIndex> LoadHashIndex(const Workload& workload) {
  auto index = std::make_unique<FloorHashIndex>();
  const std::size_t bytes =
      workload.private_text.size() + workload.shared_text.size();
  // About 44 bytes of file per pair; names and texts take fewer units than
  // the file has bytes.
  index->Reserve(bytes / 40, bytes / 2);
  rapidjson::Document private_document;
  rapidjson::Document shared_document;
  private_document.Parse(workload.private_text.data(),
                         workload.private_text.size());
  shared_document.Parse(workload.shared_text.data(),
                        workload.shared_text.size());
  if (private_document.HasParseError() || shared_document.HasParseError()) {
    // Checked before the levels are read below, because a failed parse leaves no root object to
    // look a level up in.
    return nullptr;
  }
  // The documents die when this function returns, while the index is used afterwards, so the index
  // must not refer to their memory.
  FloorHashReadLevel(private_document[LevelLabel(0).c_str()], *index);
  for (int level = 1; level < prefs::kShareLevelCount; ++level) {
    FloorHashReadLevel(shared_document[LevelLabel(level).c_str()], *index);
  }
  return index;
}

// Works for both FloorHashIndex and FloorInPlaceIndex: an Index needs a nested Value with the four
// kinds, a Find that takes UTF-16 names and returns null when nothing is found, and a Text that
// gives a string value's units.
template <typename Index>
bool HashIndexHoldsEveryValue(const Index& index, const Workload& workload) {
  // The workload stores no pair in two levels, so one index holds them all.
  return ForEachValue(workload, [&index](int, const std::string& category,
                                         const std::string& key,
                                         const StoredValue& value) {
    // The workload's names arrive as UTF-8, but Find takes UTF-16, so both are decoded first. None
    // of this is timed.
    const std::u16string category_units =
        FloorDecodeUtf8(category.data(), category.size());
    const std::u16string key_units = FloorDecodeUtf8(key.data(), key.size());
    const typename Index::Value* found = index.Find(category_units, key_units);
    if (found == nullptr) return false;
    using V = typename Index::Value;
    switch (value.kind) {
      case StoredValue::kInt:
        return found->kind == V::kInt && found->int_value == value.int_value;
      case StoredValue::kBool:
        return found->kind == V::kBool && found->bool_value == value.bool_value;
      case StoredValue::kDouble:
        return found->kind == V::kDouble &&
               found->double_value == value.double_value;
      case StoredValue::kString:
        // The expected text is decoded to UTF-16 as well, so both sides are compared in the same
        // encoding.
        return found->kind == V::kString &&
               index.Text(*found) == FloorDecodeUtf8(value.string_value.data(),
                                                     value.string_value.size());
    }
    return false;
  });
}

// A load row of the flat hash index, filled by `load`.
void HashIndexRow(
    benchmark::State& state,
    std::unique_ptr<FloorHashIndex> (*load)(const Workload& workload)) {
  // `load` is a plain function pointer, so the rows that go through a document and the row that
  // reads directly share the same check and differ only in how the index is filled.
  const WorkloadFiles& files = Files(state);
  RunLoadRow<FloorHashIndex>(
      state, [&files, load] { return load(files.workload); },
      [&files](const FloorHashIndex& index) {
        // The walk only shows that nothing is missing. Comparing the sizes first also catches
        // extra entries, such as a pair added twice.
        return index.size() == files.workload.preference_count &&
               HashIndexHoldsEveryValue(index, files.workload);
      });
}

void BM_FloorLoadHash(benchmark::State& state) {
  HashIndexRow(state, LoadHashIndex);
}

// The same index filled straight from RapidJSON's reader, in situ in a copy
// of each file's text (the store's own reader works in situ in the bytes it
// read), with no document built: what a loader into such an index could
// cost.
std::unique_ptr<FloorHashIndex> LoadHashIndexDirect(const Workload& workload) {
  auto index = std::make_unique<FloorHashIndex>();
  const std::size_t bytes =
      workload.private_text.size() + workload.shared_text.size();
  // The same estimates as in LoadHashIndex, so the two rows start from equal reservations.
  index->Reserve(bytes / 40, bytes / 2);
  std::vector<std::string> shared_levels;
  for (int level = 1; level < prefs::kShareLevelCount; ++level) {
    shared_levels.push_back(LevelLabel(level));
  }
  // Reading in situ overwrites the buffer, so each load works on fresh copies and the workload's
  // texts stay intact for the next iteration. The copying is part of the timed load.
  std::string private_text = workload.private_text;
  std::string shared_text = workload.shared_text;
  // Each file is read with the labels of the levels it holds: level 0 for the private one, the
  // rest for the shared one. If the private file fails, the shared one is not read.
  if (!FloorHashReadFile(&private_text[0], {LevelLabel(0)}, *index) ||
      !FloorHashReadFile(&shared_text[0], shared_levels, *index)) {
    return nullptr;
  }
  return index;
}

void BM_FloorLoadHashDirect(benchmark::State& state) {
  HashIndexRow(state, LoadHashIndexDirect);
}

// A flat index that keeps the files' UTF-8 and points into it: no name is
// copied or decoded while loading.
std::unique_ptr<FloorInPlaceIndex> LoadInPlaceIndex(const Workload& workload) {
  auto index = std::make_unique<FloorInPlaceIndex>();
  std::vector<std::string> shared_levels;
  for (int level = 1; level < prefs::kShareLevelCount; ++level) {
    shared_levels.push_back(LevelLabel(level));
  }
  // Takes the workload's texts and the level labels that belong to each. A false result becomes
  // null, which RunLoadRow reports as an error.
  if (!index->Read(workload.private_text, workload.shared_text, {LevelLabel(0)},
                   shared_levels)) {
    return nullptr;
  }
  return index;
}

void BM_FloorLoadInPlace(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  RunLoadRow<FloorInPlaceIndex>(
      state, [&files] { return LoadInPlaceIndex(files.workload); },
      [&files](const FloorInPlaceIndex& index) {
        // The same two tests as in HashIndexRow: the count rules out extra entries, the walk rules
        // out missing or changed ones.
        return index.size() == files.workload.preference_count &&
               HashIndexHoldsEveryValue(index, files.workload);
      });
}

// --- nlohmann::json ----------------------------------------------------------

#if TESSEL_BENCH_WITH_NLOHMANN
struct NlohmannPair {
  // Index 0 is the private file and index 1 the shared one. The checks and reads pick the document
  // with `level != 0`, so levels 1 and 2 both give index 1.
  nlohmann::json documents[2];
};

std::unique_ptr<NlohmannPair> LoadNlohmann(const Workload& workload) {
  auto parsed = std::make_unique<NlohmannPair>();
  // With exceptions off, a syntax error gives a discarded value instead of a throw; that is tested
  // below. The null argument means that no parser callback is used.
  parsed->documents[0] = nlohmann::json::parse(workload.private_text, nullptr,
                                               /*allow_exceptions=*/false);
  parsed->documents[1] = nlohmann::json::parse(workload.shared_text, nullptr,
                                               /*allow_exceptions=*/false);
  if (parsed->documents[0].is_discarded() ||
      parsed->documents[1].is_discarded()) {
    parsed.reset();
  }
  return parsed;
}

void BM_PeerNlohmann(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  RunLoadRow<NlohmannPair>(
      state, [&files] { return LoadNlohmann(files.workload); },
      [&files](const NlohmannPair& parsed) {
        return ForEachValue(
            files.workload,
            [&parsed](int level, const std::string& category,
                      const std::string& key, const StoredValue& value) {
              const nlohmann::json& document = parsed.documents[level != 0];
              // find returns end() for a missing name, and also when the value is not an object,
              // so each step down needs just the one test.
              const auto level_it = document.find(LevelLabel(level));
              if (level_it == document.end()) return false;
              const auto category_it = level_it->find(category);
              if (category_it == level_it->end()) return false;
              const auto key_it = category_it->find(key);
              if (key_it == category_it->end()) return false;
              const nlohmann::json& v = *key_it;
              switch (value.kind) {
                case StoredValue::kInt:
                  // True for both of nlohmann's integer types. The parser stores non-negative
                  // integers as unsigned and negative ones as signed, so testing for one of them
                  // alone would not do.
                  return v.is_number_integer() &&
                         v.get<std::int64_t>() == value.int_value;
                case StoredValue::kBool:
                  return v.is_boolean() && v.get<bool>() == value.bool_value;
                case StoredValue::kDouble:
                  return v.is_number_float() &&
                         v.get<double>() == value.double_value;
                case StoredValue::kString:
                  return v.is_string() &&
                         v.get_ref<const std::string&>() == value.string_value;
              }
              return false;
            });
      });
}
#endif

// --- simdjson ----------------------------------------------------------------

#if TESSEL_BENCH_WITH_SIMDJSON
// A fresh parser per load, as a host that loads its settings once has; the
// padded copies of the bytes that simdjson needs are made before the rows.
struct SimdjsonPair {
  // The elements point into memory owned by their parser, so each must live as long as its
  // document. There are two because a parser reuses its buffers, and a second parse would
  // invalidate the first document.
  simdjson::dom::parser parsers[2];
  simdjson::dom::element documents[2];
};

void BM_PeerSimdjson(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  // simdjson may read a little past the end of the text, hence the padding. The loader captures
  // these by reference; they outlive the RunLoadRow call that uses them.
  const simdjson::padded_string texts[2] = {
      simdjson::padded_string(files.workload.private_text),
      simdjson::padded_string(files.workload.shared_text)};
  RunLoadRow<SimdjsonPair>(
      state,
      [&texts] {
        auto parsed = std::make_unique<SimdjsonPair>();
        for (int i = 0; i < 2; ++i) {
          if (parsed->parsers[i].parse(texts[i]).get(parsed->documents[i]) !=
              simdjson::SUCCESS) {
            // The type is spelt out so that both returns of the lambda have the same type, which
            // its deduced return type needs.
            return std::unique_ptr<SimdjsonPair>();
          }
        }
        return parsed;
      },
      [&files](const SimdjsonPair& parsed) {
        return ForEachValue(
            files.workload,
            [&parsed](int level, const std::string& category,
                      const std::string& key, const StoredValue& value) {
              simdjson::dom::element v;
              // An error at one step is carried through the rest of the chain, so this one test
              // covers a missing level, category or key.
              if (parsed.documents[level != 0][LevelLabel(level)][category][key]
                      .get(v) != simdjson::SUCCESS) {
                return false;
              }
              // value_unsafe does not check for an error, so each case tests the type first and
              // relies on && to skip the read when that fails.
              switch (value.kind) {
                case StoredValue::kInt:
                  return v.is_int64() &&
                         v.get_int64().value_unsafe() == value.int_value;
                case StoredValue::kBool:
                  return v.is_bool() &&
                         v.get_bool().value_unsafe() == value.bool_value;
                case StoredValue::kDouble:
                  // get_double also accepts integers and converts them. Only the element type
                  // tells a number written as 2.0 from one written as 2.
                  return v.type() == simdjson::dom::element_type::DOUBLE &&
                         v.get_double().value_unsafe() == value.double_value;
                case StoredValue::kString:
                  return v.is_string() &&
                         v.get_string().value_unsafe() == value.string_value;
              }
              return false;
            });
      });
}
#endif

// --- Qt: QJsonDocument and QSettings -----------------------------------------

#if TESSEL_BENCH_WITH_QT
// The file texts of one level: level 0 lives in the private file, the others
// in the shared one.
const std::string& LevelText(const Workload& workload, int level) {
  // LoadQJsonDocument passes the document index 0 or 1 as the level, which works because level 1
  // is in the shared file.
  return level == 0 ? workload.private_text : workload.shared_text;
}

struct QtJsonPair {
  QJsonDocument documents[2];
};

// The length is passed along, so the text need not end at its first null character.
QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::unique_ptr<QtJsonPair> LoadQJsonDocument(const Workload& workload) {
  auto parsed = std::make_unique<QtJsonPair>();
  for (int i = 0; i < 2; ++i) {
    const std::string& text = LevelText(workload, i);
    QJsonParseError error;
    // fromRawData wraps the bytes without copying them. That holds here because the workload
    // outlives the call and fromJson has finished with the bytes when it returns.
    parsed->documents[i] = QJsonDocument::fromJson(
        QByteArray::fromRawData(text.data(),
                                static_cast<qsizetype>(text.size())),
        &error);
    if (error.error != QJsonParseError::NoError) {
      return std::unique_ptr<QtJsonPair>();
    }
  }
  return parsed;
}

void BM_PeerQJsonDocument(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  RunLoadRow<QtJsonPair>(
      state, [&files] { return LoadQJsonDocument(files.workload); },
      [&files](const QtJsonPair& parsed) {
        return ForEachValue(
            files.workload,
            [&parsed](int level, const std::string& category,
                      const std::string& key, const StoredValue& value) {
              // A missing level or category becomes an empty object through toObject, and a
              // missing key becomes a value that none of the type tests below accept, so no step
              // needs a test of its own.
              const QJsonValue v = parsed.documents[level != 0]
                                       .object()[Utf8(LevelLabel(level))]
                                       .toObject()[Utf8(category)]
                                       .toObject()[Utf8(key)];
              switch (value.kind) {
                case StoredValue::kInt:
                  // QJsonValue has a single number type, so isDouble is true for ints too.
                  // toInteger gives its default when the number is not whole, and the default
                  // chosen here is one that no 32-bit int can equal.
                  return v.isDouble() &&
                         v.toInteger(std::numeric_limits<qint64>::min()) ==
                             value.int_value;
                case StoredValue::kBool:
                  return v.isBool() && v.toBool() == value.bool_value;
                case StoredValue::kDouble:
                  return v.isDouble() && v.toDouble() == value.double_value;
                case StoredValue::kString:
                  return v.isString() &&
                         v.toString().toStdString() == value.string_value;
              }
              return false;
            });
      });
}

// QSettings keeps every file it has parsed in a process-wide cache and does
// not parse an unchanged file again; each load therefore reads a copy of the
// file under a new name, written before the load is timed.
struct QtSettingsPair {
  // Index 0 is the private file and index 1 the shared one, as in the JSON pairs.
  std::unique_ptr<QSettings> settings[2];
};

QString SettingsKey(int level, const std::string& category,
                    const std::string& key) {
  // QSettings treats "/" as the separator between groups, so level and category become nested
  // groups with the key inside. Writing and reading must both build their names here to match.
  return Utf8(LevelLabel(level) + "/" + category + "/" + key);
}

// Lets QSettings write the workload in its own format, then hands the two files back as bytes.
// When a file cannot be opened its string is left as it was; BM_PeerQSettings passes empty strings
// and tests for that.
void WriteSettingsFiles(const WorkloadFiles& files, std::string bytes[2]) {
  for (int i = 0; i < 2; ++i) {
    const std::string path = files.folder + "/qsettings_source_" +
                             SizeName(files.workload.size) +
                             (i == 0 ? "_private.ini" : "_shared.ini");
    // QSettings would merge the new values into a file that is already there, so one left by an
    // earlier call for the same size has to go first.
    std::remove(path.c_str());
    {
      QSettings settings(Utf8(path), QSettings::IniFormat);
      ForEachValue(
          files.workload,
          [&settings, i](int level, const std::string& category,
                         const std::string& key, const StoredValue& value) {
            // Skips the values that belong to the other file. Level 2 in the pass for i = 0 gives
            // true != false and is skipped. The return value is true because false would end the
            // whole walk.
            if ((level != 0) != (i != 0)) return true;
            const QString name = SettingsKey(level, category, key);
            switch (value.kind) {
              case StoredValue::kInt:
                settings.setValue(name, value.int_value);
                break;
              case StoredValue::kBool:
                settings.setValue(name, value.bool_value);
                break;
              case StoredValue::kDouble:
                settings.setValue(name, value.double_value);
                break;
              case StoredValue::kString:
                settings.setValue(name, Utf8(value.string_value));
                break;
            }
            return true;
          });
      // Writes the pending values to disk, so that the read below finds the complete file.
      settings.sync();
    }
    QFile file(Utf8(path));
    if (file.open(QIODevice::ReadOnly)) {
      const QByteArray data = file.readAll();
      bytes[i].assign(data.constData(), static_cast<std::size_t>(data.size()));
    }
  }
}

// Follows the same course as RunLoadRow, measuring and checking one copy before timing the rest,
// but written out, because prepare has to run untimed before every load.
void BM_PeerQSettings(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  std::string bytes[2];
  WriteSettingsFiles(files, bytes);
  if (bytes[0].empty() || bytes[1].empty()) {
    state.SkipWithError("QSettings wrote no file");
    return;
  }
  unsigned counter = 0;
  // The copies to load, written outside the timed part.
  std::string paths[2];
  auto prepare = [&] {
    ++counter;
    for (int i = 0; i < 2; ++i) {
      // Drops the previous pair, so that only one pair of copies is on disk at a time. On the
      // first call the paths are empty and nothing is removed.
      if (!paths[i].empty()) std::remove(paths[i].c_str());
      paths[i] = files.folder + "/qsettings_" + std::to_string(counter) +
                 (i == 0 ? "_private.ini" : "_shared.ini");
      WriteWholeFile(paths[i], bytes[i]);
    }
  };
  // Captures `paths` by reference, so each call opens the pair that the latest prepare wrote.
  auto load = [&paths] {
    auto loaded = std::make_unique<QtSettingsPair>();
    for (int i = 0; i < 2; ++i) {
      loaded->settings[i] =
          std::make_unique<QSettings>(Utf8(paths[i]), QSettings::IniFormat);
      // The file is parsed by now; one lookup makes sure of it.
      benchmark::DoNotOptimize(loaded->settings[i]->contains(
          QStringLiteral("This Computer Only/none")));
    }
    return loaded;
  };
  long long held = 0;
  {
    prepare();
    // Read after prepare, so the path strings it builds are not counted as part of the loaded
    // copy.
    const long long before = HeapInUse();
    std::unique_ptr<QtSettingsPair> first = load();
    held = HeapInUse() - before;
    const bool holds = ForEachValue(
        files.workload,
        [&first](int level, const std::string& category, const std::string& key,
                 const StoredValue& value) {
          const QVariant v = first->settings[level != 0]->value(
              SettingsKey(level, category, key));
          // value returns an invalid QVariant for a missing key. Without this test a missing
          // number would convert to 0 and could match.
          if (!v.isValid()) return false;
          bool ok = false;
          switch (value.kind) {
            case StoredValue::kInt:
              // The INI file holds text, so numbers are converted on reading. `ok` is set by toInt
              // and read after it, because && evaluates its left side first.
              return v.toInt(&ok) == value.int_value && ok;
            case StoredValue::kBool:
              // For a string, toBool gives true for anything but an empty text, "0" or "false".
              // Comparing the text as well accepts only the exact words "true" and "false".
              return v.toBool() == value.bool_value &&
                     v.toString() == (value.bool_value ? u"true" : u"false");
            case StoredValue::kDouble:
              return v.toDouble(&ok) == value.double_value && ok;
            case StoredValue::kString:
              return v.toString().toStdString() == value.string_value;
          }
          return false;
        });
    if (!holds) {
      state.SkipWithError("QSettings does not hold every value");
      return;
    }
  }
  for (auto _ : state) {
    // Must stay before the first clock reading, since it writes two files.
    prepare();
    const Clock::time_point start = Clock::now();
    std::unique_ptr<QtSettingsPair> loaded = load();
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
  }
  // Removes the last pair, which no further prepare call would replace.
  for (const std::string& path : paths) std::remove(path.c_str());
  SetCounters(state, files, held);
}
#endif

// --- GKeyFile ----------------------------------------------------------------

#if TESSEL_BENCH_WITH_GLIB
struct KeyFilePair {
  // Owns its key files and frees them in the destructor. A null slot is allowed, so a pair that
  // was only partly filled is cleaned up too. It is handled only by pointer or reference, as two
  // copies would free the same files.
  GKeyFile* files[2] = {nullptr, nullptr};
  ~KeyFilePair() {
    for (GKeyFile* file : files) {
      if (file != nullptr) g_key_file_free(file);
    }
  }
};

// Groups are "<level>/<category>"; GKeyFile takes every name of the
// workload as it is.
std::string KeyFileGroup(int level, const std::string& category) {
  // GKeyFile knows only groups and keys, so the level has to be part of the group. Otherwise the
  // same category in levels 1 and 2, which share a file, would fall into one group.
  return LevelLabel(level) + "/" + category;
}

bool KeyFileHolds(GKeyFile* file, const std::string& group,
                  const std::string& key, const StoredValue& value) {
  // GLib needs this to be null before the call. The getters return 0 or FALSE when a key is
  // missing or cannot be read, which might equal the expected value, so the error decides in the
  // end: a missing key with 0 expected sets `same`, yet the function returns false.
  GError* error = nullptr;
  bool same = false;
  switch (value.kind) {
    case StoredValue::kInt:
      same = g_key_file_get_integer(file, group.c_str(), key.c_str(), &error) ==
             value.int_value;
      break;
    case StoredValue::kBool:
      // gboolean is an int, so it is turned into a bool before the comparison.
      same = (g_key_file_get_boolean(file, group.c_str(), key.c_str(),
                                     &error) != FALSE) == value.bool_value;
      break;
    case StoredValue::kDouble:
      same = g_key_file_get_double(file, group.c_str(), key.c_str(), &error) ==
             value.double_value;
      break;
    case StoredValue::kString: {
      gchar* text =
          g_key_file_get_string(file, group.c_str(), key.c_str(), &error);
      // The text is a new allocation that must be freed here, and null on failure. The null test
      // keeps the comparison from reading it, and g_free accepts null.
      same = text != nullptr && value.string_value == text;
      g_free(text);
      break;
    }
  }
  if (error != nullptr) {
    g_error_free(error);
    return false;
  }
  return same;
}

// The workload's values in GKeyFile's own format, written by GKeyFile: the
// private file's into data[0], the shared file's into data[1].
void WriteKeyFileData(const Workload& workload, std::string data[2]) {
  {
    // Frees both key files at the end of this block, once their text has been copied into `data`.
    KeyFilePair source;
    source.files[0] = g_key_file_new();
    source.files[1] = g_key_file_new();
    ForEachValue(workload,
                 [&source](int level, const std::string& category,
                           const std::string& key, const StoredValue& value) {
                   GKeyFile* file = source.files[level != 0];
                   const std::string group = KeyFileGroup(level, category);
                   switch (value.kind) {
                     case StoredValue::kInt:
                       g_key_file_set_integer(file, group.c_str(), key.c_str(),
                                              value.int_value);
                       break;
                     case StoredValue::kBool:
                       g_key_file_set_boolean(file, group.c_str(), key.c_str(),
                                              value.bool_value);
                       break;
                     case StoredValue::kDouble:
                       g_key_file_set_double(file, group.c_str(), key.c_str(),
                                             value.double_value);
                       break;
                     case StoredValue::kString:
                       g_key_file_set_string(file, group.c_str(), key.c_str(),
                                             value.string_value.c_str());
                       break;
                   }
                   return true;
                 });
    for (int i = 0; i < 2; ++i) {
      gsize length = 0;
      // Returns newly allocated text, which is copied with its length and then freed.
      gchar* text = g_key_file_to_data(source.files[i], &length, nullptr);
      data[i].assign(text, length);
      g_free(text);
    }
  }
}

std::unique_ptr<KeyFilePair> LoadKeyFiles(const std::string data[2]) {
  auto loaded = std::make_unique<KeyFilePair>();
  for (int i = 0; i < 2; ++i) {
    // Stored in the pair before loading, so that the early return below frees it through the
    // destructor.
    loaded->files[i] = g_key_file_new();
    if (!g_key_file_load_from_data(loaded->files[i], data[i].data(),
                                   data[i].size(), G_KEY_FILE_NONE, nullptr)) {
      return std::unique_ptr<KeyFilePair>();
    }
  }
  return loaded;
}

void BM_PeerGKeyFile(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  // Made before RunLoadRow starts, so the timed part is only GKeyFile parsing from memory, without
  // reading a file.
  std::string data[2];
  WriteKeyFileData(files.workload, data);
  RunLoadRow<KeyFilePair>(
      state, [&data] { return LoadKeyFiles(data); },
      [&files](const KeyFilePair& loaded) {
        return ForEachValue(
            files.workload,
            [&loaded](int level, const std::string& category,
                      const std::string& key, const StoredValue& value) {
              return KeyFileHolds(loaded.files[level != 0],
                                  KeyFileGroup(level, category), key, value);
            });
      });
}
#endif

// --- Reads of an existing int, the library's and the peers' -----------------
//
// On the typical workload, over its existing int probes. The peers look names
// up exactly as stored (they are case-sensitive); the library rows take the
// same names as stored ("exact") and with every ASCII letter in upper case
// ("recased"), which its case-insensitive lookups must find at the same cost.

struct ExactProbe {
  // The peers must be told which level holds the name, since each level is a separate object or
  // group to them. The library and hash index reads take only category and key.
  int level;
  std::string category;
  std::string key;
  std::int32_t value;
};

// The existing int probes of the row's workload (its size argument), spelt
// as stored.
std::vector<ExactProbe> ExactIntProbes(const benchmark::State& state) {
  const Workload& workload = Files(state).workload;
  std::vector<ExactProbe> probes;
  for (const PairName& probe : workload.existing[StoredValue::kInt]) {
    // Levels are searched from 0 up and the first that holds the pair is taken. A probe found in
    // no level adds nothing to the list.
    for (int level = 0; level < 3; ++level) {
      const auto category_it = workload.levels[level].find(probe.category);
      if (category_it == workload.levels[level].end()) continue;
      const auto key_it = category_it->second.find(probe.key);
      if (key_it == category_it->second.end()) continue;
      // The names are taken from the map's own entries and not from the probe, so they have the
      // stored spelling that the case-sensitive peers need.
      probes.push_back({level, category_it->first.ToUtf8(),
                        key_it->first.ToUtf8(), key_it->second.int_value});
      break;
    }
  }
  return probes;
}

// Reads probe after probe with `read(index)`, which returns the int read;
// first checks that every probe reads its stored value.
template <typename Read>
void RunReadRow(benchmark::State& state, const std::vector<ExactProbe>& probes,
                Read read) {
  // Needs at least one probe, because the timed loop reads index 0 without testing. This first
  // pass is untimed and also touches each probe once.
  for (std::size_t i = 0; i < probes.size(); ++i) {
    if (read(i) != probes[i].value) {
      state.SkipWithError("a read did not give the stored value");
      return;
    }
  }
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(next));
    // Wraps by comparing rather than with a remainder, which would add a division to a very short
    // timed step. Three probes are read as 0, 1, 2, 0 and so on.
    if (++next == probes.size()) next = 0;
  }
}

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    // Changes only a to z. The bytes of non-ASCII characters in UTF-8 lie outside that range, so
    // the text stays valid UTF-8.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

template <bool kRecased>
void BM_LibraryReadInt(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  // Loaded once before the loop and used for all reads, so only the lookups are timed.
  JsonCommon store;
  store.SetSavePrefsFlag(false, false);
  store.SetFilePaths(files.private_path_text, files.shared_path_text);
  store.LoadPreferences();
  const std::vector<ExactProbe> probes = ExactIntProbes(state);
  // Converted and recased ahead of time; otherwise building the strings would be part of each
  // read.
  std::vector<PairName> names;
  for (const ExactProbe& probe : probes) {
    names.push_back(
        {tessel_ustring(kRecased ? UpperAscii(probe.category) : probe.category),
         tessel_ustring(kRecased ? UpperAscii(probe.key) : probe.key)});
  }
  prefs::IPreferences& reader = store;
  RunReadRow(state, probes, [&](std::size_t i) {
    // No level is passed, so finding the one that holds the pair is part of the read.
    return reader.ReadInt(names[i].category, names[i].key, -1);
  });
}

template <bool kRecased>
void BM_FloorHashReadInt(benchmark::State& state) {
  // Built through LoadHashIndex, so this reads the index that the FloorLoadHash row loads.
  const std::unique_ptr<FloorHashIndex> index =
      LoadHashIndex(Files(state).workload);
  const std::vector<ExactProbe> probes = ExactIntProbes(state);
  std::vector<PairName> names;
  for (const ExactProbe& probe : probes) {
    names.push_back(
        {tessel_ustring(kRecased ? UpperAscii(probe.category) : probe.category),
         tessel_ustring(kRecased ? UpperAscii(probe.key) : probe.key)});
  }
  RunReadRow(state, probes, [&](std::size_t i) {
    const auto& category = names[i].category.GetUnits();
    const auto& key = names[i].key.GetUnits();
    const FloorHashIndex::Value* value =
        index->Find(std::u16string_view(category.data(), category.size()),
                    std::u16string_view(key.data(), key.size()));
    // A missing name or another kind gives -1, which the first pass of RunReadRow compares with
    // the stored value like any other result.
    return value != nullptr && value->kind == FloorHashIndex::Value::kInt
               ? value->int_value
               : -1;
  });
}

#if TESSEL_BENCH_WITH_NLOHMANN
void BM_PeerReadIntNlohmann(benchmark::State& state) {
  const std::unique_ptr<NlohmannPair> parsed =
      LoadNlohmann(Files(state).workload);
  const std::vector<ExactProbe> probes = ExactIntProbes(state);
  // The level labels are built here, one per probe, because LevelLabel makes a new string on each
  // call.
  std::vector<std::string> labels;
  for (const ExactProbe& probe : probes) {
    labels.push_back(LevelLabel(probe.level));
  }
  // The return type is given because the lambda returns both -1, an int, and a 64-bit value, which
  // could not be deduced as one type.
  RunReadRow(state, probes, [&](std::size_t i) -> std::int64_t {
    const ExactProbe& probe = probes[i];
    const nlohmann::json& document = parsed->documents[probe.level != 0];
    const auto level = document.find(labels[i]);
    if (level == document.end()) return -1;
    const auto category = level->find(probe.category);
    if (category == level->end()) return -1;
    const auto key = category->find(probe.key);
    if (key == category->end() || !key->is_number_integer()) return -1;
    return key->get<std::int64_t>();
  });
}
#endif

#if TESSEL_BENCH_WITH_QT
void BM_PeerReadIntQJsonDocument(benchmark::State& state) {
  const std::unique_ptr<QtJsonPair> parsed =
      LoadQJsonDocument(Files(state).workload);
  // The root objects are taken once, outside the reads. Being const, they use the lookup that
  // returns a value and cannot insert a missing name.
  const QJsonObject roots[2] = {parsed->documents[0].object(),
                                parsed->documents[1].object()};
  const std::vector<ExactProbe> probes = ExactIntProbes(state);
  struct Names {
    QString level, category, key;
  };
  std::vector<Names> names;
  for (const ExactProbe& probe : probes) {
    names.push_back(
        {Utf8(LevelLabel(probe.level)), Utf8(probe.category), Utf8(probe.key)});
  }
  RunReadRow(state, probes, [&](std::size_t i) {
    const Names& n = names[i];
    // A missing name at any step ends in toInt's default of -1.
    return roots[probes[i].level != 0][n.level]
        .toObject()[n.category]
        .toObject()[n.key]
        .toInt(-1);
  });
}

void BM_PeerReadIntQSettings(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  std::string bytes[2];
  WriteSettingsFiles(files, bytes);
  std::unique_ptr<QSettings> settings[2];
  for (int i = 0; i < 2; ++i) {
    const std::string path =
        files.folder + (i == 0 ? "/reads_private.ini" : "/reads_shared.ini");
    // Written from the bytes that QSettings produced itself, under names of their own, apart from
    // the copies that the load row makes and removes.
    WriteWholeFile(path, bytes[i]);
    settings[i] = std::make_unique<QSettings>(Utf8(path), QSettings::IniFormat);
  }
  const std::vector<ExactProbe> probes = ExactIntProbes(state);
  std::vector<QString> keys;
  for (const ExactProbe& probe : probes) {
    keys.push_back(SettingsKey(probe.level, probe.category, probe.key));
  }
  RunReadRow(state, probes, [&](std::size_t i) {
    bool ok = false;
    // The value comes from INI text, so converting it to an int is part of the timed read.
    const int value = settings[probes[i].level != 0]->value(keys[i]).toInt(&ok);
    return ok ? value : -1;
  });
}
#endif

#if TESSEL_BENCH_WITH_GLIB
void BM_PeerReadIntGKeyFile(benchmark::State& state) {
  std::string data[2];
  WriteKeyFileData(Files(state).workload, data);
  const std::unique_ptr<KeyFilePair> loaded = LoadKeyFiles(data);
  const std::vector<ExactProbe> probes = ExactIntProbes(state);
  // The group names are joined before the loop, so that no string is built during a read.
  std::vector<std::string> groups;
  for (const ExactProbe& probe : probes) {
    groups.push_back(KeyFileGroup(probe.level, probe.category));
  }
  RunReadRow(state, probes, [&](std::size_t i) {
    // A new null pointer for each read, as GLib does not accept one that already holds an error.
    // If one is set it is freed here, so failing reads do not leak.
    GError* error = nullptr;
    const int value = g_key_file_get_integer(
        loaded->files[probes[i].level != 0], groups[i].c_str(),
        probes[i].key.c_str(), &error);
    if (error != nullptr) {
      g_error_free(error);
      return -1;
    }
    return value;
  });
}
#endif

// Rows only for the sizes whose workload this process made.
void RegisterAll() {
  // Adds one argument for each size from `first` up whose workload exists. With --workload=typical
  // only 1 is added, and the row is named like "Load/size:1".
  auto sizes = [](benchmark::internal::Benchmark* b, int first) {
    b->ArgName("size");
    for (int size = first; size < 3; ++size) {
      if (env->files[size] != nullptr) b->Arg(size);
    }
  };
  auto rows = [&sizes](const char* name, void (*function)(benchmark::State&),
                       int first = 0) {
    auto* b = benchmark::RegisterBenchmark(name, function);
    sizes(b, first);
    // Goes together with the SetIterationTime calls in the load rows. The read rows below do not
    // set a time, so they keep the library's own timing of the whole loop.
    b->UseManualTime()->Unit(benchmark::kMillisecond);
  };
  // These names are what --benchmark_filter matches, so renaming a row also changes which filters
  // select it.
  rows("Load", BM_Load);
  rows("FloorLoad", BM_FloorLoad);
  rows("FloorLoadMaps", BM_FloorLoadMaps);
  rows("FloorLoadHash", BM_FloorLoadHash);
  rows("FloorLoadHashDirect", BM_FloorLoadHashDirect);
  rows("FloorLoadInPlace", BM_FloorLoadInPlace);
  // Starts at 1, which leaves out the small size.
  rows("LoadFragmented", BM_LoadFragmented, 1);
  rows("FloorLoadFragmented", BM_FloorLoadFragmented, 1);
  // The reads of one int, on the typical and the large files.
  auto reads = [&sizes](const char* name,
                        void (*function)(benchmark::State&)) {
    // No manual time here: stopping a clock around a single short read would cost more than the
    // read.
    sizes(benchmark::RegisterBenchmark(name, function), 1);
  };
  reads("LibraryReadInt/exact", BM_LibraryReadInt<false>);
  reads("LibraryReadInt/recased", BM_LibraryReadInt<true>);
  reads("FloorHashReadInt/exact", BM_FloorHashReadInt<false>);
  reads("FloorHashReadInt/recased", BM_FloorHashReadInt<true>);
#if TESSEL_BENCH_WITH_NLOHMANN
  reads("PeerReadInt/nlohmann", BM_PeerReadIntNlohmann);
#endif
#if TESSEL_BENCH_WITH_QT
  reads("PeerReadInt/QJsonDocument", BM_PeerReadIntQJsonDocument);
  reads("PeerReadInt/QSettings", BM_PeerReadIntQSettings);
#endif
#if TESSEL_BENCH_WITH_GLIB
  reads("PeerReadInt/GKeyFile", BM_PeerReadIntGKeyFile);
#endif
#if TESSEL_BENCH_WITH_NLOHMANN
  rows("PeerNlohmann", BM_PeerNlohmann);
#endif
#if TESSEL_BENCH_WITH_SIMDJSON
  rows("PeerSimdjson", BM_PeerSimdjson);
#endif
#if TESSEL_BENCH_WITH_QT
  rows("PeerQJsonDocument", BM_PeerQJsonDocument);
  rows("PeerQSettings", BM_PeerQSettings);
#endif
#if TESSEL_BENCH_WITH_GLIB
  rows("PeerGKeyFile", BM_PeerGKeyFile);
#endif
}

}  // namespace
}  // namespace bench
}  // namespace tessel

// Besides Google Benchmark's flags, "--workload=small|typical|large" makes
// only that size's workload (the others are never built, so that their
// heap use does not shape the row's heap); without it all three are made.
int main(int argc, char** argv) {
  using namespace tessel::bench;  // NOLINT(build/namespaces)
  // The position in this array is the index used for `wanted`, for the Environment's files and for
  // the rows' size argument, so the order must stay the same everywhere.
  const WorkloadSize sizes[] = {WorkloadSize::kSmall, WorkloadSize::kTypical,
                                WorkloadSize::kLarge};
  bool wanted[3] = {true, true, true};
  // Counts the arguments that are kept and starts at 1 to leave the program name. With
  // "--workload=large --benchmark_filter=Load" the filter moves to argv[1] and `kept` ends as 2.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::string flag = "--workload=";
    if (argument.compare(0, flag.size(), flag) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    bool known = false;
    for (int size = 0; size < 3; ++size) {
      // Assigned for all three sizes, so a later --workload replaces an earlier one instead of
      // adding to it.
      wanted[size] = argument.substr(flag.size()) == SizeName(sizes[size]);
      known = known || wanted[size];
    }
    if (!known) {
      std::fprintf(stderr, "unknown workload: %s\n", argument.c_str());
      return 2;
    }
  }
  // Our own flag has to be gone by now, or the check for unrecognized arguments below would reject
  // it.
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  // Lives in main's frame, so the workloads and their folder last until the benchmarks have run
  // and shut down.
  Environment environment;
  env = &environment;
  environment.root = std::make_unique<TempFolder>("tessel-bench-load");
  for (int i = 0; i < 3; ++i) {
    if (!wanted[i]) continue;
    // Each size gets a subfolder of its own, which keeps the files of different sizes apart.
    environment.files[i] = MakeWorkloadFiles(
        environment.root->MakeSubfolder(SizeName(sizes[i])), sizes[i]);
  }
  // Has to come after the workloads are made, because it registers rows only for the slots that
  // are filled, and before the run that executes them.
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
