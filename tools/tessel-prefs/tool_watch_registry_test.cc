// tessel-prefs watch seeing another process's change, and the tool against
// a test key of the registry store.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tools/tessel-prefs/tool_test_support.h"

namespace tessel {
namespace tool_testing {
namespace {

TEST_F(ToolTest, WatchPrintsAChangeMadeByAnotherProcess) {
  Ok({"set", "Units", "Name", "start"});
  struct Mode {
    const char* name;
    const char* tag;  // begins the values written
    bool json;
    bool linked;  // the private file is a link into another folder
  };
  const Mode modes[] = {
    {"text", "t", false, false},
    {"--json", "j", true, false},
#if !defined(_WIN32)
    {"through a link", "l", false, true},
#endif
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    if (mode.linked) {
      // A save replaces the file the link points to, in the other folder.
      fs::create_directory(dir_.File("real"));
      fs::rename(PrivateFile(), dir_.File("real/private.json"));
      fs::create_symlink(dir_.File("real/private.json"), PrivateFile());
    }
    TempDir capture;
    std::vector<std::string> args = {"--private", Utf8(PrivateFile()),
                                     "--shared", Utf8(SharedFile())};
    if (mode.json) args.push_back("--json");
    args.insert(args.end(), {"watch", "--count", "1", "--timeout", "60"});
    Child watch = Start(args, capture.File("out"), capture.File("err"));
    ASSERT_TRUE(watch.started());
    // The watch may not have started watching yet: change the value until
    // it reports one, within a bounded time.
    std::vector<std::string> written = {
        ReadJsonValue("Units", "Name")};  // what the file held before
    for (int round = 0; round < 100 && watch.Running(); ++round) {
      written.push_back(mode.tag + std::to_string(round));
      if (!mode.linked) {
        // A save succeeds even when it meets the watch's read of the file.
        const ToolRun set = Json({"set", "Units", "Name", written.back()});
        ASSERT_EQ(set.status, 0) << set.err;
      } else {
        // Only the linked file changes, replaced as a save replaces it: the
        // watch must see the folder it is in.
        WriteBytes(dir_.File("real/new"),
                   "{\"This Computer Only\": {\"Units\": {\"Name\": \"" +
                       written.back() + "\"}}}");
        fs::rename(dir_.File("real/new"), dir_.File("real/private.json"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(watch.Wait(30000), 0) << ReadBytes(capture.File("err"));
    const std::string out = ReadBytes(capture.File("out"));
    // One change.
    std::string old_value, new_value;
    if (!mode.json) {
      const std::string prefix = "This Computer Only  Units  Name  ";
      ASSERT_EQ(out.rfind(prefix, 0), 0u) << out;
      ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      const std::size_t arrow = out.find(" -> ");
      ASSERT_NE(arrow, std::string::npos) << out;
      old_value = out.substr(prefix.size(), arrow - prefix.size());
      new_value = out.substr(arrow + 4, out.size() - arrow - 5);
    } else {
      const rapidjson::Document d = ParseJson(out);
      ASSERT_TRUE(d.IsObject()) << out;
      EXPECT_EQ(d["level"].GetInt(), 0);
      EXPECT_STREQ(d["label"].GetString(), "This Computer Only");
      EXPECT_STREQ(d["category"].GetString(), "Units");
      EXPECT_STREQ(d["key"].GetString(), "Name");
      ASSERT_TRUE(d["old"].IsString() && d["new"].IsString()) << out;
      old_value = d["old"].GetString();
      new_value = d["new"].GetString();
    }
    // From a value written earlier to one written later: usually the one
    // just before, but a watch that a busy machine keeps from reading the
    // file between two saves sees only the later one.
    const auto at = std::find(written.begin(), written.end(), new_value);
    ASSERT_NE(at, written.end()) << out;
    ASSERT_NE(at, written.begin()) << out;
    EXPECT_NE(std::find(written.begin(), at, old_value), at) << out;
  }
}

// A private file that does not load hides nothing of the shared one: a
// change that another process saves to the shared file is reported.
TEST_F(ToolTest, WatchReportsTheSharedFileWhileThePrivateOneDoesNotLoad) {
  Ok({"set", "Preferences", "AutoSave", "true"});
  WriteBytes(PrivateFile(), "{broken");
  TempDir capture;
  Child watch =
      Start({"--private", Utf8(PrivateFile()), "--shared", Utf8(SharedFile()),
             "--json", "watch", "--count", "1", "--timeout", "60"},
            capture.File("out"), capture.File("err"));
  ASSERT_TRUE(watch.started());
  // Another host, with a private file of its own, saves the shared file
  // until the watch reports a change (it may not be watching yet).
  const TempDir other;
  bool value = false;
  for (int round = 0; round < 100 && watch.Running(); ++round) {
    const ToolRun set =
        RunTool({"--private", Utf8(other.File("private.json")), "--shared",
                 Utf8(SharedFile()), "set", "Preferences", "AutoSave",
                 value ? "true" : "false"});
    ASSERT_EQ(set.status, 0) << set.err;
    value = !value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(watch.Wait(30000), 0) << ReadBytes(capture.File("err"));
  const rapidjson::Document d = ParseJson(ReadBytes(capture.File("out")));
  ASSERT_TRUE(d.IsObject());
  EXPECT_EQ(d["level"].GetInt(), 1);
  EXPECT_STREQ(d["key"].GetString(), "AutoSave");
  EXPECT_TRUE(d["old"].IsBool() && d["new"].IsBool());
  // The broken file is still as it was.
  EXPECT_EQ(ReadBytes(PrivateFile()), "{broken");
}

TEST_F(ToolTest, WatchEndsAtItsTimeoutWhenNothingChanges) {
  Ok({"set", "Units", "Name", "start"});
  const ToolRun run = Json({"watch", "--timeout", "0.5"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(ToolRegistryTest,
     WritesReadsAndDeletesSingleValuesAndCreatesNoKeyOnReads) {
  const testing::TestKeyPath path;
  auto reg = [&path](std::vector<std::string> args) {
    args.insert(args.begin(), {"--registry", path.Utf8()});
    return RunTool(args);
  };
  using utils::Registry;
  for (const std::vector<std::string>& set :
       {std::vector<std::string>{"set", "Units", "Count", "5"},
        std::vector<std::string>{"set", "Units", "Name", "metre"},
        std::vector<std::string>{"set", "Units", "Ratio", "0.5"},
        std::vector<std::string>{"set", "Units", "Snap", "true"}}) {
    const ToolRun run = reg(set);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, path.text(), "Units",
                              "Count", 0),
            5);

  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case reads[] = {
      {{"get", "Units", "Count"}, "5\n"},
      {{"get", "Units", "Name"}, "metre\n"},
      {{"get", "--type", "double", "Units", "Ratio"}, "0.5\n"},
      {{"get", "--type", "bool", "Units", "Snap"}, "true\n"},
      {{"level", "Units", "Count"}, "0 This Computer Only\n"},
      {{"get", "--json", "Units", "Name"},
       "{\"category\":\"Units\",\"key\":\"Name\",\"level\":0,\"label\":"
       "\"This Computer Only\",\"kind\":\"string\",\"value\":\"metre\"}\n"},
  };
  for (const Case& c : reads) {
    const ToolRun run = reg(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }

  // list and dump enumerate the key: every category and value, sorted.
  ASSERT_EQ(reg({"set", "Units\\Metric", "Base", "metre"}).status, 0);
  const ToolRun list = reg({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "LEVEL               CATEGORY       KEY    KIND    VALUE\n"
            "This Computer Only  Units          Count  int     5\n"
            "This Computer Only  Units          Name   string  metre\n"
            "This Computer Only  Units          Ratio  string  0.500000\n"
            "This Computer Only  Units          Snap   int     1\n"
            "This Computer Only  Units\\\\Metric  Base   string  metre\n");
  const rapidjson::Document listed = ParseJson(reg({"list", "--json"}).out);
  ASSERT_TRUE(listed.IsArray());
  ASSERT_EQ(listed.Size(), 5u);
  EXPECT_STREQ(listed[4]["category"].GetString(), "Units\\Metric");
  EXPECT_EQ(listed[0]["value"].GetInt(), 5);
  const rapidjson::Document dump = ParseJson(reg({"dump"}).out);
  ASSERT_TRUE(dump.IsObject());
  EXPECT_STREQ(dump["Units"]["Name"].GetString(), "metre");
  EXPECT_STREQ(dump["Units\\Metric"]["Base"].GetString(), "metre");
  EXPECT_EQ(reg({"list", "Nowhere"}).status, 1);
  // A store key that does not exist lists as empty, and says so.
  for (const char* command : {"list", "dump"}) {
    const ToolRun none =
        RunTool({"--registry", path.Utf8() + "\\Missing", command});
    EXPECT_EQ(none.status, 0) << command;
    EXPECT_TRUE(Contains(none.err, "does not exist")) << none.err;
  }
  EXPECT_FALSE(
      Registry::KeyExists(Registry::kCurrentUser, path.text(), "Missing"));
  EXPECT_FALSE(
      Registry::KeyExists(Registry::kCurrentUser, path.text(), "Nowhere"));
  ASSERT_EQ(reg({"delete", "Units\\Metric"}).status, 0);

  // A read of a category that does not exist creates no key for it.
  EXPECT_EQ(reg({"get", "Missing", "Key"}).status, 1);
  EXPECT_FALSE(
      Registry::KeyExists(Registry::kCurrentUser, path.text(), "Missing"));
  EXPECT_EQ(reg({"get", "--type", "int", "Units", "Name"}).status, 1);

  EXPECT_EQ(reg({"delete", "Units", "Count"}).status, 0);
  EXPECT_FALSE(Registry::ValueExists(Registry::kCurrentUser, path.text(),
                                     "Units", "Count"));
  EXPECT_EQ(reg({"delete", "Units", "Count"}).status, 1);
  EXPECT_EQ(reg({"delete", "Units"}).status, 0);
  EXPECT_FALSE(
      Registry::KeyExists(Registry::kCurrentUser, path.text(), "Units"));

  // What the registry store cannot do is refused.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"watch"},
        std::vector<std::string>{"get", "Units"},
        std::vector<std::string>{"vector", "get", "Units"}}) {
    const ToolRun run = reg(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_FALSE(run.err.empty());
  }
}

// set of a stored value keeps the kind the registry recorded (a DWORD, or
// text, which a double is kept as), so the host reads back a value of the
// kind it wrote; --type changes the kind and says so.
TEST(ToolRegistryTest, SetOfAStoredValueKeepsItsKind) {
  const testing::TestKeyPath path;
  auto reg = [&path](std::vector<std::string> args) {
    args.insert(args.begin(), {"--registry", path.Utf8()});
    return RunTool(args);
  };
  using utils::Registry;
  const utils::tessel_ustring& key = path.text();
  ASSERT_TRUE(Registry::SaveDouble(Registry::kCurrentUser, key, "Units",
                                   "Ratio", 0.75));
  ASSERT_TRUE(
      Registry::SaveString(Registry::kCurrentUser, key, "Units", "Name", "m"));
  ASSERT_TRUE(Registry::SaveInt(Registry::kCurrentUser, key, "Units", "N", 7));

  EXPECT_EQ(reg({"set", "Units", "Ratio", "2"}).status, 0);
  EXPECT_EQ(
      Registry::LoadDouble(Registry::kCurrentUser, key, "Units", "Ratio", -1),
      2.0);
  EXPECT_EQ(reg({"set", "Units", "Name", "5"}).status, 0);
  EXPECT_EQ(
      Registry::LoadStringW(Registry::kCurrentUser, key, "Units", "Name", "")
          .ToUtf8(),
      "5");
  const ToolRun not_int = reg({"set", "Units", "N", "x"});
  EXPECT_EQ(not_int.status, 2);
  EXPECT_TRUE(Contains(not_int.err, "kind int")) << not_int.err;
  EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, key, "Units", "N", 0), 7);

  const ToolRun retyped = reg({"set", "--type", "string", "Units", "N", "x"});
  EXPECT_EQ(retyped.status, 0) << retyped.err;
  EXPECT_TRUE(Contains(retyped.err, "changes from int to string"))
      << retyped.err;
  EXPECT_EQ(Registry::LoadStringW(Registry::kCurrentUser, key, "Units", "N", "")
                .ToUtf8(),
            "x");
}

// get shows a value as the kind the registry records for it, as list does:
// text is a string whatever its length (a one-character text has 4 bytes,
// as a DWORD has), and --type string refuses a DWORD.
TEST(ToolRegistryTest, GetShowsAValueAsTheKindTheRegistryRecords) {
  const testing::TestKeyPath path;
  using utils::Registry;
  const utils::tessel_ustring& key = path.text();
  ASSERT_TRUE(
      Registry::SaveString(Registry::kCurrentUser, key, "Units", "Sign", "a"));
  ASSERT_TRUE(
      Registry::SaveString(Registry::kCurrentUser, key, "Units", "Code", "5"));
  ASSERT_TRUE(
      Registry::SaveString(Registry::kCurrentUser, key, "Units", "Pair", "ab"));
  ASSERT_TRUE(Registry::SaveInt(Registry::kCurrentUser, key, "Units", "N", 7));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"get", "Units", "Sign"}, 0, "a\n"},
      {{"get", "Units", "Code"}, 0, "5\n"},
      {{"get", "Units", "Pair"}, 0, "ab\n"},
      {{"get", "Units", "N"}, 0, "7\n"},
      {{"get", "--json", "Units", "Sign"},
       0,
       "{\"category\":\"Units\",\"key\":\"Sign\",\"level\":0,\"label\":"
       "\"This Computer Only\",\"kind\":\"string\",\"value\":\"a\"}\n"},
      {{"get", "--type", "string", "Units", "N"}, 1, ""},
      {{"get", "--type", "int", "Units", "Sign"}, 1, ""},
      {{"get", "--type", "bool", "Units", "Sign"}, 1, ""},
      {{"get", "--type", "double", "Units", "N"}, 1, ""},
      {{"get", "--type", "int", "Units", "N"}, 0, "7\n"},
      {{"get", "--type", "double", "Units", "Code"}, 0, "5.0\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--registry", path.Utf8()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.back() + " " + c.args[1]);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

// A bool is kept as a DWORD: set of true or false over it, the same command
// run twice included, is taken.
TEST(ToolRegistryTest, SetOfABoolOverTheBoolItWroteIsTaken) {
  const testing::TestKeyPath path;
  using utils::Registry;
  for (const char* value : {"true", "true", "false", "true"}) {
    SCOPED_TRACE(value);
    const ToolRun run =
        RunTool({"--registry", path.Utf8(), "set", "Units", "Snap", value});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Registry::LoadInt(Registry::kCurrentUser, path.text(), "Units",
                                "Snap", -1),
              std::string(value) == "true" ? 1 : 0);
  }
}

// The registry keeps a double as text with six decimals: a double that
// would not come back as itself is refused, and stored nowhere.
TEST(ToolRegistryTest, SetOfADoubleThatTheRegistryWouldRoundIsRefused) {
  const testing::TestKeyPath path;
  using utils::Registry;
  for (const char* text : {"1e-7", "0.1234567", "123456.0000001"}) {
    SCOPED_TRACE(text);
    const ToolRun run = RunTool({"--registry", path.Utf8(), "set", "--type",
                                 "double", "Units", "Scale", text});
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(Contains(run.err, "six decimals")) << run.err;
    EXPECT_FALSE(Registry::ValueExists(Registry::kCurrentUser, path.text(),
                                       "Units", "Scale"));
  }
  ASSERT_EQ(
      RunTool({"--registry", path.Utf8(), "set", "Units", "Scale", "0.25"})
          .status,
      0);
  EXPECT_EQ(Registry::LoadDouble(Registry::kCurrentUser, path.text(), "Units",
                                 "Scale", -1),
            0.25);
}

// list and dump show a value however deeply its category is nested.
TEST(ToolRegistryTest, ListAndDumpShowADeeplyNestedValue) {
  const testing::TestKeyPath path;
  std::string category = "c0";
  for (int i = 1; i < 40; ++i) category += "\\c" + std::to_string(i);
  auto reg = [&path](std::vector<std::string> args) {
    args.insert(args.begin(), {"--registry", path.Utf8()});
    return RunTool(args);
  };
  ASSERT_EQ(reg({"set", category, "Deep", "5"}).status, 0);
  for (const char* command : {"list", "dump"}) {
    const ToolRun run = reg({"--json", command});
    EXPECT_EQ(run.status, 0) << command;
    EXPECT_TRUE(Contains(run.out, "\"Deep\"")) << command << ": " << run.out;
  }
}

#if !defined(_WIN32)
// A hive that is not one (damaged, or another program's file) fails every
// command with the registry's reason, where the stand-in's calls would
// otherwise read as an empty key and lose the write without saying why.
TEST(ToolRegistryTest, AnUnreadableHiveFailsEveryCommandWithItsReason) {
  const TempDir config;
  const auto folder = config.path() / "tessel-registry";
  std::filesystem::create_directories(folder);
  WriteBytes(folder / "current_user.sqlite3", std::string(4096, 'x'));
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"dump"},
      {"get", "Units", "Zoom"},
      {"set", "Units", "Zoom", "4"},
      {"delete", "Units", "Zoom"},
      {"delete", "Units"}};
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = {"--registry", "Software\\Tessel\\T"};
    args.insert(args.end(), command.begin(), command.end());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 1) << command[0];
    EXPECT_TRUE(Contains(run.err, "the registry database is damaged"))
        << command[0] << ": " << run.err;
  }
  if (old != nullptr) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  EXPECT_EQ(ReadBytes(folder / "current_user.sqlite3"), std::string(4096, 'x'));
}
#endif

}  // namespace
}  // namespace tool_testing
}  // namespace tessel
