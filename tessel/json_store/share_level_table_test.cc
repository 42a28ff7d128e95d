#include "tessel/json_store/share_level_table.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessel/json_store/no_case_hash.h"

namespace tessel {
namespace prefs {
namespace {

std::string Lower(const tessel_ustring& text) {
  std::string utf8 = text.ToUtf8();
  for (char& c : utf8) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return utf8;
}

// The level of the row naming exactly (category, key), or -1.
int LevelOf(const std::vector<LevelTableRow>& rows, const char* category,
            const char* key) {
  for (const LevelTableRow& row : rows) {
    if (row.category.ToUtf8() == category && row.key.ToUtf8() == key) {
      return row.level;
    }
  }
  return -1;
}

TEST(ShareLevelTableTest, HasEveryRowGroupedByLevel) {
  const std::vector<LevelTableRow> rows = BuildShareLevelTable();
  ASSERT_EQ(rows.size(), 577u);

  int rows_per_level[3] = {0, 0, 0};
  std::set<std::string> categories_per_level[3];
  int previous_level = 0;
  for (const LevelTableRow& row : rows) {
    ASSERT_GE(row.level, 0);
    ASSERT_LE(row.level, 2) << row.category.ToUtf8() << "/" << row.key.ToUtf8();
    EXPECT_GE(row.level, previous_level) << "rows are grouped by level";
    previous_level = row.level;
    ++rows_per_level[row.level];
    categories_per_level[row.level].insert(row.category.ToUtf8());
  }
  EXPECT_EQ(rows_per_level[0], 237);
  EXPECT_EQ(rows_per_level[1], 247);
  EXPECT_EQ(rows_per_level[2], 93);
  EXPECT_EQ(categories_per_level[0].size(), 47u);
  EXPECT_EQ(categories_per_level[1].size(), 41u);
  EXPECT_EQ(categories_per_level[2].size(), 18u);

  EXPECT_EQ(rows.front().category.ToUtf8(), "Application");
  EXPECT_EQ(rows.front().key.ToUtf8(), "CID");
  EXPECT_EQ(rows.back().category.ToUtf8(), "DepotraToolPalette");
  EXPECT_EQ(rows.back().key.ToUtf8(), "Brixel.Visible");
}

TEST(ShareLevelTableTest, NoTwoRowsNameTheSamePairIgnoringCase) {
  std::set<std::pair<std::string, std::string>> seen;
  for (const LevelTableRow& row : BuildShareLevelTable()) {
    EXPECT_TRUE(seen.emplace(Lower(row.category), Lower(row.key)).second)
        << row.category.ToUtf8() << "/" << row.key.ToUtf8();
  }
}

TEST(ShareLevelTableTest, NamesAreExact) {
  const std::vector<LevelTableRow> rows = BuildShareLevelTable();
  struct Case {
    const char* category;
    const char* key;
    int level;  // -1: no such row
  } const cases[] = {
      {"Preferences", "AutoSave", 1},
      {"PrintOptions", "PixelsPerInch", 2},
      {"Preferences", "BrowserHome", 0},
      {"Workspace\\Trays\\Dialogs\\Entity Info", "ExpandIfHaveDetails", 0},
      {"RubyWorkspace\\ToolbarsUser-Summary", "Bars", 0},
      {"WebCommonDialog_Generate Report", "Height", 0},
      {"Workspace\\Trays\\Default Tray", "previously_floated", 0},
      {"Edit Texture", "Save With Bxl", 1},
      {"Preferences", "Image Editor", 2},
      {"Tablet", "modeToolbars.Visible", 2},
      {"AutoSave", "AutoSaveFile", 2},
      {"Application", "LastSECopyVersion", 1},
      // Spelt as the host spells them; the corrected spellings are absent.
      {"PositionTexture", "IntialPinLoc", 1},
      {"Preferences", "VCBTimoutSeconds", 1},
      {"PositionTexture", "InitialPinLoc", -1},
      {"Preferences", "VCBTimeoutSeconds", -1},
      // Letter case counts in the table itself.
      {"PREFERENCES", "autosave", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LevelOf(rows, c.category, c.key), c.level)
        << c.category << "/" << c.key;
  }
}

// The process-wide table is decoded once; the copies that callers move
// names out of never reach it.
TEST(ShareLevelTableTest, CopiesAreIndependentOfTheProcessWideTable) {
  const std::vector<LevelTableRow>& table = ShareLevelTable();
  EXPECT_EQ(&table, &ShareLevelTable());
  std::vector<LevelTableRow> copy = BuildShareLevelTable();
  ASSERT_EQ(copy.size(), table.size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    ASSERT_EQ(copy[i].category, table[i].category);
    ASSERT_EQ(copy[i].key, table[i].key);
    ASSERT_EQ(copy[i].level, table[i].level);
    tessel_ustring taken = std::move(copy[i].category);
    EXPECT_EQ(taken, table[i].category);
  }
  EXPECT_EQ(table.front().category.ToUtf8(), "Application");
  EXPECT_EQ(LevelOf(BuildShareLevelTable(), "Preferences", "AutoSave"), 1);
}

// UTF-8 as a loaded file holds it: a surrogate pair as one four-byte
// sequence, a lone surrogate as its three bytes, NUL as a 0 byte.
std::string Utf8Of(const tessel_ustring::Units& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00u);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The hashes take names in blocks of eight and four units and a padded last
// word; names that compare equal must hash alike whatever their length, the
// letter case of their ASCII letters, units outside ASCII, and what follows
// a NUL unit, and whether they are held as UTF-16 or as a loaded file's
// UTF-8. Every row of the table is found in any letter case and with a NUL
// and more units after either name.
TEST(ShareLevelTableTest, EqualNamesHashAlikeAndRowsAreFoundInAnyCase) {
  using Units = tessel_ustring::Units;
  std::mt19937 random(20261223);
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  const std::uint16_t alphabet[] = {'a', 'Z', 'q', 'M', '_', ' ', '7', '\\',
                                    0xE9, 0xC9, 0x130, 0xD800, 0xDC00,
                                    0xFFFF};
  auto recase = [&](Units units) {
    for (auto& u : units) {
      if (((u | 0x20) >= 'a' && (u | 0x20) <= 'z') && pick(2) != 0) u ^= 0x20;
    }
    return units;
  };
  for (int round = 0; round < 20000; ++round) {
    Units a(pick(41), 0);
    for (auto& u : a) {
      u = alphabet[pick(8) != 0 ? pick(8) : pick(std::size(alphabet))];
    }
    Units b = recase(a);
    if (pick(4) == 0) {  // the same name, ended early by a NUL
      const std::size_t at = pick(a.size() + 1);
      a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), 0);
      a.insert(a.end(), pick(9), 'x');
      b.resize(at);
    }
    const tessel_ustring x(a), y(b);
    ASSERT_TRUE(x.EqualsNoCaseFixed(y)) << ::testing::PrintToString(a);
    ASSERT_EQ(NoCaseHash(x), NoCaseHash(y)) << ::testing::PrintToString(a);
    ASSERT_EQ(NoCasePairHash(NoCaseHashStart(x), y),
              NoCasePairHash(NoCaseHashStart(y), x))
        << ::testing::PrintToString(a);
    const std::string a8 = Utf8Of(a), b8 = Utf8Of(b);
    std::uint32_t name_hash = 0;
    const std::uint64_t start = NoCaseHashStartUtf8(a8, &name_hash);
    ASSERT_EQ(start, NoCaseHashStart(y)) << ::testing::PrintToString(a);
    ASSERT_EQ(name_hash, NoCaseHash(y)) << ::testing::PrintToString(a);
    ASSERT_EQ(NoCasePairHashUtf8(start, b8), NoCasePairHash(y, x))
        << ::testing::PrintToString(a);
    ASSERT_TRUE(EqualsNoCaseFixedUtf8(x, b8)) << ::testing::PrintToString(a);
    ASSERT_TRUE(EqualsNoCaseFixedUtf8(std::string_view(a8), b8))
        << ::testing::PrintToString(a);
  }
  for (const LevelTableRow& row : ShareLevelTable()) {
    Units category = recase(row.category.GetUnits());
    Units key = recase(row.key.GetUnits());
    if (pick(2) != 0) {
      category.push_back(0);
      category.push_back('q');
    } else {
      key.push_back(0);
    }
    EShareLevel level = kShareLevelUnset;
    ASSERT_TRUE(FindListedLevel(tessel_ustring(category), tessel_ustring(key),
                                &level))
        << row.category.ToUtf8() << "/" << row.key.ToUtf8();
    EXPECT_EQ(level, row.level);
  }
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
