// The environment's file operations: the failure each reports, leftovers of
// earlier replacements, and `.bad` copies. Runs natively and under Wine.
#include "tessel/platform/env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "tessel/platform/file_names.h"
#include "tessel/platform/file_system.h"
#include "tessel/testing/fault_env.h"
#include "tessel/testing/test_support.h"

#if defined(_WIN32)
#include <windows.h>
// After windows.h:
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tessel {
namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::PathText;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;
using utils::tessel_ustring;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

#if defined(_WIN32)
using NativeName = std::wstring;
NativeName Native(const std::string& name) {
  return NativeName(name.begin(), name.end());
}
#else
using NativeName = std::string;
NativeName Native(const std::string& name) { return name; }
#endif

// The temporary name a writer `pid` gives a replacement of `target`.
std::string TempNameFor(const std::string& target, std::uint32_t pid) {
  const NativeName name = Native(target);
  return TempFileName(NameHash(name.data(), name.size()), pid);
}

void MakeReadOnly(const fs::path& path) {
  fs::permissions(
      path,
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
      fs::perm_options::remove);
}

bool IsReadOnly(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_write) ==
         fs::perms::none;
}

// Makes a symbolic link, or says why not (an unprivileged Windows account
// may not make one).
bool MakeLink(const fs::path& target, const fs::path& link) {
#if defined(_WIN32)
  constexpr DWORD kAllowUnprivilegedCreate = 0x2;
  return ::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                               kAllowUnprivilegedCreate) != 0;
#else
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
#endif
}

class EnvTest : public ::testing::Test {
 protected:
  testing::FaultEnv env_;
  ScopedEnvForTesting use_env_{&env_};
  TempDir dir_;
};

TEST(FileErrorTest, KindsAndDescriptions) {
  struct Case {
    FileError error;
    FileErrorKind kind;
    const char* description;
  } cases[] = {
      {FileError(), FileErrorKind::kNone, "ok"},
      {testing::NoSpaceError(), FileErrorKind::kNoSpace, "no space left"},
      {testing::AccessDeniedError(), FileErrorKind::kPermissionDenied,
       "permission denied"},
      {testing::SharingViolationError(), FileErrorKind::kSharingViolation,
       "sharing violation"},
      {testing::IoError(), FileErrorKind::kIoError, "input/output error"},
      {FileError::Of(FileErrorKind::kTooLarge), FileErrorKind::kTooLarge,
       "too large"},
      // A code of 0 is still a failure.
      {FileError::FromSystemCode(0), FileErrorKind::kOther, "system error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.kind, c.kind);
    EXPECT_EQ(c.error.ok(), c.kind == FileErrorKind::kNone);
    EXPECT_STREQ(c.error.Description(), c.description);
  }
  // The system's code is kept as it was given.
  EXPECT_NE(testing::NoSpaceError().system_code, 0u);
}

TEST_F(EnvTest, ReadReportsWhy) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "0123456789");
  fs::create_directory(dir_.File("folder"));
  struct Case {
    fs::path path;
    std::uint64_t limit;
    FileErrorKind kind;
  } cases[] = {
      {file, 10, FileErrorKind::kNone},
      {file, 9, FileErrorKind::kTooLarge},
      {dir_.File("missing"), 100, FileErrorKind::kNotFound},
      {dir_.File("no-folder") / "prefs.json", 100, FileErrorKind::kNotFound},
      {dir_.File("folder"), 100, FileErrorKind::kNotRegularFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::unique_ptr<char[]> data;
    std::uint64_t size = 77;
    const FileError error =
        GetEnv()->ReadWholeFile(PathText(c.path), c.limit, &data, &size);
    EXPECT_EQ(error.kind, c.kind) << error.Description();
    if (c.kind == FileErrorKind::kNone) {
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::string(data.get(), size), "0123456789");
      EXPECT_EQ(data[size], '\0');
    } else {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 77u);
    }
  }
}

// An environment that replaces one file with "new" while a whole-file read
// of it holds the file open (between its open and its read steps), as a
// save in another process may.
class ReplaceDuringRead : public Env {
 public:
  explicit ReplaceDuringRead(tessel_ustring path) : path_(std::move(path)) {}

  FileError BeforeStep(FileStep step, const tessel_ustring& path) override {
    if (step == FileStep::kRead && !replaced_) {
      replaced_ = true;
      replace_error_ = ReplaceFileContent(path_, "new", 3);
    }
    return Env::BeforeStep(step, path);
  }
  bool replaced() const { return replaced_; }
  FileError replace_error() const { return replace_error_; }

 private:
  tessel_ustring path_;
  bool replaced_ = false;
  FileError replace_error_;
};

// A reader does not hold up a save: the replacement goes through while the
// file is open for reading, and the reader gets the bytes it opened.
TEST(EnvReadTest, ReplaceGoesThroughWhileTheFileIsRead) {
  TempDir dir;
  const fs::path file = dir.File("prefs.json");
  WriteBytes(file, "old");
  ReplaceDuringRead env(PathText(file));
  ScopedEnvForTesting use_env(&env);
  std::unique_ptr<char[]> data;
  std::uint64_t size = 0;
  const FileError read =
      GetEnv()->ReadWholeFile(PathText(file), 100, &data, &size);
  ASSERT_TRUE(read.ok()) << read.Description() << " " << read.system_code;
  ASSERT_TRUE(env.replaced());
  EXPECT_TRUE(env.replace_error().ok())
      << env.replace_error().Description() << " "
      << env.replace_error().system_code;
  EXPECT_EQ(std::string(data.get(), size), "old");
  EXPECT_EQ(ReadBytes(file), "new");
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"prefs.json"});
}

// A sparse file far beyond memory is turned away from its size alone.
TEST_F(EnvTest, HugeSparseFileIsTooLargeBeforeAnyAllocation) {
  const fs::path file = dir_.File("huge.json");
  WriteBytes(file, "");
  std::error_code ec;
  fs::resize_file(file, std::uint64_t{40} << 30, ec);
  if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
  std::unique_ptr<char[]> data;
  std::uint64_t size = 0;
  const FileError error =
      GetEnv()->ReadWholeFile(PathText(file), 64 << 20, &data, &size);
  EXPECT_EQ(error.kind, FileErrorKind::kTooLarge);
  EXPECT_EQ(error.system_code, 0u);
  EXPECT_EQ(data, nullptr);
}

// Failures injected at each step of a read and a replacement come back with
// their kind and code, and leave the file as it was.
TEST_F(EnvTest, InjectedFailuresKeepTheirReason) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  const FileError errors[] = {testing::NoSpaceError(),
                              testing::AccessDeniedError(), testing::IoError(),
                              testing::SharingViolationError()};
  for (const FileError& injected : errors) {
    SCOPED_TRACE(injected.Description());
    for (FileStep step : {FileStep::kOpen, FileStep::kRead}) {
      env_.FailStep(step, injected);
      std::unique_ptr<char[]> data;
      std::uint64_t size = 0;
      EXPECT_EQ(GetEnv()->ReadWholeFile(PathText(file), 100, &data, &size),
                injected);
      EXPECT_EQ(data, nullptr);
    }
    for (FileStep step :
         {FileStep::kCreate, FileStep::kWrite, FileStep::kSetPermissions,
          FileStep::kFlush, FileStep::kRename}) {
      SCOPED_TRACE(FileStepName(step));
      env_.FailStep(step, injected);
      EXPECT_EQ(GetEnv()->ReplaceFileContent(PathText(file), "new", 3),
                injected);
      EXPECT_EQ(ReadBytes(file), "old");
      EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"prefs.json"});
    }
  }
}

TEST_F(EnvTest, ReplaceRunsItsStepsInOrder) {
  const fs::path file = dir_.File("prefs.json");
  ASSERT_TRUE(GetEnv()->ReplaceFileContent(PathText(file), "a", 1).ok());
  const std::vector<FileStep> expected = {
      FileStep::kCreate, FileStep::kWrite,  FileStep::kSetPermissions,
      FileStep::kFlush,  FileStep::kRename, FileStep::kFolderFlush};
  const std::vector<FileStep> steps = env_.steps();
#if defined(_WIN32)
  // Windows clears the old file's read-only state first.
  EXPECT_EQ(std::multiset<FileStep>(steps.begin(), steps.end()),
            std::multiset<FileStep>(expected.begin(), expected.end()));
  EXPECT_EQ(steps.back(), FileStep::kFolderFlush);
#else
  EXPECT_EQ(steps, expected);
#endif
  EXPECT_EQ(ReadBytes(file), "a");
}

TEST_F(EnvTest, ReplaceReportsWhy) {
  fs::create_directory(dir_.File("folder"));
  struct Case {
    fs::path path;
    FileErrorKind kind;
  } cases[] = {
      {dir_.File("folder"), FileErrorKind::kNotRegularFile},
      {dir_.File("no-folder") / "prefs.json", FileErrorKind::kNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(GetEnv()->ReplaceFileContent(PathText(c.path), "x", 1).kind,
              c.kind);
  }
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"folder"});
}

// A link whose target is missing is refused the same way on every platform
// that shows it: nothing is created where it points, and the link stays.
// (Wine does not show the host's dangling links at all: there the name looks
// free and is taken by a regular file, which still creates nothing at the
// target.)
TEST_F(EnvTest, DanglingLinkIsRefused) {
  const fs::path link = dir_.File("prefs.json");
  const fs::path target = dir_.File("elsewhere.json");
  if (!MakeLink(target, link)) {
    GTEST_SKIP() << "cannot make symbolic links here";
  }
  const bool visible = fs::is_symlink(link);
  const FileError error = GetEnv()->ReplaceFileContent(PathText(link), "x", 1);
  EXPECT_FALSE(fs::exists(target));
  if (!visible) return;
  EXPECT_EQ(error.kind, FileErrorKind::kBadLink);
  EXPECT_TRUE(fs::is_symlink(link));
  std::unique_ptr<char[]> data;
  std::uint64_t size = 0;
  EXPECT_EQ(GetEnv()->ReadWholeFile(PathText(link), 100, &data, &size).kind,
            FileErrorKind::kNotFound);
  bool copied = true;
  EXPECT_TRUE(GetEnv()->KeepBadCopy(PathText(link), &copied).ok());
  EXPECT_FALSE(copied);
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"prefs.json"});
}

TEST_F(EnvTest, DeleteReportsWhyAndKeepsReadOnlyState) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "x");
  MakeReadOnly(file);
  fs::create_directory(dir_.File("folder"));

  env_.FailStep(FileStep::kDelete, testing::SharingViolationError());
  EXPECT_EQ(GetEnv()->DeleteRegularFile(PathText(file)),
            testing::SharingViolationError());
  EXPECT_TRUE(IsReadOnly(file));
  EXPECT_EQ(ReadBytes(file), "x");

  EXPECT_EQ(GetEnv()->DeleteRegularFile(PathText(dir_.File("folder"))).kind,
            FileErrorKind::kNotRegularFile);
  EXPECT_EQ(GetEnv()->DeleteRegularFile(PathText(dir_.File("missing"))).kind,
            FileErrorKind::kNotFound);
  EXPECT_TRUE(GetEnv()->DeleteRegularFile(PathText(file)).ok());
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"folder"});
}

// --- Leftovers of earlier replacements ---------------------------------------

// Leaves a temporary of a replacement of args[1] in folder args[0] under
// this process's id, then exits as a killed writer would have.
TESSEL_TEST_CHILD(leave_temp) {
  const fs::path folder = fs::u8path(args.at(0));
  const std::string name =
      TempNameFor(args.at(1), Env::Default()->CurrentProcessId());
  WriteBytes(folder / name, "half");
  return fs::exists(folder / name) ? 0 : 1;
}

// Replaces args[0] and dies just before the rename, as a writer killed
// there would: its temporary stays behind.
TESSEL_TEST_CHILD(die_before_rename) {
  struct DyingEnv : Env {
    FileError BeforeStep(FileStep step, const tessel_ustring&) override {
      if (step == FileStep::kRename) std::_Exit(3);
      return FileError();
    }
  } env;
  SetEnvForTesting(&env);
  GetEnv()->ReplaceFileContent(tessel_ustring(args.at(0)), "lost", 4);
  return 0;
}

// Saves killed midway leave temporaries under the names the replacement
// gives them; the next save of the same file clears them all.
TEST_F(EnvTest, LeftoversOfKilledSavesAreRemoved) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  WriteBytes(dir_.File("other.json"), "other");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(testing::RunChild("die_before_rename", {file.u8string()}), 3);
  }
  EXPECT_EQ(Names(dir_.path()).size(), 5u);
  EXPECT_EQ(ReadBytes(file), "old");
  ASSERT_TRUE(GetEnv()->ReplaceFileContent(PathText(file), "new", 3).ok());
  EXPECT_EQ(Names(dir_.path()),
            (std::set<std::string>{"other.json", "prefs.json"}));
  EXPECT_EQ(ReadBytes(file), "new");
}

TEST_F(EnvTest, ReplaceRemovesLeftoversOfGoneWritersOnly) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  constexpr std::uint32_t kGone = 0x7ffffff0;  // marked gone below
  constexpr std::uint32_t kAlive = 0x7ffffff4;
  // A live writer's temporary counts as alive only while the system says
  // the process exists; pretend it does.
  struct AliveEnv : testing::FaultEnv {
    bool ProcessExists(std::uint32_t pid) override {
      return pid == kAlive || FaultEnv::ProcessExists(pid);
    }
  } alive_env;
  alive_env.MarkProcessGone(kGone);
  ScopedEnvForTesting use(&alive_env);

  const std::string gone = TempNameFor("prefs.json", kGone);
  const std::string alive = TempNameFor("prefs.json", kAlive);
  const std::string own =
      TempNameFor("prefs.json", alive_env.CurrentProcessId());
  const std::string other_file = TempNameFor("shared.json", kGone);
  const std::string gone_folder = TempNameFor("prefs.json", kGone);
  const std::set<std::string> foreign = {
      "notes.tmp",
      ".tessel-1-2-3.tmp",                        // no target hash
      gone.substr(0, gone.size() - 4) + ".tmpx",  // another suffix
      "x" + gone,                                 // another prefix
      other_file,                                 // another file's leftover
      alive,                                      // its writer still runs
      own,                                        // this process's, in use
  };
  for (const std::string& name : foreign) WriteBytes(dir_.File(name), "x");
  WriteBytes(dir_.File(gone), "half");
  fs::create_directory(dir_.File("sub"));
  fs::create_directory(dir_.File("sub") / gone_folder);  // a folder: not ours

  ASSERT_EQ(
      testing::RunChild("leave_temp", {dir_.path().u8string(), "prefs.json"}),
      0);
  std::set<std::string> before = Names(dir_.path());
  EXPECT_EQ(before.size(), foreign.size() + 4);  // prefs, gone, sub, child's

  ASSERT_TRUE(GetEnv()->ReplaceFileContent(PathText(file), "new", 3).ok());
  std::set<std::string> expected = foreign;
  expected.insert("prefs.json");
  expected.insert("sub");
  EXPECT_EQ(Names(dir_.path()), expected);
  EXPECT_EQ(Names(dir_.File("sub")), std::set<std::string>{gone_folder});

  // An hour later the live writers' temporaries count as abandoned too.
  alive_env.AdvanceClock(kLeftoverMaxAgeMillis + 60 * 1000);
  ASSERT_TRUE(GetEnv()->ReplaceFileContent(PathText(file), "newer", 5).ok());
  expected.erase(alive);
  expected.erase(own);
  EXPECT_EQ(Names(dir_.path()), expected);
  EXPECT_EQ(ReadBytes(file), "newer");
}

// --- .bad copies
// ---------------------------------------------------------------

TEST_F(EnvTest, BadCopyKeepsBytesAndReplacesOlderCopy) {
  const fs::path file = dir_.File("prefs.json");
  const std::string bytes =
      "not json \xFF\x00 at all" + std::string(200000, 'z');
  WriteBytes(file, bytes);
  WriteBytes(dir_.File("prefs.json.bad"), "older copy");
  bool copied = false;
  tessel_ustring copy_path;
  ASSERT_TRUE(GetEnv()->KeepBadCopy(PathText(file), &copied, &copy_path).ok());
  EXPECT_TRUE(copied);
  // The path may come back in the system's own spelling (Windows).
  EXPECT_TRUE(fs::equivalent(fs::u8path(copy_path.ToUtf8()),
                             dir_.File("prefs.json.bad")))
      << copy_path.ToUtf8();
  EXPECT_EQ(ReadBytes(dir_.File("prefs.json.bad")), bytes);
  EXPECT_EQ(ReadBytes(file), bytes);
  EXPECT_EQ(Names(dir_.path()),
            (std::set<std::string>{"prefs.json", "prefs.json.bad"}));
}

TEST_F(EnvTest, BareNamesInTheCurrentFolderAreReplacedAndKept) {
  // The host's own folder, with files named without any folder part.
  const fs::path before = fs::current_path();
  fs::current_path(dir_.path());
  const tessel_ustring name("prefs.json");
  for (const char* content : {"{\"a\": 1}", "{\"a\": 2}"}) {
    SCOPED_TRACE(content);
    const FileError error =
        GetEnv()->ReplaceFileContent(name, content, std::strlen(content));
    EXPECT_TRUE(error.ok()) << error.Description() << " " << error.system_code;
    EXPECT_EQ(ReadBytes(dir_.File("prefs.json")), content);
  }
  bool copied = false;
  const FileError kept = GetEnv()->KeepBadCopy(name, &copied);
  fs::current_path(before);
  EXPECT_TRUE(kept.ok()) << kept.Description() << " " << kept.system_code;
  EXPECT_TRUE(copied);
  EXPECT_EQ(ReadBytes(dir_.File("prefs.json.bad")), "{\"a\": 2}");
  EXPECT_EQ(Names(dir_.path()),
            (std::set<std::string>{"prefs.json", "prefs.json.bad"}));
}

TEST_F(EnvTest, NothingToKeepIsNotAFailure) {
  WriteBytes(dir_.File("empty.json"), "");
  for (const char* name : {"missing.json", "empty.json"}) {
    SCOPED_TRACE(name);
    bool copied = true;
    EXPECT_TRUE(GetEnv()->KeepBadCopy(PathText(dir_.File(name)), &copied).ok());
    EXPECT_FALSE(copied);
  }
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"empty.json"});
}

TEST_F(EnvTest, FailedBadCopyKeepsOlderCopy) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "bad bytes");
  WriteBytes(dir_.File("prefs.json.bad"), "older");
  for (FileStep step :
       {FileStep::kOpen, FileStep::kCreate, FileStep::kRead, FileStep::kWrite,
        FileStep::kSetPermissions, FileStep::kFlush, FileStep::kRename}) {
    SCOPED_TRACE(FileStepName(step));
    env_.FailStep(step, testing::NoSpaceError());
    bool copied = true;
    EXPECT_EQ(GetEnv()->KeepBadCopy(PathText(file), &copied),
              testing::NoSpaceError());
    EXPECT_FALSE(copied);
    EXPECT_EQ(ReadBytes(dir_.File("prefs.json.bad")), "older");
    EXPECT_EQ(Names(dir_.path()),
              (std::set<std::string>{"prefs.json", "prefs.json.bad"}));
  }
}

// Names too long for ".bad" get a shorter form that still fits, is told
// apart from another long name with the same start, and does not break a
// character in two.
TEST_F(EnvTest, LongNamesGetAShorterBadName) {
  const std::string start(230, 'n');
  struct Case {
    std::string name;
    bool shortened;
  } cases[] = {
      {std::string(251, 'a'), false},
      {start + std::string(22, 'b'), true},                 // 252
      {start + std::string(25, 'c'), true},                 // 255
      {start + std::string(11, 'd') + "\xC3\xA9\xC3\xA9" +  // é at the cut
           std::string(10, 'd'),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const fs::path file = dir_.path() / fs::u8path(c.name);
    {
      std::ofstream probe(file);
      if (!probe) GTEST_SKIP() << "names of 255 bytes are refused here";
    }
    WriteBytes(file, "bad " + c.name);
    tessel_ustring copy_path;
    bool copied = false;
    const FileError error =
        GetEnv()->KeepBadCopy(PathText(file), &copied, &copy_path);
    ASSERT_TRUE(error.ok()) << error.Description() << " " << error.system_code;
    ASSERT_TRUE(copied);
    const std::string copy_name =
        fs::path(copy_path.ToUtf8()).filename().u8string();
    if (c.shortened) {
      EXPECT_EQ(copy_name.substr(copy_name.size() - 4), ".bad");
      EXPECT_LE(copy_name.size(), 255u);
      EXPECT_EQ(copy_name.find(start), 0u);
      EXPECT_NE(copy_name.find('~'), std::string::npos);
    } else {
      EXPECT_EQ(copy_name, c.name + ".bad");
    }
    EXPECT_EQ(ReadBytes(dir_.path() / fs::u8path(copy_name)), "bad " + c.name);
  }
  // One copy per file: the shortened names did not collide.
  EXPECT_EQ(Names(dir_.path()).size(), 2 * (sizeof cases / sizeof cases[0]));
}

#if defined(_WIN32)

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

// Another opener that excludes us is reported as a sharing violation, by
// the read and by the replacement, which leaves nothing behind.
TEST_F(EnvTest, FileOpenElsewhereIsASharingViolation) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  {
    OpenHandle writer(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer.valid());
    std::unique_ptr<char[]> data;
    std::uint64_t size = 0;
    EXPECT_EQ(GetEnv()->ReadWholeFile(PathText(file), 100, &data, &size).kind,
              FileErrorKind::kSharingViolation);
    EXPECT_EQ(GetEnv()->ReplaceFileContent(PathText(file), "new", 3).kind,
              FileErrorKind::kSharingViolation);
  }
  {
    OpenHandle reader(file, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(reader.valid());
    const FileError error =
        GetEnv()->ReplaceFileContent(PathText(file), "new", 3);
    EXPECT_EQ(error.kind, FileErrorKind::kSharingViolation)
        << error.Description() << " " << error.system_code;
  }
  EXPECT_EQ(ReadBytes(file), "old");
  EXPECT_EQ(Names(dir_.path()), std::set<std::string>{"prefs.json"});
}

// A writer that holds the file only for a moment (another process's save
// flushing it under its new name) is waited out: the read succeeds once it
// lets go.
TEST_F(EnvTest, ReadWaitsOutABriefWriter) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  auto writer = std::make_unique<OpenHandle>(
      file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_TRUE(writer->valid());
  std::thread release([&writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    writer.reset();
  });
  std::unique_ptr<char[]> data;
  std::uint64_t size = 0;
  const FileError read =
      GetEnv()->ReadWholeFile(PathText(file), 100, &data, &size);
  release.join();
  ASSERT_TRUE(read.ok()) << read.Description() << " " << read.system_code;
  EXPECT_EQ(std::string(data.get(), size), "old");
}

// The DACL of a file as text, or "" when it cannot be read.
std::wstring DaclText(const fs::path& path) {
  DWORD needed = 0;
  ::GetFileSecurityW(path.wstring().c_str(), DACL_SECURITY_INFORMATION, nullptr,
                     0, &needed);
  if (needed == 0) return std::wstring();
  std::unique_ptr<char[]> buffer(new char[needed]);
  if (!::GetFileSecurityW(path.wstring().c_str(), DACL_SECURITY_INFORMATION,
                          buffer.get(), needed, &needed)) {
    return std::wstring();
  }
  LPWSTR text = nullptr;
  if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(
          buffer.get(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    return std::wstring();
  }
  std::wstring result(text);
  ::LocalFree(text);
  return result;
}

// The copy carries the original's access rules, not the folder's.
TEST_F(EnvTest, BadCopyCarriesTheOriginalsAccessRules) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "bad");
  PSECURITY_DESCRIPTOR owner_only = nullptr;
  // Protected from inheritance: the owner alone, with full access.
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &owner_only, nullptr));
  const bool set = ::SetFileSecurityW(file.wstring().c_str(),
                                      DACL_SECURITY_INFORMATION, owner_only);
  ::LocalFree(owner_only);
  const std::wstring original = DaclText(file);
  if (!set || original.empty()) {
    GTEST_SKIP() << "this file system keeps no access rules";
  }
  ASSERT_TRUE(GetEnv()->KeepBadCopy(PathText(file)).ok());
  EXPECT_EQ(DaclText(dir_.File("prefs.json.bad")), original);
}

// True under Wine, whose ntdll names its version.
bool UnderWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A replacement keeps the old file's access rules.
TEST_F(EnvTest, ReplaceKeepsAccessRules) {
  // Wine keeps a file's rules as its Unix mode, and its ReplaceFileW gives
  // the replaced file an owner entry of its own.
  if (UnderWine()) GTEST_SKIP() << "Wine's access rules are Unix modes";
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  PSECURITY_DESCRIPTOR owner_only = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &owner_only, nullptr));
  const bool set = ::SetFileSecurityW(file.wstring().c_str(),
                                      DACL_SECURITY_INFORMATION, owner_only);
  ::LocalFree(owner_only);
  const std::wstring original = DaclText(file);
  if (!set || original.empty()) {
    GTEST_SKIP() << "this file system keeps no access rules";
  }
  ASSERT_TRUE(GetEnv()->ReplaceFileContent(PathText(file), "new", 3).ok());
  EXPECT_EQ(DaclText(file), original);
  EXPECT_EQ(ReadBytes(file), "new");
}

// The old file's attributes and access rules are kept by the replacement
// (but for the read-only state, which is cleared).
TEST_F(EnvTest, ReplaceKeepsAttributesButReadOnly) {
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "old");
  const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
  if (!::SetFileAttributesW(file.wstring().c_str(),
                            kept | FILE_ATTRIBUTE_READONLY) ||
      (::GetFileAttributesW(file.wstring().c_str()) & FILE_ATTRIBUTE_HIDDEN) ==
          0) {
    GTEST_SKIP() << "this file system keeps no hidden attribute";
  }
  ASSERT_TRUE(GetEnv()->ReplaceFileContent(PathText(file), "new", 3).ok());
  const DWORD attributes = ::GetFileAttributesW(file.wstring().c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(ReadBytes(file), "new");
}

// A read-only original gives a copy that is no more writable, and a later
// copy still replaces it.
TEST_F(EnvTest, BadCopyOfReadOnlyFileCanBeRenewed) {
  const fs::path file = dir_.File("prefs.json");
  const fs::path bad = dir_.File("prefs.json.bad");
  for (const char* bytes : {"first", "second"}) {
    SCOPED_TRACE(bytes);
    if (fs::exists(file))
      fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    WriteBytes(file, bytes);
    MakeReadOnly(file);
    const FileError error = GetEnv()->KeepBadCopy(PathText(file));
    ASSERT_TRUE(error.ok()) << error.Description() << " " << error.system_code;
    EXPECT_EQ(ReadBytes(bad), bytes);
  }
  EXPECT_EQ(Names(dir_.path()),
            (std::set<std::string>{"prefs.json", "prefs.json.bad"}));
}

#else

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// The copy carries the original's bits exactly, whatever the umask and
// whatever an older copy had.
TEST_F(EnvTest, BadCopyCarriesTheOriginalsMode) {
  struct Case {
    mode_t umask, original;
  } cases[] = {{022, 0600}, {077, 0600}, {022, 0640},
               {077, 0644}, {022, 0400}, {0, 0660}};
  const fs::path file = dir_.File("prefs.json");
  const fs::path bad = dir_.File("prefs.json.bad");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::oct << "umask " << c.umask << ", mode " << c.original);
    WriteBytes(file, "bad");
    ASSERT_EQ(::chmod(file.c_str(), c.original), 0);
    WriteBytes(bad, "older");
    ASSERT_EQ(::chmod(bad.c_str(), 0644), 0);
    const mode_t saved = ::umask(c.umask);
    const FileError error = GetEnv()->KeepBadCopy(PathText(file));
    ::umask(saved);
    ASSERT_TRUE(error.ok()) << error.Description();
    EXPECT_EQ(ModeOf(bad), c.original);
    EXPECT_EQ(ReadBytes(bad), "bad");
  }
}

// A link to a protected file elsewhere: the copy lives beside the target,
// with the target's mode and owner, and nothing appears beside the link.
TEST_F(EnvTest, BadCopyOfALinkLivesBesideItsTarget) {
  const fs::path protected_folder = dir_.File("root-only");
  const fs::path user_folder = dir_.File("user");
  fs::create_directory(protected_folder);
  fs::create_directory(user_folder);
  const fs::path target = protected_folder / "real.json";
  WriteBytes(target, "secret, not json");
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const fs::path link = user_folder / "p.json";
  fs::create_symlink(target, link);
  // An older copy planted beside the link stays untouched.
  WriteBytes(user_folder / "p.json.bad", "planted");

  tessel_ustring copy_path;
  ASSERT_TRUE(GetEnv()->KeepBadCopy(PathText(link), nullptr, &copy_path).ok());
  EXPECT_EQ(copy_path, PathText(protected_folder / "real.json.bad"));
  EXPECT_EQ(ReadBytes(protected_folder / "real.json.bad"), "secret, not json");
  EXPECT_EQ(ModeOf(protected_folder / "real.json.bad"), 0600u);
  EXPECT_EQ(ReadBytes(user_folder / "p.json.bad"), "planted");
  EXPECT_EQ(Names(user_folder),
            (std::set<std::string>{"p.json", "p.json.bad"}));

  // A `.bad` name that is a link is replaced as a name, not followed.
  const fs::path decoy = user_folder / "decoy";
  WriteBytes(decoy, "decoy");
  fs::remove(protected_folder / "real.json.bad");
  fs::create_symlink(decoy, protected_folder / "real.json.bad");
  ASSERT_TRUE(GetEnv()->KeepBadCopy(PathText(link)).ok());
  EXPECT_FALSE(fs::is_symlink(protected_folder / "real.json.bad"));
  EXPECT_EQ(ReadBytes(decoy), "decoy");
}

// Run as root: the copy of another user's file is theirs; where the group
// cannot be given, its bits are dropped rather than granted to ours.
TEST_F(EnvTest, BadCopyCarriesTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  constexpr uid_t kNobody = 65534;
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "bad");
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_TRUE(GetEnv()->KeepBadCopy(PathText(file)).ok());
  struct stat st;
  ASSERT_EQ(::stat(dir_.File("prefs.json.bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Keeps a `.bad` copy of args[0] as the unprivileged user "nobody"; exits 0
// when that worked, 1 when it failed, 2 when it could not give up root.
TESSEL_TEST_CHILD(keep_bad_unprivileged) {
  constexpr uid_t kNobody = 65534;
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
  return Env::Default()->KeepBadCopy(tessel_ustring(args.at(0))).ok() ? 0 : 1;
}

// Reads args[0] as "nobody"; the exit status is the kind of the failure.
TESSEL_TEST_CHILD(read_unprivileged) {
  constexpr uid_t kNobody = 65534;
  if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 99;
  std::unique_ptr<char[]> data;
  std::uint64_t size = 0;
  return static_cast<int>(
      Env::Default()
          ->ReadWholeFile(tessel_ustring(args.at(0)), 100, &data, &size)
          .kind);
}

// A file that exists but may not be read says so, unlike a missing one.
TEST_F(EnvTest, UnreadableFileIsNotMissing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const fs::path file = dir_.File("prefs.json");
  WriteBytes(file, "{}");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  EXPECT_EQ(testing::RunChild("read_unprivileged", {file.string()}),
            static_cast<int>(FileErrorKind::kPermissionDenied));
  EXPECT_EQ(
      testing::RunChild("read_unprivileged", {dir_.File("missing").string()}),
      static_cast<int>(FileErrorKind::kNotFound));
}

// The original's group cannot be given: its readers must not become this
// process's group, so the copy drops the group's bits.
TEST_F(EnvTest, BadCopyDropsGroupBitsItCannotCarry) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  constexpr uid_t kNobody = 65534;
  const fs::path folder = dir_.File("shared");
  fs::create_directory(folder);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const fs::path file = folder / "prefs.json";
  WriteBytes(file, "bad");
  ASSERT_EQ(::chown(file.c_str(), kNobody, 0), 0);  // group root
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(testing::RunChild("keep_bad_unprivileged", {file.string()}), 0);
  struct stat st;
  ASSERT_EQ(::stat((folder / "prefs.json.bad").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_NE(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadBytes(folder / "prefs.json.bad"), "bad");
}

#endif

// --- Names -------------------------------------------------------------------

TEST(FileNamesTest, TempNamesParseForTheirTargetOnly) {
  const std::uint32_t hash = NameHash("prefs.json", 10);
  const std::string name = TempFileName(hash, 0x1a2b);
  std::uint32_t pid = 0;
  EXPECT_TRUE(ParseTempFileName(name.c_str(), hash, &pid));
  EXPECT_EQ(pid, 0x1a2bu);
  EXPECT_NE(TempFileName(hash, 0x1a2b), name);  // unique per call
  const char* const others[] = {
      ".tessel-1-2-3.tmp",
      ".tessel-0000000g-1-2-3.tmp",
      ".tessel-00000001-1-2-3.tmp",
      "",
      ".tessel-",
      ".tessel-00000001-1-2-3.tmp.",
  };
  for (const char* other : others) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(ParseTempFileName(other, hash, &pid));
  }
  const std::string cut = name.substr(0, name.size() - 1);
  EXPECT_FALSE(ParseTempFileName(cut.c_str(), hash, &pid));
  EXPECT_FALSE(ParseTempFileName(name.c_str(), hash ^ 1, &pid));
}

}  // namespace
}  // namespace platform
}  // namespace tessel
