/*
 * Exercises Registry mostly by pairing operations: one saves a value below the fixture's path, and
 * another reads it back as a number, as text or as raw bytes, so the tests check the stored form
 * as well as the answer. Loads create nothing below a missing path, so a test about a missing
 * value or sub-key first makes the path with a save. Further tests share keys between child
 * processes and between threads, or make the registry calls of an operation fail in turn through a
 * replaceable environment. The last one switches the process-wide locale and puts it back before
 * it asserts.
 */
#include "tessel/registry_store/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tessel/platform/registry_api.h"
#include "tessel/platform/registry_env_testing.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace utils {
namespace {

using testing::FromUnits;

// The call matters here, not its result: as the initializer of a namespace-scope constant it runs
// during static set-up, before the tests start.
const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

// Copied during this file's static set-up from a constant defined in another translation unit, so
// it is right only if that constant already has its value by then. RegistryRootsTest checks
// exactly this.
const Registry::Key kRoot = Registry::kCurrentUser;

// A bare character pointer carries no length, so strings with a NUL unit inside are built with
// FromUnits instead.
tessel_ustring Text(const char* utf8) { return tessel_ustring(utf8); }

// Fixture for the tests that touch keys. GoogleTest builds a new object for each test, so path_ is
// made anew each time.
class RegistryTest : public ::testing::Test {
 protected:
  // Tests that expect nothing to be there yet, such as LoadsBelowAMissingPathCreateNothing, rely
  // on this key not existing when they start.
  const tessel_ustring& path() const { return path_.text(); }

  // The raw bytes of a value, or "<missing>".
  std::string Bytes(const char* subkey, const char* name) {
    // LoadBinary does not check the stored type, so this shows how ints, bools and strings are
    // laid out too. The default is a text that no test stores, which keeps an empty value apart
    // from a missing one. Being a load, it creates the sub-key when the path exists.
    return Registry::LoadBinary(kRoot, path(), Text(subkey), Text(name),
                                "<missing>");
  }

  // path()\\relative.
  tessel_ustring KeyPath(const char* relative) const {
    // Append changes the string in place, so it works on a copy and leaves the fixture's path as
    // it was. The listing operations take no sub-key argument and need such a joined path.
    tessel_ustring full = path();
    full.Append(Text("\\"));
    full.Append(Text(relative));
    return full;
  }

  testing::TestKeyPath path_;
};

// The text is the stored form, so whatever six decimals cannot hold is lost on saving.
TEST_F(RegistryTest, DoublesAreStoredAsSixDecimalText) {
  struct Case {
    double value;
    const char* text;
    double loaded;
  };
  // 1e20 is exactly representable as a double, so its 21 digits print without error and it reads
  // back equal. 0.0000001 needs a seventh decimal, becomes 0.000000 and loads as 0. The point is a
  // full stop because a program starts in the "C" locale.
  const Case cases[] = {
      {0.5, "0.500000", 0.5},
      {1e20, "100000000000000000000.000000", 1e20},
      {0.0000001, "0.000000", 0.0},
      {-2.25, "-2.250000", -2.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(Registry::SaveDouble(kRoot, path(), Text("Numbers"), Text("d"),
                                     c.value));
    EXPECT_EQ(Registry::LoadStringW(kRoot, path(), Text("Numbers"), Text("d"),
                                    Text("")),
              Text(c.text));
    // UTF-16 with one NUL unit: 18 bytes for 0.500000.
    EXPECT_EQ(Bytes("Numbers", "d").size(),
              2 * (std::string(c.text).size() + 1));
    // Exact comparison is sound here: 0.5 and -2.25 are sums of powers of two with at most two
    // decimals, so neither the text nor the parse rounds them.
    EXPECT_EQ(
        Registry::LoadDouble(kRoot, path(), Text("Numbers"), Text("d"), -1.0),
        c.loaded);
  }
}

// The number must stand at the start of the text, after optional white space; what follows it is
// ignored.
TEST_F(RegistryTest, LoadDoubleReadsTheNumberThatStartsTheText) {
  struct Case {
    const char* text;
    double expected;
  };
  // Differs from the numbers in the table, so a fallback cannot be mistaken for a parsed result.
  const double kDefault = -7.5;
  // "-1e3x" shows that an exponent belongs to the number and that reading stops at the x. In "m
  // 2.5" the number is not searched for, so the default comes back.
  const Case cases[] = {
      {"2.5 m", 2.5},         {"  \t3.25", 3.25}, {"-1e3x", -1000.0},
      {"abc", kDefault},      {"", kDefault},     {"m 2.5", kDefault},
      {"\xd9\xa1", kDefault},  // a digit outside ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(Registry::SaveString(kRoot, path(), Text("Scan"), Text("t"),
                                     Text(c.text)));
    EXPECT_EQ(
        Registry::LoadDouble(kRoot, path(), Text("Scan"), Text("t"), kDefault),
        c.expected);
  }
  EXPECT_EQ(Registry::LoadDouble(kRoot, path(), Text("Scan"), Text("missing"),
                                 kDefault),
            kDefault);
}

// The stored type plays no part, only the length: up to 4 bytes are read as a little-endian
// integer, and longer data gives the default.
TEST_F(RegistryTest, LoadIntTakesAnyDataOfAtMostFourBytes) {
  const int kDefault = -99;
  struct Case {
    const char* what;
    // A plain function pointer, which lambdas without captures convert to. They cannot reach the
    // fixture, so the path is passed in.
    bool (*save)(const tessel_ustring& path);
    int expected;
  };
  // The cases write the same value one after another, with changing types and lengths. A save that
  // left old bytes behind would show: the single byte 07 follows 6 bytes of text and must still
  // load as 7.
  const Case cases[] = {
      {"the text 7: unit 0x37 and a NUL unit",
       [](const tessel_ustring& p) {
         // Stored as the bytes 37 00 00 00, which read as an integer give 0x37, that is 55.
         return Registry::SaveString(kRoot, p, Text("Ints"), Text("v"),
                                     Text("7"));
       },
       55},
      {"the text 70: 6 bytes",
       [](const tessel_ustring& p) {
         return Registry::SaveString(kRoot, p, Text("Ints"), Text("v"),
                                     Text("70"));
       },
       kDefault},
      {"one byte: the rest counts as 0",
       [](const tessel_ustring& p) {
         return Registry::SaveBinary(kRoot, p, Text("Ints"), Text("v"), "\x07");
       },
       7},
      {"no bytes",
       [](const tessel_ustring& p) {
         // A value that exists with no data counts as four missing bytes, hence 0. The default is
         // kept for a value that is absent or too long.
         return Registry::SaveBinary(kRoot, p, Text("Ints"), Text("v"), "");
       },
       0},
      {"five bytes",
       [](const tessel_ustring& p) {
         return Registry::SaveBinary(kRoot, p, Text("Ints"), Text("v"),
                                     "\x01\x02\x03\x04\x05");
       },
       kDefault},
      {"a negative int",
       [](const tessel_ustring& p) {
         return Registry::SaveInt(kRoot, p, Text("Ints"), Text("v"),
                                  -123456789);
       },
       -123456789},
      {"true",
       [](const tessel_ustring& p) {
         return Registry::SaveBool(kRoot, p, Text("Ints"), Text("v"), true);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.save(path()));
    EXPECT_EQ(
        Registry::LoadInt(kRoot, path(), Text("Ints"), Text("v"), kDefault),
        c.expected);
  }
  // Four different bytes make the order visible, and none of them is zero, so the literal in the
  // comparison below is not cut short.
  ASSERT_TRUE(
      Registry::SaveInt(kRoot, path(), Text("Ints"), Text("v"), 0x01020304));
  EXPECT_EQ(Bytes("Ints", "v"), "\x04\x03\x02\x01")
      << "least significant first";
}

// Each default is the opposite of the expected answer where a value is stored, so a load that fell
// back to it would fail the test.
TEST_F(RegistryTest, LoadBoolIsTrueForAnyValueButZero) {
  // A 2 tells "not 0" apart from "equal to 1"; SaveBool itself stores just 0 or 1.
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Bools"), Text("two"), 2));
  ASSERT_TRUE(
      Registry::SaveBool(kRoot, path(), Text("Bools"), Text("off"), false));
  EXPECT_TRUE(
      Registry::LoadBool(kRoot, path(), Text("Bools"), Text("two"), false));
  EXPECT_FALSE(
      Registry::LoadBool(kRoot, path(), Text("Bools"), Text("off"), true));
  // Built from a count and a character because a literal of zero bytes would convert to an empty
  // string.
  EXPECT_EQ(Bytes("Bools", "off"), std::string(4, '\0'));
  for (bool default_value : {false, true}) {
    EXPECT_EQ(Registry::LoadBool(kRoot, path(), Text("Bools"), Text("none"),
                                 default_value),
              default_value);
  }
}

// The terminating NUL unit is part of the stored data, and nothing after the first NUL of the
// given string gets there.
TEST_F(RegistryTest, StringsAreStoredUpToTheirFirstNulUnit) {
  struct Case {
    tessel_ustring value;
    tessel_ustring loaded;
    std::string bytes;
  };
  // An empty string still takes 2 bytes. For a, b, NUL, c, d the stored units are a, b and NUL, 6
  // bytes in all. The last case holds an unpaired surrogate and 0xFFFF, which must pass through as
  // plain units; a detour through UTF-8 could replace them.
  const Case cases[] = {
      {Text(""), Text(""), std::string(2, '\0')},
      {FromUnits({'a', 'b', 0, 'c', 'd'}), Text("ab"),
       std::string("a\0b\0\0\0", 6)},
      {FromUnits({0xD800, 0x41, 0xFFFF}), FromUnits({0xD800, 0x41, 0xFFFF}),
       std::string("\x00\xd8\x41\x00\xff\xff\x00\x00", 8)},
  };
  for (const Case& c : cases) {
    // The sizes 2, 6 and 8 differ, so the number names the failing case.
    SCOPED_TRACE(c.bytes.size());
    ASSERT_TRUE(
        Registry::SaveString(kRoot, path(), Text("Texts"), Text("s"), c.value));
    EXPECT_EQ(Bytes("Texts", "s"), c.bytes);
    // The default is not empty, so the first case also proves that a stored empty string is
    // returned as such.
    EXPECT_EQ(Registry::LoadStringW(kRoot, path(), Text("Texts"), Text("s"),
                                    Text("default")),
              c.loaded);
  }
  // Data written as bytes reads as text too: up to a NUL unit, or to the end
  // (an odd last byte is no unit).
  ASSERT_TRUE(Registry::SaveBinary(kRoot, path(), Text("Texts"), Text("raw"),
                                   std::string("x\0y\0z", 5)));
  EXPECT_EQ(Registry::LoadStringW(kRoot, path(), Text("Texts"), Text("raw"),
                                  Text("default")),
            Text("xy"));
}

TEST_F(RegistryTest, BinaryValuesKeepEveryByte) {
  // The explicit length is needed: without it the constructor would stop at the leading zero byte
  // and the test would store nothing.
  const std::string bytes("\x00\xff\x00\x80 text\x00", 10);
  ASSERT_TRUE(
      Registry::SaveBinary(kRoot, path(), Text("Bytes"), Text("b"), bytes));
  EXPECT_EQ(Bytes("Bytes", "b"), bytes);
  ASSERT_TRUE(
      Registry::SaveBinary(kRoot, path(), Text("Bytes"), Text("b"), ""));
  EXPECT_EQ(Bytes("Bytes", "b"), "") << "empty data is not the default";
}

TEST_F(RegistryTest, MissingValuesGiveTheDefaults) {
  // Makes the path and the sub-key exist, so that the loads below fall back because of the value
  // alone.
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Cat"), Text("there"), 1));
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("Cat"), Text("none"), 4), 4);
  EXPECT_EQ(Registry::LoadDouble(kRoot, path(), Text("Cat"), Text("none"), 4.5),
            4.5);
  EXPECT_EQ(Registry::LoadStringW(kRoot, path(), Text("Cat"), Text("none"),
                                  Text("dflt")),
            Text("dflt"));
  EXPECT_EQ(Bytes("Cat", "none"), "<missing>");
  EXPECT_FALSE(Registry::ValueExists(kRoot, path(), Text("Cat"), Text("none")));
  EXPECT_TRUE(Registry::ValueExists(kRoot, path(), Text("Cat"), Text("THERE")));
}

// Nothing may be saved in this test before its last line, since a save would create the path.
TEST_F(RegistryTest, LoadsBelowAMissingPathCreateNothing) {
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("Cat"), Text("v"), 3), 3);
  EXPECT_EQ(
      Registry::LoadStringW(kRoot, path(), Text("Cat"), Text("v"), Text("d")),
      Text("d"));
  EXPECT_EQ(Bytes("Cat", "v"), "<missing>");
  EXPECT_FALSE(Registry::PathExists(kRoot, path()));
  EXPECT_FALSE(Registry::KeyExists(kRoot, path(), Text("Cat")));
  EXPECT_FALSE(Registry::ValueExists(kRoot, path(), Text("Cat"), Text("v")));
  EXPECT_FALSE(Registry::DeleteValue(kRoot, path(), Text("Cat"), Text("v")));
  EXPECT_FALSE(Registry::DeleteKey(kRoot, path(), Text("Cat")));
  // Asked a second time because the two deletions ran after the first check, and they must not
  // create the path either.
  EXPECT_FALSE(Registry::PathExists(kRoot, path()));
}

TEST_F(RegistryTest, ALoadBelowAnExistingPathCreatesTheSubKeyEmpty) {
  // An unrelated sibling brings the path into being. Without it the load below would create
  // nothing.
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Other"), Text("v"), 1));
  EXPECT_FALSE(Registry::KeyExists(kRoot, path(), Text("Fresh\\Deep")));
  // The load gives its default and yet leaves a trace: both levels, Fresh and Deep, come into
  // being without a value.
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("Fresh\\Deep"), Text("v"), 8),
            8);
  EXPECT_TRUE(Registry::KeyExists(kRoot, path(), Text("Fresh\\Deep")));
  EXPECT_FALSE(
      Registry::ValueExists(kRoot, path(), Text("Fresh\\Deep"), Text("v")));
}

// A path and a sub-key name each end at their first NUL unit, and a sub-key
// name that starts with a separator is refused, for reads and saves alike.
TEST_F(RegistryTest, PathAndSubKeyNamesAreReadAsTheirOwnParts) {
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Part"), Text("v"), 4));
  tessel_ustring cut_path = path();
  // The path becomes its own text, a NUL unit and an X. If the name were not cut at the NUL, it
  // would name another key and the loads below would give -1.
  cut_path.Append(FromUnits({0, 'X'}));
  tessel_ustring cut_subkey = FromUnits({'P', 'a', 'r', 't', 0, 'X'});
  EXPECT_EQ(Registry::LoadInt(kRoot, cut_path, Text("Part"), Text("v"), -1), 4);
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), cut_subkey, Text("v"), -1), 4);
  // Saving through both cut names must reach the same key as the plain names, which the load of w
  // confirms.
  ASSERT_TRUE(Registry::SaveInt(kRoot, cut_path, cut_subkey, Text("w"), 5));
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("Part"), Text("w"), -1), 5);

  // The key Part exists and holds 4, so -1 shows that the leading separator is refused rather than
  // skipped.
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("\\Part"), Text("v"), -1),
            -1);
  EXPECT_FALSE(Registry::SaveInt(kRoot, path(), Text("\\Part"), Text("v"), 6));
  // Still 4, so the refused save did not write its 6 to the key without the separator.
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("Part"), Text("v"), -1), 4);
}

// One save of a three-level sub-key makes the path and the intermediate keys. The lookups then
// vary the letter case at key and value level.
TEST_F(RegistryTest, SavesCreateThePathAndOneKeyPerLevel) {
  ASSERT_TRUE(Registry::SaveString(kRoot, path(),
                                   Text("Workspace\\Trays\\Dialogs"),
                                   Text("mode.Visible"), Text("yes")));
  EXPECT_TRUE(Registry::PathExists(kRoot, path()));
  EXPECT_TRUE(Registry::KeyExists(kRoot, path(), Text("Workspace")));
  EXPECT_TRUE(Registry::KeyExists(kRoot, path(), Text("workspace\\TRAYS")));
  EXPECT_EQ(
      Registry::LoadStringW(kRoot, path(), Text("WORKSPACE\\trays\\dialogs"),
                            Text("MODE.visible"), Text("")),
      Text("yes"));
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCase) {
  struct Case {
    const char* saved;
    const char* loaded;
  };
  // Each pair is one word with the case of its letters swapped. Some literals are split because a
  // hexadecimal escape takes in as many hex digits as follow it: "\xb3" directly before a d would
  // be read as one longer escape.
  const Case cases[] = {
      {"Value", "vALUE"},
      {"\xc3\x84rger", "\xc3\xa4RGER"},  // Latin-1
      {"\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "\xc5\x82\xc3\x93"
       "D\xc5\xb9"},  // Latin Extended-A
      {"\xce\xa3\xce\xbf\xcf\x86\xce\xaf\xce\xb1",
       "\xcf\x83\xce\x9f\xce\xa6\xce\x8a\xce\x91"},  // Greek
      {"\xd0\xa4\xd0\xb0\xd0\xb9\xd0\xbb\xd1\x91",
       "\xd1\x84\xd0\x90\xd0\x99\xd0\x9b\xd0\x81"},  // Cyrillic
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    // The word serves as sub-key and as value name, so both comparisons are tested. The stored
    // number grows by one per case, so a load that found an earlier case's value would show; 0 is
    // left to mean not found.
    ASSERT_TRUE(
        Registry::SaveInt(kRoot, path(), Text(c.saved), Text(c.saved), ++n));
    EXPECT_EQ(
        Registry::LoadInt(kRoot, path(), Text(c.loaded), Text(c.loaded), 0), n);
  }
  // A shorter name that is a prefix of a stored one must not match.
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("Value"), Text("Valu"), 0),
            0);
}

TEST_F(RegistryTest, KeyExistsLeavesOutAnEmptyPart) {
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Cat"), Text("v"), 1));
  // With an empty sub-key the question is whether the path itself exists; in the next check the
  // whole path arrives as the sub-key below the root.
  EXPECT_TRUE(Registry::KeyExists(kRoot, path(), Text("")));
  EXPECT_TRUE(Registry::KeyExists(kRoot, Text(""), path()));
  tessel_ustring missing = path();
  missing.Append(Text("\\Missing"));
  EXPECT_FALSE(Registry::KeyExists(kRoot, missing, Text("")));
  EXPECT_EQ(Registry::KeyExists(kRoot, missing, Text("")),
            Registry::PathExists(kRoot, missing));
}

// The return value tells only that the deletion was asked for, so whether it happened has to be
// read from KeyExists.
TEST_F(RegistryTest, DeleteKeyIsRefusedForAKeyWithSubKeys) {
  ASSERT_TRUE(
      Registry::SaveInt(kRoot, path(), Text("Outer\\Inner"), Text("v"), 1));
  // Gives the outer key a value of its own, to show that a refused deletion leaves the values in
  // place as well as the key.
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Outer"), Text("w"), 2));
  EXPECT_TRUE(Registry::DeleteKey(kRoot, path(), Text("Outer")))
      << "asked for, refused";
  EXPECT_TRUE(Registry::KeyExists(kRoot, path(), Text("Outer")));
  EXPECT_EQ(Registry::LoadInt(kRoot, path(), Text("Outer"), Text("w"), 0), 2);

  // Keys have to go from the innermost outwards: once Inner is deleted, Outer has no sub-keys left
  // and the same call that was refused above succeeds.
  EXPECT_TRUE(Registry::DeleteKey(kRoot, path(), Text("outer\\inner")));
  EXPECT_FALSE(Registry::KeyExists(kRoot, path(), Text("Outer\\Inner")));
  EXPECT_TRUE(Registry::DeleteKey(kRoot, path(), Text("Outer")));
  EXPECT_FALSE(Registry::KeyExists(kRoot, path(), Text("Outer")));
  EXPECT_FALSE(Registry::DeleteKey(kRoot, path(), Text("Outer")));
}

TEST_F(RegistryTest, DeleteValueRemovesOneValue) {
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Cat"), Text("a"), 1));
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Cat"), Text("b"), 2));
  // Names the value in the other letter case, and must leave its neighbour b alone.
  EXPECT_TRUE(Registry::DeleteValue(kRoot, path(), Text("Cat"), Text("A")));
  EXPECT_FALSE(Registry::ValueExists(kRoot, path(), Text("Cat"), Text("a")));
  EXPECT_TRUE(Registry::ValueExists(kRoot, path(), Text("Cat"), Text("b")));
  EXPECT_FALSE(Registry::DeleteValue(kRoot, path(), Text("Cat"), Text("a")));
  EXPECT_FALSE(Registry::DeleteValue(kRoot, path(), Text("Nope"), Text("b")));
}

// Saves one of two large values, each of a single repeated byte, again and
// again: args are the path, the byte and the count.
TESSEL_TEST_CHILD(save_repeatedly) {
  const tessel_ustring path(args.at(0));
  // 64 KiB of one repeated byte, so that a mixture of two writers' data can be recognised by
  // comparing the bytes.
  const std::string value(64 * 1024, args.at(1).at(0));
  for (int i = 0; i < std::stoi(args.at(2)); ++i) {
    if (!Registry::SaveBinary(kRoot, path, Text("Shared"), Text("v"), value)) {
      return 1;
    }
  }
  return 0;
}

// Either writer may come last, so the test accepts both values but no blend of them and no other
// length.
TEST_F(RegistryTest, TwoProcessesSavingOneValueLeaveOneOfThemWhole) {
  int status_a = -1;
  int status_b = -1;
  // RunChild returns the child's exit status and so waits for it to end; a thread for each call
  // lets the two children overlap. Each status is written by one thread and read after the join,
  // so no lock is needed.
  std::thread a([&] {
    status_a = testing::RunChild("save_repeatedly", {path_.Utf8(), "A", "100"});
  });
  std::thread b([&] {
    status_b = testing::RunChild("save_repeatedly", {path_.Utf8(), "B", "100"});
  });
  a.join();
  b.join();
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_b, 0);
  const std::string stored = Bytes("Shared", "v");
  ASSERT_EQ(stored.size(), 64u * 1024);
  // Compared inside EXPECT_TRUE, which allows two answers and keeps 64 KiB of data out of a
  // failure message.
  EXPECT_TRUE(stored == std::string(stored.size(), 'A') ||
              stored == std::string(stored.size(), 'B'));
}

// Threads work below one path but each in its own sub-key, so a value read back must be the one
// that thread just saved.
TEST_F(RegistryTest, ThreadsSavingAndLoadingAtOnceAllSucceed) {
  constexpr int kThreads = 4;
  constexpr int kValues = 150;
  // One counter per thread needs no lock. The counters are checked on the main thread after the
  // joins.
  int failures[kThreads] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([this, t, &failures] {
      const tessel_ustring subkey = Text(("T" + std::to_string(t)).c_str());
      for (int i = 0; i < kValues; ++i) {
        const tessel_ustring name = Text(std::to_string(i).c_str());
        // i stays below 150, so t * 1000 + i never repeats between threads: thread 3 ends with
        // 3149. A value from a wrong sub-key would be noticed.
        if (!Registry::SaveInt(kRoot, path(), subkey, name, t * 1000 + i) ||
            Registry::LoadInt(kRoot, path(), subkey, name, -1) !=
                t * 1000 + i) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

// Needs no fixture because it compares handles and touches no keys.
TEST(RegistryRootsTest, AreThePlatformsPredefinedRoots) {
  EXPECT_EQ(Registry::kCurrentUser, platform::RegistryCurrentUser());
  EXPECT_EQ(Registry::kLocalMachine, platform::RegistryLocalMachine());
  EXPECT_EQ(kRoot, Registry::kCurrentUser) << "ready during static set-up";
  EXPECT_NE(Registry::kCurrentUser, Registry::kLocalMachine);
}

TEST_F(RegistryTest, ListsGiveTheSubKeysAndValuesOfAKey) {
  const tessel_ustring listed = KeyPath("Listed");
  // Saving with the listed key as the path creates that key and, below it, a sub-key. The value n
  // lives one level deeper and must not appear in the listing.
  ASSERT_TRUE(Registry::SaveInt(kRoot, listed, Text("Child"), Text("n"), 1));
  ASSERT_TRUE(Registry::SaveInt(kRoot, listed, Text("other"), Text("n"), 2));
  ASSERT_TRUE(Registry::SaveString(kRoot, path(), Text("Listed"), Text("Label"),
                                   Text("text")));
  // Longer than the first buffer the listing tries, and the longest name.
  const Registry::ByteString big(5000, '\x7e');
  ASSERT_TRUE(
      Registry::SaveBinary(kRoot, path(), Text("Listed"), Text("Big"), big));
  const tessel_ustring longest(std::string(16383, 'L'));
  ASSERT_TRUE(Registry::SaveInt(kRoot, path(), Text("Listed"), longest, 7));

  std::vector<tessel_ustring> keys;
  ASSERT_TRUE(Registry::ListSubKeys(kRoot, listed, &keys));
  std::vector<std::string> key_names;
  for (const tessel_ustring& key : keys) key_names.push_back(key.ToUtf8());
  // The listing follows the registry's own order, so the names are sorted before comparing. By
  // byte value the capital C comes before o.
  std::sort(key_names.begin(), key_names.end());
  EXPECT_EQ(key_names, (std::vector<std::string>{"Child", "other"}));

  std::vector<Registry::ValueEntry> values;
  ASSERT_TRUE(Registry::ListValues(kRoot, listed, &values));
  std::map<std::string, std::pair<std::uint32_t, Registry::ByteString>> by_name;
  for (const Registry::ValueEntry& value : values) {
    // A repeated name would overwrite its entry in the map, which is why the count below is taken
    // from the list itself.
    by_name[value.name.ToUtf8()] = {value.type, value.data};
  }
  EXPECT_EQ(values.size(), 3u);
  EXPECT_EQ(by_name["Big"], std::make_pair(Registry::kRegBinary, big));
  // Data is listed as stored, with the terminator: four letters and a NUL unit make 10 bytes.
  EXPECT_EQ(by_name["Label"],
            std::make_pair(Registry::kRegSz,
                           Registry::ByteString("t\0e\0x\0t\0\0\0", 10)));
  EXPECT_EQ(by_name[longest.ToUtf8()],
            std::make_pair(Registry::kRegDword,
                           Registry::ByteString("\x07\0\0\0", 4)));

  // The vector still holds three entries from the listing before, so a size of 1 shows that the
  // old content is replaced, not added to.
  ASSERT_TRUE(Registry::ListValues(kRoot, KeyPath("Listed\\Child"), &values));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name.ToUtf8(), "n");
  ASSERT_TRUE(Registry::ListSubKeys(kRoot, KeyPath("Listed\\Child"), &keys));
  EXPECT_TRUE(keys.empty());
}

TEST_F(RegistryTest, ListingAMissingKeyFailsAndCreatesNothing) {
  // Both vectors start with an entry, so finding them empty afterwards proves that a failed
  // listing clears its output.
  std::vector<tessel_ustring> keys{Text("stale")};
  std::vector<Registry::ValueEntry> values(1);
  EXPECT_FALSE(Registry::ListSubKeys(kRoot, KeyPath("Missing"), &keys));
  EXPECT_FALSE(Registry::ListValues(kRoot, KeyPath("Missing"), &values));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(values.empty());
  EXPECT_FALSE(Registry::PathExists(kRoot, KeyPath("Missing")));
}

// Every registry call that an operation makes is failed in turn (through the
// injectable environment): an operation that needs the call then fails as its
// contract says, and no handle stays open on any path.
TEST_F(RegistryTest, EachFailingRegistryCallFailsTheOperationAndLeaksNoHandle) {
  const tessel_ustring faults = KeyPath("Faults");
  ASSERT_TRUE(
      Registry::SaveInt(kRoot, path(), Text("Faults"), Text("stored"), 9));
  ASSERT_TRUE(Registry::SaveString(kRoot, path(), Text("Faults"), Text("text"),
                                   Text("abc")));
  ASSERT_TRUE(
      Registry::SaveBinary(kRoot, path(), Text("Faults"), Text("bin"), "xyz"));
  struct Case {
    const char* what;
    std::function<void()> set_up;
    // Yields the same answer on repeated runs, provided set_up ran before it.
    std::function<bool()> run;  // true: the result of a run without faults
    bool needs_every_call;      // every failed call fails the operation
    // The first call is a shortcut: where it fails, the operation takes a
    // slower way of its own and still gives the result of a run without
    // faults; a failure on that way then fails it as any other.
    bool falls_back = false;
  };
  const auto nothing = [] {};
  const Case cases[] = {
      {"SaveInt", nothing,
       [&] {
         return Registry::SaveInt(kRoot, path(), Text("Faults"), Text("v"), 5);
       },
       true, true},
      {"LoadInt", nothing,
       [&] {
         return Registry::LoadInt(kRoot, path(), Text("Faults"), Text("stored"),
                                  -1) == 9;
       },
       true, true},
      {"LoadStringW", nothing,
       [&] {
         return Registry::LoadStringW(kRoot, path(), Text("Faults"),
                                      Text("text"),
                                      Text("default")) == Text("abc");
       },
       true, true},
      {"LoadBinary", nothing,
       [&] {
         return Registry::LoadBinary(kRoot, path(), Text("Faults"), Text("bin"),
                                     "default") == "xyz";
       },
       true, true},
      {"PathExists", nothing,
       [&] { return Registry::PathExists(kRoot, faults); }, true},
      {"KeyExists", nothing,
       [&] { return Registry::KeyExists(kRoot, path(), Text("Faults")); },
       true},
      {"ValueExists", nothing,
       [&] {
         return Registry::ValueExists(kRoot, path(), Text("Faults"),
                                      Text("stored"));
       },
       true},
      {"ListSubKeys", nothing,
       [&] {
         std::vector<tessel_ustring> keys;
         // The path has Faults as its single sub-key; the key that the DeleteKey case makes lies
         // below Faults and does not count here.
         return Registry::ListSubKeys(kRoot, path(), &keys) && keys.size() == 1;
       },
       true},
      {"ListValues", nothing,
       [&] {
         std::vector<Registry::ValueEntry> values;
         // At least three, because the SaveInt case adds a fourth value, v, to the three stored
         // above.
         return Registry::ListValues(kRoot, faults, &values) &&
                values.size() >= 3;
       },
       true},
      {"DeleteValue",
       [&] {
         // A successful run deletes this value, so it has to be stored again before the next one.
         // The assertion returns from the enclosing function, which must therefore be void.
         ASSERT_TRUE(
             Registry::SaveInt(kRoot, path(), Text("Faults"), Text("gone"), 1));
       },
       [&] {
         return Registry::DeleteValue(kRoot, path(), Text("Faults"),
                                      Text("gone"));
       },
       false},
      {"DeleteKey",
       [&] {
         ASSERT_TRUE(
             Registry::SaveInt(kRoot, faults, Text("Gone"), Text("v"), 1));
       },
       [&] { return Registry::DeleteKey(kRoot, faults, Text("Gone")); }, false},
      {"Synchronize", nothing,
       [&] {
         Registry::Synchronize(kRoot);
         return true;
       },
       false},
  };
  testing::FaultyRegistryEnv env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.FailCall(-1);
    c.set_up();
    // Called again between set-up and run so that the number of calls taken below belongs to the
    // run alone.
    env.FailCall(-1);
    ASSERT_TRUE(c.run()) << "without faults";
    const long calls = env.calls();
    // With a count of 0 the loop would not run and the case would pass without testing a fault.
    ASSERT_GT(calls, 0);
    EXPECT_EQ(env.open_handles(), 0u);
    // The count from the faultless run bounds the loop: an operation making four calls is run four
    // more times, failing call 0, 1, 2 and 3.
    for (long n = 0; n < calls; ++n) {
      SCOPED_TRACE(n);
      // Set-up must run without faults, and the fault is armed after it, so that n counts from the
      // operation's own first call.
      env.FailCall(-1);
      c.set_up();
      env.FailCall(n);
      const bool succeeded = c.run();
      // Checked whatever the operation answered, since an early return after a failed call is
      // where an opened handle could be left behind.
      EXPECT_EQ(env.open_handles(), 0u);
      if (!c.falls_back || n != 0) {
        // The deletions and Synchronize are held to the handle check alone: a deletion answers
        // true once it was asked for, even when that call fails, and Synchronize reports nothing.
        if (c.needs_every_call) {
          EXPECT_FALSE(succeeded);
        }
        continue;
      }
      EXPECT_TRUE(succeeded) << "the slower way";
      const long slower_calls = env.calls();
      ASSERT_GT(slower_calls, 1);
      for (long k = 1; k < slower_calls; ++k) {
        SCOPED_TRACE(k);
        env.FailCall(-1);
        c.set_up();
        env.FailCalls({0, k});
        const bool slower_succeeded = c.run();
        if (c.needs_every_call) {
          EXPECT_FALSE(slower_succeeded);
        }
        EXPECT_EQ(env.open_handles(), 0u);
      }
    }
  }
}

// A double is its "%lf" text in the locale in force, and reads back there
// whole, also where the decimal point lies outside ASCII.
TEST_F(RegistryTest, DoublesRoundTripInALocaleWithAPointOutsideAscii) {
  // Copied at once, because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // A failed call leaves the locale unchanged, so skipping here has nothing to restore.
  if (std::setlocale(LC_ALL, "ps_AF.UTF-8") == nullptr) {
    GTEST_SKIP() << "the locale ps_AF.UTF-8 is not installed";
  }
  const bool stored =
      Registry::SaveDouble(kRoot, path(), Text("Numbers"), Text("d"), -2.25);
  const tessel_ustring text = Registry::LoadStringW(
      kRoot, path(), Text("Numbers"), Text("d"), Text(""));
  const double loaded =
      Registry::LoadDouble(kRoot, path(), Text("Numbers"), Text("d"), 0.0);
  // The locale belongs to the whole process. It is restored before the first assertion, because a
  // failing ASSERT returns at once and would leave later tests in the wrong locale.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_TRUE(stored);
  // A length of 9 means that the point takes one UTF-16 unit and was not stored as its separate
  // UTF-8 bytes. It stands at index 2, after the sign and the digit.
  EXPECT_EQ(text.Length(), 9u);  // "-2", the point, "250000"
  EXPECT_GE(text.GetUnits()[2], 0x80);
  EXPECT_EQ(loaded, -2.25);
}

}  // namespace
}  // namespace utils
}  // namespace tessel
