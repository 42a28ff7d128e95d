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

// A reader counts itself in, then looks for a writer; a writer raises
// writing_, then looks for readers. Both sides use sequentially consistent
// operations, so at least one of them sees the other: either the reader
// counts itself out and waits, or the writer waits for the reader's count to
// fall. A writer's release of writing_ and a reader's count-out publish what
// each did in the lock to the other side.
void StoreLock::LockShared() const noexcept {
  std::atomic<std::uint32_t>& count =
      readers_[ReaderSlotOfThisThread(kReaderSlots)].count;
  for (;;) {
    count.fetch_add(1, std::memory_order_seq_cst);
    if (!writing_.load(std::memory_order_seq_cst)) return;
    count.fetch_sub(1, std::memory_order_seq_cst);
    // Blocks while the writer holds the lock. std::mutex reports failures
    // by throwing, which cannot happen here: no thread takes writer_ twice.
    const std::lock_guard<std::mutex> wait(writer_);
  }
}

void StoreLock::UnlockShared() const noexcept {
  readers_[ReaderSlotOfThisThread(kReaderSlots)].count.fetch_sub(
      1, std::memory_order_seq_cst);
}

void StoreLock::LockExclusive() const noexcept {
  writer_.lock();
  writing_.store(true, std::memory_order_seq_cst);
  for (const ReaderSlot& slot : readers_) {
    for (int round = 0; slot.count.load(std::memory_order_seq_cst) != 0;
         ++round) {
      Pause(round);
    }
  }
}

void StoreLock::UnlockExclusive() const noexcept {
  // Release suffices: a reader that sees false sees the writer's work, and
  // the next writer's raise of writing_ happens after this store (through
  // writer_), so no reader can take this false for that later one's.
  writing_.store(false, std::memory_order_release);
  writer_.unlock();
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
