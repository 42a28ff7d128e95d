/*
 * Checks PreferencesBase through a subclass whose hooks work on a log and a map of strings in
 * place of real storage. A test makes public calls and then compares `calls` with the hook calls
 * it expects, in order; an empty log shows that the cache alone did the work. Tests fill or clear
 * `stored` directly to tell a value read from storage from a cached one. Most clear the log
 * between phases, so that each comparison covers only the latest step.
 */
#include "tessel/registry_store/preferences_base.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tessel/registry_store/registry_testing.h"

namespace tessel {
namespace prefs {
namespace {

using utils::CColor;
using utils::Time;
using utils::VariantMap;
using utils::VariantVector;

tessel_ustring Text(const char* utf8) { return tessel_ustring(utf8); }

// A store whose hooks log each call and keep what they save, by exact
// "category/key".
class FakeStore : public PreferencesBase {
 public:
  explicit FakeStore(bool write_immediately)
      : PreferencesBase(write_immediately) {}

  using PreferencesBase::SavePreferences;

  // One line for each hook call, such as "LoadInt C/i" or "SaveInt C/i=5". A call is logged before
  // its outcome is known, so loads that find nothing and saves that fail appear too.
  std::vector<std::string> calls;
  // Values are kept as text whatever their type, so a test can plant "7" by hand and have LoadInt
  // return 7.
  std::map<std::string, std::string> stored;
  // While true, the Save hooks still log but return false and leave `stored` as it was.
  bool saves_fail = false;

  // PreferencesBase leaves the operations from here to Synchronize to its subclasses. No test here
  // uses them, so they return fixed values and log nothing.
  bool IsPreferenceSet(const tessel_ustring&, const tessel_ustring&) override {
    return false;
  }
  bool CategoryExists(const tessel_ustring&) override { return false; }
  void DeleteCategory(const tessel_ustring&) override {}
  void DeletePreference(const tessel_ustring&, const tessel_ustring&) override {
  }
  void RemoveAllPreferencesExcept(const tessel_ustring&,
                                  const tessel_ustring&) override {}
  EShareLevel GetLevel(const tessel_ustring&, const tessel_ustring&) override {
    return kThisComputerOnly;
  }
  bool IsLevelEmpty(EShareLevel) const override { return false; }
  bool ReadStringVector(const tessel_ustring&, StringVector&) override {
    return false;
  }
  bool WriteStringVector(const tessel_ustring&, const StringVector&) override {
    return false;
  }
  void Synchronize() override {}

 protected:
  int LoadInt(const tessel_ustring& c, const tessel_ustring& k,
              int default_value) override {
    const std::string* s = Load("LoadInt", c, k);
    // Text that is not a number makes std::stoi throw; ReadInt would catch that and return its
    // default value.
    return s != nullptr ? std::stoi(*s) : default_value;
  }
  bool SaveInt(const tessel_ustring& c, const tessel_ustring& k,
               int value) override {
    return Save("SaveInt", c, k, std::to_string(value));
  }
  double LoadDouble(const tessel_ustring& c, const tessel_ustring& k,
                    double default_value) override {
    const std::string* s = Load("LoadDouble", c, k);
    return s != nullptr ? std::stod(*s) : default_value;
  }
  bool SaveDouble(const tessel_ustring& c, const tessel_ustring& k,
                  double value) override {
    // std::to_string writes a double with six decimals, so 2.5 is logged and stored as "2.500000".
    return Save("SaveDouble", c, k, std::to_string(value));
  }
  tessel_ustring LoadStringW(const tessel_ustring& c, const tessel_ustring& k,
                             const tessel_ustring& default_value) override {
    const std::string* s = Load("LoadStringW", c, k);
    return s != nullptr ? tessel_ustring(*s) : default_value;
  }
  bool SaveString(const tessel_ustring& c, const tessel_ustring& k,
                  const tessel_ustring& value) override {
    return Save("SaveString", c, k, value.ToUtf8());
  }
  bool LoadBool(const tessel_ustring& c, const tessel_ustring& k,
                bool default_value) override {
    const std::string* s = Load("LoadBool", c, k);
    // Matches the "1" and "0" that SaveBool writes; any other text reads as false.
    return s != nullptr ? *s == "1" : default_value;
  }
  bool SaveBool(const tessel_ustring& c, const tessel_ustring& k,
                bool value) override {
    return Save("SaveBool", c, k, value ? "1" : "0");
  }
  ByteString LoadBinary(const tessel_ustring& c, const tessel_ustring& k,
                        const ByteString& default_value) override {
    const std::string* s = Load("LoadBinary", c, k);
    return s != nullptr ? *s : default_value;
  }
  bool SaveBinary(const tessel_ustring& c, const tessel_ustring& k,
                  const ByteString& value) override {
    return Save("SaveBinary", c, k, value);
  }

 private:
  static std::string Name(const tessel_ustring& c, const tessel_ustring& k) {
    // Joins the names unchanged, so "C/Key" and "C/KEY" stay separate. A slash inside a name would
    // make the result ambiguous; the names in these tests have none.
    return c.ToUtf8() + "/" + k.ToUtf8();
  }
  const std::string* Load(const char* hook, const tessel_ustring& c,
                          const tessel_ustring& k) {
    calls.push_back(std::string(hook) + " " + Name(c, k));
    const auto found = stored.find(Name(c, k));
    // The pointer leads into `stored` and is valid while that entry exists. The hooks copy or
    // convert the text before they return.
    return found != stored.end() ? &found->second : nullptr;
  }
  bool Save(const char* hook, const tessel_ustring& c, const tessel_ustring& k,
            const std::string& value) {
    calls.push_back(std::string(hook) + " " + Name(c, k) + "=" + value);
    if (saves_fail) return false;
    stored[Name(c, k)] = value;
    return true;
  }
};

using Calls = std::vector<std::string>;

TEST(PreferencesBaseTest, ImmediateWritesSaveAtOnceAndReadFromTheCache) {
  FakeStore store(true);
  EXPECT_TRUE(store.WriteInt(Text("C"), Text("i"), 5));
  EXPECT_TRUE(store.WriteDouble(Text("C"), Text("d"), 2.5));
  EXPECT_TRUE(store.WriteString(Text("C"), Text("s"), Text("text")));
  EXPECT_TRUE(store.WriteBool(Text("C"), Text("b"), true));
  EXPECT_EQ(store.calls, (Calls{"SaveInt C/i=5", "SaveDouble C/d=2.500000",
                                "SaveString C/s=text", "SaveBool C/b=1"}));
  store.calls.clear();
  store.stored.clear();  // the reads must not need the storage

  // The defaults differ from the written values, so a read that fell back to its default would
  // fail the test.
  EXPECT_EQ(store.ReadInt(Text("C"), Text("i"), 0), 5);
  EXPECT_EQ(store.ReadDouble(Text("C"), Text("d"), 0), 2.5);
  EXPECT_EQ(store.ReadString(Text("C"), Text("s"), Text("")), Text("text"));
  EXPECT_TRUE(store.ReadBool(Text("C"), Text("b"), false));
  EXPECT_EQ(store.calls, Calls{});
}

TEST(PreferencesBaseTest, AFailedSaveKeepsTheValueCachedForTheNextSave) {
  FakeStore store(true);
  store.saves_fail = true;
  EXPECT_FALSE(store.WriteInt(Text("C"), Text("i"), 5));
  // WriteVariant updates the cache before it calls the hook, so the 5 is there although the write
  // returned false.
  EXPECT_EQ(store.ReadInt(Text("C"), Text("i"), 0), 5);
  store.saves_fail = false;
  store.calls.clear();
  // The store is in immediate mode, yet the whole cache is written again; this is what carries the
  // 5 to the storage after the failed save.
  store.SavePreferences();
  EXPECT_EQ(store.calls, Calls{"SaveInt C/i=5"});
  EXPECT_EQ(store.stored.at("C/i"), "5");
}

TEST(PreferencesBaseTest, DeferredWritesWaitForEachSaveOfTheWholeCache) {
  FakeStore store(false);
  // Written out of order; names differing only in case are two entries.
  EXPECT_TRUE(store.WriteInt(Text("b"), Text("k"), 1));
  EXPECT_TRUE(store.WriteString(Text("B"), Text("k"), Text("x")));
  EXPECT_TRUE(store.WriteBool(Text("a"), Text("Key"), false));
  EXPECT_TRUE(store.WriteDouble(Text("a"), Text("KEY"), -1.0));
  EXPECT_TRUE(store.WriteInt(Text("b"), Text("k"), 2));  // replaces 1
  EXPECT_EQ(store.calls, Calls{});
  EXPECT_EQ(store.ReadInt(Text("b"), Text("k"), 0), 2);

  // Upper-case letters have lower codes than lower-case ones, so category "B" (66) sorts before
  // "a" (97), and key "KEY" before "Key" because "E" (69) is below "e" (101). The 1 first written
  // to b/k is gone, as 2 replaced it before any save.
  const Calls all = {"SaveString B/k=x", "SaveDouble a/KEY=-1.000000",
                     "SaveBool a/Key=0", "SaveInt b/k=2"};
  store.SavePreferences();
  EXPECT_EQ(store.calls, all) << "categories, then keys, in exact order";
  store.calls.clear();
  store.SavePreferences();
  EXPECT_EQ(store.calls, all) << "every value again, not only new ones";
}

TEST(PreferencesBaseTest, OtherKindsAreCachedButNeverSaved) {
  VariantMap dictionary;
  dictionary[Text("inner")] = Variant(1);
  // SaveVariant has no case for any of these types, the empty Variant included.
  const Variant kinds[] = {
      Variant(),
      Variant(static_cast<std::int8_t>(1)),
      Variant(static_cast<std::int16_t>(2)),
      Variant(static_cast<std::int64_t>(3)),
      Variant(4.5f),
      Variant(Time{123}),
      Variant(VariantVector{Variant(1), Variant(2)}),
      Variant(dictionary),
      Variant(utils::KeyValuePairs{{Text("k"), Variant(true)}}),
  };
  for (bool immediate : {true, false}) {
    SCOPED_TRACE(immediate);
    FakeStore store(immediate);
    for (const Variant& value : kinds) {
      SCOPED_TRACE(value.GetType());
      // In deferred mode the write ends with the cache update and returns true. In immediate mode
      // it returns the false that SaveVariant gives for a type without a hook.
      EXPECT_EQ(store.WriteVariant(Text("C"), Text("v"), value), !immediate);
      const Variant cached = store.ReadVariant(Text("C"), Text("v"));
      EXPECT_EQ(cached.GetType(), value.GetType());
      // An empty Variant is compared by its type alone.
      if (value.GetType() != utils::kEmpty) {
        EXPECT_EQ(cached, value);
      }
      // The same pair is reused, so each save meets just the current value. It must pass over it
      // without calling a hook, in both modes.
      store.SavePreferences();
    }
    EXPECT_EQ(store.calls, Calls{});
  }
}

TEST(PreferencesBaseTest, AColourIsSavedAsItsThirtyTwoBits) {
  FakeStore store(true);
  const CColor colour{0x01, 0x02, 0x03, 0x04};
  EXPECT_TRUE(store.WriteVariant(Text("C"), Text("colour"), Variant(colour)));
  // The expected number is taken from the Variant itself, so the test does not fix the order in
  // which the four components are packed.
  EXPECT_EQ(store.calls, Calls{"SaveInt C/colour=" +
                               std::to_string(Variant(colour).ToInt32())});
  EXPECT_EQ(store.ReadVariant(Text("C"), Text("colour")).GetColor(), colour);
}

TEST(PreferencesBaseTest, ReadsAskTheHookWhenTheCacheHoldsNoValueOfTheirKind) {
  FakeStore store(false);
  // Placed in the storage without a write, so the cache knows nothing of it.
  store.stored["C/stored"] = "7";
  EXPECT_EQ(store.ReadVariant(Text("C"), Text("stored")).GetType(),
            utils::kEmpty)
      << "ReadVariant answers from the cache alone";
  // The 7 comes from the hook and is not added to the cache; a second ReadInt would ask the hook
  // again.
  EXPECT_EQ(store.ReadInt(Text("C"), Text("stored"), 0), 7);

  // The store is deferred, so these two values exist in the cache only. The Load hooks asked below
  // find nothing for them and return the defaults.
  store.WriteDouble(Text("C"), Text("d"), 2.5);
  store.WriteInt(Text("C"), Text("Key"), 1);
  store.calls.clear();
  EXPECT_EQ(store.ReadInt(Text("C"), Text("d"), 7), 7) << "never converted";
  EXPECT_EQ(store.ReadString(Text("C"), Text("d"), Text("dflt")), Text("dflt"));
  EXPECT_FALSE(store.ReadBool(Text("C"), Text("d"), false));
  // The 1 is cached under "Key". Getting 3 shows that "KEY" matched neither the cache nor the
  // storage.
  EXPECT_EQ(store.ReadInt(Text("C"), Text("KEY"), 3), 3) << "case counts";
  EXPECT_EQ(store.ReadDouble(Text("C"), Text("missing"), 1.5), 1.5);
  EXPECT_EQ(store.calls,
            (Calls{"LoadInt C/d", "LoadStringW C/d", "LoadBool C/d",
                   "LoadInt C/KEY", "LoadDouble C/missing"}));
}

TEST(PreferencesBaseTest, ByteStringsGoStraightToTheirHooks) {
  FakeStore store(false);
  // The length is given because the constructor without it stops at the first zero byte and would
  // make an empty string. The store is deferred, but WriteBinary ignores the write mode and calls
  // its hook at once.
  EXPECT_TRUE(store.WriteBinary(Text("C"), Text("b"), std::string("\0x", 2)));
  // 17 is the 15 characters of "SaveBinary C/b=" plus the two bytes of the value.
  EXPECT_EQ(store.calls, Calls{std::string("SaveBinary C/b=\0x", 17)});
  EXPECT_EQ(store.ReadVariant(Text("C"), Text("b")).GetType(), utils::kEmpty);
  EXPECT_EQ(store.ReadBinary(Text("C"), Text("b"), "d"), std::string("\0x", 2));
  EXPECT_EQ(store.ReadBinary(Text("C"), Text("none"), "d"), "d");
  store.calls.clear();
  // The bytes never entered the cache, so there is nothing to save.
  store.SavePreferences();
  EXPECT_EQ(store.calls, Calls{});
  EXPECT_EQ(store.ReadTimestamp(), 0u);
}

TEST(PreferencesBaseTest, CopiesTakeTheCacheAndTheWriteMode) {
  FakeStore deferred(false);
  deferred.WriteInt(Text("C"), Text("i"), 5);

  // FakeStore's implicit copy also copies `calls` and `stored`, but both are empty after a
  // deferred write, so the 5 can only come from the copied cache.
  FakeStore copy(deferred);
  EXPECT_EQ(copy.ReadInt(Text("C"), Text("i"), 0), 5);

  FakeStore immediate(true);
  immediate.WriteInt(Text("C"), Text("other"), 9);
  immediate.calls.clear();
  // The cast selects the assignment of the base class alone. The log and the stored strings of
  // `immediate` stay, so its storage still has the 9 for "other" while its cache does not.
  static_cast<PreferencesBase&>(immediate) = deferred;
  EXPECT_EQ(immediate.ReadInt(Text("C"), Text("i"), 0), 5);
  EXPECT_EQ(immediate.ReadVariant(Text("C"), Text("other")).GetType(),
            utils::kEmpty)
      << "the old cache is replaced";
  EXPECT_TRUE(immediate.WriteInt(Text("C"), Text("j"), 1));
  EXPECT_EQ(immediate.calls, Calls{}) << "now deferred";

  PreferencesBase& self = deferred;
  // Assigning a store to itself must leave the cached 5 in place.
  self = deferred;
  EXPECT_EQ(deferred.ReadInt(Text("C"), Text("i"), 0), 5);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
