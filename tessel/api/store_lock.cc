#include "tessel/api/store_lock.h"

#include "tessel/foundation/thread_local.h"

#include <thread>

namespace tessel {
namespace prefs {
namespace {

// The locks of stores that this thread holds, innermost first. Usually empty
// or one entry long; two when a store's call reaches another store.
thread_local void* held_locks TESSEL_INITIAL_EXEC_TLS = nullptr;

// The reader slot of this thread: threads take the slots in turn as they
// first read a store.
std::atomic<std::uint32_t> next_reader_slot{0};
thread_local int reader_slot TESSEL_INITIAL_EXEC_TLS = -1;

int ReaderSlotOfThisThread(int slots) {
  if (reader_slot < 0) {
    reader_slot = static_cast<int>(
        next_reader_slot.fetch_add(1, std::memory_order_relaxed) %
        static_cast<std::uint32_t>(slots));
  }
  return reader_slot;
}

// Waits a little, spinning first, then letting other threads run.
void Pause(int round) {
  if (round >= 64) std::this_thread::yield();
}

}  // namespace

// A reader counts itself in, then looks for a writer; a writer sets
// kWriting, then looks for readers. Both sides use sequentially consistent
// operations, so at least one of them sees the other: either the reader
// counts itself out and waits, or the writer waits for the reader's count to
// fall. A writer's release of state_ and a reader's count-out publish what
// each did in the lock to the other side.
void StoreLock::LockShared() const noexcept {
  std::atomic<std::uint32_t>& count =
      readers_[ReaderSlotOfThisThread(kReaderSlots)].count;
  for (;;) {
    count.fetch_add(1, std::memory_order_seq_cst);
    if (state_.load(std::memory_order_seq_cst) == 0) return;
    count.fetch_sub(1, std::memory_order_seq_cst);
    SleepUntilOpen(false);
  }
}

void StoreLock::UnlockShared() const noexcept {
  readers_[ReaderSlotOfThisThread(kReaderSlots)].count.fetch_sub(
      1, std::memory_order_seq_cst);
}

void StoreLock::LockExclusive() const noexcept {
  std::uint32_t free = 0;
  if (!state_.compare_exchange_strong(free, kWriting,
                                      std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
    SleepUntilOpen(true);
  }
  WaitForReaders();
}

void StoreLock::UnlockExclusive() const noexcept {
  // Release suffices: a reader that sees 0 sees the writer's work, and the
  // next writer's change of state_ reads this 0 in a sequentially consistent
  // exchange, so no reader can take this 0 for an opening after that later
  // writer's.
  if ((state_.exchange(0, std::memory_order_release) & kWaiting) != 0) {
    WakeWaiters();
  }
}

void StoreLock::WaitForReaders() const noexcept {
  for (const ReaderSlot& slot : readers_) {
    for (int round = 0; slot.count.load(std::memory_order_seq_cst) != 0;
         ++round) {
      Pause(round);
    }
  }
}

// A sleeper holds waiting_ from its look at state_ until it sleeps,
// and a leaving writer takes waiting_ before it wakes sleepers, so no wake-up
// falls between a look and its sleep. std::mutex and std::condition_variable
// report failures by throwing or ending the program, which cannot happen
// here: no thread takes waiting_ twice.
void StoreLock::SleepUntilOpen(bool take) const noexcept {
  std::unique_lock<std::mutex> lock(waiting_);
  for (;;) {
    std::uint32_t state = state_.load(std::memory_order_relaxed);
    if (state == 0) {
      if (!take) return;
      // Others may still sleep: the lock keeps kWaiting, so that this
      // writer's release wakes them.
      if (state_.compare_exchange_weak(state, kWriting | kWaiting,
                                       std::memory_order_seq_cst,
                                       std::memory_order_relaxed)) {
        return;
      }
      continue;
    }
    if ((state & kWaiting) == 0 &&
        !state_.compare_exchange_weak(state, state | kWaiting,
                                      std::memory_order_relaxed)) {
      continue;
    }
    opened_.wait(lock);
  }
}

void StoreLock::WakeWaiters() const noexcept {
  { const std::lock_guard<std::mutex> lock(waiting_); }
  opened_.notify_all();
}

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
