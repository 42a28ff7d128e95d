// Heap use of the JSON store: bytes held per preference once the files are
// loaded, after writes and after a save, and allocations made by reads. The
// program replaces the global operator new and delete with counting ones; the
// shared library's containers allocate through them as well. RapidJSON's own
// buffers come from malloc directly and are not counted, which matters only
// for the peak during a load (they are released when the load ends).
//
// These rows report counters, not times; the timing rows are in
// prefs_bench.cc, whose program keeps the ordinary allocator.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_files.h"
#include "bench/typed_read.h"
#include "bench/workload.h"
#include "tessel/json_store/json_common.h"
#include "tessel/prefs.h"

namespace {

// Bytes are counted as malloc_usable_size reports them: what the block
// really takes from the heap, apart from the allocator's own header.
std::atomic<long long> live_bytes{0};
std::atomic<long long> peak_bytes{0};
std::atomic<long long> allocation_count{0};

void Counted(void* block) {
  const long long size = static_cast<long long>(malloc_usable_size(block));
  const long long now =
      live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  allocation_count.fetch_add(1, std::memory_order_relaxed);
  long long peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(
                           peak, now, std::memory_order_relaxed)) {
  }
}

void* Allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  Counted(block);
  return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (block == nullptr) throw std::bad_alloc();
  Counted(block);
  return block;
}

void Release(void* block) {
  if (block == nullptr) return;
  live_bytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)),
                       std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  Release(block);
}
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept {
  Release(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  Release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  Release(block);
}

namespace tessel {
namespace bench {
namespace {

using prefs::JsonCommon;

struct Environment {
  std::unique_ptr<TempFolder> root;
  std::unique_ptr<WorkloadFiles> files[3];
  // Copies that the row after a save overwrites, so that the other rows load
  // the workload as it was made.
  std::unique_ptr<WorkloadFiles> save_files[3];
};

Environment* env = nullptr;

// Bytes held by a freshly loaded store, per preference of its files.
void BM_HeldAfterLoad(benchmark::State& state) {
  const WorkloadFiles& files = *env->files[state.range(0)];
  const double preferences =
      static_cast<double>(files.workload.preference_count);
  long long held = 0;
  long long peak = 0;
  long long allocations = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    const long long allocations_before = allocation_count.load();
    peak_bytes.store(before);
    auto store = std::make_unique<JsonCommon>();
    store->SetSavePrefsFlag(false, false);
    store->SetFilePaths(files.private_path_text, files.shared_path_text);
    store->LoadPreferences();
    held = live_bytes.load() - before;
    peak = peak_bytes.load() - before;
    allocations = allocation_count.load() - allocations_before;
    if (store->IsLevelEmpty(prefs::kThisComputerOnly)) {
      state.SkipWithError("the private file did not load");
      break;
    }
  }
  state.counters["held_bytes_per_pref"] =
      static_cast<double>(held) / preferences;
  state.counters["peak_bytes_per_pref"] =
      static_cast<double>(peak) / preferences;
  state.counters["file_bytes_per_pref"] =
      static_cast<double>(files.file_bytes()) / preferences;
  state.counters["allocations_per_pref"] =
      static_cast<double>(allocations) / preferences;
  state.counters["preferences"] = preferences;
}

// Bytes held by a freshly loaded store after a host changed some of it
// without saving: new int values in 1 % of the pairs, taken from the front of
// the shuffled existing ints, and as many pairs that did not exist, keys new
// to existing categories.
void BM_HeldAfterWrites(benchmark::State& state) {
  const WorkloadFiles& files = *env->files[state.range(0)];
  const Workload& workload = files.workload;
  const double preferences = static_cast<double>(workload.preference_count);
  const std::size_t count = workload.preference_count / 100;
  const std::vector<PairName>& existing = workload.existing[kInt];
  const std::vector<PairName>& fresh = workload.fresh;
  if (count > existing.size() || fresh.empty()) {
    state.SkipWithError("the workload has too few pairs to write");
    return;
  }
  // The keys beyond the workload's fresh ones, made before the bytes are
  // counted.
  std::vector<PairName> added(fresh.begin(),
                              fresh.begin() + std::min(count, fresh.size()));
  for (std::size_t i = added.size(); i < count; ++i) {
    added.push_back({fresh[i % fresh.size()].category,
                     tessel_ustring("Added.Key." + std::to_string(i))});
  }
  long long held = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    auto store = std::make_unique<JsonCommon>();
    store->SetSavePrefsFlag(false, false);
    store->SetFilePaths(files.private_path_text, files.shared_path_text);
    store->LoadPreferences();
    // The workload stores no int below -5000: every write changes a value.
    bool written = true;
    for (std::size_t i = 0; i < count; ++i) {
      const int value = -100000 - static_cast<int>(i);
      written = store->WriteInt(existing[i].category, existing[i].key, value) &&
                written;
      written =
          store->WriteInt(added[i].category, added[i].key, value) && written;
    }
    held = live_bytes.load() - before;
    if (!written) {
      state.SkipWithError("a write failed");
      break;
    }
  }
  state.counters["held_bytes_per_pref"] =
      static_cast<double>(held) / preferences;
  state.counters["file_bytes_per_pref"] =
      static_cast<double>(files.file_bytes()) / preferences;
  state.counters["preferences"] = preferences;
}

// Bytes held by a store that loaded, changed one pair and saved: the save
// turns every level into maps.
void BM_HeldAfterSave(benchmark::State& state) {
  const WorkloadFiles& files = *env->save_files[state.range(0)];
  RewriteWorkloadFiles(files);
  const double preferences =
      static_cast<double>(files.workload.preference_count);
  const PairName& pair = files.workload.fresh.front();
  long long held = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    auto store = std::make_unique<JsonCommon>();
    store->SetSavePrefsFlag(false, false);
    store->SetFilePaths(files.private_path_text, files.shared_path_text);
    store->LoadPreferences();
    store->WriteInt(pair.category, pair.key, 1);
    store->SavePreferences();
    held = live_bytes.load() - before;
    if (store->GetSharedFileStatus().save != prefs::FileSaveResult::kSaved ||
        store->GetPrivateFileStatus().save != prefs::FileSaveResult::kSaved) {
      state.SkipWithError("a save failed");
      break;
    }
  }
  state.counters["held_bytes_per_pref"] =
      static_cast<double>(held) / preferences;
  state.counters["file_bytes_per_pref"] =
      static_cast<double>(files.file_bytes()) / preferences;
  state.counters["preferences"] = preferences;
}

// Bytes held by a store whose files do not exist: what every store costs
// before it holds a single preference, the routing of the compiled-in
// share-level table included. Measured on a second store, so that anything
// built once per process is already there.
void BM_HeldByEmptyStore(benchmark::State& state) {
  const std::string missing = env->root->path() + "/no-such-file.json";
  const tessel_ustring path(missing);
  auto warm = std::make_unique<JsonCommon>();
  warm->SetSavePrefsFlag(false, false);
  warm->SetFilePaths(path, path);
  warm->LoadPreferences();
  long long held = 0;
  for (auto _ : state) {
    const long long before = live_bytes.load();
    auto store = std::make_unique<JsonCommon>();
    store->SetSavePrefsFlag(false, false);
    store->SetFilePaths(path, path);
    store->LoadPreferences();
    held = live_bytes.load() - before;
    if (!store->IsLevelEmpty(prefs::kThisComputerOnly)) {
      state.SkipWithError("a store without files holds preferences");
      break;
    }
  }
  state.counters["held_bytes"] = static_cast<double>(held);

  // What putting the share-level table in force adds to a store, and what
  // one pair routed through LoadLevel adds: the table should cost a store
  // nothing beyond its own changes to the routing.
  struct RoutedStore : JsonCommon {
    using JsonCommon::LoadLevel;
    using JsonCommon::LoadLevelData;
  };
  auto routed = std::make_unique<RoutedStore>();
  routed->SetSavePrefsFlag(false, false);
  const long long before_table = live_bytes.load();
  routed->LoadLevelData();
  const long long table = live_bytes.load() - before_table;
  routed->LoadLevel(tessel_ustring("Host Category"), tessel_ustring("Host Key"),
                    prefs::PrefsData{prefs::kSharedForAllComputers});
  const long long one_pair = live_bytes.load() - before_table - table;
  state.counters["table_bytes"] = static_cast<double>(table);
  state.counters["level_pair_bytes"] = static_cast<double>(one_pair);
}

// Allocations per typed read of an existing pair, over every probe of the
// kind, through the interface a host uses.
template <ReadKind kKind>
void BM_AllocationsPerRead(benchmark::State& state) {
  const std::vector<PairName>& probes = env->files[1]->workload.existing[kKind];
  const tessel_ustring default_text("none");
  long long allocations = 0;
  long long reads = 0;
  for (auto _ : state) {
    const long long before = allocation_count.load();
    for (const PairName& probe : probes) {
      TypedRead<kKind>(probe, default_text);
    }
    allocations += allocation_count.load() - before;
    reads += static_cast<long long>(probes.size());
  }
  state.counters["allocations_per_read"] =
      static_cast<double>(allocations) / static_cast<double>(reads);
}

}  // namespace
}  // namespace bench
}  // namespace tessel

int main(int argc, char** argv) {
  using namespace tessel::bench;  // NOLINT(build/namespaces)
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  Environment environment;
  env = &environment;
  environment.root = std::make_unique<TempFolder>("tessel-bench-memory");
  const WorkloadSize sizes[] = {WorkloadSize::kSmall, WorkloadSize::kTypical,
                                WorkloadSize::kLarge};
  const std::string save_folder = environment.root->MakeSubfolder("save");
  for (int i = 0; i < 3; ++i) {
    environment.files[i] =
        MakeWorkloadFiles(environment.root->path(), sizes[i]);
    environment.save_files[i] =
        CopyWorkloadFiles(*environment.files[i], save_folder);
  }
  tessel::prefs::SetPaths(environment.files[1]->private_path_text,
                          environment.files[1]->shared_path_text);
  tessel::prefs::SetSavePrefsFlag(false, false);

  benchmark::RegisterBenchmark("HeldAfterLoad", BM_HeldAfterLoad)
      ->ArgName("size")
      ->Arg(0)
      ->Arg(1)
      ->Arg(2)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  using Row = std::pair<const char*, void (*)(benchmark::State&)>;
  for (auto [name, function] : {Row{"HeldAfterWrites", BM_HeldAfterWrites},
                                Row{"HeldAfterSave", BM_HeldAfterSave}}) {
    benchmark::RegisterBenchmark(name, function)
        ->ArgName("size")
        ->Arg(1)
        ->Arg(2)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("HeldByEmptyStore", BM_HeldByEmptyStore)
      ->Iterations(1);
  benchmark::RegisterBenchmark("AllocationsPerRead/int",
                               BM_AllocationsPerRead<kInt>)
      ->Iterations(4);
  benchmark::RegisterBenchmark("AllocationsPerRead/bool",
                               BM_AllocationsPerRead<kBool>)
      ->Iterations(4);
  benchmark::RegisterBenchmark("AllocationsPerRead/double",
                               BM_AllocationsPerRead<kDouble>)
      ->Iterations(4);
  benchmark::RegisterBenchmark("AllocationsPerRead/string",
                               BM_AllocationsPerRead<kString>)
      ->Iterations(4);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tessel::prefs::Destroy();
  return 0;
}
