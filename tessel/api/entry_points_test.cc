#include "tessel/api/entry_points.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tessel/api/overrides.h"
#include "tessel/api/preferences_json.h"
#include "tessel/testing/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tessel {
namespace prefs {
namespace {

using testing::PathText;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using JsonSingleton = utils::Singleton<PreferencesJson>;

class EntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_file_ = dir_.File("private.json");
    shared_file_ = dir_.File("shared.json");
  }
  void TearDown() override {
    SetSavePrefsFlag(false, false);
    Destroy();
  }
  void UseFiles() { SetPaths(PathText(private_file_), PathText(shared_file_)); }

  TempDir dir_;
  std::filesystem::path private_file_;
  std::filesystem::path shared_file_;
};

TEST_F(EntryPointsTest, GetBeforeSetPathsIsAnEmptyJsonStore) {
  IPreferences& store = Get();
  EXPECT_NE(dynamic_cast<PreferencesJson*>(&store), nullptr);
  EXPECT_EQ(&store, JsonSingleton::Peek());
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kThisComputerOnly)
      << "nothing loaded: the level map is empty";
  EXPECT_TRUE(GetSavePrefsFlag());
  EXPECT_EQ(PreferencesExist(), kNoPrefsBits);
}

TEST_F(EntryPointsTest, SetPathsReloadsOnlyWhenAPathChanged) {
  WriteBytes(private_file_, "{\"This Computer Only\": {\"C\": {\"k\": 1}}}");
  UseFiles();
  EXPECT_EQ(Get().ReadInt("C", "k", 0), 1);
  EXPECT_EQ(Get().GetLevel("Preferences", "AutoSave"), kSharedForAllComputers);

  // A change in memory survives a SetPaths that loads nothing.
  Get().WriteInt("C", "k", 2);
  SetPaths(PathText(private_file_), PathText(shared_file_), "anything");
  EXPECT_EQ(Get().ReadInt("C", "k", 0), 2);

  // Letter case counts: the same files under another spelling reload.
  const std::string upper = dir_.File("PRIVATE.JSON").string();
  WriteBytes(dir_.File("PRIVATE.JSON"),
             "{\"This Computer Only\": {\"C\": {\"k\": 3}}}");
  SetPaths(PathText(upper), PathText(shared_file_));
  EXPECT_EQ(Get().ReadInt("C", "k", 0), 3);
}

TEST_F(EntryPointsTest, DestroySavesChangesAndStartsAFreshStore) {
  UseFiles();
  Get().WriteInt("C", "k", 5);
  Destroy();
  EXPECT_THAT(ReadBytes(private_file_), ::testing::HasSubstr("\"k\": 5"));
  EXPECT_EQ(JsonSingleton::Peek(), nullptr);

  IPreferences& fresh = Get();
  EXPECT_EQ(fresh.ReadInt("C", "k", 0), 0) << "fresh and empty";
  EXPECT_TRUE(dynamic_cast<PreferencesJson&>(fresh).GetPrivatePath().IsEmpty());
}

TEST_F(EntryPointsTest, DestroyWithoutAStoreOrWithoutSaveWritesNothing) {
  Destroy();  // creates and destroys a store with no changes and no paths
  EXPECT_EQ(JsonSingleton::Peek(), nullptr);

  UseFiles();  // both missing: the store is dirty
  Get().WriteInt("C", "k", 5);
  SetSavePrefsFlag(false, false);
  EXPECT_FALSE(GetSavePrefsFlag());
  Destroy();
  EXPECT_FALSE(std::filesystem::exists(private_file_));
  EXPECT_FALSE(std::filesystem::exists(shared_file_));
}

TEST_F(EntryPointsTest, PreferencesExistSetsABitPerLevelWithData) {
  UseFiles();
  Get().WriteInt("Cat", "k", 1);                         // level 0
  Get().WriteInt("PrintOptions", "PixelsPerInch", 300);  // level 2
  EXPECT_EQ(PreferencesExist(), 5);
  EXPECT_EQ(PreferencesExist(kAllPrefsBits), 5) << "the argument is not read";
  {
    ShareLevelOverride level(kIOSOnly);
    Get().WriteInt("Cat", "k", 1);
  }
  EXPECT_EQ(PreferencesExist(), 5 | (1 << 5));
}

// A child process writes through the entry points and returns from main
// without Destroy: the exit-time destroy saves the files.
TESSEL_TEST_CHILD(write_and_exit) {
  SetPaths(args.at(0).c_str(), args.at(1).c_str());
  Get().WriteString("Child", "said", "hello");
  return 0;
}

TEST_F(EntryPointsTest, NormalExitWithoutDestroySavesTheFiles) {
  ASSERT_EQ(testing::RunChild("write_and_exit",
                              {private_file_.string(), shared_file_.string()}),
            0);
  EXPECT_THAT(ReadBytes(private_file_),
              ::testing::HasSubstr("\"said\": \"hello\""));
  EXPECT_THAT(ReadBytes(shared_file_), ::testing::HasSubstr("\"timestamp\""));
}

// ThreadSanitizer's interceptor of atexit runs the handlers that a shared
// library registers at process exit instead of when the library is unloaded
// (it drops the library's handle), so under it a library that registered one
// is never unloaded: the handler would run after its code was unmapped.
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnloadRunsHandlers = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnloadRunsHandlers = false;
#else
constexpr bool kUnloadRunsHandlers = true;
#endif
#else
constexpr bool kUnloadRunsHandlers = true;
#endif

// The shared library, loaded as a host loads it, with its symbols looked up
// by their mangled names.
class SharedLibrary {
 public:
  SharedLibrary() {
    std::string library = TESSEL_TEST_SHARED_LIBRARY;
#if defined(_WIN32)
    if (!library.empty() && library[0] == '/') library = "Z:" + library;
    module_ = LoadLibraryA(library.c_str());
    if (module_ == nullptr) error_ = library;
#else
    module_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module_ == nullptr) error_ = dlerror();
#endif
  }
  ~SharedLibrary() { Unload(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return module_ != nullptr; }
  const std::string& error() const { return error_; }

  // The function `mangled_name`, or null.
  template <typename Function>
  Function Find(const char* mangled_name) const {
#if defined(_WIN32)
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(module_, mangled_name)));
#else
    return reinterpret_cast<Function>(dlsym(module_, mangled_name));
#endif
  }

  void Unload() {
    if (module_ == nullptr || !kUnloadRunsHandlers) return;
#if defined(_WIN32)
    FreeLibrary(module_);
#else
    dlclose(module_);
#endif
    module_ = nullptr;
  }

 private:
#if defined(_WIN32)
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
  std::string error_;
};

using GetFn = IPreferences& (*)();
const char kGet[] = "_ZN6tessel5prefs3GetEv";

// Loads the shared library itself, writes through its entry points and
// unloads it: the unload saves the files.
TEST_F(EntryPointsTest, UnloadingTheLibrarySavesTheFiles) {
  if (!kUnloadRunsHandlers) GTEST_SKIP() << "unloading runs no handlers here";
  using SetPathsFn = void (*)(const tessel_ustring&, const tessel_ustring&,
                              const tessel_ustring&);
  const char kSetPaths[] =
      "_ZN6tessel5prefs8SetPathsERKNS_5utils14tessel_ustringES4_S4_";
  SharedLibrary library;
  ASSERT_TRUE(library.loaded()) << library.error();
  auto set_paths = library.Find<SetPathsFn>(kSetPaths);
  auto get = library.Find<GetFn>(kGet);
  ASSERT_NE(set_paths, nullptr);
  ASSERT_NE(get, nullptr);
  set_paths(PathText(private_file_), PathText(shared_file_), tessel_ustring());
  get().WriteInt("Unload", "k", 42);
  EXPECT_FALSE(std::filesystem::exists(private_file_));
  library.Unload();
  EXPECT_THAT(ReadBytes(private_file_), ::testing::HasSubstr("\"k\": 42"));
}

// A host that reaches the JSON store through Singleton<PreferencesJson>, as
// tessel/api/preferences_json.h offers, gets the library's one store: the
// store that prefs::Get returns, not a second one that nobody saves.
TEST_F(EntryPointsTest, TheJsonSingletonOfAHostIsTheLibrarysStore) {
  using InstanceFn = PreferencesJson& (*)();
  using PeekFn = PreferencesJson* (*)();
  SharedLibrary library;
  ASSERT_TRUE(library.loaded()) << library.error();
  auto get = library.Find<GetFn>(kGet);
  auto singleton_get = library.Find<InstanceFn>(
      "_ZN6tessel5utils9SingletonINS_5prefs15PreferencesJsonEE3GetEv");
  auto singleton_peek = library.Find<PeekFn>(
      "_ZN6tessel5utils9SingletonINS_5prefs15PreferencesJsonEE4PeekEv");
  ASSERT_NE(get, nullptr);
  ASSERT_NE(singleton_get, nullptr) << "not exported by the library";
  ASSERT_NE(singleton_peek, nullptr) << "not exported by the library";
  EXPECT_EQ(singleton_peek(), nullptr);
  IPreferences& store = get();
  EXPECT_EQ(static_cast<IPreferences*>(singleton_peek()), &store);
  EXPECT_EQ(static_cast<IPreferences*>(&singleton_get()), &store);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
