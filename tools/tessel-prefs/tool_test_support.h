// Runs the built tessel-prefs as a child process against files in a
// temporary folder, for the tool's tests.
#ifndef TOOLS_TESSEL_PREFS_TOOL_TEST_SUPPORT_H_
#define TOOLS_TESSEL_PREFS_TOOL_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tessel/testing/test_support.h"

namespace tessel {
namespace tool_testing {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string Utf8(const fs::path& path);

// A started run of the tool, ended (killed if need be) when it goes.
class Child {
 public:
  Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();
  bool started() const;
  // The exit status once the child ended within `timeout_ms`; -1 otherwise
  // (the child is then ended).
  int Wait(int timeout_ms);
  bool Running();

  struct Process;

 private:
  friend Child Start(const std::vector<std::string>& args, const fs::path& out,
                     const fs::path& err);
  std::unique_ptr<Process> process_;
};

// Starts the tool with `args`, its standard output and error going to the
// files `out` and `err`.
Child Start(const std::vector<std::string>& args, const fs::path& out,
            const fs::path& err);

// Runs the tool; its output goes through files in a folder of its own, so
// that the folder under test holds only what the tool made there.
ToolRun RunTool(const std::vector<std::string>& args);

std::vector<std::string> Listing(const fs::path& folder);
rapidjson::Document ParseJson(const std::string& text);
bool Contains(const std::string& text, const std::string& part);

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

  // The string that `get` prints for a pair, without its line break.
  std::string ReadJsonValue(const std::string& category,
                            const std::string& key) const {
    const std::string out = Json({"get", category, key}).out;
    return out.empty() ? out : out.substr(0, out.size() - 1);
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

}  // namespace tool_testing
}  // namespace tessel

#endif  // TOOLS_TESSEL_PREFS_TOOL_TEST_SUPPORT_H_
