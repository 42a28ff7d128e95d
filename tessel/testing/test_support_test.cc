/*
 * Checks the test helpers, in part by starting this program again. The child bodies are registered
 * before main runs, in parent and child alike, and both processes build the same list from
 * AwkwardArgs. The child compares what it received with that list and reports through its exit
 * status.
 */
#include "tessel/testing/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessel {
namespace testing {
namespace {

// Arguments that a naive command line would split, merge or unescape.
const std::vector<std::string>& AwkwardArgs() {
  static const std::vector<std::string> args = {
      "plain",         "two words",           "",
      "quote\"inside", "trailing\\",          "a\\\\b",
      "slash\\\"q",    "\\\\server\\share\\", "tab\tinside",
  };
  return args;
}

TESSEL_TEST_CHILD(expect_awkward_args) { return args == AwkwardArgs() ? 0 : 1; }

TESSEL_TEST_CHILD(exit_with) { return std::stoi(args.at(0)); }

TEST(RunChildTest, PassesArgumentsUnchanged) {
  EXPECT_EQ(RunChild("expect_awkward_args", AwkwardArgs()), 0);
  // A list that differs must give 1, which shows that the 0 above comes from a real comparison.
  EXPECT_EQ(RunChild("expect_awkward_args", {"plain"}), 1);
}

TEST(RunChildTest, ReturnsTheChildsExitStatus) {
  EXPECT_EQ(RunChild("exit_with", {"0"}), 0);
  EXPECT_EQ(RunChild("exit_with", {"42"}), 42);
}

TEST(TestSupportTest, BytesRoundTripUntranslated) {
  TempDir dir;
  // The explicit length keeps the inner zero byte and takes in the literal's terminator as the
  // 21st byte. Windows text mode would alter the line ends.
  const std::string bytes("line\r\nnext\nzero\0end\x1a", 21);
  WriteBytes(dir.File("f"), bytes);
  EXPECT_EQ(ReadBytes(dir.File("f")), bytes);
  EXPECT_EQ(ReadBytes(dir.File("absent"), "none"), "none");
}

TEST(TestSupportTest, TempDirRemovesReadOnlyContent) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    std::filesystem::create_directory(dir.File("sub"));
    WriteBytes(dir.File("sub") / "f", "x");
    std::filesystem::permissions(dir.File("sub") / "f",
                                 std::filesystem::perms::owner_read);
    EXPECT_TRUE(std::filesystem::is_directory(kept));
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace testing
}  // namespace tessel
