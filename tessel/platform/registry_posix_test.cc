// What only the stand-in has: its hive files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace platform {
namespace {

using utils::Registry;
using utils::tessel_ustring;

const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

tessel_ustring Text(const char* utf8) { return tessel_ustring(utf8); }

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

unsigned Mode(const std::filesystem::path& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(RegistryHiveTest, FoldersAndFilesAreOwnerOnly) {
  testing::TempDir temp;
  const std::string xdg = (temp.path() / "xdg").string();
  const std::string home = (temp.path() / "home").string();
  struct Case {
    const char* xdg_config_home;  // null: unset
    std::filesystem::path config;
  };
  const Case cases[] = {
      {xdg.c_str(), xdg},
      {nullptr, temp.path() / "home" / ".config"},
      {"relative/config", temp.path() / "home" / ".config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    std::filesystem::remove_all(temp.path() / "home");
    std::filesystem::create_directory(temp.path() / "home");
    ScopedEnv xdg_env("XDG_CONFIG_HOME", c.xdg_config_home);
    ScopedEnv home_env("HOME", home.c_str());
    ASSERT_TRUE(Registry::SaveInt(Registry::kCurrentUser, Text("Software\\T"),
                                  Text("C"), Text("v"), 1));
    const auto folder = c.config / "tessel-registry";
    const auto hive = folder / "current_user.sqlite3";
    ASSERT_TRUE(std::filesystem::exists(hive));
    EXPECT_EQ(Mode(c.config), 0700u);
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(hive), 0600u);
    for (const char* side : {"-wal", "-shm"}) {
      const auto path = folder / (std::string("current_user.sqlite3") + side);
      if (std::filesystem::exists(path)) {
        EXPECT_EQ(Mode(path), 0600u) << side;
      }
    }
    EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, Text("software\\t"),
                                Text("c"), Text("V"), 0),
              1);
    // Nothing was left behind from creating the hive.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.rfind("current_user.sqlite3", 0), 0u) << name;
      EXPECT_EQ(name.find(".new-"), std::string::npos) << name;
      ++entries;
    }
    EXPECT_GE(entries, 1);
  }
}

// Runs SQL on a new database file.
void MakeDatabase(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A hive written by this library, then changed by `sql`.
void MakeChangedHive(const std::filesystem::path& file, const char* sql) {
  testing::TempDir temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
  ASSERT_TRUE(Registry::SaveInt(Registry::kCurrentUser, Text("Software\\T"),
                                Text("C"), Text("v"), 1));
  Registry::Synchronize(Registry::kCurrentUser);  // all in the file itself
  std::filesystem::copy_file(
      temp.path() / "tessel-registry" / "current_user.sqlite3", file);
  MakeDatabase(file, sql);
}

TEST(RegistryHiveTest, AFileThatIsNoHiveFailsEveryCallAndStaysAsItWas) {
  enum Kind { kBytes, kDatabase, kChangedHive };
  struct Case {
    const char* what;
    Kind kind;
    std::string content;  // the bytes, or the SQL that makes the file
  };
  const Case cases[] = {
      {"not SQLite", kBytes, std::string(4096, 'x') + "some text"},
      {"an empty file", kBytes, ""},
      {"another database", kDatabase,
       "CREATE TABLE t(x); INSERT INTO t VALUES(1);"},
      {"a later version", kChangedHive, "PRAGMA user_version=2;"},
      {"another application id", kChangedHive, "PRAGMA application_id=7;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const auto folder = temp.path() / "tessel-registry";
    std::filesystem::create_directory(folder);
    const auto hive = folder / "current_user.sqlite3";
    switch (c.kind) {
      case kBytes:
        testing::WriteBytes(hive, c.content);
        break;
      case kDatabase:
        MakeDatabase(hive, c.content.c_str());
        break;
      case kChangedHive:
        MakeChangedHive(hive, c.content.c_str());
        break;
    }
    ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
    const std::string before = testing::ReadBytes(hive);

    const Registry::Key root = Registry::kCurrentUser;
    const tessel_ustring path = Text("Software\\T");
    EXPECT_FALSE(Registry::SaveInt(root, path, Text("C"), Text("v"), 1));
    EXPECT_FALSE(
        Registry::SaveString(root, path, Text("C"), Text("s"), Text("x")));
    EXPECT_FALSE(Registry::SaveBinary(root, path, Text("C"), Text("b"), "x"));
    EXPECT_EQ(Registry::LoadInt(root, path, Text("C"), Text("v"), 5), 5);
    EXPECT_EQ(Registry::LoadDouble(root, path, Text("C"), Text("v"), 2.5), 2.5);
    EXPECT_EQ(
        Registry::LoadStringW(root, path, Text("C"), Text("s"), Text("d")),
        Text("d"));
    EXPECT_EQ(Registry::LoadBinary(root, path, Text("C"), Text("b"), "d"), "d");
    EXPECT_FALSE(Registry::PathExists(root, Text("")));
    EXPECT_FALSE(Registry::KeyExists(root, path, Text("C")));
    EXPECT_FALSE(Registry::ValueExists(root, path, Text("C"), Text("v")));
    EXPECT_FALSE(Registry::DeleteValue(root, path, Text("C"), Text("v")));
    EXPECT_FALSE(Registry::DeleteKey(root, path, Text("C")));
    Registry::Synchronize(root);

    EXPECT_EQ(testing::ReadBytes(hive), before);
  }
}

// The UTF-16LE bytes of ASCII text.
std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

// The names stored in one column of the hive.
std::vector<std::string> StoredNames(const std::filesystem::path& hive,
                                     const char* query) {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        names.emplace_back(
            static_cast<const char*>(sqlite3_column_blob(statement, 0)),
            sqlite3_column_bytes(statement, 0));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return names;
}

TEST(RegistryHiveTest, NamesKeepTheCaseTheyWereCreatedWith) {
  testing::TempDir temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
  const Registry::Key root = Registry::kCurrentUser;
  ASSERT_TRUE(Registry::SaveInt(root, Text("Software\\MixedCase"),
                                Text("SubKey"), Text("ValueName"), 1));
  ASSERT_TRUE(Registry::SaveInt(root, Text("SOFTWARE\\mixedcase"),
                                Text("subkey"), Text("VALUENAME"), 2));
  const auto hive = temp.path() / "tessel-registry" / "current_user.sqlite3";
  EXPECT_EQ(StoredNames(hive, "SELECT name FROM hive_keys ORDER BY id"),
            (std::vector<std::string>{Utf16("Software"), Utf16("MixedCase"),
                                      Utf16("SubKey")}));
  EXPECT_EQ(StoredNames(hive, "SELECT name FROM hive_values"),
            std::vector<std::string>{Utf16("ValueName")});
  EXPECT_EQ(Registry::LoadInt(root, Text("Software\\MixedCase"), Text("SubKey"),
                              Text("ValueName"), 0),
            2);
}

}  // namespace
}  // namespace platform
}  // namespace tessel
