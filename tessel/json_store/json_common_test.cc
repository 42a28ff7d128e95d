/*
 * Checks how a preference store spreads category/key pairs over numbered storage levels, and how
 * reads, writes, deletions, copies and the dirty flag follow from that. A pair's level comes from
 * the loaded table first, then from an active ShareLevelOverride, and is otherwise 0. Reading or
 * deleting a single pair looks in that one level, while asking for or deleting a category spans
 * the levels. The fixture loads the table before each test; the plain TEST cases build their own
 * stores, some of which act before the table is loaded. Two helpers flatten the stored maps, so
 * expectations also cover order and letter case.
 */
#include "tessel/json_store/json_common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessel/api/overrides.h"
#include "tessel/json_store/share_level_table.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using Strings = std::vector<std::string>;

// The using-declarations in the public section let tests call the two loaders directly, so a test
// can choose when the table is loaded and can add single pairs of its own.
class TestStore : public JsonCommon {
 public:
  using JsonCommon::LoadLevel;
  using JsonCommon::LoadLevelData;
};

// "category/key" for every entry of one storage level, in the store's order.
Strings Entries(const JsonCommon& store, int level) {
  Strings entries;
  for (const auto& [category, keys] :
       store.GetLevelValues(static_cast<EShareLevel>(level))) {
    // A category without keys adds nothing here, so an empty result does not prove that the level
    // has no categories; NonEmptyLevels answers that question.
    for (const auto& entry : keys) {
      entries.push_back(category.ToUtf8() + "/" + entry.first.ToUtf8());
    }
  }
  return entries;
}

// The storage levels that hold at least one category.
std::vector<int> NonEmptyLevels(const JsonCommon& store) {
  std::vector<int> levels;
  for (int level = 0; level < kShareLevelCount; ++level) {
    if (!store.IsLevelEmpty(static_cast<EShareLevel>(level))) {
      levels.push_back(level);
    }
  }
  return levels;
}

// Every test of this fixture starts with an empty store whose level table is loaded. Tests that
// need an unloaded table, or a fresh store for each case, use TEST or build a store of their own.
class JsonCommonTest : public ::testing::Test {
 protected:
  void SetUp() override { store_.LoadLevelData(); }

  TestStore store_;
};

// Pins the order of precedence: table, then override, then level 0. PrintOptions/PixelsPerInch is
// listed in level 2 and stays there under override 3, while Unlisted/Key follows override 6 into
// level 6. A listed level 0 also wins, so "listed in level 0" and "not listed" are different
// states. An override of kShareLevelUnset acts as if there were none.
TEST_F(JsonCommonTest, RoutesEachPairToOneLevel) {
  // Marks a case that runs without an override. It must differ from every override in the table,
  // and -1, the int32_t maximum and kShareLevelUnset are themselves under test.
  constexpr int kNoOverride = std::numeric_limits<int>::min();
  struct Case {
    const char* name;
    const char* category;
    const char* key;
    int override_level;
    int level;      // what GetLevel answers
    int map_level;  // the map that holds the value
  } const cases[] = {
      {"listed, level 1", "Preferences", "AutoSave", kNoOverride, 1, 1},
      {"listed, other case", "PREFERENCES", "autosave", kNoOverride, 1, 1},
      {"listed, level 2", "PrintOptions", "PixelsPerInch", kNoOverride, 2, 2},
      {"listed, level 0", "Preferences", "BrowserHome", kNoOverride, 0, 0},
      {"listed, backslashes", "workspace\\trays\\dialogs\\entity info",
       "height", kNoOverride, 0, 0},
      {"listed beats override", "PrintOptions", "PixelsPerInch", 3, 2, 2},
      {"listed level 0 beats override", "Preferences", "BrowserHome", 4, 0, 0},
      {"unlisted", "Unlisted", "Key", kNoOverride, 0, 0},
      {"unlisted, override 1", "Unlisted", "Key", 1, 1, 1},
      {"unlisted, override 6", "Unlisted", "Key", 6, 6, 6},
      {"listed category, unlisted key", "Preferences", "NoSuchKey", 5, 5, 5},
      {"override unset", "Unlisted", "Key", kShareLevelUnset, 0, 0},
      // Levels without a map route like level 0.
      {"override 9", "Unlisted", "Key", 9, 9, 0},
      {"override -1", "Unlisted", "Key", -1, -1, 0},
      {"override max", "Unlisted", "Key", std::numeric_limits<int32_t>::max(),
       std::numeric_limits<int32_t>::max(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case keeps earlier writes out of NonEmptyLevels, which is expected to
    // report exactly one level.
    TestStore store;
    store.LoadLevelData();
    // Holds the override for the rest of this iteration, because the reads and the deletion below
    // are routed as well and must see the same override as the write. It ends with the iteration,
    // so the next case starts without one.
    std::optional<ShareLevelOverride> level_override;
    if (c.override_level != kNoOverride) {
      level_override.emplace(static_cast<EShareLevel>(c.override_level));
    }
    EXPECT_EQ(store.GetLevel(c.category, c.key), c.level);

    EXPECT_TRUE(store.WriteInt(c.category, c.key, 42));
    EXPECT_EQ(store.ReadInt(c.category, c.key, -1), 42);
    EXPECT_TRUE(store.IsPreferenceSet(c.category, c.key));
    EXPECT_EQ(NonEmptyLevels(store), std::vector<int>{c.map_level});
    EXPECT_EQ(Entries(store, c.map_level).size(), 1u);
    // The answer of GetLevel and the map used can differ. With override 9, GetLevel says 9 but the
    // value sits in level 0, so level 9 must report empty; with override 6 both are 6 and the
    // level must not be empty.
    EXPECT_TRUE(store.IsLevelEmpty(static_cast<EShareLevel>(c.level)) ==
                (c.level != c.map_level));
    if (c.level != c.map_level) {
      EXPECT_TRUE(
          store.GetLevelValues(static_cast<EShareLevel>(c.level)).empty());
    }

    // This was the only key, so its category has to go too and leave no level with anything in it.
    store.DeletePreference(c.category, c.key);
    EXPECT_FALSE(store.IsPreferenceSet(c.category, c.key));
    EXPECT_FALSE(store.CategoryExists(c.category));
    EXPECT_TRUE(NonEmptyLevels(store).empty());
  }
}

// Ending the inner override brings the outer one back instead of clearing it: A and C land in
// level 2, B in level 3, and D, written after both have ended, in level 0.
TEST_F(JsonCommonTest, NestedOverridesRouteWritesToTheInnermostLevel) {
  {
    ShareLevelOverride outer(kWindowsOnly);
    store_.WriteInt("Unlisted", "A", 1);
    {
      ShareLevelOverride inner(kMacOnly);
      store_.WriteInt("Unlisted", "B", 2);
    }
    store_.WriteInt("Unlisted", "C", 3);
  }
  store_.WriteInt("Unlisted", "D", 4);
  EXPECT_EQ(Entries(store_, 2), (Strings{"Unlisted/A", "Unlisted/C"}));
  EXPECT_EQ(Entries(store_, 3), (Strings{"Unlisted/B"}));
  EXPECT_EQ(Entries(store_, 0), (Strings{"Unlisted/D"}));
}

TEST_F(JsonCommonTest, ValueWrittenUnderAnEndedOverrideIsOutOfReach) {
  {
    ShareLevelOverride shared(kMacOnly);
    store_.WriteInt("Unlisted", "Key", 7);
    EXPECT_EQ(store_.ReadInt("Unlisted", "Key", -1), 7);
  }
  // No fallback to other levels: reads now go to level 0.
  EXPECT_FALSE(store_.IsPreferenceSet("Unlisted", "Key"));
  EXPECT_EQ(store_.ReadInt("Unlisted", "Key", -1), -1);
  EXPECT_EQ(store_.ReadVariant("Unlisted", "Key").GetType(), utils::kEmpty);
  // CategoryExists looks through the levels, unlike IsPreferenceSet, so the category is still seen
  // although its only key cannot be read.
  EXPECT_TRUE(store_.CategoryExists("Unlisted"));
  // Routed to level 0, where there is nothing to delete; the value in level 3 must survive this.
  // DeleteCategory below is not bound to the routed level and does reach it.
  store_.DeletePreference("Unlisted", "Key");
  EXPECT_EQ(Entries(store_, 3), (Strings{"Unlisted/Key"}));
  store_.DeleteCategory("Unlisted");
  EXPECT_TRUE(NonEmptyLevels(store_).empty());
}

TEST_F(JsonCommonTest, IsLevelEmptyOutsideTheStorageLevelsIsTrue) {
  // Fills each storage level first, so that an empty answer for -1, 7 or 8 cannot simply come from
  // an empty store.
  for (int level = 0; level < kShareLevelCount; ++level) {
    ShareLevelOverride here(static_cast<EShareLevel>(level));
    store_.WriteInt("Unlisted", "Key", level);
  }
  EXPECT_EQ(NonEmptyLevels(store_), (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  // These values are just outside the range 0 to 6 or far from it. They have no map, and asking
  // for one has to give an empty result instead of an index out of bounds.
  for (int level : {-1, 7, 8, std::numeric_limits<int32_t>::min()}) {
    EXPECT_TRUE(store_.IsLevelEmpty(static_cast<EShareLevel>(level))) << level;
    EXPECT_TRUE(store_.GetLevelValues(static_cast<EShareLevel>(level)).empty());
  }
}

TEST(JsonCommonLevelMapTest, LoadLevelAndLoadLevelData) {
  TestStore store;
  // Nothing loaded: every pair goes to the default level.
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kThisComputerOnly);

  // The result tells whether the pair was new, not whether the call took effect: the third call
  // returns false and still moves Cat/Key from kMacOnly to kIOSOnly.
  EXPECT_TRUE(store.LoadLevel("Cat", "Key", PrefsData{kMacOnly}));
  EXPECT_TRUE(store.LoadLevel("CAT", "Other", PrefsData{kWebOnly}));
  EXPECT_FALSE(store.LoadLevel("cat", "KEY", PrefsData{kIOSOnly}));
  EXPECT_EQ(store.GetLevel("Cat", "Key"), kIOSOnly);
  EXPECT_EQ(store.GetLevel("cat", "other"), kWebOnly);
  // Stored while the pair routes to kIOSOnly. After the rebuild the pair routes to level 0, yet
  // the value is still listed where it was written, since loading levels moves no values.
  store.WriteInt("Cat", "Key", 1);
  EXPECT_EQ(Entries(store, kIOSOnly), (Strings{"Cat/Key"}));

  // Rebuilding drops pairs that the table does not list and leaves the
  // values alone.
  store.LoadLevelData();
  EXPECT_EQ(store.GetLevel("Cat", "Key"), kThisComputerOnly);
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("PrintOptions", "PixelsPerInch"), kWindowsOnly);
  EXPECT_EQ(store.GetLevel("Preferences", "BrowserHome"), kThisComputerOnly);
  EXPECT_EQ(store.GetLevel("positiontexture", "INTIALPINLOC"),
            kSharedForAllComputers);
  EXPECT_EQ(Entries(store, kIOSOnly), (Strings{"Cat/Key"}));
}

// A pair set through LoadLevel takes precedence over the table; over a listed
// pair, in any letter case, it is not new. Copies keep what was set, and a
// rebuild puts the table's level back. A name matches a listed one exactly
// when the two compare equal without regard to case: also when the only
// difference follows a NUL unit, and never when it is a letter outside ASCII.
TEST(JsonCommonLevelMapTest, LoadLevelOverTheTable) {
  TestStore store;
  store.LoadLevelData();
  EXPECT_FALSE(store.LoadLevel("PREFERENCES", "autosave", PrefsData{kMacOnly}));
  EXPECT_TRUE(store.LoadLevel("Preferences", "Unlisted", PrefsData{kWebOnly}));
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kMacOnly);

  // Taken before the rebuild below, so that the checks after it can show that the copy has a level
  // map of its own: the original returns to the table's level while the copy keeps kMacOnly.
  TestStore copy(store);
  EXPECT_EQ(copy.GetLevel("preferences", "AUTOSAVE"), kMacOnly);
  EXPECT_EQ(copy.GetLevel("Preferences", "UNLISTED"), kWebOnly);

  store.LoadLevelData();
  EXPECT_EQ(store.GetLevel("Preferences", "AutoSave"), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("Preferences", "Unlisted"), kThisComputerOnly);
  EXPECT_EQ(copy.GetLevel("Preferences", "AutoSave"), kMacOnly);

  // Eleven units, of which the last 0 is a terminator left out by the "- 1". The string thus has
  // ten units: "AutoSave", a NUL and an 'x'.
  const tessel_ustring::Unit nul_tail[] = {'A', 'u', 't', 'o', 'S', 'a',
                                           'v', 'e', 0,   'x', 0};
  const tessel_ustring with_tail(
      tessel_ustring::Units(nul_tail, std::size(nul_tail) - 1));
  // The next expectation rests on this: only because the comparison stops telling the two names
  // apart at the NUL must the lookup find the listed pair. A lookup that hashed or compared all
  // ten units would miss it.
  ASSERT_EQ(with_tail.CompareNoCaseFixed(tessel_ustring("AutoSave")), 0);
  EXPECT_EQ(store.GetLevel("Preferences", with_tail), kSharedForAllComputers);
  EXPECT_EQ(store.GetLevel("Preferences", tessel_ustring(u8"AutoSav\u00e9")),
            kThisComputerOnly);
}

// Names given as lvalues are copied and left as they were; names given up
// are taken. Either way the results are the same.
TEST(JsonCommonLevelMapTest, LoadLevelCopiesOrTakesTheNames) {
  for (const bool take : {false, true}) {
    SCOPED_TRACE(take ? "taken" : "copied");
    TestStore store;
    // Builds new strings for each call and passes them either as rvalues or as lvalues. The taken
    // branch returns at once, because the content of a moved-from string is not something to
    // check; the copied branch verifies that both names are unchanged.
    auto load = [&](const char* category, const char* key, EShareLevel level) {
      tessel_ustring category_text(category);
      tessel_ustring key_text(key);
      if (take) {
        return store.LoadLevel(std::move(category_text), std::move(key_text),
                               PrefsData{level});
      }
      const bool result =
          store.LoadLevel(category_text, key_text, PrefsData{level});
      EXPECT_EQ(category_text.ToUtf8(), category);
      EXPECT_EQ(key_text.ToUtf8(), key);
      return result;
    };
    EXPECT_TRUE(
        load("A category name beyond the small buffer", "Key one", kMacOnly));
    EXPECT_TRUE(
        load("A CATEGORY NAME BEYOND THE SMALL BUFFER", "Key two", kWebOnly));
    // The key is already known under another category. It still counts as new, since a pair is
    // identified by both names together.
    EXPECT_TRUE(load("Another", "Key one", kWindowsOnly));
    // Both names differ from the first call in letter case only, so this is the same pair: the
    // result is false and the level changes from kMacOnly to kIOSOnly.
    EXPECT_FALSE(
        load("a category name beyond the small buffer", "KEY ONE", kIOSOnly));
    EXPECT_EQ(
        store.GetLevel("A category name beyond the small buffer", "key one"),
        kIOSOnly);
    EXPECT_EQ(
        store.GetLevel("a category name beyond the small buffer", "Key Two"),
        kWebOnly);
    EXPECT_EQ(store.GetLevel("ANOTHER", "key one"), kWindowsOnly);
  }
}

// The rows come in table order, not in the map's; every one of them, in any
// letter case, routes to its level after a rebuild, also over an earlier one.
TEST(JsonCommonLevelMapTest, LoadLevelDataRoutesEveryRow) {
  TestStore store;
  // A pair the table does not list. The last expectation of the test uses it to show that a
  // rebuild starts over instead of adding to what was there.
  store.LoadLevel("Preferences", "Unlisted", PrefsData{kAndroidOnly});
  store.LoadLevelData();
  store.LoadLevelData();
  auto flip_case = [](const tessel_ustring& name) {
    std::string text = name.ToUtf8();
    for (char& c : text) {
      // Flipping bit 0x20 swaps the case of an ASCII letter: 'A' is 0x41 and 'a' is 0x61. Other
      // bytes, such as backslashes, digits and the bytes of a multi-byte UTF-8 character, stay as
      // they are.
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) c ^= 0x20;
    }
    return tessel_ustring(text);
  };
  for (const LevelTableRow& row : BuildShareLevelTable()) {
    const std::string name = row.category.ToUtf8() + "/" + row.key.ToUtf8();
    EXPECT_EQ(store.GetLevel(row.category, row.key), row.level) << name;
    EXPECT_EQ(store.GetLevel(flip_case(row.category), flip_case(row.key)),
              row.level)
        << name;
  }
  EXPECT_EQ(store.GetLevel("Preferences", "Unlisted"), kThisComputerOnly);
}

// Categories and pairs come and go in every way a store has (writes,
// overwrites, deleting a pair, a category or its last key, replacing a
// string vector), hundreds
// of them, so that lookups meet long probe runs, growth and removals in the
// middle of runs (the undoing of a failed composite write is in
// json_alloc_test). After every round each pair is found, in any letter case,
// exactly while it exists, with its last value; a copy of the store finds
// the same.
TEST_F(JsonCommonTest, CategoriesAndPairsAreFoundExactlyWhileTheyExist) {
  constexpr int kCategories = 200;
  constexpr int kKeys = 4;
  // The model that the store is compared with. Each step below changes the store and then this map
  // and the set in the same way, so any new kind of step has to update both sides.
  std::map<std::pair<int, int>, int> present;  // (category, key) -> value
  std::set<int> vectors;  // categories that hold a string vector
  auto upper = [](std::string text) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
  };
  auto name = [&](int i, bool in_upper) {
    const std::string text =
        "Workspace\\Trays\\Dialogs\\Panel " + std::to_string(i);
    return tessel_ustring(in_upper ? upper(text) : text);
  };
  auto key = [&](int j, bool in_upper) {
    const std::string text = "window.size.k" + std::to_string(j);
    return tessel_ustring(in_upper ? upper(text) : text);
  };
  // Compares all 800 possible pairs with the model, asking for absent ones too. The two queries
  // use opposite letter cases for category and key. A failed ASSERT leaves only this lambda, not
  // the test, so later rounds still run.
  auto check = [&](JsonCommon& store, int round) {
    for (int i = 0; i < kCategories; ++i) {
      bool any = false;
      for (int j = 0; j < kKeys; ++j) {
        const auto found = present.find({i, j});
        const bool exists = found != present.end();
        any = any || exists;
        ASSERT_EQ(store.IsPreferenceSet(name(i, true), key(j, false)), exists)
            << "round " << round << ", pair " << i << "/" << j;
        ASSERT_EQ(store.ReadInt(name(i, false), key(j, true), -1),
                  exists ? found->second : -1)
            << "round " << round << ", pair " << i << "/" << j;
      }
      // A category exists while it has one of the numbered keys or the entries of a string vector;
      // the keys alone would not account for the latter.
      ASSERT_EQ(store.CategoryExists(name(i, true)),
                any || vectors.count(i) != 0)
          << "round " << round << ", category " << i;
    }
  };
  auto erase_category = [&](int i) {
    for (int j = 0; j < kKeys; ++j) present.erase({i, j});
    vectors.erase(i);
  };
  // A fixed start value makes each run perform the same steps, so a failure can be repeated.
  std::uint32_t seed = 12345;
  auto next = [&seed](int bound) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined. The low bits of such a
    // generator repeat after very few steps, so the lowest eight are dropped before the remainder
    // is taken. The first call turns 12345 into 3554416254; shifted that is 13884438, and
    // next(200) returns 38.
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(bound));
  };
  for (int round = 0; round < 6; ++round) {
    for (int n = 0; n < 600; ++n) {
      const int i = next(kCategories);
      const int j = next(kKeys);
      // Three of the six outcomes write an integer and the others each remove or replace
      // something, so the store keeps filling up while entries vanish from it.
      switch (next(6)) {
        case 0:
        case 1:
        case 2: {
          const int value = next(1000);
          // The order in which the arguments are evaluated is not fixed, so compilers may give the
          // two case draws to different names. That is harmless: both orders use up two draws, and
          // letter case does not affect which pair is written.
          ASSERT_TRUE(store_.WriteInt(name(i, next(2) == 0),
                                      key(j, next(2) == 0), value));
          present[{i, j}] = value;
          break;
        }
        case 3:
          store_.DeleteCategory(name(i, true));
          erase_category(i);
          break;
        case 4:
          store_.DeletePreference(name(i, false), key(j, true));
          // Only the pair goes from the model. The category may live on through its other keys or
          // through a string vector, which the set still records.
          present.erase({i, j});
          break;
        case 5:
          // A string vector's category holds "count" and "value0", none of
          // the keys looked up.
          ASSERT_TRUE(store_.WriteStringVector(name(i, false), {"a"}));
          // Writing a string vector replaces the whole category, so integers stored there earlier
          // are gone and must leave the model as well.
          erase_category(i);
          vectors.insert(i);
          if (next(2) == 0) {
            store_.DeleteCategory(name(i, false));
            vectors.erase(i);
          }
          break;
      }
    }
    check(store_, round);
  }
  JsonCommon copy(store_);
  // Set on the copy only, before it is checked. The round number -1 in the next call marks
  // failures that belong to the copy.
  copy.SetSavePrefsFlag(false, false);
  check(copy, -1);
}

// A subclass that routes every pair as the pair of another category with
// the same key: its reads and writes still act on the category named.
class RoutedAsAnotherCategory : public TestStore {
 public:
  EShareLevel GetLevel(const tessel_ustring& /*category*/,
                       const tessel_ustring& key) override {
    // Only the level is taken from the substituted category. The caller's own category name is not
    // changed, so the store has to look up the entry by that one.
    return JsonCommon::GetLevel(routed_as_, key);
  }

 private:
  const tessel_ustring routed_as_{"Preferences"};
};

TEST(JsonCommonRoutingTest, ARoutingOfOtherNamesFindsThePairNamed) {
  RoutedAsAnotherCategory store;
  store.LoadLevelData();
  // Preferences/AutoSave is listed in level 1.
  ASSERT_TRUE(store.WriteInt("Mine", "AutoSave", 5));
  EXPECT_EQ(store.ReadInt("MINE", "autosave", -1), 5);
  EXPECT_TRUE(store.IsPreferenceSet("mine", "AutoSave"));
  // Same key and same level, but nothing was stored under this category. A lookup by the names
  // used for routing would wrongly find the value of Mine.
  EXPECT_FALSE(store.IsPreferenceSet("Preferences", "AutoSave"));
  ASSERT_TRUE(store.WriteInt("mine", "AUTOSAVE", 6));
  const CategoryValueMap level = store.CopyLevelValues(kSharedForAllComputers);
  ASSERT_EQ(level.size(), 1u);
  // The second write used "mine" and "AUTOSAVE" and found the existing entry: there is still one
  // category and one key, the first spelling stays, and the value is now 6.
  EXPECT_EQ(level.begin()->first.ToUtf8(), "Mine");
  ASSERT_EQ(level.begin()->second.size(), 1u);
  EXPECT_EQ(level.begin()->second.begin()->second.ToInt32(), 6);
}

TEST_F(JsonCommonTest, NamesIgnoreCaseAndKeepTheCaseOfFirstUse) {
  store_.WriteInt("Preferences", "AutoSave", 1);
  store_.WriteInt("preferences", "AUTOSAVE", 2);
  EXPECT_EQ(store_.ReadInt("PREFERENCES", "autosave", 0), 2);
  // The second write replaced the value but not the stored names, so the spelling of the first
  // write remains.
  EXPECT_EQ(Entries(store_, 1), (Strings{"Preferences/AutoSave"}));

  store_.WriteInt("MyCat", "MyKey", 1);
  store_.WriteInt("MYCAT", "mykey", 2);
  store_.WriteInt("mycat", "Second", 3);
  EXPECT_EQ(Entries(store_, 0), (Strings{"MyCat/MyKey", "MyCat/Second"}));
  EXPECT_TRUE(store_.IsPreferenceSet("mYcAt", "MYKEY"));
  EXPECT_TRUE(store_.CategoryExists("MYcat"));
  store_.DeletePreference("mycat", "MYKEY");
  EXPECT_EQ(Entries(store_, 0), (Strings{"MyCat/Second"}));
  store_.DeleteCategory("MYCAT");
  EXPECT_FALSE(store_.CategoryExists("MyCat"));
}

// Guards the sort order. Upper-case folding compares TRAYA, TRAYC and TRAY_B, and '_' (0x5F)
// follows 'Z' (0x5A). Folding to lower case would put Tray_B first, because '_' comes before 'a'
// (0x61).
TEST_F(JsonCommonTest, NamesOrderAfterUpperCaseFolding) {
  // Folded to upper case, '_' sorts after every letter.
  for (const char* category : {"Tray_B", "trayc", "TrayA"}) {
    store_.WriteInt(category, "k", 1);
  }
  EXPECT_EQ(Entries(store_, 0), (Strings{"TrayA/k", "trayc/k", "Tray_B/k"}));
}

TEST_F(JsonCommonTest, DeletionsFollowRoutingAndLevels) {
  store_.WriteInt("Unlisted", "Private", 1);
  {
    ShareLevelOverride windows(kWindowsOnly);
    store_.WriteInt("Unlisted", "Windows", 2);
  }
  // Removing the last key of a category removes the category there only.
  store_.DeletePreference("Unlisted", "Private");
  EXPECT_TRUE(store_.IsLevelEmpty(kThisComputerOnly));
  EXPECT_TRUE(store_.CategoryExists("Unlisted"));
  // Routed to level 0, where the key is not: nothing happens.
  store_.DeletePreference("Unlisted", "Windows");
  EXPECT_EQ(Entries(store_, 2), (Strings{"Unlisted/Windows"}));

  // Puts the category back into level 0 while level 2 still holds it, so the next deletion has to
  // clear two levels with one call.
  store_.WriteInt("Unlisted", "Private", 1);
  store_.DeleteCategory("unlisted");
  EXPECT_FALSE(store_.CategoryExists("Unlisted"));
  EXPECT_TRUE(NonEmptyLevels(store_).empty());
}

// The pair to keep is matched with its letter case, unlike in lookups elsewhere: naming "keep" or
// "THIS" does not save Keep/This. Preferences/AutoSaveFreq, which has no entry in level 0, stays
// in each case, and so does Unlisted/Windows in level 2.
TEST(JsonCommonRemoveTest, RemoveAllPreferencesExceptMatchesExactly) {
  struct Case {
    const char* category;
    const char* key;
    Strings level0;
    Strings level1;
  } const cases[] = {
      {"Keep",
       "This",
       {"Keep/This", "Preferences/AutoSave"},
       {"Preferences/AutoSaveFreq"}},
      {"keep", "This", {"Preferences/AutoSave"}, {"Preferences/AutoSaveFreq"}},
      {"Keep", "THIS", {"Preferences/AutoSave"}, {"Preferences/AutoSaveFreq"}},
      {"Preferences",
       "AutoSave",
       {"Preferences/AutoSave"},
       {"Preferences/AutoSave", "Preferences/AutoSaveFreq"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + "/" + c.key);
    TestStore store;
    // Written before the table is loaded, so all of these sit in level 0,
    // Preferences/AutoSave included.
    store.WriteInt("Keep", "This", 1);
    store.WriteInt("Keep", "Other", 2);
    store.WriteInt("Other", "X", 3);
    store.WriteInt("Preferences", "AutoSave", 4);
    // Loading the table after the first AutoSave write is what gives that pair two values: 4 stays
    // behind in level 0, and the next write puts 5 into level 1.
    store.LoadLevelData();
    store.WriteInt("Preferences", "AutoSave", 5);      // level 1
    store.WriteInt("Preferences", "AutoSaveFreq", 6);  // level 1
    {
      ShareLevelOverride windows(kWindowsOnly);
      store.WriteInt("Unlisted", "Windows", 7);
    }

    store.RemoveAllPreferencesExcept(c.category, c.key);
    // Each removal is routed: Preferences/AutoSave of level 0 stays, while
    // the one in level 1 goes unless it is the pair named.
    EXPECT_EQ(Entries(store, 0), c.level0);
    EXPECT_EQ(Entries(store, 1), c.level1);
    EXPECT_EQ(Entries(store, 2), (Strings{"Unlisted/Windows"}));
  }
}

TEST_F(JsonCommonTest, OverwriteFlagKeepsExistingValuesOnly) {
  store_.WriteInt("Unlisted", "Old", 1);
  {
    OverwriteOverride keep(false);
    // Keeping an existing value counts as success, so callers cannot tell from the result whether
    // their value was stored. The existing entry is found without regard to case and also blocks a
    // value of another type.
    EXPECT_TRUE(store_.WriteInt("UNLISTED", "old", 2));
    EXPECT_TRUE(store_.WriteVariant("Unlisted", "Old", Variant("text")));
    EXPECT_EQ(store_.ReadInt("Unlisted", "Old", -1), 1);
    EXPECT_TRUE(store_.WriteInt("Unlisted", "New", 3));
    EXPECT_TRUE(store_.WriteInt("Fresh", "Key", 4));
    EXPECT_EQ(store_.ReadInt("Unlisted", "New", -1), 3);
    EXPECT_EQ(store_.ReadInt("Fresh", "Key", -1), 4);
  }
  EXPECT_TRUE(store_.WriteInt("Unlisted", "Old", 5));
  EXPECT_EQ(store_.ReadInt("Unlisted", "Old", -1), 5);
  EXPECT_EQ(Entries(store_, 0),
            (Strings{"Fresh/Key", "Unlisted/New", "Unlisted/Old"}));
}

// Starts from an empty store that has not been saved. An empty string vector counts as a change
// while an empty dictionary does not, and a dictionary holding only a 64-bit integer behaves like
// an empty one. Writing an empty Variant is still a write.
TEST(JsonCommonDirtyTest, OnlyChangesMakeAFreshStoreDirty) {
  struct Case {
    const char* name;
    std::function<void(TestStore&)> action;
    bool dirty;
  } const cases[] = {
      {"reads",
       [](TestStore& s) {
         s.ReadInt("C", "K", 0);
         s.ReadVariant("C", "K");
         s.IsPreferenceSet("C", "K");
         s.CategoryExists("C");
         IPreferences::StringVector out;
         s.ReadStringVector("C", out);
         utils::Dictionary dictionary;
         s.ReadDictionary("C", dictionary);
       },
       false},
      {"level map", [](TestStore& s) { s.LoadLevelData(); }, false},
      {"delete absent category", [](TestStore& s) { s.DeleteCategory("C"); },
       false},
      {"delete absent key", [](TestStore& s) { s.DeletePreference("C", "K"); },
       false},
      {"remove from empty store",
       [](TestStore& s) { s.RemoveAllPreferencesExcept("C", "K"); }, false},
      {"binary", [](TestStore& s) { s.WriteBinary("C", "K", "bytes"); }, false},
      {"empty dictionary",
       [](TestStore& s) { s.WriteDictionary("D", utils::Dictionary()); },
       false},
      {"dictionary of unsupported kinds",
       [](TestStore& s) {
         s.WriteDictionary("D", utils::Dictionary({{"big", std::int64_t{1}}}));
       },
       false},
      {"write", [](TestStore& s) { s.WriteInt("C", "K", 1); }, true},
      {"write empty Variant",
       [](TestStore& s) { s.WriteVariant("C", "K", Variant()); }, true},
      {"empty string vector",
       [](TestStore& s) { s.WriteStringVector("C", {}); }, true},
      {"dictionary",
       [](TestStore& s) {
         s.WriteDictionary("D", utils::Dictionary({{"a", 1}}));
       },
       true},
  };
  for (const Case& c : cases) {
    TestStore store;
    c.action(store);
    EXPECT_EQ(store.IsDirty(), c.dirty) << c.name;
  }
}

// Starts from a saved store. Writing the value 1 over 1 makes it dirty, as values are not
// compared. Deleting Cat/Windows does not, since the call is routed to level 0 and the key is in
// level 2; deleting the category WinOnly does, since that reaches other levels.
TEST(JsonCommonDirtyTest, AfterASaveOnlyRealChangesMakeTheStoreDirty) {
  struct Case {
    const char* name;
    std::function<void(TestStore&)> action;
    bool dirty;
  } const cases[] = {
      {"delete a key", [](TestStore& s) { s.DeletePreference("cat", "a"); },
       true},
      {"delete an absent key",
       [](TestStore& s) { s.DeletePreference("Cat", "Nope"); }, false},
      {"delete a key that sits in another level",
       [](TestStore& s) { s.DeletePreference("Cat", "Windows"); }, false},
      {"delete a category", [](TestStore& s) { s.DeleteCategory("CAT"); },
       true},
      {"delete a category of another level",
       [](TestStore& s) { s.DeleteCategory("WinOnly"); }, true},
      {"delete an absent category",
       [](TestStore& s) { s.DeleteCategory("Nope"); }, false},
      {"write the same value again",
       [](TestStore& s) { s.WriteInt("Cat", "A", 1); }, true},
      {"overwrite kept out",
       [](TestStore& s) {
         OverwriteOverride keep(false);
         s.WriteInt("Cat", "A", 9);
       },
       false},
      {"new key while overwriting is off",
       [](TestStore& s) {
         OverwriteOverride keep(false);
         s.WriteInt("Cat", "New", 9);
       },
       true},
      {"remove all but one",
       [](TestStore& s) { s.RemoveAllPreferencesExcept("Cat", "A"); }, true},
      {"binary", [](TestStore& s) { s.WriteBinary("Cat", "A", "x"); }, false},
      {"reads",
       [](TestStore& s) {
         s.ReadInt("Cat", "A", 0);
         IPreferences::StringVector out;
         s.ReadStringVector("Cat", out);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the store, so it is destroyed after it and the directory outlives the store
    // that has paths in it.
    testing::TempDir dir;
    TestStore store;
    store.SetSavePrefsFlag(false, false);
    store.SetFilePaths(testing::PathText(dir.File("private.json")),
                       testing::PathText(dir.File("shared.json")));
    store.WriteInt("Cat", "A", 1);
    store.WriteInt("Cat", "B", 2);
    {
      ShareLevelOverride windows(kWindowsOnly);
      store.WriteInt("Cat", "Windows", 3);
      store.WriteInt("WinOnly", "K", 4);
    }
    store.SavePreferences();
    // Without a clean start, the cases that expect a dirty store would pass whatever their action
    // did.
    ASSERT_FALSE(store.IsDirty());
    c.action(store);
    EXPECT_EQ(store.IsDirty(), c.dirty);
  }
}

TEST_F(JsonCommonTest, CopiesAreIndependentStores) {
  store_.WriteString("Preferences", "AutoSave", "original");
  store_.SetFilePaths("private.json", "shared.json");
  store_.SetSavePrefsFlag(false, true);

  TestStore copy(store_);
  EXPECT_TRUE(copy.IsDirty());
  EXPECT_FALSE(copy.GetSavePrefsFlag());
  EXPECT_EQ(copy.GetPrivatePath().ToUtf8(), "private.json");
  EXPECT_EQ(copy.GetSharedPath().ToUtf8(), "shared.json");
  // The level map came along: the pair is still routed to level 1.
  EXPECT_EQ(copy.GetLevel("Preferences", "AutoSave"), kSharedForAllComputers);
  EXPECT_EQ(copy.ReadString("Preferences", "AutoSave", "").ToUtf8(),
            "original");

  // Changes on both sides after the copy: neither the new text in the copy nor the new category in
  // the original may show up in the other store.
  copy.WriteString("Preferences", "AutoSave", "changed in copy");
  store_.WriteInt("OnlyInOriginal", "K", 1);
  EXPECT_EQ(store_.ReadString("Preferences", "AutoSave", "").ToUtf8(),
            "original");
  EXPECT_FALSE(copy.CategoryExists("OnlyInOriginal"));

  // Has content of its own and has never loaded the table. Assignment must drop the former and
  // bring the level map along, which is why PrintOptions/PixelsPerInch routes to kWindowsOnly
  // afterwards.
  TestStore assigned;
  assigned.WriteInt("OnlyInAssigned", "K", 1);
  assigned = copy;
  EXPECT_FALSE(assigned.CategoryExists("OnlyInAssigned"));
  EXPECT_EQ(assigned.ReadString("Preferences", "AutoSave", "").ToUtf8(),
            "changed in copy");
  EXPECT_EQ(assigned.GetLevel("PrintOptions", "PixelsPerInch"), kWindowsOnly);
  assigned.DeleteCategory("Preferences");
  EXPECT_TRUE(copy.CategoryExists("Preferences"));

  // Makes source and target the same object without writing "copy = copy", which some compilers
  // warn about. An assignment that cleared the target before reading the source would lose the
  // values and paths here.
  const TestStore& alias = copy;
  copy = alias;
  EXPECT_EQ(copy.ReadString("Preferences", "AutoSave", "").ToUtf8(),
            "changed in copy");
  EXPECT_EQ(copy.GetPrivatePath().ToUtf8(), "private.json");
}

// The name given may be the one that an entry of the store holds: every
// level is looked up before any entry goes.
TEST(JsonCommonNamesTest, DeleteCategoryByTheNameTheStoreHolds) {
  JsonCommon store;
  // A name this long has its text outside the string object, so reading it after its entry was
  // erased would touch freed memory instead of happening to work.
  const char* const name = "A category name longer than any inline buffer";
  store.WriteInt(name, "k", 1);
  {
    ShareLevelOverride mac(kMacOnly);
    store.WriteInt(name, "k", 2);
  }
  ASSERT_FALSE(store.IsLevelEmpty(kMacOnly));
  // Refers to the key inside the level 0 map, not to a copy. Deleting that entry destroys the name
  // while level 3 still has to be searched for it, so the lookups must come first. The reference
  // dangles after DeleteCategory and must not be used again.
  const tessel_ustring& stored =
      store.GetLevelValues(kThisComputerOnly).begin()->first;
  store.DeleteCategory(stored);
  EXPECT_TRUE(store.IsLevelEmpty(kThisComputerOnly));
  EXPECT_TRUE(store.IsLevelEmpty(kMacOnly));
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
