// A replacement keeps the old file's group, or else does not hand the old
// group's bits to another group: the same promise a `.bad` copy keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tessel/platform/env.h"
#include "tessel/testing/test_support.h"

namespace tessel {
namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::PathText;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using utils::tessel_ustring;

constexpr uid_t kNobody = 65534;
constexpr gid_t kOtherGroup = 4242;  // a group nobody here belongs to

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner OwnerOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return Owner{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 0777)};
}

// The group that could read the old file still can, or no group can: the
// group's bits never pass to a group that did not have them.
void ExpectGroupKeptOrBitsDropped(const Owner& before, const Owner& after) {
  if (after.gid == before.gid) {
    EXPECT_EQ(after.mode & 070, before.mode & 070);
  } else {
    EXPECT_EQ(after.mode & 070, 0u)
        << std::oct << "group " << std::dec << before.gid << " had 0"
        << std::oct << (before.mode & 070) << "; the new file gives 0"
        << (after.mode & 070) << std::dec << " to group " << after.gid;
  }
}

// Replaces args[0] with "new" as the unprivileged user "nobody".
TESSEL_TEST_CHILD(replace_unprivileged) {
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
  return Env::Default()
                 ->ReplaceFileContent(tessel_ustring(args.at(0)), "new", 3)
                 .ok()
             ? 0
             : 1;
}

class ReplaceOwnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    folder_ = dir_.File("shared");
    fs::create_directory(folder_);
    file_ = folder_ / "prefs.json";
    WriteBytes(file_, "old");
  }

  TempDir dir_;
  fs::path folder_;
  fs::path file_;
};

// A folder whose new files take its group (the set-group-ID bit here, every
// folder on BSD systems): the replacement must not move the file into it.
TEST_F(ReplaceOwnerTest, SetGroupIdFolderDoesNotTakeTheFileOverItsGroup) {
  ASSERT_EQ(::chown(folder_.c_str(), 0, kOtherGroup), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 02775), 0);
  ASSERT_EQ(::chown(file_.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  const Owner before = OwnerOf(file_);

  ASSERT_TRUE(GetEnv()->ReplaceFileContent(PathText(file_), "new", 3).ok());
  EXPECT_EQ(ReadBytes(file_), "new");
  ExpectGroupKeptOrBitsDropped(before, OwnerOf(file_));
}

// A writer that may not give the file its old group (not a member of it).
TEST_F(ReplaceOwnerTest, GroupThatCannotBeGivenKeepsItsBitsToItself) {
  ASSERT_EQ(::chmod(folder_.c_str(), 0777), 0);
  ASSERT_EQ(::chown(file_.c_str(), kNobody, 0), 0);  // group root
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  const Owner before = OwnerOf(file_);

  ASSERT_EQ(testing::RunChild("replace_unprivileged", {file_.string()}), 0);
  EXPECT_EQ(ReadBytes(file_), "new");
  ExpectGroupKeptOrBitsDropped(before, OwnerOf(file_));
}

}  // namespace
}  // namespace platform
}  // namespace tessel
