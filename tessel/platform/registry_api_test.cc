// The registry operations as Registry relies on them. The same cases run
// against the real registry on Windows and against the stand-in elsewhere,
// so that the stand-in keeps the registry's rules.
#include "tessel/platform/registry_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "tessel/registry_store/registry_testing.h"

namespace tessel {
namespace platform {
namespace {

// The call runs while this file's globals are initialized, so it comes before the fixture opens
// its first key. The constant exists to make that call happen.
const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

constexpr std::uint32_t kReadWrite = kRegistryRead | kRegistryWrite;

// A handle closed at the end of the scope.
class Key {
 public:
  Key() = default;
  // A failed open or create leaves the handle null, and RegistryCloseKey refuses null, so there is
  // nothing to close then. The status of the close is dropped.
  ~Key() {
    if (key_ != nullptr) RegistryCloseKey(key_);
  }
  // A copy would hold the same handle, and the two destructors would close it twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // The call that gets this pointer overwrites the handle without closing the one before, so use a
  // Key for one successful open or create.
  RegistryKey* out() { return &key_; }
  RegistryKey get() const { return key_; }

 private:
  // Starting from null lets a test check after a refused call that no handle was given.
  RegistryKey key_ = nullptr;
};

// The result is a temporary in most calls here. It lives to the end of the full expression, so a
// CStr() pointer taken from it lasts for the registry call but must not be stored.
utils::tessel_ustring Text(const char* utf8) {
  return utils::tessel_ustring(utf8);
}

// Gives each test an open base key of its own. The helpers take paths relative to base_ and return
// the raw status, so that a test can expect a failure as easily as a success.
class RegistryApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so the tests may use base_ without
    // checking it.
    ASSERT_EQ(RegistryCreateKey(RegistryCurrentUser(), path_.text().CStr(),
                                kReadWrite, base_.out()),
              kRegistryOk);
    ASSERT_NE(base_.get(), nullptr);
  }

  RegistryStatus Open(const char* path, Key* key) {
    return RegistryOpenKey(base_.get(), Text(path).CStr(), key->out());
  }
  RegistryStatus Create(const char* path, Key* key,
                        std::uint32_t access = kReadWrite) {
    return RegistryCreateKey(base_.get(), Text(path).CStr(), access,
                             key->out());
  }
  // The probing handle is closed on return, so a check never leaves a key open behind it. Any
  // failure counts as absent, whatever its status.
  bool Exists(const char* path) {
    Key key;
    return Open(path, &key) == kRegistryOk && key.get() != nullptr;
  }
  // The length comes from the string object, so embedded NUL bytes are stored and no terminator is
  // added: "xyz" stores three bytes.
  RegistryStatus Set(RegistryKey key, const char* name, std::uint32_t type,
                     const std::string& data) {
    return RegistrySetValue(key, Text(name).CStr(), type,
                            reinterpret_cast<const std::uint8_t*>(data.data()),
                            static_cast<std::uint32_t>(data.size()));
  }
  // With null for type, data and size, the query answers only whether the name is found.
  bool ValueExists(RegistryKey key, const char* name) {
    return RegistryQueryValue(key, Text(name).CStr(), nullptr, nullptr,
                              nullptr) == kRegistryOk;
  }

  // Declared before base_ and so destroyed after it: the handle is closed before the path object
  // goes.
  testing::TestKeyPath path_;
  Key base_;
};

TEST_F(RegistryApiTest, PathsOpenOneKeyPerLevelWithoutRegardToCase) {
  Key created;
  // One call creates the missing levels too; the loop below opens each of them by its own path.
  ASSERT_EQ(Create("Alpha\\Beta\\Gamma", &created), kRegistryOk);
  for (const char* path : {"Alpha", "alpha\\BETA", "ALPHA\\beta\\gamma"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(Exists(path));
  }
  // None of these names a key: Beta and Gamma are not direct children of the level they are asked
  // of, a leading backslash is refused, and Alph is a mere prefix of Alpha.
  for (const char* path : {"Beta", "Alpha\\Gamma", "\\Alpha", "Alph"}) {
    SCOPED_TRACE(path);
    Key key;
    EXPECT_NE(Open(path, &key), kRegistryOk);
    EXPECT_EQ(key.get(), nullptr);
  }
  Key leading;
  EXPECT_NE(Create("\\Delta", &leading), kRegistryOk);
  EXPECT_EQ(leading.get(), nullptr);
  // The refused create must not have dropped the backslash and made the key anyway.
  EXPECT_FALSE(Exists("Delta"));
}

TEST_F(RegistryApiTest, AnEmptyPathNamesTheParentItself) {
  Key opened;
  Key created;
  ASSERT_EQ(Open("", &opened), kRegistryOk);
  ASSERT_EQ(Create("", &created), kRegistryOk);
  // Each handle writes a value under its own name, and both are then read through base_, which
  // shows that the two handles reach the same key.
  ASSERT_EQ(Set(opened.get(), "viaOpen", 3, "o"), kRegistryOk);
  ASSERT_EQ(Set(created.get(), "viaCreate", 3, "c"), kRegistryOk);
  EXPECT_TRUE(ValueExists(base_.get(), "viaOpen"));
  EXPECT_TRUE(ValueExists(base_.get(), "viaCreate"));
}

TEST_F(RegistryApiTest, AHandleOpenedWithAnEmptyPathIsAHandleOfItsOwn) {
  // Closing the handle that an empty path gave leaves the parent's handle
  // usable, as closing any other handle does.
  {
    Key opened;
    ASSERT_EQ(Open("", &opened), kRegistryOk);
    ASSERT_NE(opened.get(), nullptr);
  }
  EXPECT_EQ(Set(base_.get(), "afterClose", 3, "a"), kRegistryOk);
  EXPECT_TRUE(ValueExists(base_.get(), "afterClose"));
}

// Each case is stored under the same name and read in three ways: size only, with a roomy buffer,
// and with a buffer one byte short.
TEST_F(RegistryApiTest, ValuesKeepTheirTypeAndBytes) {
  struct Case {
    std::uint32_t type;
    std::string data;
  };
  // Data with NUL bytes is built with an explicit length, since a plain literal would end at its
  // first NUL. The last type code is an arbitrary one that must come back unchanged.
  const std::vector<Case> cases = {
      {3, std::string("\x00\xff\x01\x00", 4)},
      {3, ""},
      {4, std::string("\x2a\x00\x00\x80", 4)},
      {7, std::string("a\0b\0\0\0\0\0", 8)},
      {11, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
      {0x12345, "any type code"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.data.size());
    ASSERT_EQ(Set(base_.get(), "v", c.type, c.data), kRegistryOk);
    EXPECT_TRUE(ValueExists(base_.get(), "v"));

    std::uint32_t type = 0;
    // Starts at a value that no case has as its length, so a call that leaves the size alone is
    // noticed, even for empty data, where a start of 0 would hide it.
    std::uint32_t size = 12345;
    ASSERT_EQ(RegistryQueryValue(base_.get(), Text("v").CStr(), &type, nullptr,
                                 &size),
              kRegistryOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());

    std::vector<std::uint8_t> buffer(c.data.size() + 4, 0xEE);
    // The size goes in as the buffer's capacity and comes out as the data's length: for four bytes
    // of data, 8 goes in and 4 comes out.
    size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(RegistryQueryValue(base_.get(), Text("v").CStr(), &type,
                                 buffer.data(), &size),
              kRegistryOk);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), c.data);

    // Empty data has no shorter buffer: 0 - 1 would wrap to a huge size. For four bytes, 3 is
    // offered, the call fails and size becomes 4.
    if (!c.data.empty()) {
      size = static_cast<std::uint32_t>(c.data.size() - 1);
      EXPECT_NE(RegistryQueryValue(base_.get(), Text("v").CStr(), &type,
                                   buffer.data(), &size),
                kRegistryOk);
      EXPECT_EQ(size, c.data.size()) << "the size needed is reported";
    }
  }
}

TEST_F(RegistryApiTest, ValueNamesIgnoreCaseAndASetReplacesTypeAndData) {
  ASSERT_EQ(Set(base_.get(), "Name", 4, std::string(4, '\x01')), kRegistryOk);
  // Another spelling reaches the same value, so the four bytes of type 4 give way to three bytes
  // of type 3.
  ASSERT_EQ(Set(base_.get(), "NAME", 3, "xyz"), kRegistryOk);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  ASSERT_EQ(RegistryQueryValue(base_.get(), Text("name").CStr(), &type, nullptr,
                               &size),
            kRegistryOk);
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(size, 3u);

  EXPECT_EQ(RegistryDeleteValue(base_.get(), Text("nAmE").CStr()), kRegistryOk);
  EXPECT_FALSE(ValueExists(base_.get(), "Name"));
  // The second delete fails, so the two sets had not left two values behind.
  EXPECT_NE(RegistryDeleteValue(base_.get(), Text("Name").CStr()), kRegistryOk);
  EXPECT_NE(RegistryQueryValue(base_.get(), Text("Name").CStr(), &type, nullptr,
                               &size),
            kRegistryOk);
}

TEST_F(RegistryApiTest, AKeyWithSubKeysIsNotDeleted) {
  {
    // The scope closes the child's handle before the deletes, so they act on a key that this test
    // no longer holds open.
    Key child;
    ASSERT_EQ(Create("Parent\\Child", &child), kRegistryOk);
    ASSERT_EQ(Set(child.get(), "value", 4, std::string(4, '\0')), kRegistryOk);
  }
  EXPECT_NE(RegistryDeleteKey(base_.get(), Text("Parent").CStr()), kRegistryOk);
  EXPECT_TRUE(Exists("Parent\\Child"));

  // A delete takes a path of several levels and removes only the last one. Parent stays, now
  // without sub-keys, and can be deleted next.
  EXPECT_EQ(RegistryDeleteKey(base_.get(), Text("parent\\CHILD").CStr()),
            kRegistryOk);
  EXPECT_FALSE(Exists("Parent\\Child"));
  EXPECT_EQ(RegistryDeleteKey(base_.get(), Text("Parent").CStr()), kRegistryOk);
  EXPECT_FALSE(Exists("Parent"));
  EXPECT_NE(RegistryDeleteKey(base_.get(), Text("Parent").CStr()), kRegistryOk);

  // The values went with the key: a key created again is empty.
  Key again;
  ASSERT_EQ(Create("Parent\\Child", &again), kRegistryOk);
  EXPECT_FALSE(ValueExists(again.get(), "value"));
}

// The key is deleted while its handle is still open. The delete succeeds, and the handle then
// refuses to write, to read and to create below itself.
TEST_F(RegistryApiTest, AHandleOfADeletedKeyFails) {
  Key doomed;
  ASSERT_EQ(Create("Doomed", &doomed), kRegistryOk);
  ASSERT_EQ(RegistryDeleteKey(base_.get(), Text("Doomed").CStr()), kRegistryOk);
  EXPECT_NE(Set(doomed.get(), "v", 3, "x"), kRegistryOk);
  std::uint32_t size = 0;
  EXPECT_NE(RegistryQueryValue(doomed.get(), Text("v").CStr(), nullptr, nullptr,
                               &size),
            kRegistryOk);
  Key below;
  EXPECT_NE(RegistryCreateKey(doomed.get(), Text("Below").CStr(), kReadWrite,
                              below.out()),
            kRegistryOk);
  EXPECT_EQ(below.get(), nullptr);
  // The refused calls must not have brought the key back.
  EXPECT_FALSE(Exists("Doomed"));
}

TEST_F(RegistryApiTest, AReadOnlyHandleWritesNothing) {
  {
    Key writable;
    // The key and its value need a writable handle first; the scope closes it before the read-only
    // one is asked for.
    ASSERT_EQ(Create("ReadOnly", &writable), kRegistryOk);
    ASSERT_EQ(Set(writable.get(), "kept", 3, "k"), kRegistryOk);
  }
  Key read_only;
  // Creating a key that exists opens it with the access asked for, so the limit belongs to this
  // handle and not to the key.
  ASSERT_EQ(Create("ReadOnly", &read_only, kRegistryRead), kRegistryOk);
  EXPECT_TRUE(ValueExists(read_only.get(), "kept"));
  EXPECT_NE(Set(read_only.get(), "new", 3, "n"), kRegistryOk);
  EXPECT_NE(RegistryDeleteValue(read_only.get(), Text("kept").CStr()),
            kRegistryOk);
  // A refusal must also have no effect, so the contents are checked as well as the statuses.
  EXPECT_FALSE(ValueExists(read_only.get(), "new"));
  EXPECT_TRUE(ValueExists(read_only.get(), "kept"));
}

// The roots are flushed straight from their accessors, with no open before and no close after.
TEST_F(RegistryApiTest, NullHandlesAreRefusedAndRootsFlush) {
  EXPECT_NE(RegistryCloseKey(nullptr), kRegistryOk);
  Key key;
  EXPECT_NE(RegistryOpenKey(nullptr, Text("x").CStr(), key.out()), kRegistryOk);
  EXPECT_EQ(key.get(), nullptr);
  EXPECT_EQ(RegistryFlushKey(RegistryCurrentUser()), kRegistryOk);
  EXPECT_EQ(RegistryFlushKey(RegistryLocalMachine()), kRegistryOk);
}

// The names that RegistryEnumKey gives for `key`, sorted, or the status that
// ended the enumeration early.
RegistryStatus EnumKeyNames(RegistryKey key, std::vector<std::string>* names) {
  // The loop has no bound of its own: it ends when the call reports no more items, which is
  // success, or any other failure, which is returned. Names gathered before a failure stay in the
  // list, unsorted.
  for (std::uint32_t index = 0;; ++index) {
    RegistryUnit name[kRegistryMaxKeyNameUnits + 1];
    // Set again on each round, because the call replaces the capacity with the name's length
    // without the NUL: for "Bravo" it comes back as 5, and name[5] is the NUL.
    std::uint32_t size = kRegistryMaxKeyNameUnits + 1;
    const RegistryStatus status = RegistryEnumKey(key, index, name, &size);
    if (status == kRegistryNoMoreItems) break;
    if (status != kRegistryOk) return status;
    EXPECT_EQ(name[size], 0) << "the name ends with a NUL unit";
    names->push_back(
        utils::tessel_ustring(utils::tessel_ustring::Units(name, name + size))
            .ToUtf8());
  }
  // Sorting frees the tests from the order of enumeration. It goes by bytes, so capitals come
  // first: Bravo, Charlie, alpha.
  std::sort(names->begin(), names->end());
  return kRegistryOk;
}

TEST_F(RegistryApiTest, EnumKeyGivesEachSubKeyOnceWithTheCaseItWasCreatedWith) {
  // BRAVO opens the Bravo made before it, and Charlie\Deep adds only Charlie to the base key's
  // list, so four creates give three names.
  for (const char* path : {"Bravo", "alpha", "Charlie\\Deep", "BRAVO"}) {
    Key key;
    ASSERT_EQ(Create(path, &key), kRegistryOk) << path;
  }
  std::vector<std::string> names;
  ASSERT_EQ(EnumKeyNames(base_.get(), &names), kRegistryOk);
  EXPECT_EQ(names, (std::vector<std::string>{"Bravo", "Charlie", "alpha"}));

  Key leaf;
  ASSERT_EQ(Open("Charlie\\Deep", &leaf), kRegistryOk);
  // EnumKeyNames appends, so names from the earlier call would otherwise remain.
  names.clear();
  EXPECT_EQ(EnumKeyNames(leaf.get(), &names), kRegistryOk);
  EXPECT_TRUE(names.empty());

  // Each name has five units or more: a buffer of five has no room for the
  // NUL unit after it.
  for (std::uint32_t index = 0; index < 3; ++index) {
    RegistryUnit small[5];
    std::uint32_t size = 5;
    EXPECT_EQ(RegistryEnumKey(base_.get(), index, small, &size),
              kRegistryMoreData)
        << index;
  }
  RegistryUnit name[kRegistryMaxKeyNameUnits + 1];
  std::uint32_t size = kRegistryMaxKeyNameUnits + 1;
  // The three sub-keys have indexes 0 to 2, so 3 is the first index past the end.
  EXPECT_EQ(RegistryEnumKey(base_.get(), 3, name, &size), kRegistryNoMoreItems);
}

TEST_F(RegistryApiTest, EnumValueGivesNameTypeAndDataOfEachValue) {
  Key key;
  ASSERT_EQ(Create("Values", &key), kRegistryOk);
  // Listed in sorted order, with the empty name first, because the sorted result is compared with
  // it directly.
  const std::vector<
      std::pair<std::string, std::pair<std::uint32_t, std::string>>>
      stored = {
          {"", {1, std::string("d\0\0\0", 4)}},
          {"Empty", {3, ""}},
          {"MixedCase", {4, std::string("\x2a\x00\x00\x80", 4)}},
          {"z", {0x12345, std::string(300, '\x5a')}},
      };
  for (const auto& value : stored) {
    ASSERT_EQ(Set(key.get(), value.first.c_str(), value.second.first,
                  value.second.second),
              kRegistryOk);
  }
  std::vector<std::pair<std::string, std::pair<std::uint32_t, std::string>>>
      listed;
  // Declared outside the loop so that its last value, the number of values listed, can be compared
  // with the number stored.
  std::uint32_t index = 0;
  for (;; ++index) {
    std::vector<RegistryUnit> name(kRegistryMaxValueNameUnits + 1);
    auto name_size = static_cast<std::uint32_t>(name.size());
    std::uint32_t type = 0;
    std::uint32_t data_size = 0;
    // Without a buffer, the data's length.
    RegistryStatus status = RegistryEnumValue(
        key.get(), index, name.data(), &name_size, &type, nullptr, &data_size);
    if (status == kRegistryNoMoreItems) break;
    ASSERT_EQ(status, kRegistryOk);
    std::vector<std::uint8_t> data(data_size + 1, 0xEE);
    // As above, empty data cannot be offered a buffer one byte short without the size wrapping.
    if (data_size > 0) {
      std::uint32_t short_size = data_size - 1;
      name_size = static_cast<std::uint32_t>(name.size());
      EXPECT_EQ(RegistryEnumValue(key.get(), index, name.data(), &name_size,
                                  &type, data.data(), &short_size),
                kRegistryMoreData);
      EXPECT_EQ(short_size, data_size) << "the size needed is reported";
    }
    // Each call overwrites name_size with a length, so the full capacity is restored before the
    // next one.
    name_size = static_cast<std::uint32_t>(name.size());
    // One byte more than needed, so that the size reported is seen to be the data's length and not
    // the capacity: 301 goes in and 300 comes out for the longest value.
    std::uint32_t full_size = data_size + 1;
    ASSERT_EQ(RegistryEnumValue(key.get(), index, name.data(), &name_size,
                                &type, data.data(), &full_size),
              kRegistryOk);
    EXPECT_EQ(full_size, data_size);
    listed.push_back(
        {utils::tessel_ustring(
             utils::tessel_ustring::Units(name.data(), name.data() + name_size))
             .ToUtf8(),
         {type, std::string(data.begin(), data.begin() + full_size)}});
  }
  EXPECT_EQ(index, stored.size());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, stored);
}

// A deleted key must not look like an empty one: a loop that stops at "no more items" would
// otherwise end as if it had succeeded.
TEST_F(RegistryApiTest, EnumerationOfADeletedKeyFails) {
  Key doomed;
  ASSERT_EQ(Create("Gone", &doomed), kRegistryOk);
  ASSERT_EQ(Set(doomed.get(), "v", 3, "x"), kRegistryOk);
  ASSERT_EQ(RegistryDeleteKey(base_.get(), Text("Gone").CStr()), kRegistryOk);
  RegistryUnit name[kRegistryMaxKeyNameUnits + 1];
  std::uint32_t size = kRegistryMaxKeyNameUnits + 1;
  const RegistryStatus keys = RegistryEnumKey(doomed.get(), 0, name, &size);
  EXPECT_NE(keys, kRegistryOk);
  EXPECT_NE(keys, kRegistryNoMoreItems);
  size = kRegistryMaxKeyNameUnits + 1;
  const RegistryStatus values = RegistryEnumValue(doomed.get(), 0, name, &size,
                                                  nullptr, nullptr, nullptr);
  EXPECT_NE(values, kRegistryOk);
  EXPECT_NE(values, kRegistryNoMoreItems);
}

// Builds a name from raw units, without passing through UTF-8. The tests below need that for a
// lone surrogate such as 0xD801, which UTF-8 cannot express.
utils::tessel_ustring Units(std::initializer_list<RegistryUnit> units) {
  return utils::tessel_ustring(utils::tessel_ustring::Units(units));
}

// Key and value names that differ only in letter case, beyond ASCII: each
// pair names one key and one value.
TEST_F(RegistryApiTest, NamesFoldWithTheSimpleUpperCaseOfTheWholePlane) {
  struct Case {
    const char* what;
    RegistryUnit lower;
    RegistryUnit upper;
  };
  const Case cases[] = {
      {"Latin-1", 0x00E9, 0x00C9},
      {"Latin Extended-A", 0x0101, 0x0100},
      {"dz digraph", 0x01C6, 0x01C4},
      {"Georgian Mkhedruli", 0x10D0, 0x1C90},
      {"b with hook", 0x0253, 0x0181},
      {"Greek", 0x03B1, 0x0391},
      {"Cherokee", 0xAB70, 0x13A0},
      {"Cyrillic", 0x0436, 0x0416},
      {"Armenian", 0x0561, 0x0531},
      {"Georgian", 0x2D00, 0x10A0},
      {"a with dot below", 0x1EA1, 0x1EA0},
      {"Greek extended", 0x1F00, 0x1F08},
      {"Roman numeral", 0x2170, 0x2160},
      {"circled a", 0x24D0, 0x24B6},
      {"Glagolitic", 0x2C30, 0x2C00},
      {"Cyrillic extended", 0xA641, 0xA640},
      {"fullwidth a", 0xFF41, 0xFF21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const utils::tessel_ustring lower = Units({'k', c.lower});
    const utils::tessel_ustring upper = Units({'k', c.upper});
    Key created;
    ASSERT_EQ(
        RegistryCreateKey(base_.get(), lower.CStr(), kReadWrite, created.out()),
        kRegistryOk);
    Key opened;
    EXPECT_EQ(RegistryOpenKey(base_.get(), upper.CStr(), opened.out()),
              kRegistryOk);
    // Empty data is enough, as only the name is under test.
    ASSERT_EQ(RegistrySetValue(base_.get(), lower.CStr(), 3, nullptr, 0),
              kRegistryOk);
    EXPECT_EQ(RegistryQueryValue(base_.get(), upper.CStr(), nullptr, nullptr,
                                 nullptr),
              kRegistryOk);
    // Deleting by the other spelling tests the folding once more and clears the base key for the
    // next pair.
    EXPECT_EQ(RegistryDeleteValue(base_.get(), upper.CStr()), kRegistryOk);
    EXPECT_EQ(RegistryDeleteKey(base_.get(), upper.CStr()), kRegistryOk);
  }
}

// Units that a broader or a locale's folding would join and the registry
// keeps apart: among them units whose upper case lowers to another unit.
TEST_F(RegistryApiTest, NamesWithoutASimpleUpperCaseStayApart) {
  struct Case {
    const char* what;
    RegistryUnit a;
    RegistryUnit b;
  };
  const Case cases[] = {
      {"sharp s and capital sharp s", 0x00DF, 0x1E9E},
      {"dz titlecase and capital", 0x01C5, 0x01C4},
      {"final sigma and capital sigma", 0x03C2, 0x03A3},
      {"dotless i and I", 0x0131, 'I'},
      {"long s and S", 0x017F, 'S'},
      {"micro sign and capital mu", 0x00B5, 0x039C},
      {"Greek beta symbol and capital beta", 0x03D0, 0x0392},
      {"I and dotted capital I", 'I', 0x0130},
      {"ohm sign and omega", 0x2126, 0x03A9},
      {"high surrogate and its neighbour", 0xD801, 0xD800},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const utils::tessel_ustring a = Units({'v', c.a});
    const utils::tessel_ustring b = Units({'v', c.b});
    // Only a value is stored, under the first name; finding it under the second would mean that
    // the two had been folded together.
    ASSERT_EQ(RegistrySetValue(base_.get(), a.CStr(), 3, nullptr, 0),
              kRegistryOk);
    EXPECT_NE(
        RegistryQueryValue(base_.get(), b.CStr(), nullptr, nullptr, nullptr),
        kRegistryOk);
    EXPECT_EQ(RegistryDeleteValue(base_.get(), a.CStr()), kRegistryOk);
  }
}

TEST_F(RegistryApiTest, AKeyNameLongerThanTheLimitIsRefusedByEveryCall) {
  // Not merely "not found": such a key cannot exist, and the caller is told
  // that the name is at fault, whichever call it made.
  const std::string too_long(kRegistryMaxKeyNameUnits + 1, 'k');
  struct Case {
    const char* call;
    std::string path;
  };
  // In the second case the first level does not exist either, yet the length must be what the
  // status reports.
  const Case cases[] = {
      {"open", too_long},
      {"open below a missing key", "missing\\" + too_long},
      {"delete", too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    RegistryStatus status;
    // Deleting gives no handle, so only the opens have one to check for null.
    if (std::string(c.call) == "delete") {
      status = RegistryDeleteKey(base_.get(), Text(c.path.c_str()).CStr());
    } else {
      Key key;
      status = Open(c.path.c_str(), &key);
      EXPECT_EQ(key.get(), nullptr);
    }
    EXPECT_EQ(status, kRegistryInvalidParameter);
  }
}

TEST_F(RegistryApiTest, NamesLongerThanTheRegistryAllowsAreRefused) {
  // The limit itself must be accepted and one unit more refused, which pins the boundary from both
  // sides.
  const utils::tessel_ustring longest_value(
      std::string(kRegistryMaxValueNameUnits, 'v'));
  const utils::tessel_ustring too_long_value(
      std::string(kRegistryMaxValueNameUnits + 1, 'v'));
  EXPECT_EQ(RegistrySetValue(base_.get(), longest_value.CStr(), 3, nullptr, 0),
            kRegistryOk);
  EXPECT_TRUE(ValueExists(base_.get(), longest_value.ToUtf8().c_str()));
  const RegistryStatus value_status =
      RegistrySetValue(base_.get(), too_long_value.CStr(), 3, nullptr, 0);
  EXPECT_EQ(value_status, kRegistryInvalidParameter);
  EXPECT_FALSE(ValueExists(base_.get(), too_long_value.ToUtf8().c_str()));

  const std::string longest_key(kRegistryMaxKeyNameUnits, 'k');
  const std::string too_long_key(kRegistryMaxKeyNameUnits + 1, 'k');
  Key fits;
  // The limit holds for each level and not for the whole path: two longest names and a backslash,
  // twice the limit plus one, are accepted.
  EXPECT_EQ(Create((longest_key + "\\" + longest_key).c_str(), &fits),
            kRegistryOk);
  // The long name is tried as the first level and below a key that exists, so the check must cover
  // more than the first level.
  for (const std::string& path :
       {too_long_key, longest_key + "\\" + too_long_key}) {
    Key refused;
    const RegistryStatus key_status = Create(path.c_str(), &refused);
    EXPECT_EQ(key_status, kRegistryInvalidParameter) << path.size();
    EXPECT_EQ(refused.get(), nullptr);
  }
  EXPECT_FALSE(Exists(too_long_key.c_str()));
}

}  // namespace
}  // namespace platform
}  // namespace tessel
