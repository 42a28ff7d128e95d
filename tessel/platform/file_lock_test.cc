#include "tessel/platform/file_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tessel/testing/test_support.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace tessel {
namespace platform {
namespace {

using std::chrono::milliseconds;
using testing::PathText;
using testing::TempDir;
using testing::WriteBytes;

FileIdentity IdentityOf(const std::filesystem::path& path) {
  FileIdentity identity;
  EXPECT_TRUE(QueryFileIdentity(PathText(path), &identity).ok());
  return identity;
}

TEST(FileIdentityTest, TellsOneVersionOfAFileFromAnother) {
  TempDir dir;
  const auto file = dir.File("p.json");
  EXPECT_FALSE(IdentityOf(file).exists);

  WriteBytes(file, "one");
  const FileIdentity first = IdentityOf(file);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 3u);
  EXPECT_EQ(IdentityOf(file), first) << "nothing changed";

  // Replaced by a rename, as a save or a sync client does it: same size.
  WriteBytes(dir.File("new.tmp"), "two");
  std::filesystem::rename(dir.File("new.tmp"), file);
  const FileIdentity renamed = IdentityOf(file);
  EXPECT_NE(renamed, first);

  // Written in place.
  WriteBytes(file, "three");
  EXPECT_NE(IdentityOf(file), renamed);
}

// One lock file per file, whatever name reaches it, and a name of any
// length gets one.
TEST(LockFilePathTest, BesideTheFileItselfWithANameThatFits) {
  TempDir dir;
  const std::string name = "p.json";
  const std::filesystem::path real = dir.File("real");
  std::filesystem::create_directory(real);
  WriteBytes(real / name, "{}");
  const std::string lock = LockFilePath(PathText(real / name)).ToUtf8();
  EXPECT_EQ(std::filesystem::path(lock).filename().string(), name + ".lock");
#if !defined(_WIN32)
  // A link to the file, and a path through a linked folder, lead to the
  // same lock as the file's own path; so does a file not made yet.
  std::filesystem::create_symlink(real / name, dir.File("link.json"));
  std::filesystem::create_directory_symlink(real, dir.File("folder"));
  EXPECT_EQ(LockFilePath(PathText(dir.File("link.json"))).ToUtf8(), lock);
  EXPECT_EQ(LockFilePath(PathText(dir.File("folder") / name)).ToUtf8(), lock);
  EXPECT_EQ(LockFilePath(PathText(dir.File("folder") / "new.json")).ToUtf8(),
            LockFilePath(PathText(real / "new.json")).ToUtf8());
#else
  // Names match without regard to letter case there: every spelling of the
  // file's name takes its one lock.
  EXPECT_EQ(LockFilePath(PathText(real / "P.JSON")).ToUtf8(), lock);
#endif
  // Names of 251 to 255 bytes: a shorter lock name, still one per file.
  const std::string long_a(251, 'a');
  const std::string long_b = std::string(250, 'a') + "b";
  const std::string lock_a = LockFilePath(PathText(real / long_a)).ToUtf8();
  const std::string lock_b = LockFilePath(PathText(real / long_b)).ToUtf8();
  EXPECT_LE(std::filesystem::path(lock_a).filename().string().size(), 255u);
  EXPECT_NE(lock_a, lock_b);
  FileLock held;
  FileError error;
  EXPECT_EQ(held.Acquire(utils::tessel_ustring(lock_a),
                         PathText(real / long_a), milliseconds(100), &error),
            LockResult::kLocked)
      << error.Description();
}

TEST(FileLockTest, OneHolderAtATimeAndTheLockFileStays) {
  TempDir dir;
  const auto guarded = PathText(dir.File("p.json"));
  const auto lock_path = PathText(dir.File("p.json.lock"));
  FileError error;
  FileLock first;
  ASSERT_EQ(first.Acquire(lock_path, guarded, milliseconds(100), &error),
            LockResult::kLocked);
  EXPECT_TRUE(first.held());

  // Another open of the lock file, as another process would make.
  FileLock second;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.Acquire(lock_path, guarded, milliseconds(100), &error),
            LockResult::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(100));
  EXPECT_FALSE(second.held());

  first.Release();
  EXPECT_FALSE(first.held());
  EXPECT_EQ(second.Acquire(lock_path, guarded, milliseconds(100), &error),
            LockResult::kLocked);
  second.Release();
  EXPECT_TRUE(std::filesystem::exists(dir.File("p.json.lock")));
}

TEST(FileLockTest, ALockFileThatCannotBeMadeIsAFailureWithItsReason) {
  TempDir dir;
  FileError error;
  FileLock lock;
  EXPECT_EQ(lock.Acquire(PathText(dir.File("missing/p.json.lock")),
                         PathText(dir.File("missing/p.json")),
                         milliseconds(100), &error),
            LockResult::kFailed);
  EXPECT_FALSE(error.ok());
  EXPECT_EQ(error.kind, FileErrorKind::kNotFound);
  EXPECT_FALSE(lock.held());
}

#if !defined(_WIN32)
// A new lock file shows no more than the file it guards, whatever the umask.
TEST(FileLockTest, ANewLockFileTakesTheGuardedFilesPermissionBits) {
  struct Case {
    const char* name;
    bool guarded_exists;
    mode_t guarded_mode;
    mode_t expected;
  };
  const Case cases[] = {
      {"guarded 0640", true, 0640, 0640},
      {"guarded 0600", true, 0600, 0600},
      {"guarded 0644", true, 0644, 0644},
      {"no guarded file", false, 0, 0600},
  };
  const mode_t old_umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto guarded = dir.File("p.json");
    if (c.guarded_exists) {
      WriteBytes(guarded, "{}");
      ASSERT_EQ(::chmod(guarded.c_str(), c.guarded_mode), 0);
    }
    FileError error;
    FileLock lock;
    ASSERT_EQ(lock.Acquire(PathText(dir.File("p.json.lock")), PathText(guarded),
                           milliseconds(100), &error),
              LockResult::kLocked);
    struct stat st;
    ASSERT_EQ(::stat(dir.File("p.json.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.expected);
  }
  ::umask(old_umask);
}
#endif

}  // namespace
}  // namespace platform
}  // namespace tessel
