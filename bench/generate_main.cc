// Writes the benchmark workload into a folder, for looking at it or for
// loading it with another program:
//
//   tessel_bench_generate FOLDER [small|typical|large]...
//
// The folder is created when missing. With no size named, all three are
// written. Prints what each pair of files
// holds.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "bench/bench_files.h"
#include "bench/workload.h"

// Returns 2 for a missing folder argument or an unknown size and 1 when the folder cannot be
// created. The folder is made before the sizes are checked, so an unknown size can leave a new
// folder behind, but no workload is written until the whole argument list has been accepted.
int main(int argc, char** argv) {
  using tessel::bench::WorkloadSize;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [small|typical|large]...\n",
                 argv[0]);
    return 2;
  }
  std::error_code error;
  // With an error_code the call reports failure there instead of throwing; a folder that already
  // exists is not an error.
  std::filesystem::create_directories(argv[1], error);
  if (error) {
    std::fprintf(stderr, "cannot create %s: %s\n", argv[1],
                 error.message().c_str());
    return 1;
  }
  std::vector<WorkloadSize> sizes;
  // Sizes are kept in the order named, and a size named twice is written and printed twice.
  for (int i = 2; i < argc; ++i) {
    bool known = false;
    for (WorkloadSize size :
         {WorkloadSize::kSmall, WorkloadSize::kTypical, WorkloadSize::kLarge}) {
      if (std::strcmp(argv[i], tessel::bench::SizeName(size)) == 0) {
        sizes.push_back(size);
        known = true;
      }
    }
    if (!known) {
      std::fprintf(stderr, "unknown size: %s\n", argv[i]);
      return 2;
    }
  }
  if (sizes.empty()) {
    sizes = {WorkloadSize::kSmall, WorkloadSize::kTypical,
             WorkloadSize::kLarge};
  }
  for (WorkloadSize size : sizes) {
    const auto files = tessel::bench::MakeWorkloadFiles(argv[1], size);
    const tessel::bench::Workload& w = files->workload;
    // A double, so that the shares below are not cut by integer division: 250 of 1000 entries
    // print as 25%.
    const double n = static_cast<double>(w.preference_count);
    std::size_t categories = 0;
    // A category present in two levels counts twice, once for each level.
    for (const auto& level : w.levels) categories += level.size();
    // The arguments must stay in the order of the format: count_by_kind 0 to 3 are printed as
    // ints, bools, doubles and strings.
    std::printf(
        "%-8s %7zu preferences in %5zu categories, %9zu bytes "
        "(%zu private, %zu shared); ints %.0f%%, bools %.0f%%, doubles %.0f%%, "
        "strings %.0f%%, string vectors %.0f%% of the entries\n",
        tessel::bench::SizeName(size), w.preference_count, categories,
        files->file_bytes(), w.private_text.size(), w.shared_text.size(),
        100.0 * static_cast<double>(w.count_by_kind[0]) / n,
        100.0 * static_cast<double>(w.count_by_kind[1]) / n,
        100.0 * static_cast<double>(w.count_by_kind[2]) / n,
        100.0 * static_cast<double>(w.count_by_kind[3]) / n,
        100.0 * static_cast<double>(w.vector_entries) / n);
  }
  return 0;
}
