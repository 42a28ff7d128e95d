// The check that every fuzz target states its properties with. A failed
// property prints where it failed and traps, which libFuzzer reports as a
// crash and saves the input that caused it.
#ifndef TESSEL_FUZZ_FUZZ_CHECK_H_
#define TESSEL_FUZZ_FUZZ_CHECK_H_

#include <cstdio>

#define FUZZ_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) {                                                        \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                                \
      __builtin_trap();                                                        \
    }                                                                          \
  } while (0)

#endif  // TESSEL_FUZZ_FUZZ_CHECK_H_
