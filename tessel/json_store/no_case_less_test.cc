// The order of the store's maps under a locale that the host changes.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cwctype>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tessel/json_store/json_common.h"
#include "tessel/json_store/share_level_table.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using testing::FromUnits;

const tessel_ustring kSmallE = FromUnits({0xE9});    // é
const tessel_ustring kCapitalE = FromUnits({0xC9});  // É

// The first of `names` that the C library knows for LC_CTYPE and that
// passes `usable`, selected; null (and the locale unchanged) when none is.
const char* SelectCtype(const std::vector<const char*>& names,
                        bool (*usable)()) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  for (const char* name : names) {
    if (std::setlocale(LC_CTYPE, name) != nullptr && usable()) return name;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return nullptr;
}

const char* SelectFoldingCtype() {
  return SelectCtype(
      {"C.UTF-8", "C.utf8", "en_US.UTF-8", "English_United States.1252"},
      [] { return std::towupper(0xE9) == 0xC9; });
}

// Puts back the LC_CTYPE locale it found, however the test ends.
class RestoreCtype {
 public:
  RestoreCtype() : saved_(std::setlocale(LC_CTYPE, nullptr)) {}
  ~RestoreCtype() { std::setlocale(LC_CTYPE, saved_.c_str()); }
  RestoreCtype(const RestoreCtype&) = delete;
  RestoreCtype& operator=(const RestoreCtype&) = delete;

 private:
  std::string saved_;
};

// True when every entry of the map is found by a lookup of its own name and
// sorts strictly after the one before it.
template <typename Map>
bool HoldsOneOrder(const Map& map) {
  const NoCaseLess less;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (map.find(it->first) != it) return false;
    if (it != map.begin() && !less(std::prev(it)->first, it->first)) {
      return false;
    }
  }
  return true;
}

bool StoreHoldsOneOrder(const JsonCommon& store) {
  for (int level = 0; level < kShareLevelCount; ++level) {
    const CategoryValueMap& categories =
        store.GetLevelValues(static_cast<EShareLevel>(level));
    if (!HoldsOneOrder(categories)) return false;
    for (const auto& category : categories) {
      if (!HoldsOneOrder(category.second)) return false;
    }
  }
  return true;
}

// "É" written in "C", "é" after a switch to a locale that folds them: two
// names before and after, each with its own value, and deleting one leaves
// the other.
TEST(NoCaseLessTest, LocaleSwitchNeitherMergesNamesNorBreaksTheOrder) {
  ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  const RestoreCtype restore;
  JsonCommon store;
  store.SetSavePrefsFlag(false, false);
  ASSERT_TRUE(store.WriteString(kCapitalE, "key", "upper"));
  ASSERT_TRUE(store.WriteString("Name", kCapitalE, "upper"));
  // The maps' order was fixed in "C", where the two are distinct.
  ASSERT_NE(kSmallE.CompareNoCaseFixed(kCapitalE), 0);

  const char* folding = SelectFoldingCtype();
  if (folding == nullptr) GTEST_SKIP() << "no locale folds U+00E9";
  SCOPED_TRACE(folding);
  EXPECT_EQ(kSmallE.CompareNoCase(kCapitalE), 0);
  ASSERT_TRUE(store.WriteString(kSmallE, "key", "lower"));
  ASSERT_TRUE(store.WriteString("Name", kSmallE, "lower"));
  EXPECT_EQ(store.ReadString(kCapitalE, "key", "-").ToUtf8(), "upper");
  EXPECT_EQ(store.ReadString(kSmallE, "key", "-").ToUtf8(), "lower");
  EXPECT_EQ(store.ReadString("name", kCapitalE, "-").ToUtf8(), "upper");
  EXPECT_EQ(store.ReadString("NAME", kSmallE, "-").ToUtf8(), "lower");
  EXPECT_TRUE(StoreHoldsOneOrder(store));

  store.DeleteCategory(kSmallE);
  store.DeletePreference("Name", kSmallE);
  EXPECT_FALSE(store.CategoryExists(kSmallE));
  EXPECT_EQ(store.ReadString(kCapitalE, "key", "-").ToUtf8(), "upper");
  EXPECT_EQ(store.ReadString("Name", kCapitalE, "-").ToUtf8(), "upper");
  EXPECT_EQ(store.ReadString("Name", kSmallE, "-").ToUtf8(), "-");
  EXPECT_TRUE(StoreHoldsOneOrder(store));
}

// The other way round, in a fresh process whose first store is made under
// the folding locale: "É" and "é" are one name there, and stay one after a
// switch to "C". The store's maps take the locale when they are created,
// before any name is compared.
TESSEL_TEST_CHILD(store_from_folding) {
  if (std::setlocale(LC_CTYPE, args.at(0).c_str()) == nullptr) return 10;
  JsonCommon store;
  store.SetSavePrefsFlag(false, false);
  store.WriteString(kCapitalE, "key", "first");
  std::setlocale(LC_CTYPE, "C");
  store.WriteString(kSmallE, "key", "second");
  if (store.ReadString(kCapitalE, "key", "-").ToUtf8() != "second") return 11;
  const CategoryValueMap& level = store.GetLevelValues(kThisComputerOnly);
  if (level.size() != 1 || level.begin()->first != kCapitalE) return 12;
  store.DeleteCategory(kSmallE);
  if (store.CategoryExists(kCapitalE)) return 13;
  return StoreHoldsOneOrder(store) ? 0 : 14;
}

TEST(NoCaseLessTest, NamesFoldedAtTheStartStayOneName) {
  const char* folding = nullptr;
  {
    const RestoreCtype restore;
    folding = SelectFoldingCtype();
  }
  if (folding == nullptr) GTEST_SKIP() << "no locale folds U+00E9";
  EXPECT_EQ(testing::RunChild("store_from_folding", {folding}), 0) << folding;
}

// Under a locale that folds letters outside ASCII, some of them onto ASCII
// letters (U+0131 and U+017F onto "I" and "S" in many), the share-level
// table routes a name exactly when it compares equal to a row's: every row,
// with its letters replaced by such look-alikes, routes to the row's level
// when both names compare equal to the row's, and to the default otherwise.
class RoutingStore : public JsonCommon {
 public:
  using JsonCommon::LoadLevelData;
};

TESSEL_TEST_CHILD(table_routes_as_names_compare) {
  if (std::setlocale(LC_CTYPE, args.at(0).c_str()) == nullptr) return 10;
  RoutingStore store;
  store.SetSavePrefsFlag(false, false);
  store.LoadLevelData();
  const std::vector<std::pair<char, std::uint16_t>> look_alikes = {
      {'i', 0x131}, {'s', 0x17F}, {'k', 0x212A}, {'e', 0xE9}, {'S', 0x17F}};
  auto replace = [](const tessel_ustring& name, char letter,
                    std::uint16_t unit) {
    tessel_ustring::Units units = name.GetUnits();
    for (auto& c : units) {
      if (c == static_cast<tessel_ustring::Unit>(letter)) {
        c = static_cast<tessel_ustring::Unit>(unit);
      }
    }
    return tessel_ustring(units);
  };
  int folded_onto_rows = 0;
  for (const LevelTableRow& row : BuildShareLevelTable()) {
    for (const auto& [letter, unit] : look_alikes) {
      const tessel_ustring category = replace(row.category, letter, unit);
      const tessel_ustring key = replace(row.key, letter, unit);
      const bool same = category.CompareNoCaseFixed(row.category) == 0 &&
                        key.CompareNoCaseFixed(row.key) == 0;
      const EShareLevel expected = same ? row.level : kThisComputerOnly;
      if (store.GetLevel(category, key) != expected) return 11;
      if (same &&
          (category.Compare(row.category) != 0 || key.Compare(row.key) != 0)) {
        ++folded_onto_rows;
      }
    }
  }
  // The locale folded some look-alike onto ASCII, or none: both are fine,
  // but say which ran.
  return folded_onto_rows > 0 ? 0 : 1;
}

TEST(NoCaseLessTest, TableRoutesNamesExactlyWhenTheyCompareEqual) {
  const char* folding = nullptr;
  {
    const RestoreCtype restore;
    folding = SelectFoldingCtype();
  }
  if (folding == nullptr) GTEST_SKIP() << "no locale folds U+00E9";
  const int result =
      testing::RunChild("table_routes_as_names_compare", {folding});
  EXPECT_TRUE(result == 0 || result == 1) << folding << ": " << result;
  if (result == 1) std::printf("%s folds no look-alike onto ASCII\n", folding);
}

// Under a Turkish locale, towupper maps "i" to U+0130. A store made there,
// in a fresh process so that its maps take that locale, still finds ASCII
// names in any letter case, the share-level table's included.
class TableStore : public JsonCommon {
 public:
  using JsonCommon::LoadLevelData;
};

TESSEL_TEST_CHILD(store_in_turkish) {
  if (std::setlocale(LC_CTYPE, args.at(0).c_str()) == nullptr) return 10;
  TableStore store;
  store.SetSavePrefsFlag(false, false);
  store.LoadLevelData();
  if (store.GetLevel("PRINTOPTIONS", "pixelsperinch") != kWindowsOnly) {
    return 11;
  }
  store.WriteInt("Display Index", "width", 7);
  if (store.ReadInt("DISPLAY INDEX", "WIDTH", -1) != 7) return 12;
  store.WriteInt("display index", "WIDTH", 8);
  if (store.ReadInt("Display Index", "width", -1) != 8) return 13;
  if (store.GetLevelValues(kThisComputerOnly).size() != 1) return 14;
  // U+0130 makes a name of its own.
  const tessel_ustring dotted = FromUnits(
      {'D', 0x130, 's', 'p', 'l', 'a', 'y', ' ', 0x130, 'n', 'd', 'e', 'x'});
  if (store.ReadInt(dotted, "width", -1) != -1) return 15;
  return StoreHoldsOneOrder(store) ? 0 : 16;
}

TEST(NoCaseLessTest, TurkishLocaleFindsAsciiNamesInAnyCase) {
  const char* turkish = nullptr;
  {
    const RestoreCtype restore;
    turkish = SelectCtype({"tr_TR.UTF-8", "tr_TR.utf8", "Turkish_Turkey.1254"},
                          [] { return true; });
  }
  if (turkish == nullptr) {
    GTEST_SKIP() << "no Turkish locale here; generate one with "
                    "'localedef -i tr_TR -f UTF-8 tr_TR.UTF-8'";
  }
  EXPECT_EQ(testing::RunChild("store_in_turkish", {turkish}), 0) << turkish;
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
