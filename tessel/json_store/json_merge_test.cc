// Saves that merge: two stores on the same files (as two processes would
// be), files changed or replaced underneath a store, and files that cannot
// be read or are too large.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessel/json_store/json_common.h"
#include "tessel/json_store/json_files_testing.h"
#include "tessel/platform/env.h"
#include "tessel/platform/file_lock.h"
#include "tessel/testing/fault_env.h"
#include "tessel/testing/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace tessel {
namespace prefs {
namespace {

using ::testing::HasSubstr;
using testing::PathText;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Fails the reading steps of whole-file reads of one path, as a file that
// this process may not read would.
class UnreadableFileEnv : public platform::Env {
 public:
  explicit UnreadableFileEnv(const std::filesystem::path& path)
      : path_(PathText(path)) {}

  platform::FileError BeforeStep(platform::FileStep step,
                                 const utils::tessel_ustring& path) override {
    if ((step == platform::FileStep::kOpen ||
         step == platform::FileStep::kRead) &&
        path == path_) {
      ++refused_;
      return platform::FileError{platform::FileErrorKind::kPermissionDenied,
                                 13};
    }
    return platform::FileError();
  }
  int refused() const { return refused_; }

 private:
  utils::tessel_ustring path_;
  int refused_ = 0;
};

// Refuses every read: a save that reads nothing passes through it.
class NoReadsEnv : public platform::Env {
 public:
  platform::FileError BeforeStep(platform::FileStep step,
                                 const utils::tessel_ustring&) override {
    if (step == platform::FileStep::kOpen ||
        step == platform::FileStep::kRead) {
      ++reads_;
      return platform::FileError{platform::FileErrorKind::kIoError, 5};
    }
    return platform::FileError();
  }
  int reads() const { return reads_; }

 private:
  int reads_ = 0;
};

// "Units" is not in the share-level table: it lives in the private file.
// "Preferences"/"AutoSave" and "AutoSaveFreq" live in the shared file.
const char kSeedPrivate[] =
    "{\"This Computer Only\": {"
    "\"Units\": {\"Zoom\": 100, \"Grid\": 1},"
    "\"Keep\": {\"a\": 1, \"b\": 2},"
    "\"Recent Files\": {\"count\": 3, \"value0\": \"x\", \"value1\": \"y\","
    " \"value2\": \"z\"},"
    "\"Box.dictionary\": {\"w\": 1, \"h\": 2}}}";
const char kSeedShared[] =
    "{\"Shared for All Computers\": {\"Preferences\": {\"AutoSave\": true,"
    " \"AutoSaveFreq\": 5}}}";

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_file_ = dir_.File("private.json");
    shared_file_ = dir_.File("shared.json");
    WriteBytes(private_file_, kSeedPrivate);
    WriteBytes(shared_file_, kSeedShared);
  }

  std::unique_ptr<JsonCommon> LoadedStore() {
    auto store = std::make_unique<JsonCommon>();
    store->SetFilePaths(PathText(private_file_), PathText(shared_file_));
    store->SetSavePrefsFlag(false, false);
    store->LoadPreferences();
    return store;
  }

  // The private file's own name and, where links are made here, a link to
  // it.
  std::vector<std::filesystem::path> NamesOfThePrivateFile() {
    std::vector<std::filesystem::path> names = {private_file_};
#if !defined(_WIN32)
    std::filesystem::create_symlink(private_file_, dir_.File("link.json"));
    names.push_back(dir_.File("link.json"));
#endif
    return names;
  }

  TempDir dir_;
  std::filesystem::path private_file_;
  std::filesystem::path shared_file_;
};

TEST_F(MergeTest, LoadLoadSaveSaveKeepsBothStoresChanges) {
  auto first = LoadedStore();
  auto second = LoadedStore();
  first->WriteInt("Units", "Zoom", 150);
  first->WriteInt("Preferences", "AutoSaveFreq", 10);
  second->WriteInt("Units", "Grid", 2);
  second->WriteBool("Preferences", "AutoSave", false);
  first->SavePreferences();
  second->SavePreferences();

  EXPECT_FALSE(second->IsDirty());
  // The second store now holds the first one's changes as well.
  EXPECT_EQ(second->ReadInt("Units", "Zoom", 0), 150);
  EXPECT_EQ(second->ReadInt("Preferences", "AutoSaveFreq", 0), 10);

  auto reloaded = LoadedStore();
  EXPECT_EQ(reloaded->ReadInt("Units", "Zoom", 0), 150);
  EXPECT_EQ(reloaded->ReadInt("Units", "Grid", 0), 2);
  EXPECT_EQ(reloaded->ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_FALSE(reloaded->ReadBool("Preferences", "AutoSave", true));
  EXPECT_EQ(reloaded->ReadInt("Keep", "a", 0), 1);
}

TEST_F(MergeTest, PerPairTheLastSaveWins) {
  auto first = LoadedStore();
  auto second = LoadedStore();
  first->WriteInt("Units", "Zoom", 150);
  second->WriteInt("Units", "Zoom", 175);
  second->SavePreferences();
  first->SavePreferences();
  EXPECT_EQ(LoadedStore()->ReadInt("Units", "Zoom", 0), 150);
}

// Each kind of change, made by a store whose file another store has saved
// since it was loaded: the change reaches the file, and the other store's
// change ("Other"/"k") stays.
TEST_F(MergeTest, EveryKindOfChangeIsAppliedOnTopOfTheFile) {
  struct Case {
    const char* name;
    std::function<void(JsonCommon&)> change;
    std::function<void(JsonCommon&)> check;
  };
  const Case cases[] = {
      {"write", [](JsonCommon& s) { s.WriteString("Keep", "a", "new"); },
       [](JsonCommon& s) {
         EXPECT_EQ(s.ReadString("Keep", "a", "").ToUtf8(), "new");
         EXPECT_EQ(s.ReadInt("Keep", "b", 0), 2);
       }},
      {"delete pair", [](JsonCommon& s) { s.DeletePreference("Keep", "a"); },
       [](JsonCommon& s) {
         EXPECT_FALSE(s.IsPreferenceSet("Keep", "a"));
         EXPECT_EQ(s.ReadInt("Keep", "b", 0), 2);
       }},
      {"delete category: it goes whole, the other store's key in it too",
       [](JsonCommon& s) { s.DeleteCategory("Keep"); },
       [](JsonCommon& s) { EXPECT_FALSE(s.CategoryExists("Keep")); }},
      {"remove all but one",
       [](JsonCommon& s) { s.RemoveAllPreferencesExcept("Units", "Grid"); },
       [](JsonCommon& s) {
         EXPECT_EQ(s.ReadInt("Units", "Grid", 0), 1);
         EXPECT_FALSE(s.IsPreferenceSet("Units", "Zoom"));
         EXPECT_FALSE(s.IsPreferenceSet("Keep", "a"));
         EXPECT_FALSE(s.IsPreferenceSet("Recent Files", "count"));
         // Kept: pairs the other store wrote after this one's load are not
         // among the ones this store removed.
         EXPECT_EQ(s.ReadInt("Keep", "c", 0), 3);
       }},
      {"string vector shrinks",
       [](JsonCommon& s) { s.WriteStringVector("Recent Files", {"only"}); },
       [](JsonCommon& s) {
         IPreferences::StringVector values;
         EXPECT_TRUE(s.ReadStringVector("Recent Files", values));
         ASSERT_EQ(values.size(), 1u);
         EXPECT_EQ(values[0].ToUtf8(), "only");
         EXPECT_FALSE(s.IsPreferenceSet("Recent Files", "value2"));
       }},
      {"dictionary rewritten",
       [](JsonCommon& s) {
         utils::Dictionary box;
         box.SetValue("d", Variant(3));
         s.WriteDictionary("Box", box);
       },
       [](JsonCommon& s) {
         EXPECT_EQ(s.ReadInt("Box.dictionary", "d", 0), 3);
         EXPECT_FALSE(s.IsPreferenceSet("Box.dictionary", "w"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(private_file_, kSeedPrivate);
    WriteBytes(shared_file_, kSeedShared);
    auto store = LoadedStore();
    auto other = LoadedStore();
    other->WriteInt("Other", "k", 7);
    other->WriteInt("Keep", "c", 3);
    other->SavePreferences();
    c.change(*store);
    store->SavePreferences();
    ASSERT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
    auto reloaded = LoadedStore();
    c.check(*reloaded);
    EXPECT_EQ(reloaded->ReadInt("Other", "k", 0), 7);
    // What the store holds now is what the file holds.
    c.check(*store);
  }
}

TEST_F(MergeTest, WithoutMergingTheLastSaveReplacesTheWholeFile) {
  auto first = LoadedStore();
  auto second = LoadedStore();
  second->SetMergeOnSave(false);
  EXPECT_FALSE(second->GetMergeOnSave());
  first->WriteInt("Units", "Zoom", 150);
  second->WriteInt("Units", "Grid", 2);
  first->SavePreferences();
  second->SavePreferences();
  auto reloaded = LoadedStore();
  EXPECT_EQ(reloaded->ReadInt("Units", "Zoom", 0), 100);
  EXPECT_EQ(reloaded->ReadInt("Units", "Grid", 0), 2);
}

// A file-sync client writes the shared file elsewhere and renames it over
// the one the store loaded.
TEST_F(MergeTest, AFileReplacedUnderneathKeepsBothSidesChanges) {
  auto store = LoadedStore();
  store->WriteInt("Preferences", "AutoSaveFreq", 10);
  const auto incoming = dir_.File("incoming.tmp");
  WriteBytes(incoming,
             "{\"Shared for All Computers\": {\"Preferences\": {"
             "\"AutoSave\": false, \"AutoSaveFreq\": 5, \"Synced\": 1}}}");
  std::filesystem::rename(incoming, shared_file_);
  store->Synchronize();
  auto reloaded = LoadedStore();
  EXPECT_EQ(reloaded->ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  EXPECT_FALSE(reloaded->ReadBool("Preferences", "AutoSave", true));
  // The store holds the synced pair now ("Synced" is no known pair, so it is
  // looked up in its level directly).
  const CategoryValueMap& shared =
      store->GetLevelValues(kSharedForAllComputers);
  ASSERT_EQ(shared.count("Preferences"), 1u);
  EXPECT_EQ(shared.at("Preferences").count("Synced"), 1u);
}

TEST_F(MergeTest, AnUnchangedFileIsWrittenWithoutBeingReadAgain) {
  auto store = LoadedStore();
  store->WriteInt("Units", "Zoom", 150);
  NoReadsEnv env;
  {
    platform::ScopedEnvForTesting scoped(&env);
    store->SavePreferences();
  }
  EXPECT_EQ(env.reads(), 0);
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  EXPECT_EQ(store->GetSharedFileStatus().save, FileSaveResult::kSaved);
  EXPECT_EQ(LoadedStore()->ReadInt("Units", "Zoom", 0), 150);
}

TEST_F(MergeTest, AFileThatCannotBeReadAtSaveIsNotReplaced) {
  auto store = LoadedStore();
  store->WriteInt("Units", "Zoom", 150);
  auto other = LoadedStore();
  other->WriteInt("Units", "Grid", 2);
  other->SavePreferences();
  const std::string on_disk = ReadBytes(private_file_);

  UnreadableFileEnv env(private_file_);
  {
    platform::ScopedEnvForTesting scoped(&env);
    store->SavePreferences();
  }
  EXPECT_GT(env.refused(), 0);
  EXPECT_EQ(ReadBytes(private_file_), on_disk);
  const FileStatus status = store->GetPrivateFileStatus();
  EXPECT_EQ(status.save, FileSaveResult::kFailed);
  EXPECT_THAT(status.reason, HasSubstr("permission denied"));
  EXPECT_EQ(status.system_code, 13u);
  EXPECT_TRUE(store->IsDirty());
  EXPECT_EQ(store->GetSharedFileStatus().save, FileSaveResult::kSaved);

  // Readable again: the next save merges, and nothing is lost.
  store->SavePreferences();
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  EXPECT_TRUE(store->GetPrivateFileStatus().reason.empty());
  EXPECT_FALSE(store->IsDirty());
  auto reloaded = LoadedStore();
  EXPECT_EQ(reloaded->ReadInt("Units", "Zoom", 0), 150);
  EXPECT_EQ(reloaded->ReadInt("Units", "Grid", 0), 2);
}

#if defined(_WIN32)
// Another program holds the file open without sharing it: the save that
// would read it fails with the system's reason and replaces nothing.
TEST_F(MergeTest, AFileHeldOpenElsewhereIsNotReplaced) {
  auto store = LoadedStore();
  store->WriteInt("Units", "Zoom", 150);
  WriteBytes(private_file_, "{\"This Computer Only\": {\"Units\": {}}}");
  const HANDLE held =
      CreateFileW(private_file_.wstring().c_str(), GENERIC_READ, 0, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  store->SavePreferences();
  CloseHandle(held);
  const FileStatus status = store->GetPrivateFileStatus();
  EXPECT_EQ(status.save, FileSaveResult::kFailed);
  EXPECT_FALSE(status.reason.empty());
  EXPECT_NE(status.system_code, 0u);
  EXPECT_TRUE(store->IsDirty());
  EXPECT_EQ(ReadBytes(private_file_),
            "{\"This Computer Only\": {\"Units\": {}}}");
  store->SavePreferences();
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  EXPECT_EQ(LoadedStore()->ReadInt("Units", "Zoom", 0), 150);
}
#endif

TEST_F(MergeTest, AFileThatCouldNotBeReadAtLoadIsReadBeforeItIsReplaced) {
  std::unique_ptr<JsonCommon> store;
  UnreadableFileEnv env(private_file_);
  {
    platform::ScopedEnvForTesting scoped(&env);
    store = LoadedStore();
  }
  EXPECT_EQ(store->GetPrivateFileStatus().load, FileLoadResult::kUnreadable);
  EXPECT_THAT(store->GetPrivateFileStatus().reason,
              HasSubstr("permission denied"));
  store->WriteInt("Units", "Zoom", 150);

  // Still unreadable at the save: nothing is replaced.
  {
    platform::ScopedEnvForTesting scoped(&env);
    store->SavePreferences();
  }
  EXPECT_EQ(ReadBytes(private_file_), kSeedPrivate);
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kFailed);
  EXPECT_TRUE(store->IsDirty());

  // Readable now, even with merging off: the file's pairs stay.
  store->SetMergeOnSave(false);
  store->SavePreferences();
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  store->SetMergeOnSave(true);
  store->WriteInt("Units", "Grid", 3);
  store->SavePreferences();
  auto reloaded = LoadedStore();
  EXPECT_EQ(reloaded->ReadInt("Units", "Grid", 0), 3);
}

TEST_F(MergeTest, AFileAboveTheSizeLimitIsNeitherLoadedNorReplaced) {
  const std::string head = "{\"This Computer Only\": {}}";
  WriteBytes(private_file_, head);
  std::filesystem::resize_file(private_file_, kMaxPreferenceFileSize + 1);
  auto store = LoadedStore();
  const FileStatus loaded = store->GetPrivateFileStatus();
  EXPECT_EQ(loaded.load, FileLoadResult::kTooLarge);
  EXPECT_THAT(loaded.reason, HasSubstr("too large"));
  EXPECT_EQ(store->GetSharedFileStatus().load, FileLoadResult::kLoaded);

  store->WriteInt("Units", "Zoom", 150);
  store->SavePreferences();
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kFailed);
  EXPECT_TRUE(store->IsDirty());
  EXPECT_EQ(std::filesystem::file_size(private_file_),
            kMaxPreferenceFileSize + 1);
  EXPECT_EQ(ReadBytes(private_file_).substr(0, head.size()), head);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("private.json.bad")));
}

// A file that did not load and was then emptied by someone else holds
// nothing to keep: the save goes ahead.
TEST_F(MergeTest, AFileEmptiedAfterAFailedLoadDoesNotBlockSaving) {
  WriteBytes(private_file_, "{\"This Computer Only\": {oops");
  auto store = LoadedStore();
  EXPECT_EQ(store->GetPrivateFileStatus().load, FileLoadResult::kNotJson);
  WriteBytes(private_file_, "");
  store->WriteInt("Units", "Zoom", 150);
  store->SavePreferences();
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  EXPECT_EQ(LoadedStore()->ReadInt("Units", "Zoom", 0), 150);
}

// A second version of a file that does not load is kept as .bad as well.
TEST_F(MergeTest, EachUnloadableVersionIsKeptBeforeItIsReplaced) {
  WriteBytes(private_file_, "first oops");
  auto store = LoadedStore();
  store->WriteInt("Units", "Zoom", 150);
  store->SavePreferences();
  EXPECT_EQ(ReadBytes(dir_.File("private.json.bad")), "first oops");
  WriteBytes(private_file_, "second oops");
  store->WriteInt("Units", "Zoom", 175);
  store->SavePreferences();
  EXPECT_EQ(ReadBytes(dir_.File("private.json.bad")), "second oops");
  EXPECT_EQ(LoadedStore()->ReadInt("Units", "Zoom", 0), 175);
}

// A host that names one file twice still saves (the lock is taken once).
TEST_F(MergeTest, OneFileForBothPathsIsLockedOnce) {
  const std::vector<std::filesystem::path> second_names =
      NamesOfThePrivateFile();
  SetSaveLockWaitForTesting(std::chrono::milliseconds(500));
  for (const auto& second : second_names) {
    SCOPED_TRACE(second.string());
    auto store = std::make_unique<JsonCommon>();
    store->SetFilePaths(PathText(private_file_), PathText(second));
    store->SetSavePrefsFlag(false, false);
    store->WriteInt("Units", "Zoom", 150);
    // A second lock of the same file would time out and fail the save.
    store->SavePreferences();
    EXPECT_EQ(store->GetSharedFileStatus().save, FileSaveResult::kSaved);
    EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  }
  SetSaveLockWaitForTesting(std::chrono::milliseconds(0));
}

// The store's own save of the shared levels into the one file is no other
// process's change: the second write of the file keeps every level-0 pair
// the store holds, changed or not.
TEST_F(MergeTest, OneFileForBothPathsKeepsTheUnchangedPrivatePairs) {
  const std::vector<std::filesystem::path> second_names =
      NamesOfThePrivateFile();
  for (const auto& second : second_names) {
    SCOPED_TRACE(second.string());
    WriteBytes(private_file_, kSeedPrivate);
    JsonCommon store;
    store.SetFilePaths(PathText(private_file_), PathText(second));
    store.SetSavePrefsFlag(false, false);
    store.LoadPreferences();
    ASSERT_EQ(store.ReadInt("Units", "Grid", 0), 1);
    store.WriteInt("Units", "Zoom", 150);
    store.SavePreferences();
    ASSERT_EQ(store.GetPrivateFileStatus().save, FileSaveResult::kSaved);
    EXPECT_EQ(store.ReadInt("Units", "Grid", 0), 1);
    EXPECT_EQ(store.ReadInt("Units", "Zoom", 0), 150);
    auto reloaded = LoadedStore();
    EXPECT_EQ(reloaded->ReadInt("Units", "Grid", 0), 1);
    EXPECT_EQ(reloaded->ReadInt("Keep", "b", 0), 2);
  }
}

// The stored count does not drive the walk: the same elements come back,
// however large it claims to be.
TEST_F(MergeTest, AHugeStoredCountReadsOnlyTheStoredElements) {
  WriteBytes(private_file_,
             "{\"This Computer Only\": {\"Recent Files\": {"
             "\"count\": 2147483647, \"VALUE7\": \"b\", \"value0\": \"a\","
             " \"value2147483646\": \"c\", \"value03\": \"no\","
             " \"value2147483647\": \"no\"}}}");
  auto store = LoadedStore();
  IPreferences::StringVector values;
  ASSERT_TRUE(store->ReadStringVector("Recent Files", values));
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].ToUtf8(), "a");
  EXPECT_EQ(values[1].ToUtf8(), "b");
  EXPECT_EQ(values[2].ToUtf8(), "c");
}

// A save that waits for another process's save holds no lock of the store:
// the host's other threads read and write meanwhile.
TEST_F(MergeTest, ASaveWaitingOnAnotherProcessLeavesTheStoreToOtherThreads) {
  auto store = LoadedStore();
  store->WriteInt("Units", "Zoom", 150);
  // Held as another process's save holds it.
  platform::FileLock other;
  platform::FileError error;
  ASSERT_EQ(
      other.Acquire(platform::LockFilePath(PathText(shared_file_)),
                    PathText(shared_file_), std::chrono::seconds(1), &error),
      platform::LockResult::kLocked)
      << error.Description();
  SetSaveLockWaitForTesting(std::chrono::seconds(20));
  std::atomic<bool> saved{false};
  std::thread saver([&] {
    store->SavePreferences();
    saved = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Were the store's lock held while the save waits, these would wait for
  // the save's whole wait.
  EXPECT_EQ(store->ReadInt("Units", "Zoom", 0), 150);
  EXPECT_TRUE(store->WriteInt("Units", "Grid", 3));
  EXPECT_FALSE(saved);
  other.Release();
  saver.join();
  SetSaveLockWaitForTesting(std::chrono::milliseconds(0));
  EXPECT_EQ(store->GetSharedFileStatus().save, FileSaveResult::kSaved);
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  EXPECT_EQ(LoadedStore()->ReadInt("Units", "Zoom", 0), 150);
}

// A load keeps the levels that the files do not hold; what they hold is
// then the store's to write, so the store stays dirty and its destructor
// saves it.
TEST_F(MergeTest, PairsKeptByAReloadAreStillSaved) {
  struct Case {
    const char* name;
    std::function<void()> change_files;
    const char* category;
    const char* key;
  };
  const Case cases[] = {
      {"private file removed",
       [this] { std::filesystem::remove(private_file_); }, "Units", "Pan"},
      {"private file without its level",
       [this] { WriteBytes(private_file_, "{\"Other\": {}}"); }, "Units",
       "Pan"},
      {"shared file damaged", [this] { WriteBytes(shared_file_, "not json"); },
       "Preferences", "AutoSaveFreq"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(private_file_, kSeedPrivate);
    WriteBytes(shared_file_, kSeedShared);
    {
      auto store = LoadedStore();
      store->WriteInt(c.category, c.key, 42);
      c.change_files();
      store->LoadPreferences();
      ASSERT_EQ(store->ReadInt(c.category, c.key, 0), 42);
      EXPECT_TRUE(store->IsDirty());
      store->SetSavePrefsFlag(true, false);
    }
    EXPECT_EQ(LoadedStore()->ReadInt(c.category, c.key, 0), 42);
  }
}

// A replacement whose folder could not be flushed stands, but may not
// survive a crash: the save fails and the store stays dirty, while what it
// wrote is no longer its change to merge, so a later save by another store
// is not undone.
TEST_F(MergeTest, AFailedFolderFlushLeavesTheStoreDirtyAndMergesNoStaleWrite) {
  auto first = LoadedStore();
  first->WriteInt("Preferences", "AutoSaveFreq", 10);
  {
    testing::FaultEnv env;
    platform::ScopedEnvForTesting use(&env);
    // The shared file is saved first: its folder flush is the first one.
    env.FailStep(platform::FileStep::kFolderFlush, testing::IoError(), 1);
    first->SavePreferences();
    ASSERT_EQ(env.injected(), 1);
  }
  const FileStatus status = first->GetSharedFileStatus();
  EXPECT_EQ(status.save, FileSaveResult::kFailed);
  EXPECT_THAT(status.reason, HasSubstr("in place"));
  EXPECT_TRUE(first->IsDirty());
  auto second = LoadedStore();
  EXPECT_EQ(second->ReadInt("Preferences", "AutoSaveFreq", 0), 10);
  second->WriteInt("Preferences", "AutoSaveFreq", 20);
  second->SavePreferences();
  first->WriteBool("Preferences", "AutoSave", false);
  first->SavePreferences();
  EXPECT_EQ(first->GetSharedFileStatus().save, FileSaveResult::kSaved);
  auto reloaded = LoadedStore();
  EXPECT_EQ(reloaded->ReadInt("Preferences", "AutoSaveFreq", 0), 20);
  EXPECT_FALSE(reloaded->ReadBool("Preferences", "AutoSave", true));
}

// The calls that load or save one file leave the other file's changes
// pending: the store stays dirty, and its destructor saves them.
class OneFileStore : public JsonCommon {
 public:
  using JsonCommon::LoadSharedPreferences;
  using JsonCommon::SaveSharedPreferences;
};

TEST_F(MergeTest, LoadingOrSavingTheSharedFileKeepsPrivateChangesPending) {
  for (const bool save : {true, false}) {
    SCOPED_TRACE(save ? "save" : "load");
    WriteBytes(private_file_, kSeedPrivate);
    WriteBytes(shared_file_, kSeedShared);
    {
      OneFileStore store;
      store.SetFilePaths(PathText(private_file_), PathText(shared_file_));
      store.LoadPreferences();
      store.WriteInt("Units", "Zoom", 150);               // private file
      store.WriteInt("Preferences", "AutoSaveFreq", 10);  // shared file
      if (save) {
        store.SaveSharedPreferences();
        EXPECT_EQ(store.GetSharedFileStatus().save, FileSaveResult::kSaved);
      } else {
        store.LoadSharedPreferences();
      }
      EXPECT_TRUE(store.IsDirty());
    }
    EXPECT_EQ(LoadedStore()->ReadInt("Units", "Zoom", 0), 150);
  }
}

// The kept copy of a file that did not load is the user's only copy of it:
// a save that replaces the store's own file, which loads, keeps nothing.
TEST_F(MergeTest, TheKeptBadCopyIsNotReplacedByAFileThatLoads) {
  WriteBytes(private_file_, "first oops");
  auto store = LoadedStore();
  ASSERT_EQ(store->GetPrivateFileStatus().load, FileLoadResult::kNotJson);
  store->WriteInt("Units", "Zoom", 150);
  store->SavePreferences();
  ASSERT_EQ(ReadBytes(dir_.File("private.json.bad")), "first oops");
  auto other = LoadedStore();
  other->WriteInt("Units", "Grid", 2);
  other->SavePreferences();
  store->WriteInt("Units", "Zoom", 175);
  store->SavePreferences();  // merges into the other store's file
  store->WriteInt("Units", "Zoom", 200);
  store->SavePreferences();  // the file is this store's own since
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  EXPECT_EQ(ReadBytes(dir_.File("private.json.bad")), "first oops");
  EXPECT_FALSE(store->GetPrivateFileStatus().kept_as_bad);
}

// Changes that did not happen are never saved over another process's ones.
// A level-0 pair that the share-level table routes to level 1 is not removed
// by RemoveAllPreferencesExcept (its routed level does not hold it), and a
// store assigned to itself has written nothing.
TEST_F(MergeTest, ChangesThatDidNotHappenOverwriteNothing) {
  WriteBytes(private_file_,
             "{\"This Computer Only\": {\"Preferences\": {\"AutoSave\": true},"
             " \"Keep\": {\"k\": 1}}}");
  WriteBytes(shared_file_, "{}");
  auto removing = LoadedStore();
  auto assigned = LoadedStore();
  {
    auto other = LoadedStore();
    other->WriteBool("Preferences", "AutoSave", false);  // level 1
    other->WriteInt("Units", "Zoom", 175);
    other->SavePreferences();
  }
  removing->RemoveAllPreferencesExcept("Keep", "k");
  EXPECT_EQ(removing->CopyLevelValues(kThisComputerOnly).size(), 2u);
  removing->SavePreferences();
  JsonCommon& self = *assigned;
  *assigned = self;
  EXPECT_FALSE(assigned->IsDirty());
  assigned->SavePreferences();

  auto reloaded = LoadedStore();
  EXPECT_TRUE(reloaded->IsPreferenceSet("Preferences", "AutoSave"));
  EXPECT_FALSE(reloaded->ReadBool("Preferences", "AutoSave", true));
  EXPECT_EQ(reloaded->ReadInt("Units", "Zoom", 0), 175);
}

// A string vector or dictionary written replaces the whole category, also
// where this store held nothing of it: a save leaves none of another
// process's elements beyond the new ones.
TEST_F(MergeTest, ACompositeWriteReplacesTheWholeCategoryOnDisk) {
  auto late = LoadedStore();
  {
    auto other = LoadedStore();
    other->WriteStringVector("Vector", {"a", "b", "c"});
    other->WriteDictionary(
        "Box", utils::Dictionary(utils::VariantMap{{"w", utils::Variant(1)},
                                                   {"d", utils::Variant(2)}}));
    other->SavePreferences();
  }
  late->WriteStringVector("Vector", {"x"});
  late->WriteDictionary(
      "Box", utils::Dictionary(utils::VariantMap{{"h", utils::Variant(3)}}));
  late->SavePreferences();
  auto reloaded = LoadedStore();
  const KeyValueMap& vector =
      reloaded->GetLevelValues(kThisComputerOnly).at("Vector");
  EXPECT_EQ(vector.size(), 2u);  // count and value0
  EXPECT_FALSE(reloaded->IsPreferenceSet("Vector", "value1"));
  const KeyValueMap& box =
      reloaded->GetLevelValues(kThisComputerOnly).at("Box.dictionary");
  ASSERT_EQ(box.size(), 1u);
  EXPECT_EQ(box.begin()->first.ToUtf8(), "h");
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
