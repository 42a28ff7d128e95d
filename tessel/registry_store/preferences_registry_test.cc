/*
 * Drives the singleton store through its IPreferences interface and then asks the Registry helper
 * about the same path, which bypasses the store's cache and so tells a saved value from one that
 * is only cached. Each test gets its store from Open, which fixes the write mode and points the
 * store at the fixture's key path. A second store within a test needs Store::Destroy first, and
 * references to the old one are dead from then on. The last test starts a child process, whose
 * empty cache forces its reads down to the registry.
 */
#include "tessel/registry_store/preferences_registry.h"

#include <gtest/gtest.h>

#include <string>

#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using utils::Registry;
using Store = utils::Singleton<PreferencesRegistry>;

// Initialised before main runs, so the call is made before gtest starts any test. The constant
// exists for that side effect and is not read again.
const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

tessel_ustring Text(const char* utf8) { return tessel_ustring(utf8); }

// The store singleton is process-wide: every test starts without one and
// leaves none behind, with the write mode back at its initial value.
class PreferencesRegistryTest : public ::testing::Test {
 protected:
  // The flag goes to true before Destroy because the store's destructor saves its cache when it
  // finds the flag false. In the other order, a leftover deferred store would write its values out
  // here.
  void SetUp() override {
    PreferencesRegistry::SetWriteImmediately(true);
    Store::Destroy();
  }
  // Runs before path_ is destroyed, so the store is gone while its key path still exists. With the
  // flag true, values that a deferred test left unsaved are dropped.
  void TearDown() override {
    PreferencesRegistry::SetWriteImmediately(true);
    Store::Destroy();
  }

  // A new store in the given write mode, at the test's path.
  IPreferences& Open(bool write_immediately) {
    // The mode must be set before SetPath, since SetPath may create the store and the constructor
    // copies the flag. A store that already exists keeps its mode and only takes the path.
    PreferencesRegistry::SetWriteImmediately(write_immediately);
    PreferencesRegistry::SetPath(path_.text());
    return Store::Get();
  }

  // Opens keys without creating them, so asking about a missing category leaves the registry as it
  // was. It looks below path_ even when the store has moved elsewhere or is destroyed.
  bool InRegistry(const char* category, const char* key) {
    return Registry::ValueExists(Registry::kCurrentUser, path_.text(),
                                 Text(category), Text(key));
  }
  // Returns -1 for a missing value, so the tests store other numbers. Unlike InRegistry, the load
  // creates a missing category key when the path itself exists.
  int RegistryInt(const char* category, const char* key) {
    return Registry::LoadInt(Registry::kCurrentUser, path_.text(),
                             Text(category), Text(key), -1);
  }

  testing::TestKeyPath path_;
};

TEST_F(PreferencesRegistryTest, AnswersForWhatTheRegistryDoesNotKeep) {
  EXPECT_EQ(Store::Peek(), nullptr);
  EXPECT_EQ(PreferencesRegistry::GetPath(),
            Text("Software\\Brixel\\Brixel 2023"));
  EXPECT_NE(Store::Peek(), nullptr);

  IPreferences& store = Open(true);
  EXPECT_EQ(PreferencesRegistry::GetPath(), path_.text());
  ASSERT_TRUE(store.WriteInt(Text("Cat"), Text("k"), 1));
  EXPECT_EQ(store.GetLevel(Text("Cat"), Text("k")), kThisComputerOnly);
  for (int level = 0; level < kShareLevelCount; ++level) {
    EXPECT_FALSE(store.IsLevelEmpty(static_cast<EShareLevel>(level)));
  }
  EXPECT_EQ(store.ReadTimestamp(), 0u);

  // Starts with an element, so that a refused read which cleared or replaced the vector would
  // show.
  IPreferences::StringVector vector = {Text("kept")};
  EXPECT_FALSE(store.ReadStringVector(Text("Cat"), vector));
  EXPECT_EQ(vector, IPreferences::StringVector{Text("kept")});
  EXPECT_FALSE(store.WriteStringVector(Text("Vec"), vector));
  EXPECT_FALSE(store.CategoryExists(Text("Vec")));

  // Names a pair other than the stored one: if the call removed anything, k would be gone in the
  // checks below.
  store.RemoveAllPreferencesExcept(Text("Cat"), Text("other"));
  store.LoadPreferences();
  EXPECT_TRUE(store.IsPreferenceSet(Text("Cat"), Text("k")));
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("k"), 0), 1);
}

TEST_F(PreferencesRegistryTest, ImmediateWritesReachTheRegistryAtOnce) {
  IPreferences& store = Open(true);
  // Setting the path creates no key; the first save creates the path and the category together.
  EXPECT_FALSE(PreferencesRegistry::PathExists());
  EXPECT_TRUE(store.WriteInt(Text("Cat"), Text("i"), -5));
  EXPECT_TRUE(store.WriteBool(Text("Cat"), Text("b"), true));
  EXPECT_TRUE(store.WriteDouble(Text("Cat"), Text("d"), 0.5));
  EXPECT_TRUE(store.WriteString(Text("Cat"), Text("s"), Text("text")));
  // The length is given because the data starts with a NUL; built from the bare literal, the
  // string would be empty.
  EXPECT_TRUE(
      store.WriteBinary(Text("Cat"), Text("bin"), std::string("\0\1", 2)));
  EXPECT_TRUE(store.WriteBinary(Text("Cat"), Text("empty"), ""));

  const Registry::Key root = Registry::kCurrentUser;
  const tessel_ustring& path = path_.text();
  EXPECT_TRUE(PreferencesRegistry::PathExists());
  EXPECT_EQ(RegistryInt("Cat", "i"), -5);
  // A bool is saved as an int, in four bytes with the lowest first, so true becomes 1, 0, 0, 0.
  EXPECT_EQ(Registry::LoadBinary(root, path, Text("Cat"), Text("b"), ""),
            std::string("\1\0\0\0", 4));
  // "%lf" writes six decimals, which makes 0.5 the text 0.500000.
  EXPECT_EQ(Registry::LoadStringW(root, path, Text("Cat"), Text("d"), Text("")),
            Text("0.500000"));
  EXPECT_EQ(Registry::LoadStringW(root, path, Text("Cat"), Text("s"), Text("")),
            Text("text"));
  EXPECT_EQ(store.ReadBinary(Text("Cat"), Text("bin"), "dflt"),
            std::string("\0\1", 2));
  // An empty value is still a present one, so the default does not come back.
  EXPECT_EQ(store.ReadBinary(Text("Cat"), Text("empty"), "dflt"), "");
  EXPECT_TRUE(store.IsPreferenceSet(Text("CAT"), Text("I")));
  EXPECT_TRUE(store.CategoryExists(Text("cat")));
}

TEST_F(PreferencesRegistryTest, DeferredWritesReachTheRegistryAtSynchronize) {
  IPreferences& store = Open(false);
  EXPECT_TRUE(store.WriteInt(Text("Cat"), Text("Key"), 5));
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("Key"), 0), 5);
  EXPECT_FALSE(store.IsPreferenceSet(Text("Cat"), Text("Key")));
  EXPECT_FALSE(store.CategoryExists(Text("Cat")));
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("KEY"), 7), 7)
      << "the cache matches case, and the registry has nothing yet";
  // The KEY lookup above reached the registry, but a load stops at a missing path instead of
  // creating it.
  EXPECT_FALSE(PreferencesRegistry::PathExists());

  store.Synchronize();
  EXPECT_TRUE(store.IsPreferenceSet(Text("Cat"), Text("Key")));
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("KEY"), 7), 5)
      << "the registry does not";
}

TEST_F(PreferencesRegistryTest, CaseDistinctCacheEntriesShareOneRegistryValue) {
  IPreferences& store = Open(true);
  ASSERT_TRUE(store.WriteInt(Text("Cat"), Text("Key"), 1));
  ASSERT_TRUE(store.WriteInt(Text("Cat"), Text("KEY"), 2));
  EXPECT_EQ(RegistryInt("Cat", "key"), 2);
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("Key"), 0), 1);
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("KEY"), 0), 2);
  // This third spelling has no cache entry, so it is loaded from the registry, where the second
  // write replaced the first.
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("key"), 0), 2);
  // Saved in exact order, KEY before Key: the later one stays.
  store.Synchronize();
  // KEY writes 2, then Key writes 1. Had the loaded "key" entered the cache, it would sort last
  // and write 2 again, so this also shows that a loaded value is not cached.
  EXPECT_EQ(RegistryInt("Cat", "key"), 1);
}

TEST_F(PreferencesRegistryTest,
       DeletesLeaveTheCacheWhichSynchronizeWritesBack) {
  IPreferences& store = Open(true);
  ASSERT_TRUE(store.WriteInt(Text("Cat"), Text("i"), 5));
  store.DeletePreference(Text("Cat"), Text("i"));
  EXPECT_FALSE(store.IsPreferenceSet(Text("Cat"), Text("i")));
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("i"), 0), 5);
  // Synchronize saves the whole cache, values already written in immediate mode included, so the
  // deleted value returns.
  store.Synchronize();
  EXPECT_TRUE(store.IsPreferenceSet(Text("Cat"), Text("i")));

  store.DeleteCategory(Text("Cat"));
  EXPECT_FALSE(store.CategoryExists(Text("Cat")));
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("i"), 0), 5);
  store.Synchronize();
  EXPECT_EQ(RegistryInt("Cat", "i"), 5);

  // A category with nested categories is not removed.
  ASSERT_TRUE(store.WriteInt(Text("Outer\\Inner"), Text("v"), 1));
  ASSERT_TRUE(store.WriteInt(Text("Outer"), Text("w"), 2));
  // The registry refuses because Inner exists. The call reports nothing, so only the surviving
  // value w shows the refusal.
  store.DeleteCategory(Text("Outer"));
  EXPECT_TRUE(store.IsPreferenceSet(Text("Outer"), Text("w")));
  // Deletes open keys without creating them; the check below would catch a Missing key made on the
  // way.
  store.DeletePreference(Text("Outer"), Text("missing"));
  store.DeleteCategory(Text("Missing"));
  EXPECT_FALSE(store.CategoryExists(Text("Missing")));
}

TEST_F(PreferencesRegistryTest, KindsOutsideTheFourAreCachedButNeverStored) {
  IPreferences& store = Open(true);
  const Variant vector(utils::VariantVector{Variant(1)});
  // False says that the value was not stored; it is cached all the same, as the read below shows.
  EXPECT_FALSE(store.WriteVariant(Text("Cat"), Text("vec"), vector));
  EXPECT_FALSE(
      store.WriteVariant(Text("Cat"), Text("time"), Variant(utils::Time{5})));
  EXPECT_EQ(store.ReadVariant(Text("Cat"), Text("vec")), vector);
  store.Synchronize();
  EXPECT_FALSE(store.IsPreferenceSet(Text("Cat"), Text("vec")));
  EXPECT_FALSE(store.IsPreferenceSet(Text("Cat"), Text("time")));
}

TEST_F(PreferencesRegistryTest, ReadsCreateAMissingCategoryOnlyBelowThePath) {
  IPreferences& store = Open(true);
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("v"), 3), 3);
  EXPECT_FALSE(PreferencesRegistry::PathExists());

  ASSERT_TRUE(store.WriteInt(Text("Other"), Text("v"), 1));
  EXPECT_FALSE(store.CategoryExists(Text("Fresh")));
  // The path exists now, so this load creates the Fresh key on its way to the default, but no
  // value in it.
  EXPECT_EQ(store.ReadString(Text("Fresh"), Text("v"), Text("d")), Text("d"));
  EXPECT_TRUE(store.CategoryExists(Text("Fresh")));
  EXPECT_FALSE(store.IsPreferenceSet(Text("Fresh"), Text("v")));
}

TEST_F(PreferencesRegistryTest, TheDestructorSavesWhenTheFlagIsFalseThen) {
  // Immediate store, flag cleared later: one more save at the end.
  IPreferences& immediate = Open(true);
  ASSERT_TRUE(immediate.WriteInt(Text("Cat"), Text("a"), 1));
  // The value leaves the registry but stays cached, so its return after Destroy can only come from
  // the destructor's save.
  immediate.DeletePreference(Text("Cat"), Text("a"));
  PreferencesRegistry::SetWriteImmediately(false);
  ASSERT_TRUE(immediate.WriteInt(Text("Cat"), Text("b"), 2));
  EXPECT_TRUE(InRegistry("Cat", "b")) << "the store's mode is fixed";
  Store::Destroy();
  EXPECT_TRUE(InRegistry("Cat", "a"));

  // Deferred store, flag set back: its unsaved writes are dropped.
  IPreferences& dropped = Open(false);
  ASSERT_TRUE(dropped.WriteInt(Text("Cat"), Text("c"), 3));
  // Changes what the destructor will do, not the store's mode: the write of d below still stays in
  // the cache.
  PreferencesRegistry::SetWriteImmediately(true);
  ASSERT_TRUE(dropped.WriteInt(Text("Cat"), Text("d"), 4));
  EXPECT_FALSE(InRegistry("Cat", "d"));
  Store::Destroy();
  EXPECT_FALSE(InRegistry("Cat", "c"));
  EXPECT_FALSE(InRegistry("Cat", "d"));

  // Deferred store, flag still false: saved at the end.
  IPreferences& kept = Open(false);
  ASSERT_TRUE(kept.WriteInt(Text("Cat"), Text("e"), 5));
  Store::Destroy();
  EXPECT_EQ(RegistryInt("Cat", "e"), 5);
}

TEST_F(PreferencesRegistryTest, ANewPathTakesTheCacheAtTheNextSave) {
  testing::TestKeyPath other;
  IPreferences& store = Open(true);
  ASSERT_TRUE(store.WriteInt(Text("Cat"), Text("i"), 5));
  // Only the path changes. The cached 5 reaches the new path at Synchronize, and the old key keeps
  // its own copy.
  PreferencesRegistry::SetPath(other.text());
  EXPECT_FALSE(store.IsPreferenceSet(Text("Cat"), Text("i")));
  store.Synchronize();
  EXPECT_TRUE(store.IsPreferenceSet(Text("Cat"), Text("i")));
  EXPECT_TRUE(InRegistry("Cat", "i")) << "nothing moved from the old path";
}

// Reads what the test wrote and writes one value back, in a new process.
// args: the path. Exit status: 0, or the number of the check that failed.
TESSEL_TEST_CHILD(read_and_answer) {
  // Deferred mode, set before SetPath creates this process's store; the answer is then written out
  // by Synchronize.
  PreferencesRegistry::SetWriteImmediately(false);
  PreferencesRegistry::SetPath(tessel_ustring(args.at(0)));
  IPreferences& store = Store::Get();
  if (store.ReadInt(Text("Cat"), Text("i"), 0) != 42) return 1;
  // Exact comparison works because 0.5 has an exact binary form and its text 0.500000 reads back
  // to the same double.
  if (store.ReadDouble(Text("Cat"), Text("d"), 0) != 0.5) return 2;
  if (store.ReadString(Text("Cat"), Text("s"), Text("")) != Text("text")) {
    return 3;
  }
  if (!store.ReadBool(Text("Cat"), Text("b"), false)) return 4;
  if (store.ReadBinary(Text("Cat"), Text("bin"), "") != "\x01\xff") return 5;
  store.WriteInt(Text("Cat"), Text("answer"), 7);
  store.Synchronize();
  return 0;
}

TEST_F(PreferencesRegistryTest, AnotherProcessReadsWhatSynchronizeSaved) {
  IPreferences& store = Open(false);
  store.WriteInt(Text("Cat"), Text("i"), 42);
  store.WriteDouble(Text("Cat"), Text("d"), 0.5);
  store.WriteString(Text("Cat"), Text("s"), Text("text"));
  store.WriteBool(Text("Cat"), Text("b"), true);
  store.WriteBinary(Text("Cat"), Text("bin"), "\x01\xff");
  store.Synchronize();
  // Must follow Synchronize, since until then the deferred values exist only in this process's
  // cache. A result from 1 to 5 names the child's failed check.
  EXPECT_EQ(testing::RunChild("read_and_answer", {path_.Utf8()}), 0);
  // This process never wrote or cached answer, so the read goes to the registry and finds the
  // child's 7.
  EXPECT_EQ(store.ReadInt(Text("Cat"), Text("answer"), 0), 7);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
