/*
 * Makes chosen file steps fail on demand, and lets a test hide processes and shift the clock.
 * FailStep stores a fault; BeforeStep logs every step it is given and returns the stored error
 * when a fault matches, otherwise a default FileError. One mutex guards the faults, the log, the
 * counter, the hidden pids and the clock offset.
 */
#include "tessel/testing/fault_env.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

#include <algorithm>

namespace tessel {
namespace testing {

using platform::FileError;
using platform::FileStep;

#if defined(_WIN32)
FileError NoSpaceError() { return FileError::FromSystemCode(ERROR_DISK_FULL); }
FileError AccessDeniedError() {
  return FileError::FromSystemCode(ERROR_ACCESS_DENIED);
}
FileError IoError() { return FileError::FromSystemCode(ERROR_WRITE_FAULT); }
FileError SharingViolationError() {
  return FileError::FromSystemCode(ERROR_SHARING_VIOLATION);
}
#else
FileError NoSpaceError() { return FileError::FromSystemCode(ENOSPC); }
FileError AccessDeniedError() { return FileError::FromSystemCode(EACCES); }
FileError IoError() { return FileError::FromSystemCode(EIO); }
// POSIX has no sharing violation, so EBUSY takes its place here.
FileError SharingViolationError() { return FileError::FromSystemCode(EBUSY); }
#endif

void FaultEnv::FailStep(FileStep step, FileError error, int count,
                        const std::string& path_part, int skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A step has at most one fault: a new one replaces the old, even if its path part differs.
  faults_.erase(
      std::remove_if(faults_.begin(), faults_.end(),
                     [step](const Fault& f) { return f.step == step; }),
      faults_.end());
  faults_.push_back(Fault{step, error, count, skip, path_part});
}

void FaultEnv::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<FileStep> FaultEnv::steps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return steps_;
}

int FaultEnv::injected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return injected_;
}

void FaultEnv::MarkProcessGone(std::uint32_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_.insert(pid);
}

void FaultEnv::AdvanceClock(std::int64_t millis) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_offset_ += millis;
}

FileError FaultEnv::BeforeStep(FileStep step,
                               const utils::tessel_ustring& path) {
  const std::string utf8 = path.ToUtf8();
  std::lock_guard<std::mutex> lock(mutex_);
  // Logged before the faults are checked, so steps that fail are listed too.
  steps_.push_back(step);
  for (Fault& fault : faults_) {
    // A count of 0 is used up; a negative count is never lowered, so that fault keeps firing.
    if (fault.step != step || fault.count == 0) continue;
    if (!fault.path_part.empty() &&
        utf8.find(fault.path_part) == std::string::npos) {
      continue;
    }
    // Only steps whose path matches use up the skip: with skip 2 and count 1, the third match
    // fails and the fourth passes.
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.count > 0) --fault.count;
    ++injected_;
    return fault.error;
  }
  return FileError();
}

bool FaultEnv::ProcessExists(std::uint32_t pid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_.count(pid) != 0) return false;
  }
  return Env::ProcessExists(pid);
}

std::int64_t FaultEnv::NowMillis() {
  std::int64_t offset;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so that the base clock is read without holding the mutex.
    offset = clock_offset_;
  }
  return Env::NowMillis() + offset;
}

}  // namespace testing
}  // namespace tessel
