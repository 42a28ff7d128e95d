// Several processes on one registry key: a store in deferred (cached) mode
// writes back only the values it holds, so values that other processes wrote
// to the same key, before or after, all stay.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessel/registry_store/preferences_registry.h"
#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using utils::Registry;
using Store = utils::Singleton<PreferencesRegistry>;

const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

tessel_ustring Text(const std::string& utf8) { return tessel_ustring(utf8); }

const char kCategory[] = "Shared";

// A host in its own process: args are the store's path, "cached" or
// "immediate", a prefix for its value names and their count. It writes
// value <prefix><i> = i + 1 into kCategory, synchronizes and ends (a cached
// store saves once more when it is destroyed).
TESSEL_TEST_CHILD(host) {
  PreferencesRegistry::SetWriteImmediately(args.at(1) == "immediate");
  PreferencesRegistry::SetPath(Text(args.at(0)));
  IPreferences& store = Store::Get();
  bool written = true;
  for (int i = 0; i < std::stoi(args.at(3)); ++i) {
    written &= store.WriteInt(Text(kCategory),
                              Text(args.at(2) + std::to_string(i)), i + 1);
  }
  store.Synchronize();
  Store::Destroy();
  return written ? 0 : 1;
}

class RegistryProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override { Store::Destroy(); }
  void TearDown() override {
    Store::Destroy();
    PreferencesRegistry::SetWriteImmediately(true);
  }

  int RunHost(const char* mode, const std::string& prefix, int count) {
    return testing::RunChild(
        "host", {path_.Utf8(), mode, prefix, std::to_string(count)});
  }
  int Stored(const std::string& name) {
    return Registry::LoadInt(Registry::kCurrentUser, path_.text(),
                             Text(kCategory), Text(name), -1);
  }

  testing::TestKeyPath path_;
};

TEST_F(RegistryProcessesTest,
       ACachedHostKeepsWhatAnotherProcessWroteMeanwhile) {
  PreferencesRegistry::SetWriteImmediately(false);
  PreferencesRegistry::SetPath(path_.text());
  IPreferences& host = Store::Get();
  ASSERT_TRUE(host.WriteInt(Text(kCategory), Text("mine"), 7));
  // Read before the other process writes it: a read is not a value the
  // host holds, and its save must not put the old answer back.
  EXPECT_EQ(host.ReadInt(Text(kCategory), Text("tool0"), -5), -5);
  EXPECT_EQ(host.ReadInt(Text(kCategory), Text("other0"), -5), -5);

  // The tool (immediate) and a second cached host write other values of the
  // same key while this host runs.
  ASSERT_EQ(RunHost("immediate", "tool", 3), 0);
  ASSERT_EQ(RunHost("cached", "other", 3), 0);
  host.Synchronize();
  Store::Destroy();  // saves the cache again

  EXPECT_EQ(Stored("mine"), 7);
  for (const char* prefix : {"tool", "other"}) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Stored(prefix + std::to_string(i)), i + 1) << prefix << i;
    }
  }
}

TEST_F(RegistryProcessesTest, TwoCachedHostsAtOnceKeepEachOthersValues) {
  constexpr int kCount = 40;
  int status_a = -1;
  int status_b = -1;
  std::thread a([&] { status_a = RunHost("cached", "a", kCount); });
  std::thread b([&] { status_b = RunHost("cached", "b", kCount); });
  a.join();
  b.join();
  ASSERT_EQ(status_a, 0);
  ASSERT_EQ(status_b, 0);
  std::vector<std::string> missing;
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kCount; ++i) {
      const std::string name = prefix + std::to_string(i);
      if (Stored(name) != i + 1) missing.push_back(name);
    }
  }
  EXPECT_TRUE(missing.empty())
      << missing.size() << " values lost, first " << missing.front();
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
