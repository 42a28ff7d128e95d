// A level kept in its file's text answers exactly as the maps built from the
// same file: the reader fills both from one parse of the bytes, and the store
// reads from a level in either form alike.
#include "tessel/json_store/flat_level.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tessel/json_store/json_common.h"
#include "tessel/json_store/json_convert.h"
#include "tessel/json_store/no_case_hash.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using testing::PathText;
using testing::TempDir;
using testing::WriteBytes;
using utils::Variant;

// One level to parse. Its text is pasted into a file unchecked, so it has to be a complete JSON
// object.
struct Case {
  const char* what;
  std::string level;  // the JSON of the "This Computer Only" member
};

// Wraps the number 1 in arrays: Deep(2) is [[1]].
std::string Deep(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + "1" +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Several names here, such as C/Key, Cat, list and d.dictionary, are also the targets of the
// changes in the tests below, so the same change overwrites a pair of the file in one case and
// adds a new one in another.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"repeated keys keep the first name and take the last value",
       R"({"C":{"Key":1,"KEY":"two","kEy":3.5}})"},
      {"a repeated category replaces the earlier one's keys",
       R"({"Cat":{"a":1,"b":2},"x":{"y":1},"CAT":{"b":3}})"},
      {"names and texts with lone surrogates",
       R"({"C":{"\udc00":"\udc00x","k":"\udc00","":"empty"}})"},
      {"names end at their first NUL",
       R"({"C":{"a\u0000x":1,"a\u0000y":2},"D\u0000":{"k":1},"D":{"j":2}})"},
      {"names outside ASCII and outside the BMP",
       "{\"\xc3\x9cn\xc3\xaf\":{\"\xc3\xa9\":1,\"\xc3\x89\":2,"
       "\"\xf0\x9f\x98\x80key\":\"\xf0\x9f\x98\x80\","
       "\"longkeyWith\xc3\x84\x63\x63\x65nts\xf0\x9f\x98\x80\":3}}"},
      {"long names that differ in the letter case of every place",
       R"({"ABCDEFGHIJKLMNOPQ":{"abcdefghijklmnopqrstuvwxyz0123":1,)"
       R"("ABCDEFGHIJKLMNOPQRSTUVWXYZ0124":2,)"
       R"("abcdefghijklmnopqrstuvwxyz012":3},)"
       R"("abcdefghijklmnopqr":{"z":1}})"},
      {"every kind a file gives",
       R"({"C":{"u32":4294967295,"u64":4294967296,"i32":-2147483648,)"
       R"("i64":-2147483649,"d":1.5,"tiny":1e-400,"t":true,"f":false,"n":null,)"
       R"("s":"text \"quoted\"","a":[1,"x",[true]],)"
       R"("o":{"k":1,"k":2},"e":""}})"},
      {"categories that are not objects are skipped, empty ones kept",
       R"({"A":1,"B":[],"C":{},"D":"x","E":null})"},
      {"values nested deeper than a value may be",
       R"({"C":{"deep":)" + Deep(kMaxValueDepth + 3) + R"(,"after":1}})"},
      {"a string vector and a dictionary",
       R"({"list":{"count":4,"value0":"a","VALUE2":"c","value1":5,)"
       R"("value9":"x","other":1},"d.dictionary":{"b":1,"A":"x","c":[1]}})"},
      {"categories and keys out of the store's order",
       R"({"b":{"z":1,"A":2,"m":[1]},"A":{"y":"t","X":true},"_":{}})"},
      {"a surrogate pair as two three-byte forms, and Hangul",
       "{\"p\xed\xa0\x80\xed\xb0\x80\":{\"\xed\x95\x9c\":"
       "\"\xed\xa0\x80\xed\xb0\x80\"}}"},
      {"an empty level", "{}"},
  };
  return cases;
}

// a == b, but for kEmpty values, which Variant's equality calls equal to
// nothing: the same kind and value, at every depth.
bool Same(const Variant& a, const Variant& b) {
  // Kinds are compared first, so an int32 1 never passes for a double 1.0.
  if (a.GetType() != b.GetType()) return false;
  switch (a.GetType()) {
    case utils::kEmpty:
      return true;
    case utils::kVector: {
      const utils::VariantVector& x = a.GetVector();
      const utils::VariantVector& y = b.GetVector();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Recursing, rather than comparing the vectors with ==, lets a null inside an array equal
        // another null.
        if (!Same(x[i], y[i])) return false;
      }
      return true;
    }
    case utils::kDictionary: {
      const utils::VariantMap& x = a.GetDictionary();
      const utils::VariantMap& y = b.GetDictionary();
      if (x.size() != y.size()) return false;
      // Both maps iterate in their own order, so equal ones line up step by step; the size check
      // above keeps j from passing its end. Keys are compared by units, which makes letter case
      // count.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->first.GetUnits() != j->first.GetUnits() ||
            !Same(i->second, j->second)) {
          return false;
        }
      }
      return true;
    }
    default:
      return a == b;
  }
}

// The two maps hold the same names, unit for unit, and the same values.
void ExpectSameLevel(const CategoryValueMap& a, const CategoryValueMap& b) {
  // A failed ASSERT leaves only this function, before j could run past its end. A caller that must
  // stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(a.size(), b.size());
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    // Compared by units so that a name kept in the wrong letter case, say KEY where the first was
    // Key, is a failure.
    EXPECT_EQ(i->first.GetUnits(), j->first.GetUnits());
    ASSERT_EQ(i->second.size(), j->second.size());
    for (auto k = i->second.begin(), m = j->second.begin();
         k != i->second.end(); ++k, ++m) {
      EXPECT_EQ(k->first.GetUnits(), m->first.GetUnits());
      EXPECT_TRUE(Same(k->second, m->second)) << k->first.ToUtf8();
    }
  }
}

// Turns "Key1" into "kEY1". Digits and letters outside ASCII stay as they are, so the result is
// still equal to the name when letter case is ignored.
tessel_ustring SwapAsciiCase(const tessel_ustring& name) {
  tessel_ustring::Units units = name.GetUnits();
  for (auto& unit : units) {
    if (unit >= 'a' && unit <= 'z') {
      unit = static_cast<tessel_ustring::Unit>(unit - 0x20);
    } else if (unit >= 'A' && unit <= 'Z') {
      unit = static_cast<tessel_ustring::Unit>(unit + 0x20);
    }
  }
  return tessel_ustring(std::move(units));
}

// Each test gets a fixture of its own, and with it its own directory; within a test the cases
// reuse one file.
class FlatLevelTest : public ::testing::Test {
 protected:
  // The second member gives the file another level with the pair W/k, which NamesOf asks for in
  // every case.
  void Write(const Case& c) {
    WriteBytes(file_, "{\"This Computer Only\": " + c.level +
                          ", \"Windows Only\": {\"W\": {\"k\": 1}}}");
  }

  // Reads the file into `content` (flat or as maps).
  void Read(bool flat, FileContent& content) {
    // These fields are the request and must be set before the read: one member is wanted, and its
    // result goes to index 0, as a flat level or as maps.
    content.flat = flat;
    content.names[0] = "This Computer Only";
    content.name_lengths[0] = std::strlen(content.names[0]);
    content.member_count = 1;
    platform::FileIdentity identity;
    platform::FileError error;
    JsonFileReader reader;
    // ASSERT returns only from this helper, hence the ASSERT_NO_FATAL_FAILURE around its calls.
    ASSERT_EQ(reader.Read(PathText(file_), &identity, &error, content),
              FileLoadResult::kLoaded);
    ASSERT_TRUE(content.is_object[0]);
  }

  // Declared before file_, whose initializer uses it: members are initialized in the order of
  // declaration.
  TempDir dir_;
  std::filesystem::path file_ = dir_.File("private.json");
};

// Reads the same bytes twice, once as maps and once flat, and takes the maps as the expected
// result. First the whole level is compared through ToMap, then each name is looked up on its own.
TEST_F(FlatLevelTest, HoldsWhatTheMapsHoldAndFindsItInAnyLetterCase) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    Write(c);
    FileContent maps;
    FileContent flat;
    ASSERT_NO_FATAL_FAILURE(Read(false, maps));
    ASSERT_NO_FATAL_FAILURE(Read(true, flat));
    // Borrowed from `flat`, which has to stay in scope while the level is used.
    const FlatLevel* level = flat.flat_levels[0].get();
    ASSERT_NE(level, nullptr);
    const CategoryValueMap& expected = maps.levels[0];
    // Empty means no categories at all: the case that leaves only "C":{} is not empty, the one
    // with {} is.
    EXPECT_EQ(level->Empty(), expected.empty());
    ASSERT_NO_FATAL_FAILURE(ExpectSameLevel(level->ToMap(), expected));
    for (const auto& [category, keys] : expected) {
      const std::uint32_t number = level->FindCategory(category);
      ASSERT_NE(number, FlatLevel::kNone);
      // The number itself must be the same, not merely some category found.
      EXPECT_EQ(level->FindCategory(SwapAsciiCase(category)), number);
      for (const auto& [key, value] : keys) {
        const std::uint32_t entry =
            level->Find(category, key, NoCasePairHash(category, key));
        ASSERT_NE(entry, FlatLevel::kNone) << key.ToUtf8();
        EXPECT_TRUE(Same(level->ValueOf(entry), value));
        // TypeOf is checked beside ValueOf because it takes its own path: a held array must report
        // its own type and not the entry's internal kind.
        EXPECT_EQ(level->TypeOf(entry), value.GetType());
        const tessel_ustring other_category = SwapAsciiCase(category);
        const tessel_ustring other_key = SwapAsciiCase(key);
        // The hash is computed anew from the swapped names, so this fails if either the hash or
        // the comparison of names minds letter case.
        EXPECT_EQ(level->Find(other_category, other_key,
                              NoCasePairHash(other_category, other_key)),
                  entry);
        // A stored key with one character more must not be found, which guards against comparing
        // only up to the shorter length. It is skipped where the level really has such a key.
        tessel_ustring longer = key;
        longer.Append(tessel_ustring("0"));
        if (keys.find(longer) == keys.end()) {
          EXPECT_EQ(
              level->Find(category, longer, NoCasePairHash(category, longer)),
              FlatLevel::kNone);
        }
      }
    }
    EXPECT_EQ(level->FindCategory(tessel_ustring("no such category")),
              FlatLevel::kNone);
  }
}

// Every read that `names` and the dictionary "d" give, and the level's copy,
// alike in the two stores.
void ExpectSameAnswers(JsonCommon& loaded, JsonCommon& walked,
                       const std::vector<std::pair<tessel_ustring,
                                                   tessel_ustring>>& names) {
  // The full copies are compared first, then the single reads, which go through other methods of
  // the store.
  ExpectSameLevel(loaded.CopyLevelValues(kThisComputerOnly),
                  walked.CopyLevelValues(kThisComputerOnly));
  EXPECT_EQ(loaded.IsLevelEmpty(kThisComputerOnly),
            walked.IsLevelEmpty(kThisComputerOnly));
  for (const auto& [category, key] : names) {
    SCOPED_TRACE(category.ToUtf8() + "/" + key.ToUtf8());
    EXPECT_TRUE(Same(loaded.ReadVariant(category, key),
                     walked.ReadVariant(category, key)));
    // Each typed read is tried on each pair whatever its kind, so the two stores must also agree
    // on conversions and on when the default is used. The default -7 is no value of the cases, so
    // a pair missed by one store shows up.
    EXPECT_EQ(loaded.ReadInt(category, key, -7),
              walked.ReadInt(category, key, -7));
    EXPECT_EQ(loaded.ReadDouble(category, key, -7.5),
              walked.ReadDouble(category, key, -7.5));
    EXPECT_EQ(loaded.ReadBool(category, key, true),
              walked.ReadBool(category, key, true));
    EXPECT_EQ(loaded.ReadString(category, key, tessel_ustring("d")).GetUnits(),
              walked.ReadString(category, key, tessel_ustring("d")).GetUnits());
    EXPECT_EQ(loaded.IsPreferenceSet(category, key),
              walked.IsPreferenceSet(category, key));
    EXPECT_EQ(loaded.CategoryExists(category), walked.CategoryExists(category));
    IPreferences::StringVector from_loaded;
    IPreferences::StringVector from_walked;
    // Both the result and the strings are compared, for categories that are no string vector as
    // well.
    EXPECT_EQ(loaded.ReadStringVector(category, from_loaded),
              walked.ReadStringVector(category, from_walked));
    EXPECT_EQ(from_loaded, from_walked);
  }
  utils::Dictionary from_loaded;
  utils::Dictionary from_walked;
  // The read is expected to succeed in every case, also where the level has no such dictionary.
  EXPECT_TRUE(loaded.ReadDictionary(tessel_ustring("d"), from_loaded));
  EXPECT_TRUE(walked.ReadDictionary(tessel_ustring("d"), from_walked));
  EXPECT_TRUE(Same(Variant(from_loaded.GetValues()),
                   Variant(from_walked.GetValues())));
}

// The pairs of the level, as stored and in the other letter case, a missing
// key of each category, and a pair of another level.
std::vector<std::pair<tessel_ustring, tessel_ustring>> NamesOf(
    const CategoryValueMap& level) {
  // A category with one key gives three names: the key as stored, the pair with its letter case
  // swapped, and "missing". W/k is added once at the end.
  std::vector<std::pair<tessel_ustring, tessel_ustring>> names;
  for (const auto& [category, keys] : level) {
    for (const auto& entry : keys) {
      names.emplace_back(category, entry.first);
      names.emplace_back(SwapAsciiCase(category), SwapAsciiCase(entry.first));
    }
    names.emplace_back(category, tessel_ustring("missing"));
  }
  names.emplace_back(tessel_ustring("W"), tessel_ustring("k"));
  return names;
}

// Every read of a store just loaded (its level still in the file's text)
// against the same reads of a store whose level was turned into maps, and
// again after each of a series of changes made to both.
TEST_F(FlatLevelTest, AStoreReadsALoadedLevelAsItReadsItsMaps) {
  using Change = void (*)(JsonCommon&);
  // Applied in this order, each on top of those before: the deletion of fresh/one removes what an
  // earlier change wrote, and x is written again after its deletion to show that the file's old
  // pairs do not come back with it.
  static const Change kChanges[] = {
      // Over a pair of the file, in another letter case.
      [](JsonCommon& s) { s.WriteInt("c", "key", 41); },
      [](JsonCommon& s) { s.WriteString("CAT", "B", tessel_ustring("new")); },
      // A new pair in a category of the file, and in a new category.
      [](JsonCommon& s) { s.WriteDouble("list", "added", 2.5); },
      [](JsonCommon& s) { s.WriteBool("Fresh", "One", true); },
      [](JsonCommon& s) { s.WriteInt("d.DICTIONARY", "B", 9); },
      [](JsonCommon& s) {
        // Written under "D" while the file's category is "d.dictionary", so the write has to meet
        // the existing one in another letter case.
        utils::Dictionary dictionary;
        dictionary.SetValue("a", Variant(true));
        dictionary.SetValue("Z", Variant(tessel_ustring("z")));
        s.WriteDictionary("D", dictionary);
      },
      [](JsonCommon& s) {
        s.WriteStringVector("LIST", {tessel_ustring("x"), tessel_ustring("y")});
      },
      [](JsonCommon& s) { s.DeletePreference("fresh", "one"); },
      [](JsonCommon& s) { s.DeletePreference("C", "KEY"); },
      [](JsonCommon& s) { s.DeleteCategory("x"); },
      [](JsonCommon& s) { s.WriteInt("x", "again", 1); },
  };
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    Write(c);
    JsonCommon loaded;
    JsonCommon walked;
    for (JsonCommon* store : {&loaded, &walked}) {
      // Both stores get the same flags and paths, so that the only difference between them is the
      // call to GetLevelValues below.
      store->SetSavePrefsFlag(false, false);
      store->SetFilePaths(PathText(file_), PathText(dir_.File("none.json")));
      store->LoadPreferences();
    }
    // Called on `walked` alone, and before the first comparison, since this call is what turns its
    // level into maps. Calling it on `loaded` too would leave nothing to compare.
    const auto names = NamesOf(walked.GetLevelValues(kThisComputerOnly));
    // Compares the stores before any change, so that a later failure can be put down to the change
    // named in the trace.
    ExpectSameAnswers(loaded, walked, names);
    for (std::size_t i = 0; i < std::size(kChanges); ++i) {
      SCOPED_TRACE("after change " + std::to_string(i));
      kChanges[i](loaded);
      kChanges[i](walked);
      // The original names stay in the list, so a deleted pair is still asked for and must be gone
      // from both stores; the names added below cover what the changes wrote.
      auto now = names;
      const auto more = NamesOf(walked.CopyLevelValues(kThisComputerOnly));
      now.insert(now.end(), more.begin(), more.end());
      ExpectSameAnswers(loaded, walked, now);
      // A change that alters nothing, such as deleting a pair that the case lacks, must leave both
      // stores with the same dirty state.
      EXPECT_EQ(loaded.IsDirty(), walked.IsDirty());
    }
  }
}

// A save of a loaded level, as it is, with pairs written beside it, or after
// a change that turned it into maps, writes the bytes that a store whose
// level was walked first (its maps) writes; and the save keeps every pair.
TEST_F(FlatLevelTest, ASaveOfALoadedLevelWritesWhatItsMapsWouldGive) {
  using Change = void (*)(JsonCommon&);
  // Each change runs on a freshly loaded store, unlike the series in the test above, and is a
  // plain function pointer, as its lambda captures nothing.
  const struct {
    const char* what;
    Change change;
  } changes[] = {
      {"nothing", [](JsonCommon&) {}},
      {"writes", [](JsonCommon& s) {
         s.WriteInt("New", "Pair", 5);
         s.WriteString("c", "KEY", tessel_ustring("over"));
         s.WriteDouble("B", "a", 0.5);
         s.WriteInt("b", "0 first", 1);
       }},
      {"a deletion", [](JsonCommon& s) {
         s.WriteInt("New", "Pair", 5);
         s.DeletePreference("C", "KEY");
       }},
      {"whole categories", [](JsonCommon& s) {
         // A pair is written into the category just before the category is deleted, so both the
         // new pair and those of the file have to go.
         s.WriteInt("cat", "kept", 1);
         s.DeleteCategory("CAT");
         s.WriteStringVector("List", {tessel_ustring("one")});
         s.WriteInt("x", "after", 2);
       }},
      {"a walk", [](JsonCommon& s) {
         s.WriteInt("New", "Pair", 5);
         s.RemoveAllPreferencesExcept("C", "Key");
       }},
  };
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    for (const auto& change : changes) {
      SCOPED_TRACE(change.what);
      const std::filesystem::path shared = dir_.File("shared.json");
      std::string saved[2];
      CategoryValueMap held[2];
      // Round 0 saves the level as it was loaded, round 1 after it was turned into maps; the
      // results are kept by round and compared at the end.
      for (int walk = 0; walk < 2; ++walk) {
        // The save of the round before has overwritten the file, so it is written anew; the shared
        // file is removed for the same reason, to give both rounds the same start.
        Write(c);
        std::filesystem::remove(shared);
        JsonCommon store;
        store.SetSavePrefsFlag(false, false);
        store.SetFilePaths(PathText(file_), PathText(shared));
        store.LoadPreferences();
        // The result is not needed: the call is made for its effect on the store.
        if (walk == 1) store.GetLevelValues(kThisComputerOnly);
        change.change(store);
        store.SavePreferences();
        // Without this check two saves that both failed would leave equal files and pass.
        EXPECT_EQ(store.GetPrivateFileStatus().save, FileSaveResult::kSaved);
        EXPECT_FALSE(store.IsDirty());
        saved[walk] = testing::ReadBytes(file_);
        held[walk] = store.CopyLevelValues(kThisComputerOnly);
      }
      // Comparing bytes also covers the order of categories and keys and the way values are
      // written, which a comparison of the parsed contents would miss.
      EXPECT_EQ(saved[0], saved[1]);
      // The stores' contents after the save must agree too, so a pair dropped from memory but
      // present in the file is noticed.
      ExpectSameLevel(held[0], held[1]);
    }
  }
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
