/*
 * Exercises the file functions on real files in temporary folders, comparing bytes, permission
 * bits and the exact set of names in a folder, so that a stray file fails a test just as wrong
 * content does. Faults armed through the platform layer make a chosen step of a write fail.
 * Behaviour that depends on the system is tested in separate Windows and POSIX halves, and one
 * POSIX test writes from a child process so that the test process itself keeps its user.
 */
#include "tessel/foundation/file_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "tessel/platform/file_system.h"
#include "tessel/testing/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessel {
namespace utils {
namespace {

namespace fs = std::filesystem;
using platform::FileFault;
using testing::FromUnits;
using testing::PathText;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The names in a folder, so that a stray temporary file shows.
std::set<std::string> Names(const fs::path& folder) {
  // A directory iterator promises no order; the set makes the comparison with an expected list
  // independent of it.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// Removes all three write bits and keeps the rest, so 0644 becomes 0444. IsWritable looks at the
// owner's bit alone.
void MakeReadOnly(const fs::path& path) {
  fs::permissions(
      path,
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
}

// Clears a fault that a failed expectation left set.
class FileAccessTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::SetFileFaultForTesting(FileFault::kNone);
  }
  TempDir dir_;
};

// The folder is the case that separates the three queries: it exists and is writable but is not a
// regular file.
TEST_F(FileAccessTest, StatusQueries) {
  const fs::path file = dir_.File("file");
  const fs::path read_only = dir_.File("read-only");
  WriteBytes(file, "x");
  WriteBytes(read_only, "x");
  MakeReadOnly(read_only);
  struct Case {
    tessel_ustring path;
    bool exists, regular, writable;
  } cases[] = {
      {tessel_ustring(), false, false, false},
      {PathText(dir_.File("missing")), false, false, false},
      {PathText(file), true, true, true},
      {PathText(read_only), true, true, false},
      {PathText(dir_.path()), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.ToUtf8());
    EXPECT_EQ(EntryExists(c.path), c.exists);
    EXPECT_EQ(IsRegularFile(c.path), c.regular);
    EXPECT_EQ(IsWritable(c.path), c.writable);
  }
}

// Bad UTF-8 costs the whole text, not just the bad part: "ab" before a cut-off sequence is lost as
// well. The byte-order mark, the line ending and the inner NUL must all come through as units.
TEST_F(FileAccessTest, ReadsText) {
  struct Case {
    std::string bytes;
    tessel_ustring text;
  } cases[] = {
      {"", tessel_ustring()},
      {"\xFF", tessel_ustring()},
      {"ab\xE2\x82", tessel_ustring()},  // cut off
      {"\xEF\xBB\xBF{}", FromUnits({0xFEFF, '{', '}'})},
      {"Caf\xC3\xA9\r\n", FromUnits({'C', 'a', 'f', 0xE9, '\r', '\n'})},
      {std::string("a\0b", 3), FromUnits({'a', 0, 'b'})},
  };
  const fs::path file = dir_.File("text");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    WriteBytes(file, c.bytes);
    EXPECT_EQ(ReadTextFile(PathText(file)), c.text);
  }
}

TEST_F(FileAccessTest, ReadsExactBytesWithTrailingZero) {
  // Several megabytes of every byte value, so that reading must loop.
  std::string bytes(5 * 1024 * 1024 + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The pattern is fixed, so a failure repeats exactly: byte 0 is 0, and byte 1 is 7919 >> 3 =
    // 989, which keeps its low eight bits, 0xDD.
    bytes[i] = static_cast<char>((i * 7919) >> 3);
  }
  const fs::path file = dir_.File("data");
  WriteBytes(file, bytes);
  std::uint64_t length = 0;
  std::unique_ptr<char[]> data(ReadFileBytes(PathText(file), &length));
  ASSERT_NE(data, nullptr);
  // Fatal on purpose: the next lines read bytes.size() + 1 bytes of the buffer, which is only
  // valid when the lengths agree.
  ASSERT_EQ(length, bytes.size());
  EXPECT_EQ(std::string(data.get(), bytes.size()), bytes);
  EXPECT_EQ(data[bytes.size()], '\0');

  // An empty file still gives a buffer, holding just the final zero. That is how a caller of
  // ReadFileBytes tells it from a failure, which ReadTextFile does not let it do. The null length
  // is accepted here.
  WriteBytes(file, "");
  data.reset(ReadFileBytes(PathText(file), nullptr));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[0], '\0');
}

TEST_F(FileAccessTest, MissingFileOrFolderReadsNothing) {
  for (const fs::path& path :
       {dir_.File("missing"), dir_.File("missing-folder") / "file",
        dir_.path()}) {
    SCOPED_TRACE(path.string());
    // A value that no read here would produce, so that any store to the length on failure shows.
    std::uint64_t length = 99;
    EXPECT_EQ(ReadFileBytes(PathText(path), &length), nullptr);
    EXPECT_EQ(length, 99u);
    EXPECT_TRUE(ReadTextFile(PathText(path)).IsEmpty());
  }
  EXPECT_EQ(ReadFileBytes(tessel_ustring(), nullptr), nullptr);
  EXPECT_TRUE(ReadTextFile(tessel_ustring()).IsEmpty());
  // Asking for missing files must not create them, nor the missing folder.
  EXPECT_TRUE(Names(dir_.path()).empty());
}

TEST_F(FileAccessTest, WritesUtf8WithoutByteOrderMark) {
  const fs::path file = dir_.File("prefs.json");
  // U+00E9 takes two bytes in UTF-8, C3 A9, so the four units become five bytes; the line feed
  // stays a single byte on every system.
  ASSERT_TRUE(WriteTextFile(FromUnits({'"', 0xE9, '"', '\n'}), PathText(file)));
  EXPECT_EQ(ReadBytes(file), "\"\xC3\xA9\"\n");
  // A shorter text replaces the whole file; an unpaired surrogate is written
  // in its three-byte form.
  ASSERT_TRUE(WriteTextFile(FromUnits({0xD800}), PathText(file)));
  EXPECT_EQ(ReadBytes(file), "\xED\xA0\x80");
  // An empty text is a valid write with a count of 0: it empties the file rather than failing or
  // deleting it.
  ASSERT_TRUE(WriteTextFile(tessel_ustring(), PathText(file)));
  EXPECT_EQ(ReadBytes(file), "");
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"prefs.json"});
}

TEST_F(FileAccessTest, WritesLargeContent) {
  std::string bytes(9 * 1024 * 1024 + 3, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The first term repeats every 256 bytes; the second moves the pattern on by one every 2048.
    // Byte 0 is 0 and byte 2048 is 1, so neighbouring blocks differ and a repeated one would show.
    bytes[i] = static_cast<char>(i * 31 + (i >> 11));
  }
  const fs::path file = dir_.File("big");
  ASSERT_TRUE(WriteFileBytes(
      bytes.data(), static_cast<std::uint32_t>(bytes.size()), PathText(file)));
  EXPECT_EQ(ReadBytes(file), bytes);
}

TEST_F(FileAccessTest, ReplacesReadOnlyFileWithWritableOne) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old content");
  MakeReadOnly(file);
  // IsWritable reports the mode bit rather than trying to open the file, so this holds even when
  // the tests run as root.
  ASSERT_FALSE(IsWritable(PathText(file)));
  ASSERT_TRUE(WriteFileBytes("new", 3, PathText(file)));
  EXPECT_EQ(ReadBytes(file), "new");
  EXPECT_TRUE(IsWritable(PathText(file)));
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"prefs.json"});
}

// The paths fail for different reasons. With the trailing separator the path means a folder called
// "name", so no file of that name may appear either.
TEST_F(FileAccessTest, WriteThatCannotCreateCreatesNothing) {
  const fs::path folder = dir_.File("folder");
  fs::create_directory(folder);
  WriteBytes(folder / "inside", "kept");
  struct Case {
    const char* what;
    tessel_ustring path;
  } cases[] = {
      {"empty path", tessel_ustring()},
      {"missing folder", PathText(dir_.File("missing") / "prefs.json")},
      {"folder", PathText(folder)},
      {"trailing separator", PathText(dir_.File("name") / "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(WriteFileBytes("x", 1, c.path));
    EXPECT_FALSE(WriteTextFile("x", c.path));
  }
  // Checked once after all the cases: neither a target nor a temporary file was left in the
  // parent, and the existing folder kept its content.
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"folder"});
  EXPECT_EQ(Names(folder), std::set<std::string>{"inside"});
}

TEST_F(FileAccessTest, PathWithNulNamesNothing) {
  const fs::path file = dir_.File("prefs");
  WriteBytes(file, "old");
  tessel_ustring path = PathText(file);
  // The path is now "prefs", NUL, "x". Passed on as a C string it would end at the NUL and reach
  // the real file "prefs", which the last check shows was neither replaced nor deleted.
  path.Append(FromUnits({0, 'x'}));
  EXPECT_FALSE(EntryExists(path));
  EXPECT_EQ(ReadFileBytes(path, nullptr), nullptr);
  EXPECT_FALSE(WriteFileBytes("new", 3, path));
  RemoveFile(path);
  EXPECT_EQ(ReadBytes(file), "old");
}

// The folder is empty, so it must survive because of its kind and not because of what it holds.
// The missing and empty paths only have to return quietly.
TEST_F(FileAccessTest, RemoveFileDeletesRegularFilesOnly) {
  const fs::path file = dir_.File("file");
  const fs::path read_only = dir_.File("read-only");
  const fs::path folder = dir_.File("folder");
  WriteBytes(file, "x");
  WriteBytes(read_only, "x");
  MakeReadOnly(read_only);
  fs::create_directory(folder);
  RemoveFile(PathText(file));
  RemoveFile(PathText(read_only));
  RemoveFile(PathText(folder));
  RemoveFile(PathText(dir_.File("missing")));
  RemoveFile(tessel_ustring());
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"folder"});
}

// Each step of a replacement fails in turn: the old file keeps its bytes and
// its read-only state, no temporary file is left, and the fault is spent.
TEST_F(FileAccessTest, FailedStepLeavesOldFileAsItWas) {
  // The count of 13 keeps the bytes after the NUL, which a plain literal would drop. The space
  // after \xFF also ends the escape; without it the "c" of "content" would be read as another hex
  // digit.
  const std::string old_bytes("old\0\xFF content", 13);
  for (bool read_only : {false, true}) {
    for (FileFault step :
         {FileFault::kCreate, FileFault::kWrite, FileFault::kSetPermissions,
          FileFault::kFlush, FileFault::kRename}) {
      SCOPED_TRACE(::testing::Message() << "read-only " << read_only
                                        << ", step " << static_cast<int>(step));
      // A folder for each combination, so that the set of names is exact and a read-only file of
      // an earlier round is not in the way.
      TempDir dir;
      const fs::path file = dir.File("prefs.json");
      WriteBytes(file, old_bytes);
      if (read_only) MakeReadOnly(file);

      platform::SetFileFaultForTesting(step);
      EXPECT_FALSE(WriteTextFile("new content", PathText(file)));
      EXPECT_EQ(ReadBytes(file), old_bytes);
      EXPECT_EQ(IsWritable(PathText(file)), !read_only);
      EXPECT_EQ(Names(dir.path()), std::set<std::string>{"prefs.json"});

      // The same call now succeeds, which shows that the armed step alone caused the failure and
      // that the failed attempt left nothing that blocks the next one.
      EXPECT_TRUE(WriteTextFile("new content", PathText(file)));
      EXPECT_EQ(ReadBytes(file), "new content");
    }
  }
}

// With no old file to fall back on, failure has to leave the folder empty. The permissions step is
// in the list because a new file must pass through it too.
TEST_F(FileAccessTest, FailedFirstWriteCreatesNothing) {
  for (FileFault step :
       {FileFault::kCreate, FileFault::kWrite, FileFault::kSetPermissions,
        FileFault::kFlush, FileFault::kRename}) {
    SCOPED_TRACE(static_cast<int>(step));
    platform::SetFileFaultForTesting(step);
    EXPECT_FALSE(WriteTextFile("new", PathText(dir_.File("prefs.json"))));
    EXPECT_TRUE(Names(dir_.path()).empty());
  }
}

#if defined(_WIN32)

// Keeps a file open until the end of the scope, as another program would. `share` says what other
// opens are allowed meanwhile. CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so
// both checks compare with that.
class OpenHandle {
 public:
  OpenHandle(const fs::path& path, DWORD access, DWORD share)
      : handle_(::CreateFileW(path.wstring().c_str(), access, share, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OpenHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// Neither handle grants FILE_SHARE_DELETE, so Windows does not let another file take the place of
// the open one. Reading depends on the access already held: a handle open for writing blocks it,
// one open for reading does not.
TEST_F(FileAccessTest, FileOpenElsewhere) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  {
    // Another writer: not read, and not replaced.
    OpenHandle writer(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // Without an open handle the refusals below would prove nothing.
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(ReadFileBytes(PathText(file), nullptr), nullptr);
    EXPECT_TRUE(ReadTextFile(PathText(file)).IsEmpty());
    EXPECT_FALSE(WriteFileBytes("new", 3, PathText(file)));
  }
  {
    // Another reader that shares reading: read, but not replaced.
    OpenHandle reader(file, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.valid());
    EXPECT_EQ(ReadTextFile(PathText(file)), tessel_ustring("old"));
    EXPECT_FALSE(WriteFileBytes("new", 3, PathText(file)));
  }
  // Both handles are closed by now, so the test's own read cannot be refused.
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"prefs.json"});
}

#else  // POSIX

// stat follows links, so for a link this is the mode of its target. The mask drops the file-type
// bits: 0100644 becomes 0644.
mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// Only the owner's write bit is added, and only where it was clear: 0444 | 0200 is 0644, and 0400
// becomes 0600. 0606 shows that unusual modes are not tidied up. Each round leaves the file
// writable by its owner, so the next one can refill it.
TEST_F(FileAccessTest, KeepsPermissionsButReadOnly) {
  struct Case {
    mode_t before, after;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0755},
               {0444, 0644}, {0400, 0600}, {0606, 0606}};
  const fs::path file = dir_.File("prefs.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.before);
    WriteBytes(file, "old");
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    ASSERT_TRUE(WriteFileBytes("new", 3, PathText(file)));
    EXPECT_EQ(ModeOf(file), c.after);
    EXPECT_EQ(ReadBytes(file), "new");
  }
}

TEST_F(FileAccessTest, NewFileGetsDefaultPermissions) {
  for (mode_t mask : {022, 077, 0}) {
    SCOPED_TRACE(::testing::Message() << std::oct << mask);
    // The name holds the mask in decimal, new-18, new-63 and new-0, so each round creates a file
    // that was not there before.
    const fs::path file = dir_.File("new-" + std::to_string(mask));
    // The mask belongs to the whole process. It is put back before the assertion, which returns
    // from the test when it fails. The expected modes are 0644, 0600 and 0666.
    const mode_t saved = ::umask(mask);
    const bool written = WriteFileBytes("x", 1, PathText(file));
    ::umask(saved);
    ASSERT_TRUE(written);
    EXPECT_EQ(ModeOf(file), 0666 & ~mask);
  }
}

// The link stays a link and the file it names, in its own folder, gets the
// content.
TEST_F(FileAccessTest, SymbolicLinkStaysAndTargetIsReplaced) {
  const fs::path real_folder = dir_.File("real");
  const fs::path link_folder = dir_.File("links");
  fs::create_directory(real_folder);
  fs::create_directory(link_folder);
  const fs::path target = real_folder / "prefs.json";
  WriteBytes(target, "old");
  ::chmod(target.c_str(), 0640);
  const fs::path link = link_folder / "prefs.json";
  const fs::path chained = link_folder / "chained";
  // A relative link is resolved from the folder that holds it, not from the current one, so
  // "chained" leads to links/prefs.json and from there to real/prefs.json.
  fs::create_symlink("../real/prefs.json", link);
  fs::create_symlink("prefs.json", chained);

  ASSERT_TRUE(WriteFileBytes("new", 3, PathText(link)));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_EQ(ModeOf(target), 0640u);

  ASSERT_TRUE(WriteFileBytes("newer", 5, PathText(chained)));
  EXPECT_TRUE(fs::is_symlink(chained));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "newer");

  // A dangling link is refused and its target is not created.
  const fs::path dangling = link_folder / "dangling";
  fs::create_symlink("../real/created.json", dangling);
  EXPECT_FALSE(WriteFileBytes("made", 4, PathText(dangling)));
  EXPECT_TRUE(fs::is_symlink(dangling));

  // Both folders are listed, since a leftover temporary file could lie beside the link or beside
  // its target.
  EXPECT_EQ(Names(real_folder), std::set<std::string>{"prefs.json"});
  EXPECT_EQ(Names(link_folder),
            (std::set<std::string>{"chained", "dangling", "prefs.json"}));

  // A loop of links names no file.
  fs::create_symlink("loop-b", link_folder / "loop-a");
  fs::create_symlink("loop-a", link_folder / "loop-b");
  EXPECT_FALSE(WriteFileBytes("x", 1, PathText(link_folder / "loop-a")));
}

// Replaces the file at args[0] with "new" as an unprivileged user, since
// root passes every permission check. Exits 1 when that succeeded, 0 when it
// failed, 2 when it could not give up root.
TESSEL_TEST_CHILD(write_unprivileged) {
  constexpr uid_t kNobody = 65534;
  // The group goes first: once the user is no longer root, the process may not change its group.
  if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    return 2;
  }
  return WriteFileBytes("new", 3, tessel_ustring(args.at(0))) ? 1 : 0;
}

TEST_F(FileAccessTest, ReadOnlyFolderKeepsOldFile) {
  const fs::path folder = dir_.File("folder");
  fs::create_directory(folder);
  const fs::path file = folder / "prefs.json";
  WriteBytes(file, "old");
  // Lets the child's user pass through the temporary folder; otherwise the write could fail before
  // it reached the folder under test.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  // Without write permission on the folder no entry can be created or renamed in it, which a
  // replacement needs.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  // The file itself is writable by everyone, so writing into it directly would succeed. The
  // expected failure thus shows that the content is never changed in place.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  EXPECT_EQ(testing::RunChild("write_unprivileged", {file.string()}), 0);
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(Names(folder), std::set<std::string>{"prefs.json"});

  // The same folder made writable: the same process can replace the file.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // 1 is the child's code for a successful write; 2 would mean that it was still root and had
  // tested nothing.
  EXPECT_EQ(testing::RunChild("write_unprivileged", {file.string()}), 1);
  EXPECT_EQ(ReadBytes(file), "new");
}

// A plain open of a pipe for reading waits until a writer appears, and there is none here, so the
// read has to turn the pipe away without waiting. The write must refuse it as well rather than put
// a regular file in its place.
TEST_F(FileAccessTest, PipeIsNotRead) {
  const fs::path pipe = dir_.File("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(ReadFileBytes(PathText(pipe), nullptr), nullptr);
  EXPECT_FALSE(IsRegularFile(PathText(pipe)));
  EXPECT_FALSE(WriteFileBytes("x", 1, PathText(pipe)));
}

#endif

}  // namespace
}  // namespace utils
}  // namespace tessel
