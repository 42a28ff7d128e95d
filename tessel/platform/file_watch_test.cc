#include "tessel/platform/file_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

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

TEST(FileWatchTest, AFolderThatDoesNotExistCannotBeWatched) {
  TempDir dir;
  FileWatch watch;
  EXPECT_FALSE(watch.Start({PathText(dir.File("missing/p.json"))}));
  EXPECT_EQ(watch.Wait(0), FileWatch::WaitResult::kFailed);
}

}  // namespace
}  // namespace platform
}  // namespace tessel
