// One typed read of a probe through the interface a host uses, for the read
// benchmarks of every program.
#ifndef TESSEL_BENCH_TYPED_READ_H_
#define TESSEL_BENCH_TYPED_READ_H_

#include <benchmark/benchmark.h>

#include "bench/workload.h"
#include "tessel/prefs.h"

namespace tessel {
namespace bench {

// The typed reads, in the order of Workload::existing.
enum ReadKind { kInt, kBool, kDouble, kString };

// Reads `probe` from `store` with the typed read of `kKind`; the result is
// kept from the optimiser.
template <ReadKind kKind>
inline void TypedRead(prefs::IPreferences& store, const PairName& probe,
                      const utils::tessel_ustring& default_text) {
  if constexpr (kKind == kInt) {
    benchmark::DoNotOptimize(store.ReadInt(probe.category, probe.key, -1));
  } else if constexpr (kKind == kBool) {
    benchmark::DoNotOptimize(store.ReadBool(probe.category, probe.key, false));
  } else if constexpr (kKind == kDouble) {
    benchmark::DoNotOptimize(
        store.ReadDouble(probe.category, probe.key, -1.0));
  } else {
    utils::tessel_ustring text =
        store.ReadString(probe.category, probe.key, default_text);
    benchmark::DoNotOptimize(text);
  }
}

// The same, from the store a host reads, prefs::Get().
template <ReadKind kKind>
inline void TypedRead(const PairName& probe,
                      const utils::tessel_ustring& default_text) {
  TypedRead<kKind>(prefs::Get(), probe, default_text);
}

}  // namespace bench
}  // namespace tessel

#endif  // TESSEL_BENCH_TYPED_READ_H_
