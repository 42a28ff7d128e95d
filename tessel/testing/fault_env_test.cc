/*
 * Checks FaultEnv by calling its methods directly instead of going through file operations. A
 * table sends alternating flushes and writes through BeforeStep and compares the failures, the
 * injected count and the step record. The other tests replace and clear faults, mark a process
 * gone and shift the clock. Each case builds its own FaultEnv, so no faults carry over.
 */
#include "tessel/testing/fault_env.h"

#include <gtest/gtest.h>

#include <vector>

#include "tessel/platform/env.h"
#include "tessel/platform/file_system.h"

namespace tessel {
namespace testing {
namespace {

using platform::FileError;
using platform::FileStep;

// Which of a run of steps on alternating paths fail, for each way of
// choosing them.
TEST(FaultEnvTest, ChoosesWhichStepsFail) {
  // Both skip and count are used up only by writes whose path matches. In "second a" the a.json
  // writes come at i = 0, 2 and 4: the first uses the skip, the second fails and uses the count,
  // and the third passes.
  struct Case {
    const char* name;
    int count;
    const char* path_part;
    int skip;
    std::vector<bool> fails;  // for a.json, b.json, a.json, b.json, a.json
  } cases[] = {
      {"once", 1, "", 0, {true, false, false, false, false}},
      {"twice", 2, "", 0, {true, true, false, false, false}},
      {"always", -1, "", 0, {true, true, true, true, true}},
      {"never", 0, "", 0, {false, false, false, false, false}},
      {"after one", 1, "", 1, {false, true, false, false, false}},
      {"on b only", -1, "b.json", 0, {false, true, false, true, false}},
      {"second a", 1, "a.json", 1, {false, false, true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FaultEnv env;
    env.FailStep(FileStep::kWrite, NoSpaceError(), c.count, c.path_part,
                 c.skip);
    int expected_injected = 0;
    for (std::size_t i = 0; i < c.fails.size(); ++i) {
      const char* path = i % 2 == 0 ? "dir/a.json" : "dir/b.json";
      // Other steps never fail.
      EXPECT_TRUE(env.BeforeStep(FileStep::kFlush, path).ok());
      const FileError error = env.BeforeStep(FileStep::kWrite, path);
      EXPECT_EQ(error, c.fails[i] ? NoSpaceError() : FileError()) << i;
      if (c.fails[i]) ++expected_injected;
    }
    EXPECT_EQ(env.injected(), expected_injected);
    // Passed and failed steps are both recorded, so five rounds of one flush and one write give
    // 10.
    EXPECT_EQ(env.steps().size(), 2 * c.fails.size());
  }
}

TEST(FaultEnvTest, ClearedFaultsAndReplacedFaults) {
  FaultEnv env;
  env.FailStep(FileStep::kRename, IoError(), -1);
  env.FailStep(FileStep::kRename, AccessDeniedError(), -1);  // replaces
  EXPECT_EQ(env.BeforeStep(FileStep::kRename, "x"), AccessDeniedError());
  env.ClearFaults();
  EXPECT_TRUE(env.BeforeStep(FileStep::kRename, "x").ok());
}

TEST(FaultEnvTest, ProcessesAndClock) {
  FaultEnv env;
  const std::uint32_t self = env.CurrentProcessId();
  EXPECT_TRUE(env.ProcessExists(self));
  env.MarkProcessGone(self);
  EXPECT_FALSE(env.ProcessExists(self));
  // Read before the shifted clock, so the difference is at least the added hour; the extra minute
  // allows for a slow run between the two reads.
  const std::int64_t system = platform::Env::Default()->NowMillis();
  env.AdvanceClock(3600 * 1000);
  const std::int64_t moved = env.NowMillis();
  EXPECT_GE(moved - system, 3600 * 1000);
  EXPECT_LT(moved - system, 3600 * 1000 + 60 * 1000);
}

}  // namespace
}  // namespace testing
}  // namespace tessel
