/*
 * Checks how JsonCommon turns settings into two JSON files, a private and a shared one, and back.
 * Some tests write values through one store, save, and then compare the raw bytes or load the same
 * paths with a second store, so nothing can pass by being left over in memory. Others put chosen
 * bytes in a file first and check the load status, the dirty flag and the level maps that come
 * out. The last group makes saves and deletes go wrong or run from the destructor, and checks what
 * stays on disk. Stores in a test share the two paths in the fixture, so the order of writes,
 * saves and loads matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "tessel/json_store/json_common.h"
#include "tessel/platform/file_system.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace prefs {
namespace {

using testing::PathText;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using utils::Variant;
using utils::VariantMap;
using utils::VariantVector;

// A store on two files in a temporary folder. Its destructor does not save
// unless a test asks for it, so each test sees exactly the saves it makes.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    private_file_ = dir_.File("private.json");
    shared_file_ = dir_.File("shared.json");
  }

  // A store with both paths set and nothing loaded.
  std::unique_ptr<JsonCommon> NewStore() {
    auto store = std::make_unique<JsonCommon>();
    store->SetFilePaths(PathText(private_file_), PathText(shared_file_));
    // The arguments are save and delete at destruction. With both off, two stores can be open on
    // the same paths and go out of scope in either order without touching what the test compares.
    store->SetSavePrefsFlag(false, false);
    return store;
  }

  // When no file has been written yet this still works: the load reports the files as missing and
  // the store starts empty, with a timestamp of 0. The missing shared file also leaves the store
  // dirty, so a test that needs a clean store must write that file first.
  std::unique_ptr<JsonCommon> LoadedStore() {
    auto store = NewStore();
    store->LoadPreferences();
    return store;
  }

  // The shared file's text with its timestamp value replaced by T.
  std::string SharedWithoutTimestamp() {
    std::string text = ReadBytes(shared_file_);
    const std::string marker = "\"timestamp\": ";
    auto at = text.find(marker);
    // Text without a timestamp comes back unchanged, so a failed comparison shows what the file
    // really held.
    if (at == std::string::npos) return text;
    // Skips the run of digits after the marker, so a tail of 1234 and a closing brace on the next
    // line becomes T and that brace. The rest of the text stays byte for byte, which lets the test
    // compare the layout although the number differs from run to run.
    auto end = text.find_first_not_of("0123456789", at + marker.size());
    return text.substr(0, at + marker.size()) + "T" +
           (end == std::string::npos ? "" : text.substr(end));
  }

  TempDir dir_;
  std::filesystem::path private_file_;
  std::filesystem::path shared_file_;
};

// The category picks the level: Preferences lands under the level for all computers and
// PrintOptions under the Windows one. Levels without content are still written as empty objects,
// the timestamp comes last, and no newline follows the closing brace.
TEST_F(FilesTest, SharedFileHasTheExactFormat) {
  auto store = LoadedStore();
  store->WriteBool("Preferences", "AutoSave", true);
  store->WriteInt("Preferences", "AutoSaveFreq", 5);
  store->WriteDouble("PrintOptions", "PixelsPerInch", 300.0);
  store->SavePreferences();

  EXPECT_EQ(SharedWithoutTimestamp(),
            "{\n"
            "    \"Shared for All Computers\": {\n"
            "        \"Preferences\": {\n"
            "            \"AutoSave\": true,\n"
            "            \"AutoSaveFreq\": 5\n"
            "        }\n"
            "    },\n"
            "    \"Windows Only\": {\n"
            "        \"PrintOptions\": {\n"
            "            \"PixelsPerInch\": 300.0\n"
            "        }\n"
            "    },\n"
            "    \"Mac Only\": {},\n"
            "    \"Web Only\": {},\n"
            "    \"iOS Only\": {},\n"
            "    \"Android Only\": {},\n"
            "    \"timestamp\": T\n"
            "}");
  // Nothing was written to a private category, yet the save creates the private file too, with its
  // one level empty.
  EXPECT_EQ(ReadBytes(private_file_), "{\n    \"This Computer Only\": {}\n}");
}

TEST_F(FilesTest, PrivateFileHoldsAStringVectorInKeyOrder) {
  auto store = LoadedStore();
  // The literal is split because a hex escape takes in as many hex digits as follow it. Joined up,
  // the b and e of the next word would become part of the escape.
  store->WriteStringVector("Recent Files", {"C:\\Models\\h\xC3\xA9"
                                            "bergement.bxl",
                                            "say \"hi\"\n"});
  store->SavePreferences();
  // The vector is stored as a category of its own, with a count and numbered value keys.
  // Backslash, quote and newline are escaped, while the two bytes of the accented letter stand in
  // the file as plain UTF-8.
  EXPECT_EQ(ReadBytes(private_file_),
            "{\n"
            "    \"This Computer Only\": {\n"
            "        \"Recent Files\": {\n"
            "            \"count\": 2,\n"
            "            \"value0\": \"C:\\\\Models\\\\h\xC3\xA9"
            "bergement.bxl\",\n"
            "            \"value1\": \"say \\\"hi\\\"\\n\"\n"
            "        }\n"
            "    }\n"
            "}");
}

TEST_F(FilesTest, TimestampIsMillisecondsOfTheSaveAndReadBackOnlyByLoad) {
  auto store = LoadedStore();
  EXPECT_EQ(store->ReadTimestamp(), 0u);
  // The two clock readings bracket the save. The checks below allow equality, since the save can
  // fall in the same millisecond as either reading.
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  store->SavePreferences();
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  EXPECT_EQ(store->ReadTimestamp(), 0u) << "a save does not change it";

  auto reloaded = LoadedStore();
  const std::uint64_t stamp = reloaded->ReadTimestamp();
  EXPECT_GE(stamp, static_cast<std::uint64_t>(before));
  EXPECT_LE(stamp, static_cast<std::uint64_t>(after));
}

// Each kind written, saved and loaded again, and the kind that comes back.
TEST_F(FilesTest, EveryKindRoundTripsToItsFileKind) {
  struct Case {
    const char* key;
    Variant written;
    Variant expected;  // kEmpty: expect an empty Variant back
  };
  VariantMap map;
  map["b"] = Variant(1);
  map["a"] = Variant("x");
  // The file keeps a number's text but not its original width, so the narrow integers come back as
  // plain ints and the float as a double. A 64-bit value that fits in 32 unsigned bits comes back
  // as an int with the same bits: 3000000000 - 4294967296 = -1294967296. The value -5000000000
  // lies outside that range and stays 64-bit. Kinds with no counterpart in the file come back
  // empty.
  const Case cases[] = {
      {"empty", Variant(), Variant()},
      {"bool", Variant(true), Variant(true)},
      {"int8", Variant(static_cast<std::int8_t>(-5)), Variant(-5)},
      {"int16", Variant(static_cast<std::int16_t>(1000)), Variant(1000)},
      {"int32", Variant(-7), Variant(-7)},
      {"int64 small", Variant(static_cast<std::int64_t>(5)), Variant(5)},
      {"int64 wraps", Variant(static_cast<std::int64_t>(3000000000LL)),
       Variant(static_cast<std::int32_t>(-1294967296))},
      {"int64 big", Variant(static_cast<std::int64_t>(-5000000000LL)),
       Variant(static_cast<std::int64_t>(-5000000000LL))},
      {"float", Variant(0.5f), Variant(0.5)},
      {"double whole", Variant(2.0), Variant(2.0)},
      {"double", Variant(-1.25e-7), Variant(-1.25e-7)},
      {"nan", Variant(std::nan("")), Variant()},
      {"infinity", Variant(std::numeric_limits<double>::infinity()), Variant()},
      {"string", Variant("h\xC3\xA9 \xF0\x9F\x98\x80"),
       Variant("h\xC3\xA9 \xF0\x9F\x98\x80")},
      {"timestamp", Variant(utils::Time{123}), Variant()},
      {"vector", Variant(VariantVector{Variant(1), Variant("two")}),
       Variant(VariantVector{Variant(1), Variant("two")})},
      {"dictionary", Variant(map), Variant(map)},
      {"pairs", Variant(utils::KeyValuePairs{{"k", Variant(1)}}), Variant()},
  };
  auto store = LoadedStore();
  for (const Case& c : cases) store->WriteVariant("Kinds", c.key, c.written);
  store->SavePreferences();

  auto reloaded = LoadedStore();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const Variant back = reloaded->ReadVariant("Kinds", c.key);
    // Holds for the empty results too: the key itself survives the round trip, so an empty Variant
    // here means a stored null and not a lost key.
    EXPECT_TRUE(reloaded->IsPreferenceSet("Kinds", c.key));
    if (c.expected.GetType() == utils::kEmpty) {
      EXPECT_EQ(back.GetType(), utils::kEmpty);
    } else {
      EXPECT_EQ(back.GetType(), c.expected.GetType());
      EXPECT_TRUE(back == c.expected);
    }
  }
  // The .0 is what makes a whole double load as a double again. Written as a bare 2 it would load
  // as an int and the kind would change.
  EXPECT_THAT(ReadBytes(private_file_),
              ::testing::HasSubstr("\"double whole\": 2.0,"));
  EXPECT_THAT(ReadBytes(private_file_), ::testing::HasSubstr("\"nan\": null,"));
}

// Doubles whose shortest text needs 17 digits come back as the same double,
// so that saving and loading again never changes a value.
TEST_F(FilesTest, DoublesComeBackExactly) {
  // Takes in the ends of the range: 5e-324 is the smallest positive double, 1.7976931348623157e308
  // the largest finite one, and 2.2250738585072014e-308 the smallest normal one, here with a minus
  // sign.
  const double values[] = {41.521922,
                           0.1 + 0.2,
                           1e-300,
                           5e-324,
                           1.7976931348623157e308,
                           -2.2250738585072014e-308,
                           123456.789012345678};
  auto store = LoadedStore();
  for (int i = 0; i < static_cast<int>(std::size(values)); ++i) {
    tessel_ustring key;
    // Builds the keys d0 to d6. The loop that reads back must build the same names, or it would
    // look up keys that were not saved.
    key.Format("d%d", i);
    store->WriteDouble("Doubles", key, values[i]);
  }
  store->SavePreferences();
  auto reloaded = LoadedStore();
  for (int i = 0; i < static_cast<int>(std::size(values)); ++i) {
    tessel_ustring key;
    key.Format("d%d", i);
    // The default of 0.0 is not among the values, so a key that got lost fails the comparison. The
    // comparison is exact on purpose, with no tolerance.
    EXPECT_EQ(reloaded->ReadDouble("Doubles", key, 0.0), values[i]) << i;
  }
}

// What a file holds, and what loading it gives: the status, whether the
// store is dirty afterwards (the shared file only), and the level maps.
TEST_F(FilesTest, LoadingSharedFilesOfEveryShape) {
  struct Case {
    const char* name;
    const char* bytes;  // null: no file
    FileLoadResult load;
    bool dirty;
    int level1_categories;
  };
  // A file that is missing, empty or not UTF-8 leaves the store dirty; one that fails as JSON or
  // by its shape does not. A bad category is skipped and the load still counts as good, whereas a
  // bad level gives kNotObject but does not stop a good level beside it from loading, as the last
  // row shows with its two categories.
  const Case cases[] = {
      {"missing", nullptr, FileLoadResult::kMissing, true, 0},
      {"empty", "", FileLoadResult::kMissing, true, 0},
      {"not utf-8", "{\"Shared for All Computers\": {\"\xFF\": {}}}",
       FileLoadResult::kNotUtf8, true, 0},
      {"byte-order mark", "\xEF\xBB\xBF{}", FileLoadResult::kNotJson, false, 0},
      {"not json", "{\"Shared for All Computers\": ", FileLoadResult::kNotJson,
       false, 0},
      {"root not an object", "[1, 2]", FileLoadResult::kNotObject, false, 0},
      {"level not an object", "{\"Shared for All Computers\": 5}",
       FileLoadResult::kNotObject, false, 0},
      {"category not an object",
       "{\"Shared for All Computers\": {\"Preferences\": 5, \"A\": {}}}",
       FileLoadResult::kLoaded, false, 1},
      {"loaded", "{\"Shared for All Computers\": {\"A\": {\"k\": 1}}}",
       FileLoadResult::kLoaded, false, 1},
      {"level names inside other members are not levels",
       "{\"x\": {\"Shared for All Computers\": {\"B\": {}, \"C\": {}}},"
       " \"Shared for All Computers\": {\"A\": {\"k\": 1}}}",
       FileLoadResult::kLoaded, false, 1},
      {"objects inside a category that is an array are skipped",
       "{\"Shared for All Computers\": {\"L\": [{\"k\": 1}, {}],"
       " \"A\": {\"k\": [{\"B\": {}}]}}}",
       FileLoadResult::kLoaded, false, 1},
      {"the first of a repeated level name counts",
       "{\"Shared for All Computers\": 5,"
       " \"Shared for All Computers\": {\"A\": {}}}",
       FileLoadResult::kNotObject, false, 0},
      {"a level that is not an object beside one that is",
       "{\"Windows Only\": [{\"A\": {}}],"
       " \"Shared for All Computers\": {\"A\": {}, \"B\": {}}}",
       FileLoadResult::kNotObject, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left behind. Removing a path that does not exist is no error,
    // so the first pass needs no special case.
    std::filesystem::remove(shared_file_);
    if (c.bytes != nullptr) WriteBytes(shared_file_, c.bytes);
    auto store = LoadedStore();
    EXPECT_EQ(store->GetSharedFileStatus().load, c.load);
    // The private file is missing in all rows, so the rows that expect a clean store also show
    // that its absence does not make the store dirty.
    EXPECT_EQ(store->IsDirty(), c.dirty);
    EXPECT_EQ(store->GetLevelValues(kSharedForAllComputers).size(),
              static_cast<std::size_t>(c.level1_categories));
    if (c.load == FileLoadResult::kNotJson) {
      EXPECT_FALSE(store->GetSharedFileStatus().parse_error.empty());
    }
    // A load that failed on the content says why; one that did not, nothing.
    const bool failed = c.load == FileLoadResult::kNotUtf8 ||
                        c.load == FileLoadResult::kNotJson ||
                        c.load == FileLoadResult::kNotObject;
    EXPECT_EQ(store->GetSharedFileStatus().reason.empty(), !failed)
        << store->GetSharedFileStatus().reason;
  }
}

// Repeats are settled differently at different depths. Among levels the first one counts, among
// categories the last one, among keys the last value under the first spelling, and inside a value
// the first one again.
TEST_F(FilesTest, DuplicatedMembersKeepWhatTheFormatSays) {
  WriteBytes(
      shared_file_,
      "{\"Shared for All Computers\": {\"First\": {\"k\": 1}},"
      " \"Shared for All Computers\": {\"Second\": {\"k\": 2}},"
      " \"Windows Only\": {"
      "   \"Cat\": {\"Key\": 1, \"KEY\": 2, \"nested\": {\"a\": 1, \"a\": 2}},"
      "   \"CAT\": {\"other\": 3}},"
      " \"timestamp\": -5}");
  auto store = LoadedStore();
  const auto& level1 = store->GetLevelValues(kSharedForAllComputers);
  ASSERT_EQ(level1.size(), 1u);
  EXPECT_EQ(level1.begin()->first.ToUtf8(), "First");

  // The second "Cat" replaces the first as a whole, under the first's case.
  const auto& level2 = store->GetLevelValues(kWindowsOnly);
  ASSERT_EQ(level2.size(), 1u);
  EXPECT_EQ(level2.begin()->first.ToUtf8(), "Cat");
  ASSERT_EQ(level2.begin()->second.size(), 1u);
  EXPECT_EQ(level2.begin()->second.begin()->first.ToUtf8(), "other");
  EXPECT_EQ(store->ReadTimestamp(), 0u) << "a negative timestamp is ignored";

  WriteBytes(shared_file_,
             "{\"Windows Only\": {\"Cat\": {\"Key\": 1, \"KEY\": 2,"
             " \"nested\": {\"a\": 1, \"a\": 2}}}, \"timestamp\": 1.5}");
  // Replaces the first store, so the level1 and level2 references taken from it must not be used
  // after this line.
  store = LoadedStore();
  // The file spells the category Cat, and the lookup finds it as cat because names compare without
  // regard to case. That is also why Key and KEY count as one key, which leaves two entries with
  // nested.
  const KeyValueMap& keys = store->GetLevelValues(kWindowsOnly).at("cat");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.begin()->first.ToUtf8(), "Key");
  EXPECT_EQ(keys.begin()->second.ToInt32(), 2) << "the later key's value";
  EXPECT_EQ(keys.at("nested").GetDictionary().at("a").ToInt32(), 1)
      << "inside a value the first occurrence wins";
  // A timestamp with a fraction is ignored like the negative one above, and the value stays 0.
  EXPECT_EQ(store->ReadTimestamp(), 0u);
}

TEST_F(FilesTest, ValuesNestedBeyondTheLimitLoadEmptyAndTheRestGoesOn) {
  // "k": an array whose first element nests 63 arrays more, the last of
  // which holds a 65th at depth 64; "kept" nests 64 arrays holding a 1.
  const std::string too_deep =
      std::string(63, '[') + "[{\"x\": 1}]" + std::string(63, ']');
  // Sits exactly on the limit: arrays at depths 0 to 63 are kept, and the number inside them at
  // depth 64 is no container, so it loads as well.
  const std::string deepest = std::string(64, '[') + "1" + std::string(64, ']');
  WriteBytes(private_file_, "{\"This Computer Only\": {\"C\": {\"k\": [" +
                                too_deep + ", 7], \"kept\": " + deepest +
                                ", \"after\": 2}}}");
  auto store = LoadedStore();
  const KeyValueMap& keys = store->GetLevelValues(kThisComputerOnly).at("C");
  // All three keys are there, and the 7 behind the too deep element as well. The reader must find
  // the end of the part it drops and carry on from there.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys.at("after").ToInt32(), 2);
  const VariantVector& k = keys.at("k").GetVector();
  ASSERT_EQ(k.size(), 2u);
  EXPECT_EQ(k[1].ToInt32(), 7);
  const Variant* value = &k[0];
  // The walk starts at depth 1, in the first element of k. Its 63 steps pass the arrays at depths
  // 1 to 63 and end on the one at depth 64, which must have become an empty value.
  for (int depth = 1; depth < 64; ++depth) {
    ASSERT_EQ(value->GetType(), utils::kVector) << depth;
    ASSERT_EQ(value->GetVector().size(), 1u) << depth;
    value = &value->GetVector()[0];
  }
  EXPECT_EQ(value->GetType(), utils::kEmpty);
  value = &keys.at("kept");
  // Starts at depth 0, since kept is itself the outermost array, and takes 64 steps to reach the
  // 1.
  for (int depth = 0; depth < 64; ++depth) {
    ASSERT_EQ(value->GetType(), utils::kVector) << depth;
    ASSERT_EQ(value->GetVector().size(), 1u) << depth;
    value = &value->GetVector()[0];
  }
  EXPECT_EQ(value->ToInt32(), 1);
}

// The size of a whole number picks its kind. Up to 4294967295 it becomes a 32-bit int with the
// same bits, so that value reads as -1. Beyond that, up to 18446744073709551615, it becomes a
// 64-bit int, again by its bits. Anything larger becomes a double. On the negative side the kind
// changes below -2147483648 and below -9223372036854775808.
TEST_F(FilesTest, NumbersLoadAsTheirKinds) {
  WriteBytes(private_file_,
             "{\"This Computer Only\": {\"N\": {"
             "\"big32\": 4294967295, \"neg\": -2147483648, "
             "\"big64\": 4294967296, \"neg64\": -2147483649, "
             "\"huge\": 123456789012345678901234567890, \"exp\": 1e2, "
             "\"max64\": 18446744073709551615, "
             "\"min64\": -9223372036854775808, "
             "\"over64\": 18446744073709551616, "
             "\"under64\": -9223372036854775809, \"minus0\": -0}}}");
  auto store = LoadedStore();
  EXPECT_EQ(store->ReadInt("N", "big32", 0), -1);
  // Written as a subtraction because 2147483648 does not fit in an int, so negating that literal
  // would not give an int.
  EXPECT_EQ(store->ReadInt("N", "neg", 0), -2147483647 - 1);
  EXPECT_EQ(store->ReadVariant("N", "big64").GetType(), utils::kInt64);
  EXPECT_EQ(store->ReadVariant("N", "neg64").GetType(), utils::kInt64);
  // A 64-bit value is not cut down to an int: the caller gets its default. The low 32 bits of
  // 4294967296 are all zero, so cutting would have given 0 and not 7.
  EXPECT_EQ(store->ReadInt("N", "big64", 7), 7);
  EXPECT_EQ(store->ReadVariant("N", "huge").GetType(), utils::kDouble);
  EXPECT_EQ(store->ReadDouble("N", "exp", 0), 100.0);
  EXPECT_TRUE(store->ReadVariant("N", "max64") ==
              Variant(static_cast<std::int64_t>(-1)));
  EXPECT_TRUE(store->ReadVariant("N", "min64") ==
              Variant(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(store->ReadDouble("N", "over64", 0), 18446744073709551616.0);
  EXPECT_EQ(store->ReadDouble("N", "under64", 0), -9223372036854775808.0);
  EXPECT_EQ(store->ReadVariant("N", "minus0").GetType(), utils::kInt32);
  // The default of 7 tells a stored zero from a key that was not found.
  EXPECT_EQ(store->ReadInt("N", "minus0", 7), 0);
}

// A number in a file reads as the double nearest to its text, a zero with
// any exponent included; beyond the double range it reads as an infinity
// (which a save writes as null), below it as a zero of its sign.
TEST_F(FilesTest, NumbersInAFileReadAsTheNearestDouble) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"0.30000000000000007", 0.1 + 0.2},
      {"1.3927926388013963e-143", 1.3927926388013963e-143},
      {"5e-324", std::numeric_limits<double>::denorm_min()},
      {"1.7976931348623158e308", std::numeric_limits<double>::max()},
      {"0e-324", 0.0},
      {"-0.0", -0.0},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.0000000000000000000000001e-300", 0.0},
      {"1.7976931348715263e308", kInfinity},
      {"-17976931348623159e292", -kInfinity},
  };
  std::string text = "{\"This Computer Only\": {\"D\": {";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    text +=
        (i > 0 ? ", \"" : "\"") + std::to_string(i) + "\": " + cases[i].text;
  }
  WriteBytes(private_file_, text + "}}}");
  auto store = LoadedStore();
  ASSERT_EQ(store->GetPrivateFileStatus().load, FileLoadResult::kLoaded);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The default of 1 matches no expected value, so a missing key shows up as a failure.
    const double back = store->ReadDouble("D", std::to_string(i).c_str(), 1);
    // Compares bytes because 0.0 == -0.0 is true, and the sign of a zero is part of what is
    // tested.
    EXPECT_EQ(std::memcmp(&back, &cases[i].expected, sizeof back), 0)
        << cases[i].text << " read as " << back;
  }
}

TEST_F(FilesTest, HostileFilesLoadWithoutCrashingAndSaveLoadable) {
  // Is 200000 brackets that are not closed, so it is not valid JSON at all, while deep_value is
  // well formed and merely nested far beyond the depth limit.
  const std::string deep_array(200000, '[');
  std::string deep_value = "{\"This Computer Only\": {\"C\": {\"k\": ";
  deep_value += std::string(1000, '[') + std::string(1000, ']') + "}}}";
  const std::string long_string =
      "{\"This Computer Only\": {\"C\": {\"k\": \"" +
      std::string(1 << 20, 'x') + "\"}}}";
  const std::string nul_inside =
      "{\"This Computer Only\": {\"C\\u0000D\": {\"k\\u0000\": "
      "\"a\\u0000b\"}}}";
  for (const std::string& bytes :
       {deep_array, deep_value, long_string, nul_inside}) {
    WriteBytes(private_file_, bytes);
    auto store = LoadedStore();
    store->SavePreferences();
    const std::string saved = ReadBytes(private_file_);
    auto reloaded = LoadedStore();
    EXPECT_NE(reloaded->GetPrivateFileStatus().load, FileLoadResult::kNotJson);
    reloaded->SavePreferences();
    // The private file carries no timestamp, so two saves of the same content can be compared byte
    // for byte. The shared file would differ.
    EXPECT_EQ(ReadBytes(private_file_), saved) << "a second save is stable";
  }
  // The NUL units stay inside the names and the value.
  auto store = LoadedStore();
  const auto& level0 = store->GetLevelValues(kThisComputerOnly);
  ASSERT_EQ(level0.size(), 1u);
  EXPECT_EQ(level0.begin()->first.Length(), 3u);
  EXPECT_EQ(level0.begin()->second.begin()->second.GetString().Length(), 3u);
}

TEST_F(FilesTest, DestructorDeletesThenSavesByItsFlags) {
  struct Case {
    bool save, remove, change;
    bool files_afterwards;
  };
  const Case cases[] = {
      {true, false, true, true},   // saves the change
      {true, false, false, true},  // old files stay
      {false, false, true, true},  // old files stay, change dropped
      {false, true, true, false},  // deleted only
      {true, true, true, true},    // deleted, then written anew
      {true, true, false, false},  // nothing to save after the delete
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.save << c.remove << c.change);
    WriteBytes(private_file_,
               "{\"This Computer Only\": {\"Old\": {\"k\": 1}}}");
    // A missing shared file would make the store dirty on load. The rows without a change would
    // then save at destruction anyway, and the last row would find files where it expects none.
    WriteBytes(shared_file_, "{}");
    {
      // The store lives in a block of its own so that its destructor has finished before the files
      // are checked. The flags are set last, just before that.
      auto store = LoadedStore();
      ASSERT_FALSE(store->IsDirty());
      if (c.change) store->WriteInt("New", "k", 2);
      store->SetSavePrefsFlag(c.save, c.remove);
    }
    EXPECT_EQ(std::filesystem::exists(private_file_), c.files_afterwards);
    EXPECT_EQ(std::filesystem::exists(shared_file_), c.files_afterwards);
    const bool saved_change =
        ReadBytes(private_file_).find("New") != std::string::npos;
    EXPECT_EQ(saved_change, c.save && c.change);
  }
}

TEST_F(FilesTest, DeletePreferencesKeepsTheContentInMemory) {
  auto store = LoadedStore();
  store->WriteInt("Cat", "k", 1);
  store->SavePreferences();
  store->DeletePreferences();
  EXPECT_FALSE(std::filesystem::exists(private_file_));
  EXPECT_FALSE(std::filesystem::exists(shared_file_));
  EXPECT_EQ(store->ReadInt("Cat", "k", 0), 1);
  // Nothing is written to the store between the delete and this save, so the file can only come
  // from the content still in memory.
  store->SavePreferences();
  EXPECT_THAT(ReadBytes(private_file_), ::testing::HasSubstr("\"k\": 1"));
}

// A save that cannot reach the disk leaves the old file as it was and the
// store dirty, so that the save at destruction tries again.
TEST_F(FilesTest, FailedSaveKeepsOldFileAndStaysDirty) {
  const std::string old_private =
      "{\"This Computer Only\": {\"Old\": {\"k\": 1}}}";
  WriteBytes(private_file_, old_private);
  WriteBytes(shared_file_, "{}");
  auto store = LoadedStore();
  store->WriteInt("New", "k", 2);
  ASSERT_TRUE(store->IsDirty());

  // The private file now lies in a folder that does not exist.
  const auto missing = dir_.File("missing") / "private.json";
  store->SetFilePaths(PathText(missing), PathText(shared_file_));
  store->SavePreferences();
  EXPECT_TRUE(store->IsDirty());
  // The two files succeed or fail separately. The shared one is saved, but the store stays dirty
  // as long as the other has not reached the disk.
  EXPECT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kFailed);
  EXPECT_EQ(store->GetSharedFileStatus().save, FileSaveResult::kSaved);
  // The save does not create the missing folder to make the path work.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
  EXPECT_EQ(ReadBytes(private_file_), old_private);

  // Once the path works again, the retry at destruction writes the change.
  store->SetFilePaths(PathText(private_file_), PathText(shared_file_));
  // Must come before the reset, because NewStore turned saving at destruction off and the
  // destructor acts on the flags it finds.
  store->SetSavePrefsFlag(true, false);
  store.reset();
  EXPECT_THAT(ReadBytes(private_file_), ::testing::HasSubstr("\"New\""));
}

// A crash between writing the new file and moving it into place: the old
// file stays whole and the change stays pending.
TEST_F(FilesTest, FailedRenameLeavesTheOldFile) {
  const std::string old_shared = "{\"Shared for All Computers\": {}}";
  WriteBytes(shared_file_, old_shared);
  auto store = LoadedStore();
  store->WriteBool("Preferences", "AutoSave", true);
  platform::SetFileFaultForTesting(platform::FileFault::kRename);
  store->SavePreferences();
  EXPECT_EQ(ReadBytes(shared_file_), old_shared);
  EXPECT_EQ(store->GetSharedFileStatus().save, FileSaveResult::kFailed);
  EXPECT_TRUE(store->IsDirty());
  // Two entries are expected: the old shared file and the private file that this save created. A
  // temporary file left over from the failed rename would make it three.
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    // The lock files stay beside the files they guard.
    if (entry.path().extension() != ".lock") ++entries;
  }
  EXPECT_EQ(entries, 2u) << "the new file is gone, the private file written";
}

TEST_F(FilesTest, UnloadableFileIsKeptAsBadBeforeItIsReplaced) {
  const std::string garbage = "{\"Shared for All Computers\": {oops";
  // The bytes C0 AF are an overlong form of the slash, which UTF-8 forbids, so the file fails on
  // its encoding before its structure matters.
  const std::string not_utf8 = "{\"This Computer Only\": \"\xC0\xAF\"}";
  WriteBytes(shared_file_, garbage);
  WriteBytes(private_file_, not_utf8);
  auto store = LoadedStore();
  EXPECT_EQ(store->GetSharedFileStatus().load, FileLoadResult::kNotJson);
  EXPECT_EQ(store->GetPrivateFileStatus().load, FileLoadResult::kNotUtf8);
  store->SavePreferences();

  EXPECT_EQ(ReadBytes(dir_.File("shared.json.bad")), garbage);
  EXPECT_EQ(ReadBytes(dir_.File("private.json.bad")), not_utf8);
  EXPECT_TRUE(store->GetSharedFileStatus().kept_as_bad);
  EXPECT_EQ(LoadedStore()->GetSharedFileStatus().load, FileLoadResult::kLoaded);

  // Later saves do not overwrite the kept copy with the good file.
  store->SavePreferences();
  EXPECT_EQ(ReadBytes(dir_.File("shared.json.bad")), garbage);
}

TEST_F(FilesTest, MissingOrEmptyFilesKeepNothing) {
  // Covers both situations at once: the shared file exists but is empty, and the private file was
  // not created at all.
  WriteBytes(shared_file_, "");
  auto store = LoadedStore();
  store->SavePreferences();
  EXPECT_FALSE(std::filesystem::exists(dir_.File("shared.json.bad")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("private.json.bad")));
}

TEST_F(FilesTest, LoadingKeepsLevelsThatTheFileDoesNotName) {
  auto store = LoadedStore();
  store->WriteInt("Cat", "k", 1);
  store->WriteBool("Preferences", "AutoSave", true);
  WriteBytes(private_file_, "{\"Other\": {}}");
  WriteBytes(shared_file_, "not json");
  // Loads a second time into the same store, over changes that were not saved. The private file is
  // valid but lacks the store's level, and the shared one cannot be parsed, so neither has
  // anything to put in place of what is in memory.
  store->LoadPreferences();
  EXPECT_EQ(store->ReadInt("Cat", "k", 0), 1);
  EXPECT_TRUE(store->ReadBool("Preferences", "AutoSave", false));
}

// A save whose file would be larger than any load takes fails and leaves
// the file as it was: saved, it would hold every setting in it out of reach
// of every later load and save.
TEST_F(FilesTest, SaveOfAFileLargerThanALoadTakesFails) {
  auto store = LoadedStore();
  store->WriteInt("Units", "Zoom", 150);
  store->SavePreferences();
  ASSERT_EQ(store->GetPrivateFileStatus().save, FileSaveResult::kSaved);
  const std::string before = ReadBytes(private_file_);
  // The string alone is as long as the limit, so the names, quotes and braces around it push the
  // file over.
  store->WriteString(
      "Big", "text",
      tessel_ustring(
          std::string(static_cast<std::size_t>(kMaxPreferenceFileSize), 'x')));
  store->SavePreferences();
  const FileStatus status = store->GetPrivateFileStatus();
  EXPECT_EQ(status.save, FileSaveResult::kFailed);
  EXPECT_NE(status.reason, "");
  EXPECT_TRUE(store->IsDirty());
  EXPECT_EQ(ReadBytes(private_file_), before);
  auto reloaded = LoadedStore();
  EXPECT_EQ(reloaded->GetPrivateFileStatus().load, FileLoadResult::kLoaded);
  // Zoom is still within reach because the file on disk is the one from the first save.
  EXPECT_EQ(reloaded->ReadInt("Units", "Zoom", 0), 150);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
