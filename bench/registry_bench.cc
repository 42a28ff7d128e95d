// The registry store in immediate mode, where every write goes to the
// registry at once: on this platform the stand-in hive under
// $XDG_CONFIG_HOME, which the program points at a temporary folder before the
// library first opens it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_files.h"
#include "tessel/prefs.h"

namespace tessel {
namespace bench {
namespace {

using prefs::IPreferences;

const char kRegistryPath[] = "Software\\Tessel Bench\\Preferences 1.0";
const char kCategory[] = "Workspace\\Trays\\Dialogs\\Components";

// Whether the writes made before the rows run left a file below
// $XDG_CONFIG_HOME: without it the store that answers is not the stand-in
// hive, and the rows would measure something else.
bool hive_written = false;

bool HasAnyFile(const std::string& folder) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) return true;
  }
  return false;
}

bool CheckHive(benchmark::State& state) {
  if (!hive_written) {
    state.SkipWithError("no registry hive was written below XDG_CONFIG_HOME");
  }
  return hive_written;
}

// The keys that the store's write cache holds while the rows run, so that a
// Synchronize has a realistic handful of values to write back.
std::vector<tessel_ustring> CachedKeys() {
  std::vector<tessel_ustring> keys;
  for (const char* key : {"Expand",
                          "height",
                          "Splitter",
                          "TopHeight",
                          "BottomHeight",
                          "x",
                          "y",
                          "cx",
                          "cy",
                          "Minimized",
                          "show",
                          "sticky",
                          "curPage",
                          "Brixel.Visible",
                          "Lumora.Visible",
                          "tool.Command",
                          "Left",
                          "Top",
                          "Width",
                          "Height"}) {
    keys.emplace_back(key);
  }
  return keys;
}

// One WriteInt then one ReadInt of the same pair: the write reaches the hive,
// the read is answered from the write cache.
void BM_RegistryWriteReadInt(benchmark::State& state) {
  if (!CheckHive(state)) return;
  IPreferences& store = prefs::Get();
  const tessel_ustring category(kCategory);
  const tessel_ustring key("height");
  int value = 0;
  for (auto _ : state) {
    ++value;
    if (!store.WriteInt(category, key, value) ||
        store.ReadInt(category, key, -1) != value) {
      state.SkipWithError("the registry store did not keep the value");
      break;
    }
  }
}

// A ReadInt that the write cache cannot answer (the cache compares names
// with letter case, the registry without), so that it reads the hive.
void BM_RegistryReadIntFromHive(benchmark::State& state) {
  if (!CheckHive(state)) return;
  IPreferences& store = prefs::Get();
  const tessel_ustring category(kCategory);
  const tessel_ustring key("HEIGHT");
  store.WriteInt(category, tessel_ustring("height"), 42);
  for (auto _ : state) {
    if (store.ReadInt(category, key, -1) != 42) {
      state.SkipWithError("the hive did not answer the read");
      break;
    }
  }
}

// Synchronize: the write cache written back through the registry, then the
// hive flushed.
void BM_RegistrySynchronize(benchmark::State& state) {
  if (!CheckHive(state)) return;
  IPreferences& store = prefs::Get();
  for (auto _ : state) {
    store.Synchronize();
  }
}

}  // namespace
}  // namespace bench
}  // namespace tessel

int main(int argc, char** argv) {
  using namespace tessel::bench;  // NOLINT(build/namespaces)
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  auto folder = std::make_unique<TempFolder>("tessel-bench-registry");
  ::setenv("XDG_CONFIG_HOME", folder->path().c_str(), 1);
  tessel::prefs::SetPath(tessel::prefs::tessel_ustring(kRegistryPath));
  tessel::prefs::SetWriteImmediately(true);
  int value = 0;
  for (const auto& key : CachedKeys()) {
    tessel::prefs::Get().WriteInt(tessel::prefs::tessel_ustring(kCategory), key,
                                  ++value);
  }
  hive_written = HasAnyFile(folder->path());

  benchmark::RegisterBenchmark("RegistryWriteReadInt", BM_RegistryWriteReadInt)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("RegistryReadIntFromHive",
                               BM_RegistryReadIntFromHive)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("RegistrySynchronize", BM_RegistrySynchronize)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The store lives until the library is unloaded; in immediate mode its
  // destructor writes nothing, so the hive's folder can go now.
  folder.reset();
  return 0;
}
