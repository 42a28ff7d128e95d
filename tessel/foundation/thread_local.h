// TESSEL_INITIAL_EXEC_TLS: for the library's few thread_local variables that
// every store call reads.
//
// On ELF platforms they use the initial-exec model: one load from the thread
// pointer instead of a call into the dynamic loader. The library then takes
// a few bytes of the static TLS block that the loader keeps for libraries
// loaded later (dlopen), which has room for far more. Each such variable
// must be trivially constructible and destructible, so that no
// initialization wrapper is called either.
#ifndef TESSEL_FOUNDATION_THREAD_LOCAL_H_
#define TESSEL_FOUNDATION_THREAD_LOCAL_H_

#if defined(__ELF__)
#define TESSEL_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define TESSEL_INITIAL_EXEC_TLS
#endif

#endif  // TESSEL_FOUNDATION_THREAD_LOCAL_H_
