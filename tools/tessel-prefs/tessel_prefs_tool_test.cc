// Runs the built tessel-prefs as a child process against preference files in
// a temporary folder (and against a test key of the registry store), and
// checks its output, its exit status and the files it leaves.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tessel/registry_store/registry.h"
#include "tessel/registry_store/registry_testing.h"
#include "tessel/testing/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tessel {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

const bool kRegistryInUse = testing::TemporaryRegistry::Use();

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Utf8(const fs::path& path) { return path.u8string(); }

#if defined(_WIN32)
// Closes a Win32 handle when it goes.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool ok() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::wstring Wide(const std::string& utf8) {
  return utils::tessel_ustring(utf8).GetUnits();
}

// One argument quoted for the C runtime's command-line parser.
std::wstring Quote(const std::wstring& arg) {
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = 2 * backslashes + 1;
    quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

// A started child: its process handle, closed when it goes.
class Child {
 public:
  Child() = default;
  explicit Child(HANDLE process) : process_(process) {}
  Child(Child&& other) noexcept : process_(other.process_) {
    other.process_ = nullptr;
  }
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (process_ != nullptr) {
      Wait(0);
      CloseHandle(process_);
    }
  }
  bool started() const { return process_ != nullptr; }
  // The exit status once the child ended within `timeout_ms`; -1 otherwise
  // (the child is then ended).
  int Wait(DWORD timeout_ms) {
    if (process_ == nullptr) return -1;
    if (WaitForSingleObject(process_, timeout_ms) != WAIT_OBJECT_0) {
      TerminateProcess(process_, 255);
      WaitForSingleObject(process_, INFINITE);
      return -1;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return -1;
    return static_cast<int>(code);
  }
  bool Running() {
    return process_ != nullptr &&
           WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
  }

 private:
  HANDLE process_ = nullptr;
};

Child Start(const std::vector<std::string>& args, const fs::path& out,
            const fs::path& err) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  auto open = [&inherit](const wchar_t* path, DWORD access, DWORD creation) {
    return CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  Handle in_handle(open(L"NUL", GENERIC_READ, OPEN_EXISTING));
  Handle out_handle(open(out.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
  Handle err_handle(open(err.c_str(), GENERIC_WRITE, CREATE_ALWAYS));
  if (!in_handle.ok() || !out_handle.ok() || !err_handle.ok()) return Child();
  const std::wstring tool = Wide(TESSEL_PREFS_TOOL);
  std::wstring command_line = Quote(tool);
  for (const std::string& a : args) command_line += L" " + Quote(Wide(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_handle.get();
  startup.hStdOutput = out_handle.get();
  startup.hStdError = err_handle.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(tool.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      0, nullptr, nullptr, &startup, &process)) {
    return Child();
  }
  Handle thread_handle(process.hThread);
  return Child(process.hProcess);
}
#else
// A started child process, waited for before it goes.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid_ > 0) Wait(0);
  }
  bool started() const { return pid_ > 0; }
  // The exit status once the child ended within `timeout_ms`; -1 otherwise
  // (the child is then killed).
  int Wait(int timeout_ms) {
    if (pid_ <= 0) return exited_;
    int status = 0;
    for (int waited = 0;; waited += 10) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 && errno != EINTR) return -1;
      if (waited >= timeout_ms) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return -1;
      }
      usleep(10000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
    pid_ = -1;
    exited_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }

 private:
  pid_t pid_ = -1;
  int exited_ = -1;
};

Child Start(const std::vector<std::string>& args, const fs::path& out,
            const fs::path& err) {
  std::vector<std::string> argv_text = {TESSEL_PREFS_TOOL};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return Child();
  return Child(pid);
}
#endif

int Spawn(const std::vector<std::string>& args, const fs::path& out,
          const fs::path& err) {
  Child child = Start(args, out, err);
  return child.Wait(240 * 1000);
}

// Runs the tool; its output goes through files in a folder of its own, so
// that the folder under test holds only what the tool made there.
ToolRun RunTool(const std::vector<std::string>& args) {
  TempDir capture;
  ToolRun run;
  run.status = Spawn(args, capture.File("out"), capture.File("err"));
  run.out = ReadBytes(capture.File("out"), "");
  run.err = ReadBytes(capture.File("err"), "");
  return run;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(Utf8(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

rapidjson::Document ParseJson(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str(), text.size());
  EXPECT_FALSE(document.HasParseError()) << text;
  return document;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ToolTest : public ::testing::Test {
 protected:
  fs::path PrivateFile() const { return dir_.File("private.json"); }
  fs::path SharedFile() const { return dir_.File("shared.json"); }

  // Runs a command against the JSON store of the two files.
  ToolRun Json(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--private", Utf8(PrivateFile()), "--shared",
                               Utf8(SharedFile())});
    return RunTool(args);
  }

  // Runs a command that must succeed with no output.
  void Ok(const std::vector<std::string>& args) const {
    const ToolRun run = Json(args);
    ASSERT_EQ(run.status, 0) << args[0] << ": " << run.err;
    EXPECT_EQ(run.out, "");
  }

  // The value under level label / category / key in a preference file.
  static std::string FileValue(const fs::path& file, const char* level,
                               const char* category, const char* key) {
    const rapidjson::Document document = ParseJson(ReadBytes(file));
    if (!document.IsObject() || !document.HasMember(level)) return "<none>";
    const rapidjson::Value& l = document[level];
    if (!l.HasMember(category) || !l[category].HasMember(key)) return "<none>";
    const rapidjson::Value& v = l[category][key];
    if (v.IsString()) return std::string("string:") + v.GetString();
    if (v.IsBool()) return v.GetBool() ? "bool:true" : "bool:false";
    if (v.IsInt()) return "int:" + std::to_string(v.GetInt());
    if (v.IsDouble()) return "double:" + std::to_string(v.GetDouble());
    return "<other>";
  }

  TempDir dir_;
};

TEST_F(ToolTest, SetStoresEachKindAtItsLevelAndGetPrintsItInBothForms) {
  struct Case {
    std::vector<std::string> set;  // after "set"
    std::string category, key;
    std::string text;    // get's output line
    std::string kind;    // get --json "kind"
    std::string stored;  // the file's member, as FileValue gives it
    bool shared;         // in the shared file at level 1, else private
  };
  const Case cases[] = {
      {{"Preferences", "AutoSave", "true"},
       "Preferences",
       "AutoSave",
       "true",
       "bool",
       "bool:true",
       true},
      {{"Preferences", "AutoSaveFreq", "5"},
       "Preferences",
       "AutoSaveFreq",
       "5",
       "int",
       "int:5",
       true},
      {{"Units", "Offset", "-7"},
       "Units",
       "Offset",
       "-7",
       "int",
       "int:-7",
       false},
      {{"Units", "Scale", "2.50"},
       "Units",
       "Scale",
       "2.5",
       "double",
       "double:2.500000",
       false},
      {{"Units", "Big", "99999999999"},
       "Units",
       "Big",
       "99999999999.0",
       "double",
       "double:99999999999.000000",
       false},
      {{"--type", "double", "Units", "Ratio", "2"},
       "Units",
       "Ratio",
       "2.0",
       "double",
       "double:2.000000",
       false},
      {{"--type", "string", "Units", "Code", "5"},
       "Units",
       "Code",
       "5",
       "string",
       "string:5",
       false},
      {{"--type", "bool", "Units", "Snap", "false"},
       "Units",
       "Snap",
       "false",
       "bool",
       "bool:false",
       false},
      {{"Units", "Label", "grid \"fine\"\t\xC3\xBC"},
       "Units",
       "Label",
       "grid \"fine\"\\t\xC3\xBC",
       "string",
       "string:grid \"fine\"\t\xC3\xBC",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.category + "/" + c.key);
    std::vector<std::string> set = {"set"};
    set.insert(set.end(), c.set.begin(), c.set.end());
    Ok(set);

    const ToolRun text = Json({"get", c.category, c.key});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, c.text + "\n");

    const ToolRun json = Json({"get", "--json", c.category, c.key});
    EXPECT_EQ(json.status, 0) << json.err;
    const rapidjson::Document d = ParseJson(json.out);
    ASSERT_TRUE(d.IsObject()) << json.out;
    EXPECT_STREQ(d["kind"].GetString(), c.kind.c_str());
    EXPECT_EQ(d["level"].GetInt(), c.shared ? 1 : 0);
    EXPECT_STREQ(d["category"].GetString(), c.category.c_str());
    if (c.kind == "string") {
      // --json gives the exact text; the text form escapes the tab.
      EXPECT_EQ("string:" + std::string(d["value"].GetString()), c.stored);
    } else if (c.kind == "bool") {
      EXPECT_EQ(d["value"].GetBool(), c.text == "true");
    } else if (c.kind == "int") {
      EXPECT_EQ(std::to_string(d["value"].GetInt()), c.text);
    } else {
      EXPECT_TRUE(d["value"].IsDouble());
      EXPECT_EQ(d["value"].GetDouble(), std::stod(c.text));
    }

    const char* level =
        c.shared ? "Shared for All Computers" : "This Computer Only";
    EXPECT_EQ(FileValue(c.shared ? SharedFile() : PrivateFile(), level,
                        c.category.c_str(), c.key.c_str()),
              c.stored);
    EXPECT_EQ(
        FileValue(c.shared ? PrivateFile() : SharedFile(),
                  c.shared ? "This Computer Only" : "Shared for All Computers",
                  c.category.c_str(), c.key.c_str()),
        "<none>");
  }
}

TEST_F(ToolTest, GetOfNothingOrOfAnotherKindExitsWithOne) {
  Ok({"set", "Units", "Name", "metre"});
  const ToolRun missing = Json({"get", "Units", "Other"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(Contains(missing.err, "nothing is stored")) << missing.err;

  const ToolRun other_kind = Json({"get", "--type", "int", "Units", "Name"});
  EXPECT_EQ(other_kind.status, 1);
  EXPECT_EQ(other_kind.out, "");
  EXPECT_TRUE(Contains(other_kind.err, "string")) << other_kind.err;

  const ToolRun same_kind = Json({"get", "--type", "string", "Units", "Name"});
  EXPECT_EQ(same_kind.status, 0);
  EXPECT_EQ(same_kind.out, "metre\n");
}

TEST_F(ToolTest, DeleteRemovesOnePreferenceOrAWholeCategoryAndSaves) {
  Ok({"set", "Units", "A", "1"});
  Ok({"set", "Units", "B", "2"});
  Ok({"set", "Preferences", "AutoSave", "true"});

  Ok({"delete", "Units", "A"});
  EXPECT_EQ(FileValue(PrivateFile(), "This Computer Only", "Units", "A"),
            "<none>");
  EXPECT_EQ(FileValue(PrivateFile(), "This Computer Only", "Units", "B"),
            "int:2");

  Ok({"delete", "Preferences"});
  EXPECT_EQ(Json({"get", "Preferences", "AutoSave"}).status, 1);
  EXPECT_EQ(FileValue(SharedFile(), "Shared for All Computers", "Preferences",
                      "AutoSave"),
            "<none>");

  // Nothing to remove: exit status 1 and no file changes.
  const std::string private_before = ReadBytes(PrivateFile());
  const std::string shared_before = ReadBytes(SharedFile());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"delete", "Units", "A"},
        std::vector<std::string>{"delete", "Nowhere"}}) {
    const ToolRun run = Json(args);
    EXPECT_EQ(run.status, 1) << args.back();
    EXPECT_FALSE(run.err.empty());
  }
  EXPECT_EQ(ReadBytes(PrivateFile()), private_before);
  EXPECT_EQ(ReadBytes(SharedFile()), shared_before);
}

TEST_F(ToolTest, ListShowsLevelCategoryKeyKindAndValue) {
  Ok({"set", "Preferences", "AutoSave", "true"});
  Ok({"set", "Units", "Name", "metre"});
  Ok({"set", "Units", "Scale", "0.5"});

  const ToolRun text = Json({"list"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "LEVEL                     CATEGORY     KEY       KIND    VALUE\n"
            "This Computer Only        Units        Name      string  metre\n"
            "This Computer Only        Units        Scale     double  0.5\n"
            "Shared for All Computers  Preferences  AutoSave  bool    true\n");

  const ToolRun json = Json({"list", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const rapidjson::Document d = ParseJson(json.out);
  ASSERT_TRUE(d.IsArray());
  ASSERT_EQ(d.Size(), 3u);
  EXPECT_EQ(d[2]["level"].GetInt(), 1);
  EXPECT_STREQ(d[2]["label"].GetString(), "Shared for All Computers");
  EXPECT_STREQ(d[2]["category"].GetString(), "Preferences");
  EXPECT_STREQ(d[2]["key"].GetString(), "AutoSave");
  EXPECT_STREQ(d[2]["kind"].GetString(), "bool");
  EXPECT_TRUE(d[2]["value"].GetBool());
  EXPECT_EQ(d[1]["value"].GetDouble(), 0.5);

  // One category, named in any letter case.
  const ToolRun units = Json({"list", "--json", "UNITS"});
  EXPECT_EQ(units.status, 0);
  EXPECT_EQ(ParseJson(units.out).Size(), 2u);
  const ToolRun none = Json({"list", "Nowhere"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(ToolTest, LevelPrintsTheRoutedLevelWithOrWithoutFiles) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"level", "Preferences", "AutoSave"}, "1 Shared for All Computers\n"},
      {{"level", "preferences", "AUTOSAVE"}, "1 Shared for All Computers\n"},
      {{"level", "Not A Listed Category", "Key"}, "0 This Computer Only\n"},
  };
  for (const Case& c : cases) {
    const ToolRun with_files = Json(c.args);
    EXPECT_EQ(with_files.status, 0) << with_files.err;
    EXPECT_EQ(with_files.out, c.text);
    const ToolRun no_files = RunTool(c.args);
    EXPECT_EQ(no_files.status, 0) << no_files.err;
    EXPECT_EQ(no_files.out, c.text);
  }
  const ToolRun json = Json({"level", "--json", "Preferences", "AutoSave"});
  const rapidjson::Document d = ParseJson(json.out);
  EXPECT_EQ(d["level"].GetInt(), 1);
  EXPECT_STREQ(d["label"].GetString(), "Shared for All Computers");
  EXPECT_STREQ(d["key"].GetString(), "AutoSave");
}

TEST_F(ToolTest, VectorSetReplacesTheCategoryAndVectorGetReadsIt) {
  Ok({"set", "Recent Files", "Other", "1"});
  Ok({"vector", "set", "Recent Files", "a.model", "b c.model"});
  EXPECT_EQ(
      FileValue(PrivateFile(), "This Computer Only", "Recent Files", "count"),
      "int:2");
  EXPECT_EQ(
      FileValue(PrivateFile(), "This Computer Only", "Recent Files", "value1"),
      "string:b c.model");
  EXPECT_EQ(
      FileValue(PrivateFile(), "This Computer Only", "Recent Files", "Other"),
      "<none>");

  const ToolRun text = Json({"vector", "get", "Recent Files"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out, "a.model\nb c.model\n");
  const ToolRun json = Json({"vector", "get", "--json", "Recent Files"});
  EXPECT_EQ(json.out,
            "{\"category\":\"Recent Files\",\"values\":[\"a.model\","
            "\"b c.model\"]}\n");

  const ToolRun none = Json({"vector", "get", "Units"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
}

TEST_F(ToolTest, DumpHoldsWhatBothFilesHold) {
  Ok({"set", "Preferences", "AutoSave", "true"});
  Ok({"set", "Units", "Scale", "0.5"});
  Ok({"vector", "set", "Recent Files", "a.model"});

  // Without --raw the vector is one array.
  const rapidjson::Document plain = ParseJson(Json({"dump"}).out);
  ASSERT_TRUE(plain["This Computer Only"]["Recent Files"].IsArray());
  EXPECT_STREQ(plain["This Computer Only"]["Recent Files"][0].GetString(),
               "a.model");

  const ToolRun run = Json({"dump", "--raw"});
  ASSERT_EQ(run.status, 0) << run.err;
  const rapidjson::Document dump = ParseJson(run.out);
  const rapidjson::Document shared = ParseJson(ReadBytes(SharedFile()));
  const rapidjson::Document priv = ParseJson(ReadBytes(PrivateFile()));
  ASSERT_TRUE(dump.IsObject());
  EXPECT_EQ(dump.MemberCount(), 8u);  // seven levels and the timestamp
  EXPECT_TRUE(dump["This Computer Only"] == priv["This Computer Only"]);
  // (windows.h makes GetObject a macro: iterate by hand.)
  for (auto member = shared.MemberBegin(); member != shared.MemberEnd();
       ++member) {
    SCOPED_TRACE(member->name.GetString());
    ASSERT_TRUE(dump.HasMember(member->name));
    EXPECT_TRUE(dump[member->name] == member->value);
  }
}

TEST_F(ToolTest, BadInputExitsWithTwoAndLeavesEveryFileAsItWas) {
  Ok({"set", "Units", "Name", "metre"});
  Ok({"set", "Preferences", "AutoSave", "true"});
  const std::string private_before = ReadBytes(PrivateFile());
  const std::string shared_before = ReadBytes(SharedFile());
  const std::vector<std::string> listing_before = Listing(dir_.path());
  const std::string missing_folder = Utf8(dir_.File("no such folder"));

  struct Case {
    std::vector<std::string> args;
    bool with_files;      // prefix --private and --shared
    std::string message;  // part of what standard error must say
  };
  const Case cases[] = {
      {{"frobnicate"}, true, "there is no command 'frobnicate'"},
      {{"list", "--bogus"}, true, "--bogus"},
      {{"level", "Units"}, true, "'level' needs KEY"},
      {{"set", "Units", "Name"}, true, "'set' needs VALUE"},
      {{"set", "--type", "int", "Units", "Name", "12x"}, true, "not an int"},
      {{"set", "--type", "int", "Units", "Name", "99999999999"},
       true,
       "does not fit"},
      {{"set", "--type", "bool", "Units", "Name", "yes"}, true, "not a bool"},
      {{"set", "--type", "double", "Units", "Name", "1.5.2"},
       true,
       "not a finite decimal number"},
      {{"set", "--type", "float", "Units", "Name", "1"}, true, "--type"},
      {{"set", "", "Name", "1"}, true, "category name is empty"},
      {{"vector"}, true, "needs a command"},
      {{"sett", "Units", "Name", "1"}, true, "did you mean 'set'?"},
      {{"gte", "Units", "Name"}, true, "did you mean 'get'?"},
      {{"--type", "int", "set", "Units", "Name", "1"},
       true,
       "'--type' belongs after the command"},
      {{"set", "Units", "Label", "-x"}, true, "put '--' before a value"},
      {{"--private", "other.json", "get", "Units", "Name"},
       true,
       "--private is given more than once"},
      {{"set", "Units", "Name", "1", "2"}, true, "too many arguments"},
      {{"set", "Units", "Name", "x"}, false, "no store given"},
      {{"--private", Utf8(PrivateFile()), "get", "Units", "Name"},
       false,
       "--shared is missing"},
      {{"--private", missing_folder + "/p.json", "--shared", Utf8(SharedFile()),
        "set", "Units", "Name", "x"},
       false,
       "does not exist"},
      {{"--private", Utf8(dir_.path()), "--shared", Utf8(SharedFile()), "get",
        "Units", "Name"},
       false,
       "is a folder"},
      {{"--private", Utf8(SharedFile()), "--shared", Utf8(SharedFile()), "set",
        "Units", "Name", "x"},
       false,
       "the same file"},
      {{"--registry", "Software\\TesselTest\\Tool", "set", "Units", "Name",
        "x"},
       true,
       "cannot be combined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ToolRun run = c.with_files ? Json(c.args) : RunTool(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    // The parser's own phrasing never reaches the user.
    for (const char* raw : {"is required", "not expected", "At Most"}) {
      EXPECT_FALSE(Contains(run.err, raw)) << run.err;
    }
    EXPECT_EQ(ReadBytes(PrivateFile()), private_before);
    EXPECT_EQ(ReadBytes(SharedFile()), shared_before);
    EXPECT_EQ(Listing(dir_.path()), listing_before);
  }
}

TEST_F(ToolTest, ReadOnlyCommandsOnMissingFilesCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"get", "Units", "Name"}, 1},
      {{"get", "--json", "Preferences", "AutoSave"}, 1},
      {{"list"}, 0},
      {{"list", "--json"}, 0},
      {{"level", "Preferences", "AutoSave"}, 0},
      {{"vector", "get", "Recent Files"}, 1},
      {{"dump"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ToolRun run = Json(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_TRUE(Listing(dir_.path()).empty());
    // A read says that the files are not there, except level, which does
    // not read them.
    EXPECT_EQ(Contains(run.err, "private.json' does not exist"),
              c.args[0] != "level")
        << run.err;
  }
  // An empty store dumps as seven empty levels.
  const rapidjson::Document dump = ParseJson(Json({"dump"}).out);
  EXPECT_TRUE(dump["Android Only"].IsObject());
  EXPECT_EQ(dump["Android Only"].MemberCount(), 0u);
}

TEST_F(ToolTest, AFileThatCannotBeLoadedIsRefusedForWritingUnlessForced) {
  const std::string broken = "{\"Shared for All Computers\": {";
  WriteBytes(SharedFile(), broken);

  const ToolRun read = Json({"get", "Units", "Name"});
  EXPECT_EQ(read.status, 1);
  EXPECT_TRUE(Contains(read.err, "could not be loaded")) << read.err;
  EXPECT_TRUE(Contains(read.err, "not JSON")) << read.err;
  EXPECT_TRUE(Contains(read.err, "shared.json.bad")) << read.err;
  EXPECT_EQ(ReadBytes(SharedFile()), broken);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"shared.json"});

  // Every writing command refuses, naming the reason and the offset.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"set", "Units", "Name", "metre"},
        std::vector<std::string>{"delete", "Units"},
        std::vector<std::string>{"vector", "set", "Recent Files", "a"}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun refused = Json(args);
    EXPECT_EQ(refused.status, 2);
    EXPECT_TRUE(Contains(refused.err, "at byte 30")) << refused.err;
    EXPECT_TRUE(Contains(refused.err, "--force")) << refused.err;
    EXPECT_EQ(ReadBytes(SharedFile()), broken);
    EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"shared.json"});
  }

  const ToolRun forced = Json({"--force", "set", "Units", "Name", "metre"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_TRUE(Contains(forced.err, "kept as")) << forced.err;
  EXPECT_EQ(ReadBytes(dir_.File("shared.json.bad")), broken);
  EXPECT_TRUE(ParseJson(ReadBytes(SharedFile())).IsObject());
  EXPECT_EQ(Json({"get", "Units", "Name"}).out, "metre\n");
}

TEST_F(ToolTest, SetKeepsTheStoredKindUnlessTypeChangesIt) {
  Ok({"set", "Preferences", "AutoSaveFreq", "5"});
  Ok({"set", "Preferences", "AutoSave", "true"});
  Ok({"set", "Units", "Scale", "0.5"});
  Ok({"set", "Units", "Name", "metre"});
  struct Case {
    std::vector<std::string> args;  // after "set"
    int status;
    const char* level;
    const char* category;
    const char* key;
    std::string stored;   // afterwards
    std::string message;  // part of standard error; "" for none
  };
  const char* kShared = "Shared for All Computers";
  const char* kPrivate = "This Computer Only";
  const Case cases[] = {
      {{"Preferences", "AutoSaveFreq", "10.0"},
       2,
       kShared,
       "Preferences",
       "AutoSaveFreq",
       "int:5",
       "kind int"},
      {{"Preferences", "AutoSave", "yes"},
       2,
       kShared,
       "Preferences",
       "AutoSave",
       "bool:true",
       "kind bool"},
      {{"Units", "Scale", "2"},
       0,
       kPrivate,
       "Units",
       "Scale",
       "double:2.000000",
       ""},
      {{"Units", "Name", "5"}, 0, kPrivate, "Units", "Name", "string:5", ""},
      {{"Preferences", "AutoSaveFreq", "7"},
       0,
       kShared,
       "Preferences",
       "AutoSaveFreq",
       "int:7",
       ""},
      {{"--type", "double", "Preferences", "AutoSaveFreq", "10.5"},
       0,
       kShared,
       "Preferences",
       "AutoSaveFreq",
       "double:10.500000",
       "changes from int to double"},
      {{"--type", "string", "Preferences", "AutoSave", "yes"},
       0,
       kShared,
       "Preferences",
       "AutoSave",
       "string:yes",
       "changes from bool to string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2] + " " + c.args.back());
    std::vector<std::string> args = {"set"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = Json(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const fs::path file = c.level == kShared ? SharedFile() : PrivateFile();
    EXPECT_EQ(FileValue(file, c.level, c.category, c.key), c.stored);
    if (c.message.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_TRUE(Contains(run.err, c.message)) << run.err;
    }
  }
}

TEST_F(ToolTest, StringVectorsShowAsOneRowAndRawShowsTheirKeys) {
  Ok({"vector", "set", "Recent Files", "a.model", "b c.model"});
  Ok({"vector", "set", "Empty"});
  EXPECT_EQ(FileValue(PrivateFile(), "This Computer Only", "Empty", "count"),
            "int:0");
  const ToolRun empty = Json({"vector", "get", "Empty"});
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");

  EXPECT_EQ(Json({"list"}).out,
            "LEVEL               CATEGORY      KEY  KIND    VALUE\n"
            "This Computer Only  Empty              vector  []\n"
            "This Computer Only  Recent Files       vector  "
            "[\"a.model\",\"b c.model\"]\n");
  const ToolRun raw = Json({"list", "--raw", "Recent Files"});
  EXPECT_TRUE(Contains(raw.out, "Recent Files  count   int     2\n"))
      << raw.out;
  EXPECT_TRUE(Contains(raw.out, "Recent Files  value1  string  b c.model\n"))
      << raw.out;

  const rapidjson::Document list = ParseJson(Json({"list", "--json"}).out);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_STREQ(list[1]["kind"].GetString(), "vector");
  EXPECT_FALSE(list[1].HasMember("key"));
  EXPECT_EQ(list[1]["value"].Size(), 2u);

  const ToolRun get = Json({"get", "Recent Files"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "[\"a.model\",\"b c.model\"]\n");
  EXPECT_EQ(Json({"get", "Recent Files", "value0"}).out, "a.model\n");
  Ok({"set", "Units", "Name", "metre"});
  EXPECT_EQ(Json({"get", "Units"}).status, 1);
}

TEST_F(ToolTest, ControlCharactersAreEscapedAndLongValuesCutInMessages) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J";
  Ok({"set", hostile, "Key", "line one\nline two"});
  const std::string escaped = "\\e]0;owned\\x07\\e[2J";
  const ToolRun list = Json({"list"});
  const ToolRun get = Json({"get", hostile, "Key"});
  const ToolRun missing = Json({"get", hostile, "Other"});
  for (const ToolRun* run : {&list, &get, &missing}) {
    EXPECT_EQ(run->out.find('\x1b'), std::string::npos) << run->out;
    EXPECT_EQ(run->err.find('\x1b'), std::string::npos) << run->err;
    EXPECT_EQ(run->out.find('\x07'), std::string::npos) << run->out;
  }
  EXPECT_TRUE(
      Contains(list.out, escaped + "  Key  string  line one\\nline two\n"))
      << list.out;
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 2);
  EXPECT_EQ(get.out, "line one\\nline two\n");
  EXPECT_TRUE(Contains(missing.err, escaped)) << missing.err;
  // --json keeps the exact text.
  const rapidjson::Document json =
      ParseJson(Json({"get", "--json", hostile, "Key"}).out);
  EXPECT_EQ(std::string(json["category"].GetString()), hostile);

  const std::string digits(100000, '9');
  const ToolRun huge = Json({"set", "--type", "int", "Units", "X", digits});
  EXPECT_EQ(huge.status, 2);
  EXPECT_TRUE(Contains(huge.err, "(100000 bytes)")) << huge.err.substr(0, 300);
  EXPECT_LT(huge.err.size(), 300u);
}

#if !defined(_WIN32)
TEST_F(ToolTest, TheWritabilityProbeFollowsNoPlantedLink) {
  // Links planted at the names a probe could have used before.
  const fs::path victim = dir_.File("victim");
  for (int i = 0; i < 3; ++i) {
    fs::create_symlink(victim, dir_.File("private.json.tessel-prefs-probe-" +
                                         std::to_string(i)));
  }
  Ok({"set", "Units", "Name", "metre"});
  EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
  // Only the files and the planted links are there: no probe is left.
  EXPECT_EQ(Listing(dir_.path()).size(), 5u);
}
#endif

TEST_F(ToolTest, WatchPrintsAChangeMadeByAnotherProcess) {
  Ok({"set", "Units", "Name", "start"});
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    TempDir capture;
    std::vector<std::string> args = {"--private", Utf8(PrivateFile()),
                                     "--shared", Utf8(SharedFile())};
    if (json) args.push_back("--json");
    args.insert(args.end(), {"watch", "--count", "1", "--timeout", "60"});
    Child watch = Start(args, capture.File("out"), capture.File("err"));
    ASSERT_TRUE(watch.started());
    // The watch may not have started watching yet: change the value until
    // it reports one, within a bounded time.
    int round = 0;
    for (; round < 100 && watch.Running(); ++round) {
      Ok({"set", "Units", "Name", "v" + std::to_string(round)});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(watch.Wait(30000), 0) << ReadBytes(capture.File("err"));
    const std::string out = ReadBytes(capture.File("out"));
    if (!json) {
      EXPECT_TRUE(Contains(out, "This Computer Only  Units  Name  ")) << out;
      EXPECT_TRUE(Contains(out, " -> v")) << out;
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    } else {
      const rapidjson::Document d = ParseJson(out);
      ASSERT_TRUE(d.IsObject()) << out;
      EXPECT_EQ(d["level"].GetInt(), 0);
      EXPECT_STREQ(d["category"].GetString(), "Units");
      EXPECT_STREQ(d["key"].GetString(), "Name");
      ASSERT_TRUE(d["new"].IsString());
      EXPECT_EQ(d["new"].GetString()[0], 'v');
      ASSERT_TRUE(d["old"].IsString());
    }
  }
}

#if !defined(_WIN32)
TEST_F(ToolTest, AFolderThatTakesNoFilesFailsBeforeEitherFileChanges) {
  Ok({"set", "Units", "Name", "metre"});
  const std::string shared_before = ReadBytes(SharedFile());
  // Nobody, root included, makes files in /proc.
  const ToolRun run =
      RunTool({"--private", "/proc/self/private.json", "--shared",
               Utf8(SharedFile()), "set", "Units", "Name", "inch"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(Contains(run.err, "cannot make files")) << run.err;
  EXPECT_EQ(ReadBytes(SharedFile()), shared_before);
}
#endif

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

TEST(ToolHelpTest, HelpExplainsEveryCommandWithAnExample) {
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command :
       {"get", "set", "delete", "list", "level", "vector", "dump", "help"}) {
    EXPECT_TRUE(Contains(help.out, std::string("\n  ") + command + " "))
        << command;
  }
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  };
  const Case cases[] = {
      {{"help", "set"}, "Usage: tessel-prefs set"},
      {{"set", "--help"}, "Usage: tessel-prefs set"},
      {{"help", "vector", "get"}, "Usage: tessel-prefs vector get"},
      {{"help", "dump"}, "Usage: tessel-prefs dump"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(Contains(run.out, c.usage)) << run.out;
    EXPECT_TRUE(Contains(run.out, "Example:")) << run.out;
  }
  EXPECT_EQ(RunTool({"help", "nope"}).status, 2);

  const ToolRun version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("tessel-prefs ") +
                             TESSEL_PREFS_EXPECTED_VERSION + "\n");
}

}  // namespace
}  // namespace tessel
