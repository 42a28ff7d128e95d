// Several processes on one pair of preference files: this test program runs
// copies of itself (and the command-line tool) as the other processes. Each
// child pauses at a chosen point (between its load and its save, or inside
// its save with the lock files held) until the parent creates a file, so
// every interleaving below is the one it names.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessel/json_store/json_common.h"
#include "tessel/json_store/json_files_testing.h"
#include "tessel/testing/test_support.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tessel {
namespace prefs {
namespace {

using testing::PathText;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr auto kPatience = std::chrono::seconds(60);

// True once `path` exists; false after kPatience.
bool WaitForFile(const std::filesystem::path& path) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::error_code ec;
  while (!std::filesystem::exists(path, ec)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void Touch(const std::filesystem::path& path) { WriteBytes(path, "x"); }

// A process started without waiting for it.
class Process {
 public:
  // Runs `program` with `args`; `program` empty: this test program as the
  // child `child` (see TESSEL_TEST_CHILD).
  static Process Child(const std::string& child,
                       const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"--tessel-child", child};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(testing::SelfPath().string(), argv);
  }

  Process(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> text = {program};
    text.insert(text.end(), args.begin(), args.end());
#if defined(_WIN32)
    // The C runtime joins the arguments with spaces: each is quoted (none
    // holds a quote or ends in a backslash).
    std::vector<std::string> quoted;
    for (const std::string& a : text) quoted.push_back("\"" + a + "\"");
    std::vector<const char*> argv;
    for (const std::string& a : quoted) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    handle_ = _spawnv(_P_NOWAIT, program.c_str(), argv.data());
    started_ = handle_ != -1;
#else
    std::vector<char*> argv;
    for (std::string& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    started_ = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(),
                           environ) == 0;
#endif
  }
  Process(Process&& other) noexcept
      : started_(other.started_),
        exited_status_(other.exited_status_),
#if defined(_WIN32)
        handle_(other.handle_)
#else
        pid_(other.pid_)
#endif
  {
    other.started_ = false;
  }
  ~Process() {
    if (started_) {
      Kill();
      Wait();
    }
  }

  // The exit status; -1 when not started or killed (POSIX), the code that
  // Kill gave (Windows).
  int Wait() {
    if (!started_) return exited_status_;
    started_ = false;
#if defined(_WIN32)
    int status = -1;
    if (_cwait(&status, handle_, 0) == -1) return -1;
    return status;
#else
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }

  void Kill() {
    if (!started_) return;
#if defined(_WIN32)
    TerminateProcess(reinterpret_cast<HANDLE>(handle_), 9);
#else
    kill(pid_, SIGKILL);
#endif
  }

  // True while the process runs.
  bool Running() {
    if (!started_) return false;
#if defined(_WIN32)
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), 0) ==
           WAIT_TIMEOUT;
#else
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    started_ = false;
    exited_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
#endif
  }

 private:
  bool started_ = false;
  int exited_status_ = -1;
#if defined(_WIN32)
  intptr_t handle_ = -1;
#else
  pid_t pid_ = 0;
#endif
};

std::unique_ptr<JsonCommon> LoadedStore(const std::string& private_path,
                                        const std::string& shared_path) {
  auto store = std::make_unique<JsonCommon>();
  store->SetFilePaths(PathText(private_path), PathText(shared_path));
  store->SetSavePrefsFlag(false, false);
  store->LoadPreferences();
  return store;
}

bool Saved(JsonCommon& store) {
  return store.GetPrivateFileStatus().save == FileSaveResult::kSaved &&
         store.GetSharedFileStatus().save == FileSaveResult::kSaved &&
         !store.IsDirty();
}

// What the lock hook of a child does: create `signal`, then wait for
// `release`.
std::filesystem::path hook_signal;
std::filesystem::path hook_release;
void PauseWithLocksHeld() {
  Touch(hook_signal);
  WaitForFile(hook_release);
}

// Loads, writes Units/<key> = value, creates <loaded>, waits for <go>,
// saves. Exit 0 when both files were saved.
// args: private shared key value loaded go
TESSEL_TEST_CHILD(load_pause_save) {
  auto store = LoadedStore(args[0], args[1]);
  store->WriteInt("Units", args[2].c_str(), std::stoi(args[3]));
  Touch(args[4]);
  if (!WaitForFile(args[5])) return 2;
  store->SavePreferences();
  return Saved(*store) ? 0 : 1;
}

// Loads, writes Units/<key> = value and saves, pausing inside the save with
// the lock files held: creates <locked>, waits for <release>.
// args: private shared key value locked release
TESSEL_TEST_CHILD(save_holding_lock) {
  auto store = LoadedStore(args[0], args[1]);
  store->WriteInt("Units", args[2].c_str(), std::stoi(args[3]));
  hook_signal = args[4];
  hook_release = args[5];
  SetSaveLockedHookForTesting(&PauseWithLocksHeld);
  store->SavePreferences();
  return Saved(*store) ? 0 : 1;
}

// Loads, writes Units/<key> = value and saves, waiting <wait_ms> at most for
// the locks. Exit 0 when both saves succeeded, 3 when both timed out and
// the store stayed dirty, 1 otherwise.
// args: private shared key value wait_ms
TESSEL_TEST_CHILD(save_with_wait) {
  auto store = LoadedStore(args[0], args[1]);
  store->WriteInt("Units", args[2].c_str(), std::stoi(args[3]));
  SetSaveLockWaitForTesting(std::chrono::milliseconds(std::stoi(args[4])));
  store->SavePreferences();
  if (Saved(*store)) return 0;
  const bool timed_out =
      store->GetPrivateFileStatus().reason.find("timed out") !=
          std::string::npos &&
      store->GetSharedFileStatus().reason.find("timed out") !=
          std::string::npos &&
      store->GetPrivateFileStatus().save == FileSaveResult::kFailed &&
      store->IsDirty();
  return timed_out ? 3 : 1;
}

// The stress child's log: each save appends what it writes while it holds
// the lock files, so the log's order is the order of the saves.
std::string stress_log;
std::string stress_pending;
void LogPendingSave() {
  std::FILE* log = std::fopen(stress_log.c_str(), "ab");
  if (log == nullptr) return;
  std::fputs(stress_pending.c_str(), log);
  std::fclose(log);
}

// The stress test's pairs: five in the private file, one in the shared one.
constexpr int kStressPairs = 6;
void StressPair(int index, const char** category, std::string* key) {
  if (index == kStressPairs - 1) {
    *category = "Preferences";
    *key = "AutoSaveFreq";
  } else {
    *category = "Stress";
    *key = "k" + std::to_string(index);
  }
}

// Loads, creates <ready>, waits for <go>, then saves <saves> times, each
// time one or two random pairs with values unique to this child and save.
// args: private shared log child_index saves ready go
TESSEL_TEST_CHILD(stress_saver) {
  auto store = LoadedStore(args[0], args[1]);
  stress_log = args[2];
  const int child = std::stoi(args[3]);
  const int saves = std::stoi(args[4]);
  Touch(args[5]);
  if (!WaitForFile(args[6])) return 2;
  std::mt19937 random(static_cast<unsigned>(child) * 7919u + 1u);
  SetSaveLockedHookForTesting(&LogPendingSave);
  for (int save = 0; save < saves; ++save) {
    stress_pending.clear();
    const int pairs = 1 + static_cast<int>(random() % 2);
    for (int p = 0; p < pairs; ++p) {
      const int index = static_cast<int>(random() % kStressPairs);
      const int value = child * 100000 + save * 10 + p;
      const char* category = nullptr;
      std::string key;
      StressPair(index, &category, &key);
      store->WriteInt(category, key.c_str(), value);
      stress_pending +=
          std::to_string(index) + " " + std::to_string(value) + "\n";
    }
    store->SavePreferences();
    if (!Saved(*store)) return 1;
  }
  return 0;
}

class ProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_ = dir_.File("private.json").string();
    shared_ = dir_.File("shared.json").string();
    WriteBytes(private_,
               "{\"This Computer Only\": {\"Units\": {\"Zoom\": 1}}}");
  }
  std::string Marker(const std::string& name) {
    return dir_.File(name).string();
  }
  int UnitsValue(const char* key) {
    return LoadedStore(private_, shared_)->ReadInt("Units", key, -1);
  }

  TempDir dir_;
  std::string private_;
  std::string shared_;
};

TEST_F(ProcessesTest, LoadLoadSaveSaveKeepsBothProcessesChanges) {
  Process first = Process::Child(
      "load_pause_save",
      {private_, shared_, "A", "10", Marker("loaded-a"), Marker("go-a")});
  Process second = Process::Child(
      "load_pause_save",
      {private_, shared_, "B", "20", Marker("loaded-b"), Marker("go-b")});
  ASSERT_TRUE(WaitForFile(Marker("loaded-a")));
  ASSERT_TRUE(WaitForFile(Marker("loaded-b")));
  Touch(Marker("go-a"));
  EXPECT_EQ(first.Wait(), 0);
  Touch(Marker("go-b"));
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(UnitsValue("A"), 10);
  EXPECT_EQ(UnitsValue("B"), 20);
  EXPECT_EQ(UnitsValue("Zoom"), 1);
}

TEST_F(ProcessesTest, ASaveWaitsWhileAnotherHoldsTheLockThenMerges) {
  Process holder = Process::Child(
      "save_holding_lock",
      {private_, shared_, "A", "10", Marker("locked"), Marker("release")});
  ASSERT_TRUE(WaitForFile(Marker("locked")));
  // Loaded before the holder's save wrote anything.
  Process waiter =
      Process::Child("save_with_wait", {private_, shared_, "B", "20", "20000"});
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(waiter.Running()) << "the save did not wait for the lock";
  Touch(Marker("release"));
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(waiter.Wait(), 0);
  EXPECT_EQ(UnitsValue("A"), 10);
  EXPECT_EQ(UnitsValue("B"), 20);
}

TEST_F(ProcessesTest, ASaveThatCannotHaveTheLockFailsAndStaysDirty) {
  const std::string before = ReadBytes(private_);
  Process holder = Process::Child(
      "save_holding_lock",
      {private_, shared_, "A", "10", Marker("locked"), Marker("release")});
  ASSERT_TRUE(WaitForFile(Marker("locked")));
  Process waiter =
      Process::Child("save_with_wait", {private_, shared_, "B", "20", "200"});
  EXPECT_EQ(waiter.Wait(), 3);
  EXPECT_EQ(ReadBytes(private_), before);
  Touch(Marker("release"));
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(UnitsValue("A"), 10);
  EXPECT_EQ(UnitsValue("B"), -1);
}

TEST_F(ProcessesTest, AProcessKilledHoldingTheLockReleasesIt) {
  auto store = LoadedStore(private_, shared_);
  store->WriteInt("Units", "Mine", 5);
  Process holder = Process::Child(
      "save_holding_lock",
      {private_, shared_, "A", "10", Marker("locked"), Marker("release")});
  ASSERT_TRUE(WaitForFile(Marker("locked")));
  holder.Kill();
  EXPECT_NE(holder.Wait(), 0);
  // A lock left behind would time the save out and fail it.
  store->SavePreferences();
  EXPECT_TRUE(Saved(*store)) << store->GetPrivateFileStatus().reason;
  EXPECT_EQ(UnitsValue("Mine"), 5);
  EXPECT_EQ(UnitsValue("A"), -1) << "the killed save wrote nothing";
  EXPECT_TRUE(std::filesystem::exists(private_ + ".lock"));
}

// Many saves of a few pairs from several processes at once: at the end each
// pair holds the value of the last save that wrote it, and both files load.
TEST_F(ProcessesTest, ConcurrentSavesEndWithEachPairsLastSave) {
#if defined(_WIN32)
  constexpr int kChildren = 3;
  constexpr int kSaves = 15;
#else
  constexpr int kChildren = 6;
  constexpr int kSaves = 40;
#endif
  const std::string log = Marker("saves.log");
  std::vector<Process> children;
  for (int child = 0; child < kChildren; ++child) {
    children.push_back(Process::Child(
        "stress_saver",
        {private_, shared_, log, std::to_string(child), std::to_string(kSaves),
         Marker("ready-" + std::to_string(child)), Marker("go")}));
  }
  // All have loaded before the first save.
  for (int child = 0; child < kChildren; ++child) {
    ASSERT_TRUE(WaitForFile(Marker("ready-" + std::to_string(child))));
  }
  Touch(Marker("go"));
  for (Process& child : children) EXPECT_EQ(child.Wait(), 0);

  std::map<int, int> last;
  std::istringstream lines(ReadBytes(log));
  int index = 0;
  int value = 0;
  int entries = 0;
  while (lines >> index >> value) {
    last[index] = value;
    ++entries;
  }
  EXPECT_GE(entries, kChildren * kSaves);
  auto store = LoadedStore(private_, shared_);
  ASSERT_EQ(store->GetPrivateFileStatus().load, FileLoadResult::kLoaded);
  ASSERT_EQ(store->GetSharedFileStatus().load, FileLoadResult::kLoaded);
  for (const auto& [pair, expected] : last) {
    const char* category = nullptr;
    std::string key;
    StressPair(pair, &category, &key);
    EXPECT_EQ(store->ReadInt(category, key.c_str(), -1), expected)
        << category << "/" << key;
  }
  EXPECT_EQ(store->ReadInt("Units", "Zoom", -1), 1);
}

#if defined(TESSEL_TEST_TOOL)
// The tool saves through the library: concurrent runs each keep their key.
TEST_F(ProcessesTest, ConcurrentToolRunsKeepEveryKey) {
#if defined(_WIN32)
  constexpr int kRuns = 12;  // Wine starts each process slowly
#else
  constexpr int kRuns = 50;
#endif
  std::vector<Process> runs;
  for (int run = 0; run < kRuns; ++run) {
    runs.emplace_back(
        TESSEL_TEST_TOOL,
        std::vector<std::string>{"--private", private_, "--shared", shared_,
                                 "set", "Units", "Run" + std::to_string(run),
                                 std::to_string(run)});
  }
  for (Process& run : runs) EXPECT_EQ(run.Wait(), 0);
  auto store = LoadedStore(private_, shared_);
  for (int run = 0; run < kRuns; ++run) {
    EXPECT_EQ(
        store->ReadInt("Units", ("Run" + std::to_string(run)).c_str(), -1),
        run);
  }
  EXPECT_EQ(store->ReadInt("Units", "Zoom", -1), 1);
}
#endif

}  // namespace
}  // namespace prefs
}  // namespace tessel
