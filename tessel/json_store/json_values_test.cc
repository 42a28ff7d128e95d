/*
 * Checks how JsonCommon stores and returns values, from single typed entries up to string vectors
 * and dictionaries. Those two are spread over ordinary entries: a vector becomes "count",
 * "value0", "value1" and so on in its own category, and a dictionary fills a category whose name
 * ends in ".dictionary". Entries shows what a write left in one share level, and the read methods
 * then show what a caller gets back. The last group of tests replaces virtual methods in
 * subclasses to pin down which of them the composite operations call, and which they bypass. Every
 * test builds its own store, and override objects change how calls behave only while they are in
 * scope.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessel/api/overrides.h"
#include "tessel/json_store/json_common.h"

namespace tessel {
namespace prefs {
namespace {

using Strings = std::vector<std::string>;
using utils::Dictionary;
using utils::VariantMap;

// The using-declaration makes LoadLevelData callable from a test body. A test that needs the
// table's routing has to call it on its store.
class TestStore : public JsonCommon {
 public:
  using JsonCommon::LoadLevelData;
};

// Lists one level as "category/key" in the order of the store's maps, with the spelling the store
// kept. Expected lists must therefore be in map order, not in the order of the writes. Values are
// left out, so tests read those separately. The level is a plain int that is cast unchecked, so
// pass only a level that exists.
Strings Entries(const JsonCommon& store, int level) {
  Strings entries;
  for (const auto& [category, keys] :
       store.GetLevelValues(static_cast<EShareLevel>(level))) {
    for (const auto& entry : keys) {
      entries.push_back(category.ToUtf8() + "/" + entry.first.ToUtf8());
    }
  }
  return entries;
}

Strings Utf8(const IPreferences::StringVector& texts) {
  Strings out;
  for (const tessel_ustring& text : texts) out.push_back(text.ToUtf8());
  return out;
}

IPreferences::StringVector Texts(const Strings& utf8) {
  IPreferences::StringVector out;
  for (const std::string& text : utf8) out.emplace_back(text);
  return out;
}

// ---------------------------------------------------------------- typed ----

TEST(JsonValuesTest, TypedReadsAcceptExactlyTheirOwnKind) {
  // Each row stores one value and lists what the four typed reads must return for it. A read whose
  // kind does not match gives back the caller's default, with no widening or parsing: an int8
  // holding 5 read as int gives -1, and the text "5" read as int gives -1 too.
  struct Case {
    const char* name;
    Variant stored;
    int as_int;
    double as_double;
    bool as_bool;
    const char* as_string;
  } const cases[] = {
      // Defaults are -1, -1.5, false/true (see below) and "default".
      {"int32", Variant(std::int32_t{5}), 5, -1.5, false, "default"},
      {"double", Variant(2.5), -1, 2.5, false, "default"},
      {"bool", Variant(true), -1, -1.5, true, "default"},
      {"string", Variant("5"), -1, -1.5, false, "5"},
      {"int8", Variant(std::int8_t{5}), -1, -1.5, false, "default"},
      {"int16", Variant(std::int16_t{5}), -1, -1.5, false, "default"},
      {"int64", Variant(std::int64_t{5}), -1, -1.5, false, "default"},
      {"float", Variant(2.5f), -1, -1.5, false, "default"},
      {"empty", Variant(), -1, -1.5, false, "default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    store.WriteVariant("Cat", "Key", c.stored);
    // The names are spelled in a different case from the write, so these reads also check that
    // lookup ignores letter case.
    EXPECT_EQ(store.ReadInt("CAT", "key", -1), c.as_int);
    EXPECT_EQ(store.ReadDouble("cat", "KEY", -1.5), c.as_double);
    EXPECT_EQ(store.ReadBool("Cat", "Key", false), c.as_bool);
    // A stored false must not be mistaken for the default.
    const bool stored_bool = c.stored.GetType() == utils::kBool;
    // With true as the default, a row of another kind must give true, while the bool row must give
    // its own stored value.
    EXPECT_EQ(store.ReadBool("Cat", "Key", true), !stored_bool || c.as_bool);
    EXPECT_EQ(store.ReadString("Cat", "Key", "default").ToUtf8(), c.as_string);
  }
}

TEST(JsonValuesTest, TypedWritesStoreTheirOwnKind) {
  TestStore store;
  EXPECT_TRUE(store.WriteInt("C", "int", -7));
  EXPECT_TRUE(store.WriteDouble("C", "double", 0.25));
  EXPECT_TRUE(store.WriteBool("C", "bool", false));
  EXPECT_TRUE(store.WriteString("C", "string", "text"));
  EXPECT_EQ(store.ReadVariant("C", "int"), Variant(std::int32_t{-7}));
  EXPECT_EQ(store.ReadVariant("C", "double"), Variant(0.25));
  EXPECT_EQ(store.ReadVariant("C", "bool"), Variant(false));
  EXPECT_EQ(store.ReadVariant("C", "string"), Variant("text"));
  // The default is the opposite of the stored value, so false can only have come from the store.
  EXPECT_EQ(store.ReadBool("C", "bool", true), false);
}

// The write reports success although nothing is stored, so its result does not tell a caller that
// the data can be read back. The read then gives an empty string instead of the caller's fallback.
TEST(JsonValuesTest, BinaryValuesAreNotKept) {
  TestStore store;
  // The explicit length of 3 makes the NUL and the "b" part of the value; built from the literal
  // alone, the string would end after "a".
  EXPECT_TRUE(store.WriteBinary("C", "K", std::string("a\0b", 3)));
  EXPECT_EQ(store.ReadBinary("C", "K", "fallback"), "");
  EXPECT_FALSE(store.IsDirty());
  EXPECT_FALSE(store.CategoryExists("C"));
}

TEST(JsonValuesTest, TypedWriteUnderOverwriteOverrideKeepsTheOldValue) {
  TestStore store;
  store.WriteBool("C", "K", false);
  // While this object is in scope, a write to an existing entry leaves the old value in place and
  // still returns true, so the result does not show whether the value changed.
  OverwriteOverride keep(false);
  EXPECT_TRUE(store.WriteBool("C", "K", true));
  EXPECT_FALSE(store.ReadBool("C", "K", true));
}

// ------------------------------------------------------- string vectors ----

TEST(JsonStringVectorTest, WriteReplacesTheWholeCategory) {
  TestStore store;
  // The first list is longer than the second, so a write that only overwrote matching keys would
  // leave "value3" and "value4" behind.
  store.WriteStringVector("List", Texts({"1", "2", "3", "4", "5"}));
  store.WriteInt("List", "Other", 9);
  EXPECT_TRUE(store.WriteStringVector("list", Texts({"a", "b", "c"})));
  // "Other" is gone as well, since the whole category is emptied and not just its list elements.
  // The name is now "list", the spelling of the second write, because no older category was left
  // to keep "List".
  EXPECT_EQ(Entries(store, 0), (Strings{"list/count", "list/value0",
                                        "list/value1", "list/value2"}));
  EXPECT_EQ(store.ReadInt("List", "count", -1), 3);

  IPreferences::StringVector out;
  EXPECT_TRUE(store.ReadStringVector("LIST", out));
  EXPECT_EQ(Utf8(out), (Strings{"a", "b", "c"}));

  // The overwrite flag cannot keep old elements: the category is emptied.
  OverwriteOverride keep(false);
  store.WriteStringVector("List", Texts({"x"}));
  // Reading appends to the output, so it has to be cleared here or "a", "b" and "c" would still be
  // in front.
  out.clear();
  EXPECT_TRUE(store.ReadStringVector("List", out));
  EXPECT_EQ(Utf8(out), (Strings{"x"}));
}

TEST(JsonStringVectorTest, EmptyVectorAndAppendedOutput) {
  TestStore store;
  // An empty vector still writes "count", which lets a later read succeed with no elements. A
  // category without a "count" makes the read fail instead.
  store.WriteStringVector("Empty", {});
  EXPECT_EQ(Entries(store, 0), (Strings{"Empty/count"}));
  IPreferences::StringVector out = Texts({"kept"});
  EXPECT_TRUE(store.ReadStringVector("Empty", out));
  EXPECT_EQ(Utf8(out), (Strings{"kept"}));

  store.WriteStringVector("Full", Texts({"c", "d"}));
  // The output starts with two elements, and the two that are read go after them, giving a, b, c,
  // d.
  out = Texts({"a", "b"});
  EXPECT_TRUE(store.ReadStringVector("Full", out));
  EXPECT_EQ(Utf8(out), (Strings{"a", "b", "c", "d"}));
}

TEST(JsonStringVectorTest, ReadsWhatIsThere) {
  // Describes a category written entry by entry, so that it can hold states WriteStringVector
  // would not produce, such as a gap or a count of the wrong kind.
  struct Case {
    const char* name;
    Variant count;  // kEmpty: no "count" at all
    std::map<std::string, Variant> elements;
    bool result;
    Strings appended;
  };
  // The count must be an int32 and not negative, or the read returns false. Otherwise it sets how
  // many indexes are tried. With a count of 3, an absent "value1" is passed over and gives a, c,
  // while a "value1" holding the number 7 is present but not text, so it gives a, an empty string,
  // c.
  const Case cases[] = {
      {"no count", Variant(), {{"value0", Variant("a")}}, false, {}},
      {"count of another kind",
       Variant(std::int64_t{1}),
       {{"value0", Variant("a")}},
       false,
       {}},
      {"count as text", Variant("1"), {{"value0", Variant("a")}}, false, {}},
      {"negative count",
       Variant(std::int32_t{-1}),
       {{"value0", Variant("a")}},
       false,
       {}},
      {"missing element leaves no gap",
       Variant(std::int32_t{3}),
       {{"value0", Variant("a")}, {"value2", Variant("c")}},
       true,
       {"a", "c"}},
      {"element of another kind reads empty",
       Variant(std::int32_t{3}),
       {{"value0", Variant("a")},
        {"value1", Variant(std::int32_t{7})},
        {"value2", Variant("c")}},
       true,
       {"a", "", "c"}},
      {"elements past count are not read",
       Variant(std::int32_t{1}),
       {{"value0", Variant("a")}, {"value1", Variant("b")}},
       true,
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore store;
    if (c.count.GetType() != utils::kEmpty) {
      store.WriteVariant("V", "count", c.count);
    }
    for (const auto& [key, value] : c.elements) {
      store.WriteVariant("V", key.c_str(), value);
    }
    // The element already in the output shows both outcomes: a failed read leaves the vector as it
    // was, and a successful one adds behind it.
    IPreferences::StringVector out = Texts({"before"});
    EXPECT_EQ(store.ReadStringVector("V", out), c.result);
    Strings expected = {"before"};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    EXPECT_EQ(Utf8(out), expected);
  }
}

TEST(JsonStringVectorTest, PartsAreRoutedOneByOne) {
  TestStore store;
  // Without the table loaded, the store would have no row that sends "count" to a level of its
  // own.
  store.LoadLevelData();
  // The table lists "count" of this category at level 0; the elements go to
  // the default level.
  ShareLevelOverride shared(kSharedForAllComputers);
  // The first write spreads the list over two levels. The second has to empty the category in
  // both, or "value1" and "value2" would remain beside the single new element.
  store.WriteStringVector("UserLibrariesStylesBrowser", Texts({"a", "b", "c"}));
  store.WriteStringVector("UserLibrariesStylesBrowser", Texts({"x"}));
  EXPECT_EQ(Entries(store, 0), (Strings{"UserLibrariesStylesBrowser/count"}));
  EXPECT_EQ(Entries(store, 1), (Strings{"UserLibrariesStylesBrowser/value0"}));
  IPreferences::StringVector out;
  EXPECT_TRUE(store.ReadStringVector("UserLibrariesStylesBrowser", out));
  EXPECT_EQ(Utf8(out), (Strings{"x"}));
}

// --------------------------------------------------------- dictionaries ----

// Records every SetValue call.
class RecordingDictionary : public Dictionary {
 public:
  // The call is recorded before the base class stores the value, so repeated keys and the order of
  // arrival stay visible even where the dictionary ends up with one entry.
  void SetValue(const tessel_ustring& key, const Variant& value) override {
    calls.emplace_back(key.ToUtf8(), value);
    Dictionary::SetValue(key, value);
  }
  std::vector<std::pair<std::string, Variant>> calls;
};

TEST(JsonDictionaryTest, WritesSupportedKindsAndReportsSkippedOnes) {
  TestStore store;
  const Dictionary dictionary(VariantMap{{"flag", true},
                                         {"size", 3},
                                         {"ratio", 0.5},
                                         {"label", "text"},
                                         {"big", std::int64_t{1}}});
  // False means that at least one entry was skipped, here the int64 "big". It does not mean that
  // nothing was written: the other four are in the store.
  EXPECT_FALSE(store.WriteDictionary("Opts", dictionary));
  EXPECT_EQ(Entries(store, 0),
            (Strings{"Opts.dictionary/flag", "Opts.dictionary/label",
                     "Opts.dictionary/ratio", "Opts.dictionary/size"}));

  RecordingDictionary read;
  EXPECT_TRUE(store.ReadDictionary("OPTS", read));
  ASSERT_EQ(read.calls.size(), 4u);
  EXPECT_EQ(read.calls[0], (std::pair<std::string, Variant>("flag", true)));
  EXPECT_EQ(read.calls[1], (std::pair<std::string, Variant>("label", "text")));
  EXPECT_EQ(read.calls[2], (std::pair<std::string, Variant>("ratio", 0.5)));
  EXPECT_EQ(read.calls[3], (std::pair<std::string, Variant>("size", 3)));
}

// A host's SetValue may call the store that is handing it the entries: here
// it deletes the category being read, on this thread, and writes to it from
// another thread while it waits.
class ReenteringDictionary : public Dictionary {
 public:
  explicit ReenteringDictionary(JsonCommon& store) : store_(store) {}
  // Joining the writer inside the callback is what makes the check strict. If the read still held
  // a lock that WriteInt needs, the writer would wait for the read, the read would wait for the
  // writer, and the test would hang.
  void SetValue(const tessel_ustring& key, const Variant& value) override {
    Dictionary::SetValue(key, value);
    ++calls;
    store_.DeleteCategory("D.dictionary");
    std::thread writer([this] { store_.WriteInt("D.dictionary", "late", 9); });
    writer.join();
  }
  int calls = 0;

 private:
  // Held by reference, so the store must outlive this dictionary.
  JsonCommon& store_;
};

TEST(JsonDictionaryTest, SetValueMayChangeTheStoreBeingRead) {
  TestStore store;
  store.WriteDictionary("D", Dictionary(VariantMap{{"a", 1}, {"b", 2}}));
  {
    ShareLevelOverride level(kSharedForAllComputers);
    // Puts a second "a" in another level, leaving the first one with value 1 where it was.
    store.WriteInt("D.dictionary", "a", 10);
  }
  ReenteringDictionary read(store);
  EXPECT_TRUE(store.ReadDictionary("D", read));
  // Every entry as it was when the read began, the lower level first.
  EXPECT_EQ(read.calls, 3);
  // The calls are a=1, b=2 and a=10, and the last one wins for "a". All three arrive although the
  // first call already deleted the category.
  EXPECT_EQ(read.GetValues(), (VariantMap{{"a", 10}, {"b", 2}}));
  EXPECT_FALSE(store.IsPreferenceSet("D.dictionary", "b"));
  // Each callback deletes the category and then writes "late" again, so the entry from the last
  // callback is the one that survives.
  EXPECT_EQ(store.ReadInt("D.dictionary", "late", 0), 9);
}

TEST(JsonDictionaryTest, EveryUnsupportedKindIsSkipped) {
  const Variant unsupported[] = {
      Variant(),
      Variant(std::int8_t{1}),
      Variant(std::int16_t{1}),
      Variant(std::int64_t{1}),
      Variant(1.0f),
      Variant(utils::Time{1}),
      Variant(utils::VariantVector{Variant(1)}),
      Variant(VariantMap{{"inner", 1}}),
      Variant(utils::KeyValuePairs{{"inner", 1}}),
  };
  // A new store for each kind keeps the results apart. The "good" entry beside the bad one shows
  // that skipping affects a single entry and not the whole dictionary.
  for (const Variant& value : unsupported) {
    SCOPED_TRACE(value.GetType());
    TestStore store;
    EXPECT_FALSE(store.WriteDictionary(
        "D", Dictionary(VariantMap{{"bad", value}, {"good", 1}})));
    EXPECT_EQ(Entries(store, 0), (Strings{"D.dictionary/good"}));
  }
}

TEST(JsonDictionaryTest, WriteReplacesTheCategoryInEveryLevel) {
  TestStore store;
  store.WriteDictionary("D", Dictionary(VariantMap{{"Mode", 1}, {"old", 2}}));
  {
    ShareLevelOverride mac(kMacOnly);
    // This entry lies in a level that the next WriteDictionary does not write to, so it disappears
    // only if the old category is removed from every level.
    store.WriteInt("D.dictionary", "elsewhere", 3);
  }
  EXPECT_TRUE(store.WriteDictionary("D", Dictionary(VariantMap{{"MODE", 4}})));
  // The old category was removed first, so the new letter case is kept.
  EXPECT_EQ(Entries(store, 0), (Strings{"D.dictionary/MODE"}));
  EXPECT_TRUE(store.IsLevelEmpty(kMacOnly));

  // Writing an empty dictionary amounts to deleting its category. Unlike an empty string vector,
  // it leaves no entry behind to mark it.
  EXPECT_TRUE(store.WriteDictionary("D", Dictionary()));
  EXPECT_FALSE(store.CategoryExists("D.dictionary"));
}

TEST(JsonDictionaryTest, KeysDifferingInCaseBecomeOneEntry) {
  TestStore store;
  // The dictionary orders Mode before mode; the store keeps the first name
  // with the last value.
  EXPECT_TRUE(store.WriteDictionary(
      "D", Dictionary(VariantMap{{"mode", 2}, {"Mode", 1}})));
  EXPECT_EQ(Entries(store, 0), (Strings{"D.dictionary/Mode"}));
  EXPECT_EQ(store.ReadInt("D.dictionary", "MODE", -1), 2);
}

TEST(JsonDictionaryTest, ReadCollectsEveryLevelWithoutClearing) {
  TestStore store;
  store.WriteInt("D.dictionary", "shared", 0);
  store.WriteInt("D.dictionary", "low", 0);
  {
    ShareLevelOverride windows(kWindowsOnly);
    // Same names as above apart from letter case, but in another level, so both entries exist side
    // by side.
    store.WriteInt("D.DICTIONARY", "SHARED", 2);
  }
  RecordingDictionary read;
  read.SetValue("existing", 9);
  // Drops the record of the setup call, so that only calls made by ReadDictionary are counted.
  read.calls.clear();
  EXPECT_TRUE(store.ReadDictionary("d", read));
  ASSERT_EQ(read.calls.size(), 3u);
  EXPECT_EQ(read.calls[0], (std::pair<std::string, Variant>("low", 0)));
  EXPECT_EQ(read.calls[1], (std::pair<std::string, Variant>("shared", 0)));
  EXPECT_EQ(read.calls[2], (std::pair<std::string, Variant>("SHARED", 2)));
  // The four are "existing", "low", "shared" and "SHARED". The dictionary tells letter case apart,
  // so the two spellings from different levels do not replace each other.
  EXPECT_EQ(read.GetValues().size(), 4u);
  EXPECT_EQ(read.GetValues().at("existing"), Variant(9));

  RecordingDictionary untouched;
  untouched.SetValue("existing", 9);
  // A category that was never written also reads as success and leaves the dictionary alone, so
  // the result cannot tell an absent dictionary from an empty one.
  EXPECT_TRUE(store.ReadDictionary("Never", untouched));
  EXPECT_EQ(untouched.GetValues().size(), 1u);
}

// ------------------------------------------------------ virtual dispatch ----

// Replaces GetLevel and ReadVariant per key where asked, forwards otherwise,
// and records the calls that the composite operations make.
class SpyStore : public JsonCommon {
 public:
  EShareLevel GetLevel(const tessel_ustring& category,
                       const tessel_ustring& key) override {
    // The lookup uses the key alone, in its exact spelling, and ignores the category. An entry in
    // the map therefore applies to that key in every category.
    const auto it = levels.find(key.ToUtf8());
    return it != levels.end() ? it->second
                              : JsonCommon::GetLevel(category, key);
  }
  Variant ReadVariant(const tessel_ustring& category,
                      const tessel_ustring& key) override {
    const auto it = reads.find(key.ToUtf8());
    return it != reads.end() ? it->second
                             : JsonCommon::ReadVariant(category, key);
  }
  bool WriteVariant(const tessel_ustring& category, const tessel_ustring& key,
                    const Variant& value) override {
    // Recorded before the write is accepted or refused, so the list also holds refused writes.
    writes.push_back(category.ToUtf8() + "/" + key.ToUtf8());
    return accept_writes && JsonCommon::WriteVariant(category, key, value);
  }
  void DeleteCategory(const tessel_ustring& category) override {
    deleted_categories.push_back(category.ToUtf8());
    JsonCommon::DeleteCategory(category);
  }
  void DeletePreference(const tessel_ustring& category,
                        const tessel_ustring& key) override {
    deleted_keys.push_back(category.ToUtf8() + "/" + key.ToUtf8());
    JsonCommon::DeletePreference(category, key);
  }

  // Tests fill these two maps to steer the store. A key listed in `reads` returns that value
  // whether or not the store holds an entry for it.
  std::map<std::string, EShareLevel> levels;
  std::map<std::string, Variant> reads;
  bool accept_writes = true;
  Strings writes;
  Strings deleted_categories;
  Strings deleted_keys;
};

TEST(JsonVirtualDispatchTest, TypedOperationsGoThroughReadAndWriteVariant) {
  SpyStore store;
  store.reads = {{"int", Variant(41)},
                 {"double", Variant(4.5)},
                 {"bool", Variant(true)},
                 {"string", Variant("replaced")}};
  EXPECT_EQ(store.ReadInt("C", "int", 0), 41);
  EXPECT_EQ(store.ReadDouble("C", "double", 0), 4.5);
  EXPECT_TRUE(store.ReadBool("C", "bool", false));
  EXPECT_EQ(store.ReadString("C", "string", "").ToUtf8(), "replaced");

  // From here WriteVariant returns false without reaching the base class. Each typed write must
  // pass that false on, and the level must stay empty.
  store.accept_writes = false;
  EXPECT_FALSE(store.WriteInt("C", "a", 1));
  EXPECT_FALSE(store.WriteDouble("C", "b", 1));
  EXPECT_FALSE(store.WriteBool("C", "c", true));
  EXPECT_FALSE(store.WriteString("C", "d", "x"));
  EXPECT_EQ(store.writes, (Strings{"C/a", "C/b", "C/c", "C/d"}));
  EXPECT_TRUE(store.IsLevelEmpty(kThisComputerOnly));
}

TEST(JsonVirtualDispatchTest, SinglePairOperationsFollowAReplacedGetLevel) {
  SpyStore store;
  // 42 stands for a level that does not exist. Such an entry is kept in level 0, and reading it
  // back uses the same fallback, so the value is still found.
  store.levels = {{"web", kWebOnly}, {"far", static_cast<EShareLevel>(42)}};
  store.WriteInt("C", "web", 1);
  store.WriteInt("C", "far", 2);
  EXPECT_EQ(Entries(store, kWebOnly), (Strings{"C/web"}));
  EXPECT_EQ(Entries(store, 0), (Strings{"C/far"}));
  EXPECT_EQ(store.ReadInt("C", "web", -1), 1);
  EXPECT_EQ(store.ReadInt("C", "far", -1), 2);
  EXPECT_TRUE(store.IsPreferenceSet("C", "web"));

  // Only the routing changes; the value stays in kWebOnly. Single-pair operations look in the one
  // level GetLevel names, so the entry seems absent and the delete below removes nothing until the
  // old routing is back.
  store.levels["web"] = kIOSOnly;
  EXPECT_FALSE(store.IsPreferenceSet("C", "web"));
  EXPECT_EQ(store.ReadInt("C", "web", -1), -1);
  store.DeletePreference("C", "web");
  EXPECT_EQ(Entries(store, kWebOnly), (Strings{"C/web"}));
  store.levels["web"] = kWebOnly;
  store.DeletePreference("C", "web");
  EXPECT_TRUE(store.IsLevelEmpty(kWebOnly));
}

TEST(JsonVirtualDispatchTest, StringVectorsUseTheVirtualOperations) {
  SpyStore store;
  store.levels = {{"value1", kMacOnly}};
  store.WriteStringVector("V", Texts({"a", "b"}));
  // WriteStringVector empties the category without the virtual call.
  EXPECT_TRUE(store.deleted_categories.empty());
  EXPECT_EQ(store.writes, (Strings{"V/count", "V/value0", "V/value1"}));
  EXPECT_EQ(Entries(store, kMacOnly), (Strings{"V/value1"}));

  IPreferences::StringVector out;
  ASSERT_TRUE(store.ReadStringVector("V", out));
  EXPECT_EQ(Utf8(out), (Strings{"a", "b"}));

  // The store still holds "a"; the replaced read shows that elements are fetched through
  // ReadVariant.
  store.reads = {{"value0", Variant("A!")}};
  out.clear();
  ASSERT_TRUE(store.ReadStringVector("V", out));
  EXPECT_EQ(Utf8(out), (Strings{"A!", "b"}));

  // The presence test of each element is routed through GetLevel too.
  store.levels["value1"] = kWebOnly;
  out.clear();
  ASSERT_TRUE(store.ReadStringVector("V", out));
  EXPECT_EQ(Utf8(out), (Strings{"A!"}));

  // The new map also drops the replacement for "value0", so the stored "a" is back. The stored
  // count is 2, but the replaced one stops the read after the first element.
  store.reads = {{"count", Variant(std::int32_t{1})}};
  out.clear();
  ASSERT_TRUE(store.ReadStringVector("V", out));
  EXPECT_EQ(Utf8(out), (Strings{"a"}));
}

TEST(JsonVirtualDispatchTest, DictionariesAndRemovalUseTheVirtualOperations) {
  SpyStore store;
  store.WriteDictionary("D", Dictionary(VariantMap{{"a", 1}, {"b", 2}}));
  // In contrast to WriteStringVector, a dictionary write clears its old category through the
  // virtual DeleteCategory, so a subclass can observe or prevent it.
  EXPECT_EQ(store.deleted_categories, (Strings{"D.dictionary"}));
  EXPECT_EQ(store.writes, (Strings{"D.dictionary/a", "D.dictionary/b"}));

  store.WriteInt("Keep", "k", 1);
  store.WriteInt("Zed", "z", 1);
  store.RemoveAllPreferencesExcept("Keep", "k");
  // Removal goes pair by pair through the virtual DeletePreference. The pair to keep is never
  // handed to it.
  EXPECT_EQ(store.deleted_keys,
            (Strings{"D.dictionary/a", "D.dictionary/b", "Zed/z"}));
  EXPECT_EQ(Entries(store, 0), (Strings{"Keep/k"}));
}

// A subclass's own decisions stand: a write it refuses fails only that part
// (the results of the parts are not looked at), a category its
// DeleteCategory keeps stays, and its CategoryExists does not change what
// the library's DeleteCategory removes.
class DecidingStore : public JsonCommon {
 public:
  bool WriteVariant(const tessel_ustring& category, const tessel_ustring& key,
                    const Variant& value) override {
    // These two keys are the second list element and one dictionary entry, so a refusal falls in
    // the middle of a composite write.
    if (key.ToUtf8() == "value1" || key.ToUtf8() == "b") return false;
    return JsonCommon::WriteVariant(category, key, value);
  }
  void DeleteCategory(const tessel_ustring& category) override {
    if (category.ToUtf8() == "Kept.dictionary") return;
    JsonCommon::DeleteCategory(category);
  }
  bool CategoryExists(const tessel_ustring& category) override {
    return category.ToUtf8() != "Hidden" &&
           JsonCommon::CategoryExists(category);
  }
};

TEST(JsonVirtualDispatchTest, CompositeWritesLeaveTheDecisionsToTheSubclass) {
  DecidingStore store;
  store.WriteStringVector("V", Texts({"old"}));
  // The refused "value1" does not lower the count, which stays at 3. The read tries all three
  // indexes, finds no "value1", and returns a, c.
  EXPECT_TRUE(store.WriteStringVector("V", Texts({"a", "b", "c"})));
  IPreferences::StringVector out;
  ASSERT_TRUE(store.ReadStringVector("V", out));
  EXPECT_EQ(Utf8(out), (Strings{"a", "c"}));

  // Still true although "b" was refused: a false result reports entries of an unsupported kind,
  // not writes that a subclass turned down.
  EXPECT_TRUE(
      store.WriteDictionary("D", Dictionary(VariantMap{{"a", 1}, {"b", 2}})));
  EXPECT_EQ(Entries(store, 0),
            (Strings{"D.dictionary/a", "V/count", "V/value0", "V/value2"}));

  store.WriteInt("Kept.dictionary", "old", 5);
  EXPECT_TRUE(store.WriteDictionary("Kept", Dictionary(VariantMap{{"a", 1}})));
  // The subclass kept the category, so the new entry joins the old one instead of replacing it.
  EXPECT_EQ(store.ReadInt("Kept.dictionary", "old", 0), 5);
  EXPECT_EQ(store.ReadInt("Kept.dictionary", "a", 0), 1);

  store.WriteInt("Hidden", "k", 1);
  // The qualified name calls the base version directly. It must remove the entry even though this
  // subclass's CategoryExists denies that the category exists. The check below uses
  // IsPreferenceSet because CategoryExists would return false for "Hidden" either way.
  store.JsonCommon::DeleteCategory("Hidden");
  EXPECT_FALSE(store.IsPreferenceSet("Hidden", "k"));
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
