// What only the stand-in has: its hive files.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tessel/platform/registry_api.h"
#include "tessel/platform/registry_names_posix.h"
#include "tessel/platform/registry_status_posix.h"
#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace platform {
namespace {

using utils::Registry;
using utils::tessel_ustring;

// Initialized at namespace scope, so the call takes effect before the tests run, not inside the
// first of them.
const bool kTemporaryRegistry = testing::TemporaryRegistry::Use();

tessel_ustring Text(const char* utf8) { return tessel_ustring(utf8); }

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may become invalid once the variable
    // is set again. An empty optional means the variable was unset, which differs from set to an
    // empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Guards nest: destroyed in reverse order, each puts back what it found. The environment belongs
  // to the whole process, so no other thread should be reading it while a guard is made or
  // destroyed.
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
  // The mask drops the file type but keeps the set-id and sticky bits, so a stray one fails the
  // comparison. A missing file gives 0, which equals none of the expected modes.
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
  // An absolute XDG_CONFIG_HOME is used as it is; an unset or a relative one must lead to .config
  // under HOME. The first entry points into the string xdg, which therefore has to outlive the
  // array.
  const Case cases[] = {
      {xdg.c_str(), xdg},
      {nullptr, temp.path() / "home" / ".config"},
      {"relative/config", temp.path() / "home" / ".config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    // The last two cases share one path. Emptying the home folder makes the library create .config
    // again, so that the modes checked are those it sets and not ones left by the case before.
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
    // Which side files exist depends on SQLite's journal mode and on the moment, so a missing one
    // is accepted and a present one must be as private as the hive.
    for (const char* side : {"-journal", "-wal", "-shm"}) {
      const auto path = folder / (std::string("current_user.sqlite3") + side);
      if (std::filesystem::exists(path)) {
        EXPECT_EQ(Mode(path), 0600u) << side;
      }
    }
    // Path, sub-key and value name are all given in another case than they were saved in, so the
    // lookup succeeds through the folded names.
    EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, Text("software\\t"),
                                Text("c"), Text("V"), 0),
              1);
    // Nothing was left behind from creating the hive.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // A search from the end limited to position 0 is a prefix test: the hive and its side files
      // pass, anything else in the folder fails. The next check catches the temporary names used
      // while a hive is created.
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
  // Opening creates the file when it is missing but keeps an existing one, which is why
  // MakeChangedHive can run its SQL on a finished copy. A failed assertion returns from this
  // helper only, and the calling test goes on.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// A hive written by this library, then changed by `sql`.
void MakeChangedHive(const std::filesystem::path& file, const char* sql) {
  testing::TempDir temp;
  // The hive is made in a folder of its own. On return the variable is restored before the folder
  // is removed, because locals are destroyed in reverse order.
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
  ASSERT_TRUE(Registry::SaveInt(Registry::kCurrentUser, Text("Software\\T"),
                                Text("C"), Text("v"), 1));
  Registry::Synchronize(Registry::kCurrentUser);  // all in the file itself
  std::filesystem::copy_file(
      temp.path() / "tessel-registry" / "current_user.sqlite3", file);
  // The SQL changes the copy, so the hive that the library itself opened keeps its proper header.
  MakeDatabase(file, sql);
}

// A hive written by this library with enough values for several pages, then
// one page inside it overwritten; its header stays intact.
void MakeDamagedHive(const std::filesystem::path& file) {
  testing::TempDir temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
  // 200 values of 100 characters are at least 20,000 bytes, which is more than four pages of 4096
  // bytes, the number needed below.
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(Registry::SaveString(
        Registry::kCurrentUser, Text("Software\\T"), Text("C"),
        Text(std::to_string(i).c_str()), Text(std::string(100, 'v').c_str())));
  }
  std::filesystem::copy_file(
      temp.path() / "tessel-registry" / "current_user.sqlite3", file);
  std::string bytes = testing::ReadBytes(file);
  ASSERT_GE(bytes.size(), 100u);
  // The page size, big-endian at offset 16.
  const std::size_t page = (static_cast<unsigned char>(bytes[16]) << 8) |
                           static_cast<unsigned char>(bytes[17]);
  ASSERT_GE(bytes.size(), 4 * page);
  // Overwrites the third page: with 4096-byte pages, offsets 8192 to 12287. The file header lies
  // in the first 100 bytes, so the damage shows up only when the page is read.
  bytes.replace(2 * page, page, std::string(page, '\x5a'));
  testing::WriteBytes(file, bytes);
}

// Until something is written, a root has no hive file: every call that only
// reads answers as for an empty root, and none of them creates a file or a
// folder. The first write creates the hive.
TEST(RegistryHiveTest, ReadingARootWithoutAHiveCreatesNothing) {
  testing::TempDir temp;
  // The config folder itself is not created here, so the later check that it is still missing also
  // covers the folders above the hive file.
  const std::filesystem::path config = temp.path() / "config";
  ScopedEnv xdg("XDG_CONFIG_HOME", config.c_str());
  const tessel_ustring path = Text("Software\\Tessel\\Test");
  const tessel_ustring name = Text("v");
  Registry::ClearLastFailure();
  RegistryKey key = nullptr;
  // RegistryOpenKey clears its output before doing anything else, so a failed open leaves a null
  // key and no handle to close.
  EXPECT_EQ(RegistryOpenKey(RegistryCurrentUser(), path.CStr(), &key),
            kNotFound);
  EXPECT_EQ(key, nullptr);
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  EXPECT_EQ(RegistryQueryValue(RegistryCurrentUser(), name.CStr(), &type,
                               nullptr, &size),
            kNotFound);
  RegistryUnit unit_buffer[64];
  // The size is the buffer's capacity on the way in and may be changed by a call, so it is set
  // again before the next one.
  std::uint32_t units = 64;
  // Without a hive file the lookup ends in kNotFound, which the enumerations turn into
  // kNoMoreItems through NoHiveYet; a loop over an empty root then ends normally.
  EXPECT_EQ(RegistryEnumKey(RegistryCurrentUser(), 0, unit_buffer, &units),
            kNoMoreItems);
  units = 64;
  EXPECT_EQ(RegistryEnumValue(RegistryCurrentUser(), 0, unit_buffer, &units,
                              nullptr, nullptr, nullptr),
            kNoMoreItems);
  EXPECT_EQ(RegistryDeleteKey(RegistryCurrentUser(), path.CStr()), kNotFound);
  // Flushing also maps a missing hive to success, since there is nothing to write out.
  EXPECT_EQ(RegistryFlushKey(RegistryCurrentUser()), kRegistryOk);
  EXPECT_FALSE(Registry::PathExists(Registry::kCurrentUser, path));
  EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, path, Text("C"), name, 7),
            7);
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_EQ(Registry::LastFailure(), 0u) << "a missing key is no failure";

  ASSERT_TRUE(
      Registry::SaveInt(Registry::kCurrentUser, path, Text("C"), name, 1));
  EXPECT_TRUE(std::filesystem::exists(config / "tessel-registry" /
                                      "current_user.sqlite3"));
  EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, path, Text("C"), name, 7),
            1);
}

TEST(RegistryHiveTest, AFileThatIsNoHiveFailsEveryCallAndStaysAsItWas) {
  enum Kind { kBytes, kDatabase, kChangedHive, kDamagedHive };
  struct Case {
    const char* what;
    Kind kind;
    std::string content;  // the bytes, or the SQL that makes the file
  };
  // The cases fail at different depths. An empty file matters because SQLite itself would take it
  // for a new database. Version 3 is one above the version 2 that a refolded hive gets. The
  // damaged hive has a valid header, so the fault lies further inside.
  const Case cases[] = {
      {"not SQLite", kBytes, std::string(4096, 'x') + "some text"},
      {"an empty file", kBytes, ""},
      {"another database", kDatabase,
       "CREATE TABLE t(x); INSERT INTO t VALUES(1);"},
      {"a later version", kChangedHive, "PRAGMA user_version=3;"},
      {"another application id", kChangedHive, "PRAGMA application_id=7;"},
      {"a hive with a page overwritten", kDamagedHive, ""},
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
      case kDamagedHive:
        MakeDamagedHive(hive);
        break;
    }
    // Set after the fixture is built, because the two hive builders point the same variable at
    // folders of their own.
    ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
    // The reference bytes are read before the first registry call, so even a change made while
    // opening the file would be seen at the end.
    const std::string before = testing::ReadBytes(hive);

    const Registry::Key root = Registry::kCurrentUser;
    const tessel_ustring path = Text("Software\\T");
    Registry::ClearLastFailure();
    EXPECT_FALSE(Registry::SaveInt(root, path, Text("C"), Text("v"), 1));
    EXPECT_EQ(Registry::LastFailure(), kBadHive) << "the failure says why";
    // Cleared between the calls so that the read has to record kBadHive itself and cannot pass on
    // the failure left by the save.
    Registry::ClearLastFailure();
    EXPECT_FALSE(Registry::PathExists(root, path));
    EXPECT_EQ(Registry::LastFailure(), kBadHive);
    EXPECT_EQ(Registry::FailureText(kBadHive),
              "the registry database is damaged");
    EXPECT_FALSE(
        Registry::SaveString(root, path, Text("C"), Text("s"), Text("x")));
    EXPECT_FALSE(Registry::SaveBinary(root, path, Text("C"), Text("b"), "x"));
    // A load that fails gives back the caller's default. Each default here is a distinct value, so
    // a result made up by the loader would not match.
    EXPECT_EQ(Registry::LoadInt(root, path, Text("C"), Text("v"), 5), 5);
    EXPECT_EQ(Registry::LoadDouble(root, path, Text("C"), Text("v"), 2.5), 2.5);
    EXPECT_EQ(
        Registry::LoadStringW(root, path, Text("C"), Text("s"), Text("d")),
        Text("d"));
    EXPECT_EQ(Registry::LoadBinary(root, path, Text("C"), Text("b"), "d"), "d");
    // An empty path names the root itself, and even that must not be reported as existing when its
    // hive cannot be read.
    EXPECT_FALSE(Registry::PathExists(root, Text("")));
    EXPECT_FALSE(Registry::KeyExists(root, path, Text("C")));
    EXPECT_FALSE(Registry::ValueExists(root, path, Text("C"), Text("v")));
    EXPECT_FALSE(Registry::DeleteValue(root, path, Text("C"), Text("v")));
    EXPECT_FALSE(Registry::DeleteKey(root, path, Text("C")));
    // Nothing is checked right after this call; what counts is that flushing leaves the file's
    // bytes alone, which the last comparison shows.
    Registry::Synchronize(root);
    RegistryKey key = nullptr;
    EXPECT_EQ(RegistryCreateKey(RegistryCurrentUser(), path.CStr(),
                                kRegistryRead | kRegistryWrite, &key),
              kBadHive)
        << "the status says why";
    EXPECT_EQ(key, nullptr);

    EXPECT_EQ(testing::ReadBytes(hive), before);
  }
}

// The UTF-16LE bytes of ASCII text.
std::string Utf16(const std::string& ascii) {
  std::string bytes;
  for (char c : ascii) {
    // Each character becomes its own byte followed by a zero byte, so "v" gives 76 00. This holds
    // for ASCII only, where the high byte of the unit is zero.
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
  // Opened read-only so that looking at the hive neither creates nor changes it. If opening or
  // preparing fails the list stays empty, and the comparison in the test fails instead.
  if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        // The byte count is passed along because UTF-16LE names contain zero bytes, at which a
        // plain C string would end.
        names.emplace_back(
            static_cast<const char*>(sqlite3_column_blob(statement, 0)),
            sqlite3_column_bytes(statement, 0));
      }
    }
    // The statement must be finalized before the connection is closed, or sqlite3_close refuses
    // with a busy result. Finalizing a null statement, left by a failed prepare, does nothing.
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
  // The same path and names in another case must reach the existing rows: the data is replaced and
  // the stored names are not.
  ASSERT_TRUE(Registry::SaveInt(root, Text("SOFTWARE\\mixedcase"),
                                Text("subkey"), Text("VALUENAME"), 2));
  const auto hive = temp.path() / "tessel-registry" / "current_user.sqlite3";
  // Ids are given out in creation order, so the parents come first. Exactly three rows show that
  // the second save added no keys.
  EXPECT_EQ(StoredNames(hive, "SELECT name FROM hive_keys ORDER BY id"),
            (std::vector<std::string>{Utf16("Software"), Utf16("MixedCase"),
                                      Utf16("SubKey")}));
  EXPECT_EQ(StoredNames(hive, "SELECT name FROM hive_values"),
            std::vector<std::string>{Utf16("ValueName")});
  EXPECT_EQ(Registry::LoadInt(root, Text("Software\\MixedCase"), Text("SubKey"),
                              Text("ValueName"), 0),
            2);
}

// The answer of PRAGMA integrity_check on `file`, rows joined. Read-write,
// so that a journal left by a failed commit is rolled back first.
std::string IntegrityCheck(const std::filesystem::path& file) {
  std::string result;
  sqlite3* db = nullptr;
  // Without the create flag a missing file is reported as "cannot open" and is not replaced by an
  // empty database that would pass the check.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement,
                           nullptr) == SQLITE_OK) {
      // A sound database answers with the single row "ok"; otherwise each row describes a problem,
      // and the joined text ends up in the failure message.
      while (sqlite3_step(statement) == SQLITE_ROW) {
        result +=
            reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      }
    } else {
      result = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
  } else {
    result = "cannot open";
  }
  sqlite3_close(db);
  return result;
}

// Saves args[0] ints, value i under the name i in one of eight sub-keys;
// fails at the first save that fails.
TESSEL_TEST_CHILD(save_many_ints) {
  const int count = std::stoi(args.at(0));
  for (int i = 0; i < count; ++i) {
    // Spreads the values over K0 to K7, so value 13 goes to K5. The parent test repeats this
    // formula when it reads the values back, so the two must change together.
    const std::string subkey = "K" + std::to_string(i % 8);
    if (!Registry::SaveInt(Registry::kCurrentUser, Text("Software\\Stress"),
                           Text(subkey.c_str()),
                           Text(std::to_string(i).c_str()), i)) {
      return 1;
    }
  }
  return 0;
}

// Flushes the hive (and reads a value, as a host does between flushes) until
// the file args[0] exists.
TESSEL_TEST_CHILD(flush_until) {
  const std::string stop = args.at(0);
  // The loop is bounded so that the child ends by itself even if the parent dies before it creates
  // the stop file.
  for (int i = 0; i < 1000000 && access(stop.c_str(), F_OK) != 0; ++i) {
    Registry::Synchronize(Registry::kCurrentUser);
    Registry::LoadInt(Registry::kCurrentUser, Text("Software\\Stress"),
                      Text("K0"), Text("0"), 0);
  }
  return 0;
}

// Runs two child processes on one hive, one saving and one flushing, and then checks that every
// save that was reported as done can be read. How the two interleave differs from run to run,
// hence several rounds.
TEST(RegistryHiveTest, AWriterBesideFlushesLosesNothing) {
  constexpr int kRounds = 4;
  constexpr int kValues = 1500;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testing::TempDir temp;
    ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
    const std::string stop = (temp.path() / "stop").string();
    // Both results start at -1, so one that was never set fails the check for 0.
    int writer = -1;
    int flusher = -1;
    // RunChild returns the child's result, so it blocks until the child ends; the flusher
    // therefore needs a thread of its own while this one runs the writer.
    std::thread flushing(
        [&] { flusher = testing::RunChild("flush_until", {stop}); });
    writer = testing::RunChild("save_many_ints", {std::to_string(kValues)});
    testing::WriteBytes(stop, "");
    // Joined before the assertions for two reasons: flusher is written by the other thread, and an
    // assertion that returned with the thread still joinable would end the process.
    flushing.join();
    ASSERT_EQ(writer, 0) << "every save returned true";
    ASSERT_EQ(flusher, 0);

    EXPECT_EQ(IntegrityCheck(temp.path() / "tessel-registry" /
                             "current_user.sqlite3"),
              "ok");
    // Counted rather than checked one by one, so that a lost hive gives one failure and not 1500.
    // The default of -1 lies outside the saved range 0 to 1499 and so marks a missing value.
    int missing = 0;
    for (int i = 0; i < kValues; ++i) {
      const std::string subkey = "K" + std::to_string(i % 8);
      if (Registry::LoadInt(Registry::kCurrentUser, Text("Software\\Stress"),
                            Text(subkey.c_str()),
                            Text(std::to_string(i).c_str()), -1) != i) {
        ++missing;
      }
    }
    EXPECT_EQ(missing, 0);
  }
}

// A process id that no process has: above the largest the system gives.
pid_t UnusedPid() {
  // Used as it stands where /proc cannot be read: extraction from a stream that failed to open
  // leaves the variable unchanged.
  long max = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> max;
  return static_cast<pid_t>(max + 1);
}

TEST(RegistryHiveTest, LeftoversOfKilledCreationsAreRemovedAndOtherFilesKept) {
  testing::TempDir temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
  const auto folder = temp.path() / "tessel-registry";
  std::filesystem::create_directories(folder);
  const std::string gone = std::to_string(UnusedPid());
  const std::string alive = std::to_string(getpid());
  const std::string hive = "current_user.sqlite3";
  // Temporary names consist of the hive's name, ".new-", a process id, a number and perhaps an
  // SQLite side-file suffix. These go either because their process no longer exists or, for the
  // last one, because of its age.
  const std::vector<std::string> removed = {
      hive + ".new-" + gone + "-0",      hive + ".new-" + gone + "-0-journal",
      hive + ".new-" + gone + "-12-wal", hive + ".new-" + gone + "-12-shm",
      hive + ".new-" + alive + "-7",  // made old below
  };
  // Each of these misses one condition: the process is running and the file is fresh, the suffix
  // is unknown, the number is missing, the process id is not numeric, the file belongs to the
  // other root, or the name is unrelated.
  const std::vector<std::string> kept = {
      hive + ".new-" + alive + "-3",
      hive + ".new-" + alive + "-3-journal",
      hive + ".new-" + gone + "-0-backup",
      hive + ".new-" + gone,
      hive + ".new-x-0",
      "local_machine.sqlite3.new-" + gone + "-0",  // another root's
      "notes.txt",
  };
  for (const auto* names : {&removed, &kept}) {
    for (const std::string& name : *names) {
      testing::WriteBytes(folder / name, "leftover");
    }
  }
  const auto old = folder / (hive + ".new-" + alive + "-7");
  struct timeval times[2] = {};
  // Both the access and the modification time are moved two hours back, so the file counts as
  // abandoned although the process in its name, this one, is running.
  times[0].tv_sec = times[1].tv_sec = time(nullptr) - 2 * 3600;
  ASSERT_EQ(utimes(old.c_str(), times), 0);

  // Creating the hive opens a new connection, and CurrentHive removes leftovers just before it
  // does so. A call answered from the cached connection would skip that step.
  ASSERT_TRUE(Registry::SaveInt(Registry::kCurrentUser, Text("Software\\T"),
                                Text("C"), Text("v"), 1));
  std::set<std::string> present;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    present.insert(entry.path().filename().string());
  }
  for (const std::string& name : removed)
    EXPECT_EQ(present.count(name), 0u) << name;
  for (const std::string& name : kept)
    EXPECT_EQ(present.count(name), 1u) << name;
  EXPECT_EQ(present.count(hive), 1u);
}

// An SQLite VFS over the default one whose writes fail with SQLITE_FULL once
// a budget of bytes is spent: a full disk for every database that SQLite
// opens while it is the default, with no mount needed.
class FullDiskVfs {
 public:
  // Makes the VFS the default, with `budget` bytes (negative: no limit).
  FullDiskVfs() {
    real_ = sqlite3_vfs_find(nullptr);
    // Starts as a copy of the default VFS, so that whatever is not replaced below, such as
    // deleting files or telling the time, is still done by the real functions.
    vfs_ = *real_;
    vfs_.zName = "tessel-full-disk";
    // SQLite allocates this many bytes for each open file: our File first and the real VFS's file
    // object right behind it. File::real() depends on this layout.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &Open;
    vfs_.pAppData = this;
    // The second argument makes this the default VFS, so code that opens a database without naming
    // a VFS goes through it.
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FullDiskVfs() { sqlite3_vfs_register(real_, 1); }
  // SQLite keeps the address of vfs_, and pAppData holds the address of this object, so a copy
  // would not be the registered one.
  FullDiskVfs(const FullDiskVfs&) = delete;
  FullDiskVfs& operator=(const FullDiskVfs&) = delete;

  // One budget is shared by all files opened through this VFS, so journal writes use it up as well
  // as database writes.
  void SetBudget(long long bytes) { budget_ = bytes; }

 private:
  struct File {
    // Has to stay the first member: SQLite passes a pointer to it, and Of() casts that pointer
    // back to the whole File.
    sqlite3_file base;
    FullDiskVfs* owner;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* Of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }

  static int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file,
                  int flags, int* out_flags) {
    auto* self = static_cast<FullDiskVfs*>(vfs->pAppData);
    File* ours = Of(file);
    ours->owner = self;
    // The real VFS is passed here, not the copy, because the copy's pAppData now points to this
    // object.
    const int rc =
        self->real_->xOpen(self->real_, name, ours->real(), flags, out_flags);
    // SQLite calls xClose on a file whose methods are set, even after a failed open. They stay
    // null unless the real file is open and has methods to forward to.
    ours->base.pMethods = rc == SQLITE_OK && ours->real()->pMethods != nullptr
                              ? &kMethods
                              : nullptr;
    return rc;
  }

  static sqlite3_file* Real(sqlite3_file* file) { return Of(file)->real(); }
  static const sqlite3_io_methods& RealMethods(sqlite3_file* file) {
    return *Real(file)->pMethods;
  }
  static int Close(sqlite3_file* file) {
    return RealMethods(file).xClose(Real(file));
  }
  static int Write(sqlite3_file* file, const void* data, int amount,
                   sqlite3_int64 offset) {
    FullDiskVfs* self = Of(file)->owner;
    if (self->budget_ >= 0) {
      // A write that does not fit fails as a whole and uses up the rest, so that smaller writes
      // after it fail too. With 2048 bytes left, a write of 512 leaves 1536, and one of 4096 then
      // fails and leaves 0.
      if (amount > self->budget_) {
        self->budget_ = 0;
        return SQLITE_FULL;
      }
      self->budget_ -= amount;
    }
    sqlite3_file* real = Of(file)->real();
    return real->pMethods->xWrite(real, data, amount, offset);
  }

  // Every other method forwards to the real file, which lies right after
  // ours. Version 1 methods only: SQLite then uses no shared memory or
  // memory mapping, which a rollback journal needs neither.
  static constexpr sqlite3_io_methods kMethods = {
      1,
      &Close,
      [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
        return RealMethods(f).xRead(Real(f), data, amount, offset);
      },
      &Write,
      [](sqlite3_file* f, sqlite3_int64 size) {
        // Truncating gives nothing back: the budget counts bytes written, not space in use.
        return RealMethods(f).xTruncate(Real(f), size);
      },
      [](sqlite3_file* f, int flags) {
        return RealMethods(f).xSync(Real(f), flags);
      },
      [](sqlite3_file* f, sqlite3_int64* size) {
        return RealMethods(f).xFileSize(Real(f), size);
      },
      [](sqlite3_file* f, int lock) {
        return RealMethods(f).xLock(Real(f), lock);
      },
      [](sqlite3_file* f, int lock) {
        return RealMethods(f).xUnlock(Real(f), lock);
      },
      [](sqlite3_file* f, int* out) {
        return RealMethods(f).xCheckReservedLock(Real(f), out);
      },
      [](sqlite3_file* f, int op, void* arg) {
        return RealMethods(f).xFileControl(Real(f), op, arg);
      },
      [](sqlite3_file* f) { return RealMethods(f).xSectorSize(Real(f)); },
      [](sqlite3_file* f) {
        return RealMethods(f).xDeviceCharacteristics(Real(f));
      },
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };

  // The default VFS found at construction; opens are forwarded to it, and the destructor makes it
  // the default again.
  sqlite3_vfs* real_;
  sqlite3_vfs vfs_;
  long long budget_ = -1;
};

TEST(RegistryHiveTest, ACreationOnAFullDiskLinksNoHiveAndLaterCallsWork) {
  FullDiskVfs vfs;
  int failed = 0;
  int succeeded = 0;
  // 65 budgets from 0 to 131072 bytes, so that the disk fills up at many different points of
  // creating the hive and saving the value.
  for (long long budget = 0; budget <= 128 * 1024; budget += 2048) {
    SCOPED_TRACE(budget);
    testing::TempDir temp;
    ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
    const auto folder = temp.path() / "tessel-registry";
    const auto hive = folder / "current_user.sqlite3";
    vfs.SetBudget(budget);
    const bool saved = Registry::SaveInt(
        Registry::kCurrentUser, Text("Software\\T"), Text("C"), Text("v"), 1);
    // The limit is lifted right after the save, so the integrity check and the later calls run
    // with space again.
    vfs.SetBudget(-1);
    (saved ? succeeded : failed) += 1;
    // A hive can exist although the save failed, when the space ran out after the creation. It
    // must then be a complete database; without a hive the save must have reported failure.
    if (std::filesystem::exists(hive)) {
      EXPECT_EQ(IntegrityCheck(hive), "ok");
    } else {
      EXPECT_FALSE(saved);
    }
    // The folder has to exist even with a budget of 0, because making folders does not go through
    // SQLite's writes. No temporary file may be left in it.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      EXPECT_EQ(entry.path().filename().string().find(".new-"),
                std::string::npos)
          << entry.path();
    }
    // With space again the registry works: nothing was bricked.
    ASSERT_TRUE(Registry::SaveInt(Registry::kCurrentUser, Text("Software\\T"),
                                  Text("C"), Text("v"), 2));
    EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, Text("Software\\T"),
                                Text("C"), Text("v"), 0),
              2);
  }
  // Both counts guard the test itself: if every budget failed or every one succeeded, the loop
  // would not have crossed the point of interest.
  EXPECT_GT(failed, 0) << "the budgets reach the creation";
  EXPECT_GT(succeeded, 0) << "the largest budget is enough";
}

TEST(RegistryNamesTest, FoldingIsIdempotentAndKeepsAsciiAndSurrogates) {
  // A hive of format 1 is refolded in place; that needs folded names to
  // fold to themselves.
  for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
    // The loop counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    const auto unit = static_cast<std::uint16_t>(u);
    const std::uint16_t folded = FoldUnit(unit);
    ASSERT_EQ(FoldUnit(folded), folded) << std::hex << u;
    // Surrogates carry meaning in pairs, so changing one half alone would name another character.
    if (u >= 0xD800 && u <= 0xDFFF) {
      ASSERT_EQ(folded, unit) << std::hex << u;
    }
    if (u < 0x80) {
      ASSERT_EQ(folded, u >= 'a' && u <= 'z' ? u - 0x20 : u) << std::hex << u;
    }
  }
}

// A format 1 hive (names folded with the narrow rule) holding the key
// `names` (each a path level below Software) with one value each.
void MakeFormat1Hive(const std::filesystem::path& file,
                     const std::vector<std::vector<std::uint16_t>>& names) {
  // The tables are written out here so that the fixture does not depend on the current code that
  // creates hives. UNIQUE(parent, folded) is what rules out two sibling keys with equal folded
  // names.
  std::string sql =
      "PRAGMA application_id=1414745160; PRAGMA user_version=1;"
      "CREATE TABLE hive_keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " parent INTEGER NOT NULL, name BLOB NOT NULL, folded BLOB NOT NULL,"
      " UNIQUE(parent, folded));"
      "CREATE TABLE hive_values(key INTEGER NOT NULL, name BLOB NOT NULL,"
      " folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " PRIMARY KEY(key, folded)) WITHOUT ROWID;";
  auto hex = [](const std::vector<std::uint16_t>& units, FoldRule rule,
                bool fold) {
    std::string text = "x'";
    char buffer[8];
    for (std::uint16_t unit : units) {
      const std::uint16_t u = fold ? FoldUnit(unit, rule) : unit;
      // Writes the low byte first, as names are stored: unit 0x01C6 becomes c601. The buffer holds
      // four digits and the terminating zero.
      std::snprintf(buffer, sizeof buffer, "%02x%02x", u & 0xFF, u >> 8);
      text += buffer;
    }
    return text + "'";
  };
  const std::vector<std::uint16_t> software = {'S', 'o', 'f', 't',
                                               'w', 'a', 'r', 'e'};
  // Software gets id 1 below parent 0; the keys under test follow from id 2 with parent 1.
  sql += "INSERT INTO hive_keys VALUES(1, 0, " +
         hex(software, FoldRule::kNarrow, false) + ", " +
         hex(software, FoldRule::kNarrow, true) + ");";
  int id = 2;
  for (const auto& name : names) {
    sql += "INSERT INTO hive_keys VALUES(" + std::to_string(id) + ", 1, " +
           hex(name, FoldRule::kNarrow, false) + ", " +
           hex(name, FoldRule::kNarrow, true) + ");";
    char data[32];
    // The first byte is 10 + id, so the key with id 2 holds 0c000000, the little-endian 12, and
    // the next one holds 13. The test expects these numbers.
    std::snprintf(data, sizeof data, "x'%02x000000'", 10 + id);
    // The value is named v (76 00) and folded to V (56 00), so it is found in either case.
    sql += "INSERT INTO hive_values VALUES(" + std::to_string(id) +
           ", x'7600', x'5600', 4, " + data + ");";
    ++id;
  }
  MakeDatabase(file, sql.c_str());
}

std::int64_t UserVersion(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  // -1 means the version could not be read; 0 would not do, as SQLite reports it for a database
  // whose version was never set.
  std::int64_t version = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      version = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return version;
}

TEST(RegistryHiveTest, AFormat1HiveIsRefoldedUnlessTwoNamesWouldBecomeOne) {
  // Unicode pairs 0x01C6 with the capital 0x01C4, while the narrow rule, whose Latin ranges end at
  // 0x17F, leaves both alone. Two such keys can therefore stand side by side in a format 1 hive.
  const std::vector<std::uint16_t> dz_lower = {'k', 0x01C6};
  const std::vector<std::uint16_t> dz_upper = {'k', 0x01C4};
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint16_t>> names;
    std::int64_t version_after;
  };
  // With one name the hive is refolded and becomes version 2. With both, each would fold to K and
  // 0x01C4 under the same parent, so the hive keeps its rule and version 1.
  const Case cases[] = {
      {"refolded", {dz_lower}, 2},
      {"kept: the two keys would become one", {dz_lower, dz_upper}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir temp;
    const auto folder = temp.path() / "tessel-registry";
    std::filesystem::create_directory(folder);
    const auto hive = folder / "current_user.sqlite3";
    MakeFormat1Hive(hive, c.names);
    ScopedEnv xdg("XDG_CONFIG_HOME", temp.path().c_str());
    const Registry::Key root = Registry::kCurrentUser;
    // Each key is found by its own name, in any ASCII case.
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      std::vector<std::uint16_t> units = c.names[i];
      units[0] = 'K';
      EXPECT_EQ(Registry::LoadInt(root, Text("SOFTWARE"),
                                  testing::FromUnits({units[0], units[1]}),
                                  Text("V"), -1),
                12 + static_cast<int>(i));
    }
    // Read after the loads above, since it is opening the hive through the registry that may
    // refold it.
    EXPECT_EQ(UserVersion(hive), c.version_after);
    // Refolded, the upper-case name reaches the lower-case key; kept, it is a
    // key of its own, as before.
    EXPECT_EQ(Registry::KeyExists(root, Text("Software"),
                                  testing::FromUnits({'k', 0x01C4})),
              true);
    // Only the refolded hive leads from the upper-case name to the first key's 12; in the kept one
    // that name has its own key with 13, already checked in the loop.
    if (c.version_after == 2) {
      EXPECT_EQ(
          Registry::LoadInt(root, Text("Software"),
                            testing::FromUnits({'k', 0x01C4}), Text("v"), -1),
          12);
    }
    EXPECT_EQ(IntegrityCheck(hive), "ok");
  }
}

}  // namespace
}  // namespace platform
}  // namespace tessel
