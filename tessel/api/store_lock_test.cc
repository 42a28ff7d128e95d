#include "tessel/api/store_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tessel {
namespace prefs {
namespace {

using Guard = StoreLock::Guard;

// A thread that takes `lock` in `mode` and says when it has it.
class Taker {
 public:
  Taker(const StoreLock& lock, StoreLock::Mode mode)
      : thread_([this, &lock, mode] {
          const Guard guard(lock, mode);
          taken_ = true;
        }) {}
  ~Taker() { Join(); }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  // Whether it got the lock within a short wait. A false answer can only be
  // trusted while this thread holds the lock in a mode that excludes it.
  bool TakenSoon() {
    for (int i = 0; i < 20 && !taken_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return taken_;
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> taken_{false};
  std::thread thread_;
};

// Takers are made after the guards they wait for but declared before them,
// so that each is joined after those guards have released the lock.

TEST(StoreLockTest, NestedGuardsOnOneThreadTakeNothingTwice) {
  StoreLock first;
  StoreLock second;
  std::unique_ptr<Taker> waiting;
  {
    std::unique_ptr<Taker> reader;
    const Guard outer(first, StoreLock::kExclusive);
    const Guard shared_inside(first, StoreLock::kShared);
    const Guard other_store(second, StoreLock::kShared);
    const Guard exclusive_inside(first, StoreLock::kExclusive);
    // `first` is still held alone: another thread waits.
    waiting = std::make_unique<Taker>(first, StoreLock::kShared);
    EXPECT_FALSE(waiting->TakenSoon());
    // `second` is held shared only.
    reader = std::make_unique<Taker>(second, StoreLock::kShared);
    EXPECT_TRUE(reader->TakenSoon());
  }
  // Leaving the scope released `first` once and for all.
  EXPECT_TRUE(waiting->TakenSoon());
  Taker after(first, StoreLock::kExclusive);
  EXPECT_TRUE(after.TakenSoon());
}

TEST(StoreLockTest, AnExclusiveGuardInsideASharedOneHoldsTheLockAlone) {
  StoreLock lock;
  std::unique_ptr<Taker> reader;
  std::unique_ptr<Taker> writer;
  {
    const Guard read(lock, StoreLock::kShared);
    {
      const Guard write(lock, StoreLock::kExclusive);
      reader = std::make_unique<Taker>(lock, StoreLock::kShared);
      EXPECT_FALSE(reader->TakenSoon()) << "the inner guard excludes readers";
    }
    // The inner guard's end made the lock shared again: the reader gets it
    // while the outer guard still holds it, and a writer still waits.
    EXPECT_TRUE(reader->TakenSoon());
    writer = std::make_unique<Taker>(lock, StoreLock::kExclusive);
    EXPECT_FALSE(writer->TakenSoon()) << "the outer guard still reads";
  }
  EXPECT_TRUE(writer->TakenSoon());
}

// A lock that several threads take at the same moment for its very first
// use still lets one writer in at a time. A lock built on a lazily set up
// system object can lose that on its first use, so each round has a new lock.
TEST(StoreLockTest, ANewLockTakenByManyThreadsAtOnceExcludesWriters) {
  constexpr int kRounds = 300;
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  int short_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto lock = std::make_unique<StoreLock>();
    std::atomic<int> ready{0};
    int counter = 0;  // guarded by *lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int i = 0; i < kWrites; ++i) {
          { const Guard read(*lock, StoreLock::kShared); }
          const Guard write(*lock, StoreLock::kExclusive);
          const int seen = counter;
          std::this_thread::yield();
          counter = seen + 1;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    if (counter != kThreads * kWrites) ++short_rounds;
  }
  EXPECT_EQ(short_rounds, 0) << "rounds where writers overlapped";
}

// Readers never see a writer's work half done, and every thread that slept
// behind a writer (readers and writers alike) is woken again.
TEST(StoreLockTest, ReadersAndWritersAtOnceNeverOverlap) {
  constexpr int kWriters = 3;
  constexpr int kReaders = 3;
  constexpr int kRounds = 400;
  StoreLock lock;
  int first = 0;   // guarded by lock
  int second = 0;  // guarded by lock, always equal to first outside a write
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const Guard write(lock, StoreLock::kExclusive);
        ++first;
        std::this_thread::yield();
        ++second;
      }
    });
  }
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const Guard read(lock, StoreLock::kShared);
        if (first != second) torn.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0) << "reads that saw a write half done";
  const Guard read(lock, StoreLock::kShared);
  EXPECT_EQ(first, kWriters * kRounds);
  EXPECT_EQ(second, kWriters * kRounds);
}

}  // namespace
}  // namespace prefs
}  // namespace tessel
