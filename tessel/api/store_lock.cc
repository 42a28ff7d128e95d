#include "tessel/api/store_lock.h"

namespace tessel {
namespace prefs {
namespace {

// The locks of stores that this thread holds, innermost first. Usually empty
// or one entry long; two when a store's call reaches another store.
//
// Every store call reads it, so on ELF platforms it uses the initial-exec
// model: one load from the thread pointer instead of a call into the
// dynamic loader. The library then takes 8 bytes of the static TLS block
// that the loader keeps for libraries loaded later (dlopen), which has room
// for far more.
#if defined(__ELF__)
#define TESSEL_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define TESSEL_INITIAL_EXEC_TLS
#endif
thread_local void* held_locks TESSEL_INITIAL_EXEC_TLS = nullptr;

}  // namespace

StoreLock::Guard::Guard(const StoreLock& lock, Mode mode)
    : held_{&lock, mode, static_cast<Held*>(held_locks)}, action_(kNothing) {
  for (Held* held = held_.outer; held != nullptr; held = held->outer) {
    if (held->lock != &lock) continue;
    if (mode == kExclusive && held->mode == kShared) {
      lock.mutex_.unlock_shared();
      lock.mutex_.lock();
      held->mode = kExclusive;
      upgraded_ = held;
      action_ = kBackToShared;
    }
    return;
  }
  if (mode == kExclusive) {
    lock.mutex_.lock();
  } else {
    lock.mutex_.lock_shared();
  }
  action_ = kRelease;
  held_locks = &held_;
}

StoreLock::Guard::~Guard() {
  switch (action_) {
    case kNothing:
      break;
    case kRelease:
      held_locks = held_.outer;
      if (held_.mode == kExclusive) {
        held_.lock->mutex_.unlock();
      } else {
        held_.lock->mutex_.unlock_shared();
      }
      break;
    case kBackToShared:
      held_.lock->mutex_.unlock();
      held_.lock->mutex_.lock_shared();
      upgraded_->mode = kShared;
      break;
  }
}

}  // namespace prefs
}  // namespace tessel
