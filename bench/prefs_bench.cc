// Timing benchmarks of the JSON store as a host meets it: loading the two
// preference files, saving them, typed reads and writes, and the text
// conversions under them. Each library row has its floor in the same
// program (see floor.h), named "Floor..." with the same argument, so that a
// summary can divide one by the other from the same run.
//
// The library is the shared library a host links. Rows that stand for one
// operation but run a batch of them per iteration carry the counter "items":
// the time per operation is the iteration time divided by it.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_files.h"
#include "bench/floor.h"
#include "bench/typed_read.h"
#include "bench/workload.h"
#include "tessel/json_store/json_common.h"
#include "tessel/prefs.h"

namespace tessel {
namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using prefs::IPreferences;
using prefs::JsonCommon;

double Seconds(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double>(end - start).count();
}

// Everything the benchmarks share, made once before they run.
struct Environment {
  std::unique_ptr<TempFolder> root;
  std::unique_ptr<WorkloadFiles> files[3];
  // Copies that the save rows overwrite, one folder for the library and one
  // for the floor, so that neither reads what the other wrote.
  std::unique_ptr<WorkloadFiles> save_files[3];
  std::string floor_save_folder;
  // Copies for the saves after another process changed the files: one for
  // the library's save, one for its floor (a load and a save).
  std::unique_ptr<WorkloadFiles> changed_files[3];
  std::unique_ptr<WorkloadFiles> reload_files[3];
  // Copies for the first save of a freshly loaded store.
  std::unique_ptr<WorkloadFiles> first_save_files[3];
  FloorMap typical_floor;
  // The stores of the threaded read rows while each thread reads a store of
  // its own (see kThreadsShareOneStore).
  std::unique_ptr<JsonCommon> thread_stores[8];
  // A store of the large files for the read rows of that size, loaded as
  // prefs::Get() is; it never writes them back.
  std::unique_ptr<JsonCommon> large_store;
};

Environment* env = nullptr;

const WorkloadFiles& Files(const benchmark::State& state) {
  return *env->files[state.range(0)];
}

void SetFileCounters(benchmark::State& state, const WorkloadFiles& files) {
  state.counters["file_bytes"] = static_cast<double>(files.file_bytes());
  state.counters["preferences"] =
      static_cast<double>(files.workload.preference_count);
}

// --- Load ------------------------------------------------------------------
//
// The load rows themselves are in load_bench.cc, one fresh process per row.

// The part of every load that does not depend on the files: the level map
// rebuilt from the compiled-in share-level table.
class LevelMapLoader : public JsonCommon {
 public:
  using JsonCommon::LoadLevelData;
};

void BM_LoadShareLevelTable(benchmark::State& state) {
  LevelMapLoader store;
  store.SetSavePrefsFlag(false, false);
  for (auto _ : state) {
    store.LoadLevelData();
  }
}

// --- Save ------------------------------------------------------------------

void BM_Save(benchmark::State& state) {
  const WorkloadFiles& files = *env->save_files[state.range(0)];
  RewriteWorkloadFiles(files);
  JsonCommon store;
  store.SetSavePrefsFlag(false, false);
  store.SetFilePaths(files.private_path_text, files.shared_path_text);
  store.LoadPreferences();
  for (auto _ : state) {
    store.SavePreferences();
  }
  if (store.GetSharedFileStatus().save != prefs::FileSaveResult::kSaved ||
      store.GetPrivateFileStatus().save != prefs::FileSaveResult::kSaved) {
    state.SkipWithError("a save failed");
  }
  SetFileCounters(state, files);
}

// The first save of a freshly loaded store, which turns the levels that it
// kept in the files' text into maps; the load is not timed.
void BM_SaveAfterLoad(benchmark::State& state) {
  const WorkloadFiles& files = *env->first_save_files[state.range(0)];
  RewriteWorkloadFiles(files);
  bool saved = true;
  for (auto _ : state) {
    JsonCommon store;
    store.SetSavePrefsFlag(false, false);
    store.SetFilePaths(files.private_path_text, files.shared_path_text);
    store.LoadPreferences();
    const Clock::time_point start = Clock::now();
    store.SavePreferences();
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
    saved = saved &&
            store.GetSharedFileStatus().save == prefs::FileSaveResult::kSaved &&
            store.GetPrivateFileStatus().save == prefs::FileSaveResult::kSaved;
  }
  if (!saved) state.SkipWithError("a save failed");
  SetFileCounters(state, files);
}

std::string PrettyText(const rapidjson::Document& document) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 4);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// RapidJSON's pretty writer from a ready document into a buffer, and the
// durable replace of both files with those bytes.
void BM_FloorSave(benchmark::State& state) {
  const WorkloadFiles& files = Files(state);
  rapidjson::Document private_document;
  rapidjson::Document shared_document;
  private_document.Parse(files.workload.private_text.data(),
                         files.workload.private_text.size());
  shared_document.Parse(files.workload.shared_text.data(),
                        files.workload.shared_text.size());
  const std::string& folder = env->floor_save_folder;
  for (auto _ : state) {
    const std::string shared_text = PrettyText(shared_document);
    const bool shared_ok =
        DurableReplace(folder, files.shared_name, shared_text);
    const std::string private_text = PrettyText(private_document);
    const bool private_ok =
        DurableReplace(folder, files.private_name, private_text);
    if (!shared_ok || !private_ok) {
      state.SkipWithError("a floor save failed");
      break;
    }
  }
  SetFileCounters(state, files);
}

// --- Saves after another process changed the files --------------------------

// Writes the files of `files` as another process saving them would: a new
// file renamed over each (a new identity, size and modification time), with
// the first int of the first category of one level in each file set to
// `value`. The rest of the content stays as the workload has it.
void ChangeFilesElsewhere(const WorkloadFiles& files, int value) {
  struct Target {
    const std::string* text;
    const std::string* name;
    int level;
  } const targets[] = {{&files.workload.private_text, &files.private_name, 0},
                       {&files.workload.shared_text, &files.shared_name, 1}};
  for (const Target& target : targets) {
    rapidjson::Document document;
    document.Parse(target.text->data(), target.text->size());
    const std::string label = prefs::kShareLevelNames[target.level].ToUtf8();
    rapidjson::Value& level = document[label.c_str()];
    bool changed = false;
    for (auto& category : level.GetObject()) {
      for (auto& key : category.value.GetObject()) {
        if (key.value.IsInt()) {
          key.value.SetInt(value);
          changed = true;
          break;
        }
      }
      if (changed) break;
    }
    if (!changed ||
        !DurableReplace(files.folder, *target.name, PrettyText(document))) {
      std::fprintf(stderr, "cannot change the files in %s\n",
                   files.folder.c_str());
      std::exit(2);
    }
  }
}

// A save of a store that changed one pair, each time after another process
// replaced both files: today's save overwrites them; a merging save reads
// them again and applies the store's change on top.
void BM_SaveAfterChange(benchmark::State& state) {
  const WorkloadFiles& files = *env->changed_files[state.range(0)];
  RewriteWorkloadFiles(files);
  JsonCommon store;
  store.SetSavePrefsFlag(false, false);
  store.SetFilePaths(files.private_path_text, files.shared_path_text);
  store.LoadPreferences();
  const PairName& pair = files.workload.fresh.front();
  int value = 0;
  for (auto _ : state) {
    ChangeFilesElsewhere(files, ++value);
    store.WriteInt(pair.category, pair.key, value);
    const Clock::time_point start = Clock::now();
    store.SavePreferences();
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
  }
  if (store.GetSharedFileStatus().save != prefs::FileSaveResult::kSaved ||
      store.GetPrivateFileStatus().save != prefs::FileSaveResult::kSaved) {
    state.SkipWithError("a save failed");
  }
  SetFileCounters(state, files);
}

// Its floor: one load and one save of the same files, by a store that
// changes the same pair.
void BM_FloorSaveAfterChange(benchmark::State& state) {
  const WorkloadFiles& files = *env->reload_files[state.range(0)];
  RewriteWorkloadFiles(files);
  const PairName& pair = files.workload.fresh.front();
  int value = 0;
  bool saved = true;
  for (auto _ : state) {
    ChangeFilesElsewhere(files, ++value);
    JsonCommon store;
    store.SetSavePrefsFlag(false, false);
    store.SetFilePaths(files.private_path_text, files.shared_path_text);
    const Clock::time_point start = Clock::now();
    store.LoadPreferences();
    store.WriteInt(pair.category, pair.key, value);
    store.SavePreferences();
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
    saved = saved &&
            store.GetSharedFileStatus().save == prefs::FileSaveResult::kSaved &&
            store.GetPrivateFileStatus().save == prefs::FileSaveResult::kSaved;
  }
  if (!saved) state.SkipWithError("a save failed");
  SetFileCounters(state, files);
}

// --- Reads -----------------------------------------------------------------

enum ReadWhich { kExisting, kMissing };

// The probes of the typical files (size 1) or of another size's.
const std::vector<PairName>& Probes(ReadKind kind, ReadWhich which,
                                    int size = 1) {
  const Workload& workload = env->files[size]->workload;
  return which == kExisting ? workload.existing[kind] : workload.missing;
}

struct FloorProbe {
  std::u16string category;
  std::u16string key;
};

std::vector<FloorProbe> FloorProbes(const std::vector<PairName>& probes) {
  std::vector<FloorProbe> result;
  for (const PairName& probe : probes) {
    result.push_back({FloorName(probe.category), FloorName(probe.key)});
  }
  return result;
}

// True when there are probes, every existing probe finds a value of its
// kind and no missing probe finds anything: the rows then measure what they
// say.
bool ProbesHit(IPreferences& store, ReadKind kind, ReadWhich which,
               int size = 1) {
  static const utils::EVariantType kTypes[] = {utils::kInt32, utils::kBool,
                                               utils::kDouble, utils::kString};
  if (Probes(kind, which, size).empty()) return false;
  for (const PairName& probe : Probes(kind, which, size)) {
    const utils::Variant value = store.ReadVariant(probe.category, probe.key);
    const bool hit = value.GetType() == kTypes[kind];
    if (hit != (which == kExisting)) return false;
  }
  return true;
}

// Reads of the typical files from prefs::Get(), or (kLarge) of the large
// files from a store of their own.
template <ReadKind kKind, ReadWhich kWhich, bool kLarge = false>
void BM_Read(benchmark::State& state) {
  const int size = kLarge ? 2 : 1;
  IPreferences& store =
      kLarge ? static_cast<IPreferences&>(*env->large_store) : prefs::Get();
  if (!ProbesHit(store, kKind, kWhich, size)) {
    state.SkipWithError("the probes do not find what the workload stored");
    return;
  }
  const std::vector<PairName>& probes = Probes(kKind, kWhich, size);
  const tessel_ustring default_text("none");
  std::size_t next = 0;
  for (auto _ : state) {
    const PairName& probe = probes[next];
    if (++next == probes.size()) next = 0;
    TypedRead<kKind>(store, probe, default_text);
  }
}

template <ReadKind kKind, ReadWhich kWhich>
void BM_FloorRead(benchmark::State& state) {
  const FloorMap& map = env->typical_floor;
  const std::vector<FloorProbe> probes = FloorProbes(Probes(kKind, kWhich));
  const std::u16string default_text(u"none");
  std::size_t next = 0;
  for (auto _ : state) {
    const FloorProbe& probe = probes[next];
    if (++next == probes.size()) next = 0;
    if constexpr (kKind == kInt) {
      benchmark::DoNotOptimize(
          FloorRead<std::int32_t>(map, probe.category, probe.key, -1));
    } else if constexpr (kKind == kBool) {
      benchmark::DoNotOptimize(
          FloorRead<bool>(map, probe.category, probe.key, false));
    } else if constexpr (kKind == kDouble) {
      benchmark::DoNotOptimize(
          FloorRead<double>(map, probe.category, probe.key, -1.0));
    } else {
      std::u16string text = FloorRead<std::u16string>(map, probe.category,
                                                      probe.key, default_text);
      benchmark::DoNotOptimize(text);
    }
  }
}

// A read row and its floor, named NAME and "Floor" + NAME.
template <ReadKind kKind, ReadWhich kWhich>
void RegisterReadRows(const std::string& name) {
  benchmark::RegisterBenchmark(name.c_str(), BM_Read<kKind, kWhich>);
  benchmark::RegisterBenchmark(("Floor" + name).c_str(),
                               BM_FloorRead<kKind, kWhich>);
}

// --- Reads from several threads
// ------------------------------------------------

// Whether the threads of the threaded read rows all read the one store of
// prefs::Get(), under its lock (true), or each a store of its own, loaded
// from the same files before the rows run (false).
constexpr bool kThreadsShareOneStore = true;

// ReadInt of existing pairs from state.threads() threads at once; the
// summary divides the throughput of 8 threads by that of one.
void BM_ReadIntThreads(benchmark::State& state) {
  IPreferences& store = kThreadsShareOneStore
                            ? prefs::Get()
                            : *env->thread_stores[state.thread_index()];
  const std::vector<PairName>& probes = Probes(kInt, kExisting);
  std::size_t next =
      probes.size() * static_cast<std::size_t>(state.thread_index()) / 8;
  for (auto _ : state) {
    const PairName& probe = probes[next];
    if (++next == probes.size()) next = 0;
    benchmark::DoNotOptimize(store.ReadInt(probe.category, probe.key, -1));
  }
  state.SetItemsProcessed(state.iterations());
}

// --- Writes ----------------------------------------------------------------

void BM_WriteIntExisting(benchmark::State& state) {
  const std::vector<PairName>& probes = Probes(kInt, kExisting);
  std::size_t next = 0;
  int value = 0;
  for (auto _ : state) {
    const PairName& probe = probes[next];
    if (++next == probes.size()) next = 0;
    benchmark::DoNotOptimize(
        prefs::Get().WriteInt(probe.category, probe.key, ++value & 1023));
  }
}

void BM_FloorWriteIntExisting(benchmark::State& state) {
  FloorMap map = env->typical_floor;
  const std::vector<FloorProbe> probes = FloorProbes(Probes(kInt, kExisting));
  std::size_t next = 0;
  int value = 0;
  for (auto _ : state) {
    const FloorProbe& probe = probes[next];
    if (++next == probes.size()) next = 0;
    map[probe.category][probe.key] = std::int32_t{++value & 1023};
    benchmark::ClobberMemory();
  }
}

// New keys in existing categories: a batch of them per iteration, removed
// again outside the timed part.
void BM_WriteIntNew(benchmark::State& state) {
  const std::vector<PairName>& fresh = env->files[1]->workload.fresh;
  IPreferences& store = prefs::Get();
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    int value = 0;
    for (const PairName& pair : fresh) {
      benchmark::DoNotOptimize(
          prefs::Get().WriteInt(pair.category, pair.key, ++value));
    }
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
    for (const PairName& pair : fresh) {
      store.DeletePreference(pair.category, pair.key);
    }
  }
  state.counters["items"] = static_cast<double>(fresh.size());
}

void BM_FloorWriteIntNew(benchmark::State& state) {
  FloorMap map = env->typical_floor;
  const std::vector<FloorProbe> fresh =
      FloorProbes(env->files[1]->workload.fresh);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    int value = 0;
    for (const FloorProbe& pair : fresh) {
      map[pair.category][pair.key] = std::int32_t{++value};
    }
    benchmark::ClobberMemory();
    const Clock::time_point end = Clock::now();
    state.SetIterationTime(Seconds(start, end));
    for (const FloorProbe& pair : fresh) {
      map[pair.category].erase(pair.key);
    }
  }
  state.counters["items"] = static_cast<double>(fresh.size());
}

// --- Text ------------------------------------------------------------------

const std::size_t kTextCount = 256;

void BM_AssignUtf8(benchmark::State& state) {
  const std::vector<std::string> texts =
      TypicalTexts(env->files[1]->workload, kTextCount);
  tessel_ustring target;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      target.AssignUtf8(text.data(), text.size());
      benchmark::DoNotOptimize(target);
    }
  }
  state.counters["items"] = static_cast<double>(texts.size());
}

void BM_ToUtf8(benchmark::State& state) {
  std::vector<tessel_ustring> texts;
  for (const std::string& text :
       TypicalTexts(env->files[1]->workload, kTextCount)) {
    texts.emplace_back(text);
  }
  for (auto _ : state) {
    for (const tessel_ustring& text : texts) {
      std::string bytes = text.ToUtf8();
      benchmark::DoNotOptimize(bytes);
    }
  }
  state.counters["items"] = static_cast<double>(texts.size());
}

// Pairs of category names that share long prefixes: neighbours in the
// store's order, the same name in another letter case, and neighbours in
// another letter case, a third each.
std::vector<std::pair<tessel_ustring, tessel_ustring>> ComparePairs() {
  std::vector<tessel_ustring> names;
  for (const CategoryValues& level : env->files[1]->workload.levels) {
    for (const auto& entry : level) names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end(),
            [](const tessel_ustring& a, const tessel_ustring& b) {
              return a.CompareNoCase(b) < 0;
            });
  auto upper = [](const tessel_ustring& name) {
    std::string text = name.ToUtf8();
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return tessel_ustring(text);
  };
  std::vector<std::pair<tessel_ustring, tessel_ustring>> pairs;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    switch (i % 3) {
      case 0:
        pairs.emplace_back(names[i], names[i + 1]);
        break;
      case 1:
        pairs.emplace_back(names[i], upper(names[i]));
        break;
      default:
        pairs.emplace_back(names[i], upper(names[i + 1]));
        break;
    }
  }
  return pairs;
}

void BM_CompareNoCase(benchmark::State& state) {
  const auto pairs = ComparePairs();
  for (auto _ : state) {
    for (const auto& [a, b] : pairs) {
      benchmark::DoNotOptimize(a.CompareNoCase(b));
    }
  }
  state.counters["items"] = static_cast<double>(pairs.size());
}

void RegisterAll() {
  auto sizes = [](benchmark::internal::Benchmark* b) {
    b->ArgName("size")->Arg(0)->Arg(1)->Arg(2);
  };
  benchmark::RegisterBenchmark("LoadShareLevelTable", BM_LoadShareLevelTable)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Save", BM_Save)
      ->Apply(sizes)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SaveAfterLoad", BM_SaveAfterLoad)
      ->ArgName("size")
      ->Arg(1)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("FloorSave", BM_FloorSave)
      ->Apply(sizes)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);

  using Row = std::pair<const char*, void (*)(benchmark::State&)>;
  for (auto [name, function] :
       {Row{"SaveAfterChange", BM_SaveAfterChange},
        Row{"FloorSaveAfterChange", BM_FloorSaveAfterChange}}) {
    benchmark::RegisterBenchmark(name, function)
        ->Apply(sizes)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }

  RegisterReadRows<kInt, kExisting>("ReadInt/existing");
  RegisterReadRows<kBool, kExisting>("ReadBool/existing");
  RegisterReadRows<kDouble, kExisting>("ReadDouble/existing");
  RegisterReadRows<kString, kExisting>("ReadString/existing");
  RegisterReadRows<kInt, kMissing>("ReadInt/missing");
  RegisterReadRows<kBool, kMissing>("ReadBool/missing");
  RegisterReadRows<kString, kMissing>("ReadString/missing");
  benchmark::RegisterBenchmark("ReadLargeInt/existing",
                               BM_Read<kInt, kExisting, true>);
  benchmark::RegisterBenchmark("ReadLargeBool/existing",
                               BM_Read<kBool, kExisting, true>);
  benchmark::RegisterBenchmark("ReadLargeDouble/existing",
                               BM_Read<kDouble, kExisting, true>);
  benchmark::RegisterBenchmark("ReadLargeInt/missing",
                               BM_Read<kInt, kMissing, true>);

  benchmark::RegisterBenchmark("ReadIntThreads", BM_ReadIntThreads)
      ->Threads(1)
      ->Threads(8)
      ->UseRealTime();

  benchmark::RegisterBenchmark("WriteInt/existing", BM_WriteIntExisting);
  benchmark::RegisterBenchmark("FloorWriteInt/existing",
                               BM_FloorWriteIntExisting);
  benchmark::RegisterBenchmark("WriteInt/new", BM_WriteIntNew)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("FloorWriteInt/new", BM_FloorWriteIntNew)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);

  benchmark::RegisterBenchmark("AssignUtf8", BM_AssignUtf8)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("ToUtf8", BM_ToUtf8)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("CompareNoCase", BM_CompareNoCase)
      ->Unit(benchmark::kMicrosecond);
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
  environment.root = std::make_unique<TempFolder>("tessel-bench");
  const std::string load_folder = environment.root->MakeSubfolder("load");
  const std::string save_folder = environment.root->MakeSubfolder("save");
  const std::string changed_folder = environment.root->MakeSubfolder("changed");
  const std::string reload_folder = environment.root->MakeSubfolder("reload");
  const std::string first_save_folder =
      environment.root->MakeSubfolder("first-save");
  environment.floor_save_folder = environment.root->MakeSubfolder("floor");
  const WorkloadSize sizes[] = {WorkloadSize::kSmall, WorkloadSize::kTypical,
                                WorkloadSize::kLarge};
  for (int i = 0; i < 3; ++i) {
    environment.files[i] = MakeWorkloadFiles(load_folder, sizes[i]);
    environment.save_files[i] =
        CopyWorkloadFiles(*environment.files[i], save_folder);
    environment.changed_files[i] =
        CopyWorkloadFiles(*environment.files[i], changed_folder);
    environment.reload_files[i] =
        CopyWorkloadFiles(*environment.files[i], reload_folder);
    environment.first_save_files[i] =
        CopyWorkloadFiles(*environment.files[i], first_save_folder);
  }
  // A store of the files of one size that never writes them back.
  auto loaded = [&environment](int size) {
    auto store = std::make_unique<JsonCommon>();
    store->SetSavePrefsFlag(false, false);
    store->SetFilePaths(environment.files[size]->private_path_text,
                        environment.files[size]->shared_path_text);
    store->LoadPreferences();
    return store;
  };
  for (auto& store : environment.thread_stores) store = loaded(1);
  environment.large_store = loaded(2);
  environment.typical_floor = BuildFloorMap(environment.files[1]->workload);

  // The store that the read and write rows use: the typical files, loaded
  // the way a host loads them. It never writes them back.
  tessel::prefs::SetPaths(environment.files[1]->private_path_text,
                          environment.files[1]->shared_path_text);
  tessel::prefs::SetSavePrefsFlag(false, false);

  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  tessel::prefs::Destroy();
  return 0;
}
