#include "tessel/platform/file_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tessel/testing/test_support.h"

namespace tessel {
namespace platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteBytes;

utils::tessel_ustring PathText(const fs::path& path) {
  return utils::tessel_ustring(path.u8string());
}

// A generous bound for a change to arrive; a change that is not reported is
// waited for only this long.
constexpr int kArriveMs = 5000;
// How long a change that must not be reported is given to show up.
constexpr int kQuietMs = 300;

TEST(FileWatchTest, ReportsEachWayAWatchedFileChangesAndNothingElse) {
  TempDir dir;
  const fs::path watched = dir.File("p.json");
  const fs::path other = dir.File("other.json");
  struct Case {
    const char* what;
    std::function<void()> change;
    bool reported;
  };
  const Case cases[] = {
      {"created", [&] { WriteBytes(watched, "{}"); }, true},
      {"written in place", [&] { WriteBytes(watched, "{\"a\":1}"); }, true},
      {"replaced by a rename",
       [&] {
         WriteBytes(dir.File("p.json.tmp"), "{\"b\":2}");
         fs::rename(dir.File("p.json.tmp"), watched);
       },
       true},
      {"another file of the folder", [&] { WriteBytes(other, "x"); }, false},
      {"removed", [&] { fs::remove(watched); }, true},
  };
  FileWatch watch;
  ASSERT_TRUE(watch.Start({PathText(watched), PathText(dir.File("s.json"))}));
  EXPECT_EQ(watch.Wait(0), FileWatch::WaitResult::kTimedOut);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    if (!c.reported) {
      EXPECT_EQ(watch.Wait(kQuietMs), FileWatch::WaitResult::kTimedOut);
      continue;
    }
    EXPECT_EQ(watch.Wait(kArriveMs), FileWatch::WaitResult::kChanged);
    // One change may come as several events (create, then write): let them
    // all be reported before the next case.
    while (watch.Wait(kQuietMs) == FileWatch::WaitResult::kChanged) {
    }
  }
}

TEST(FileWatchTest, AFloodOfOtherChangesInTheFolderStillReportsAChange) {
  // More changes than the system can hold for one read: their records are
  // dropped, which must count as a change, never as the watch failing.
  TempDir dir;
  const fs::path watched = dir.File("p.json");
  FileWatch watch;
  ASSERT_TRUE(watch.Start({PathText(watched)}));
  for (int i = 0; i < 3000; ++i) {
    WriteBytes(dir.File("other-file-" + std::to_string(i) + ".tmp"), "x");
  }
  WriteBytes(watched, "{}");
  EXPECT_EQ(watch.Wait(kArriveMs), FileWatch::WaitResult::kChanged);
  // And the watch goes on: a later change is reported as well.
  while (watch.Wait(kQuietMs) == FileWatch::WaitResult::kChanged) {
  }
  WriteBytes(watched, "{\"a\":1}");
  EXPECT_EQ(watch.Wait(kArriveMs), FileWatch::WaitResult::kChanged);
}

// A watch is an object like any other: the thread that started it or waited
// last may end, and another thread may destroy it.
TEST(FileWatchTest, AWatchOutlivesTheThreadThatStartedIt) {
  TempDir dir;
  FileWatch watch;
  bool started = false;
  std::thread([&] {
    started = watch.Start({PathText(dir.File("p.json"))});
  }).join();
  ASSERT_TRUE(started);
  WriteBytes(dir.File("p.json"), "{}");
  EXPECT_EQ(watch.Wait(kArriveMs), FileWatch::WaitResult::kChanged);
}

TEST(FileWatchTest, AWatchIsDestroyedOnAnotherThreadWithoutWaitingForAChange) {
  TempDir dir;
  auto watch = std::make_unique<FileWatch>();
  ASSERT_TRUE(watch->Start({PathText(dir.File("p.json"))}));
  std::promise<void> destroyed;
  std::future<void> done = destroyed.get_future();
  std::thread destroyer([&] {
    watch.reset();
    destroyed.set_value();
  });
  const bool returned = done.wait_for(std::chrono::milliseconds(kArriveMs)) ==
                        std::future_status::ready;
  // A destructor still waiting returns once a change completes its read.
  if (!returned) WriteBytes(dir.File("p.json"), "{}");
  destroyer.join();
  EXPECT_TRUE(returned) << "the destructor waited for a change to the folder";
}

TEST(FileWatchTest, AFolderThatDoesNotExistCannotBeWatched) {
  TempDir dir;
  FileWatch watch;
  EXPECT_FALSE(watch.Start({PathText(dir.File("missing/p.json"))}));
  EXPECT_EQ(watch.Wait(0), FileWatch::WaitResult::kFailed);
}

}  // namespace
}  // namespace platform
}  // namespace tessel
