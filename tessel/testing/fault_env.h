// A test environment that fails chosen file steps with chosen errors, and
// lets a test say which processes are gone and how late it is.
//
//   testing::FaultEnv env;
//   platform::ScopedEnvForTesting use(&env);
//   env.FailStep(platform::FileStep::kWrite, testing::NoSpaceError());
//   EXPECT_EQ(platform::GetEnv()->ReplaceFileContent(path, "x", 1).kind,
//             platform::FileErrorKind::kNoSpace);
//
// Everything not injected is the system's own behaviour. Safe to use from
// several threads.
#ifndef TESSEL_TESTING_FAULT_ENV_H_
#define TESSEL_TESTING_FAULT_ENV_H_

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tessel/foundation/ustring.h"
#include "tessel/platform/env.h"
#include "tessel/platform/file_system.h"

namespace tessel {
namespace testing {

// The errors that a test injects, as this platform's system would report
// them (errno values on POSIX, GetLastError() values on Windows).
platform::FileError NoSpaceError();           // ENOSPC / ERROR_DISK_FULL
platform::FileError AccessDeniedError();      // EACCES / ERROR_ACCESS_DENIED
platform::FileError IoError();                // EIO / ERROR_WRITE_FAULT
platform::FileError SharingViolationError();  // EBUSY / ERROR_SHARING_VIOLATION

class FaultEnv : public platform::Env {
 public:
  // The next `count` times that `step` is reached (after `skip` others that
  // pass), on a path whose UTF-8 holds `path_part` (any path when empty),
  // it fails with `error`. count < 0: every time. A later call for the same
  // step replaces the earlier one.
  void FailStep(platform::FileStep step, platform::FileError error,
                int count = 1, const std::string& path_part = std::string(),
                int skip = 0);
  // No more injected failures; the record of steps is kept.
  void ClearFaults();

  // The steps reached so far, in order, and how many failures were
  // injected.
  std::vector<platform::FileStep> steps() const;
  int injected() const;

  // Makes `pid` count as a process that no longer exists.
  void MarkProcessGone(std::uint32_t pid);
  // Moves this environment's clock by `millis` from the system's.
  void AdvanceClock(std::int64_t millis);

  platform::FileError BeforeStep(platform::FileStep step,
                                 const utils::tessel_ustring& path) override;
  bool ProcessExists(std::uint32_t pid) override;
  std::int64_t NowMillis() override;

 private:
  struct Fault {
    platform::FileStep step;
    platform::FileError error;
    int count;
    int skip;
    std::string path_part;
  };

  mutable std::mutex mutex_;
  std::vector<Fault> faults_;  // at most one per step
  std::vector<platform::FileStep> steps_;
  int injected_ = 0;
  std::set<std::uint32_t> gone_;
  std::int64_t clock_offset_ = 0;
};

}  // namespace testing
}  // namespace tessel

#endif  // TESSEL_TESTING_FAULT_ENV_H_
