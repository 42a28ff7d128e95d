// Both stores and the entry points used from several threads at once.
//
// The stress tests run eight threads against one store for a short while,
// each doing a random mix of every kind of call, and check that every value
// a read returns is one that some thread wrote (or the caller's default),
// that composites (string vectors, dictionaries) are never seen half
// written, and that what the store finally holds reached its storage. Values
// carry the key they were written to, so a value read from the wrong entry,
// a torn one or a freed one shows. Run under ThreadSanitizer (the tsan
// preset), they also show every data race they reach.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tessel/api/entry_points.h"
#include "tessel/api/overrides.h"
#include "tessel/api/preferences_json.h"
#include "tessel/registry_store/preferences_registry.h"
#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TESSEL_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TESSEL_TEST_SANITIZED 1
#endif

namespace tessel {
namespace prefs {
namespace {

using testing::PathText;
using testing::TempDir;
using utils::Dictionary;
using utils::VariantMap;

const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

constexpr int kThreads = 8;
constexpr int kKeys = 6;

// How long each stress test drives its store: short natively, shorter under
// the sanitizers, which slow every call down, and shortest under Wine.
std::chrono::milliseconds StressTime() {
#if defined(_WIN32)
  return std::chrono::milliseconds(300);
#elif defined(TESSEL_TEST_SANITIZED)
  return std::chrono::milliseconds(600);
#else
  return std::chrono::milliseconds(1200);
#endif
}

// --- Values that say where they belong ---------------------------------------

tessel_ustring KeyName(int key) { return tessel_ustring(std::to_string(key)); }

// A stamp unique to one write of one thread.
std::int32_t Stamp(int thread, int sequence) {
  return thread << 16 | (sequence & 0xFFFF);
}

// Integers of key k are k * 2^24 + a stamp.
int IntFor(int key, std::int32_t stamp) { return key << 24 | stamp; }
bool IsIntOf(int key, int value) { return value >= 0 && value >> 24 == key; }

// Texts of key k begin with "k<k>:".
tessel_ustring TextFor(int key, std::int32_t stamp) {
  return tessel_ustring("k" + std::to_string(key) + ":" +
                        std::to_string(stamp));
}
bool IsTextOf(int key, const tessel_ustring& text) {
  const std::string prefix = "k" + std::to_string(key) + ":";
  return text.ToUtf8().rfind(prefix, 0) == 0;
}

// Doubles of key k lie in [k, k + 1).
double DoubleFor(int key, std::int32_t stamp) {
  return key + (stamp % 1000) / 1000.0;
}
bool IsDoubleOf(int key, double value) { return std::floor(value) == key; }

// A string vector of stamp s has 1 + s % 5 elements "<s>:<index>".
IPreferences::StringVector VectorFor(std::int32_t stamp) {
  IPreferences::StringVector values;
  for (int i = 0; i <= stamp % 5; ++i) {
    values.emplace_back(std::to_string(stamp) + ":" + std::to_string(i));
  }
  return values;
}
bool IsWholeVector(const IPreferences::StringVector& values) {
  if (values.empty()) return false;
  const std::string first = values[0].ToUtf8();
  const std::int32_t stamp = std::stoi(first.substr(0, first.find(':')));
  return values == VectorFor(stamp);
}

// A dictionary of stamp s holds "a", "b" and "c", each the integer s.
VariantMap DictionaryFor(std::int32_t stamp) {
  return VariantMap{{"a", stamp}, {"b", stamp}, {"c", stamp}};
}
bool IsWholeDictionary(const VariantMap& values) {
  return !values.empty() && values.begin()->second.GetType() == utils::kInt32 &&
         values == DictionaryFor(values.begin()->second.ToInt32());
}

// --- The harness -------------------------------------------------------------

// What the threads found wrong; the first message is kept.
class Findings {
 public:
  void Bad(const std::string& what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (count_++ == 0) first_ = what;
  }
  int count() const { return count_; }
  const std::string& first() const { return first_; }

 private:
  std::mutex mutex_;
  int count_ = 0;
  std::string first_;
};

// Variants read on one thread and copied, compared and released on others,
// while the store replaces the value they were copied from.
class Handoff {
 public:
  void Put(Variant value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (values_.size() < 32) values_.push_back(std::move(value));
  }
  bool Take(Variant* value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (values_.empty()) return false;
    *value = std::move(values_.back());
    values_.pop_back();
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<Variant> values_;
};

// Checks a Variant that was read from the text key `key` on another thread.
void CheckHandedText(int key, const Variant& value, Findings& findings) {
  if (value.GetType() == utils::kEmpty) return;
  Variant copy(value);
  Variant assigned;
  assigned = copy;
  if (value.GetType() != utils::kString ||
      !IsTextOf(key, assigned.GetString()) || copy != value) {
    findings.Bad("a Variant handed between threads changed");
  }
}

// Runs `body(thread, random)` on kThreads threads, all started together, until
// the stress time is over.
template <typename Body>
void RunThreads(Body body) {
  std::atomic<bool> go{false};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t) + 1);
      while (!go.load()) std::this_thread::yield();
      for (int sequence = 0; !stop.load(std::memory_order_relaxed);
           ++sequence) {
        body(t, sequence, random);
      }
    });
  }
  go = true;
  std::this_thread::sleep_for(StressTime());
  stop = true;
  for (std::thread& thread : threads) thread.join();
}

const tessel_ustring kInts("Stress Ints");
const tessel_ustring kTexts("Stress Texts");
const tessel_ustring kDoubles("Stress Doubles");
const tessel_ustring kFlags("Stress Flags");
const tessel_ustring kVector("Stress Vector");
const tessel_ustring kDictionary("Stress");
const tessel_ustring kDictionaryCategory("Stress.dictionary");

// --- The JSON store ----------------------------------------------------------

class JsonThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPaths(PathText(dir_.File("private.json")),
             PathText(dir_.File("shared.json")));
  }
  void TearDown() override {
    SetSavePrefsFlag(false, false);
    Destroy();
  }

  TempDir dir_;
};

TEST_F(JsonThreadsTest, EveryKindOfCallFromEightThreads) {
  IPreferences& store = Get();
  auto& json = dynamic_cast<PreferencesJson&>(store);
  Findings findings;
  Handoff handoff;
  // Pairs that the share-level table routes to levels 1 and 2, so that
  // reads, writes and saves reach the shared file too.
  const tessel_ustring kShared1("Preferences"), kKey1("AutoSaveFreq");
  const tessel_ustring kShared2("PrintOptions"), kKey2("PixelsPerInch");
  ASSERT_EQ(store.GetLevel(kShared1, kKey1), kSharedForAllComputers);

  RunThreads([&](int t, int sequence, std::minstd_rand& random) {
    const int key = static_cast<int>(random() % kKeys);
    const tessel_ustring name = KeyName(key);
    const std::int32_t stamp = Stamp(t, sequence);
    switch (random() % 20) {
      case 0:
        store.WriteInt(kInts, name, IntFor(key, stamp));
        break;
      case 1: {
        const int value = store.ReadInt(kInts, name, -1);
        if (value != -1 && !IsIntOf(key, value)) findings.Bad("ReadInt");
        break;
      }
      case 2:
        store.WriteString(kTexts, name, TextFor(key, stamp));
        break;
      case 3: {
        const tessel_ustring text = store.ReadString(kTexts, name, "none");
        if (text != tessel_ustring("none") && !IsTextOf(key, text)) {
          findings.Bad("ReadString");
        }
        break;
      }
      case 4:
        store.WriteDouble(kDoubles, name, DoubleFor(key, stamp));
        break;
      case 5: {
        const double value = store.ReadDouble(kDoubles, name, -1.0);
        if (value != -1.0 && !IsDoubleOf(key, value))
          findings.Bad("ReadDouble");
        break;
      }
      case 6:
        store.WriteBool(kFlags, name, (stamp & 1) != 0);
        store.ReadBool(kFlags, name, false);
        break;
      case 7:
        if (random() % 2 == 0) {
          store.DeletePreference(kInts, name);
        } else {
          store.DeletePreference(kTexts, name);
        }
        break;
      case 8:
        store.WriteStringVector(kVector, VectorFor(stamp));
        break;
      case 9: {
        IPreferences::StringVector values;
        if (store.ReadStringVector(kVector, values) && !IsWholeVector(values)) {
          findings.Bad("ReadStringVector saw a vector half written");
        }
        break;
      }
      case 10:
        json.WriteDictionary(kDictionary, Dictionary(DictionaryFor(stamp)));
        break;
      case 11: {
        Dictionary values;
        json.ReadDictionary(kDictionary, values);
        if (!values.GetValues().empty() &&
            !IsWholeDictionary(values.GetValues())) {
          findings.Bad("ReadDictionary saw a dictionary half written");
        }
        break;
      }
      case 12:
        handoff.Put(store.ReadVariant(kTexts, KeyName(0)));
        break;
      case 13: {
        Variant value;
        if (handoff.Take(&value)) CheckHandedText(0, value, findings);
        break;
      }
      case 14:
        if (random() % 2 == 0) {
          store.DeleteCategory(kVector);
        } else {
          store.DeleteCategory(kDictionaryCategory);
        }
        break;
      case 15:
        store.WriteInt(kShared1, kKey1, IntFor(key, stamp));
        store.WriteDouble(kShared2, kKey2, DoubleFor(key, stamp));
        break;
      case 16: {
        const int value = store.ReadInt(kShared1, kKey1, -1);
        const double number = store.ReadDouble(kShared2, kKey2, -1.0);
        if ((value != -1 && (value < 0 || value >> 24 >= kKeys)) ||
            (number != -1.0 && (number < 0 || number >= kKeys))) {
          findings.Bad("a shared-level read");
        }
        break;
      }
      case 17: {
        // The copying level walk sees whole values only.
        const CategoryValueMap level = json.CopyLevelValues(kThisComputerOnly);
        const auto ints = level.find(kInts);
        if (ints == level.end()) break;
        for (const auto& [entry_key, value] : ints->second) {
          const int k = std::stoi(entry_key.ToUtf8());
          if (!IsIntOf(k, value.ToInt32())) findings.Bad("CopyLevelValues");
        }
        break;
      }
      case 18:
        store.IsPreferenceSet(kInts, name);
        store.CategoryExists(kTexts);
        store.IsLevelEmpty(kWindowsOnly);
        PreferencesExist();
        json.IsDirty();
        json.GetPrivateFileStatus();
        store.ReadTimestamp();
        break;
      case 19:
        // Saves are slow: about one call in 200.
        if (random() % 10 == 0) {
          if (random() % 2 == 0) {
            store.SavePreferences();
          } else {
            store.Synchronize();
          }
          // Now and then the files are loaded again: the other threads then
          // read the levels in the files' text and write beside it.
          if (random() % 3 == 0) store.LoadPreferences();
        }
        break;
    }
  });
  EXPECT_EQ(findings.count(), 0) << findings.first();

  // What the store holds reaches the files whole: a store loaded from them
  // holds the same.
  store.SavePreferences();
  EXPECT_FALSE(json.IsDirty());
  JsonCommon loaded;
  loaded.SetSavePrefsFlag(false, false);
  loaded.SetFilePaths(json.GetPrivatePath(), json.GetSharedPath());
  loaded.LoadPreferences();
  for (int level = 0; level < kShareLevelCount; ++level) {
    const auto share_level = static_cast<EShareLevel>(level);
    EXPECT_EQ(loaded.CopyLevelValues(share_level),
              json.CopyLevelValues(share_level))
        << "level " << level;
  }
  EXPECT_FALSE(json.CopyLevelValues(kSharedForAllComputers).empty());
}

// Overrides that a subclass gives run under the lock of the call that reached
// them and may call the store again, for reading or for writing. A write
// from inside a read waits for the exclusive lock, so it is not seen by the
// read's earlier steps, but it is never lost.
class WritingStore : public JsonCommon {
 public:
  EShareLevel GetLevel(const tessel_ustring& category,
                       const tessel_ustring& key) override {
    if (category == tessel_ustring("Counted")) {
      const int n = next_++;
      ReadInt("Written", KeyName(n - 1), 0);
      WriteInt("Written", KeyName(n), n);
    }
    return JsonCommon::GetLevel(category, key);
  }

 private:
  std::atomic<int> next_{0};
};

TEST(JsonThreadsOverrideTest, OverridesMayCallTheStoreFromInsideACall) {
  WritingStore store;
  constexpr int kReads = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&store] {
      for (int i = 0; i < kReads; ++i) store.ReadInt("Counted", "k", 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  const CategoryValueMap level = store.CopyLevelValues(kThisComputerOnly);
  ASSERT_EQ(level.count(tessel_ustring("Written")), 1u);
  const KeyValueMap& written = level.at(tessel_ustring("Written"));
  EXPECT_EQ(written.size(), 4u * kReads);
  for (const auto& [key, value] : written) {
    EXPECT_EQ(KeyName(value.ToInt32()), key);
  }
}

// --- The registry store ------------------------------------------------------

class RegistryThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PreferencesRegistry::SetWriteImmediately(true);
    utils::Singleton<PreferencesRegistry>::Destroy();
    PreferencesRegistry::SetPath(path_.text());
  }
  void TearDown() override {
    utils::Singleton<PreferencesRegistry>::Destroy();
    SetPaths(tessel_ustring(), tessel_ustring());  // back to the JSON store
  }

  testing::TestKeyPath path_;
};

TEST_F(RegistryThreadsTest, EveryKindOfCallFromEightThreads) {
  IPreferences& store = utils::Singleton<PreferencesRegistry>::Get();
  Findings findings;
  Handoff handoff;
  const tessel_ustring kGone("Stress Gone");
  const tessel_ustring kBytes("Stress Bytes");

  RunThreads([&](int t, int sequence, std::minstd_rand& random) {
    const int key = static_cast<int>(random() % kKeys);
    const tessel_ustring name = KeyName(key);
    const std::int32_t stamp = Stamp(t, sequence);
    switch (random() % 14) {
      case 0:
        store.WriteInt(kInts, name, IntFor(key, stamp));
        break;
      case 1: {
        const int value = store.ReadInt(kInts, name, -1);
        if (value != -1 && !IsIntOf(key, value)) findings.Bad("ReadInt");
        break;
      }
      case 2:
        store.WriteString(kTexts, name, TextFor(key, stamp));
        break;
      case 3: {
        // A key never written is read from the registry.
        const tessel_ustring asked = KeyName(key + (random() % 2) * kKeys);
        const tessel_ustring text = store.ReadString(kTexts, asked, "none");
        if (text != tessel_ustring("none") && !IsTextOf(key, text)) {
          findings.Bad("ReadString");
        }
        break;
      }
      case 4:
        store.WriteDouble(kDoubles, name, DoubleFor(key, stamp));
        break;
      case 5: {
        const double value = store.ReadDouble(kDoubles, name, -1.0);
        if (value != -1.0 && !IsDoubleOf(key, value))
          findings.Bad("ReadDouble");
        break;
      }
      case 6:
        store.WriteBool(kFlags, name, (stamp & 1) != 0);
        store.ReadBool(kFlags, name, false);
        break;
      case 7: {
        const std::string bytes = std::to_string(IntFor(key, stamp));
        store.WriteBinary(kBytes, name, bytes);
        const std::string read = store.ReadBinary(kBytes, name, "");
        if (!read.empty() && !IsIntOf(key, std::stoi(read))) {
          findings.Bad("ReadBinary");
        }
        break;
      }
      case 8:
        // Deletes act on the registry alone; they are kept off the
        // categories whose registry values are checked at the end.
        store.WriteInt(kGone, name, 1);
        if (random() % 2 == 0) {
          store.DeletePreference(kGone, name);
        } else {
          store.DeleteCategory(kGone);
        }
        break;
      case 9:
        handoff.Put(store.ReadVariant(kTexts, KeyName(0)));
        break;
      case 10: {
        Variant value;
        if (handoff.Take(&value)) CheckHandedText(0, value, findings);
        break;
      }
      case 11:
        store.IsPreferenceSet(kInts, name);
        store.CategoryExists(kTexts);
        store.GetLevel(kInts, name);
        PreferencesRegistry::PathExists();
        if (PreferencesRegistry::GetPath() != path_.text()) {
          findings.Bad("GetPath");
        }
        break;
      case 12:
        if (random() % 20 == 0) store.Synchronize();
        break;
      case 13:
        store.SavePreferences();
        break;
    }
  });
  EXPECT_EQ(findings.count(), 0) << findings.first();

  // The saves of immediate writes kept the order in which the cache took the
  // values: the registry holds the cached value of every pair.
  for (int key = 0; key < kKeys; ++key) {
    const Variant cached = store.ReadVariant(kInts, KeyName(key));
    if (cached.GetType() != utils::kInt32) continue;
    EXPECT_EQ(utils::Registry::LoadInt(utils::Registry::kCurrentUser,
                                       path_.text(), kInts, KeyName(key), -1),
              cached.ToInt32())
        << "key " << key;
  }
}

// --- Entry points and singletons ---------------------------------------------

// Runs `call` on kThreads threads released at the same moment and returns
// what each returned.
template <typename Result, typename Call>
std::array<Result, kThreads> AllAtOnce(Call call) {
  std::array<Result, kThreads> results{};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      results[static_cast<std::size_t>(t)] = call(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

TEST(EntryPointThreadsTest, ConcurrentFirstCallsCreateOneStore) {
  for (int round = 0; round < 20; ++round) {
    Destroy();
    ASSERT_EQ(utils::Singleton<PreferencesJson>::Peek(), nullptr);
    // Each thread's first call is another entry point; all create the store.
    const auto stores = AllAtOnce<IPreferences*>([](int t) {
      switch (t % 4) {
        case 0:
          GetSavePrefsFlag();
          break;
        case 1:
          PreferencesExist();
          break;
        case 2:
          SetSavePrefsFlag(true, false);
          break;
      }
      return &Get();
    });
    for (IPreferences* store : stores) {
      EXPECT_EQ(store, utils::Singleton<PreferencesJson>::Peek());
    }
  }
  Destroy();

  const testing::TestKeyPath path;
  for (int round = 0; round < 20; ++round) {
    utils::Singleton<PreferencesRegistry>::Destroy();
    const auto stores = AllAtOnce<PreferencesRegistry*>([&path](int t) {
      if (t % 2 == 0) PreferencesRegistry::SetPath(path.text());
      PreferencesRegistry::GetPath();
      return &utils::Singleton<PreferencesRegistry>::Get();
    });
    for (PreferencesRegistry* store : stores) {
      EXPECT_EQ(store, utils::Singleton<PreferencesRegistry>::Peek());
    }
    EXPECT_EQ(PreferencesRegistry::GetPath(), path.text());
  }
  utils::Singleton<PreferencesRegistry>::Destroy();
}

TEST(EntryPointThreadsTest, OverridesAndSelectionFromSeveralThreads) {
  TempDir dir;
  const tessel_ustring private_path = PathText(dir.File("private.json"));
  const tessel_ustring shared_path = PathText(dir.File("shared.json"));
  // Every thread selects the same files at once; one thread builds and ends
  // overrides while the others write: each write goes to a level that was
  // the default at some moment, and the defaults end as they began.
  AllAtOnce<int>([&](int t) {
    SetPaths(private_path, shared_path);
    for (int i = 0; i < 200; ++i) {
      if (t == 0) {
        ShareLevelOverride level(static_cast<EShareLevel>(1 + i % 6));
        OverwriteOverride overwrite(i % 2 == 0);
      } else {
        Get().WriteInt("Stress Overrides", KeyName(t), i);
      }
    }
    return 0;
  });
  EXPECT_EQ(GetDefaultShareLevel(), kShareLevelUnset);
  EXPECT_TRUE(GetDefaultOverwriteFlag());
  auto& store = dynamic_cast<PreferencesJson&>(Get());
  EXPECT_EQ(store.GetPrivatePath(), private_path);
  int found = 0;
  for (int level = 0; level < kShareLevelCount; ++level) {
    const CategoryValueMap values =
        store.CopyLevelValues(static_cast<EShareLevel>(level));
    const auto category = values.find(tessel_ustring("Stress Overrides"));
    if (category != values.end()) {
      found += static_cast<int>(category->second.size());
    }
  }
  // Each writing thread's key is somewhere, in one level or more.
  EXPECT_GE(found, kThreads - 1);
  SetSavePrefsFlag(false, false);
  Destroy();
}

// Switching the store between two pairs of files while another thread saves
// it never writes one pair's values into the other: a save runs before a
// switch (the old files, the old content) or after it (the new files, as
// loaded).
TEST(EntryPointThreadsTest, ASaveDuringSetPathsWritesEachFilesOwnValues) {
  TempDir dir;
  const auto private_text = [](int zoom) {
    return "{\"This Computer Only\": {\"Units\": {\"Zoom\": " +
           std::to_string(zoom) + "}}}";
  };
  testing::WriteBytes(dir.File("a_private.json"), private_text(1));
  testing::WriteBytes(dir.File("a_shared.json"), "{}");
  testing::WriteBytes(dir.File("b_private.json"), private_text(2));
  testing::WriteBytes(dir.File("b_shared.json"), "{}");
  const tessel_ustring a_private = PathText(dir.File("a_private.json"));
  const tessel_ustring a_shared = PathText(dir.File("a_shared.json"));
  const tessel_ustring b_private = PathText(dir.File("b_private.json"));
  const tessel_ustring b_shared = PathText(dir.File("b_shared.json"));
  SetPaths(a_private, a_shared);
  std::atomic<bool> done{false};
  std::thread saver([&] {
    while (!done) Get().Synchronize();
  });
  // The race, when there is one, shows within a few hundred switches.
#if defined(_WIN32)
  constexpr int kRounds = 400;  // Wine's file calls are slow
#else
  constexpr int kRounds = 2000;
#endif
  int round = 0;
  for (; round < kRounds; ++round) {
    SetPaths(b_private, b_shared);
    const bool b_intact = Get().ReadInt("Units", "Zoom", 0) == 2;
    SetPaths(a_private, a_shared);
    const bool a_intact = Get().ReadInt("Units", "Zoom", 0) == 1;
    if (!a_intact || !b_intact) break;
  }
  done = true;
  saver.join();
  SetSavePrefsFlag(false, false);
  Destroy();
  EXPECT_EQ(round, kRounds);
  EXPECT_EQ(testing::ReadBytes(dir.File("a_private.json")).find("\"Zoom\": 2"),
            std::string::npos);
  EXPECT_EQ(testing::ReadBytes(dir.File("b_private.json")).find("\"Zoom\": 1"),
            std::string::npos);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
