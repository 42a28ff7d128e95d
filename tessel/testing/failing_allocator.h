// A global operator new that can be told to fail, for tests of how the
// library behaves when memory runs out. Include this header in exactly one
// source file of a test program: it replaces the program's operator new and
// delete. Each block carries its size in front, so that the bytes in use and
// their peak can be counted too.
//
// For one thread: the programs that use it run their tests on one.
#ifndef TESSEL_TESTING_FAILING_ALLOCATOR_H_
#define TESSEL_TESTING_FAILING_ALLOCATOR_H_

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace tessel {
namespace testing {

// The allocation that fails when it reaches 0 (each allocation counts it
// down); negative: none fails.
inline long long fail_countdown = -1;
inline std::size_t bytes_in_use = 0;
inline std::size_t peak_bytes = 0;

inline constexpr std::size_t kAllocationHeader = alignof(std::max_align_t) >
                                                         sizeof(std::size_t)
                                                     ? alignof(std::max_align_t)
                                                     : sizeof(std::size_t);

inline void* Allocate(std::size_t size) {
  if (fail_countdown >= 0 && fail_countdown-- == 0) throw std::bad_alloc();
  void* block = std::malloc(size + kAllocationHeader);
  if (block == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(block) = size;
  bytes_in_use += size;
  if (bytes_in_use > peak_bytes) peak_bytes = bytes_in_use;
  return static_cast<char*>(block) + kAllocationHeader;
}

inline void Release(void* pointer) {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kAllocationHeader;
  bytes_in_use -= *static_cast<std::size_t*>(block);
  std::free(block);
}

// Runs `call` once for each of its allocations, with that allocation
// failing, until a run needs fewer allocations than it was allowed. Returns
// the numbers (from 0) of the failing allocations after which an exception
// left the call, separated by spaces: empty when none did.
inline std::string AllocationsThatEscape(const std::function<void()>& call) {
  std::string escaped;
  for (long long n = 0; n < 100000; ++n) {
    fail_countdown = n;
    bool threw = false;
    try {
      call();
    } catch (...) {
      threw = true;
    }
    const bool reached = fail_countdown < 0;
    fail_countdown = -1;
    if (threw) escaped += (escaped.empty() ? "" : " ") + std::to_string(n);
    if (!reached) break;  // the call made fewer than n + 1 allocations
  }
  return escaped;
}

}  // namespace testing
}  // namespace tessel

void* operator new(std::size_t size) { return tessel::testing::Allocate(size); }
void* operator new[](std::size_t size) {
  return tessel::testing::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tessel::testing::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return tessel::testing::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void operator delete(void* pointer) noexcept {
  tessel::testing::Release(pointer);
}
void operator delete[](void* pointer) noexcept {
  tessel::testing::Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  tessel::testing::Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  tessel::testing::Release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  tessel::testing::Release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  tessel::testing::Release(pointer);
}

#endif  // TESSEL_TESTING_FAILING_ALLOCATOR_H_
