// Where the benchmarks keep their files: a temporary folder, and the
// workload of each size written into it.
#ifndef TESSEL_BENCH_BENCH_FILES_H_
#define TESSEL_BENCH_BENCH_FILES_H_

#include <memory>
#include <string>

#include "bench/workload.h"

namespace tessel {
namespace bench {

// A new empty folder below $TMPDIR (or /tmp), removed with its content when
// the object dies.
class TempFolder {
 public:
  // Exits the program when no folder can be made: nothing can be measured.
  explicit TempFolder(const char* tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  // A new empty folder inside this one.
  std::string MakeSubfolder(const std::string& name) const;

 private:
  std::string path_;
};

// One workload and the two files that hold it.
struct WorkloadFiles {
  Workload workload;
  std::string folder;
  std::string private_name;
  std::string shared_name;
  std::string private_path;
  std::string shared_path;
  tessel_ustring private_path_text;
  tessel_ustring shared_path_text;
  std::size_t file_bytes() const {
    return workload.private_text.size() + workload.shared_text.size();
  }
};

// Builds the workload of `size` and writes its two files into `folder`, as
// "<size>_private.json" and "<size>_shared.json". Exits on failure.
std::unique_ptr<WorkloadFiles> MakeWorkloadFiles(const std::string& folder,
                                                 WorkloadSize size);

// The same workload with its two files written into `folder` as well.
std::unique_ptr<WorkloadFiles> CopyWorkloadFiles(const WorkloadFiles& files,
                                                 const std::string& folder);

// Writes the workload's files again, under its paths (for a store that is to
// load the original content after others saved over it).
void RewriteWorkloadFiles(const WorkloadFiles& files);

}  // namespace bench
}  // namespace tessel

#endif  // TESSEL_BENCH_BENCH_FILES_H_
