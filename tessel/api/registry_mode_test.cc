/*
 * Checks how the entry points switch between the two stores: SetPath selects the registry store,
 * SetPaths goes back to the JSON store. Switching destroys neither, and in registry mode Destroy
 * and the save flag leave both stores as they are, so the fixture returns to JSON mode before it
 * cleans up.
 */
#include <gtest/gtest.h>

#include "tessel/api/entry_points.h"
#include "tessel/api/preferences_json.h"
#include "tessel/registry_store/preferences_registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

// Initialized before a test body can reach the registry store.
const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

using JsonSingleton = utils::Singleton<PreferencesJson>;
using RegistrySingleton = utils::Singleton<PreferencesRegistry>;

// Each test starts in JSON mode with a fresh JSON store; the registry store,
// once created, lives on as it does in a host.
class RegistryModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPaths(testing::PathText(dir_.File("p.json")),
             testing::PathText(dir_.File("s.json")));
    SetSavePrefsFlag(false, false);
  }
  void TearDown() override {
    // Must come first: in registry mode the two calls below would not reach the JSON store. With
    // the flag false, Destroy then drops that store without writing its files.
    SetPaths("", "");
    SetSavePrefsFlag(false, false);
    Destroy();
  }

  testing::TempDir dir_;
  testing::TestKeyPath path_;
};

TEST_F(RegistryModeTest,
       SetPathSelectsTheRegistryStoreAndSetPathsSwitchesBack) {
  IPreferences& json = Get();
  SetPath(path_.text());
  IPreferences& registry = Get();
  EXPECT_EQ(&registry, RegistrySingleton::Peek());
  EXPECT_EQ(PreferencesRegistry::GetPath(), path_.text());
  // A loaded JSON store puts this pair in kSharedForAllComputers, so level 0 shows that the
  // registry store answered.
  EXPECT_EQ(registry.GetLevel("Preferences", "AutoSave"), kThisComputerOnly);

  // Destroy and the save flags do not reach the registry store.
  Destroy();
  EXPECT_EQ(RegistrySingleton::Peek(), &registry);
  SetSavePrefsFlag(false, true);
  EXPECT_TRUE(GetSavePrefsFlag());
  SetPaths(testing::PathText(dir_.File("p.json")),
           testing::PathText(dir_.File("s.json")));
  EXPECT_EQ(&Get(), &json) << "same paths: the same JSON store, not reloaded";
  EXPECT_FALSE(GetSavePrefsFlag()) << "as set before SetPath";
  EXPECT_EQ(RegistrySingleton::Peek(), &registry) << "still exists";
}

TEST_F(RegistryModeTest, PreferencesExistTellsWhetherThePathExists) {
  SetPath(path_.text());
  // Both checks pass the opposite of the result they expect, so merely returning the argument
  // would fail.
  EXPECT_EQ(PreferencesExist(kAllPrefsBits), kNoPrefsBits);
  EXPECT_TRUE(Get().WriteInt("Cat", "k", 1));  // immediate: creates the path
  EXPECT_EQ(PreferencesExist(kNoPrefsBits), kAllPrefsBits);
  EXPECT_TRUE(Get().IsPreferenceSet("Cat", "k"));
}

TEST_F(RegistryModeTest, SetWriteImmediatelyActsOnlyInRegistryMode) {
  ASSERT_TRUE(PreferencesRegistry::GetWriteImmediately());
  SetWriteImmediately(false);  // JSON mode: ignored
  EXPECT_TRUE(PreferencesRegistry::GetWriteImmediately());
  SetPath(path_.text());
  SetWriteImmediately(false);
  EXPECT_FALSE(PreferencesRegistry::GetWriteImmediately());
  // The setting outlives the test and TearDown does not reset it, so it has to end as true for the
  // other tests.
  SetWriteImmediately(true);
  EXPECT_TRUE(PreferencesRegistry::GetWriteImmediately());
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
