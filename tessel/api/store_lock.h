// StoreLock: the lock that makes one store safe to use from several threads.
//
// Each store object holds one StoreLock, a reader-writer lock. Every public
// call of the store takes it through a StoreLock::Guard for the length of the
// call: shared for a call that only reads, exclusive for one that changes the
// store. Only the outermost call takes it: a store's calls reach other calls
// of the same store through the virtual table (ReadInt calls ReadVariant,
// which calls GetLevel), so that a subclass's override is still asked, and a
// guard made on a thread that already holds the lock of that store (kept in
// a per-thread list) takes nothing. When a call that holds the lock shared
// reaches one that needs it exclusive (only an override that writes while a
// read runs does that), the guard lets go of the shared lock, waits for the
// exclusive one and turns it back into a shared one when it ends; the outer
// read then sees the store as that write left it.
//
// Readers count themselves in one of several counters, each on a cache line
// of its own and picked per thread, so that threads reading one store at
// once do not contend for a single counter. A writer closes the lock to new
// readers and then waits (spinning, then yielding) for the readers inside to
// leave, so a stream of reads cannot keep it out; readers and writers that
// find the lock closed sleep until the writer opens it again. An uncontended
// write takes one atomic exchange to close the lock and one to open it.
//
// A copy of a StoreLock is a new, free lock: copying a store never copies
// the state of its lock.
#ifndef TESSEL_API_STORE_LOCK_H_
#define TESSEL_API_STORE_LOCK_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "tessel/api/export.h"

namespace tessel {
namespace prefs {

class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(const StoreLock&) noexcept {}
  StoreLock& operator=(const StoreLock&) noexcept { return *this; }

  enum Mode { kShared, kExclusive };
  class Guard;

  // A guard of this lock in the given mode:
  //   const auto guard = lock_.Shared();
  Guard Shared() const;
  Guard Exclusive() const;

  // Holds `lock` in `mode` from construction to destruction, unless this
  // thread holds it already (see above).
  class TESSEL_PREFS_EXPORT Guard {
   public:
    Guard(const StoreLock& lock, Mode mode);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    // One lock held by this thread: a node of the thread's list of held
    // locks, which lives in the guard that took the lock.
    struct Held {
      const StoreLock* lock;
      Mode mode;
      Held* outer;
    };

    Held held_;
    // What the destructor undoes: nothing (a nested guard), the lock this
    // guard took, or the shared-to-exclusive change of an outer guard's lock.
    enum Action { kNothing, kRelease, kBackToShared } action_;
    Held* upgraded_ = nullptr;
  };

 private:
  void LockShared() const noexcept;
  void UnlockShared() const noexcept;
  void LockExclusive() const noexcept;
  void UnlockExclusive() const noexcept;

  // Spins until no reader is counted in.
  void WaitForReaders() const noexcept;
  // Sleeps until no writer holds the lock; with `take`, until this thread,
  // a writer, holds it itself.
  void SleepUntilOpen(bool take) const noexcept;
  void WakeWaiters() const noexcept;

  // Readers count themselves in one of several slots, each on a cache line
  // of its own, picked per thread, so that threads reading at once do not
  // contend for one counter. A writer sets kWriting in state_ (only while it
  // is 0) and waits until every slot is empty; a reader that meets kWriting
  // counts itself out again and waits. A thread about to sleep until the
  // writer leaves sets kWaiting first, under waiting_, and the writer that
  // leaves wakes the sleepers through opened_ when it finds kWaiting set.
  static constexpr std::uint32_t kWriting = 1;
  static constexpr std::uint32_t kWaiting = 2;
  static constexpr int kReaderSlots = 8;
  struct ReaderSlot {
    std::atomic<std::uint32_t> count{0};
    char padding[64 - sizeof(std::atomic<std::uint32_t>)];
  };
  mutable ReaderSlot readers_[kReaderSlots];
  mutable std::atomic<std::uint32_t> state_{0};
  mutable std::mutex waiting_;
  mutable std::condition_variable opened_;
};

inline StoreLock::Guard StoreLock::Shared() const {
  return Guard(*this, kShared);
}
inline StoreLock::Guard StoreLock::Exclusive() const {
  return Guard(*this, kExclusive);
}

}  // namespace prefs
}  // namespace tessel

#endif  // TESSEL_API_STORE_LOCK_H_
