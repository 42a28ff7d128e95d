// The parts of the environment that are the same on every platform.
#include "tessel/platform/env.h"

#include <atomic>
#include <chrono>
#include <new>

#include "tessel/platform/file_system.h"

namespace tessel {
namespace platform {
namespace {

// Decides which Env the library works through, and holds a one-shot fault that the base Env can
// inject. GetEnv reads the installed pointer on each call and falls back to the built-in Env when
// it is null. BeforeStep spends the pending fault, so an override that doesn't call the base
// version leaves it waiting. Both pieces of state are process-wide atomics.
std::atomic<Env*> installed_env{nullptr};

// The older one-shot seam; see SetFileFaultForTesting.
std::atomic<FileFault> pending_fault{FileFault::kNone};

// Open, read, folder flush and delete have no counterpart and give kNone, which BeforeStep takes
// as nothing to inject.
FileFault LegacyFaultFor(FileStep step) {
  switch (step) {
    case FileStep::kCreate:
      return FileFault::kCreate;
    case FileStep::kWrite:
      return FileFault::kWrite;
    case FileStep::kSetPermissions:
      return FileFault::kSetPermissions;
    case FileStep::kFlush:
      return FileFault::kFlush;
    case FileStep::kRename:
      return FileFault::kRename;
    default:
      return FileFault::kNone;
  }
}

}  // namespace

// With no default case, kOther and any value outside the enum both end at "system error".
const char* FileError::Description() const {
  switch (kind) {
    case FileErrorKind::kNone:
      return "ok";
    case FileErrorKind::kNotFound:
      return "not found";
    case FileErrorKind::kPermissionDenied:
      return "permission denied";
    case FileErrorKind::kNoSpace:
      return "no space left";
    case FileErrorKind::kSharingViolation:
      return "sharing violation";
    case FileErrorKind::kTooLarge:
      return "too large";
    case FileErrorKind::kNoMemory:
      return "out of memory";
    case FileErrorKind::kNotRegularFile:
      return "not a regular file";
    case FileErrorKind::kBadLink:
      return "symbolic link leads nowhere";
    case FileErrorKind::kNameTooLong:
      return "name too long";
    case FileErrorKind::kReadOnlyFileSystem:
      return "read-only file system";
    case FileErrorKind::kIoError:
      return "input/output error";
    case FileErrorKind::kOther:
      break;
  }
  return "system error";
}

const char* FileStepName(FileStep step) {
  switch (step) {
    case FileStep::kOpen:
      return "open";
    case FileStep::kRead:
      return "read";
    case FileStep::kCreate:
      return "create";
    case FileStep::kWrite:
      return "write";
    case FileStep::kSetPermissions:
      return "set permissions";
    case FileStep::kFlush:
      return "flush";
    case FileStep::kRename:
      return "rename";
    case FileStep::kFolderFlush:
      return "folder flush";
    case FileStep::kDelete:
      return "delete";
  }
  return "?";
}

FileError Env::BeforeStep(FileStep step, const utils::tessel_ustring&) {
  const FileFault legacy = LegacyFaultFor(step);
  FileFault expected = legacy;
  // The swap succeeds only when the pending fault belongs to this step: with kWrite pending,
  // create passes, the first write fails and the next one passes. Without the kNone test, an
  // unmapped step would match an idle kNone and fail.
  if (legacy != FileFault::kNone &&
      pending_fault.compare_exchange_strong(expected, FileFault::kNone)) {
    return FileError::Of(FileErrorKind::kIoError);
  }
  return FileError();
}

std::int64_t Env::NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Env* Env::Default() {
  // Built in static storage and never destroyed: files may be saved while
  // statics are torn down, and the library may be unloaded without a leak.
  alignas(Env) static unsigned char storage[sizeof(Env)];
  // The language runs this initializer once, even when first calls race. The object isn't on the
  // heap, so it must not be deleted.
  static Env* const env = new (storage) Env;
  return env;
}

Env* GetEnv() {
  // Acquire pairs with the exchange in SetEnvForTesting, so a thread that sees the pointer also
  // sees the object built before it was installed.
  Env* env = installed_env.load(std::memory_order_acquire);
  return env != nullptr ? env : Env::Default();
}

// Returns null when no Env was installed; passing that null back restores the default.
Env* SetEnvForTesting(Env* env) {
  return installed_env.exchange(env, std::memory_order_acq_rel);
}

// Replaces a fault not yet spent; kNone cancels it.
void SetFileFaultForTesting(FileFault step) { pending_fault.store(step); }

}  // namespace platform
}  // namespace tessel
