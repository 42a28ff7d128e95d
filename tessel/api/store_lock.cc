#include "tessel/api/store_lock.h"

#include "tessel/foundation/thread_local.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace tessel {
namespace prefs {
namespace {

// The locks of stores that this thread holds, innermost first. Usually empty
// or one entry long; two when a store's call reaches another store.
thread_local void* held_locks TESSEL_INITIAL_EXEC_TLS = nullptr;

#if defined(_WIN32)
static_assert(sizeof(SRWLOCK) == sizeof(void*) &&
                  alignof(SRWLOCK) <= alignof(void*),
              "an SRWLOCK is one pointer-sized word");

SRWLOCK* SrwLock(unsigned char* word) {
  return reinterpret_cast<SRWLOCK*>(word);
}
#endif

}  // namespace

#if defined(_WIN32)
void StoreLock::LockShared() const noexcept {
  AcquireSRWLockShared(SrwLock(srw_lock_));
}
void StoreLock::UnlockShared() const noexcept {
  ReleaseSRWLockShared(SrwLock(srw_lock_));
}
void StoreLock::LockExclusive() const noexcept {
  AcquireSRWLockExclusive(SrwLock(srw_lock_));
}
void StoreLock::UnlockExclusive() const noexcept {
  ReleaseSRWLockExclusive(SrwLock(srw_lock_));
}
#else
// std::shared_mutex reports a failure to lock by throwing, which cannot
// happen here: no thread takes a lock it holds, and the lock is never
// destroyed while held.
void StoreLock::LockShared() const noexcept { mutex_.lock_shared(); }
void StoreLock::UnlockShared() const noexcept { mutex_.unlock_shared(); }
void StoreLock::LockExclusive() const noexcept { mutex_.lock(); }
void StoreLock::UnlockExclusive() const noexcept { mutex_.unlock(); }
#endif

StoreLock::Guard::Guard(const StoreLock& lock, Mode mode)
    : held_{&lock, mode, static_cast<Held*>(held_locks)}, action_(kNothing) {
  for (Held* held = held_.outer; held != nullptr; held = held->outer) {
    if (held->lock != &lock) continue;
    if (mode == kExclusive && held->mode == kShared) {
      lock.UnlockShared();
      lock.LockExclusive();
      held->mode = kExclusive;
      upgraded_ = held;
      action_ = kBackToShared;
    }
    return;
  }
  if (mode == kExclusive) {
    lock.LockExclusive();
  } else {
    lock.LockShared();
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
        held_.lock->UnlockExclusive();
      } else {
        held_.lock->UnlockShared();
      }
      break;
    case kBackToShared:
      held_.lock->UnlockExclusive();
      held_.lock->LockShared();
      upgraded_->mode = kShared;
      break;
  }
}

}  // namespace prefs
}  // namespace tessel
