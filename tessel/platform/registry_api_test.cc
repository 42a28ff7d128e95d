// The registry operations as Registry relies on them. The same cases run
// against the real registry on Windows and against the stand-in elsewhere,
// so that the stand-in keeps the registry's rules.
#include "tessel/platform/registry_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tessel/registry_store/registry_testing.h"

namespace tessel {
namespace platform {
namespace {

const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

constexpr std::uint32_t kReadWrite = kRegistryRead | kRegistryWrite;

// A handle closed at the end of the scope.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegistryCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  RegistryKey* out() { return &key_; }
  RegistryKey get() const { return key_; }

 private:
  RegistryKey key_ = nullptr;
};

utils::tessel_ustring Text(const char* utf8) {
  return utils::tessel_ustring(utf8);
}

class RegistryApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  bool Exists(const char* path) {
    Key key;
    return Open(path, &key) == kRegistryOk && key.get() != nullptr;
  }
  RegistryStatus Set(RegistryKey key, const char* name, std::uint32_t type,
                     const std::string& data) {
    return RegistrySetValue(key, Text(name).CStr(), type,
                            reinterpret_cast<const std::uint8_t*>(data.data()),
                            static_cast<std::uint32_t>(data.size()));
  }
  bool ValueExists(RegistryKey key, const char* name) {
    return RegistryQueryValue(key, Text(name).CStr(), nullptr, nullptr,
                              nullptr) == kRegistryOk;
  }

  testing::TestKeyPath path_;
  Key base_;
};

TEST_F(RegistryApiTest, PathsOpenOneKeyPerLevelWithoutRegardToCase) {
  Key created;
  ASSERT_EQ(Create("Alpha\\Beta\\Gamma", &created), kRegistryOk);
  for (const char* path : {"Alpha", "alpha\\BETA", "ALPHA\\beta\\gamma"}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(Exists(path));
  }
  for (const char* path : {"Beta", "Alpha\\Gamma", "\\Alpha", "Alph"}) {
    SCOPED_TRACE(path);
    Key key;
    EXPECT_NE(Open(path, &key), kRegistryOk);
    EXPECT_EQ(key.get(), nullptr);
  }
  Key leading;
  EXPECT_NE(Create("\\Delta", &leading), kRegistryOk);
  EXPECT_EQ(leading.get(), nullptr);
  EXPECT_FALSE(Exists("Delta"));
}

TEST_F(RegistryApiTest, AnEmptyPathNamesTheParentItself) {
  Key opened;
  Key created;
  ASSERT_EQ(Open("", &opened), kRegistryOk);
  ASSERT_EQ(Create("", &created), kRegistryOk);
  ASSERT_EQ(Set(opened.get(), "viaOpen", 3, "o"), kRegistryOk);
  ASSERT_EQ(Set(created.get(), "viaCreate", 3, "c"), kRegistryOk);
  EXPECT_TRUE(ValueExists(base_.get(), "viaOpen"));
  EXPECT_TRUE(ValueExists(base_.get(), "viaCreate"));
}

TEST_F(RegistryApiTest, ValuesKeepTheirTypeAndBytes) {
  struct Case {
    std::uint32_t type;
    std::string data;
  };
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
    std::uint32_t size = 12345;
    ASSERT_EQ(RegistryQueryValue(base_.get(), Text("v").CStr(), &type, nullptr,
                                 &size),
              kRegistryOk);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());

    std::vector<std::uint8_t> buffer(c.data.size() + 4, 0xEE);
    size = static_cast<std::uint32_t>(buffer.size());
    ASSERT_EQ(RegistryQueryValue(base_.get(), Text("v").CStr(), &type,
                                 buffer.data(), &size),
              kRegistryOk);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), c.data);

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
  EXPECT_NE(RegistryDeleteValue(base_.get(), Text("Name").CStr()), kRegistryOk);
  EXPECT_NE(RegistryQueryValue(base_.get(), Text("Name").CStr(), &type, nullptr,
                               &size),
            kRegistryOk);
}

TEST_F(RegistryApiTest, AKeyWithSubKeysIsNotDeleted) {
  {
    Key child;
    ASSERT_EQ(Create("Parent\\Child", &child), kRegistryOk);
    ASSERT_EQ(Set(child.get(), "value", 4, std::string(4, '\0')), kRegistryOk);
  }
  EXPECT_NE(RegistryDeleteKey(base_.get(), Text("Parent").CStr()), kRegistryOk);
  EXPECT_TRUE(Exists("Parent\\Child"));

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
  EXPECT_FALSE(Exists("Doomed"));
}

TEST_F(RegistryApiTest, AReadOnlyHandleWritesNothing) {
  {
    Key writable;
    ASSERT_EQ(Create("ReadOnly", &writable), kRegistryOk);
    ASSERT_EQ(Set(writable.get(), "kept", 3, "k"), kRegistryOk);
  }
  Key read_only;
  ASSERT_EQ(Create("ReadOnly", &read_only, kRegistryRead), kRegistryOk);
  EXPECT_TRUE(ValueExists(read_only.get(), "kept"));
  EXPECT_NE(Set(read_only.get(), "new", 3, "n"), kRegistryOk);
  EXPECT_NE(RegistryDeleteValue(read_only.get(), Text("kept").CStr()),
            kRegistryOk);
  EXPECT_FALSE(ValueExists(read_only.get(), "new"));
  EXPECT_TRUE(ValueExists(read_only.get(), "kept"));
}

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
  for (std::uint32_t index = 0;; ++index) {
    RegistryUnit name[kRegistryMaxKeyNameUnits + 1];
    std::uint32_t size = kRegistryMaxKeyNameUnits + 1;
    const RegistryStatus status = RegistryEnumKey(key, index, name, &size);
    if (status == kRegistryNoMoreItems) break;
    if (status != kRegistryOk) return status;
    EXPECT_EQ(name[size], 0) << "the name ends with a NUL unit";
    names->push_back(
        utils::tessel_ustring(utils::tessel_ustring::Units(name, name + size))
            .ToUtf8());
  }
  std::sort(names->begin(), names->end());
  return kRegistryOk;
}

TEST_F(RegistryApiTest, EnumKeyGivesEachSubKeyOnceWithTheCaseItWasCreatedWith) {
  for (const char* path : {"Bravo", "alpha", "Charlie\\Deep", "BRAVO"}) {
    Key key;
    ASSERT_EQ(Create(path, &key), kRegistryOk) << path;
  }
  std::vector<std::string> names;
  ASSERT_EQ(EnumKeyNames(base_.get(), &names), kRegistryOk);
  EXPECT_EQ(names, (std::vector<std::string>{"Bravo", "Charlie", "alpha"}));

  Key leaf;
  ASSERT_EQ(Open("Charlie\\Deep", &leaf), kRegistryOk);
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
  EXPECT_EQ(RegistryEnumKey(base_.get(), 3, name, &size), kRegistryNoMoreItems);
}

TEST_F(RegistryApiTest, EnumValueGivesNameTypeAndDataOfEachValue) {
  Key key;
  ASSERT_EQ(Create("Values", &key), kRegistryOk);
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
    if (data_size > 0) {
      std::uint32_t short_size = data_size - 1;
      name_size = static_cast<std::uint32_t>(name.size());
      EXPECT_EQ(RegistryEnumValue(key.get(), index, name.data(), &name_size,
                                  &type, data.data(), &short_size),
                kRegistryMoreData);
      EXPECT_EQ(short_size, data_size) << "the size needed is reported";
    }
    name_size = static_cast<std::uint32_t>(name.size());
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

}  // namespace
}  // namespace platform
}  // namespace tessel
